/*
 * Sends log lines over UDP in framed packets. Lines are batched in m_vLogBuf after a PKG_HEAD_LEN
 * header, and the batch goes out as one packet once the next line would not fit within
 * m_iLogBufMaxLen. A line too long to batch is formatted on its own and sent in segments through
 * m_vSegBuf. SendPkg frames each packet with a leading 0x02, the total length in two bytes (high
 * byte first), fixed header bytes and a trailing 0x03. The destructor and SetConfig flush any
 * pending batch.
 */
#include "agent_framework/appframe/log_net_driver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/log_clock.h"

namespace SEC {

namespace {
// The first IPv4 interface address that looks like a private LAN address.
std::string GuessLocalIp() {
    struct ifaddrs* pstList = nullptr;
    if (getifaddrs(&pstList) != 0)
        return "";
    std::string sFound;
    for (struct ifaddrs* p = pstList; p != nullptr && sFound.empty(); p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        char szIp[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &((struct sockaddr_in*)p->ifa_addr)->sin_addr, szIp, sizeof(szIp));
        // Matches on the text prefix alone, and interfaces are tried in list order, so the first
        // address starting with 172, 192 or "10." is taken.
        if (strncmp(szIp, "172", 3) == 0 || strncmp(szIp, "192", 3) == 0 ||
            strncmp(szIp, "10.", 3) == 0)
            sFound = szIp;
    }
    freeifaddrs(pstList);
    return sFound;
}
}  // namespace

CLogNetDriver::~CLogNetDriver() {
    Flush();
}

bool CLogNetDriver::SetConfig(const CNetLogConfig& stConfig) {
    // Sends whatever was batched under the old configuration before it is replaced.
    Flush();
    // Cleared first so that a failed reconfiguration leaves the driver not ready.
    m_bServerSet = false;
    if (stConfig.GetServerIp().empty() || stConfig.GetServerPort() == 0) {
        printf("[CLogNetDriver::SetConfig]server addr invalid!\n");
        return false;
    }
    m_stConfig = stConfig;
    m_iLogBufMaxLen = stConfig.GetMaxPkgLen();
    // Each buffer holds a payload of up to the maximum length plus PKG_OVERHEAD framing bytes.
    m_vLogBuf.assign((size_t)m_iLogBufMaxLen + PKG_OVERHEAD, 0);
    m_vSegBuf.assign((size_t)m_iLogBufMaxLen + PKG_OVERHEAD, 0);
    m_iLogBufLen = 0;

    // With no local IP configured, an interface address is guessed; an empty guess is passed to
    // Create as is.
    std::string sLocalIp = stConfig.GetLocalIp().empty() ? GuessLocalIp() : stConfig.GetLocalIp();
    if (!m_stNet.Create(sLocalIp, stConfig.GetLocalPort())) {
        printf("[CLogNetDriver::SetConfig]udp net create failed! %s\n",
               m_stNet.GetErrMsg().c_str());
        return false;
    }
    m_bServerSet = true;
    return true;
}

bool CLogNetDriver::IsReady() {
    // The buffer size test only passes after a SetConfig with a positive packet length, and the
    // socket must be open.
    return !m_vLogBuf.empty() && m_vLogBuf.size() > 10 && m_bServerSet && m_stNet.GetSocket() >= 0;
}

bool CLogNetDriver::SendPkg(uint8_t* pPkg, int iPayloadLen) {
    // Example: a 100-byte payload gives a total of 100 + PKG_OVERHEAD, stored high byte in byte 1
    // and low byte in byte 2.
    int iTotal = iPayloadLen + PKG_OVERHEAD;
    pPkg[0] = 0x02;
    pPkg[1] = (uint8_t)((iTotal >> 8) & 0xFF);
    pPkg[2] = (uint8_t)(iTotal & 0xFF);
    pPkg[3] = 0;
    pPkg[4] = 0;
    pPkg[5] = 0;
    pPkg[6] = 1;
    pPkg[PKG_HEAD_LEN + iPayloadLen] = 0x03;
    int iSent = m_stNet.SendTo(pPkg, iTotal, m_stConfig.GetServerIp(), m_stConfig.GetServerPort());
    // A short send counts as a failure too.
    if (iSent != iTotal) {
        printf("[CLogNetDriver::Write]udp send failed! %s\n", m_stNet.GetErrMsg().c_str());
        return false;
    }
    return true;
}

bool CLogNetDriver::iSendLogSegment(const uint8_t* pLog, int iLogLen) {
    if (iLogLen > m_iLogBufMaxLen || iLogLen < 0 || m_vSegBuf.empty()) {
        printf("assert \"%s\" failed\n", "iLogLen <= m_iLogBufMaxLen");
        return false;
    }
    memcpy(m_vSegBuf.data() + PKG_HEAD_LEN, pLog, (size_t)iLogLen);
    return SendPkg(m_vSegBuf.data(), iLogLen);
}

bool CLogNetDriver::Flush() {
    // With nothing pending, or a driver that is not ready, the call reports success and keeps the
    // batch.
    if (m_iLogBufLen == 0 || !IsReady())
        return true;
    bool bOk = SendPkg(m_vLogBuf.data(), m_iLogBufLen);
    // The batch is discarded even when the send fails.
    m_iLogBufLen = 0;
    return bOk;
}

bool CLogNetDriver::Write(const char* pszMsg, const char* pszPrefix, const char* pszSuffix) {
    if (pszMsg == nullptr || !IsReady())
        return false;
    if (pszPrefix == nullptr)
        pszPrefix = "";
    if (pszSuffix == nullptr)
        pszSuffix = "";

    struct timeval stNow;
    LogNow(&stNow);
    char szTimePrefix[128];
    bool bUsec = m_stConfig.GetTimeFormat() == LOG_TIME_USEC;
    // The microsecond format also adds a space after the stamp.
    int iTimePrefixLen = FormatLogTime(szTimePrefix, sizeof(szTimePrefix), stNow, bUsec, bUsec);
    if (iTimePrefixLen >= (int)sizeof(szTimePrefix) - 1) {
        printf("assert \"%s\" failed\n", "iTimePrefixLen < (int)sizeof(szTimePrefix)");
        return false;
    }

    // Includes the newline. The terminator that snprintf writes below lands in the framing slack,
    // where the next line or the trailer overwrites it.
    size_t uiLineLen =
        (size_t)iTimePrefixLen + strlen(pszPrefix) + strlen(pszMsg) + strlen(pszSuffix) + 1;
    // Example: with a maximum of 1000, 900 bytes pending and a 200-byte line, the pending batch is
    // sent first.
    if ((size_t)m_iLogBufLen + uiLineLen > (size_t)m_iLogBufMaxLen)
        Flush();

    // A line as long as the maximum, or longer, is never batched; any pending batch has already
    // been flushed above.
    if (uiLineLen >= (size_t)m_iLogBufMaxLen) {
        // Longer lines are cut to LONG_LINE_BUF - 1 bytes.
        static char s_szLong[LONG_LINE_BUF];
        int iLen = snprintf(s_szLong, sizeof(s_szLong), "%s%s%s%s\n", szTimePrefix, pszPrefix,
                            pszMsg, pszSuffix);
        if (iLen < 0)
            return false;
        if (iLen >= (int)sizeof(s_szLong))
            iLen = (int)sizeof(s_szLong) - 1;
        bool bOk = true;
        // Example: with a maximum of 1000, a 2500-byte line goes out in three packets of 1000,
        // 1000 and 500 bytes; a failed segment does not stop the rest.
        for (int iOff = 0; iOff < iLen; iOff += m_iLogBufMaxLen) {
            int iSeg = iLen - iOff < m_iLogBufMaxLen ? iLen - iOff : m_iLogBufMaxLen;
            bOk = iSendLogSegment((const uint8_t*)s_szLong + iOff, iSeg) && bOk;
        }
        return bOk;
    }

    char* pszDst = (char*)m_vLogBuf.data() + PKG_HEAD_LEN + m_iLogBufLen;
    snprintf(pszDst, uiLineLen + 1, "%s%s%s%s\n", szTimePrefix, pszPrefix, pszMsg, pszSuffix);
    m_iLogBufLen += (int)uiLineLen;
    return true;
}

}  // namespace SEC
