/*
 * Identifies which configured environment the host is in and which plugins that environment
 * allows. LoadConfig decrypts the protected XML and passes it to ParseConfig, which finds
 * agent_conf/envs and hands it to CheckEnvsNode. CheckEnvsNode walks each env in order and tests
 * its files through Identify and CheckFileItem. It takes the plugin names of the first env whose
 * files pass and whose plugin list reads cleanly. The identified flag, the 1-based env index and
 * the name set live in the singleton for Allows to consult, and each load begins with Reset.
 */
#include "sp_env_config.h"

#include <sys/stat.h>

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

#include "agent/protect/protected_file.h"
#include "agent/protect/regex_util.h"
#include "agent_framework/appframe/agent_log.h"

namespace {

constexpr size_t kFallbackRead = 4096;  // files without a length (/proc)

// A non-empty attribute, or null (logged with the texts given).
const char* NeedAttr(const tinyxml2::XMLElement* p, const char* pszName, const char* pszNoAttr,
                     const char* pszEmpty) {
    // A missing attribute and an empty one both give null, each logged with its own text.
    const char* psz = p->Attribute(pszName);
    if (psz == nullptr) {
        AGENT_LOG(ERR, "%s", pszNoAttr);
        return nullptr;
    }
    if (psz[0] == '\0') {
        AGENT_LOG(ERR, "%s", pszEmpty);
        return nullptr;
    }
    return psz;
}

}  // namespace

CSpEnvConfig& CSpEnvConfig::Instance() {
    static CSpEnvConfig s_oConf;
    return s_oConf;
}

void CSpEnvConfig::Reset() {
    m_bIdentified = false;
    m_iEnvIndex = 0;
    m_setPlugins.clear();
}

bool CSpEnvConfig::LoadConfig(const char* pszPath) {
    // Cleared before the stat, so a missing file also drops any earlier identification.
    Reset();
    struct stat st;
    if (stat(pszPath, &st) != 0) {
        AGENT_LOG(DBG, "no environment settings %s", pszPath);
        return false;
    }
    const int iRet =
        ParseProtectedFile(pszPath, [this](const std::string& sXml) { return ParseConfig(sXml); });
    if (iRet < 0)
        AGENT_LOG(ERR, "Decrypt %s failed %d", pszPath, iRet);
    // True only when ParseProtectedFile returns 1; any other non-negative result is not logged and
    // gives false.
    return iRet == 1;
}

bool CSpEnvConfig::ParseConfig(const std::string& sXml) {
    Reset();
    tinyxml2::XMLDocument oDoc;
    // Parses exactly sXml.size() bytes of the text.
    if (oDoc.Parse(sXml.data(), sXml.size()) != tinyxml2::XML_SUCCESS) {
        AGENT_LOG(ERR, "Load config string failed. conf_string:[%zu bytes]", sXml.size());
        return false;
    }
    const tinyxml2::XMLElement* pRoot = oDoc.FirstChildElement("agent_conf");
    const tinyxml2::XMLElement* pEnvs = pRoot ? pRoot->FirstChildElement("envs") : nullptr;
    if (pEnvs == nullptr) {
        AGENT_LOG(ERR, "No envs node for agent_conf node");
        return false;
    }
    // A document that has envs is accepted even when no env is identified; that outcome shows only
    // through Identified and Allows.
    CheckEnvsNode(pEnvs);
    return true;
}

void CSpEnvConfig::CheckEnvsNode(const tinyxml2::XMLElement* pEnvs) {
    const tinyxml2::XMLElement* pEnv = pEnvs->FirstChildElement("env");
    if (pEnv == nullptr) {
        AGENT_LOG(ERR, "No env node for envs node");
        return;
    }
    for (int iEnv = 1; pEnv != nullptr; pEnv = pEnv->NextSiblingElement("env"), ++iEnv) {
        AGENT_LOG(WARN, "env name:env#%d", iEnv);
        if (!Identify(pEnv, iEnv)) {
            AGENT_LOG(WARN, "env:env#%d, file check error", iEnv);
            continue;
        }
        AGENT_LOG(WARN, "env:env#%d, file check success", iEnv);
        std::set<std::string> setPlugins;
        // Names are gathered in a local set and swapped in only on success. An env with a nameless
        // plugin therefore leaves the stored set empty, and the search moves on to the next env.
        if (!ReadPlugins(pEnv, &setPlugins)) {
            AGENT_LOG(ERR, "env:env#%d, plugin check failed", iEnv);
            continue;
        }
        AGENT_LOG(WARN, "plugins:%zu allowed", setPlugins.size());
        m_setPlugins.swap(setPlugins);
        m_bIdentified = true;
        m_iEnvIndex = iEnv;
        // The first env that passes wins, and later envs are not examined.
        return;
    }
}

