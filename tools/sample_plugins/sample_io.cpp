/*
 * Shared running code for sample plugins: ParseSampleOpts takes defaults from the executable's
 * path, then options from argv or the environment, clamps them and may send stdout to a log file.
 * RunSample then connects through ConnectAgent and runs one loop that interleaves heartbeats,
 * paced user data and reads from the agent, while the plugin's tSampleLink callbacks build and
 * parse packets. WriteAll and ReadAll turn the blocking stream into whole-buffer transfers,
 * ReadAll bounded by a poll before each piece. One static tSampleCounts is shared by the loop,
 * which stamps send times, and the plugin's reader, which may time answers with NoteAnswer.
 */
#include "sample_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// "<base>/plugins/sapNNNN" gives the id and "<base>/zuzazevu/<name>".
void DefaultsFromExe(const char* pszSocketName, tSampleOpts* pstOpts) {
    char szExe[PATH_MAX];
    // readlink writes no terminator, hence the size minus one and the explicit NUL below; on
    // failure the tSampleOpts defaults stand.
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n <= 0)
        return;
    szExe[n] = '\0';
    std::string sExe(szExe);
    // Example: "/opt/x/plugins/sap0042" gives sName "sap0042", id 42, sDir "/opt/x/plugins" and
    // socket "/opt/x/zuzazevu/<name>"; "sap" with no digits gives id 0, which ParseSampleOpts
    // rejects unless -i is given.
    const size_t ulSlash = sExe.rfind('/');
    const std::string sName = sExe.substr(ulSlash + 1);
    if (sName.compare(0, 3, "sap") == 0)
        pstOpts->ulPluginId = static_cast<uint32_t>(strtoul(sName.c_str() + 3, nullptr, 10));
    const std::string sDir = sExe.substr(0, ulSlash);  // <base>/plugins
    const size_t ulBase = sDir.rfind('/');
    if (ulBase != std::string::npos)
        pstOpts->sSocket = sDir.substr(0, ulBase) + "/zuzazevu/" + pszSocketName;
}

}  // namespace

// Started by the agent a plugin gets no arguments: its options may then come
// from SAMPLE_PLUGIN_OPTS_<id> or SAMPLE_PLUGIN_OPTS, and its output may go
// to "<SAMPLE_PLUGIN_LOG>/sap<id>.out".
std::vector<std::string> EnvArgs(uint32_t ulPluginId) {
    const std::string sOwn = "SAMPLE_PLUGIN_OPTS_" + std::to_string(ulPluginId);
    // An id-specific variable that is set but empty still wins, yielding no options and hiding the
    // generic one.
    const char* psz = getenv(sOwn.c_str());
    if (psz == nullptr)
        psz = getenv("SAMPLE_PLUGIN_OPTS");
    std::vector<std::string> v;
    std::istringstream ss(psz != nullptr ? psz : "");
    // Splits on whitespace with no quoting, so no argument can contain a space.
    for (std::string s; ss >> s;) v.push_back(s);
    return v;
}

void RedirectOutput(uint32_t ulPluginId) {
    const char* pszDir = getenv("SAMPLE_PLUGIN_LOG");
    if (pszDir == nullptr || ulPluginId == 0)
        return;
    const std::string sFile = std::string(pszDir) + "/sap" + std::to_string(ulPluginId) + ".out";
    // Appending lets several runs of the same plugin share one file; line buffering makes each
    // line reach it promptly.
    if (freopen(sFile.c_str(), "a", stdout) != nullptr)
        setvbuf(stdout, nullptr, _IOLBF, 0);
}

