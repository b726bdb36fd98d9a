// SessCenter<T>: a fixed-capacity table of elements on two doubly linked
// lists (free and used) threaded through the elements themselves. The used
// list is kept in time order: its head is the element allocated or refreshed
// last, its tail the oldest, so a timeout walk starts at the tail and can stop
// at the first element that is not late. Every operation is O(1) except the
// walk; the table allocates once, in Init.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <new>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/service_clock.h"

namespace SEC {

// Answers of a CheckSessTimeout callback.
enum {
    SESS_CHECK_KEEP = 0,     // leave the element, go on
    SESS_CHECK_FREE = 1,     // free the element, go on
    SESS_CHECK_REFRESH = 2,  // stamp now, move to the head, go on
    SESS_CHECK_STOP = 3,     // end the walk
};

template <class T>
class SessCenter {
public:
    struct SessElem {
        int32_t iPrev;
        int32_t iNext;
        bool bUsed;
        struct timeval stLastTime;
        T stData;
    };
    using CheckFn = int (*)(SessCenter* pTable, int iIdx, void* pUserData);

    SessCenter() = default;
    SessCenter(const SessCenter&) = delete;
    SessCenter& operator=(const SessCenter&) = delete;

    bool Init(uint32_t dwMaxSessCnt) {
        if (!AGENT_ASSERT(!m_pSessArray) || !AGENT_ASSERT(dwMaxSessCnt > 0) ||
            !AGENT_ASSERT(dwMaxSessCnt <= INT32_MAX))
            return false;
        m_pSessArray.reset(new (std::nothrow) SessElem[dwMaxSessCnt]());
        if (!m_pSessArray) {
            AGENT_LOG(ERR, "alloc %u sessions failed", dwMaxSessCnt);
            return false;
        }
        m_dwMaxSessCnt = dwMaxSessCnt;
        const int iLast = static_cast<int>(dwMaxSessCnt) - 1;
        for (int i = 0; i <= iLast; ++i) {
            m_pSessArray[i].iPrev = i - 1;
            m_pSessArray[i].iNext = i == iLast ? -1 : i + 1;
        }
        m_iFreeHead = 0;
        m_iFreeTail = iLast;
        m_iUsedHead = m_iUsedTail = -1;
        m_iUsedCnt = 0;
        m_iFreeCnt = static_cast<int>(dwMaxSessCnt);
        return true;
    }

    // Index of the element taken, or -1 when the table is full. The element
    // freed last is taken first.
    int AllocSess() {
        const int iIdx = m_iFreeHead;
        if (iIdx < 0)
            return -1;
        iRmvList(iIdx, m_iFreeHead, m_iFreeTail);
        --m_iFreeCnt;
        SessElem& stElem = m_pSessArray[iIdx];
        stElem.bUsed = true;
        SvcNow(&stElem.stLastTime);
        iAddList(iIdx, m_iUsedHead, m_iUsedTail);
        ++m_iUsedCnt;
        return iIdx;
    }

    T* GetSess(int iIdx) { return IsUsed(iIdx) ? &m_pSessArray[iIdx].stData : nullptr; }

    void FreeSess(int iIdx) {
        if (!IsUsed(iIdx))
            return;
        iRmvList(iIdx, m_iUsedHead, m_iUsedTail);
        --m_iUsedCnt;
        m_pSessArray[iIdx].bUsed = false;
        iAddList(iIdx, m_iFreeHead, m_iFreeTail);
        ++m_iFreeCnt;
    }

    void RefreshSessTime(int iIdx) {
        if (!IsUsed(iIdx))
            return;
        SvcNow(&m_pSessArray[iIdx].stLastTime);
        iRmvList(iIdx, m_iUsedHead, m_iUsedTail);
        iAddList(iIdx, m_iUsedHead, m_iUsedTail);
    }

    // Zero when the element is not in use.
    struct timeval GetSessTime(int iIdx) const {
        return IsUsed(iIdx) ? m_pSessArray[iIdx].stLastTime : timeval{};
    }

    // Walks the used list from the oldest element. With iMaxCheckCnt > 0 at
    // most iMaxCheckCnt + 1 elements are examined. A refreshed element moves
    // to the head and ends the walk when it is met again.
    void CheckSessTimeout(CheckFn fnCheckCallBack, void* pUserData, int iMaxCheckCnt) {
        int iIdx = m_iUsedTail;
        int iFirstRefreshed = -1;
        int iChecked = 0;
        while (iIdx >= 0 && iIdx != iFirstRefreshed) {
            if (iMaxCheckCnt > 0 && iChecked++ > iMaxCheckCnt)
                break;
            const int iPrev = m_pSessArray[iIdx].iPrev;
            switch (fnCheckCallBack(this, iIdx, pUserData)) {
                case SESS_CHECK_FREE:
                    FreeSess(iIdx);
                    break;
                case SESS_CHECK_REFRESH:
                    RefreshSessTime(iIdx);
                    if (iFirstRefreshed < 0)
                        iFirstRefreshed = iIdx;
                    break;
                case SESS_CHECK_STOP:
                    return;
                default:
                    break;
            }
            // A callback that freed the next element would lead the walk into
            // the free list.
            if (iPrev >= 0 && !m_pSessArray[iPrev].bUsed)
                return;
            iIdx = iPrev;
        }
    }

    int GetUsedCnt() const { return m_iUsedCnt; }
    int GetFreeCnt() const { return m_iFreeCnt; }
    uint32_t GetMaxSessCnt() const { return m_dwMaxSessCnt; }

private:
    bool IsUsed(int iIdx) const {
        return iIdx >= 0 && static_cast<uint32_t>(iIdx) < m_dwMaxSessCnt &&
               m_pSessArray[iIdx].bUsed;
    }

    void iAddList(int iIdx, int& iHead, int& iTail) {
        SessElem& stElem = m_pSessArray[iIdx];
        stElem.iPrev = -1;
        stElem.iNext = iHead;
        if (iHead >= 0)
            m_pSessArray[iHead].iPrev = iIdx;
        else
            iTail = iIdx;
        iHead = iIdx;
    }

    void iRmvList(int iIdx, int& iHead, int& iTail) {
        SessElem& stElem = m_pSessArray[iIdx];
        if (stElem.iPrev >= 0)
            m_pSessArray[stElem.iPrev].iNext = stElem.iNext;
        else
            iHead = stElem.iNext;
        if (stElem.iNext >= 0)
            m_pSessArray[stElem.iNext].iPrev = stElem.iPrev;
        else
            iTail = stElem.iPrev;
        stElem.iPrev = stElem.iNext = -1;
    }

    std::unique_ptr<SessElem[]> m_pSessArray;
    uint32_t m_dwMaxSessCnt = 0;
    int32_t m_iFreeHead = -1;
    int32_t m_iFreeTail = -1;
    int32_t m_iUsedHead = -1;
    int32_t m_iUsedTail = -1;
    int32_t m_iUsedCnt = 0;
    int32_t m_iFreeCnt = 0;
};

}  // namespace SEC
