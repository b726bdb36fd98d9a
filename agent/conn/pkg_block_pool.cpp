#include "pkg_block_pool.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstring>
#include <new>

namespace PkgBlockPool {

namespace {

// The first KEEP_MAX blocks are carved from one anonymous mapping, whose
// pages the kernel fills with zeros when they are first written: a block
// costs resident memory only for the pages its packages actually dirtied
// (one 4 KiB page for a 1 KiB user-data package), and an idle block gives its
// pages back with MADV_DONTNEED and stays zero. Blocks beyond those come from
// the heap, cleared in full.
constexpr size_t ARENA_BYTES = KEEP_MAX * MAX_PKG_LEN;  // 16 MiB of address space
uint8_t* s_pucArena = nullptr;
bool s_bArenaTried = false;
size_t s_uArenaCarved = 0;
std::bitset<KEEP_MAX> s_bsResident;  // arena blocks that may hold resident pages

// Plain static storage with no destructor: a service released late in exit
// may still give its block back. Blocks kept here stay reachable. The stack
// grows upwards: its bottom holds the blocks used longest ago.
uint8_t* s_apucKept[KEEP_MAX];
size_t s_uKept = 0;
size_t s_uLowWater = 0;  // fewest blocks kept since the last trim
time_t s_tLastTrim = 0;

time_t CoarseNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec;
}

// The arena index of a block, or -1 for a heap block.
long ArenaIndex(const uint8_t* pucBlock) {
    if (s_pucArena == nullptr || pucBlock < s_pucArena || pucBlock >= s_pucArena + ARENA_BYTES)
        return -1;
    return static_cast<long>(static_cast<size_t>(pucBlock - s_pucArena) / MAX_PKG_LEN);
}

uint8_t* NewBlock() {
    if (!s_bArenaTried) {
        s_bArenaTried = true;
        void* p = mmap(nullptr, ARENA_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        s_pucArena = p != MAP_FAILED ? static_cast<uint8_t*>(p) : nullptr;
    }
    if (s_pucArena != nullptr && s_uArenaCarved < KEEP_MAX)
        return s_pucArena + (s_uArenaCarved++) * MAX_PKG_LEN;
    return new (std::nothrow) uint8_t[MAX_PKG_LEN]();
}

// An idle block leaves memory: arena pages go back to the kernel (the block
// stays kept, zero), heap blocks are freed. False when the block is gone.
bool ReleaseIdle(uint8_t* pucBlock) {
    const long lIdx = ArenaIndex(pucBlock);
    if (lIdx < 0) {
        delete[] pucBlock;
        return false;
    }
    if (s_bsResident.test(static_cast<size_t>(lIdx))) {
        madvise(pucBlock, MAX_PKG_LEN, MADV_DONTNEED);
        s_bsResident.reset(static_cast<size_t>(lIdx));
    }
    return true;
}

#ifndef NDEBUG
// Debug builds (the tests) check that every block handed out is all zero,
// which catches a write into a block that was not marked dirty.
bool AllZero(const uint8_t* puc) {
    return std::all_of(puc, puc + MAX_PKG_LEN, [](uint8_t uc) { return uc == 0; });
}
#endif

}  // namespace

uint8_t* Take() {
    uint8_t* pucBlock;
    if (s_uKept == 0) {
        pucBlock = NewBlock();
    } else {
        pucBlock = s_apucKept[--s_uKept];
        if (s_uKept < s_uLowWater)
            s_uLowWater = s_uKept;
        assert(AllZero(pucBlock));
    }
    const long lIdx = ArenaIndex(pucBlock);
    if (lIdx >= 0)
        s_bsResident.set(static_cast<size_t>(lIdx));
    return pucBlock;
}

void Give(uint8_t* pucBlock, uint32_t ulDirty) {
    if (pucBlock == nullptr)
        return;
    if (s_uKept == KEEP_MAX) {
        // A full stack holds a heap block whenever an arena block is out (there
        // are only KEEP_MAX of those): a heap block makes room or goes itself.
        uint8_t** ppucHeap = std::find_if(s_apucKept, s_apucKept + KEEP_MAX,
                                          [](const uint8_t* p) { return ArenaIndex(p) < 0; });
        if (ArenaIndex(pucBlock) < 0 || ppucHeap == s_apucKept + KEEP_MAX) {
            delete[] pucBlock;
            return;
        }
        delete[] * ppucHeap;
        std::copy(ppucHeap + 1, s_apucKept + KEEP_MAX, ppucHeap);
        --s_uKept;
        s_uLowWater = std::min(s_uLowWater, s_uKept);
    }
    memset(pucBlock, 0, std::min<uint32_t>(ulDirty, MAX_PKG_LEN));
    s_apucKept[s_uKept++] = pucBlock;
    if (CoarseNow() - s_tLastTrim >= static_cast<time_t>(TRIM_SECS))
        TrimIdle();
}

void TrimIdle() {
    // The bottom s_uLowWater blocks were not taken since the last trim.
    size_t uKeep = 0;
    for (size_t i = 0; i < s_uLowWater; ++i)
        if (ReleaseIdle(s_apucKept[i]))
            s_apucKept[uKeep++] = s_apucKept[i];
    memmove(s_apucKept + uKeep, s_apucKept + s_uLowWater,
            (s_uKept - s_uLowWater) * sizeof(s_apucKept[0]));
    s_uKept -= s_uLowWater - uKeep;
    s_uLowWater = s_uKept;
    s_tLastTrim = CoarseNow();
}

size_t KeptCount() {
    return s_uKept;
}

size_t ResidentArenaCount() {
    return s_bsResident.count();
}

}  // namespace PkgBlockPool

bool CPkgBlock::Take() {
    Release();
    m_pucBlock = PkgBlockPool::Take();
    return m_pucBlock != nullptr;
}

void CPkgBlock::Release() {
    PkgBlockPool::Give(m_pucBlock, m_ulDirty);  // null is ignored
    m_pucBlock = nullptr;
    m_ulDirty = 0;
}
