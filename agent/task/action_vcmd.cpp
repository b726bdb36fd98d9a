// linux_vcmd -c NAME [ARGS...]: runs one read-only command of a fixed list,
// without a shell, and sends its output to the server as file chunks (304).
//
// The loop never waits for the command: the child's exit is watched through
// a process descriptor polled every POLL_MS from the task's timer. Limits:
// the command is killed after RUN_LIMIT_MS; its output file may grow to
// OUTPUT_LIMIT bytes (the file-size limit of the child: writes beyond fail),
// and at most that much is sent, in chunks of 10240 bytes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "action_set.h"
#include "action_util.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "agent/file_util.h"
#include "agent/timer_wheel.h"

namespace {

constexpr uint32_t POLL_MS = 100;
constexpr uint64_t RUN_LIMIT_MS = 30000;
constexpr rlim_t OUTPUT_LIMIT = 1024 * 1024;
constexpr size_t CHUNK_LEN = 10240;
// Where the command is looked up: the system's own folders only.
constexpr const char* COMMAND_PATH = "/usr/bin:/bin:/usr/sbin:/sbin";

const char* const kAllowed[] = {"ls",  "grep", "egrep", "ps",   "netstat", "tail",
                                "cat", "head", "df",    "date", "md5sum",  "ifconfig"};

bool IsAllowed(const char* pszName) {
    for (const char* psz : kAllowed)
        if (strcmp(psz, pszName) == 0)
            return true;
    return false;
}

bool IsOneOf(const char* psz, std::initializer_list<const char*> lst) {
    for (const char* pszItem : lst)
        if (strcmp(psz, pszItem) == 0)
            return true;
    return false;
}

// Two commands of the list also change the system with some arguments:
// "date" sets the clock with -s or an operand that is no "+FORMAT", and
// "ifconfig" configures an interface with anything beyond its name. Only
// their reading forms are run.
bool IsReadingUse(const char* pszCmd, char* const* ppszArgs, uint32_t ulCnt) {
    if (strcmp(pszCmd, "date") == 0) {
        for (uint32_t i = 0; i < ulCnt; ++i)
            if (ppszArgs[i][0] != '+' && !IsOneOf(ppszArgs[i], {"-u", "-R", "--utc", "-I"}))
                return false;
        return true;
    }
    if (strcmp(pszCmd, "ifconfig") == 0)
        return ulCnt == 0 ||
               (ulCnt == 1 && (ppszArgs[0][0] != '-' || IsOneOf(ppszArgs[0], {"-a", "-s"})));
    return true;
}

uint64_t MonoMs() {
    timespec st = {};
    clock_gettime(CLOCK_MONOTONIC, &st);
    return static_cast<uint64_t>(st.tv_sec) * 1000 + static_cast<uint64_t>(st.tv_nsec) / 1000000;
}

int PidFdOpen(pid_t iPid) {
    return static_cast<int>(syscall(SYS_pidfd_open, iPid, 0));
}

bool PidFdKill(int iPidFd) {
    return syscall(SYS_pidfd_send_signal, iPidFd, SIGKILL, nullptr, 0) == 0;
}

class CTALinuxVRCmd : public CTaskActionBase {
    struct tWork {
        const char* pszCmd;
        uint32_t ulArgvBgn;  // index of the command's name in the line
        int iPidFd;
        pid_t iPid;
        uint64_t ullStartMs;
        bool bKilled;
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    std::string OutFile() const {
        char sz[512];
        snprintf(sz, sizeof(sz), "%s/%llu.tmp ", TaskTmpDir(), TaskId());
        return sz;
    }

