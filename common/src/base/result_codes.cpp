/*
 * Maps result codes to texts. The table is expanded from the SA_RESULT_CODES list as {value, text}
 * pairs. GetErrMsg returns the first match with a text, or formats an unknown code.
 */
#include "base/result_codes.h"

#include <cstdio>

namespace {

struct tResultText {
    uint32_t ulCode;
    const char* pszText;
};

constexpr tResultText kResultTexts[] = {
#define SA_RESULT_TEXT(NAME, VALUE, TEXT) {VALUE, TEXT},
    SA_RESULT_CODES(SA_RESULT_TEXT)
#undef SA_RESULT_TEXT
};

}  // namespace

const char* GetErrMsg(uint32_t ulCode) {
    // 58 entries: a linear scan costs less than the formatting it replaces.
    for (const tResultText& stEntry : kResultTexts) {
        if (stEntry.ulCode == ulCode && stEntry.pszText != nullptr)
            return stEntry.pszText;
    }
    // One buffer serves all callers: each unknown lookup overwrites the text returned by the
    // previous one.
    static char s_szUnknown[64];
    snprintf(s_szUnknown, sizeof(s_szUnknown), "unkown err[%u]", ulCode);
    return s_szUnknown;
}
