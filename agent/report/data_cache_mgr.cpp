/*
 * A single byte area that caches packages until they can be replayed. Init callocs one buffer: a
 * tDataCacheHead followed by the data area. AddDataPkg validates a host-form package and packs it
 * into compact form at the tail, and AddEntry copies an already compact entry. Both reserve room
 * through Reserve, which may compact. The bytes from ulCurPkgPos to ulUsedDataSize are the
 * ulPkgCnt waiting entries. SendDataCachePkg, called repeatedly by its owner, replays a batch once
 * both send results are true and the delays have passed. Each entry is unpacked into a static
 * buffer and handed to the replay function. Unreadable entries reinitialise the area and count the
 * waiting packages as lost.
 */
#include "data_cache_mgr.h"

#include <algorithm>
#include <cstring>

#include "agent/agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "cache_entry.h"
#include "data_statistic.h"
#include "disaster_mgr.h"
#include "base/result_codes.h"
#include "agent/status_mgr.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"

namespace {

// memcpy into a local head lets a package at any byte alignment be read.
tTulipHead HeadOf(const char* pPkg) {
    tTulipHead stHead;
    memcpy(&stHead, pPkg, sizeof(stHead));
    return stHead;
}

const char* YesNo(uint32_t ul) {
    return ul != 0 ? "y" : "n";
}

}  // namespace

// Function-local static: built on first call, then shared by every caller.
CDataCacheMgr& CDataCacheMgr::Instance() {
    static CDataCacheMgr s_oMgr;
    return s_oMgr;
}

// Sizes below MIN_SIZE become MIN_SIZE, sizes above MAX_SIZE become MAX_SIZE, and anything between
// is kept.
uint32_t CDataCacheMgr::ClampSize(uint32_t ulSize) {
    return ulSize < MIN_SIZE ? MIN_SIZE : (ulSize > MAX_SIZE ? MAX_SIZE : ulSize);
}

void CDataCacheMgr::Release() {
    m_pBuf.reset();
    // Both pointers point into m_pBuf, so they are cleared with it. A null m_pHead is what every
    // other method checks for.
    m_pHead = nullptr;
    m_pData = nullptr;
}

bool CDataCacheMgr::Init(uint32_t ulSize) {
    // Re-initialising discards any waiting packages without counting them.
    Release();
    const uint32_t ulClamped = ClampSize(ulSize);
    // calloc zeroes the head, so the counts are 0 and ulCanSend is 0. Nothing is sent until both
    // results are set true.
    m_pBuf.reset(static_cast<char*>(calloc(1, ulClamped)));
    if (m_pBuf == nullptr) {
        AGENT_LOG(ERR, "malloc g_pstDataCacheHead fail. size[%u]", ulClamped);
        return false;
    }
    m_pHead = reinterpret_cast<tDataCacheHead*>(m_pBuf.get());
    m_pData = m_pBuf.get() + sizeof(tDataCacheHead);
    // The data area is whatever follows the head, so a clamped size S leaves S -
    // sizeof(tDataCacheHead) bytes for entries.
    m_pHead->ulTotalDataSize = ulClamped - static_cast<uint32_t>(sizeof(tDataCacheHead));
    // With the last batch time at 0, the first batch is not held back by the batch gap.
    m_ullLastBatchMs = 0;
    return true;
}

bool CDataCacheMgr::IsValidDataCachePkg(const char* pPkg, int iPkgLen) {
    // A negative iPkgLen is logged as 0.
    if (pPkg == nullptr || iPkgLen < static_cast<int>(sizeof(tTulipHead))) {
        AGENT_LOG(ERR, "pstDataCacheReq->ulLength[%u] < sizeof(tTulipHead)",
                  static_cast<uint32_t>(iPkgLen < 0 ? 0 : iPkgLen));
        return false;
    }
    const tTulipHead stHead = HeadOf(pPkg);
    if (stHead.ulLength < sizeof(tTulipHead)) {
        AGENT_LOG(ERR, "pstDataCacheReq->ulLength[%u] < sizeof(tTulipHead)", stHead.ulLength);
        return false;
    }
    // The length must also lie within the bytes given: a longer claim would
    // read past the package.
    if (stHead.ulLength > MAX_PKG_LEN || stHead.ulLength > static_cast<uint32_t>(iPkgLen)) {
        AGENT_LOG(ERR, "pstDataCacheReq->ulLength[%u] > MAX_PKG_LEN", stHead.ulLength);
        return false;
    }
    const uint32_t ulCmd = stHead.stTulipHead_V0.ulCmd;
    if (!TulipCmdIs(ulCmd, TULIP_CMD_CACHED)) {
        AGENT_LOG(ERR, "Cmd error, not be CMD_DP_DPT_USER_DATA or CMD_DP_DPT_OP_LOG. cmd:[%u]",
                  ulCmd);
        return false;
    }
    return true;
}

