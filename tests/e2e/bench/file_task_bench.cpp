// A 96 MiB archive through a task (download, digest check, unpack) from the
// local test server while a local program relays user data (301) through
// the agent the whole time. Prints:
//   - the longest and the 99th-percentile relay round trip (a stalled loop
//     shows here; goal: the longest under 50 ms),
//   - the download rate (first to last 601 request at the server) against
//     the bare cipher's rate over the same bytes in this run (goal >= 0.5x),
//   - the agent's largest resident set seen during the task.
// Not a test: it asserts nothing and sets no timing goal of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/digest.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"
#include "tests/e2e/e2e_env.h"
#include "util/oi_symmetry.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kEntryBytes = 24U << 20;  // 96 MiB in all: below the 100 MiB limit
constexpr uint32_t kPluginId = 1001;
constexpr int kEntries = 4;
constexpr size_t kSection = 10240;

// Four stored (not deflated) entries of pseudo-random bytes: 100 MiB.
bool MakeArchive(const std::string& sPath) {
    zipFile pZip = zipOpen64(sPath.c_str(), APPEND_STATUS_CREATE);
    if (pZip == nullptr)
        return false;
    std::vector<unsigned char> vec(1U << 20);
    uint64_t ullX = 88172645463325252ULL;
    bool bOk = true;
    for (int e = 0; e < kEntries && bOk; ++e) {
        zip_fileinfo st = {};
        const std::string sName = "part" + std::to_string(e) + ".bin";
        bOk = zipOpenNewFileInZip64(pZip, sName.c_str(), &st, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                    1) == ZIP_OK;
        for (size_t ulDone = 0; bOk && ulDone < kEntryBytes; ulDone += vec.size()) {
            for (unsigned char& c : vec) {
                ullX ^= ullX << 13;
                ullX ^= ullX >> 7;
                ullX ^= ullX << 17;
                c = static_cast<unsigned char>(ullX);
            }
            bOk =
                zipWriteInFileInZip(pZip, vec.data(), static_cast<unsigned>(vec.size())) == ZIP_OK;
        }
        bOk = bOk && zipCloseFileInZip(pZip) == ZIP_OK;
    }
    return zipClose(pZip, nullptr) == ZIP_OK && bOk;
}

// The cipher alone over ulBytes in section-sized blocks, MB/s (encrypt and
// decrypt: the server encrypts, the agent decrypts).
double CipherRate(size_t ulBytes) {
    const uint8_t aucKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> vIn(kSection, 0x5A), vEnc(kSection + 64), vOut(kSection + 64);
    const auto t0 = Clock::now();
    for (size_t ulDone = 0; ulDone < ulBytes; ulDone += kSection) {
        int iEnc = static_cast<int>(vEnc.size()), iOut = static_cast<int>(vOut.size());
        oi_symmetry_encrypt2(vIn.data(), static_cast<int>(kSection), aucKey, vEnc.data(), &iEnc);
        oi_symmetry_decrypt2(vEnc.data(), iEnc, aucKey, vOut.data(), &iOut);
    }
    const double dSecs = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(ulBytes) / 1e6 / dSecs;
}

// A V5 request as a plugin writes it: head, encoded record, end byte.
template <class T>
std::string Packet(uint32_t ulCmd, uint32_t ulSeq, const T& stRec) {
    std::string s(MAX_PKG_LEN, '\0');
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.stTulipHead_V0.ulCmd = ulCmd;
    stHead.stTulipHead_V0.ulPluginId = kPluginId;
    stHead.stTulipHead_V0.usSysID = 1;
    stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    stHead.stTulipHead_V0.ulSeq = ulSeq;
    stHead.stTulipHead_V0.ulSessId = ulSeq;
    int iLen = static_cast<int>(s.size() - sizeof(tTulipHead) - 1);
    TulipEncode(TulipDescOf<T>::stDesc, &stRec, reinterpret_cast<uint8_t*>(&s[sizeof(tTulipHead)]),
                &iLen);
    stHead.ulLength = static_cast<uint32_t>(sizeof(tTulipHead) + iLen + 1);
    s.resize(stHead.ulLength);
    TulipHeadSwap(&stHead);
    memcpy(&s[0], &stHead, sizeof(stHead));
    s.back() = static_cast<char>(TULIP_ETX);
    return s;
}

// Relays one package at a time and records each round trip (ms) until told to stop.
struct RoundTrip {
    double dWallSecs;  // when it ended, on the wall clock the server stamps its lines with
    double dMs;
};

