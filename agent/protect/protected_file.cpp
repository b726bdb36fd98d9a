/*
 * Reads, decrypts and writes the encrypted settings files, and reads plain files under size caps.
 * Decryption reads the whole file, then DecryptData gets the key through LoadFileKeyFor and runs
 * DecryptWithKey. LoadFileKeyFor takes the key settings and magic record from the same directory.
 * Encryption loads the same key and hands the cipher text to WriteWhole. Key buffers are wiped by
 * tKeyBuf when they leave scope; the magic record and DecryptFile's plain text are wiped
 * explicitly.
 */
#include "protected_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "agent/agent_files.h"
#include "agent/file_util.h"
#include "agent_framework/appframe/agent_log.h"
#include "file_key_conf.h"
#include "key_magic.h"
#include "util/oi_symmetry.h"

namespace {

// Wipes the key when it goes out of scope, whatever path is taken.
struct tKeyBuf {
    uint8_t auc[FILE_KEY_LEN] = {};
    ~tKeyBuf() { OPENSSL_cleanse(auc, sizeof(auc)); }
};

// Returns the part before the last '/', or "." when there is no slash. "/a.sig" gives "", so its
// siblings become "/file_key.cfg" and so on, at the root.
std::string DirOf(const char* pszPath) {
    const char* pszSlash = strrchr(pszPath, '/');
    return pszSlash == nullptr ? std::string(".") : std::string(pszPath, pszSlash);
}

// The whole protected file; -1 (logged) when it cannot be opened or read, or
// is longer than MAX_PROTECTED_FILE_LEN.
int ReadProtected(const char* pszFile, std::vector<uint8_t>& vData) {
    const int iFd = open(pszFile, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        AGENT_LOG(ERR, "Open sp config file failed. conf_file:[%s]", pszFile);
        return -1;
    }
    std::string s;
    // One byte beyond the limit is asked for, so an oversized file shows up as longer than
    // MAX_PROTECTED_FILE_LEN instead of being quietly cut short.
    const bool bRead = ReadFd(iFd, MAX_PROTECTED_FILE_LEN + 1, s);
    // errno is saved before close can change it.
    const int iErr = errno;
    close(iFd);
    if (!bRead || s.size() > MAX_PROTECTED_FILE_LEN) {
        AGENT_LOG(ERR, "Read sp config file failed. conf_file:[%s]", pszFile);
        // When the read worked but the file was too long, EFBIG is logged instead of errno.
        AGENT_LOG(ERR, "read file %s fail: %d", pszFile, bRead ? EFBIG : iErr);
        return -1;
    }
    vData.assign(s.begin(), s.end());
    return 0;
}

bool WriteWhole(const char* pszPath, const void* pData, size_t ulLen) {
    // The && chain stops at the first failing step. Replace runs only after a full fwrite and a
    // successful Finish.
    CReplaceFile oFile(pszPath, 0600);
    return oFile.File() != nullptr && fwrite(pData, 1, ulLen, oFile.File()) == ulLen &&
           oFile.Finish() && oFile.Replace();
}

// Decrypts vData into sOut; -1 (logged) on failure.
int DecryptData(const char* pszFile, const std::vector<uint8_t>& vData, std::string& sOut) {
    tKeyBuf stKey;
    if (!LoadFileKeyFor(pszFile, stKey.auc))
        return -1;
    if (!DecryptWithKey(vData.data(), vData.size(), stKey.auc, sOut)) {
        AGENT_LOG(ERR, "restore file[%s] fail, len: %d", pszFile, static_cast<int>(vData.size()));
        return -1;
    }
    // Success is 1, not 0, as DecryptFileToString and DecryptFile return it.
    return 1;
}

}  // namespace

bool DecryptWithKey(const uint8_t* pucData, size_t ulLen, const uint8_t (&aucKey)[16],
                    std::string& sOut) {
    // The output is sized to the input length. iOutLen carries that room into the cipher and the
    // real plain length back out.
    sOut.assign(ulLen, '\0');
    int iOutLen = static_cast<int>(ulLen);
    // Empty or oversized input is refused before the cipher runs. On every failure the buffer is
    // wiped and emptied.
    if (ulLen == 0 || ulLen > MAX_PROTECTED_FILE_LEN ||
        !oi_symmetry_decrypt2(pucData, static_cast<int>(ulLen), aucKey,
                              reinterpret_cast<uint8_t*>(&sOut[0]), &iOutLen)) {
        OPENSSL_cleanse(&sOut[0], sOut.size());
        sOut.clear();
        return false;
    }
    // The string shrinks to the length the cipher reported.
    sOut.resize(static_cast<size_t>(iOutLen));
    return true;
}