// For example, ulCurPkgPos 300 and ulUsedDataSize 1000 move 700 bytes to offset 0, giving used 700
// and position 0. Any offset into the area taken earlier is stale after this.
void CDataCacheMgr::Compact() {
    tDataCacheHead& st = *m_pHead;
    const uint32_t ulOldUsed = st.ulUsedDataSize;
    const uint32_t ulOldPos = st.ulCurPkgPos;
    memmove(m_pData, m_pData + st.ulCurPkgPos, st.ulUsedDataSize - st.ulCurPkgPos);
    st.ulUsedDataSize -= st.ulCurPkgPos;
    st.ulCurPkgPos = 0;
    AGENT_LOG(DBG, "memmove datacache. ulUsedSize[%u:%u], ulCurPkgPos[%u:%u]", ulOldUsed,
              st.ulUsedDataSize, ulOldPos, st.ulCurPkgPos);
}

uint32_t CDataCacheMgr::AddDataPkg(const char* pPkg, int iPkgLen) {
    if (m_pHead == nullptr) {
        AGENT_LOG(ERR, "g_pstDataCacheHead == NULL");
        return AG_RT_INTERNAL_ERR;
    }
    if (!IsValidDataCachePkg(pPkg, iPkgLen)) {
        AGENT_LOG(ERR, "unvalid data cache req");
        return AG_RT_INTERNAL_ERR;
    }
    // Room is reserved for the compact length, not for the host length in the head.
    const uint32_t ulLen = CacheEntry::CompactLen(pPkg);
    uint32_t ulAt = 0;
    // Reserve raises ulPkgCnt before Pack writes the bytes, so the entry is counted as soon as its
    // room exists.
    const uint32_t ulRet = Reserve(ulLen, &ulAt);
    if (ulRet != AG_RT_OK)
        return ulRet;
    CacheEntry::Pack(pPkg, m_pData + ulAt);
    const tDataCacheHead& st = *m_pHead;
    const tTulipHead stHead = HeadOf(pPkg);
    AGENT_LOG(DBG,
              "Succ add one pkg. cmd:[%u] pluginId:[%u] pkgLen:[%u] pkg_addr:[%u] ulPkgCnt:[%u] "
              "ulTotalDataSize:[%u] ulUsedDataSize:[%u] ulCurPkgPos:[%u] ulCanSend:[%s]",
              stHead.stTulipHead_V0.ulCmd, stHead.stTulipHead_V0.ulPluginId, ulLen, ulAt,
              st.ulPkgCnt, st.ulTotalDataSize, st.ulUsedDataSize, st.ulCurPkgPos,
              YesNo(st.ulCanSend));
    return AG_RT_OK;
}

