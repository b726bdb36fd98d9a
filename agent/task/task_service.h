// CTaskService (command 101 from the server): answers the task at once,
// parses its description, runs its actions in order (sleeping in a wait
// state while an action waits for an answer or a timer), reports the outcome
// with 750 and finally records a summary in the operation log (734).
//
// The task's description, work area and text copies (about 4.8 KiB) live in
// one block taken when the task starts, so the service pool, sized for the
// largest service, stays small; tasks are rare.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/conn/common_service.h"
#include "task_action.h"

struct tTaskReq;

class CTaskService : public CCommonService {
public:
    // More timeouts than these in one wait end the task with 15010.
    static constexpr uint32_t NET_TIMEOUT_LIMIT = 10;
    static constexpr uint32_t TRANSFER_TIMEOUT_LIMIT = 150;

    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;

    // Whether a task of that id is executing now (tests and tools).
    static bool IsRunning(uint64_t ullTaskId);

private:
    struct tTaskState {
        tTaskDesc stDesc;
        tTaskWorkArea stWork;
        char szText[MAX_TASK_DESC_LEN + 1];  // split in place into the actions
        char szDesc[MAX_TASK_DESC_LEN + 1];  // the text as received
    };

    const tTaskReq& Req() const;
    // Only the service that put its id into the running set takes it out.
    void SetRunning(bool bRunning);
    bool CheckAndParse();
    void SendRsp(uint32_t ulRet);
    int ExecTask(const char* pRsp);
    int RunActions(const char* pRsp);
    int FinishTask();
    // Resumes after an answer of ulCmd in state 1007, 1008 or 1012.
    int ResumeOnAnswer(uint32_t ulCmd, const char* pszCmd, bool bAnyResult, bool bResetCnt);

    std::unique_ptr<tTaskState> m_pstTask;
    uint32_t m_ulNetOTCnt = 0;
    uint64_t m_ullTimerId = 0;
    bool m_bRunning = false;
};
