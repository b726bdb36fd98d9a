/*
 * Reads a text configuration of [block] headers and key=value lines into a flat list of nodes and
 * answers lookups from it. Config parses once in its constructor: text after an unescaped # is
 * cut, a line ending in a single backslash continues onto the next, and each line becomes a block
 * node, a key node followed by its value nodes, or nothing; every node records the number of the
 * block it sits in. Lookups find the block, then the key inside that block's run of nodes, then
 * count values on from the key. CConfig owns one Config, reloads it when the file's size or
 * modification time changes, and offers zero-based, checked getters.
 */
#include "agent_framework/appframe/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "agent_framework/appframe/agent_log.h"

namespace SEC {

namespace {
// One physical line up to the line feed, at most uiMax bytes kept (the rest of
// the line is read and dropped). False at end of file with nothing read.
bool ReadLine(std::FILE* pFile, std::string& sLine, size_t uiMax) {
    sLine.clear();
    int c;
    bool bAny = false;
    // The stream belongs to this one parse, so the unlocked read skips per-character locking.
    while ((c = getc_unlocked(pFile)) != EOF) {
        bAny = true;
        if (c == '\n')
            return true;
        if (sLine.size() < uiMax)
            sLine.push_back((char)c);
    }
    // A last line without a line feed still counts; only a read that gets nothing at all ends the
    // loop.
    return bAny;
}

// The cast to unsigned char is needed because isspace on a negative char value is undefined.
bool IsSpace(char c) {
    return isspace((unsigned char)c) != 0;
}
}  // namespace

// ---------------------------------------------------------------- Config

Config::Config(const std::string& sFileName, char cSep, int iMaxValCnt)
    : m_cSep(cSep), m_iMaxValCnt(iMaxValCnt < 1 ? 1 : iMaxValCnt) {
    // The e flag opens the file close-on-exec, so a child started later does not inherit the
    // descriptor.
    std::FILE* pFile = std::fopen(sFileName.c_str(), "re");
    // A file that cannot be opened leaves m_bOpen false and no nodes; CConfig checks IsOpen.
    if (pFile == nullptr)
        return;
    m_bOpen = true;
    Parse(pFile);
    std::fclose(pFile);
}

// Position of the first c at or after iBegPos not preceded by a backslash, or -1. A character at
// iBegPos itself counts even after a backslash: in a\=b a search for = from 0 finds nothing, from
// 2 finds 2.
int Config::findKeyChar(const std::string& s, char c, int iBegPos) {
    if (iBegPos < 0) {
        printf("assert \"%s\" failed\n", "iBegPos >= 0");
        return -1;
    }
    for (size_t i = (size_t)iBegPos; i < s.size(); ++i) {
        if (s[i] != c)
            continue;
        if (i == (size_t)iBegPos || s[i - 1] != '\\')
            return (int)i;
    }
    return -1;
}

int Config::CountKeyChar(const std::string& s, char c) {
    int iCnt = 0;
    // Counts unescaped separators only: a=b=c gives 2, a\=b=c gives 1.
    for (int iPos = findKeyChar(s, c, 0); iPos >= 0; iPos = findKeyChar(s, c, iPos + 1)) ++iCnt;
    return iCnt;
}

// Strips white space from both ends, then one pair of surrounding double quotes, so a quoted value
// keeps the spaces inside its quotes.
void Config::Trim(std::string& s) {
    size_t uiEnd = s.size();
    while (uiEnd > 0 && IsSpace(s[uiEnd - 1])) --uiEnd;
    size_t uiBeg = 0;
    while (uiBeg < uiEnd && IsSpace(s[uiBeg])) ++uiBeg;
    if (uiEnd - uiBeg >= 2 && s[uiBeg] == '"' && s[uiEnd - 1] == '"') {
        ++uiBeg;
        --uiEnd;
    }
    // In place: continued text is trimmed once per physical line.
    s.erase(uiEnd);
    s.erase(0, uiBeg);
}

// Backslash r, n, t and b become control characters; a backslash before any other character keeps
// just that character, so an escaped separator becomes a plain one and a doubled backslash becomes
// one.
std::string Config::Unescape(const std::string& s) {
    std::string sOut;
    sOut.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            sOut.push_back(s[i]);
            continue;
        }
        if (++i == s.size())
            break;  // a backslash at the very end is dropped
        switch (s[i]) {
            case 'r':
                sOut.push_back('\r');
                break;
            case 'n':
                sOut.push_back('\n');
                break;
            case 't':
                sOut.push_back('\t');
                break;
            case 'b':
                sOut.push_back('\b');
                break;
            default:
                sOut.push_back(s[i]);
                break;
        }
    }
    return sOut;
}