bool CSpEnvConfig::Identify(const tinyxml2::XMLElement* pEnv, int iEnv) const {
    const char* pszLogic = pEnv->Attribute("logic");
    if (pszLogic == nullptr) {
        AGENT_LOG(ERR, "No logic node for env node");
        AGENT_LOG(ERR, "env no logic attribute");
        return false;
    }
    if (pszLogic[0] == '\0') {
        AGENT_LOG(ERR, "env logic is empty");
        return false;
    }
    AGENT_LOG(DBG, "logic value:%s", pszLogic);
    const tinyxml2::XMLElement* pFiles = pEnv->FirstChildElement("files");
    // Both files and plugins must be present before any file is checked, so an env with no plugins
    // element is rejected even if its files would match.
    if (pFiles == nullptr || pEnv->FirstChildElement("plugins") == nullptr) {
        AGENT_LOG(
            ERR, "%s",
            pFiles == nullptr ? "No file node for files node" : "No plugin node for plugins node");
        return false;
    }
    const bool bAnd = strcmp(pszLogic, "ALL_AND") == 0;
    if (!bAnd && strcmp(pszLogic, "ALL_OR") != 0) {
        AGENT_LOG(ERR, "identify logic error: %s", pszLogic);
        AGENT_LOG(ERR, "env:env#%d, identify failed error", iEnv);
        return false;
    }
    // ALL_AND: every file passes (none: passes); ALL_OR: one passes (none:
    // fails). Evaluation stops as soon as the answer is known.
    int iFile = 1;
    for (const tinyxml2::XMLElement* p = pFiles->FirstChildElement("file"); p != nullptr;
         p = p->NextSiblingElement("file"), ++iFile) {
        // Under ALL_AND, the first failing file returns false; under ALL_OR, the first passing
        // file returns true. For an ALL_OR env whose first file fails and second passes, the
        // second returns true and the rest are never checked.
        if (CheckFileItem(p, iEnv, iFile) != bAnd)
            return !bAnd;
    }
    return bAnd;
}

bool CSpEnvConfig::CheckFileItem(const tinyxml2::XMLElement* pFile, int iEnv, int iFile) const {
    AGENT_LOG(TRACE, "checking env#%d file#%d", iEnv, iFile);
    const char* pszName = NeedAttr(pFile, "name", "file no name attribute", "file name is empty");
    if (pszName == nullptr)
        return false;
    struct stat st;
    if (stat(pszName, &st) != 0) {
        AGENT_LOG(TRACE, "not exist env#%d file#%d", iEnv, iFile);
        return false;
    }
    const char* pszRegex = pFile->Attribute("regex");
    // With no regex, or an empty one, the file's existence alone passes.
    if (pszRegex == nullptr || pszRegex[0] == '\0')
        return true;
    std::string sContent;
    // A read failure fails the item even though stat found the file.
    if (DirectReadFile(pszName, sContent, kFallbackRead) != 0)
        return false;
    const CRegex pRegex = CompileRegex(pszRegex);
    const bool bMatch = MatchPcre(pRegex.get(), sContent);
    AGENT_LOG(TRACE, "m_fileRegex env#%d file#%d: %s", iEnv, iFile, bMatch ? "match" : "no match");
    return bMatch;
}

bool CSpEnvConfig::ReadPlugins(const tinyxml2::XMLElement* pEnv,
                               std::set<std::string>* pset) const {
    const tinyxml2::XMLElement* pPlugins = pEnv->FirstChildElement("plugins");
    for (const tinyxml2::XMLElement* p = pPlugins->FirstChildElement("plugin"); p != nullptr;
         p = p->NextSiblingElement("plugin")) {
        const char* pszName =
            NeedAttr(p, "name", "plugin no name attribute", "plugin name is empty");
        if (pszName == nullptr)
            return false;
        // Duplicate names collapse into one entry of the set.
        pset->insert(pszName);
    }
    return true;
}

int CSpEnvConfig::Allows(uint32_t ulPluginId) const {
    if (!m_bIdentified)
        return -1;
    char szName[16];
    // Names are "sap" plus the id padded to four digits: 1005 gives "sap1005" and 42 gives
    // "sap0042". A ten-digit id still fits the 16-byte buffer.
    snprintf(szName, sizeof(szName), "sap%04u", ulPluginId);
    return m_setPlugins.count(szName) != 0 ? 1 : 0;
}
