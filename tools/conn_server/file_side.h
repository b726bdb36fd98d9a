// The test server's file side: answers the agent's downloads (601) section by
// section from the files of a directory, answers its upload announcements
// (603), fetches the announced file with 604 requests, one section at a time,
// stores what it fetched in a directory and answers the agent's later 603
// once the whole file is there (with the digest checked).
//
// Names from the agent are resolved beneath the configured directories only
// (safe_path.h). Fetches of several tasks on one link go on side by side,
// one section of each out at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/tulip_records.h"

class CFileSide {
public:
    static constexpr uint32_t SEC_SIZE = 10240;

    // sFilesDir: what 601 serves ("" serves nothing). sUploadDir: where fetched
    // files go ("" answers 603 with 15041). sFetchAs: when set, 604 requests
    // name this file instead of the announced one, and llSkipSection >= 0
    // answers that section with the next one (refusal tests).
    void Init(const std::string& sFilesDir, const std::string& sUploadDir,
              const std::string& sFetchAs, int64_t llSkipSection, uint32_t ulSvrIp,
              uint32_t ulSvrPort);

    // The 601 answer record; *pulRet a refusal's result (0: served).
    void Answer601(const tDwlFileReq& stReq, tDwlFileRsp* pstRsp, uint32_t* pulRet);
    // The 603 answer record. False when no answer is due yet (a query before
    // the fetch is complete). *pulRet: a refusal's result.
    bool Answer603(uint32_t ulConnNo, const tUplFileReq& stReq, tUplFileRsp* pstRsp,
                   uint32_t* pulRet);
    // The next 604 request of the link's fetch; false when none is due.
    bool Next604(uint32_t ulConnNo, tUplFileSecReq* pstReq);
    // A 604 answer: stores the section. *psEvent: "upload-stored" (digest
    // matched), "upload-bad-md5" or "upload-refused" when the fetch ends.
    void On604Answer(uint32_t ulConnNo, uint32_t ulRet, const tUplFileSecRsp* pstRsp,
                     std::string* psEvent, std::string* psDetail);
    void Forget(uint32_t ulConnNo);

private:
    struct tFetch {
        tFileInfo stInfo;
        uint32_t ulTotalSecNum = 0;
        uint32_t ulNextIdx = 0;
        bool bWaiting = false;  // a 604 is out
        bool bDone = false;
        bool bOk = false;
        std::string sData;
    };

    std::string m_sFilesDir, m_sUploadDir, m_sFetchAs;
    int64_t m_llSkipSection = -1;
    uint32_t m_ulSvrIp = 0, m_ulSvrPort = 0;
    using tKey = std::pair<uint32_t, uint64_t>;  // link, task id
    tFetch* FindFetch(uint32_t ulConnNo, uint64_t ullTaskId);
    std::map<tKey, tFetch> m_mapFetch;
};
