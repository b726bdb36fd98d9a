// relay_floor: the least a relay of 1 KiB user-data packages costs on this
// machine, to set the agent's CPU per package against. One thread does only
// what any relay of these packages must do, with the agent's own libraries:
//   - read the plugin's packages from a UNIX stream socket (64 KiB reads, as
//     the socket framework reads) and cut them by their length field;
//   - per package: LZ4 the body, encrypt it with the link's cipher, one
//     send() of head and body on a loopback TCP socket;
//   - read the server's answers from TCP, decrypt each one's result record
//     and send() the answer to the plugin;
//   - wait on epoll between rounds.
// Its CPU (the thread's own clock) over all packages is the floor. The plugin
// and the server are threads of this program whose CPU is not counted; the
// plugin keeps at most WINDOW packages unanswered, as nothing here buffers.
//
//   relay_floor [packages] [content-bytes] [wire-bytes] [packages-per-second]
//
// wire-bytes sizes the encrypted part so that a package takes that many bytes
// on the wire (0: what fields and compressed content take); a rate paces the
// plugin (0: as fast as the window allows). Prints one line: µs per package
// for the whole floor and for its parts (the UNIX hop, the TCP hop, LZ4 and
// the cipher measured alone).
#include <arpa/inet.h>
#include <lz4.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "util/net_mgr_bytes.h"
#include "util/oi_symmetry.h"

namespace {

constexpr uint32_t HEAD_LEN = 74;        // the V5 head
constexpr uint32_t RSP_HEAD_LEN = 110;   // the head and the common answer head
constexpr uint32_t RSP_CIPHER_LEN = 24;  // the server's result record (8 bytes), encrypted
constexpr uint32_t ANSWER_LEN = RSP_HEAD_LEN + RSP_CIPHER_LEN + 1;  // from the server
constexpr uint32_t PLUGIN_ANSWER_LEN = RSP_HEAD_LEN + 8 + 1;        // to the plugin, in clear
constexpr uint32_t BODY_FIELDS = 36;  // the user-data record's fields before the content
constexpr uint32_t LZ4_HEAD = 14;     // the agent's header before an LZ4 block
constexpr uint32_t WINDOW = 256;
constexpr size_t READ_CHUNK = 65536;
const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

double ThreadCpuUs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

using netmgr_bytes::LoadBe32;
using netmgr_bytes::StoreBe32;

// A plugin package: STX, length, head, body (fields and the sample plugins'
// content pattern), ETX.
std::vector<uint8_t> MakePackage(uint32_t ulSeq, uint32_t ulContent) {
    std::vector<uint8_t> v(HEAD_LEN + BODY_FIELDS + ulContent + 1, 0);
    v[0] = 0x02;
    StoreBe32(v.data() + 1, static_cast<uint32_t>(v.size()));
    uint8_t* pucContent = v.data() + HEAD_LEN + BODY_FIELDS;
    StoreBe32(pucContent, ulSeq);
    for (uint32_t i = 4; i < ulContent; ++i)
        pucContent[i] = static_cast<uint8_t>('a' + (ulSeq + i) % 26);
    v.back() = 0x03;
    return v;
}

bool WriteAll(int iFd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t i = send(iFd, p, n, MSG_NOSIGNAL);
        if (i <= 0)
            return false;
        p += i;
        n -= static_cast<size_t>(i);
    }
    return true;
}

// Bytes of a stream cut into length-prefixed packages; calls f per package.
class Cutter {
public:
    template <class F>
    bool Read(int iFd, F&& f) {
        const ssize_t i = recv(iFd, m_v.data() + m_uHave, m_v.size() - m_uHave, 0);
        if (i <= 0)
            return false;
        m_uHave += static_cast<size_t>(i);
        size_t uOff = 0;
        while (m_uHave - uOff >= 5) {
            const uint32_t ulLen = LoadBe32(m_v.data() + uOff + 1);
            if (m_uHave - uOff < ulLen)
                break;
            f(m_v.data() + uOff, ulLen);
            uOff += ulLen;
        }
        memmove(m_v.data(), m_v.data() + uOff, m_uHave - uOff);
        m_uHave -= uOff;
        return true;
    }

private:
    std::vector<uint8_t> m_v = std::vector<uint8_t>(READ_CHUNK + 65536);
    size_t m_uHave = 0;
};

struct Window {
    std::mutex m;
    std::condition_variable cv;
    uint32_t ulAnswered = 0;
};

