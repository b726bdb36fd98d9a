// The plugin reports of the plugin manager, run from the main loop in the
// normal state: every 10 s a sample of each normal plugin's processor ticks,
// resident memory and disk bytes, whose largest steps go out every five
// minutes (plus a random 0-299 s) as base-info records (16407); and every
// four hours (plus a random 0-3599 s) the MD5 digests of the agent's scripts
// and settings files (16482). Reports go out once, without an answer; a
// refused one is logged and dropped.
//
// Ages run on the monotonic loop clock, so a server clock step neither stops
// nor rushes a report. Costs: a sample reads two /proc files per plugin; a
// base-info report also counts each plugin's descriptors and reads a few
// files of its memory group; the digest report reads every listed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource_records.h"

class CPlugInReporter {
public:
    static CPlugInReporter& Instance();
    // Forgets every time, sample and maximum (tests).
    void Reset();

    void ReportPlugInBaseInfo();
    void ReportScriptInfo();

    // The steps of the samples as the report reads them.
    struct tMax {
        uint32_t ulRssKb;
        uint64_t ullCpu, ullRead, ullWrite;
    };
    void GetProcResRate();
    const tMax& Max(uint32_t ulPluginId) const { return m_astMax[Slot(ulPluginId)]; }
    // The base-info records of the normal plugins now (137 bytes each, BE
    // fields already converted); the maxima are left as they are.
    std::vector<uint8_t> BuildBaseInfo(uint32_t* pulCount);
    // The files whose digest is reported, below the agent's base directory.
    std::vector<std::string> CollectScriptFile(bool bFirst) const;

private:
    struct tSample {
        uint32_t ulPid;
        uint64_t ullTicks, ullRead, ullWrite;
        uint32_t ulRssKb;
    };
    static uint32_t Slot(uint32_t ulPluginId) { return ulPluginId - 1000; }
    void SampleOne(uint32_t ulPluginId, uint32_t ulPid);
    void TruncateDataCollect() const;
    static bool SendBaseInfo(const std::vector<uint8_t>& vRecs, uint32_t ulCount);
    static uint32_t SendScriptInfo(std::vector<tScriptInfo>& vRecs);

    tSample m_astPrev[32] = {};
    tMax m_astMax[32] = {};
    bool m_bSampleStarted = false;
    uint32_t m_ulLastSample = 0;
    bool m_bBaseStarted = false;
    uint32_t m_ulLastBase = 0;
    uint32_t m_ulBaseRand = 0;
    bool m_bScriptStarted = false;
    bool m_bScriptFirst = true;
    uint32_t m_ulLastScript = 0;
    uint32_t m_ulScriptRand = 0;
};

// Entries of "/proc/<pid>/fd" (without "." and ".."); pulCount is left alone
// when the directory cannot be opened.
void GetFdNum(uint32_t ulPid, uint32_t* pulCount);
// The four memory-group figures of a plugin; false when its group files
// cannot be read.
bool GetCgroupMemInfo(uint32_t ulPluginId, uint8_t* pucRec);
