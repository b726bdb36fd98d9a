// The file key settings: per magic-file kind, the one-byte mask and the
// rotation that hide the file key in the magic file (key_magic.h). They are
// deployment data, so they live in a settings file beside the magic file,
// "file_key.cfg" in the configuration directory, and the code carries only
// the defaults a fresh installation uses:
//
//   # kind_N=mask,rotation   mask 0-255 (decimal or 0x..), rotation 0-7
//   kind_1=0x5c,3
//
// Kinds the file does not name keep their default. The file must be a
// regular file owned by root with no group or other permission bits (0600 or
// 0400); any other file, or one with a line that does not parse, is refused
// and no protected file can be read. The operator tool (tulip-seal) reads the
// same file, so the agent and the tool always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t FILE_KEY_KINDS = 3;

struct tFileKeyKind {
    uint8_t ucMask;
    uint8_t ucRotation;  // 0-7
};

struct tFileKeyConf {
    tFileKeyKind astKind[FILE_KEY_KINDS];  // kinds 1, 2, 3
};

// Defaults of an installation without a settings file.
tFileKeyConf DefaultFileKeyConf();

// The entry of a kind (1 to 3), else null.
const tFileKeyKind* FindFileKeyKind(const tFileKeyConf& stConf, uint32_t ulKind);

// Applies the lines of a settings file over *pstConf; false (with the line
// number logged) when a line does not parse. *pstConf is then unspecified.
bool ParseFileKeyConf(const std::string& sText, tFileKeyConf* pstConf);

// The settings of the file at sPath: the defaults when it does not exist,
// its values when it is safe and parses, null when it is refused. Each path
// is read once per process; later calls return the same answer.
const tFileKeyConf* FileKeyConfAt(const std::string& sPath);

// Writes a settings file (mode 0600) with the given values; false (errno
// set) on failure. For the operator tool.
bool WriteFileKeyConf(const std::string& sPath, const tFileKeyConf& stConf);