void Config::AddNode(const std::string& sRaw, int32_t iType) {
    // The node takes the current block count, so nodes before the first header carry block 0,
    // which FindKey never searches.
    m_vNodes.push_back(tNode{Unescape(sRaw), iType, m_iBlockCnt});
}

void Config::Parse(std::FILE* pFile) {
    std::string sLine;
    std::string sPending;
    bool bContinued = false;
    while (ReadLine(pFile, sLine, MAX_LINE_LEN)) {
        // The cut comes before trimming and joining, so each physical line loses its own comment;
        // an escaped # stays as text.
        int iHash = findKeyChar(sLine, '#', 0);
        if (iHash >= 0)
            sLine.resize((size_t)iHash);
        Trim(sLine);

        // A continuation is appended already trimmed, and the joined text is capped at
        // MAX_LINE_LEN bytes.
        if (bContinued) {
            size_t uiRoom = MAX_LINE_LEN > sPending.size() ? MAX_LINE_LEN - sPending.size() : 0;
            sPending.append(sLine, 0, uiRoom);
        } else {
            sPending.swap(sLine);
        }
        bContinued = false;
        // Text under three characters is dropped; since bContinued is already cleared, the next
        // line replaces it instead of joining it.
        if (sPending.size() < 3)
            continue;

        // Trimmed again after joining, so a quote opened on one physical line and closed on a
        // later one is stripped as a pair.
        Trim(sPending);
        size_t n = sPending.size();
        // A single trailing backslash continues the line and is removed; a doubled one is an
        // escaped backslash and the line ends as it stands, left for Unescape.
        if (n >= 1 && sPending[n - 1] == '\\' && (n < 2 || sPending[n - 2] != '\\')) {
            sPending.pop_back();
            bContinued = true;
            continue;
        }
        ParseLine(sPending);
    }
}

void Config::ParseLine(const std::string& sText) {
    if (sText.size() <= 2 || sText[0] == '\r')
        return;

    // The block number is raised before the node is added, so the header node belongs to its own
    // block, which FindKey relies on to find where a block starts.
    if (sText.front() == '[' && sText.back() == ']') {
        ++m_iBlockCnt;
        AddNode(sText.substr(1, sText.size() - 2), NODE_BLOCK);
        return;
    }

    int iSep = findKeyChar(sText, m_cSep, 0);
    if (iSep <= 0)
        return;  // no separator, or the line starts with it
    std::string sKey = sText.substr(0, (size_t)iSep);
    Trim(sKey);
    AddNode(sKey, NODE_KEY);

    // With m_iMaxValCnt 2, a=b=c=d gives the values b and c=d: the count 3 is capped to 2 and the
    // second value keeps the rest of the line.
    int iValCnt = CountKeyChar(sText, m_cSep);
    if (iValCnt > m_iMaxValCnt)
        iValCnt = m_iMaxValCnt;
    // Value i runs from separator i to separator i+1; the last one takes the
    // rest of the line, separators included.
    for (int i = 0; i < iValCnt; ++i) {
        int iNext = i + 1 < iValCnt ? findKeyChar(sText, m_cSep, iSep + 1) : -1;
        std::string sVal = iNext < 0 ? sText.substr((size_t)iSep + 1)
                                     : sText.substr((size_t)iSep + 1, (size_t)(iNext - iSep - 1));
        Trim(sVal);
        AddNode(sVal, NODE_VALUE);
        iSep = iNext;
    }
}

// Block numbers start at 1, so 0 means not found; with duplicate block names the first one wins.
int Config::FindBlock(const std::string& sBlockName) const {
    for (const tNode& st : m_vNodes)
        if (st.iType == NODE_BLOCK && st.sText == sBlockName)
            return st.iBlockIdx;
    return 0;
}

