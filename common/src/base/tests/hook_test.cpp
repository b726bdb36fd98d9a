#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "base/hook.h"

namespace {

using CCountHook = CHook<int(int)>;

// A hook can never be empty: it has no state without a default, and a literal
// null does not compile.
static_assert(!std::is_default_constructible<CCountHook>::value, "a hook needs its default");
static_assert(!std::is_assignable<CCountHook&, std::nullptr_t>::value, "no literal null");
static_assert(!std::is_constructible<CCountHook, std::nullptr_t>::value, "no null default");

int Twice(int i) {
    return 2 * i;
}

// A module that hands over a function pointer it never set (null at run time)
// leaves the seam working with its default instead of a call through null.
TEST(HookTest, ANullReplacementRestoresTheDefault) {
    CCountHook pfnHook{[](int i) { return i; }};
    EXPECT_TRUE(pfnHook.IsDefault());

    pfnHook = Twice;
    EXPECT_EQ(6, pfnHook(3));
    EXPECT_FALSE(pfnHook.IsDefault());

    CCountHook::Fn pfnUnset = nullptr;
    pfnHook = pfnUnset;
    EXPECT_EQ(3, pfnHook(3));
    EXPECT_TRUE(pfnHook.IsDefault());
}

}  // namespace
