// The agent's reports about itself: the status every 300 s, the start, a
// plugin's resource overrun, developer lines (303) and the hourly user-data
// statistics. Every report is one direct send without retry; what a refused
// report leaves behind is stated at each function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "op_log_records.h"
#include "util/tulip_records.h"

class COpLogMgr {
public:
    static COpLogMgr& Instance();

    // Reporter of the user-data statistics: the local address, kind 2.
    void InitUserDataStat();
    void AddUserDataStat(uint32_t ulPluginId, uint16_t usFuncId, uint32_t ulCnt, uint32_t ulBytes);
    // Hourly user-data statistics: serialised at the first pass after an hour
    // boundary, sent at a random time within the next 1800 s; bDirect sends
    // the pending reports and the hour so far at once (exit). A refused
    // report stays pending and is tried again USER_DATA_RETRY_SECS later;
    // at most MAX_PENDING_USER_DATA_REQS requests (10 KiB each) wait, and
    // past that the oldest are dropped, each with an ERR line and counted
    // in LostUserDataReqs().
    static constexpr size_t MAX_PENDING_USER_DATA_REQS = 16;
    static constexpr uint32_t USER_DATA_RETRY_SECS = 60;
    void PrepareSend(bool bDirect);
    // Counters and the scheduler's bit sets are cleared only after a
    // successful send, so a refused report's counts go into the next one.
    void SendAgentStatusOpLog(bool bForce);
    void SendOpLogStartInfo(const tAgentStartInfo& stInfo);
    void SendOpLogPluginResOverInfo(const tPlugInResOverInfo& stInfo);
    // A finished task's summary (data type 734); false when refused.
    bool SendOpLogTaskResult(const tTaskResultInfo& stInfo);
    // Only with the session key and the link up; otherwise dropped unlogged.
    void SendDevLog(const char* pszFmt, ...) __attribute__((format(printf, 2, 3)));

    // Builds the 232-byte status record (big-endian) at pucRec.
    void BuildAgentStatusInfo(uint8_t* pucRec, uint32_t ulNow) const;
    // "<dir>/uptime" is read for the boot time; tests point it elsewhere.
    void SetProcDir(const std::string& sDir) { m_sProcDir = sDir; }
    size_t PendingUserDataReqs() const { return m_vPendingReq.size(); }
    uint32_t PlannedSendTime() const { return m_ulPlannedSend; }
    uint32_t LostUserDataReqs() const { return m_ulLostReqs; }
    // Forgets the report times and pending reports (tests).
    void ResetTimes();

private:
    // Sends the pending requests from the front and removes those sent (and
    // those that can never be); stops at the first refusal. True when none
    // is left.
    bool SendPendingReqs();
    // Appends to the pending requests, dropping the oldest past the bound.
    void KeepPending(const std::vector<tDPRpOpLogReq>& vReq);
    // SendPendingReqs with its INFO line (pszWhich "pre" or "cur"), or its
    // ERR line and the next attempt planned after a refusal.
    void SendAndLog(const char* pszWhich, bool bDirect);
    uint32_t ReadUptime() const;

    std::vector<tDPRpOpLogReq> m_vPendingReq;
    uint32_t m_ulPlannedSend = 0;
    uint32_t m_ulLostReqs = 0;
    uint32_t m_ulLastStatus = 0;
    bool m_bStatusStarted = false;
    std::string m_sProcDir;
};