uint32_t CDataCacheMgr::Reserve(uint32_t ulLen, uint32_t* pulAt) {
    tDataCacheHead& st = *m_pHead;
    // Nothing waiting: the whole area is free again. Without this a cache
    // written to its very end and fully consumed would refuse for ever.
    if (st.ulPkgCnt == 0) {
        st.ulCurPkgPos = 0;
        st.ulUsedDataSize = 0;
    }
    // A read position at or past the end of the area is refused as an internal error.
    if (!AGENT_ASSERT(st.ulCurPkgPos < st.ulTotalDataSize))
        return AG_RT_INTERNAL_ERR;
    // Compaction runs only when the tail lacks room and a consumed prefix can be reclaimed. For
    // example, total 1000, used 900, position 400 and length 200 compact to used 500, and the
    // entry then fits.
    if (st.ulCurPkgPos > 0 && st.ulTotalDataSize - st.ulUsedDataSize < ulLen)
        Compact();
    // If there is still too little room, the cache is full and its state is unchanged apart from a
    // possible compaction.
    if (st.ulTotalDataSize - st.ulUsedDataSize < ulLen) {
        AGENT_LOG(DBG, "data cache full. ulTotalSize[%u], ulUsedSize[%u], ulPkgCnt[%u], pkgLen[%u]",
                  st.ulTotalDataSize, st.ulUsedDataSize, st.ulPkgCnt, ulLen);
        return AG_RT_DATA_CACHE_FULL;
    }
    *pulAt = st.ulUsedDataSize;
    st.ulUsedDataSize += ulLen;
    ++st.ulPkgCnt;
    return AG_RT_OK;
}

uint32_t CDataCacheMgr::AddEntry(const char* pEntry, uint32_t ulLen) {
    // The entry must parse to exactly ulLen bytes. An entry with trailing bytes or one cut short
    // is refused.
    if (m_pHead == nullptr || CacheEntry::StoredLen(pEntry, ulLen) != ulLen)
        return AG_RT_INTERNAL_ERR;
    uint32_t ulAt = 0;
    const uint32_t ulRet = Reserve(ulLen, &ulAt);
    if (ulRet == AG_RT_OK)
        memcpy(m_pData + ulAt, pEntry, ulLen);
    return ulRet;
}

// Gives the waiting bytes as one contiguous span. When nothing waits, the length is 0.
const char* CDataCacheMgr::Waiting(uint32_t* pulLen) const {
    if (m_pHead == nullptr || m_pHead->ulPkgCnt == 0 ||
        m_pHead->ulCurPkgPos > m_pHead->ulUsedDataSize) {
        *pulLen = 0;
        return m_pData;
    }
    *pulLen = m_pHead->ulUsedDataSize - m_pHead->ulCurPkgPos;
    return m_pData + m_pHead->ulCurPkgPos;
}

// Counts packages whose type is unknown as discarded and dropped, and reports them under the agent
// base plugin id.
void CDataCacheMgr::CountUntypedLoss(uint32_t ulCnt) {
    tMonitorCounters& stMon = g_StatusMgr.stMonitor;
    stMon.ulDiscardUserData += ulCnt;
    stMon.ulDropUserDataCnt += ulCnt;
    DataStatisticManager::Instance().AddStatistic(STAT_DROP, PLUGIN_ID_1000_AGENT_BASE, 0, ulCnt, 0,
                                                  0);
}

// ulCanSend is 1 only when both results are true. Any false clears it and stamps ullChangeTime, so
// the resume delay runs from the last failure, not from the moment both became true again.
void CDataCacheMgr::UpdateCanSend(bool bJustSet, bool bOther) {
    if (bJustSet && bOther) {
        m_pHead->ulCanSend = 1;
        return;
    }
    m_pHead->ulCanSend = 0;
    m_pHead->ullChangeTime = g_ullSysTime64;
}

void CDataCacheMgr::SetConnSendResult(bool bOk) {
    if (m_pHead == nullptr)
        return;
    m_pHead->ulConnSendOk = bOk ? 1 : 0;
    UpdateCanSend(bOk, m_pHead->ulDataRspOk != 0);
}

void CDataCacheMgr::SetDataRspResult(bool bOk) {
    if (m_pHead == nullptr)
        return;
    m_pHead->ulDataRspOk = bOk ? 1 : 0;
    UpdateCanSend(bOk, m_pHead->ulConnSendOk != 0);
}

uint32_t CDataCacheMgr::FillPercent() const {
    if (m_pHead == nullptr || m_pHead->ulTotalDataSize == 0)
        return 0;
    // 64-bit arithmetic keeps the multiplication by 100 from overflowing. For example, 600 waiting
    // bytes of 1000 give 60.
    const uint64_t ullWaiting = m_pHead->ulUsedDataSize - m_pHead->ulCurPkgPos;
    return static_cast<uint32_t>(ullWaiting * 100 / m_pHead->ulTotalDataSize);
}