bool LoadFileKeyFor(const char* pszProtected, uint8_t (&aucKey)[16]) {
    const std::string sDir = DirOf(pszProtected);
    // A null result means the settings file was refused, and the key is not loaded. An absent file
    // yields the defaults, not null.
    const tFileKeyConf* pstConf = FileKeyConfAt(sDir + "/" SA_FILE_KEY_CONF);
    if (pstConf == nullptr)
        return false;
    const std::string sMagic = sDir + "/" SA_FILE_MAGIC;
    const int iFd = open(sMagic.c_str(), O_RDONLY | O_CLOEXEC);
    std::string sRec;
    // At most MAGIC_RECORD_LEN bytes are requested. RestoreFileKey then checks the length actually
    // read.
    const bool bRead = iFd >= 0 && ReadFd(iFd, MAGIC_RECORD_LEN, sRec);
    if (iFd >= 0)
        close(iFd);
    if (!bRead) {
        AGENT_LOG(ERR, "read magic file %s fail: %d", sMagic.c_str(), errno);
        return false;
    }
    const int iRet = RestoreFileKey(reinterpret_cast<const uint8_t*>(sRec.data()), sRec.size(),
                                    pstConf, aucKey, sizeof(aucKey));
    // The record bytes are wiped whether or not the restore succeeded.
    OPENSSL_cleanse(&sRec[0], sRec.size());
    if (iRet != MAGIC_OK) {
        AGENT_LOG(ERR, "restore file key from %s fail: %d", sMagic.c_str(), iRet);
        return false;
    }
    return true;
}

int DecryptFileToString(const char* pszFile, std::string& sOut) {
    std::vector<uint8_t> vData;
    if (ReadProtected(pszFile, vData) != 0)
        return -1;
    return DecryptData(pszFile, vData, sOut);
}

int DecryptFile(const char* pszFile, const char* pszOutFile) {
    std::string sPlain;
    if (DecryptFileToString(pszFile, sPlain) != 1)
        return -1;
    const bool bOk = WriteWhole(pszOutFile, sPlain.data(), sPlain.size());
    // The plain text is wiped before the write result is examined, so it is cleared on both paths.
    OPENSSL_cleanse(&sPlain[0], sPlain.size());
    if (!bOk) {
        AGENT_LOG(ERR, "write file %s fail: %d", pszOutFile, errno);
        return -1;
    }
    return 1;
}

int EncryptStringToFile(const std::string& sPlain, const char* pszFile) {
    // Plain text is refused when, with the cipher's overhead plus one more block, it would exceed
    // MAX_PROTECTED_FILE_LEN, the limit ReadProtected reads back.
    if (sPlain.size() + OI_SYMMETRY_OVERHEAD + OI_SYMMETRY_BLOCK_LEN > MAX_PROTECTED_FILE_LEN)
        return -1;
    tKeyBuf stKey;
    if (!LoadFileKeyFor(pszFile, stKey.auc))
        return -1;
    // The buffer comes from OiSymmetryCipherLen. iOutLen passes that room in and returns the bytes
    // actually produced, and only those are written.
    std::vector<uint8_t> vOut(
        static_cast<size_t>(OiSymmetryCipherLen(static_cast<int>(sPlain.size()))));
    int iOutLen = static_cast<int>(vOut.size());
    if (!oi_symmetry_encrypt2(reinterpret_cast<const uint8_t*>(sPlain.data()),
                              static_cast<int>(sPlain.size()), stKey.auc, vOut.data(), &iOutLen))
        return -1;
    if (!WriteWhole(pszFile, vOut.data(), static_cast<size_t>(iOutLen))) {
        AGENT_LOG(ERR, "write file %s fail: %d", pszFile, errno);
        return -1;
    }
    return 1;
}

// The bytes are overwritten before clear.
void WipeString(std::string& s) {
    OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

int DirectReadFile(const char* pszPath, std::string& sOut, size_t ulFallbackLen) {
    sOut.clear();
    // Non-blocking open and regular files only: a FIFO or a device named in
    // the settings must not stall the agent's loop.
    const int iFd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (iFd < 0)
        return -1;
    struct stat st;
    // fstat on the already-open descriptor checks the same file that will be read. Anything that
    // is not a regular file is closed and refused.
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(iFd);
        return -1;
    }
    // A reported size of 0 falls back to ulFallbackLen. Either way the read is capped at
    // MAX_DIRECT_READ_LEN, so a 20 MiB file is read up to its first 16 MiB.
    size_t ulWant = st.st_size > 0 ? static_cast<size_t>(st.st_size) : ulFallbackLen;
    const bool bOk = ReadFd(iFd, std::min(ulWant, MAX_DIRECT_READ_LEN), sOut);
    close(iFd);
    return bOk ? 0 : -1;
}

int ReadFile(const char* pszPath, std::string& sOut) {
    // The cap itself serves as the fallback, so a file reporting size 0 is read up to 16 MiB.
    return DirectReadFile(pszPath, sOut, MAX_DIRECT_READ_LEN);
}