// Sends ulCount packages, at most WINDOW unanswered; with a rate, in bursts
// each millisecond as the sample plugin's millisecond timer does.
void Plugin(int iFd, uint32_t ulCount, uint32_t ulContent, uint32_t ulRate, Window* pW) {
    const std::vector<uint8_t> vPkg = MakePackage(1, ulContent);
    const auto tStart = std::chrono::steady_clock::now();
    for (uint32_t ul = 0; ul < ulCount; ++ul) {
        if (ulRate != 0) {
            const auto tDue = tStart + std::chrono::microseconds(uint64_t{ul} * 1000000 / ulRate);
            if (tDue > std::chrono::steady_clock::now())
                std::this_thread::sleep_until(tDue + std::chrono::microseconds(500));
        }
        std::unique_lock<std::mutex> lk(pW->m);
        pW->cv.wait(lk, [&] { return ul - pW->ulAnswered < WINDOW; });
        lk.unlock();
        if (!WriteAll(iFd, vPkg.data(), vPkg.size()))
            return;
    }
}

void PluginAnswers(int iFd, uint32_t ulCount, Window* pW) {
    Cutter c;
    uint32_t ulGot = 0;
    while (ulGot < ulCount && c.Read(iFd, [&](const uint8_t*, uint32_t) { ++ulGot; })) {
        std::lock_guard<std::mutex> lk(pW->m);
        pW->ulAnswered = ulGot;
        pW->cv.notify_one();
    }
}

// Answers each package with its own send, as the test server does.
void Server(int iFd, uint32_t ulCount) {
    Cutter c;
    uint8_t aucAnswer[ANSWER_LEN] = {0x02};
    StoreBe32(aucAnswer + 1, ANSWER_LEN);
    const uint8_t aucResult[8] = {0x08, 0x01, 0, 0, 0, 0, 0, 0};
    int iCipher = RSP_CIPHER_LEN;
    oi_symmetry_encrypt2(aucResult, sizeof(aucResult), KEY, aucAnswer + RSP_HEAD_LEN, &iCipher);
    aucAnswer[ANSWER_LEN - 1] = 0x03;
    uint32_t ulGot = 0;
    bool bOk = true;
    while (bOk && ulGot < ulCount)
        bOk = c.Read(iFd, [&](const uint8_t*, uint32_t) {
            ++ulGot;
            bOk = bOk && WriteAll(iFd, aucAnswer, ANSWER_LEN);
        });
}

// The relay's work on one package, as the agent does it: LZ4 the content,
// encrypt the record's fields and the compressed content, one send. With a
// wire size given, the encrypted part is sized so that the package takes
// that many bytes on the wire, as the agent's own packages did.
struct Packer {
    uint32_t ulPlain = 0;  // bytes to encrypt; 0: fields and compressed content
    std::vector<char> vPlain = std::vector<char>(70000);
    std::vector<uint8_t> vOut = std::vector<uint8_t>(70000);

    uint32_t Pack(const uint8_t* pucPkg, uint32_t ulLen) {
        const uint32_t ulContent = ulLen - HEAD_LEN - BODY_FIELDS - 1;
        memcpy(vPlain.data(), pucPkg + HEAD_LEN, BODY_FIELDS);
        const int iZ = LZ4_compress_default(
            reinterpret_cast<const char*>(pucPkg + HEAD_LEN + BODY_FIELDS),
            vPlain.data() + BODY_FIELDS + LZ4_HEAD, static_cast<int>(ulContent),
            static_cast<int>(vPlain.size() - BODY_FIELDS - LZ4_HEAD));
        const int iPlain = ulPlain != 0 ? static_cast<int>(ulPlain)
                                        : static_cast<int>(BODY_FIELDS + LZ4_HEAD) + iZ;
        int iCipher = static_cast<int>(vOut.size() - HEAD_LEN - 1);
        oi_symmetry_encrypt2(reinterpret_cast<const uint8_t*>(vPlain.data()), iPlain, KEY,
                             vOut.data() + HEAD_LEN, &iCipher, nullptr);
        memcpy(vOut.data(), pucPkg, HEAD_LEN);
        const uint32_t ulOut = HEAD_LEN + static_cast<uint32_t>(iCipher) + 1;
        StoreBe32(vOut.data() + 1, ulOut);
        vOut[ulOut - 1] = 0x03;
        return ulOut;
    }
};

