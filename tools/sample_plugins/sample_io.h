// What both sample plugins share: options, the agent's socket, whole writes,
// reads with a deadline and big-endian helpers. A plugin keeps one blocking
// connection and polls it, so a sample is a single small loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct tSampleOpts {
    std::string sSocket;      // -s: the agent's socket (default beside the base dir)
    uint32_t ulPluginId = 0;  // -i: default from the executable name "sapNNNN"
    double dRate = 0;         // -r: user-data packages per second (0: none)
    uint32_t ulSize = 64;     // -z: bytes of content per package
    uint32_t ulCount = 0;     // -n: stop sending after this many (0: no limit)
    uint32_t ulFuncId = 1;    // -f: function id of the data
    uint32_t ulHbSecs = 10;   // -b: seconds between heartbeats
    bool bQuiet = false;      // -q: print only the summary lines
    uint32_t ulSpinMs = 0;    // -c: spin the processor this long at start (limit tests)
    uint32_t ulAllocMiB = 0;  // -m: after the second heartbeat, take and touch this much memory
    bool bBurn = false;       // -k: spin the processor between events instead of waiting
};

// Parses the options; pszSocketName is the socket's file name in
// "<base>/zuzazevu". False (usage printed) on a bad option.
bool ParseSampleOpts(int argc, char** argv, const char* pszSocketName, tSampleOpts* pstOpts);

// Connects to the UNIX socket, retrying for up to ten seconds. -1 on failure.
int ConnectAgent(const std::string& sPath);
bool WriteAll(int iFd, const void* p, size_t n);
// Reads exactly n bytes, waiting at most iTimeoutMs for each; false on EOF,
// error or time-out.
bool ReadAll(int iFd, void* p, size_t n, int iTimeoutMs);
// Whether bytes are waiting within iTimeoutMs; -1 when the socket failed.
int WaitReadable(int iFd, int iTimeoutMs);

uint64_t NowMs();
// Busy for ulMs milliseconds of processor time.
void Spin(uint32_t ulMs);
void PutBe16(uint8_t* p, uint16_t v);
void PutBe32(uint8_t* p, uint32_t v);
uint16_t GetBe16(const uint8_t* p);
uint32_t GetBe32(const uint8_t* p);
// The content of package ulSeq: its number big-endian, then a letter pattern.
void FillContent(uint32_t ulSeq, uint8_t* p, uint32_t ulSize);

// Packages the plugin sent and answers it received, with the answers' round
// trip (send to answer, by the package's sequence number; a ring of send
// times, so an answer more than kRttRing packages late is not timed).
struct tSampleCounts {
    static constexpr uint32_t kRttRing = 4096;
    uint32_t ulSent = 0;
    uint32_t ulAnswered = 0;
    uint64_t aullSentUs[kRttRing] = {};
    uint64_t ullRttSumUs = 0;
    uint64_t ullRttMaxUs = 0;
    uint32_t ulRttCnt = 0;
};

uint64_t NowUs();
// Times the answer to package ulSeq.
void NoteAnswer(tSampleCounts* pstCounts, uint32_t ulSeq);

// What a sample plugin says on its link; RunSample does the rest.
struct tSampleLink {
    bool (*pfnSendHb)(int iFd, const tSampleOpts& stOpts);
    bool (*pfnSendData)(int iFd, const tSampleOpts& stOpts, uint32_t ulSeq);
    // One packet from the agent, printed; it may send (counted in ulSent) and
    // count answers. False when the link is gone or broken.
    bool (*pfnReadOne)(int iFd, const tSampleOpts& stOpts, tSampleCounts* pstCounts);
};

// The whole plugin: options, the connection, then heartbeats every -b
// seconds, user data at -r a second (-n in all) and the agent's packets
// until the link closes. Prints "sent=N" when -n is reached, with each
// heartbeat "rtt answered=N mean_us=A max_us=B" (the answers' round trip
// since the last such line) and "agent closed. sent=N answered=M" at the
// end; returns the exit status.
int RunSample(int argc, char** argv, const char* pszSocketName, const tSampleLink& stLink);
