#include "sa_test/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_ullAllocs{0};

}  // namespace

namespace satest {

uint64_t AllocCount() {
    return g_ullAllocs.load(std::memory_order_relaxed);
}

}  // namespace satest

// The replaced operator new allocates with malloc, so free is its match; GCC
// cannot see that across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t ulSize) {
    g_ullAllocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(ulSize == 0 ? 1 : ulSize))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