bool ParseSampleOpts(int argc, char** argv, const char* pszSocketName, tSampleOpts* pstOpts) {
    // Defaults come first so that -s and -i given as options override them.
    DefaultsFromExe(pszSocketName, pstOpts);
    std::vector<std::string> vEnv;
    std::vector<char*> vArgv;
    // Only with no arguments at all; vEnv must outlive getopt since vArgv points into its strings.
    // Example: SAMPLE_PLUGIN_OPTS="-r 5 -n 10" gives {argv[0], "-r", "5", "-n", "10", nullptr} and
    // argc 5.
    if (argc <= 1) {
        vEnv = EnvArgs(pstOpts->ulPluginId);
        vArgv.push_back(argv[0]);
        for (std::string& s : vEnv) vArgv.push_back(&s[0]);
        vArgv.push_back(nullptr);
        argc = static_cast<int>(vArgv.size() - 1);
        argv = vArgv.data();
    }
    int iOpt;
    while ((iOpt = getopt(argc, argv, "s:i:r:z:n:f:b:c:m:kq")) != -1) {
        switch (iOpt) {
            case 's':
                pstOpts->sSocket = optarg;
                break;
            case 'i':
                pstOpts->ulPluginId = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'r':
                pstOpts->dRate = strtod(optarg, nullptr);
                break;
            case 'z':
                pstOpts->ulSize = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'n':
                pstOpts->ulCount = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'f':
                pstOpts->ulFuncId = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'b':
                pstOpts->ulHbSecs = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'c':
                pstOpts->ulSpinMs = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'm':
                pstOpts->ulAllocMiB = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
                break;
            case 'k':
                pstOpts->bBurn = true;
                break;
            case 'q':
                pstOpts->bQuiet = true;
                break;
            default:
                fprintf(stderr,
                        "usage: %s [-s socket] [-i plugin_id] [-r packages_per_second] "
                        "[-z content_bytes] [-n count] [-f func_id] [-b heartbeat_secs] [-c "
                        "spin_ms] [-m alloc_mib] [-k] [-q]\n",
                        argv[0]);
                return false;
        }
    }
    // At least 4 bytes so FillContent's leading sequence number fits; at most 10240 to match the
    // sample plugins' content buffers.
    if (pstOpts->ulSize > 10240)
        pstOpts->ulSize = 10240;
    if (pstOpts->ulSize < 4)
        pstOpts->ulSize = 4;
    // A zero interval would send a heartbeat on every pass of RunSample's loop.
    if (pstOpts->ulHbSecs == 0)
        pstOpts->ulHbSecs = 1;
    // Runs after parsing so an id given with -i names the log file.
    RedirectOutput(pstOpts->ulPluginId);
    return !pstOpts->sSocket.empty() && pstOpts->ulPluginId != 0;
}

int ConnectAgent(const std::string& sPath) {
    sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    // sun_path must also hold the terminator, so a path of exactly its size is refused.
    if (sPath.size() >= sizeof(stAddr.sun_path))
        return -1;
    memcpy(stAddr.sun_path, sPath.c_str(), sPath.size() + 1);
    // Fifty tries 200 ms apart give about ten seconds; each try uses a fresh socket, and poll with
    // no descriptors is just a sleep.
    for (int i = 0; i < 50; ++i) {
        const int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (iFd < 0)
            return -1;
        if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0)
            return iFd;
        close(iFd);
        poll(nullptr, 0, 200);
    }
    return -1;
}

