// CAction: the event-driven state machine at the root of every service. It
// keeps a current state, a result and optionally one child action that runs
// in its place until the child finishes. The owner calls Run for each event
// and NotifyTimeout when the current state has waited too long; CAction
// dispatches to the handler of the current state.
//
// Handlers that return an int return 0 to wait in the (possibly new) current
// state, or a non-zero result to finish with that result. OnFinish runs
// exactly once, inside the Run or NotifyTimeout that finished the action.
#pragma once

#include <cstdint>

namespace SEC {

// The framework's two states; a service numbers its own above 2.
enum {
    SYS_STAT_START = 1,
    SYS_STAT_FINISH = 2,
};

class CAction {
public:
    static constexpr int STAT_NAME_LEN = 64;  // names are cut to 63 characters

    CAction();
    virtual ~CAction() = default;
    CAction(const CAction&) = delete;
    CAction& operator=(const CAction&) = delete;

    virtual int OnStart() = 0;
    virtual void OnFinish(int iResult) = 0;
    // Default: Finish(-1).
    virtual void OnTimeout();
    virtual void BeforeProc() {}
    // Handler of every state above SYS_STAT_FINISH. Default: logs the state
    // and finishes with -1.
    virtual int ProcAction();

    // Processes one event; false when the action had already finished.
    bool Run();
    // The current state timed out; false when the action had already finished.
    bool NotifyTimeout();

    // iTimeoutMs <= 0 means the owner's default timeout.
    void Go2Stat(int iStat, const char* szStatName, int iTimeoutMs = 0);
    void Finish(int iResult);
    // Allowed once.
    void SetSessId(int iSessId);
    // Runs pAction once under this action's session id; if it did not finish
    // it is in charge until it does.
    bool RunChildAction(CAction* pAction);

    int GetStat() const { return m_iStat; }
    const char* GetStatName() const { return m_szStatName; }
    int GetSessId() const { return m_iSessId; }
    int GetResult() const { return m_iResult; }
    bool IsFin() const { return m_iStat == SYS_STAT_FINISH; }
    // The child's timeout while a child is in charge; 0 for the default.
    int GetTimeout() const;

private:
    void DispatchStat();
    // Refuses an event for a finished action; flags re-entry.
    bool BeginEvent();
    // Runs OnFinish if the handler just finished the action.
    bool EndEvent();
    void SetStat(int iStat, const char* szStatName, int iTimeoutMs);

    int32_t m_iStat;
    char m_szStatName[STAT_NAME_LEN];
    int32_t m_iTimeoutMs;
    int32_t m_iResult;
    int32_t m_iSessId;
    bool m_bRun;
    bool m_bFinProcess;
    CAction* m_pChildAction;  // not owned
};

}  // namespace SEC
