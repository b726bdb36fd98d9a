// tulip-seal: the operator's side of the protected files. It writes the magic
// file that hides a new random file key, writes new random file key
// settings, and encrypts or decrypts the protected settings (run_mode.sig,
// sp_env.sig, conn.sig) with the key of the directory they sit in, exactly as
// the agent reads them. Usage: see Usage() and doc/man/tulip-seal.1.scd.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "agent/agent_files.h"
#include "agent/file_util.h"
#include "agent/protect/file_key_conf.h"
#include "agent/protect/key_magic.h"
#include "agent/protect/protected_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

int Usage() {
    fprintf(stderr,
            "usage: tulip-seal magic [-k kind] [-f] DIR\n"
            "       tulip-seal keys [-f] DIR\n"
            "       tulip-seal encrypt IN OUT\n"
            "       tulip-seal decrypt IN [OUT]\n"
            "IN may be - for standard input; OUT of decrypt defaults to standard output.\n");
    return kExitUsage;
}

int Fail(const char* pszWhat, const std::string& sPath) {
    fprintf(stderr, "tulip-seal: %s %s: %s\n", pszWhat, sPath.c_str(),
            errno != 0 ? strerror(errno) : "refused");
    return kExitFail;
}

// A protected file that cannot be opened or sealed: the reason is in the
// line the reader logged just before (missing, damaged or foreign file,
// magic file or key settings); errno would only name the last lookup.
int Refused(const char* pszWhat, const std::string& sPath) {
    fprintf(stderr, "tulip-seal: %s %s: refused\n", pszWhat, sPath.c_str());
    return kExitFail;
}

bool Exists(const std::string& sPath) {
    return access(sPath.c_str(), F_OK) == 0;
}

bool WriteBytes(const std::string& sPath, const void* pData, size_t ulLen) {
    CReplaceFile oFile(sPath.c_str(), 0600);
    return oFile.File() != nullptr && fwrite(pData, 1, ulLen, oFile.File()) == ulLen &&
           oFile.Finish() && oFile.Replace();
}

// The file key settings of DIR: the agent's rules, so a refused file is
// refused here too.
const tFileKeyConf* ConfOf(const std::string& sDir) {
    return FileKeyConfAt(sDir + "/" SA_FILE_KEY_CONF);
}

int MakeMagic(const std::string& sDir, uint32_t ulKind, bool bForce) {
    const std::string sPath = sDir + "/" SA_FILE_MAGIC;
    errno = 0;
    if (Exists(sPath) && !bForce) {
        fprintf(stderr,
                "tulip-seal: %s exists (files sealed under it would become unreadable; "
                "-f replaces it)\n",
                sPath.c_str());
        return kExitFail;
    }
    const tFileKeyConf* pstConf = ConfOf(sDir);
    if (pstConf == nullptr)
        return Refused("file key settings refused in", sDir);
    uint8_t aucKey[FILE_KEY_LEN];
    uint8_t aucRec[MAGIC_RECORD_LEN];
    const bool bOk = RAND_bytes(aucKey, sizeof(aucKey)) == 1 &&
                     BuildMagicRecord(ulKind, aucKey, *pstConf, aucRec) &&
                     WriteBytes(sPath, aucRec, sizeof(aucRec));
    OPENSSL_cleanse(aucKey, sizeof(aucKey));
    OPENSSL_cleanse(aucRec, sizeof(aucRec));
    return bOk ? kExitOk : Fail("cannot write", sPath);
}

int MakeKeys(const std::string& sDir, bool bForce) {
    const std::string sPath = sDir + "/" SA_FILE_KEY_CONF;
    errno = 0;
    if (Exists(sPath) && !bForce) {
        fprintf(stderr, "tulip-seal: %s exists (-f replaces it)\n", sPath.c_str());
        return kExitFail;
    }
    tFileKeyConf stConf;
    uint8_t aucRand[2 * FILE_KEY_KINDS];
    if (RAND_bytes(aucRand, sizeof(aucRand)) != 1)
        return Fail("no random bytes for", sPath);
    for (uint32_t i = 0; i < FILE_KEY_KINDS; ++i) {
        // A mask of 0 or a rotation of 0 would leave that step out.
        stConf.astKind[i].ucMask = static_cast<uint8_t>(1 + aucRand[2 * i] % 255);
        stConf.astKind[i].ucRotation = static_cast<uint8_t>(1 + aucRand[2 * i + 1] % 7);
    }
    if (!WriteFileKeyConf(sPath, stConf))
        return Fail("cannot write", sPath);
    if (Exists(sDir + "/" SA_FILE_MAGIC))
        fprintf(stderr, "tulip-seal: new settings: make a new magic file and seal again\n");
    return kExitOk;
}

bool ReadInput(const std::string& sIn, std::string& sOut) {
    if (sIn == "-") {
        sOut.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    return ReadWholeFile(sIn.c_str(), sOut, MAX_PROTECTED_FILE_LEN);
}

int Encrypt(const std::string& sIn, const std::string& sOut) {
    std::string sPlain;
    errno = 0;
    if (!ReadInput(sIn, sPlain))
        return Fail("cannot read", sIn);
    const int iRet = EncryptStringToFile(sPlain, sOut.c_str());
    OPENSSL_cleanse(&sPlain[0], sPlain.size());
    return iRet == 1 ? kExitOk : Refused("cannot seal into", sOut);
}

int Decrypt(const std::string& sIn, const std::string& sOut) {
    errno = 0;
    if (!sOut.empty())
        return DecryptFile(sIn.c_str(), sOut.c_str()) == 1 ? kExitOk : Refused("cannot open", sIn);
    std::string sPlain;
    if (DecryptFileToString(sIn.c_str(), sPlain) != 1)
        return Refused("cannot open", sIn);
    const bool bOk =
        fwrite(sPlain.data(), 1, sPlain.size(), stdout) == sPlain.size() && fflush(stdout) == 0;
    OPENSSL_cleanse(&sPlain[0], sPlain.size());
    return bOk ? kExitOk : Fail("cannot write", "standard output");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string sCmd = argv[1];
    uint32_t ulKind = 1;
    bool bForce = false;
    optind = 2;
    for (int c; (c = getopt(argc, argv, "k:f")) != -1;) {
        if (c == 'k' && optarg[0] >= '1' && optarg[0] <= '3' && optarg[1] == '\0')
            ulKind = static_cast<uint32_t>(optarg[0] - '0');
        else if (c == 'f')
            bForce = true;
        else
            return Usage();
    }
    const int iArgs = argc - optind;
    char** ppszArg = argv + optind;
    if (sCmd == "magic" && iArgs == 1)
        return MakeMagic(ppszArg[0], ulKind, bForce);
    if (sCmd == "keys" && iArgs == 1 && ulKind == 1)
        return MakeKeys(ppszArg[0], bForce);
    if (sCmd == "encrypt" && iArgs == 2 && !bForce)
        return Encrypt(ppszArg[0], ppszArg[1]);
    if (sCmd == "decrypt" && (iArgs == 1 || iArgs == 2) && !bForce)
        return Decrypt(ppszArg[0], iArgs == 2 ? ppszArg[1] : "");
    return Usage();
}
