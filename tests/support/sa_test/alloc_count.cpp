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

// Every unaligned form is replaced, the nothrow and array ones included: a
// form left to the runtime (the sanitizer's, say) would pair its own
// allocation with this free, and std::stable_sort's buffer uses nothrow new.
void* operator new(size_t ulSize, const std::nothrow_t&) noexcept {
    g_ullAllocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(ulSize == 0 ? 1 : ulSize);
}
void* operator new(size_t ulSize) {
    if (void* p = operator new(ulSize, std::nothrow))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t ulSize) {
    return operator new(ulSize);
}
void* operator new[](size_t ulSize, const std::nothrow_t&) noexcept {
    return operator new(ulSize, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
