// The MD5 class against the RFC 1321 vectors, and the pattern helpers.
#include <gtest/gtest.h>

#include "agent/protect/md5.h"
#include "agent/protect/regex_util.h"
#include "sa_test/log_capture.h"

namespace {

// Checks MD5 against reference digests, fed whole and one byte at a time, then its handling of
// misuse, then CompileRegex and MatchPcre with their logging. Misuse messages are captured from
// standard error. The regex helpers log through the agent log, which LogCapture records.
TEST(Md5Test, DigestsMatchTheReferenceVectorsInOneOrManyUpdates) {
    const std::pair<const char*, const char*> astVectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : astVectors) {
        MD5 oWhole;
        // For the empty vector this is a zero-length update, and the byte loop below makes no
        // update at all. Both must still give the empty-input digest.
        oWhole.update(std::string(v.first));
        oWhole.finalize();
        EXPECT_EQ(oWhole.hex_digest(), v.second);
        EXPECT_EQ(oWhole.raw_digest().size(), 16u);
        MD5 oBytes;
        for (const char* p = v.first; *p != '\0'; ++p) oBytes.update(p, 1);
        oBytes.finalize();
        EXPECT_EQ(oBytes.hex_digest(), v.second);
    }
}

TEST(Md5Test, MisuseGivesEmptyResultsAndKeepsTheDigest) {
    MD5 o;
    testing::internal::CaptureStderr();
    // Asking for a digest before finalize yields "" and a message.
    EXPECT_EQ(o.hex_digest(), "");
    EXPECT_EQ(o.raw_digest(), "");
    o.update(std::string("abc"));
    o.finalize();
    // This update and the second finalize are ignored, so the digest remains that of "abc".
    o.update(std::string("more"));
    o.finalize();
    const std::string sErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!"),
              std::string::npos);
    EXPECT_NE(sErr.find("MD5::update:  Can't update a finalized digest!"), std::string::npos);
    EXPECT_NE(sErr.find("MD5::finalize:  Already finalized this digest!"), std::string::npos);
    EXPECT_EQ(o.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RegexTest, PatternsMatchAnywhereAndBadOnesAreLogged) {
    satest::LogCapture stLog;
    const CRegex p = CompileRegex("ver[0-9]+\\.x");
    ASSERT_TRUE(p);
    EXPECT_TRUE(MatchPcre(p.get(), "os release ver12.x (test)"));
    // The subject has two leading NUL bytes, and the match is still found after them.
    EXPECT_TRUE(MatchPcre(p.get(), std::string("\0\0ver1.x", 8)));
    EXPECT_FALSE(MatchPcre(p.get(), "ver.x"));
    EXPECT_FALSE(CompileRegex("(unclosed"));
    // The 9-byte pattern fails at offset 9, its end. The log names only the length, never the
    // pattern text.
    EXPECT_TRUE(stLog.Has("pcre compile failed. line:[9 bytes] erroffset:[9]"));
    EXPECT_FALSE(stLog.Has("unclosed"));
    EXPECT_FALSE(MatchPcre(nullptr, "x"));
    EXPECT_TRUE(stLog.Has("pcre is null"));
}

}  // namespace
