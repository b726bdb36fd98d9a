// The network driver: datagram framing, segmentation of long lines, buffering
// of short ones. Everything goes to a receiver on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_framework/appframe/log.h"
#include "agent_framework/appframe/log_net_driver.h"
#include "log_test_env.h"
#include "agent_framework/appframe/log_udp_net.h"

namespace {

// Payload drops the 7 header bytes and the 1 trailing byte that ExpectFraming checks.
struct tDatagram {
    std::vector<uint8_t> vBytes;
    std::string Payload() const { return std::string(vBytes.begin() + 7, vBytes.end() - 1); }
};

// The receiver binds port 0 so the system picks a free port. The drivers are then aimed at that
// port. The clock's 123456 microseconds show up in the microsecond stamp.
class LogNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        logtest::SetFakeClock(2024, 3, 1, 12, 0, 0, 123456);
        ASSERT_TRUE(m_stRecv.Create("127.0.0.1", 0)) << m_stRecv.GetErrMsg();
        m_usPort = m_stRecv.GetLocalPort();
        ASSERT_NE(m_usPort, 0);
    }
    void TearDown() override {
        SEC::CLog::Instance().Reset();
        logtest::ResetClock();
    }

    // iPayload is the largest payload per datagram. The local port is 0, so each driver gets an
    // ephemeral source port.
    SEC::CNetLogConfig Config(int iPayload, int iTimeFormat = SEC::LOG_TIME_USEC) {
        SEC::CNetLogConfig st;
        st.SetLocalAddr("127.0.0.1", 0);
        EXPECT_TRUE(st.SetServerAddr("127.0.0.1", m_usPort));
        EXPECT_TRUE(st.SetMaxPkgLen(iPayload));
        st.SetTimeFormat(iTimeFormat);
        return st;
    }

    // Every datagram that arrives until the line is quiet for iQuietMs.
    std::vector<tDatagram> Receive(int iQuietMs = 200) {
        std::vector<tDatagram> v;
        uint8_t abBuf[65536];
        // RecvFrom returns 0 once iQuietMs passes with nothing arriving, which ends the loop.
        for (int iLen; (iLen = m_stRecv.RecvFrom(abBuf, sizeof(abBuf), iQuietMs)) > 0;)
            v.push_back(tDatagram{std::vector<uint8_t>(abBuf, abBuf + iLen)});
        return v;
    }

    static void ExpectFraming(const tDatagram& st) {
        const std::vector<uint8_t>& v = st.vBytes;
        ASSERT_GE(v.size(), 8u);
        EXPECT_EQ(v[0], 0x02);
        // The header gives the whole datagram length, payload plus 8, with the high byte first.
        // For example, a 1200-byte payload gives 1208 = 0x04B8, so v[1] is 0x04 and v[2] is 0xB8.
        EXPECT_EQ((size_t)((v[1] << 8) | v[2]), v.size());  // payload + 8, big-endian
        EXPECT_EQ(v[3], 0);
        EXPECT_EQ(v[4], 0);
        EXPECT_EQ(v[5], 0);
        EXPECT_EQ(v[6], 1);
        EXPECT_EQ(v.back(), 0x03);
    }

    SEC::LOG::CUdpNet m_stRecv;
    uint16_t m_usPort = 0;
};

// The stamp with its space is 29 bytes, so the line is 29 + 5000 + 1 = 5030 bytes. That makes four
// full 1200-byte segments and one of 230 bytes. A line this long is sent at once, leaving nothing
// buffered.
TEST_F(LogNetTest, LongMessageGoesOutInPayloadSizedSegments) {
    SEC::CLogNetDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(Config(1200)));
    ASSERT_TRUE(stDriver.IsReady());
    std::string sMsg(5000, 'm');
    sMsg[0] = 'A';
    sMsg[4999] = 'Z';
    ASSERT_TRUE(stDriver.Write(sMsg.c_str(), "", ""));

    std::vector<tDatagram> v = Receive();
    ASSERT_EQ(v.size(), 5u);
    std::string sJoined;
    for (size_t i = 0; i < v.size(); ++i) {
        ExpectFraming(v[i]);
        if (i < 4) {
            EXPECT_EQ(v[i].vBytes.size(), 1208u);
        }
        sJoined += v[i].Payload();
    }
    EXPECT_EQ(sJoined, "[2024-03-01 12:00:00.123456] " + sMsg + "\n");
    EXPECT_EQ(stDriver.GetBufferedLen(), 0);
}

TEST_F(LogNetTest, ShortLinesAreBufferedUntilFull) {
    SEC::CLogNetDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(Config(100, SEC::LOG_TIME_SEC)));
    // "[2024-03-01 12:00:00]" is 21 bytes; with "p|", 30 text bytes and the
    // line feed a line is 54 bytes, so the second line does not fit beside the
    // first one and sends it.
    std::string sText(30, 't');
    ASSERT_TRUE(stDriver.Write(sText.c_str(), "p|", ""));
    // The first 54-byte line is buffered and nothing is sent. In the second format, no space
    // separates the stamp from the prefix.
    EXPECT_TRUE(Receive(100).empty());
    EXPECT_EQ(stDriver.GetBufferedLen(), 54);
    ASSERT_TRUE(stDriver.Write(sText.c_str(), "p|", ""));
    std::vector<tDatagram> v = Receive(100);
    ASSERT_EQ(v.size(), 1u);
    ExpectFraming(v[0]);
    EXPECT_EQ(v[0].Payload(), "[2024-03-01 12:00:00]p|" + sText + "\n");
    // Flush sends the second line, which was still buffered: 54 bytes plus 8 bytes of framing.
    ASSERT_TRUE(stDriver.Flush());
    v = Receive(100);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].vBytes.size(), 54u + 8u);
}

