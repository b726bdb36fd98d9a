// Log output to a UDP log server. Lines are collected up to the payload limit
// and sent as one datagram: 0x02, total length (payload + 8, big-endian 16
// bits), 1 (big-endian 32 bits), payload, 0x03.
#pragma once

#include <cstdint>
#include <vector>

#include "log_config.h"
#include "log_driver.h"
#include "log_udp_net.h"

namespace SEC {

class CLogNetDriver : public CLogDriver {
public:
    static constexpr int PKG_HEAD_LEN = 7;
    static constexpr int PKG_OVERHEAD = 8;
    // Lines at least as long as the payload limit are cut to this size (less
    // one) and sent in segments.
    static constexpr int LONG_LINE_BUF = 9216;

    ~CLogNetDriver() override;  // sends what is buffered

    bool SetConfig(const CNetLogConfig& stConfig);
    bool Write(const char* pszMsg, const char* pszPrefix, const char* pszSuffix) override;
    bool IsReady() override;
    // Sends one datagram with iLogLen bytes of payload (at most the limit).
    bool iSendLogSegment(const uint8_t* pLog, int iLogLen);
    // Sends the buffered lines, if any.
    bool Flush();

    const CNetLogConfig& GetConfig() const { return m_stConfig; }
    int GetBufferedLen() const { return m_iLogBufLen; }

private:
    bool SendPkg(uint8_t* pPkg, int iPayloadLen);

    CNetLogConfig m_stConfig;
    LOG::CUdpNet m_stNet;
    std::vector<uint8_t> m_vLogBuf;  // package being filled: head, payload, tail
    std::vector<uint8_t> m_vSegBuf;  // package for one segment of a long line
    int m_iLogBufMaxLen = 0;         // payload limit
    int m_iLogBufLen = 0;            // payload bytes buffered
    bool m_bServerSet = false;
};

}  // namespace SEC
