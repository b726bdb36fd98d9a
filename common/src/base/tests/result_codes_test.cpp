/*
 * Pins GetErrMsg to the texts clients already match on. It checks every known code, the formatted
 * fallback for codes without a text, and that the fallback text lives in one reused buffer.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/result_codes.h"

namespace {

// One expected pair; pszText is compared by content, not by pointer.
struct tExpected {
    uint32_t ulCode;
    const char* pszText;
};

// The texts as the servers and task answers know them, spelling included.
constexpr tExpected kTexts[] = {
    {0, "ok"},
    {10001, "unvalid plugin id"},
    {10002, "err plugin status"},
    {10003, "unvalid task"},
    {10004, "send 2 plugin err"},
    {10005, "download fail"},
    {10006, "md5 not match"},
    {10007, "file fail"},
    {15001, "func unimplement"},
    {15002, "unkown err"},
    {15003, "err file op"},
    {15004, "err cnf"},
    {15005, "internal err"},
    {15006, "dh err"},
    {15007, "plugin err"},
    {15008, "unvalid pkg"},
    {15009, "pack err"},
    {15010, "timeout"},
    {15011, "framewrok internal err"},
    {15012, "send fail"},
    {15013, "exec err"},
    {15014, "rm file err"},
    {15015, "file open err"},
    {15016, "file read err"},
    {15017, "file write err"},
    {15018, "zip file uncompress err"},
    {15019, "discard data"},
    {15020, "file link err"},
    {15030, "unknown pmsg"},
    {15031, "decrypt err"},
    {15032, "file execed err"},
    {15033, "data cache full"},
    {15034, "create dir err"},
    {15035, "direct discard data"},
    {15036, "add timmer err"},
    {15037, "file not exist"},
    {15038, "file stat err"},
    {15039, "malloc err"},
    {15040, "file lseek err"},
    {15041, "file upload"},
    {15042, "file upload timout"},
    {15043, "file compress err"},
    {15044, "file name overflow"},
    {15045, "file not match"},
    {15046, "file uploading"},
    {15047, "proxy data len illegal"},
    {15048, "visual id not exists"},
    {15049, "md5 calc failed"},
};

TEST(ResultCodes, EveryCodeWithATextGivesIt) {
    // Fails to compile when an entry is added or dropped without updating the count.
    static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 48, "48 codes besides 0 have texts");
    for (const tExpected& st : kTexts) EXPECT_STREQ(GetErrMsg(st.ulCode), st.pszText) << st.ulCode;
    // The named constants must keep their numeric values as well as their texts.
    EXPECT_EQ(AG_RT_OK, 0u);
    EXPECT_EQ(AG_RT_FRAMEWORK_ERR, 15011u);
    EXPECT_EQ(AG_RT_MD5_CALC_FAILED, 15049u);
}

// Covers codes in the gaps between the ranges, codes just past the last named one, 1, and the
// largest uint32_t.
TEST(ResultCodes, CodesWithoutTextFallBackToTheUnknownText) {
    // Codes in use without a text of their own, gaps in the ranges and far-off values.
    for (uint32_t ulCode :
         {10008u, 10012u, 15021u, 15029u, 15050u, 15051u, 15054u, 12345u, 1u, 4294967295u}) {
        // %u prints 4294967295 as an unsigned value, matching std::to_string of the uint32_t.
        EXPECT_EQ(std::string(GetErrMsg(ulCode)), "unkown err[" + std::to_string(ulCode) + "]");
    }
}

TEST(ResultCodes, FallbackBufferIsReusedByTheNextCall) {
    // Both calls return the address of the static fallback buffer.
    const char* pszFirst = GetErrMsg(15021);
    // The copy is taken before the second call overwrites the buffer.
    const std::string sCopy = pszFirst;
    const char* pszSecond = GetErrMsg(12345);
    EXPECT_EQ(pszFirst, pszSecond);
    EXPECT_EQ(sCopy, "unkown err[15021]");
    EXPECT_STREQ(pszSecond, "unkown err[12345]");
}

}  // namespace
