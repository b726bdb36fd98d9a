// Environment identification: the protected XML settings (sp_env.sig) list
// environments, each recognised by checks on files of the host (the file
// exists, or its content matches a pattern) combined with ALL_AND or ALL_OR,
// and each naming the plugins ("sap%04d") allowed there. The first
// environment whose checks pass is the identified one; when one is
// identified only its plugins may start.
//
//   <agent_conf><envs>
//     <env name="..." logic="ALL_AND|ALL_OR">
//       <files><file name="/path" regex="pattern or empty"/>...</files>
//       <plugins><plugin name="sap1005"/>...</plugins>
//     </env>...
//   </envs></agent_conf>
//
// Names, paths and patterns come from protected settings: the log names
// environments and files by their position ("env#2", "file#1") only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace tinyxml2 {
class XMLElement;
}

class CSpEnvConfig {
public:
    static CSpEnvConfig& Instance();

    // Forgets the last result, decrypts and parses the settings. False when
    // the file cannot be decrypted or parsed; no environment is then
    // identified (no restriction).
    bool LoadConfig(const char* pszPath);
    // The same from the decrypted XML text.
    bool ParseConfig(const std::string& sXml);

    // 1 the identified environment allows the plugin, 0 it does not, -1 no
    // environment is identified.
    int Allows(uint32_t ulPluginId) const;
    bool Identified() const { return m_bIdentified; }
    // 1-based position of the identified environment, 0 when none.
    int EnvIndex() const { return m_iEnvIndex; }
    void Reset();

private:
    void CheckEnvsNode(const tinyxml2::XMLElement* pEnvs);
    // The env's logic over its files; false for a malformed env.
    bool Identify(const tinyxml2::XMLElement* pEnv, int iEnv) const;
    bool CheckFileItem(const tinyxml2::XMLElement* pFile, int iEnv, int iFile) const;
    bool ReadPlugins(const tinyxml2::XMLElement* pEnv, std::set<std::string>* pset) const;

    bool m_bIdentified = false;
    int m_iEnvIndex = 0;
    std::set<std::string> m_setPlugins;
};