// Walks to the header of the block, then scans forward while nodes carry that block number; the
// key's index in m_vNodes is the base ValueAt counts its values from.
long Config::FindKey(int iBlock, const std::string& sName) const {
    if (iBlock <= 0)
        return -1;
    size_t i = 0;
    while (i < m_vNodes.size() &&
           !(m_vNodes[i].iType == NODE_BLOCK && m_vNodes[i].iBlockIdx == iBlock))
        ++i;
    for (; i < m_vNodes.size() && m_vNodes[i].iBlockIdx == iBlock; ++i)
        if (m_vNodes[i].iType == NODE_KEY && m_vNodes[i].sText == sName)
            return (long)i;
    return -1;
}

// iIdx is one-based, value 1 being the node right after the key. Every node up to the wanted one
// must be a value, so value 3 of a key with two values fails instead of reading the next key.
bool Config::ValueAt(long lKeyPos, int iIdx, std::string& sValue) const {
    if (lKeyPos < 0 || iIdx < 1)
        return false;
    size_t uiPos = (size_t)lKeyPos + (size_t)iIdx;
    for (size_t i = (size_t)lKeyPos + 1; i <= uiPos; ++i)
        if (i >= m_vNodes.size() || m_vNodes[i].iType != NODE_VALUE)
            return false;
    sValue = m_vNodes[uiPos].sText;
    return true;
}

bool Config::GetValue(const std::string& sBlockName, const std::string& sName, int iIdx,
                      std::string& sValue, bool bPrint) const {
    // A missing block gives 0, FindKey turns it into -1 and ValueAt rejects that, so one call
    // covers every failure.
    if (ValueAt(FindKey(FindBlock(sBlockName), sName), iIdx, sValue))
        return true;
    if (bPrint)
        printf("config block=%s name=%s not exist\n", sBlockName.c_str(), sName.c_str());
    return false;
}

bool Config::GetValueAnyBlock(const std::string& sName, int iIdx, std::string& sValue,
                              bool bPrint) const {
    // Only the first key of this name in the whole file is tried; a later one is never reached,
    // even when the first lacks the value asked for.
    for (size_t i = 0; i < m_vNodes.size(); ++i) {
        if (m_vNodes[i].iType == NODE_KEY && m_vNodes[i].sText == sName)
            return ValueAt((long)i, iIdx, sValue);
    }
    if (bPrint)
        printf("config name=%s not exist\n", sName.c_str());
    return false;
}

int Config::GetValCnt(const std::string& sBlockName, const std::string& sName) const {
    long lKey = FindKey(FindBlock(sBlockName), sName);
    if (lKey < 0)
        return 0;
    int iCnt = 0;
    for (size_t i = (size_t)lKey + 1; i < m_vNodes.size() && m_vNodes[i].iType == NODE_VALUE; ++i)
        ++iCnt;
    return iCnt;
}

// --------------------------------------------------------------- CConfig

CConfig::~CConfig() {
    delete m_pConfig;
}

bool CConfig::LoadFile(const std::string& sFilePath, int iMaxMultiValCnt) {
    AGENT_ASSERT(!sFilePath.empty());
    AGENT_ASSERT(iMaxMultiValCnt > 0);

    // The previous configuration is dropped before the new one is read, so any failure below
    // leaves none loaded and later getters fail their checks.
    delete m_pConfig;
    m_pConfig = nullptr;
    m_sConfigFilePath = sFilePath;
    size_t uiSlash = sFilePath.rfind('/');
    // The directory part of the path: a/b.conf gives a, /b.conf gives /, b.conf gives the current
    // directory.
    m_sConfigFileDir =
        uiSlash == std::string::npos ? "." : sFilePath.substr(0, uiSlash ? uiSlash : 1);
    this->iMaxMultiValCnt = iMaxMultiValCnt;

    // Taken before parsing, so a change made while parsing shows on the next
    // IsModify.
    if (stat(sFilePath.c_str(), &m_stFileStat) != 0)
        m_stFileStat = {};

    Config* pConfig = nullptr;
    try {
        pConfig = new Config(sFilePath, '=', iMaxMultiValCnt);
    } catch (...) {  // out of memory on a pathological file
        AGENT_LOG(ASSERT, "assert \"%s\" failed:%s", "0", "[CConfig::LoadFile]unknown exception");
        return false;
    }
    if (!pConfig->IsOpen()) {
        delete pConfig;
        AGENT_LOG(ASSERT, "assert \"%s\" failed:%s", "0", "[CConfig::LoadFile]File Open Error");
        return false;
    }
    m_pConfig = pConfig;
    return true;
}

