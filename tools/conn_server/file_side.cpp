/*
 * Serves the file side of the connection server: it answers 601 download-section requests from a
 * files directory, answers 603 upload announces and queries, and drives upload fetches by issuing
 * 604 section requests and assembling their answers. All fetch state sits in m_mapFetch, keyed by
 * link number and task id. A 603 announce creates or resets a fetch. Next604 then hands out one
 * section at a time, and On604Answer appends each section and, after the last one, checks the MD5
 * and stores the file. Forget drops a closed link's fetches.
 */
#include "file_side.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "agent/digest.h"
#include "agent/task/safe_path.h"

namespace {

constexpr uint32_t kFileNotExist = 15037;
constexpr uint32_t kDownloadFail = 10005;
constexpr uint32_t kUploadRefused = 15041;
constexpr uint8_t kReqAnnounce = 3;

std::string Bytes(const char* p, size_t ulLen, size_t ulMax) {
    return std::string(p, std::min(ulLen, ulMax));
}

// A name from the agent opened beneath sDir; -1 when refused or missing.
int OpenIn(const std::string& sDir, const std::string& sName, int iFlags, mode_t iMode = 0) {
    const int iDir = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iDir < 0)
        return -1;
    const int iFd = OpenBeneath(iDir, sName.c_str(), iFlags, iMode);
    close(iDir);
    return iFd;
}

}  // namespace

void CFileSide::Init(const std::string& sFilesDir, const std::string& sUploadDir,
                     const std::string& sFetchAs, int64_t llSkipSection, uint32_t ulSvrIp,
                     uint32_t ulSvrPort) {
    m_llSkipSection = llSkipSection;
    m_sFilesDir = sFilesDir;
    m_sUploadDir = sUploadDir;
    m_sFetchAs = sFetchAs;
    m_ulSvrIp = ulSvrIp;
    m_ulSvrPort = ulSvrPort;
}

void CFileSide::Answer601(const tDwlFileReq& stReq, tDwlFileRsp* pstRsp, uint32_t* pulRet) {
    pstRsp->stReq = stReq;
    // Test misbehaviour: a request for the configured skip section is answered with the following
    // section, and the echoed request carries the raised index.
    if (stReq.ulSecIdx == m_llSkipSection)
        ++pstRsp->stReq.ulSecIdx;
    const std::string sName = Bytes(stReq.sFileName, stReq.ucFileNameLen, sizeof(stReq.sFileName));
    const int iFd = m_sFilesDir.empty() ? -1 : OpenIn(m_sFilesDir, sName, O_RDONLY);
    struct stat st;
    if (iFd < 0 || fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (iFd >= 0)
            close(iFd);
        *pulRet = kFileNotExist;
        return;
    }
    const auto ullSize = static_cast<uint64_t>(st.st_size);
    // Rounds up and never gives fewer than 1. A file of 2.5 sections has 3, and an empty file has
    // 1, whose section 0 reads 0 bytes and succeeds.
    const uint64_t ullSecs = std::max<uint64_t>(1, (ullSize + SEC_SIZE - 1) / SEC_SIZE);
    const uint32_t ulIdx = pstRsp->stReq.ulSecIdx;
    const uint64_t ullPos = static_cast<uint64_t>(ulIdx) * SEC_SIZE;
    // Refuses an index past the last section, and any file whose size cannot fit the 32-bit
    // total-size field.
    if (ulIdx >= ullSecs || ullSize > UINT32_MAX) {
        close(iFd);
        *pulRet = kDownloadFail;
        return;
    }
    // Only the last section can be short. For a 2.5-section file, index 2 reads half a section.
    const auto ulLen = static_cast<uint32_t>(std::min<uint64_t>(SEC_SIZE, ullSize - ullPos));
    const ssize_t n = pread(iFd, pstRsp->acSecData, ulLen, static_cast<off_t>(ullPos));
    close(iFd);
    // A short read counts as a failed download.
    if (n != static_cast<ssize_t>(ulLen)) {
        *pulRet = kDownloadFail;
        return;
    }
    pstRsp->ulFileTotalSize = static_cast<uint32_t>(ullSize);
    pstRsp->ulTotalSecNum = static_cast<uint32_t>(ullSecs);
    pstRsp->ulSecSize = ulLen;
}

bool CFileSide::Answer603(uint32_t ulConnNo, const tUplFileReq& stReq, tUplFileRsp* pstRsp,
                          uint32_t* pulRet) {
    pstRsp->stFileInfo = stReq.stFileInfo;
    pstRsp->ucReqType = stReq.ucReqType;
    pstRsp->stFileInfo.ulFileSvrIp = m_ulSvrIp;
    pstRsp->stFileInfo.ulFileSvrPort = m_ulSvrPort;
    const tFileInfo& stInfo = stReq.stFileInfo;
    // A request type of 3 registers a fetch; any other type is treated as a query.
    if (stReq.ucReqType == kReqAnnounce) {
        if (m_sUploadDir.empty()) {
            *pulRet = kUploadRefused;
            return true;
        }
        const uint64_t ullTaskId = stInfo.ullTaskId;  // a copy: the record is packed
        tFetch& st = m_mapFetch[tKey(ulConnNo, ullTaskId)];
        // Reset so that a repeated announce of the same task on the same link starts over from
        // section 0.
        st = tFetch();
        st.stInfo = pstRsp->stFileInfo;
        // The fetch-as name replaces the agent's name and is cut to the field size.
        if (!m_sFetchAs.empty()) {
            const size_t ulLen = std::min(m_sFetchAs.size(), sizeof(st.stInfo.sFileName));
            memcpy(st.stInfo.sFileName, m_sFetchAs.data(), ulLen);
            st.stInfo.ucFileNameLen = static_cast<uint8_t>(ulLen);
        }
        st.ulTotalSecNum =
            std::max<uint32_t>(1, (stInfo.ulFileTotalSize + SEC_SIZE - 1) / SEC_SIZE);
        return true;
    }
    // A query: answered once the fetch of that task is complete.
    const tFetch* pst = FindFetch(ulConnNo, stInfo.ullTaskId);
    // False leaves the query unanswered until the fetch of that task has finished.
    if (pst == nullptr || !pst->bDone)
        return false;
    if (!pst->bOk)
        *pulRet = kUploadRefused;
    return true;
}