bool WriteAll(int iFd, const void* p, size_t n) {
    const auto* puc = static_cast<const uint8_t*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE ending the
        // plugin; a short send resumes at the first unsent byte.
        const ssize_t w = send(iFd, puc, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        puc += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int WaitReadable(int iFd, int iTimeoutMs) {
    pollfd st = {iFd, POLLIN, 0};
    const int r = poll(&st, 1, iTimeoutMs);
    // An interrupted poll reports 0, so callers treat a signal like a time-out; hang-up or error
    // conditions make poll return above 0, and the following read reports them.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

bool ReadAll(int iFd, void* p, size_t n, int iTimeoutMs) {
    auto* puc = static_cast<uint8_t*>(p);
    while (n > 0) {
        // The time-out bounds each wait, not the whole read, so a slow trickle of bytes can take
        // longer than iTimeoutMs in all.
        if (WaitReadable(iFd, iTimeoutMs) != 1)
            return false;
        const ssize_t r = read(iFd, puc, n);
        if (r < 0 && errno == EINTR)
            continue;
        // A read of 0 is end of stream, reported as failure.
        if (r <= 0)
            return false;
        puc += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

uint64_t NowUs() {
    timespec st;
    // Monotonic, so changes of the wall clock disturb neither pacing nor round-trip times.
    clock_gettime(CLOCK_MONOTONIC, &st);
    return static_cast<uint64_t>(st.tv_sec) * 1000000 + static_cast<uint64_t>(st.tv_nsec) / 1000;
}

uint64_t NowMs() {
    return NowUs() / 1000;
}

void NoteAnswer(tSampleCounts* pstCounts, uint32_t ulSeq) {
    // Package 4097 reuses the slot of package 1; a zero slot means not stamped or already
    // answered, so a duplicate answer is not timed twice.
    uint64_t& ullSent = pstCounts->aullSentUs[ulSeq % tSampleCounts::kRttRing];
    if (ullSent == 0)
        return;
    const uint64_t ullRtt = NowUs() - ullSent;
    ullSent = 0;
    pstCounts->ullRttSumUs += ullRtt;
    pstCounts->ullRttMaxUs = ullRtt > pstCounts->ullRttMaxUs ? ullRtt : pstCounts->ullRttMaxUs;
    ++pstCounts->ulRttCnt;
}

void Spin(uint32_t ulMs) {
    timespec st;
    // Counts processor time used by this process, not wall time, so a throttled plugin spins
    // longer by the clock; the clock is checked after each batch of 100000 additions.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &st);
    const uint64_t ullEnd = static_cast<uint64_t>(st.tv_sec) * 1000 + st.tv_nsec / 1000000 + ulMs;
    volatile uint64_t ull = 0;
    for (;;) {
        for (int i = 0; i < 100000; ++i) ull = ull + i;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &st);
        if (static_cast<uint64_t>(st.tv_sec) * 1000 + st.tv_nsec / 1000000 >= ullEnd)
            return;
    }
}

namespace {

// Takes and touches ulMiB of memory, kept to the end: a plugin over its
// memory group's limit is stopped by the kernel on the way.
void TakeMemory(uint32_t ulMiB) {
    static std::vector<std::vector<char>> s_vKept;
    // Building each 1 MiB block with the nonzero fill i|1 writes every byte, so the pages are
    // really backed; the static vector keeps them until exit.
    for (uint32_t i = 0; i < ulMiB; ++i) s_vKept.emplace_back(1 << 20, static_cast<char>(i | 1));
    printf("allocated=%u\n", ulMiB);
}

// Waits for the link until ullWakeMs; with bBurn the processor spins meanwhile.
int WaitLink(int iFd, uint64_t ullWakeMs, bool bBurn) {
    if (!bBurn) {
        const uint64_t ullNow = NowMs();
        // A wake time already past becomes a zero time-out, a mere check.
        return WaitReadable(iFd, ullWakeMs > ullNow ? static_cast<int>(ullWakeMs - ullNow) : 0);
    }
    volatile uint64_t ull = 0;
    for (;;) {
        // With bBurn the socket is checked without waiting between bursts of additions, returning
        // on readiness, failure or the wake time.
        const int iReady = WaitReadable(iFd, 0);
        if (iReady != 0 || NowMs() >= ullWakeMs)
            return iReady;
        for (int i = 0; i < 100000; ++i) ull = ull + i;
    }
}

}  // namespace

void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
    // Most significant byte first: 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint16_t GetBe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t GetBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void FillContent(uint32_t ulSeq, uint8_t* p, uint32_t ulSize) {
    PutBe32(p, ulSeq);
    // Example: ulSeq 1, ulSize 6 gives 00 00 00 01, then 'a'+5 = 'f' and 'a'+6 = 'g'.
    for (uint32_t i = 4; i < ulSize; ++i) p[i] = static_cast<uint8_t>('a' + (ulSeq + i) % 26);
}

// The answers' round trip since the last line, printed with each heartbeat.
void PrintRtt(tSampleCounts* pstCounts) {
    // Nothing timed since the last line means no line; the reset below makes each line cover one
    // interval, and the mean is rounded down.
    if (pstCounts->ulRttCnt == 0)
        return;
    printf("rtt answered=%u mean_us=%llu max_us=%llu\n", pstCounts->ulRttCnt,
           static_cast<unsigned long long>(pstCounts->ullRttSumUs / pstCounts->ulRttCnt),
           static_cast<unsigned long long>(pstCounts->ullRttMaxUs));
    pstCounts->ulRttCnt = 0;
    pstCounts->ullRttSumUs = pstCounts->ullRttMaxUs = 0;
}

int RunSample(int argc, char** argv, const char* pszSocketName, const tSampleLink& stLink) {
    // Line buffering shows each line at once even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    tSampleOpts stOpts;
    if (!ParseSampleOpts(argc, argv, pszSocketName, &stOpts))
        return 2;
    Spin(stOpts.ulSpinMs);
    const int iFd = ConnectAgent(stOpts.sSocket);
    if (iFd < 0) {
        fprintf(stderr, "cannot connect to %s\n", stOpts.sSocket.c_str());
        return 1;
    }
    printf("plugin %u pid %u connected to %s\n", stOpts.ulPluginId, getpid(),
           stOpts.sSocket.c_str());
    // Data is paced in microseconds; the wait for the next event in
    // milliseconds, so at high rates packages leave in bursts each millisecond.
    const uint64_t ullGapUs = stOpts.dRate > 0 ? static_cast<uint64_t>(1e6 / stOpts.dRate) : 0;
    uint64_t ullNextHb = NowMs();
    uint64_t ullDataUs = NowMs() * 1000;
    static tSampleCounts stCounts;  // 32 KiB of send times: not on the stack
    uint32_t ulHbSent = 0;
    for (;;) {
        const uint64_t ullNow = NowMs();
        if (ullNow >= ullNextHb) {
            // Runs before every heartbeat, the first included, when it prints nothing.
            PrintRtt(&stCounts);
            if (!stLink.pfnSendHb(iFd, stOpts))
                break;
            // Measured from this pass's time, so a late pass pushes later heartbeats back too.
            ullNextHb = ullNow + uint64_t{stOpts.ulHbSecs} * 1000;
            // The agent puts a plugin in its groups on its first heartbeat.
            if (++ulHbSent == 2 && stOpts.ulAllocMiB != 0)
                TakeMemory(stOpts.ulAllocMiB);
        }
        const bool bMore =
            ullGapUs != 0 && (stOpts.ulCount == 0 || stCounts.ulSent < stOpts.ulCount);
        if (bMore && ullNow * 1000 >= ullDataUs) {
            if (!stLink.pfnSendData(iFd, stOpts, ++stCounts.ulSent))
                break;
            // Stamped after the send, in the slot NoteAnswer looks up by sequence number.
            stCounts.aullSentUs[stCounts.ulSent % tSampleCounts::kRttRing] = NowUs();
            // The data clock advances by the gap rather than restarting from now, so after a late
            // wake the following passes catch up one package each.
            ullDataUs += ullGapUs;
            if (stCounts.ulSent == stOpts.ulCount)
                printf("sent=%u\n", stCounts.ulSent);
        }
        // With no data due, the heartbeat alone sets the wake time.
        const uint64_t ullNextData = bMore ? ullDataUs / 1000 : ullNextHb;
        const uint64_t ullWake = ullNextData < ullNextHb ? ullNextData : ullNextHb;
        const int iReady = WaitLink(iFd, ullWake, stOpts.bBurn);
        // A failed socket, or a read callback returning false, ends the loop and leads to the
        // summary.
        if (iReady < 0 || (iReady > 0 && !stLink.pfnReadOne(iFd, stOpts, &stCounts)))
            break;
    }
    printf("agent closed. sent=%u answered=%u\n", stCounts.ulSent, stCounts.ulAnswered);
    close(iFd);
    return 0;
}
