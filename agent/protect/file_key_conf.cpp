/*
 * Builds the per-kind mask and rotation settings from built-in defaults plus the kinds a settings
 * file names. FileKeyConfAt caches one answer per path in a process-wide map. The first call runs
 * ReadConf: open, a root-and-mode check, a size-capped read, then the parse. A refused file is
 * cached as null as well. ParseFileKeyConf accepts only comment keys and kind_N lines, so any
 * other key fails the whole file. WriteFileKeyConf writes the same format, with a comment header
 * that the parser skips.
 */
#include "file_key_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "agent/file_util.h"
#include "agent_framework/appframe/agent_log.h"
#include "kv_lines.h"

namespace {

constexpr size_t kMaxConfBytes = 4096;  // a few short lines

// A number 0..ulMax in decimal or 0x hexadecimal, nothing else.
bool ParseSmall(const std::string& s, unsigned long ulMax, uint8_t* pucOut) {
    // The character check keeps strtoul from taking spaces or signs. Base 0 reads "0x5c" as hex
    // and "12" as decimal, but "010" as octal 8.
    if (s.empty() || s.find_first_not_of("0123456789abcdefABCDEFx") != std::string::npos)
        return false;
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long ul = strtoul(s.c_str(), &pEnd, 0);
    // *pEnd catches leftovers such as "5x", which stops after 5. errno catches overflow, and the
    // range check enforces ulMax.
    if (errno != 0 || *pEnd != '\0' || ul > ulMax)
        return false;
    *pucOut = static_cast<uint8_t>(ul);
    return true;
}

bool ParseKindLine(const std::string& sKey, const std::string& sValue, tFileKeyConf* pstConf) {
    // The key must be exactly "kind_1" to "kind_3", the digit bounded by FILE_KEY_KINDS.
    if (sKey.size() != 6 || sKey.compare(0, 5, "kind_") != 0 || sKey[5] < '1' ||
        sKey[5] > static_cast<char>('0' + FILE_KEY_KINDS))
        return false;
    // The value splits at the first comma and each side is trimmed, so "0x5c, 3" gives mask 0x5c
    // and rotation 3. A second comma lands in the rotation text and fails its character check.
    const size_t ulComma = sValue.find(',');
    if (ulComma == std::string::npos)
        return false;
    tFileKeyKind st;
    if (!ParseSmall(kv_detail::Trim(sValue.substr(0, ulComma)), 255, &st.ucMask) ||
        !ParseSmall(kv_detail::Trim(sValue.substr(ulComma + 1)), 7, &st.ucRotation))
        return false;
    // The kind number is 1-based in the key: "kind_2" writes index 1.
    pstConf->astKind[sKey[5] - '1'] = st;
    return true;
}

// Whether the open settings file may carry key material: a regular file of
// root with no group or other permission bits.
bool IsSafeConf(int iFd, const std::string& sPath) {
    struct stat st;
    // fstat checks the descriptor that was opened, and O_NOFOLLOW refuses a symbolic link.
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        AGENT_LOG(ERR, "file key settings %s: not a regular file", sPath.c_str());
        return false;
    }
    // Any group or other bit refuses the file: 0640 fails, while 0600 and 0400 pass.
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) {
        AGENT_LOG(ERR, "file key settings %s refused: owner %u mode 0%o, want root and 0600",
                  sPath.c_str(), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    return true;
}

// Null when refused.
const tFileKeyConf* ReadConf(const std::string& sPath, tFileKeyConf* pstOut) {
    *pstOut = DefaultFileKeyConf();
    const int iFd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0) {
        // A missing file is not an error; it yields the defaults already stored in *pstOut.
        if (errno == ENOENT)
            return pstOut;
        AGENT_LOG(ERR, "open file key settings %s fail: %d", sPath.c_str(), errno);
        return nullptr;
    }
    const bool bSafe = IsSafeConf(iFd, sPath);
    close(iFd);
    std::string sText;
    // The parse overlays the defaults, so kinds the file leaves out keep them.
    if (!bSafe || !ReadWholeFile(sPath.c_str(), sText, kMaxConfBytes) ||
        !ParseFileKeyConf(sText, pstOut)) {
        AGENT_LOG(ERR, "file key settings %s refused, protected files unreadable", sPath.c_str());
        return nullptr;
    }
    return pstOut;
}

}  // namespace

tFileKeyConf DefaultFileKeyConf() {
    return tFileKeyConf{{{0x5C, 3}, {0xA3, 5}, {0x36, 6}}};
}

const tFileKeyKind* FindFileKeyKind(const tFileKeyConf& stConf, uint32_t ulKind) {
    // Kinds 0 and 4 give null.
    return ulKind >= 1 && ulKind <= FILE_KEY_KINDS ? &stConf.astKind[ulKind - 1] : nullptr;
}

bool ParseFileKeyConf(const std::string& sText, tFileKeyConf* pstConf) {
    return ForEachKeyValue(sText,
                           [&](const std::string& sKey, const std::string& sValue, int iLine) {
                               // The header WriteFileKeyConf emits has an '=', so its key "#
                               // kind_N" lands here and is skipped.
                               if (!sKey.empty() && sKey[0] == '#')
                                   return true;
                               if (ParseKindLine(sKey, sValue, pstConf))
                                   return true;
                               AGENT_LOG(ERR, "file key settings: line %d does not parse", iLine);
                               // False stops the walk and fails the whole file.
                               return false;
                           });
}

const tFileKeyConf* FileKeyConfAt(const std::string& sPath) {
    struct tEntry {
        tFileKeyConf stConf;
        bool bOk;
    };
    // A handful of paths per process at most: the agent has one.
    static std::map<std::string, tEntry> s_mapRead;
    // Later edits to a file already read are not seen by this process.
    auto it = s_mapRead.find(sPath);
    if (it == s_mapRead.end()) {
        tEntry stEntry{};
        stEntry.bOk = ReadConf(sPath, &stEntry.stConf) != nullptr;
        it = s_mapRead.emplace(sPath, stEntry).first;
    }
    // Pointers into std::map entries stay valid when other paths are inserted later.
    return it->second.bOk ? &it->second.stConf : nullptr;
}

bool WriteFileKeyConf(const std::string& sPath, const tFileKeyConf& stConf) {
    CReplaceFile oFile(sPath.c_str(), 0600);
    if (oFile.File() == nullptr)
        return false;
    fprintf(oFile.File(), "# kind_N=mask,rotation   mask 0-255, rotation 0-7\n");
    for (uint32_t i = 0; i < FILE_KEY_KINDS; ++i)
        fprintf(oFile.File(), "kind_%u=0x%02x,%u\n", i + 1, stConf.astKind[i].ucMask,
                stConf.astKind[i].ucRotation);
    // Replace is called only when Finish succeeds.
    return oFile.Finish() && oFile.Replace();
}
