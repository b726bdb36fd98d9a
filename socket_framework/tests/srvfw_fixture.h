// A framework under test: real sockets in a temp directory and on loopback,
// the loop driven iteration by iteration, every callback recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "srv_framework.h"

namespace srvfw_test {

// Packages in these tests: a 4-byte big-endian total length, then the body.
constexpr int kHeadLen = 4;
std::string MakePkg(const std::string& sBody);
std::string MakeHead(uint32_t uiTotalLen);

// What the callbacks saw, and how they answer.
struct Recorder {
    std::vector<std::string> vPkgs;
    std::vector<tSocketContext*> vAccepted;
    std::vector<std::pair<int, std::string>> vCloses;  // name, reason ("<null>" for none)
    std::vector<int> vConnects;
    std::vector<int> vConnectErrors;
    std::vector<std::string> vUdp;
    int iLoops = 0;
    bool bRejectHead = false;  // heads starting with 0xFF are refused when set
};
extern Recorder* g_pRec;

// Creates a directory under TMPDIR and removes it with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_sPath; }
    std::string File(const std::string& sName) const { return m_sPath + "/" + sName; }

private:
    std::string m_sPath;
};

// Blocking client helpers; -1 on failure.
int UnixConnect(const std::string& sPath);
int TcpConnect(uint16_t usPort);
// A loopback port with nothing listening (bound once, then released).
uint16_t FreeLoopbackPort();
// A listening loopback TCP socket; its port in *pusPort.
int TcpListen(uint16_t* pusPort);
bool WriteAll(int iFd, const std::string& sData);
// True when the peer has closed (read returns 0) within the loop's pumping.
bool PeerClosed(int iFd);

tSocketDefine UnixDef(const std::string& sPath, int iName, int iHeadLen = kHeadLen);
tSocketDefine TcpDef(uint16_t usPort, int iName, int iHeadLen = kHeadLen);

class FwTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Init + Start with these definitions; the framework log goes to the temp dir.
    void Start(const std::vector<tSocketDefine>& vListen, int iMaxAccept,
               const std::vector<tSocketDefine>& vUdp = {},
               const std::vector<tSocketDefine>& vClt = {});
    // Runs loop iterations until bDone() or the deadline; true when done.
    bool Pump(const std::function<bool()>& bDone, int iTimeoutMs = 5000);
    std::string FwLog() const;
    // Starts on a UNIX listener and connects to it: the peer's descriptor,
    // with the accepted connection's context and user data; -1 on failure.
    int StartWithAcceptedPeer(tSocketContext** ppstCtx, char** ppUserInfo);

    TempDir m_oDir;
    LogFile m_stLog{};
    Recorder m_oRec;
};

}  // namespace srvfw_test