CFileSide::tFetch* CFileSide::FindFetch(uint32_t ulConnNo, uint64_t ullTaskId) {
    const auto it = m_mapFetch.find(tKey(ulConnNo, ullTaskId));
    return it == m_mapFetch.end() ? nullptr : &it->second;
}

void CFileSide::Forget(uint32_t ulConnNo) {
    // erase returns the next iterator, so the loop stays valid while it removes entries.
    for (auto it = m_mapFetch.begin(); it != m_mapFetch.end();)
        it = it->first.first == ulConnNo ? m_mapFetch.erase(it) : std::next(it);
}

bool CFileSide::Next604(uint32_t ulConnNo, tUplFileSecReq* pstReq) {
    tFetch* pst = nullptr;
    // Of several eligible fetches, the last one met in iteration is used. bWaiting keeps at most
    // one 604 outstanding per fetch.
    for (auto& [stKey, st] : m_mapFetch)
        if (stKey.first == ulConnNo && !st.bDone && !st.bWaiting && st.ulNextIdx < st.ulTotalSecNum)
            pst = &st;
    if (pst == nullptr)
        return false;
    tFetch& st = *pst;
    memset(pstReq, 0, sizeof(*pstReq));
    pstReq->stFileInfo = st.stInfo;
    pstReq->ulTotalSecNum = st.ulTotalSecNum;
    pstReq->ulCurSecIdx = st.ulNextIdx;
    pstReq->ulStartPos = st.ulNextIdx * SEC_SIZE;
    // The final section is shorter. For a total of 2.5 sections, index 2 asks for half a section
    // starting at 2 × SEC_SIZE.
    pstReq->ulSecSize = std::min(SEC_SIZE, st.stInfo.ulFileTotalSize - pstReq->ulStartPos);
    st.bWaiting = true;
    return true;
}

void CFileSide::On604Answer(uint32_t ulConnNo, uint32_t ulRet, const tUplFileSecRsp* pstRsp,
                            std::string* psEvent, std::string* psDetail) {
    // An answer names its task; a refusal without a record ends the link's
    // first fetch waiting for one.
    tFetch* pst = pstRsp != nullptr ? FindFetch(ulConnNo, pstRsp->stFileInfo.ullTaskId) : nullptr;
    for (auto& [stKey, st] : m_mapFetch)
        if (pst == nullptr && stKey.first == ulConnNo && st.bWaiting)
            pst = &st;
    if (pst == nullptr || pst->bDone)
        return;
    tFetch& st = *pst;
    st.bWaiting = false;
    // A refusal, a missing record or an answer for a different section ends the fetch as refused;
    // no retry is made.
    if (ulRet != 0 || pstRsp == nullptr || pstRsp->ulCurSecIdx != st.ulNextIdx) {
        st.bDone = true;
        *psEvent = "upload-refused";
        *psDetail = "section " + std::to_string(st.ulNextIdx) + " ret " + std::to_string(ulRet);
        return;
    }
    st.sData.append(pstRsp->acSecData, pstRsp->ulSecSize);
    // More sections remain, so the next Next604 call requests the one after.
    if (++st.ulNextIdx < st.ulTotalSecNum)
        return;
    st.bDone = true;
    const std::string sName =
        Bytes(st.stInfo.sFileName, st.stInfo.ucFileNameLen, sizeof(st.stInfo.sFileName));
    char szMd5[33];
    Md5Hex(st.sData.data(), st.sData.size(), szMd5);
    // Compares the digest of the assembled data with at most 32 characters of the agent's MD5; on
    // a mismatch nothing is written.
    st.bOk = Bytes(st.stInfo.sMd5, st.stInfo.ucMd5Len, 32) == szMd5;
    const int iFd =
        st.bOk ? OpenIn(m_sUploadDir, sName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600) : -1;
    // Success also needs the open to work and the whole buffer to be written.
    st.bOk = iFd >= 0 &&
             write(iFd, st.sData.data(), st.sData.size()) == static_cast<ssize_t>(st.sData.size());
    if (iFd >= 0)
        close(iFd);
    *psEvent = st.bOk ? "upload-stored" : "upload-bad-md5";
    *psDetail = sName;
    // Frees the assembled data; the bDone and bOk results stay for 603 queries.
    st.sData.clear();
}