    bool ParseArgv() override {
        tWork& st = Work();
        st.iPidFd = -1;
        uint32_t ulCnt = 0;
        if (!ForEachOpt("c:", [&](char, const char* pszArg) {
                st.pszCmd = pszArg;
                ++ulCnt;
            }))
            return false;
        if (st.pszCmd == nullptr) {
            AGENT_LOG(ERR, "not has sExecCmd or sDst or sMd5");
            return false;
        }
        if (ulCnt != 1) {
            // "-c" once, as a word of its own: "-cls" or a second "-c" makes
            // it unclear which word runs.
            AGENT_LOG(ERR, "task_id[%llu], more than one -c", TaskId());
            return false;
        }
        AGENT_LOG(DBG, "task_id[%llu], sLinuxCmd[%s]", TaskId(), st.pszCmd);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        tWork& st = Work();
        if (!IsAllowed(st.pszCmd)) {
            AGENT_LOG(ERR, "not support linux cmd: %s", st.pszCmd);
            return AG_RT_UNVALID_TASK;
        }
        const uint32_t ulArgc = m_pstTaskAction->ucArgc;
        char** ppszArgv = m_pstTaskAction->apszArgv;
        for (uint32_t i = 1; i + 1 < ulArgc; ++i)
            if (strcmp(ppszArgv[i], "-c") == 0 && ppszArgv[i + 1] == st.pszCmd)
                st.ulArgvBgn = i + 1;
        if (st.ulArgvBgn == 0) {
            AGENT_LOG(ERR, "unexpect iArgvBgn[%d], ucArgc[%u]", -1, ulArgc);
            return AG_RT_INTERNAL_ERR;
        }
        if (!IsReadingUse(st.pszCmd, ppszArgv + st.ulArgvBgn + 1, ulArgc - st.ulArgvBgn - 1)) {
            AGENT_LOG(ERR, "not support linux cmd: %s, only its reading form", st.pszCmd);
            return AG_RT_UNVALID_TASK;
        }
        return Start();
    }

    uint32_t Start() {
        tWork& st = Work();
        const std::string sOut = OutFile();
        const int iFd =
            open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        const pid_t iParent = getpid();
        const pid_t iPid = iFd < 0 ? -1 : fork();
        if (iPid == 0)
            RunChild(iFd, iParent);
        if (iFd >= 0)
            close(iFd);
        st.iPidFd = iPid > 0 ? PidFdOpen(iPid) : -1;
        if (st.iPidFd < 0) {
            AGENT_LOG(ERR, "fork fail. %s", strerror(errno));
            AGENT_LOG(ERR, "task_id[%llu], run linux vcmd fail. sLinuxCmd[%s]", TaskId(),
                      st.pszCmd);
            if (iPid > 0)
                waitpid(iPid, nullptr, 0);  // cannot be watched: wait for it here
            return AG_RT_EXEC_ERR;
        }
        st.iPid = iPid;
        st.ullStartMs = MonoMs();
        return WaitTick();
    }

    [[noreturn]] void RunChild(int iFd, pid_t iParent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != iParent)
            _exit(127);
        const int iNull = open("/dev/null", O_RDONLY);
        if (iNull >= 0)
            dup2(iNull, STDIN_FILENO);
        dup2(iFd, STDOUT_FILENO);
        dup2(iFd, STDERR_FILENO);
        signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
        const rlimit stLimit = {OUTPUT_LIMIT, OUTPUT_LIMIT};
        setrlimit(RLIMIT_FSIZE, &stLimit);
        setenv("PATH", COMMAND_PATH, 1);
        char* apszArgv[MAX_TASK_ARGV + 1] = {};
        for (uint32_t i = Work().ulArgvBgn, j = 0; i < m_pstTaskAction->ucArgc; ++i, ++j)
            apszArgv[j] = m_pstTaskAction->apszArgv[i];
        execvp(apszArgv[0], apszArgv);
        _exit(127);
    }

    uint32_t WaitTick() {
        const int iRet = AddTimer(POLL_MS, static_cast<uint32_t>(m_pstCtx->iSessId), TaskTimerFired,
                                  m_pstCtx->pullTimerId);
        if (iRet != 0) {
            AGENT_LOG(ERR, "task_id[%llu], add timer failed: %d", TaskId(), iRet);
            Stop();
            return AG_RT_ADD_TIMER_ERR;
        }
        WaitIn(APP_STAT_TASK_TIMER);
        return AG_RT_OK;
    }

