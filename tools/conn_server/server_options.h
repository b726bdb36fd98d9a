// Command line of tulip-conn-server.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// A task (101) the server sends once, after the first heartbeat it answers.
struct tTaskPush {
    uint64_t ullTaskId;
    std::string sDesc;    // the action lines
    uint8_t ucActionCnt;  // the lines that hold a word
};

struct tServerOptions {
    uint32_t ulListenIp = 0x7F000001;  // 127.0.0.1
    uint16_t usPort = 9988;
    std::string sKeyFile;     // the development key file of the test group
    std::string sConfFile;    // remote configuration (402), JSON; empty: built-in
    uint32_t ulMasterIp = 0;  // 0: the server itself
    uint16_t usMasterPort = 0;
    uint32_t ulLbStatus = 0;     // 202 answers
    int64_t llClockOffset = 0;   // added to the server's clock in 801 answers
    bool bFixedSvrTime = false;  // 801 answers carry ulSvrTime as given
    uint32_t ulFixedSvrTime = 0;
    bool bHbUpdate = false;         // 801 answers carry action 1 ...
    uint32_t ulHbUpdateVer = 0;     // ... with this configuration version
    bool bHbDiscard = false;        // 801 answers carry action 2 ...
    uint32_t ulHbDiscardPct = 0;    // ... with this percentage
    std::vector<tTaskPush> vTasks;  // sent in this order
    std::string sFilesDir;          // 601 answers serve the files here
    std::string sUploadDir;         // files fetched after 603 go here
    std::string sFetchAs;           // 604 requests name this file instead
    int64_t llDlSkipSection = -1;   // a 601 for this section gets the next one
    // Misbehaviour.
    uint32_t ulDropAfter = 0;               // close a link at its N-th packet (0: never)
    std::set<uint32_t> setDropOn;           // close a link on these commands
    std::set<uint32_t> setSilent;           // never answer these commands
    std::map<uint32_t, uint32_t> mapError;  // answer these commands with this result
    std::set<uint32_t> setGarbage;          // a framed answer whose body is random bytes
    std::set<uint32_t> setGarbageRaw;       // random bytes that are no packet at all
    uint64_t ullMisbehaveLimit = 0;         // misbehaviour acts this often in all (0: always)
    uint32_t ulMaxConns = 20000;
    bool bQuiet = false;       // no line per packet
    uint32_t ulStatsSecs = 0;  // a stats line every N seconds (0: none)
};

// Parses argv. False with *psErr set (or empty for --help, with the usage
// in *psErr's place left to the caller).
bool ParseServerOptions(int argc, char** argv, tServerOptions* pstOpt, std::string* psErr,
                        bool* pbHelp);
const char* ServerUsage();
