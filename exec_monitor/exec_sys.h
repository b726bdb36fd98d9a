/* System calls and byte helpers for the exec report, without the C library.
 *
 * Why: the report runs mostly in fork children about to exec. A child does
 * not inherit the page-table entries of file-backed mappings, so each part of
 * the C library's code it runs costs a page fault (tens of microseconds on
 * virtual machines), and each first call through the PLT a symbol lookup.
 * Issuing the system calls here keeps the report path inside this library's
 * own page of code. Results follow the kernel's convention: a negative
 * errno on failure; errno itself is never touched.
 *
 * x86-64 issues the instruction directly; other 64-bit Linux targets go
 * through the C library's syscall(). */
#ifndef EXEC_SYS_H
#define EXEC_SYS_H

#include <errno.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/types.h>

#if defined(__x86_64__)
static inline long sys6(long n, long a, long b, long c, long d, long e, long f) {
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return ret;
}
#else
#include <unistd.h>
static inline long sys6(long n, long a, long b, long c, long d, long e, long f) {
    int saved_errno = errno;
    long ret = syscall(n, a, b, c, d, e, f);
    if (ret == -1)
        ret = -errno;
    errno = saved_errno;
    return ret;
}
#endif

#define SYS_ARG(x) ((long)(x))
#define sys0(n) sys6((n), 0, 0, 0, 0, 0, 0)
#define sys1(n, a) sys6((n), SYS_ARG(a), 0, 0, 0, 0, 0)
#define sys2(n, a, b) sys6((n), SYS_ARG(a), SYS_ARG(b), 0, 0, 0, 0)
#define sys3(n, a, b, c) sys6((n), SYS_ARG(a), SYS_ARG(b), SYS_ARG(c), 0, 0, 0)
#define sys4(n, a, b, c, d) sys6((n), SYS_ARG(a), SYS_ARG(b), SYS_ARG(c), SYS_ARG(d), 0, 0)

/* Byte helpers, written out so that the compiler does not turn them back
 * into calls to the C library (see -fno-tree-loop-distribute-patterns). */
static inline void mem_copy(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n-- > 0) *d++ = *s++;
}

static inline int mem_eq(const void* a, const void* b, size_t n) {
    const unsigned char *x = a, *y = b;
    for (; n > 0; n--) {
        if (*x++ != *y++)
            return 0;
    }
    return 1;
}

static inline size_t str_nlen(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') n++;
    return n;
}

#endif
