#include "report_hooks.h"

#include "agent/agent_hooks.h"
#include "agent/conf/conf_hooks.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_hooks.h"
#include "data_cache_file.h"
#include "data_cache_mgr.h"
#include "data_statistic.h"
#include "disaster_mgr.h"
#include "op_log.h"
#include "agent/status_mgr.h"

namespace {

void InitOpLog() {
    COpLogMgr::Instance().InitUserDataStat();
}

void SendOpLogs(bool bNow) {
    COpLogMgr& oLog = COpLogMgr::Instance();
    oLog.PrepareSend(bNow);
    oLog.SendAgentStatusOpLog(bNow);
}

void ReportDataStat() {
    DataStatisticManager::Instance().ReportDataStatistic();
}

void RecordPkgStat(int iAddrName, const char* pPkg, int iPkgLen, uint32_t ulEvent) {
    StatisticData(ulEvent, iAddrName, pPkg, iPkgLen);
}

// The dispatch has already recorded the drop (kind 4); this counts the
// refusal itself.
void CountDroppedData(int, const char*, int) {
    ++g_StatusMgr.stMonitor.ulRefuseDataMsgCnt;
}

// Packages kept by the previous run's exit come back first, whatever the
// setting now: the file exists only if that run wrote it.
void InitDataCache(uint32_t ulSize) {
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    if (oCache.Init(ulSize))
        DataCacheFile::Load(oCache, g_ConfMgr.Paths().szDataCacheFile);
}

void SendCachedData() {
    CDataCacheMgr::Instance().SendDataCachePkg();
}

// Packages kept in the file are not lost; when the file cannot be written
// they are dropped and counted as before.
uint32_t DropCachedData() {
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    if (g_ConfMgr.m_stCnf.bKeepDataCache &&
        DataCacheFile::Save(oCache, g_ConfMgr.Paths().szDataCacheFile) > 0)
        oCache.Release();
    return oCache.DropAll();
}

void SendDevLogText(const char* pszText) {
    COpLogMgr::Instance().SendDevLog("%s", pszText);
}

void OnSendState(uint32_t, uint32_t, bool bSent) {
    CDataCacheMgr::Instance().SetConnSendResult(bSent);
}

// Any answer of 0 shows the server takes requests again; without this a
// cache filled by plugins that then fall quiet would wait until exit.
void OnServerAnswerOk() {
    CDataCacheMgr::Instance().SetDataRspResult(true);
}

void SendStartInfo(uint32_t ulAgentId, uint32_t ulTime, uint32_t ulPluginId, uint32_t ulType,
                   uint32_t ulVersion, uint32_t ulLastQuitRsn) {
    const tAgentStartInfo stInfo = {
        ulAgentId, ulTime, ulPluginId, static_cast<uint8_t>(ulType), ulVersion, ulLastQuitRsn};
    COpLogMgr::Instance().SendOpLogStartInfo(stInfo);
}

}  // namespace

void FillReportAgentHooks(tAgentHooks& stHooks) {
    stHooks.pfnInitOpLog = InitOpLog;
    stHooks.pfnSendOpLogs = SendOpLogs;
    stHooks.pfnReportDataStat = ReportDataStat;
    stHooks.pfnRecordPkgStat = RecordPkgStat;
    stHooks.pfnCountDroppedData = CountDroppedData;
    stHooks.pfnInitDataCache = InitDataCache;
    stHooks.pfnSendCachedData = SendCachedData;
    stHooks.pfnDropCachedData = DropCachedData;
    stHooks.pfnSendDevLog = SendDevLogText;
}

void FillReportConnHooks(tConnHooks& stHooks) {
    stHooks.pfnOnSendState = OnSendState;
    stHooks.pfnOnServerAnswerOk = OnServerAnswerOk;
    stHooks.pfnIsValidDataCachePkg = CDataCacheMgr::IsValidDataCachePkg;
    stHooks.pfnSendOpLogStartInfo = SendStartInfo;
}

void FillReportConfHooks(tConfHooks& stHooks) {
    stHooks.pfnSendDevLog = SendDevLogText;
    stHooks.pfnParseDataType = CAgentDisasterMgr::ParseAgentDataType;
}
