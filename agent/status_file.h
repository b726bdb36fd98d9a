// The status file "<base>/log/brisca-agent-status.json": a small JSON record
// of what an operator asks first (process state and for how long, the server
// link, the session key state, each configured plugin, the data cache and the
// monitor counters), read by `brisca-ctl status`. It is rewritten whole (a
// temporary file, then rename) as soon as a state it shows changes, and at
// least every REWRITE_MS while figures move. It holds no key material.
//
// Costs: every loop turn compares about 400 bytes of state; a rewrite
// formats at most STATUS_FILE_MAX bytes into a fixed buffer and costs one
// open, write, close and rename. Nothing is allocated after the first turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/tulip_ids.h"

class CStatusFile {
public:
    static constexpr uint64_t REWRITE_MS = 5000;
    static constexpr size_t STATUS_FILE_MAX = 16384;

    // Where to write; the status file of the agent's base directory when
    // never set.
    void SetPath(const std::string& sPath) { m_sPath = sPath; }
    // One loop turn: writes the file when a shown state changed or the last
    // write is REWRITE_MS old (monotonic time).
    void Tick();
    // Formats the record into pszBuf (cut at ulSize, NUL-terminated);
    // returns its length.
    size_t Format(char* pszBuf, size_t ulSize) const;

private:
    // The states whose change rewrites the file at once.
    struct tShown {
        uint32_t ulProcStatus;
        bool bConnConnected;
        bool bSKeyOk;
        bool bHasGetCnf;
        uint32_t ulCurIp;
        uint16_t usCurPort;
        uint32_t ulPlugInMask;
        uint32_t aulStatus[MAX_PLUGIN_NUM];
        uint32_t aulPid[MAX_PLUGIN_NUM];
        uint32_t aulForkTime[MAX_PLUGIN_NUM];
    };
    static void Observe(tShown* pst);
    void Track(const tShown& stNow, uint64_t ullWallSec);
    bool Write(const char* pszText, size_t ulLen);

    std::string m_sPath;
    std::string m_sTmpPath;
    tShown m_stNow = {};
    tShown m_stLast = {};
    bool m_bStarted = false;
    bool m_bLastWriteOk = true;
    uint64_t m_ullLastWriteMono = 0;
    uint64_t m_ullStartedWall = 0;
    uint64_t m_ullStateSinceWall = 0;
    uint32_t m_aulRestarts[MAX_PLUGIN_NUM] = {};
};

// The agent's one status file, ticked from the status refresh.
CStatusFile& AgentStatusFile();
