// A configuration directory for protected files: a magic file hiding a known
// key, optional file key settings, and files encrypted under that key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/protect/file_key_conf.h"
#include "agent/protect/key_magic.h"
#include "sa_test/temp_dir.h"

namespace protect_test {

// Runs a program to its end with standard input from sInFile and standard
// output into sOutFile; its exit status (-1 when it did not exit).
int RunProgram(const std::string& sBin, const std::vector<std::string>& vecArgs,
               const std::string& sInFile, const std::string& sOutFile);

// The key every test directory hides unless told otherwise.
extern const uint8_t kKey[FILE_KEY_LEN];

class ConfDir {
public:
    // A magic file of kind 1 for kKey with the default settings.
    ConfDir();
    std::string File(const std::string& sName) const { return m_stDir.File(sName); }
    const std::string& Path() const { return m_stDir.Path(); }
    std::vector<std::string> List() const { return m_stDir.List(); }
    // The magic record for aucKey under stConf (the defaults when not given).
    static std::string MagicRecord(uint32_t ulKind, const uint8_t (&aucKey)[FILE_KEY_LEN],
                                   const tFileKeyConf& stConf = DefaultFileKeyConf());
    void WriteMagic(const std::string& sBytes) const;
    // sPlain encrypted under aucKey, as the protected file sName.
    void WriteSealed(const std::string& sName, const std::string& sPlain,
                     const uint8_t (&aucKey)[FILE_KEY_LEN] = kKey) const;

private:
    satest::TempDir m_stDir{"sa_protect"};
};

}  // namespace protect_test