double WallSecs() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Relay(const std::string& sSock, const std::atomic<bool>& bStop,
           std::vector<RoundTrip>* pvTrips, int* piLost) {
    const int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sSock.c_str());
    if (iFd < 0 || connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        *piLost = -1;
        return;
    }
    // A heartbeat first, so the agent knows this socket as the plugin's.
    const tPlugInHbReq stHb = {static_cast<uint32_t>(getpid()), 0};
    const std::string sHb = Packet(305, 1, stHb);
    send(iFd, sHb.data(), sHb.size(), MSG_NOSIGNAL);
    static tDPRpUserDataReq s_stData;
    s_stData.ulPluginId = kPluginId;
    s_stData.ulProtoVer = 1;
    s_stData.stData.usContentLen = 512;
    char acBuf[MAX_PKG_LEN];
    for (uint32_t ulSeq = 2; !bStop; ++ulSeq) {
        recv(iFd, acBuf, sizeof(acBuf),
             MSG_DONTWAIT);  // what came since, the heartbeat answer first
        s_stData.stData.ulDataSeq = ulSeq;
        const std::string sPkg = Packet(301, ulSeq, s_stData);
        const auto t0 = Clock::now();
        if (send(iFd, sPkg.data(), sPkg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sPkg.size()))
            break;
        pollfd st = {iFd, POLLIN, 0};
        if (poll(&st, 1, 5000) != 1 || recv(iFd, acBuf, sizeof(acBuf), 0) <= 0) {
            ++*piLost;
            continue;
        }
        pvTrips->push_back(
            {WallSecs(), std::chrono::duration<double, std::milli>(Clock::now() - t0).count()});
        poll(nullptr, 0, 5);  // pacing: about 150 packages a second
    }
    close(iFd);
}

long RssKiB(pid_t iPid) {
    std::ifstream in("/proc/" + std::to_string(iPid) + "/status");
    for (std::string s; std::getline(in, s);)
        if (s.rfind("VmRSS:", 0) == 0)
            return std::stol(s.substr(6));
    return 0;
}

}  // namespace

int main() {
    satest::TempDir stFiles("bench_files");
    const std::string sZip = stFiles.File("big.zip");
    if (!MakeArchive(sZip)) {
        fprintf(stderr, "cannot write the archive\n");
        return 1;
    }
    const std::string sData = satest::ReadAll(sZip);
    char szMd5[33];
    Md5Hex(sData.data(), sData.size(), szMd5);
    const double dCipher = CipherRate(sData.size());

    e2e::Server srv;
    const std::string sMd5 = szMd5;
    if (!srv.Start("127.0.101.200", {"--files", stFiles.Path(), "--task",
                                     "9:sleep -t 3000\\ndownload -f big.zip -m " + sMd5 +
                                         "\\nuncompress -f big.zip -m " + sMd5 + " -d big"})) {
        fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    e2e::Agent agent;
    agent.SetLogLevel(8);  // warnings and up: no line per section
    if (!agent.Start({"127.0.101.200"}) || !srv.WaitCmd(801, e2e::Ms(15000))) {
        fprintf(stderr, "no heartbeat\n");
        return 1;
    }
    std::atomic<bool> bStop{false};
    std::vector<RoundTrip> vTrips;
    int iLost = 0;
    std::thread th(Relay, agent.File("zuzazevu/brisca-agent-v5.unix"), std::cref(bStop), &vTrips,
                   &iLost);
    long lRss = 0;
    const auto tEnd = Clock::now() + std::chrono::minutes(10);
    bool bDone = false;
    while (!bDone && Clock::now() < tEnd) {
        lRss = std::max(lRss, RssKiB(agent.Pid()));
        bDone = srv.WaitPkt([](const e2e::Json& j) { return j["cmd"] == 750; }, e2e::Ms(200));
    }
    bStop = true;
    th.join();
    double dFirst = 0, dLast = 0;
    for (const e2e::Json& j : srv.PktsOf(601, e2e::Ms(0))) {
        const double d = j["t"].get<double>();
        dFirst = dFirst == 0 ? d : std::min(dFirst, d);
        dLast = std::max(dLast, d);
    }
    const std::vector<e2e::Json> v750 = srv.PktsOf(750, e2e::Ms(0));
    const int iRet = v750.empty() ? -1 : v750[0]["body"]["ulRet"].get<int>();
    // Round trips while the task sleeps (before its first 601) are the
    // machine's own noise; those after it show what the file work costs.
    std::vector<double> vIdle, vBusy;
    for (const RoundTrip& st : vTrips) (st.dWallSecs < dFirst ? vIdle : vBusy).push_back(st.dMs);
    const auto fnStats = [](std::vector<double>& v, const char* pszWhen) {
        std::sort(v.begin(), v.end());
        printf("relay round trips %s: %zu, longest: %.1f ms, p99: %.1f ms, median: %.1f ms\n",
               pszWhen, v.size(), v.empty() ? 0 : v.back(), v.empty() ? 0 : v[v.size() * 99 / 100],
               v.empty() ? 0 : v[v.size() / 2]);
    };
    const double dRate =
        dLast > dFirst ? static_cast<double>(sData.size()) / 1e6 / (dLast - dFirst) : 0;
    printf("task result: %d (0 = downloaded, checked and unpacked)\n", iRet);
    fnStats(vIdle, "before the transfer");
    fnStats(vBusy, "during download, check and unpack");
    printf("relay packages lost: %d\n", iLost);
    printf("download: %.1f MB in %.2f s = %.1f MB/s; bare cipher %.1f MB/s; ratio %.2f\n",
           static_cast<double>(sData.size()) / 1e6, dLast - dFirst, dRate, dCipher,
           dCipher > 0 ? dRate / dCipher : 0);
    printf("agent resident set, largest seen: %.1f MiB\n", static_cast<double>(lRss) / 1024);
    agent.Term();
    return iRet == 0 ? 0 : 1;
}