void CDataCacheMgr::RecoverCorruption(uint32_t ulPkgLen) {
    tDataCacheHead& st = *m_pHead;
    AGENT_LOG(ERR,
              "unexpect err. data_cache data may corrupt. remalloc. pkgLen[%u], ulCurPkgPos[%u], "
              "ulUsedDataSize[%u]",
              ulPkgLen, st.ulCurPkgPos, st.ulUsedDataSize);
    ++g_StatusMgr.stMonitor.ulDataCacheCorruptCnt;
    CountUntypedLoss(st.ulPkgCnt);
    // The size passed back includes the head again, so ClampSize sees the same total the area had.
    Init(st.ulTotalDataSize + static_cast<uint32_t>(sizeof(tDataCacheHead)));
}

bool CDataCacheMgr::ReplayOne(const char* pPkg, uint32_t ulLen, bool bNearlyFull,
                              uint32_t* pulReplayed, uint32_t* pulDiscarded) {
    CAgentDisasterMgr& oDisaster = CAgentDisasterMgr::Instance();
    // Policy discards apply only when the cache is nearly full. They count as handled, so the
    // batch goes on.
    if (bNearlyFull && oDisaster.IsPolicyDiscard(pPkg, static_cast<int>(ulLen))) {
        const tPkgDataType stType = CAgentDisasterMgr::DataTypeOf(pPkg, static_cast<int>(ulLen));
        AGENT_LOG(DBG, "direct discard user data req. ulCmd[%u], plugin_id[%u], func_id[%u]",
                  stType.ulCmd, stType.ulPluginId, stType.ulFuncId);
        ++*pulDiscarded;
        ++m_ulPlyDiscardTotal;
        ++g_StatusMgr.stMonitor.ulPlyDiscardUserData;
        StatisticData(STAT_DROP, pPkg, nullptr);
        return true;
    }
    // A refused replay is counted as discarded and dropped. Returning false ends the batch.
    if (!m_pfnReplay(pPkg, static_cast<int>(ulLen))) {
        AGENT_LOG(ERR, "create service fail");
        ++g_StatusMgr.stMonitor.ulDiscardUserData;
        ++g_StatusMgr.stMonitor.ulRefuseDataMsgCnt;
        StatisticData(STAT_DROP, pPkg, nullptr);
        return false;
    }
    ++*pulReplayed;
    if (m_pHead != nullptr) {
        const tDataCacheHead& st = *m_pHead;
        AGENT_LOG(DBG,
                  "run one data_cache pkg. pkgLen[%u], ulPkgCnt[%u], ulTotalDataSize[%u], "
                  "ulUsedDataSize[%u], ulCurPkgPos[%u], ulCanSend[%s]",
                  ulLen, st.ulPkgCnt, st.ulTotalDataSize, st.ulUsedDataSize, st.ulCurPkgPos,
                  YesNo(st.ulCanSend));
    }
    return true;
}

void CDataCacheMgr::SendDataCachePkg() {
    // Nothing happens unless both send results are currently true.
    if (m_pHead == nullptr || m_pHead->ulCanSend == 0)
        return;
    const uint64_t ullNow = g_ullSysTime64;
    // Both conditions are required: more than RESUME_DELAY_MS since the last flag change, and more
    // than BATCH_GAP_MS since the last batch.
    if (ullNow - m_pHead->ullChangeTime > RESUME_DELAY_MS &&
        ullNow - m_ullLastBatchMs > BATCH_GAP_MS)
        SendBatch(ullNow);
    // Called even when no batch ran, so a batch that is due soon still gets a wake-up.
    WakeForNextBatch(ullNow);
}

