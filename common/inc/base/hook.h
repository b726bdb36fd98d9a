// CHook: a seam that always holds a function. It starts with its default,
// which does what the system does when the module behind the seam is absent;
// a module may replace it at start-up. Replacing it with a null function puts
// the default back (a literal nullptr does not compile), so callers call it
// without checking. A call costs one indirect call, as a plain function
// pointer does; the default is constant-initialised, so a table of hooks is
// filled before any code runs and static initialisation order does not
// matter.
#pragma once

#include <cstddef>
#include <utility>

template <typename Sig>
class CHook;

template <typename R, typename... Args>
class CHook<R(Args...)> {
public:
    using Fn = R (*)(Args...);

    // A captureless lambda serves as the default: CHook<void()> pfnX{[] {}}.
    constexpr explicit CHook(Fn pfnDefault) : m_pfn(pfnDefault), m_pfnDefault(pfnDefault) {}
    explicit CHook(std::nullptr_t) = delete;

    CHook& operator=(Fn pfn) {
        m_pfn = pfn != nullptr ? pfn : m_pfnDefault;
        return *this;
    }
    CHook& operator=(std::nullptr_t) = delete;

    R operator()(Args... args) const { return m_pfn(std::forward<Args>(args)...); }

    // The function installed now (the default when none was).
    Fn Get() const { return m_pfn; }
    bool IsDefault() const { return m_pfn == m_pfnDefault; }

private:
    Fn m_pfn;
    Fn m_pfnDefault;
};
