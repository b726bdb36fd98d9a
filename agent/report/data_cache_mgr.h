// The data cache: one fixed in-memory FIFO of data packages (301 and 302)
// whose requests failed, replayed a few at a time once the link is known to
// work again. A 36-byte head precedes the data area; packages lie back to
// back in their compact form (cache_entry.h), the waiting ones in
// [ulCurPkgPos, ulUsedDataSize); each is restored to its host form to be
// replayed. The default 12 MiB holds about 11,000 packages of 1 KiB content.
//
// Costs: one allocation for the whole cache (1..20 MiB); an append is one
// copy of the used bytes, plus a move of the waiting bytes to the front only when the package
// would not fit behind them. A replay batch sends at most 10 packages and
// starts at most every 40 ms. Single-threaded.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/hook.h"

#pragma pack(push, 1)
struct tDataCacheHead {
    uint32_t ulPkgCnt;
    uint32_t ulTotalDataSize;
    uint32_t ulUsedDataSize;
    uint32_t ulCurPkgPos;
    uint32_t ulConnSendOk;   // the last send to the server succeeded
    uint32_t ulDataRspOk;    // the last server answer or data result was 0
    uint32_t ulCanSend;      // both of them
    uint64_t ullChangeTime;  // agent ms when an update left ulCanSend at 0
};
#pragma pack(pop)
static_assert(sizeof(tDataCacheHead) == 36, "cache head is 36 bytes");

class CDataCacheMgr {
public:
    static constexpr uint32_t DEFAULT_SIZE = 12582912;  // 12 MiB
    static constexpr uint32_t MIN_SIZE = 1048576;
    static constexpr uint32_t MAX_SIZE = 20971520;
    static constexpr uint32_t MAX_REPLAY_PER_BATCH = 10;
    static constexpr uint64_t BATCH_GAP_MS = 39;       // a larger gap starts a batch
    static constexpr uint64_t RESUME_DELAY_MS = 1999;  // after both flags are set
    static constexpr uint32_t NEARLY_FULL_PERCENT = 86;

    // Creates and runs the relay service for one replayed package (service
    // type SERVICE_TYPE_DATA_CACHE); false when no service could be created.
    // The package stays valid only during the call.
    using ReplayFn = bool (*)(const char* pPkg, int iPkgLen);

    // Asks the event loop to pass again within iMs milliseconds, so that the
    // next batch starts when due and not at the loop's usual 50 ms wait.
    using WakeFn = void (*)(int iMs);

    static CDataCacheMgr& Instance();
    static uint32_t ClampSize(uint32_t ulSize);

    bool Init(uint32_t ulSize);
    // 0, 15005 (no cache, invalid package) or 15033 (full).
    uint32_t AddDataPkg(const char* pPkg, int iPkgLen);
    void SendDataCachePkg();
    uint32_t GetPkgCnt() const { return m_pHead != nullptr ? m_pHead->ulPkgCnt : 0; }
    void SetConnSendResult(bool bOk);
    void SetDataRspResult(bool bOk);
    static bool IsValidDataCachePkg(const char* pPkg, int iPkgLen);
    // At exit: every waiting package is counted as dropped; returns how many.
    uint32_t DropAll();
    // The waiting entries in their compact form, back to back (GetPkgCnt()
    // of them, *pulLen bytes).
    const char* Waiting(uint32_t* pulLen) const;
    // Appends one compact entry of exactly ulLen bytes as Waiting() gave it:
    // 0, 15005 (no cache, not one valid entry) or 15033 (full).
    uint32_t AddEntry(const char* pEntry, uint32_t ulLen);
    // Packages lost whose type cannot be trusted: they count as drops of the
    // agent itself, so the data-flow totals still add up.
    static void CountUntypedLoss(uint32_t ulCnt);

    // Null restores the default.
    void SetReplayFn(ReplayFn pfn) { m_pfnReplay = pfn; }
    void SetWakeFn(WakeFn pfn) { m_pfnWake = pfn; }
    // The percentage of the data area the waiting packages occupy.
    uint32_t FillPercent() const;
    const tDataCacheHead* Head() const { return m_pHead; }
    // Frees the cache, its packages uncounted (tests, and the exit once the
    // packages are kept in a file).
    void Release();
    // The data area, for the tests that corrupt it.
    char* DataArea() { return m_pData; }

private:
    struct tFreeDeleter {
        void operator()(void* p) const { free(p); }
    };
    void UpdateCanSend(bool bJustSet, bool bOther);
    void Compact();
    // Room for an entry of ulLen bytes at *pulAt, counted as waiting.
    uint32_t Reserve(uint32_t ulLen, uint32_t* pulAt);
    // The stored length of the oldest waiting entry; 0 when it is corrupt.
    uint32_t NextStoredLen() const;
    void RecoverCorruption(uint32_t ulPkgLen);
    void SendBatch(uint64_t ullNow);
    // While packages wait and may be sent: a wake-up when the next batch is due.
    void WakeForNextBatch(uint64_t ullNow) const;
    // One replay; false ends the batch.
    bool ReplayOne(const char* pPkg, uint32_t ulLen, bool bNearlyFull, uint32_t* pulReplayed,
                   uint32_t* pulDiscarded);

    std::unique_ptr<char, tFreeDeleter> m_pBuf;
    tDataCacheHead* m_pHead = nullptr;
    char* m_pData = nullptr;
    uint64_t m_ullLastBatchMs = 0;
    uint32_t m_ulPlyDiscardTotal = 0;
    // Defaults: no replay (the package is lost as when its service cannot
    // start) and no wake-up (the loop's own wait paces the batches).
    CHook<bool(const char* pPkg, int iPkgLen)> m_pfnReplay{[](const char*, int) { return false; }};
    CHook<void(int iMs)> m_pfnWake{[](int) {}};
};
