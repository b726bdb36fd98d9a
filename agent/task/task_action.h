// Task actions: one class per action name, one instance per process, called
// through DoAction with the action's entry and the task's context. An action
// either finishes (entry state 2), fails (a non-zero result) or waits (entry
// state 1, the wait state in the context's ulSvcState) and is called again
// when the answer, the timer or a state timeout arrives.
#pragma once

#include <cstdint>

#include "task_desc.h"

namespace SEC {
struct ApiContext;
}

// Where the current action keeps its parsed options and progress; each
// action clears it when it begins, so nothing passes between actions.
struct tTaskWorkArea {
    alignas(8) uint8_t auc[512];

    template <class T>
    T& As() {
        static_assert(sizeof(T) <= sizeof(auc), "an action's work record fits the work area");
        return *reinterpret_cast<T*>(auc);
    }
};

// Service states a task waits in.
enum : int {
    APP_STAT_TASK_RPT = 1006,       // the answer to the report (750)
    APP_STAT_TASK_DOWNLOAD = 1007,  // a download answer (601)
    APP_STAT_TASK_PLUGIN_INFO = 1008,
    APP_STAT_TASK_TIMER = 1011,
    APP_STAT_TASK_UPLOAD = 1012,  // an upload answer (603)
};

struct tTaskSvcContext {
    tTaskWorkArea* pstWork;
    SEC::ApiContext* pstApiCtx;
    int iSessId;
    int ulSvcState;  // in: the service's state; out: the state the action waits in
    uint64_t ullTaskId;
    const char* pRsp;        // the answer that resumes the action, or null
    uint64_t* pullTimerId;   // the service's timer: cancelled when the task ends
    uint32_t ulReqPluginId;  // the plugin the task was sent for
};

// Wakes the task service of session ulSessId waiting for its timer; the
// service installs it (a timer callback of the agent's wheel).
void TaskTimerFired(uint32_t ulSessId);

class CTaskAction {
public:
    virtual ~CTaskAction() = default;

    // State 0 parses the options and begins; state 1 goes on; any other
    // state is 15005.
    uint32_t DoAction(tTaskActionEntry* pstEntry, tTaskSvcContext* pstCtx);

protected:
    virtual bool ParseArgv() { return false; }
    virtual uint32_t ProcessStateBgn();
    virtual uint32_t ProcessStateProcess();

    // Calls fn(letter, argument) for each option of the entry's words that
    // pszOpts names ("t:" takes an argument, from the same or the next word);
    // other letters and words are skipped. A local scanner: no global getopt
    // state is read or left behind between actions. False when an option
    // that needs an argument has none.
    template <class Fn>
    bool ForEachOpt(const char* pszOpts, Fn fn) const;

    void Finished() { m_pstTaskAction->ucState = TASK_ACTION_FINISHED; }
    void WaitIn(int iState) {
        m_pstTaskAction->ucState = TASK_ACTION_WAITING;
        m_pstCtx->ulSvcState = iState;
    }

    tTaskActionEntry* m_pstTaskAction = nullptr;
    tTaskSvcContext* m_pstCtx = nullptr;
};

// The action of a name (word 0 of a line), or null.
CTaskAction* FindTaskAction(const char* pszName);

// The scanner's option lookup: the entry in pszOpts of letter c, or null.
const char* FindOptLetter(const char* pszOpts, char c);

template <class Fn>
bool CTaskAction::ForEachOpt(const char* pszOpts, Fn fn) const {
    const uint32_t ulArgc = m_pstTaskAction->ucArgc;
    for (uint32_t i = 1; i < ulArgc; ++i) {
        const char* pszWord = m_pstTaskAction->apszArgv[i];
        if (pszWord[0] != '-' || pszWord[1] == '\0')
            continue;
        for (const char* p = pszWord + 1; *p != '\0'; ++p) {
            const char* pszOpt = FindOptLetter(pszOpts, *p);
            if (pszOpt == nullptr)
                continue;
            if (pszOpt[1] != ':') {
                fn(*p, static_cast<const char*>(nullptr));
                continue;
            }
            if (p[1] != '\0') {
                fn(*p, p + 1);
            } else if (i + 1 < ulArgc) {
                fn(*p, static_cast<const char*>(m_pstTaskAction->apszArgv[++i]));
            } else {
                return false;
            }
            break;
        }
    }
    return true;
}