void CDataCacheMgr::SendBatch(uint64_t ullNow) {
    // Stamped before replaying, so the gap counts from the start of this batch.
    m_ullLastBatchMs = ullNow;
    // Decided once, from the fill before this batch consumes anything.
    const bool bNearlyFull = FillPercent() >= NEARLY_FULL_PERCENT;
    uint32_t ulReplayed = 0;
    uint32_t ulDiscarded = 0;
    // A replayed package that fails is stored again at the tail, possibly by
    // a compaction; the package is restored to its host form outside the
    // cache, so that the move cannot pull it from under the service.
    static char s_acPkg[MAX_PKG_LEN];
    while (m_pHead != nullptr && m_pHead->ulPkgCnt > 0) {
        tDataCacheHead& st = *m_pHead;
        const uint32_t ulStored = NextStoredLen();
        if (ulStored == 0) {
            // The head length is logged only if a whole head lies within the used bytes.
            const bool bHead = st.ulCurPkgPos + sizeof(tTulipHead) <= st.ulUsedDataSize;
            RecoverCorruption(bHead ? HeadOf(m_pData + st.ulCurPkgPos).ulLength : 0);
            return;
        }
        const uint32_t ulLen = CacheEntry::Unpack(m_pData + st.ulCurPkgPos, s_acPkg);
        // The entry leaves the cache before the replay, so a package stored again by the replay is
        // not counted twice.
        --st.ulPkgCnt;
        st.ulCurPkgPos += ulStored;
        if (!ReplayOne(s_acPkg, ulLen, bNearlyFull, &ulReplayed, &ulDiscarded))
            return;
        // Stops at the per-batch limit, or as soon as a replay has cleared ulCanSend through a
        // false send result.
        if (ulReplayed >= MAX_REPLAY_PER_BATCH || m_pHead->ulCanSend == 0)
            break;
    }
    if (bNearlyFull)
        AGENT_LOG(DBG, "cur policy discard req: %u, ulCurPlyDiscardCnt: %u, cache cnt: %u",
                  m_ulPlyDiscardTotal, ulDiscarded, GetPkgCnt());
}

void CDataCacheMgr::WakeForNextBatch(uint64_t ullNow) const {
    if (m_pHead == nullptr || m_pHead->ulCanSend == 0 || m_pHead->ulPkgCnt == 0)
        return;
    // Due at the later of the two thresholds plus 1, because SendDataCachePkg compares with a
    // strict greater-than.
    const uint64_t ullDue =
        std::max(m_pHead->ullChangeTime + RESUME_DELAY_MS, m_ullLastBatchMs + BATCH_GAP_MS) + 1;
    // The resume delay is two seconds; the loop's own wait covers it finely
    // enough, so only a batch due within the next 50 ms asks for a wake-up.
    if (ullDue <= ullNow)
        m_pfnWake(0);
    else if (ullDue - ullNow < 50)
        m_pfnWake(static_cast<int>(ullDue - ullNow));
}

uint32_t CDataCacheMgr::NextStoredLen() const {
    const tDataCacheHead& st = *m_pHead;
    // A read position beyond the used bytes means the head is inconsistent. The 0 returned makes
    // callers treat it as corruption.
    if (st.ulCurPkgPos > st.ulUsedDataSize)
        return 0;
    return CacheEntry::StoredLen(m_pData + st.ulCurPkgPos, st.ulUsedDataSize - st.ulCurPkgPos);
}

// Empties the cache with drop statistics for each walkable entry. Returns the walked entries plus
// the unwalkable ones.
uint32_t CDataCacheMgr::DropAll() {
    if (m_pHead == nullptr)
        return 0;
    tDataCacheHead& st = *m_pHead;
    uint32_t ulDropped = 0;
    uint32_t ulUntyped = 0;
    while (st.ulPkgCnt > 0) {
        const uint32_t ulStored = NextStoredLen();
        if (ulStored == 0) {
            // The rest cannot be walked: count it as the corruption would.
            ulUntyped = st.ulPkgCnt;
            CountUntypedLoss(ulUntyped);
            break;
        }
        // The statistics read only the head, which the entry keeps as it came.
        StatisticData(STAT_DROP, m_pData + st.ulCurPkgPos, nullptr);
        st.ulCurPkgPos += ulStored;
        --st.ulPkgCnt;
        ++ulDropped;
    }
    g_StatusMgr.stMonitor.ulDiscardUserData += ulDropped;
    // The area is emptied the same way whether the walk finished or stopped at an unreadable
    // entry.
    st.ulPkgCnt = 0;
    st.ulCurPkgPos = 0;
    st.ulUsedDataSize = 0;
    return ulDropped + ulUntyped;
}