TEST_F(LogNetTest, LinesBeyondTheLongBufferAreCut) {
    SEC::CLogNetDriver stDriver;
    // A payload above 4096 is accepted but capped at 4096.
    ASSERT_TRUE(stDriver.SetConfig(Config(5000)));  // capped at 4096
    EXPECT_EQ(stDriver.GetConfig().GetMaxPkgLen(), 4096);
    std::string sMsg(20000, 'q');
    ASSERT_TRUE(stDriver.Write(sMsg.c_str(), "", ""));
    std::vector<tDatagram> v = Receive();
    ASSERT_EQ(v.size(), 3u);
    size_t uiTotal = 0;
    for (const tDatagram& st : v) {
        ExpectFraming(st);
        uiTotal += st.Payload().size();
    }
    // The 20000-byte message is cut to LONG_LINE_BUF - 1 bytes before segmenting. Three 4096-byte
    // segments carry it.
    EXPECT_EQ(uiTotal, (size_t)SEC::CLogNetDriver::LONG_LINE_BUF - 1);
}

TEST_F(LogNetTest, LoggerSendsThroughNetDriverAndFlushesAtReset) {
    SEC::CLog& stLog = SEC::CLog::Instance();
    stLog.Reset();
    ASSERT_TRUE(stLog.SetNetLogConfig(SEC::LOG_LVL_ALL, Config(1200)));
    stLog.SetOutputMode(SEC::LOG_OUTPUT_NET);
    stLog.SetLinePrefix("1.2.3.4|");
    // A short ERR line only fills the net driver's buffer, so nothing arrives until the logger is
    // reset.
    AGENT_LOG(ERR, "over the wire");
    EXPECT_TRUE(Receive(100).empty());
    stLog.Reset();  // the driver sends its buffer when destroyed
    std::vector<tDatagram> v = Receive();
    ASSERT_EQ(v.size(), 1u);
    std::string sPayload = v[0].Payload();
    EXPECT_EQ(sPayload.find("[2024-03-01 12:00:00.123456] 1.2.3.4|ERR|log_net_test.cpp|"), 0u);
    EXPECT_EQ(sPayload.substr(sPayload.size() - 15), "|over the wire\n");
}

TEST_F(LogNetTest, SegmentLongerThanPayloadIsRefused) {
    SEC::CLogNetDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(Config(100)));
    uint8_t abData[101] = {};
    ::testing::internal::CaptureStdout();
    // A segment longer than the configured payload is refused with a stdout message. One of
    // exactly 100 bytes is sent as one datagram.
    EXPECT_FALSE(stDriver.iSendLogSegment(abData, 101));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("iLogLen <= m_iLogBufMaxLen"),
              std::string::npos);
    EXPECT_TRUE(stDriver.iSendLogSegment(abData, 100));
    EXPECT_EQ(Receive(100).size(), 1u);
}

TEST(LogNetConfigTest, ServerAddressRules) {
    SEC::CNetLogConfig st;
    EXPECT_EQ(st.GetMaxPkgLen(), 1200);
    EXPECT_FALSE(st.SetServerAddr("", 514));
    EXPECT_FALSE(st.SetServerAddr("127.0.0.1", 0));
    EXPECT_FALSE(st.SetServerAddr("localhost", 514));
    EXPECT_FALSE(st.SetServerAddr("300.1.1.1", 514));
    EXPECT_TRUE(st.SetServerAddr("127.0.0.1", 514));
    EXPECT_FALSE(st.SetMaxPkgLen(0));
    // 9000 is accepted, but reads back as the 4096 cap. The default is 1200.
    EXPECT_TRUE(st.SetMaxPkgLen(9000));
    EXPECT_EQ(st.GetMaxPkgLen(), 4096);

    SEC::CLogNetDriver stDriver;
    ::testing::internal::CaptureStdout();
    // A default config has no server address, so the driver is not ready and Write fails.
    EXPECT_FALSE(stDriver.SetConfig(SEC::CNetLogConfig()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[CLogNetDriver::SetConfig]server addr invalid!\n");
    EXPECT_FALSE(stDriver.IsReady());
    EXPECT_FALSE(stDriver.Write("x", "", ""));
}

TEST(LogUdpNetTest, ErrorsAreKeptAsText) {
    SEC::LOG::CUdpNet st;
    // A non-numeric address fails Create with "invalid param". SendTo before any successful Create
    // fails with "invalid socket".
    EXPECT_FALSE(st.Create("not-an-ip", 0));
    EXPECT_EQ(st.GetErrMsg(), "invalid param");
    uint8_t ab[4] = {1, 2, 3, 4};
    EXPECT_EQ(st.SendTo(ab, 4, "127.0.0.1", 9), -1);
    EXPECT_EQ(st.GetErrMsg(), "invalid socket");
    ASSERT_TRUE(st.Create("127.0.0.1", 0));
    // After 10 ms with no data, RecvFrom returns 0 and records "timeout".
    EXPECT_EQ(st.RecvFrom(ab, 4, 10), 0);
    EXPECT_EQ(st.GetErrMsg(), "timeout");
    EXPECT_EQ(st.SendTo(nullptr, 4, "127.0.0.1", 9), -1);
}

}  // namespace