    // Kills the command if it still runs and reaps it.
    void Stop() {
        tWork& st = Work();
        if (st.iPidFd < 0)
            return;
        PidFdKill(st.iPidFd);
        waitpid(st.iPid, nullptr, 0);
        close(st.iPidFd);
        st.iPidFd = -1;
    }

    uint32_t ProcessStateProcess() override {
        tWork& st = Work();
        if (m_pstCtx->ulSvcState != APP_STAT_TASK_TIMER)
            return AG_RT_OK;  // a state timeout: the timer is still pending
        *m_pstCtx->pullTimerId = 0;
        pollfd stPoll = {st.iPidFd, POLLIN, 0};
        if (poll(&stPoll, 1, 0) == 0) {
            if (MonoMs() - st.ullStartMs <= RUN_LIMIT_MS)
                return WaitTick();
            AGENT_LOG(ERR, "task_id[%llu], linux vcmd %s killed after %llu ms", TaskId(), st.pszCmd,
                      static_cast<unsigned long long>(RUN_LIMIT_MS));
            st.bKilled = true;
        }
        Stop();
        return SendOutput();
    }

    uint32_t SendOutput() {
        const std::string sOut = OutFile();
        if (access(sOut.c_str(), F_OK) != 0) {
            AGENT_LOG(ERR, "task_id[%llu], rst file[%s]not exist. sLinuxCmd[%s]", TaskId(),
                      sOut.c_str(), Work().pszCmd);
            return AG_RT_EXEC_ERR;
        }
        const uint32_t ulRet = UploadFile(sOut.c_str());
        if (ulRet != AG_RT_OK)
            AGENT_LOG(ERR, "call UploadFile fail. ulRet[%u]", ulRet);
        if (unlink(sOut.c_str()) != 0)
            AGENT_LOG(WARN, "call RmFile fail. ulRet[%u]", AG_RT_RM_FILE_ERR);
        if (ulRet != AG_RT_OK)
            return ulRet;
        if (Work().bKilled)
            return AG_RT_TIMEOUT;
        Finished();
        return AG_RT_OK;
    }

    uint32_t UploadFile(const char* pszPath) {
        CFileHandle stFile(fopen(pszPath, "rbe"));
        if (!stFile) {
            AGENT_LOG(ERR, "task_id[%llu], fopen fail. file: %s", TaskId(), pszPath);
            return AG_RT_ERR_FILE_OP;
        }
        static tDPRpFileDataReq s_stReq;  // 10 KiB, kept off the stack
        CSyncSendScope oSync;
        size_t ulSent = 0;
        for (uint32_t ulSeq = 0; ulSent < OUTPUT_LIMIT; ++ulSeq) {
            memset(&s_stReq, 0, sizeof(s_stReq));
            const size_t ulLen = fread(s_stReq.stData.acContent, 1, CHUNK_LEN, stFile.get());
            if (ulLen == 0)
                break;
            s_stReq.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
            s_stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
            s_stReq.ulValue = 1;
            s_stReq.ullTaskId = m_pstCtx->ullTaskId;
            s_stReq.stData.ulDataSeq = ulSeq;
            s_stReq.stData.usContentLen = static_cast<uint16_t>(ulLen);
            if (!CConnApi::Instance()->DirectSendReq(PLUGIN_ID_1000_AGENT_BASE,
                                                     CMD_DP_DPT_FILE_DATA, 0, &s_stReq)) {
                AGENT_LOG(ERR, "task_id[%llu], file[%s], send too fast. still fail.", TaskId(),
                          pszPath);
                return AG_RT_SEND_FAIL;
            }
            ulSent += ulLen;
        }
        return AG_RT_OK;
    }
};

}  // namespace

TASK_ACTION_INSTANCE(LinuxVcmdAction, CTALinuxVRCmd)
