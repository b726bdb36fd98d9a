// The action table and the actions sleep, show_status and show_conf; the
// other actions live in their own files (action_set.h, file_actions.h).
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "base/result_codes.h"
#include "action_set.h"
#include "action_util.h"
#include "file_actions.h"
#include "task_action.h"
#include "agent/timer_wheel.h"

namespace {

// sleep -t MS: waits MS milliseconds (below 15000) on the agent's timer wheel.
class CTASleep : public CTaskAction {
    static constexpr uint32_t MAX_SLEEP_MS = 15000;
    struct tWork {
        uint32_t ulMilliSecond;
    };

    bool ParseArgv() override {
        tWork& st = m_pstCtx->pstWork->As<tWork>();
        // Without -t, the value stays 0 from the work area that DoAction cleared. An argument
        // ReadNumber cannot read becomes MAX_SLEEP_MS, so the check below refuses it.
        const bool bOk = ForEachOpt("t:", [&](char, const char* pszArg) {
            if (!ReadNumber(pszArg, &st.ulMilliSecond))
                st.ulMilliSecond = MAX_SLEEP_MS;
        });
        // For example, -t 14999 is accepted and -t 15000 is refused. A "-t" with no argument makes
        // bOk false.
        if (!bOk || st.ulMilliSecond >= MAX_SLEEP_MS) {
            AGENT_LOG(ERR, "unvalid sleep time: %u", st.ulMilliSecond);
            return false;
        }
        AGENT_LOG(DBG, "task_id[%llu], ulMilliSecond[%u]", TaskId(), st.ulMilliSecond);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        const uint32_t ulMs = m_pstCtx->pstWork->As<tWork>().ulMilliSecond;
        // The timer carries the session id, so TaskTimerFired wakes this session's service. Its id
        // is stored through pullTimerId so the service can cancel it if the task ends first.
        const int iRet = AddTimer(ulMs, static_cast<uint32_t>(m_pstCtx->iSessId), TaskTimerFired,
                                  m_pstCtx->pullTimerId);
        if (iRet != 0) {
            AGENT_LOG(ERR, "task_id[%llu], add timer failed: %d, svrBaseTime: %u", TaskId(), iRet,
                      static_cast<uint32_t>(GetTimerWheel().IsInit()));
            return AG_RT_ADD_TIMER_ERR;
        }
        AGENT_LOG(DBG, "task_id[%llu], add timer succ, ulMilliSecond[%u]", TaskId(), ulMs);
        // This sets entry state 1, so the next DoAction call goes to ProcessStateProcess instead
        // of parsing again.
        WaitIn(APP_STAT_TASK_TIMER);
        return AG_RT_OK;
    }

    uint32_t ProcessStateProcess() override {
        // Any state other than the timer's leaves the entry waiting, because Finished is not
        // called.
        if (m_pstCtx->ulSvcState != APP_STAT_TASK_TIMER)
            return AG_RT_OK;  // a state timeout: the timer is still pending
        AGENT_LOG(DBG, "task_id[%llu], timer time out, ulMilliSecond[%u]", TaskId(),
                  m_pstCtx->pstWork->As<tWork>().ulMilliSecond);
        *m_pstCtx->pullTimerId = 0;
        Finished();
        return AG_RT_OK;
    }