rusage ThreadUsage() {
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru;
}

double Us(const timeval& tv) {
    return tv.tv_sec * 1e6 + static_cast<double>(tv.tv_usec);
}

// Of the relay thread, per package: context switches and kernel time.
double g_dRelaySwitches = 0;
double g_dRelayKernelUs = 0;

double RelayUs(int iUnix, int iTcp, uint32_t ulCount, uint32_t ulPlain) {
    const int iEp = epoll_create1(0);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = iUnix;
    epoll_ctl(iEp, EPOLL_CTL_ADD, iUnix, &ev);
    ev.data.fd = iTcp;
    epoll_ctl(iEp, EPOLL_CTL_ADD, iTcp, &ev);
    Cutter cPlugin, cServer;
    Packer stPacker;
    stPacker.ulPlain = ulPlain;
    uint8_t aucAnswer[ANSWER_LEN];
    uint32_t ulRelayed = 0;
    bool bOk = true;
    const double dStart = ThreadCpuUs();
    const rusage stUse0 = ThreadUsage();
    while (bOk && ulRelayed < ulCount) {
        epoll_event aEv[8];
        const int n = epoll_wait(iEp, aEv, 8, 5000);
        if (n <= 0)
            break;
        for (int i = 0; i < n && bOk; ++i) {
            if (aEv[i].data.fd == iUnix)
                bOk = cPlugin.Read(iUnix, [&](const uint8_t* p, uint32_t ulLen) {
                    const uint32_t ulOut = stPacker.Pack(p, ulLen);
                    WriteAll(iTcp, stPacker.vOut.data(), ulOut);
                });
            else
                bOk = cServer.Read(iTcp, [&](const uint8_t* p, uint32_t ulLen) {
                    // The result record is decrypted; the plugin gets it in clear.
                    int iPlain = sizeof(aucAnswer) - RSP_HEAD_LEN;
                    oi_symmetry_decrypt2(p + RSP_HEAD_LEN,
                                         static_cast<int>(ulLen - RSP_HEAD_LEN - 1), KEY,
                                         aucAnswer + RSP_HEAD_LEN, &iPlain);
                    memcpy(aucAnswer, p, RSP_HEAD_LEN);
                    StoreBe32(aucAnswer + 1, PLUGIN_ANSWER_LEN);
                    aucAnswer[PLUGIN_ANSWER_LEN - 1] = 0x03;
                    WriteAll(iUnix, aucAnswer, PLUGIN_ANSWER_LEN);
                    ++ulRelayed;
                });
        }
    }
    const double dUs = ThreadCpuUs() - dStart;
    const rusage stUse1 = ThreadUsage();
    g_dRelaySwitches = static_cast<double>(stUse1.ru_nvcsw + stUse1.ru_nivcsw - stUse0.ru_nvcsw -
                                           stUse0.ru_nivcsw) /
                       ulCount;
    g_dRelayKernelUs = (Us(stUse1.ru_stime) - Us(stUse0.ru_stime)) / ulCount;
    close(iEp);
    return ulRelayed == ulCount ? dUs / ulCount : -1;
}

// One hop alone: ulCount packages of ulLen bytes written one send each by a
// peer thread and read by this thread in 64 KiB reads, plus one send back
// of ulBackLen per package; returns this thread's µs per package.
double HopUs(int iMine, int iPeer, uint32_t ulCount, uint32_t ulLen, uint32_t ulBackLen) {
    std::thread tPeer([&] {
        std::vector<uint8_t> v = MakePackage(1, ulLen - HEAD_LEN - BODY_FIELDS - 1);
        for (uint32_t ul = 0; ul < ulCount; ++ul)
            if (!WriteAll(iPeer, v.data(), v.size()))
                return;
    });
    std::thread tDrain([&] {
        std::vector<uint8_t> v(READ_CHUNK);
        uint64_t ullWant = uint64_t{ulCount} * ulBackLen, ullGot = 0;
        while (ullGot < ullWant) {
            const ssize_t i = recv(iPeer, v.data(), v.size(), 0);
            if (i <= 0)
                return;
            ullGot += static_cast<uint64_t>(i);
        }
    });
    Cutter c;
    std::vector<uint8_t> vBack(ulBackLen, 0);
    uint32_t ulGot = 0;
    const double dStart = ThreadCpuUs();
    while (ulGot < ulCount && c.Read(iMine, [&](const uint8_t*, uint32_t) {
        ++ulGot;
        WriteAll(iMine, vBack.data(), vBack.size());
    })) {
    }
    const double dUs = ThreadCpuUs() - dStart;
    tPeer.join();
    tDrain.join();
    return dUs / ulCount;
}

