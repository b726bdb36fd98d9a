// The UDP socket of the network log driver. Errors are kept as text.
#pragma once

#include <cstdint>
#include <string>

namespace SEC {
namespace LOG {

class CNet {
public:
    CNet() = default;
    virtual ~CNet() { Close(); }
    CNet(const CNet&) = delete;
    CNet& operator=(const CNet&) = delete;

    void Close();
    int GetSocket() const { return m_iSocket; }
    const std::string& GetErrMsg() const { return m_sErrMsg; }

protected:
    int m_iSocket = -1;
    std::string m_sErrMsg;
};

class CUdpNet : public CNet {
public:
    // Creates the socket and binds it to the local address (an empty IP binds
    // to every address, port 0 to any port).
    bool Create(const std::string& sLocalIp, uint16_t usLocalPort);
    // Bytes sent, or -1.
    int SendTo(const uint8_t* pBuff, int iLen, const std::string& sIp, uint16_t usPort);
    // Waits at most iTimeoutMs for one datagram; bytes received, 0 on time-out
    // (error text "timeout"), -1 on error.
    int RecvFrom(uint8_t* pBuff, int iLen, int iTimeoutMs);
    // Port the socket is bound to, 0 when unknown.
    uint16_t GetLocalPort() const;
};

}  // namespace LOG
}  // namespace SEC