    unsigned long long TaskId() const { return m_pstCtx->ullTaskId; }
};

// show_status [-a]: sends the agent's status report text as one file chunk
// (304, sequence 0) without waiting; -a is accepted without effect.
class CTAShowStatus : public CTaskAction {
    bool ParseArgv() override {
        // No letter in "a" takes an argument, so ForEachOpt cannot return false here. Parsing
        // always succeeds.
        return ForEachOpt("a", [](char, const char*) {});
    }
    uint32_t ProcessStateBgn() override {
        const auto ullTaskId = static_cast<unsigned long long>(m_pstCtx->ullTaskId);
        AGENT_LOG(DBG, "task_id[%llu], show_status action", ullTaskId);
        static tDPRpFileDataReq s_stReq;  // 10 KiB, kept off the stack
        // The static request is reused on every call, so it is cleared first; otherwise an earlier
        // report's bytes would remain.
        memset(&s_stReq, 0, sizeof(s_stReq));
        s_stReq.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
        s_stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
        s_stReq.ulValue = 1;
        s_stReq.ullTaskId = m_pstCtx->ullTaskId;
        const size_t ulLen = g_StatusMgr.BuildStatusReport(s_stReq.stData.acContent,
                                                           sizeof(s_stReq.stData.acContent));
        // The length is narrowed to 16 bits for the chunk header.
        s_stReq.stData.usContentLen = static_cast<uint16_t>(ulLen);
        const bool bRet = CConnApi::Instance()->DirectSendReq(PLUGIN_ID_1000_AGENT_BASE,
                                                              CMD_DP_DPT_FILE_DATA, 0, &s_stReq);
        AGENT_ASSERT(bRet);
        Finished();
        return AG_RT_OK;
    }
};

// show_conf: takes no options and is never carried out; the base's option
// parsing refuses it, so a task naming it ends with 10003.
class CTAShowCnf : public CTaskAction {};

// The row holds a function rather than an object, so each action is made only when its name is
// first looked up.
struct tActionRow {
    const char* pszName;
    CTaskAction& (*pfnInstance)();
};

// One instance per class, made on first use.
template <class T>
CTaskAction& Instance() {
    // A function-local static gives one shared instance per class. C++ initialises it once, even
    // with concurrent first calls.
    static T s_oAction;
    return s_oAction;
}

// Word 0 of a line -> action, compared in this order.
const tActionRow g_astActions[] = {
    {"download", DownloadAction},
    {"uncompress", UncompressAction},
    {"upgrade_bin", UpgradeBinAction},
    {"upgrade_cnf", UpgradeCnfAction},
    {"restart", RestartAction},
    {"remove", RemoveAction},
    {"exec", ExecAction},
    {"upload", UploadAction},
    {"show_status", Instance<CTAShowStatus>},
    {"show_conf", Instance<CTAShowCnf>},
    {"linux_vcmd", LinuxVcmdAction},
    {"set_cnf", SetCnfAction},
    {"upgrade_policy", UpgradePolicyAction},
    {"disaster_policy", DisasterPolicyAction},
    {"sleep", Instance<CTASleep>},
    {"agent", AgentAction},
};

}  // namespace

CTaskAction* FindTaskAction(const char* pszName) {
    // The comparison is linear and exact, in table order. An unknown word, or a name in a
    // different case, gives null.
    for (const tActionRow& st : g_astActions)
        if (strcmp(st.pszName, pszName) == 0)
            return &st.pfnInstance();
    return nullptr;
}

const char* FindOptLetter(const char* pszOpts, char c) {
    // This stops ':' from being taken as a letter: strchr would find the argument marker in "t:".
    if (c == ':')
        return nullptr;
    return strchr(pszOpts, c);
}

uint32_t CTaskAction::ProcessStateBgn() {
    // An action that does not override this ends its task with this code as soon as it begins.
    return AG_RT_FUNC_UNIMPLEMENT;
}

uint32_t CTaskAction::ProcessStateProcess() {
    return AG_RT_FUNC_UNIMPLEMENT;
}

uint32_t CTaskAction::DoAction(tTaskActionEntry* pstEntry, tTaskSvcContext* pstCtx) {
    // Both members are set before the null check because the instance is shared by every task.
    // Each call must bind this call's entry and context before any helper reads them.
    m_pstTaskAction = pstEntry;
    m_pstCtx = pstCtx;
    if (pstEntry == nullptr) {
        AGENT_ASSERT(NULL != m_pstTaskAction);  // NOLINT: the logged text
        return AG_RT_INTERNAL_ERR;
    }
    const auto ullTaskId = static_cast<unsigned long long>(pstCtx->ullTaskId);
    switch (pstEntry->ucState) {
        case TASK_ACTION_NOT_STARTED:
            // Clearing the work area gives each action a zeroed record, so options from the
            // previous action cannot leak in.
            memset(pstCtx->pstWork, 0, sizeof(*pstCtx->pstWork));
            // The base ParseArgv returns false, so an action without its own parser, such as
            // show_conf, ends here.
            if (!ParseArgv()) {
                AGENT_LOG(ERR, "taskid[%llu], CTADownload ParseArgv err", ullTaskId);
                return AG_RT_UNVALID_TASK;
            }
            return ProcessStateBgn();
        case TASK_ACTION_WAITING:
            // Resuming skips parsing; the work record still holds what the beginning stored.
            return ProcessStateProcess();
        default:
            AGENT_LOG(ERR, "task_id[%llu], unexpect state[%u]", ullTaskId,
                      static_cast<unsigned>(pstEntry->ucState));
            return AG_RT_INTERNAL_ERR;
    }
}