bool TcpPair(int* piA, int* piB) {
    const int iListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(iListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(iListen, 1) != 0 ||
        getsockname(iListen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return false;
    *piA = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(*piA, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
        return false;
    *piB = accept(iListen, nullptr, nullptr);
    close(iListen);
    return *piB >= 0;  // default options, as the agent's and the server's sockets
}

template <class F>
double LoopUs(uint32_t ulCount, F&& f) {
    const double dStart = ThreadCpuUs();
    for (uint32_t ul = 0; ul < ulCount; ++ul) f();
    return (ThreadCpuUs() - dStart) / ulCount;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t ulCount = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 200000;
    const uint32_t ulContent = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 1024;
    const uint32_t ulWireWanted = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 0;
    const uint32_t ulRate = argc > 4 ? static_cast<uint32_t>(atoi(argv[4])) : 0;
    int aiUnix[2], iTcpA, iTcpB;
    if (ulCount == 0 || ulContent < 4 || ulContent > 10240 ||
        (ulWireWanted != 0 && (ulWireWanted < 128 || ulWireWanted > 60000)) ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, aiUnix) != 0 || !TcpPair(&iTcpA, &iTcpB)) {
        fprintf(stderr, "relay_floor: bad arguments or cannot set up\n");
        return 1;
    }
    const uint32_t ulPlain = ulWireWanted != 0 ? ulWireWanted - HEAD_LEN - 1 - 10 - 7 : 0;
    Window stW;
    std::thread tPlugin(Plugin, aiUnix[1], ulCount, ulContent, ulRate, &stW);
    std::thread tAnswers(PluginAnswers, aiUnix[1], ulCount, &stW);
    std::thread tServer(Server, iTcpB, ulCount);
    const double dFloor = RelayUs(aiUnix[0], iTcpA, ulCount, ulPlain);
    tPlugin.join();
    tAnswers.join();
    tServer.join();

    // The parts, each alone on the same sockets, unpaced.
    const std::vector<uint8_t> vPkg = MakePackage(1, ulContent);
    const uint32_t ulPkgLen = static_cast<uint32_t>(vPkg.size());
    Packer stPacker;
    stPacker.ulPlain = ulPlain;
    const uint32_t ulWire = stPacker.Pack(vPkg.data(), ulPkgLen);
    const double dUnix = HopUs(aiUnix[0], aiUnix[1], ulCount, ulPkgLen, PLUGIN_ANSWER_LEN);
    const double dTcp = HopUs(iTcpB, iTcpA, ulCount, ulWire, ANSWER_LEN);
    std::vector<char> vZ(LZ4_compressBound(static_cast<int>(ulContent)));
    const double dLz4 = LoopUs(ulCount, [&] {
        LZ4_compress_default(reinterpret_cast<const char*>(vPkg.data() + HEAD_LEN + BODY_FIELDS),
                             vZ.data(), static_cast<int>(ulContent), static_cast<int>(vZ.size()));
    });
    const int iPlain = static_cast<int>(ulWire - HEAD_LEN - 1 - 10);
    std::vector<uint8_t> vC(static_cast<size_t>(iPlain) + 64);
    const double dCipher = LoopUs(ulCount, [&] {
        int iOut = static_cast<int>(vC.size());
        oi_symmetry_encrypt2(vPkg.data(), iPlain, KEY, vC.data(), &iOut, nullptr);
    });
    for (int iFd : {aiUnix[0], aiUnix[1], iTcpA, iTcpB}) close(iFd);
    if (dFloor < 0) {
        fprintf(stderr, "relay_floor: the relay stalled\n");
        return 1;
    }
    printf(
        "floor %.2f us per package (%.2f in the kernel) of %u bytes (%u on the wire, %s): unix hop "
        "%.2f, "
        "tcp hop %.2f, lz4 %.2f, cipher %.2f; %.3f context switches per package\n",
        dFloor, g_dRelayKernelUs, ulPkgLen, ulWire, ulRate != 0 ? "paced" : "unpaced", dUnix, dTcp,
        dLz4, dCipher, g_dRelaySwitches);
    return 0;
}
