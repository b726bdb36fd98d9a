/*
 * Test helpers for protected-file tests. RunProgram forks a child whose standard input and output
 * are redirected to files, runs a binary in it and waits for its exit status. ConfDir owns a
 * temporary directory and writes a magic record for kKey into it when constructed, so files sealed
 * later with the default key decrypt there. Tests may then overwrite the magic file or seal more
 * files under any key.
 */
#include "protect_test_env.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "agent/agent_files.h"
#include "sa_test/files.h"
#include "util/oi_symmetry.h"

namespace protect_test {

int RunProgram(const std::string& sBin, const std::vector<std::string>& vecArgs,
               const std::string& sInFile, const std::string& sOutFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int iIn = open(sInFile.c_str(), O_RDONLY);
        const int iOut = open(sOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If either file fails to open, the child exits with 126. A failed execv exits with 127
        // instead, so the parent can tell the two failures apart by exit status.
        if (iIn < 0 || iOut < 0)
            _exit(126);
        dup2(iIn, STDIN_FILENO);
        dup2(iOut, STDOUT_FILENO);
        // argv[0] is the binary path itself. The pointers stay valid because the strings outlive
        // execv in the child.
        std::vector<char*> vecArgv = {const_cast<char*>(sBin.c_str())};
        for (const std::string& s : vecArgs) vecArgv.push_back(const_cast<char*>(s.c_str()));
        vecArgv.push_back(nullptr);
        execv(sBin.c_str(), vecArgv.data());
        _exit(127);
    }
    int iStatus = 0;
    // Returns -1 when fork failed or waitpid did not reap this child.
    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid)
        return -1;
    // A child ended by a signal has no exit status, so it also yields -1.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

const uint8_t kKey[FILE_KEY_LEN] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

ConfDir::ConfDir() {
    WriteMagic(MagicRecord(1, kKey));
}

std::string ConfDir::MagicRecord(uint32_t ulKind, const uint8_t (&aucKey)[FILE_KEY_LEN],
                                 const tFileKeyConf& stConf) {
    uint8_t aucRec[MAGIC_RECORD_LEN];
    // If the record cannot be built, the result is an empty string, which WriteMagic would write
    // as an empty magic file.
    if (!BuildMagicRecord(ulKind, aucKey, stConf, aucRec))
        return std::string();
    return std::string(reinterpret_cast<const char*>(aucRec), sizeof(aucRec));
}

void ConfDir::WriteMagic(const std::string& sBytes) const {
    satest::WriteAll(File(SA_FILE_MAGIC), sBytes);
}

void ConfDir::WriteSealed(const std::string& sName, const std::string& sPlain,
                          const uint8_t (&aucKey)[FILE_KEY_LEN]) const {
    // The buffer is sized by OiSymmetryCipherLen for the plaintext length. iLen passes that
    // capacity in and comes back as the length actually produced.
    std::vector<uint8_t> v(
        static_cast<size_t>(OiSymmetryCipherLen(static_cast<int>(sPlain.size()))));
    int iLen = static_cast<int>(v.size());
    oi_symmetry_encrypt2(reinterpret_cast<const uint8_t*>(sPlain.data()),
                         static_cast<int>(sPlain.size()), aucKey, v.data(), &iLen);
    // Only the first iLen bytes of the buffer are written.
    satest::WriteAll(File(sName), std::string(v.begin(), v.begin() + iLen));
}

}  // namespace protect_test
