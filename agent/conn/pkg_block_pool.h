// Package blocks of the services. Every service keeps its package in host
// form in one block of MAX_PKG_LEN bytes (a decoded user-data package is
// about 10 KiB whatever its content). A freed block goes on a stack and the
// next service takes the most recently freed one, still warm in cache, so the
// relay path takes nothing from the heap once as many blocks exist as
// packages are in flight. Blocks that stayed on the stack through a whole
// minute (the stack's low-water mark) go back to the heap, so a burst does
// not hold its memory; at most KEEP_MAX blocks (16 MiB, as many as sessions
// by default) are kept at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace PkgBlockPool {

constexpr size_t KEEP_MAX = 1024;
constexpr uint32_t TRIM_SECS = 60;

// A block of MAX_PKG_LEN bytes, uninitialised; null when the heap is out.
uint8_t* Take();
// Back on the stack (or to the heap when the stack is full); null is ignored.
// Trims idle blocks when TRIM_SECS have passed since the last trim.
void Give(uint8_t* pucBlock);
// Frees the blocks that were not taken since the last trim; starts the next
// trim interval.
void TrimIdle();
// Blocks kept on the stack now.
size_t KeptCount();

struct Deleter {
    void operator()(uint8_t* pucBlock) const { Give(pucBlock); }
};

}  // namespace PkgBlockPool

using PkgBlockPtr = std::unique_ptr<uint8_t[], PkgBlockPool::Deleter>;
