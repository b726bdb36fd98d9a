/*
 * Tests of the agent's helper functions: IP and time formatting, counting processors and reading
 * total memory from files laid out like cpuinfo and meminfo, clamping CPU and memory limits
 * between bounds, and MD5 digests taken in one shot, streamed and from a descriptor. Each file
 * reader takes a path, so tests feed temp files; the call with no path reads the real system file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "agent/common_helpers.h"
#include "agent/digest.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"

namespace {

TEST(Helpers, IpToStrWritesMostSignificantByteFirst) {
    // The argument is in host order, so its top byte 0x0A becomes the first octet.
    EXPECT_STREQ(IpToStr(0x0A000001u), "10.0.0.1");
    EXPECT_STREQ(IpToStr(0x7F000001u), "127.0.0.1");
    EXPECT_STREQ(IpToStr(0u), "0.0.0.0");
    EXPECT_STREQ(IpToStr(0xFFFFFFFFu), "255.255.255.255");
}

TEST(Helpers, TimeToStrUsesLocalTime) {
    // tzset makes the new TZ take effect; the test ends back on UTC so later tests see the same
    // zone.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(TimeToStr(0), "1970-01-01 00:00:00");
    EXPECT_STREQ(TimeToStr(1700000000u), "2023-11-14 22:13:20");
    // The largest unsigned 32-bit value still formats, past the year 2038.
    EXPECT_STREQ(TimeToStr(4294967295u), "2106-02-07 06:28:15");
    // In POSIX TZ syntax "UTC-8" is eight hours east of UTC, so 22:13:20 becomes 06:13:20 the next
    // day.
    setenv("TZ", "UTC-8", 1);
    tzset();
    EXPECT_STREQ(TimeToStr(1700000000u), "2023-11-15 06:13:20");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Helpers, CpuNumCountsProcessorLinesOnly) {
    satest::TempDir stDir;
    // The flags line is longer than a line buffer and has "processor" inside it, which must not
    // count as a line of its own.
    const std::string sFlags(2000, 'f');  // longer than a line buffer
    satest::WriteAll(stDir.File("cpuinfo"),
                     "processor\t: 0\nflags\t\t: " + sFlags + " processor\t: x\n" +
                         "processor\t: 1\nprocessor : 2\nmodel name\t: x\nprocessor\t: 3\n"
                         "processor\t: 4");
    EXPECT_EQ(GetCpuNum(stDir.File("cpuinfo").c_str()), 4u);
    // A missing file counts 0 processors, the case the CPU limit clamps to its lower bound below.
    EXPECT_EQ(GetCpuNum(stDir.File("missing").c_str()), 0u);
    EXPECT_GE(GetCpuNum(), 1u);  // the real file
}

TEST(Helpers, MemTotalReadsItsLineOrGivesZero) {
    satest::TempDir stDir;
    satest::WriteAll(stDir.File("meminfo"),
                     "MemFree:         1000 kB\nMemTotal:       16303432 kB\nSwap: 1 kB\n");
    satest::WriteAll(stDir.File("nototal"), "MemFree:         1000 kB\n");
    satest::WriteAll(stDir.File("garbled"), "MemTotal: lots\n");
    EXPECT_EQ(GetMemTotalKB(stDir.File("meminfo").c_str()), 16303432u);
    EXPECT_EQ(GetMemTotalKB(stDir.File("nototal").c_str()), 0u);
    EXPECT_EQ(GetMemTotalKB(stDir.File("garbled").c_str()), 0u);
    EXPECT_EQ(GetMemTotalKB(stDir.File("missing").c_str()), 0u);
    EXPECT_GT(GetMemTotalKB(), 0u);
}

TEST(Helpers, CpuLimitClampsLowerThenUpper) {
    struct {
        uint32_t ulCpus, ulPerCpu, ulUpper, ulLower, ulExpected;
    } astCases[] = {
        {4, 50, 200, 100, 200},  // 200 fits
        {8, 50, 200, 100, 200},  // 400 cut to the upper bound
        {1, 50, 200, 100, 100},  // 50 raised to the lower bound
        {4, 50, 200, 300, 200},  // crossed bounds: upper wins
        {0, 50, 200, 100, 100},  // unreadable cpuinfo counts 0 processors
    };
    for (const auto& st : astCases) {
        EXPECT_EQ(CalcCpuLimitFor(st.ulCpus, st.ulPerCpu, st.ulUpper, st.ulLower), st.ulExpected)
            << st.ulCpus << " cpus";
    }
    // With 1 per processor and bounds that never bind, the limit equals the processor count.
    EXPECT_EQ(CalcCpuLimit(1, 100000, 0), GetCpuNum());
}

TEST(Helpers, MemLimitIsPercentOfTotalInBytes) {
    const uint64_t ullGiB = 1024ull * 1024 * 1024;
    // 10 % of 16 GiB (in kB) is 1717986918 bytes after integer division.
    EXPECT_EQ(CalcMemLimitFor(16 * 1024 * 1024, 10, 4 * ullGiB, 0), 1717986918u);
    EXPECT_EQ(CalcMemLimitFor(16 * 1024 * 1024, 10, ullGiB, 0), ullGiB);
    // 1024 kB gives 104857 bytes at 10 %, below the 200 MiB lower bound, so the lower bound wins.
    EXPECT_EQ(CalcMemLimitFor(1024, 10, ullGiB, 200 * 1024 * 1024), 200u * 1024 * 1024);
    // Crossed bounds again: the upper bound of 100 wins over the lower bound of 300.
    EXPECT_EQ(CalcMemLimitFor(1024, 10, 100, 300), 100u);
    // At 100 % with no effective upper bound the limit is the whole memory in bytes.
    EXPECT_EQ(CalcMemLimit(100, ~0ull, 0), GetMemTotalKB() * 1024);
}

TEST(Helpers, Md5HexAndFingerprint) {
    char szHex[33];
    ASSERT_TRUE(Md5Hex("abc", 3, szHex));
    EXPECT_STREQ(szHex, "900150983cd24fb0d6963f7d28e17f72");
    const unsigned char aucZero[16] = {};
    // MD5 4ae71336 e44bf9bf 79d2752e 234818a5, words read little-endian.
    EXPECT_EQ(Md5Fingerprint(aucZero, sizeof(aucZero)),
              0x3613e74au ^ 0xbff94be4u ^ 0x2e75d279u ^ 0xa5184823u);
}

// 200 KiB fed in uneven pieces that straddle the 64-byte blocks, read from a
// file in 64 KiB blocks, and in one piece give the same digest; a finished
// stream takes nothing more.
TEST(Helpers, Md5StreamInUnevenPiecesEqualsOneShotAndFileDigest) {
    std::string sData(200 * 1024, '\0');
    for (size_t i = 0; i < sData.size(); ++i) sData[i] = static_cast<char>(i * 131 + i / 977);
    char szOneShot[33], szStream[33], szFile[33];
    ASSERT_TRUE(Md5Hex(sData.data(), sData.size(), szOneShot));
    EXPECT_STREQ(szOneShot, "bc10461ae86646c87c3214d8e6916eb7");  // md5sum of the same bytes

    CMd5Stream oMd5;
    // The sizes cycle by i % 8, start with an empty piece, straddle 64-byte blocks, and are cut by
    // min at the end of the data.
    const size_t aulPieces[] = {0, 1, 63, 65, 64, 127, 4097, 65536};
    size_t ulOff = 0;
    for (size_t i = 0; ulOff < sData.size(); ++i) {
        const size_t ulLen = std::min(aulPieces[i % 8], sData.size() - ulOff);
        ASSERT_TRUE(oMd5.Update(sData.data() + ulOff, ulLen));
        ulOff += ulLen;
    }
    ASSERT_TRUE(oMd5.Final(szStream));
    EXPECT_STREQ(szOneShot, szStream);
    // Once finished, the stream refuses updates, and a second Final fails and leaves an empty
    // string.
    EXPECT_FALSE(oMd5.Update("x", 1));
    EXPECT_FALSE(oMd5.Final(szStream));
    EXPECT_STREQ(szStream, "");

    satest::TempDir stDir;
    satest::WriteAll(stDir.File("data"), sData);
    const int iFd = open(stDir.File("data").c_str(), O_RDONLY);
    ASSERT_GE(iFd, 0);
    EXPECT_TRUE(Md5HexOfFd(iFd, szFile));
    close(iFd);
    EXPECT_STREQ(szOneShot, szFile);
}

}  // namespace
