// Protected files: settings shipped encrypted with the packet cipher
// (util/oi_symmetry.h) under a 16-byte file key that the magic file of the
// same directory hides (key_magic.h, file_key_conf.h). A protected file, its
// magic file "tulip_magic_file.mgc" and the file key settings "file_key.cfg"
// always sit side by side in the configuration directory, so the directory
// of the protected file names the other two.
//
// Decrypted content stays in memory and is never logged: only paths, lengths
// and results are. The key is wiped from the stack after use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest protected file read (the settings are a few KiB).
constexpr size_t MAX_PROTECTED_FILE_LEN = 1024 * 1024;

// Restores the file key for the protected file at pszProtected. False (logged)
// when the settings are refused or the magic file is missing, short or
// damaged.
bool LoadFileKeyFor(const char* pszProtected, uint8_t (&aucKey)[16]);

// Decrypts a protected file's bytes under a file key into sOut. False when
// the cipher refuses them (length, padding, trailing check).
bool DecryptWithKey(const uint8_t* pucData, size_t ulLen, const uint8_t (&aucKey)[16],
                    std::string& sOut);

// Decrypts the protected file into the output file (mode 0600, replaced
// whole). 1 on success, -1 otherwise.
int DecryptFile(const char* pszFile, const char* pszOutFile);
// Decrypts the protected file into sOut. 1 on success, -1 otherwise.
int DecryptFileToString(const char* pszFile, std::string& sOut);
// Decrypts the protected file and hands the plain text to fnParse, then
// wipes it. -1 when the file cannot be decrypted (fnParse is not called),
// else fnParse's result (true 1, false 0).
template <typename Fn>
int ParseProtectedFile(const char* pszFile, Fn fnParse);

// Encrypts sPlain into the protected file pszFile (mode 0600, replaced
// whole), under the key of pszFile's directory. 1 on success, -1 otherwise.
int EncryptStringToFile(const std::string& sPlain, const char* pszFile);

// Reads a file whole without decryption; when its length cannot be obtained
// or is 0 (a /proc file) it reads up to ulFallbackLen bytes. Files longer
// than MAX_DIRECT_READ_LEN are read up to that length; anything but a
// regular file (a FIFO, a device) is refused. 0 or -1.
constexpr size_t MAX_DIRECT_READ_LEN = 16 * 1024 * 1024;
int DirectReadFile(const char* pszPath, std::string& sOut, size_t ulFallbackLen);
// Reads a text file whole (at most MAX_DIRECT_READ_LEN). 0 or -1.
int ReadFile(const char* pszPath, std::string& sOut);

void WipeString(std::string& s);

template <typename Fn>
int ParseProtectedFile(const char* pszFile, Fn fnParse) {
    std::string sPlain;
    if (DecryptFileToString(pszFile, sPlain) != 1)
        return -1;
    const bool bOk = fnParse(static_cast<const std::string&>(sPlain));
    WipeString(sPlain);
    return bOk ? 1 : 0;
}