// Reparses only when IsModify reports a change; an unchanged file returns true with the nodes
// untouched.
bool CConfig::ReLoad() {
    if (m_pConfig == nullptr) {
        AGENT_LOG(ERR, "reload failed, not once load");
        return false;
    }
    AGENT_ASSERT(!m_sConfigFilePath.empty());
    if (IsModify())
        return LoadFile(m_sConfigFilePath, iMaxMultiValCnt);
    return true;
}

bool CConfig::IsModify() {
    struct stat stNow;
    if (stat(m_sConfigFilePath.c_str(), &stNow) != 0) {
        AGENT_LOG(ERR, "stat failed! %s", m_sConfigFilePath.c_str());
        // A file that cannot be examined counts as changed, so ReLoad tries to load it again and
        // fails there.
        return true;
    }
    // Size and modification time to the nanosecond are compared; a rewrite keeping both the same
    // goes unseen.
    return stNow.st_size != m_stFileStat.st_size ||
           stNow.st_mtim.tv_sec != m_stFileStat.st_mtim.tv_sec ||
           stNow.st_mtim.tv_nsec != m_stFileStat.st_mtim.tv_nsec;
}

// Only a missing configuration makes the check fail; the results of the other asserts are ignored,
// so an empty name or negative index still reaches the lookup.
bool CConfig::CheckLookUp(const std::string& sBlockName, const std::string* psName, int iIdx) {
    if (!AGENT_ASSERT(m_pConfig != NULL))
        return false;
    AGENT_ASSERT(!sBlockName.empty());
    if (psName != nullptr) {
        const std::string& sName = *psName;
        AGENT_ASSERT(!sName.empty());
    }
    AGENT_ASSERT(iIdx >= 0);
    return true;
}

int CConfig::GetValCnt(const std::string& sBlockName, const std::string& sName) {
    if (!CheckLookUp(sBlockName, &sName, 0))
        return 0;
    return m_pConfig->GetValCnt(sBlockName, sName);
}

// iIdx is zero-based here and is passed one-based to Config, so index 0 is the first value.
std::string CConfig::GetValEx(const std::string& sBlockName, const std::string& sName, int iIdx,
                              bool* pbFound) {
    std::string sValue;
    bool bFound = CheckLookUp(sBlockName, &sName, iIdx) &&
                  m_pConfig->GetValue(sBlockName, sName, iIdx + 1, sValue);
    if (pbFound != nullptr)
        *pbFound = bFound;
    return bFound ? sValue : std::string();
}

std::string CConfig::GetVal(const std::string& sBlockName, const std::string& sName) {
    return GetValEx(sBlockName, sName, 0);
}

int CConfig::GetIntVal(const std::string& sBlockName, const std::string& sName, int iIdx,
                       bool* pbFound) {
    bool bFound = false;
    std::string sValue = GetValEx(sBlockName, sName, iIdx, &bFound);
    if (pbFound != nullptr)
        *pbFound = bFound;
    if (!bFound)
        return 0;
    // strtol reads the leading digits, so 12abc gives 12 and text without digits gives 0 with
    // pbFound still true; values outside int are clamped to its limits.
    long lVal = strtol(sValue.c_str(), nullptr, 10);
    if (lVal > INT_MAX)
        return INT_MAX;
    if (lVal < INT_MIN)
        return INT_MIN;
    return (int)lVal;
}

bool CConfig::IsBlockExist(const std::string& sBlockName) {
    if (!CheckLookUp(sBlockName, nullptr, 0))
        return false;
    return m_pConfig->FindBlock(sBlockName) > 0;
}

}  // namespace SEC
