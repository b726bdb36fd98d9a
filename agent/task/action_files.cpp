// The actions that install or run a file the server sent into the temporary
// directory: upgrade_cnf and exec. Names from the server stay inside their
// directory (TaskPathInside).
#include <arpa/inet.h>
#include <endian.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "action_set.h"
#include "action_util.h"
#include "agent/checked_exe.h"
#include "agent/conn/conn_deps.h"
#include "agent/file_util.h"
#include "task_sign.h"

namespace {

// Creates the directories of sPath below sBase (sPath canonical, below it).
bool MakeParentDirs(const std::string& sBase, const std::string& sPath) {
    // Searching starts past the base and its slash, so only directories below the base are made,
    // one per later slash, and the last component (the file) is never created: base "/opt/a" and
    // path "/opt/a/c/x/f" make "/opt/a/c" then "/opt/a/c/x".
    for (size_t ul = sPath.find('/', sBase.size() + 1); ul != std::string::npos;
         ul = sPath.find('/', ul + 1)) {
        const std::string sDir = sPath.substr(0, ul);
        // An existing directory is accepted; any other mkdir error stops at that level and leaves
        // the levels already made in place.
        if (mkdir(sDir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// -q: "0" and three octal digits.
bool ReadModeOpt(const char* psz, mode_t* piMode) {
    // Exactly four characters: "0644" and "0755" pass, while "644", "0648" and "00644" fail.
    if (psz == nullptr || strlen(psz) != 4 || psz[0] != '0' || strspn(psz + 1, "01234567") != 3) {
        AGENT_LOG(ERR, "unvalid file mode: %s", psz != nullptr ? psz : "null");
        return false;
    }
    *piMode = static_cast<mode_t>(strtoul(psz, nullptr, 8));
    return true;
}

// upgrade_cnf -s SRC -d DST -m MD5 [-q MODE]: installs SRC from the
// temporary directory as DST below the base directory, with MODE (0644
// without -q).
class CTAUpgradeCnf : public CTaskActionBase {
    static constexpr mode_t DEFAULT_MODE = 0644;
    struct tWork {
        const char* pszSrc;
        const char* pszDst;
        const char* pszMd5;
        mode_t iMode;
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    bool ParseArgv() override {
        tWork& st = Work();
        // Set before the scan so a missing -q leaves the default.
        st.iMode = DEFAULT_MODE;
        bool bOk = true;
        const bool bScanned = ForEachOpt("s:d:m:q:", [&](char c, const char* pszArg) {
            switch (c) {
                case 's':
                    // Each failing option clears bOk for good, while the later options are still
                    // scanned.
                    bOk = TakeFileOpt(pszArg, &st.pszSrc) && bOk;
                    break;
                case 'd':
                    bOk = TakeFileOpt(pszArg, &st.pszDst) && bOk;
                    break;
                case 'm':
                    bOk = TakeMd5Opt(pszArg, &st.pszMd5) && bOk;
                    break;
                default:
                    // Once bOk is false, the mode is not parsed at all, because && stops at the
                    // first operand.
                    bOk = bOk && ReadModeOpt(pszArg, &st.iMode);
                    break;
            }
        });
        if (!bScanned || !bOk)
            return false;
        // -q is optional; the three file options are not.
        if (st.pszSrc == nullptr || st.pszDst == nullptr || st.pszMd5 == nullptr) {
            AGENT_LOG(ERR, "not has sSrc or sDst or sMd5");
            return false;
        }
        AGENT_LOG(DBG, "task_id[%llu], sSrc[%s], sDst[%s], sMd5[%s], mode[0%o]", TaskId(),
                  st.pszSrc, st.pszDst, st.pszMd5, static_cast<unsigned>(st.iMode));
        return true;
    }

    uint32_t ProcessStateBgn() override {
        const tWork& st = Work();
        std::string sSrc;
        std::string sDst;
        // A destination that NameInside refuses ends the task as invalid before any file is
        // touched.
        if (!NameInside(TaskBaseDir(), st.pszDst, &sDst))
            return AG_RT_UNVALID_TASK;
        // A destination that already has the expected digest finishes at once, without needing the
        // temporary source, so a repeated task succeeds.
        if (CheckFileMd5(sDst.c_str(), st.pszMd5) == AG_RT_OK) {
            AGENT_LOG(DBG, "task_id[%llu], file has ok, file: %s", TaskId(), sDst.c_str());
            Finished();
            return AG_RT_OK;
        }
        uint32_t ulRet = TmpFileOk(st.pszSrc, st.pszMd5, &sSrc);
        if (ulRet != AG_RT_OK)
            return ulRet;
        char szBase[PATH_MAX];
        // realpath gives the canonical base that MakeParentDirs needs for its prefix arithmetic; a
        // failure of realpath, directory creation or copy all return the same open error.
        if (realpath(TaskBaseDir(), szBase) == nullptr || !MakeParentDirs(szBase, sDst) ||
            !CopyFileWhole(sSrc.c_str(), sDst.c_str(), st.iMode)) {
            AGENT_LOG(ERR, "task_id[%llu], call  CFileOper::FileCp fail. ulRet[%u], file: %s",
                      TaskId(), AG_RT_FILE_OPEN_ERR, sDst.c_str());
            return AG_RT_FILE_OPEN_ERR;
        }
        // The copy is digested again, so a copy that differs from the checked source fails the
        // task.
        ulRet = CheckFileMd5(sDst.c_str(), st.pszMd5);
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "task_id[%llu], file not ok[%u], file: %s", TaskId(), ulRet,
                      sDst.c_str());
            return ulRet;
        }
        Finished();
        return AG_RT_OK;
    }
};

// exec -e PROG -m MD5 [-l LIMIT]: runs PROG from the temporary directory,
// detached, from the descriptor whose digest was checked; with a processor
// limit plugin 1013 is asked to run it instead.
class CTAExec : public CTaskActionBase {
    static constexpr uint32_t CPU_LIMIT_PLUGIN = 1013;
    static constexpr size_t WORDS_LEN = 1024;
    static constexpr size_t PATH_LEN = 1024;
    struct tWork {
        const char* pszExec;
        const char* pszMd5;
        uint32_t ulCpuLimit;
    };
#pragma pack(push, 1)
    // What plugin 1013 gets: the line's words, the task's plugin and id and
    // the program's path.
    struct tCpuLimitRun {
        uint8_t ucArgc;
        // NUL-terminated words back to back, counted by ucArgc.
        char acWords[WORDS_LEN];
        uint32_t ulPluginId;
        uint64_t ullTaskId;
        char szPath[PATH_LEN];
    };
#pragma pack(pop)
    // With no padding, 1 + 1024 + 4 + 8 + 1024 = 2061; any field change that alters this breaks
    // the build.
    static_assert(sizeof(tCpuLimitRun) == 2061, "the run request to plugin 1013 is 2061 bytes");
    tWork& Work() {
        return m_pstCtx->pstWork->As<tWork>();
    }

    bool ParseArgv() override {
        tWork& st = Work();
        bool bOk = true;
        const bool bScanned = ForEachOpt("e:m:l:", [&](char c, const char* pszArg) {
            switch (c) {
                case 'e':
                    bOk = TakeFileOpt(pszArg, &st.pszExec) && bOk;
                    break;
                case 'm':
                    bOk = TakeMd5Opt(pszArg, &st.pszMd5) && bOk;
                    break;
                default:
                    // An unreadable -l value leaves the limit 0, which chooses the direct run
                    // instead of failing the parse.
                    if (!ReadNumber(pszArg, &st.ulCpuLimit))
                        st.ulCpuLimit = 0;
                    break;
            }
        });
        if (!bScanned || !bOk)
            return false;
        if (st.pszExec == nullptr || st.pszMd5 == nullptr) {
            AGENT_LOG(ERR, "not has sExecCmd or sDst or sMd5");
            return false;
        }
        AGENT_LOG(DBG, "task_id[%llu], sExecCmd[%s], sMd5[%s]", TaskId(), st.pszExec, st.pszMd5);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        const tWork& st = Work();
        std::string sPath;
        uint32_t ulRet = TmpFileOk(st.pszExec, st.pszMd5, &sPath);
        if (ulRet != AG_RT_OK)
            return ulRet;
        // Order: digest of the temporary file, then its signature, then the execute bit; any
        // failure stops before anything runs.
        ulRet = CheckTaskSignature(TaskBaseDir(), sPath.c_str());
        if (ulRet != AG_RT_OK)
            return ulRet;
        // Owner-only read, write and execute.
        if (chmod(sPath.c_str(), 0700) != 0) {
            AGENT_LOG(ERR, "task_id[%llu], Chmod fail. ulRet[%u], file: %s", TaskId(),
                      AG_RT_ERR_FILE_OP, sPath.c_str());
            return AG_RT_ERR_FILE_OP;
        }
        // Limit 0 runs the program here; any other value hands it to plugin 1013, whose request
        // has no limit field, so the limit travels only among the copied words.
        ulRet = st.ulCpuLimit == 0 ? RunDetached(sPath) : HandToPlugin(sPath);
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call  CFileOper::Exec fail. ulRet[%u], file: %s, cpulimit:%d",
                      TaskId(), ulRet, sPath.c_str(), static_cast<int>(st.ulCpuLimit));
            return ulRet;
        }
        Finished();
        return AG_RT_OK;
    }

    // What runs is the descriptor whose digest matched.
    uint32_t RunDetached(const std::string& sPath) {
        CCheckedExe oExe;
        // An open failure and a digest mismatch give distinct codes; a failed start gives an
        // internal error.
        if (!oExe.Open(sPath.c_str()))
            return AG_RT_FILE_OPEN_ERR;
        if (!oExe.DigestIs(Work().pszMd5))
            return AG_RT_MD5_NOT_MATCH;
        char* apszArgv[] = {const_cast<char*>(sPath.c_str()), nullptr};
        return oExe.RunDetached(apszArgv) ? AG_RT_OK : AG_RT_INTERNAL_ERR;
    }

    uint32_t HandToPlugin(const std::string& sPath) {
        // Static, so the 2061 bytes stay off the stack and are zeroed afresh on each call; all
        // calls share this one buffer.
        static tCpuLimitRun s_stRun;
        memset(&s_stRun, 0, sizeof(s_stRun));
        size_t ulUsed = 0;
        // Copies each argument with its NUL: "exec", "-e", "a.sh" take 5 + 3 + 5 = 13 bytes with
        // ucArgc 3.
        for (uint32_t i = 0; i < m_pstTaskAction->ucArgc; ++i) {
            const char* pszWord = m_pstTaskAction->apszArgv[i];
            const size_t ulLen = strlen(pszWord) + 1;
            // Because of the break, every word after the first misfit is dropped too, and ucArgc
            // counts only the words copied.
            if (ulUsed + ulLen > WORDS_LEN)
                break;  // words that would overflow are dropped
            memcpy(s_stRun.acWords + ulUsed, pszWord, ulLen);
            ulUsed += ulLen;
            ++s_stRun.ucArgc;
        }
        // Numbers go in network byte order; the path is cut to 1,023 characters plus its NUL.
        s_stRun.ulPluginId = htonl(m_pstCtx->ulReqPluginId);
        s_stRun.ullTaskId = htobe64(m_pstCtx->ullTaskId);
        snprintf(s_stRun.szPath, sizeof(s_stRun.szPath), "%s", sPath.c_str());
        CSyncSendScope oSync;
        const uint32_t ulRet =
            SendOldMsg2PlugIn(CPU_LIMIT_PLUGIN, 1, &s_stRun, sizeof(s_stRun), sizeof(s_stRun));
        // The failure is logged here and its code passes up to ProcessStateBgn, which logs it
        // again with the path.
        if (ulRet != AG_RT_OK)
            AGENT_LOG(ERR, "send tulip head failed for task2plugin: %d", static_cast<int>(ulRet));
        return ulRet;
    }
};

}  // namespace

TASK_ACTION_INSTANCE(UpgradeCnfAction, CTAUpgradeCnf)
TASK_ACTION_INSTANCE(ExecAction, CTAExec)
