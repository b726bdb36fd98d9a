// Helpers of the agent core tests: a base directory laid out for one agent,
// a loopback TCP listener that plays the connection server, UNIX stream
// clients that play plugins, and the two package formats in wire form.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "sa_test/agent_base.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace agenttest {

using satest::ReadAll;
using satest::TempDir;
using satest::WriteAll;

constexpr uint16_t kServerPort = 9988;

// Polls pred until it holds or iMs pass; every step runs fnStep (for
// example one iteration of an in-process agent's loop).
inline bool WaitFor(const std::function<bool()>& pred, int iMs = 5000,
                    const std::function<void()>& fnStep = nullptr) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        if (fnStep) {
            fnStep();
        } else {
            poll(nullptr, 0, 10);
        }
    }
    return true;
}

inline void PutBe32(std::string& s, size_t ulOff, uint32_t ul) {
    s[ulOff] = static_cast<char>(ul >> 24);
    s[ulOff + 1] = static_cast<char>(ul >> 16);
    s[ulOff + 2] = static_cast<char>(ul >> 8);
    s[ulOff + 3] = static_cast<char>(ul);
}

inline void PutBe16(std::string& s, size_t ulOff, uint16_t us) {
    s[ulOff] = static_cast<char>(us >> 8);
    s[ulOff + 1] = static_cast<char>(us);
}

// A V5 package: 74-byte head (0x08, length, version, command at 9, request
// flag at 24, sequence at 39, encryption flag at 48), body, 0x09.
inline std::string V5Pkg(uint32_t ulCmd, bool bReq, const std::string& sBody = "",
                         uint32_t ulSeq = 0, bool bEncrypt = false) {
    std::string s(74, '\0');
    s[0] = 0x08;
    PutBe32(s, 1, static_cast<uint32_t>(74 + sBody.size() + 1));
    PutBe32(s, 9, ulCmd);
    s[24] = bReq ? 1 : 0;
    PutBe32(s, 39, ulSeq);
    s[48] = bEncrypt ? 1 : 0;
    return s + sBody + '\x09';
}

// An old plugin package: 32-byte head (plugin id, type at 8, body length at
// 12, function id at 18) and body.
inline std::string OldPkg(uint32_t ulPluginId, uint16_t usType, const std::string& sBody = "",
                          uint16_t usFuncId = 0) {
    std::string s(32, '\0');
    PutBe32(s, 0, ulPluginId);
    PutBe16(s, 8, usType);
    PutBe32(s, 12, static_cast<uint32_t>(sBody.size()));
    PutBe16(s, 18, usFuncId);
    return s + sBody;
}

inline uint32_t Be32At(const std::string& s, size_t ulOff) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + ulOff);
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A connected stream socket with bounded reads.
class Conn {
public:
    Conn() = default;
    explicit Conn(int iFd) : m_iFd(iFd) {}
    ~Conn() { Close(); }
    Conn(Conn&& o) noexcept : m_iFd(o.m_iFd), m_sPending(std::move(o.m_sPending)) { o.m_iFd = -1; }
    Conn& operator=(Conn&& o) noexcept {
        if (this != &o) {
            Close();
            m_iFd = o.m_iFd;
            m_sPending = std::move(o.m_sPending);
            o.m_iFd = -1;
        }
        return *this;
    }

    static Conn Unix(const std::string& sPath) {
        int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un stAddr = {};
        stAddr.sun_family = AF_UNIX;
        snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sPath.c_str());
        if (connect(iFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
            close(iFd);
            iFd = -1;
        }
        return Conn(iFd);
    }

    bool Ok() const { return m_iFd >= 0; }
    int Fd() const { return m_iFd; }
    bool Send(const std::string& s) const {
        return Ok() &&
               send(m_iFd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // The next ulWant bytes, or fewer when they do not arrive within iMs;
    // what arrives beyond them is kept for the next read.
    std::string Read(size_t ulWant, int iMs = 3000, const std::function<void()>& fnStep = nullptr) {
        WaitFor(
            [&] {
                char acBuf[65536];
                ssize_t lLen;
                while ((lLen = recv(m_iFd, acBuf, sizeof(acBuf), MSG_DONTWAIT)) > 0)
                    m_sPending.append(acBuf, static_cast<size_t>(lLen));
                return m_sPending.size() >= ulWant || lLen == 0;
            },
            iMs, fnStep);
        const std::string sOut = m_sPending.substr(0, ulWant);
        m_sPending.erase(0, sOut.size());
        return sOut;
    }
    // The next whole V5 package, "" when none arrives within iMs.
    std::string ReadV5(int iMs = 3000, const std::function<void()>& fnStep = nullptr) {
        const std::string sHead = Read(5, iMs, fnStep);
        if (sHead.size() < 5)
            return "";
        return sHead + Read(Be32At(sHead, 1) - 5, iMs, fnStep);
    }
    // The next V5 package that is not the bring-up's (session key, 201).
    std::string ReadV5Skipping201(int iMs = 3000) {
        std::string sPkg;
        do {
            sPkg = ReadV5(iMs);
        } while (sPkg.size() >= 74 && Be32At(sPkg, 9) == 201);
        return sPkg;
    }
    // True once the peer has closed (end of stream or reset) within iMs.
    bool PeerClosed(int iMs = 3000, const std::function<void()>& fnStep = nullptr) {
        return WaitFor(
            [&] {
                char c;
                const ssize_t lLen = recv(m_iFd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
                return lLen == 0 || (lLen < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            iMs, fnStep);
    }
    void Close() {
        if (m_iFd >= 0)
            close(m_iFd);
        m_iFd = -1;
    }

private:
    int m_iFd = -1;
    std::string m_sPending;
};

// The connection server: a listener on a loopback address at port 9988. The
// agent probes an address (connect, close) before it links to it, so the
// link is the accepted connection that is still open.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::string& sIp) : m_sIp(sIp) {
        m_iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int iOn = 1;
        setsockopt(m_iFd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(kServerPort);
        inet_pton(AF_INET, sIp.c_str(), &stAddr.sin_addr);
        if (bind(m_iFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
            listen(m_iFd, 16) != 0) {
            close(m_iFd);
            m_iFd = -1;
        }
    }
    ~LoopbackServer() {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    bool Ok() const { return m_iFd >= 0; }
    const std::string& Ip() const { return m_sIp; }

    // The agent's link, accepted within iMs.
    Conn AcceptLink(int iMs = 5000, const std::function<void()>& fnStep = nullptr) {
        Conn stLink;
        WaitFor(
            [&] {
                int iFd;
                while ((iFd = accept4(m_iFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                    Conn stNew(iFd);
                    if (!stNew.PeerClosed(20))
                        stLink = std::move(stNew);
                }
                return stLink.Ok();
            },
            iMs, fnStep);
        return stLink;
    }

private:
    std::string m_sIp;
    int m_iFd = -1;
};

// A base directory for one agent whose only server address is sServerIp
// (the fixed test list, so no other address is ever tried); with bConf a
// configuration file that makes the log take every level.
using satest::AgentLog;
using satest::LayOutBase;

}  // namespace agenttest
