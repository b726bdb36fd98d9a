// Package blocks of the services. Every service keeps its package in host
// form in one block of MAX_PKG_LEN bytes (a decoded user-data package has a
// 10 KiB record whatever its content). Blocks on the pool's stack are all
// zero, so a package is decoded into its block without clearing the record
// first, and a block going back has only the bytes its package dirtied
// cleared: about 1.1 KiB for a 1 KiB user-data package instead of 10 KiB.
// The first KEEP_MAX blocks (as many as sessions by default) lie in one
// mapping of zero-filled pages, so a block holds resident memory only for
// the pages its packages dirtied.
//
// The next service takes the most recently freed block, still warm in cache,
// so the relay path allocates nothing. Blocks that stayed on the stack
// through a whole minute (the stack's low-water mark) give their memory back
// (their pages, or the heap block), so a burst does not keep it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/tulip_head.h"

namespace PkgBlockPool {

constexpr size_t KEEP_MAX = 1024;
constexpr uint32_t TRIM_SECS = 60;

// A block of MAX_PKG_LEN bytes, all zero; null when the heap is out.
uint8_t* Take();
// Clears the first ulDirty bytes (the rest must be zero still) and keeps the
// block (a heap block is freed when the stack is full); null is ignored.
// Trims idle blocks when TRIM_SECS have passed since the last trim.
void Give(uint8_t* pucBlock, uint32_t ulDirty);
// Gives back the memory of the blocks not taken since the last trim; starts
// the next trim interval.
void TrimIdle();
// Blocks kept on the stack now.
size_t KeptCount();
// Blocks of the mapping that may hold resident pages (in use, or kept and
// used since they last gave their pages back).
size_t ResidentArenaCount();

}  // namespace PkgBlockPool

// A service's package block: all zero when taken. The holder keeps how many
// bytes from the start may be nonzero; whoever writes into the block past
// what unpacking or copying reported marks it, and the block goes back with
// those bytes cleared.
class CPkgBlock {
public:
    CPkgBlock() = default;
    ~CPkgBlock() { Release(); }
    CPkgBlock(const CPkgBlock&) = delete;
    CPkgBlock& operator=(const CPkgBlock&) = delete;

    // A fresh block in place of the current one; false when the heap is out.
    bool Take();
    void Release();
    uint8_t* get() const { return m_pucBlock; }
    explicit operator bool() const { return m_pucBlock != nullptr; }
    // Bytes [0, ulEnd) may be nonzero from now on.
    void MarkDirty(uint32_t ulEnd) {
        if (ulEnd > m_ulDirty)
            m_ulDirty = ulEnd < MAX_PKG_LEN ? ulEnd : MAX_PKG_LEN;
    }

private:
    uint8_t* m_pucBlock = nullptr;
    uint32_t m_ulDirty = 0;
};
