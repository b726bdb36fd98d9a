/*
 * File work split into bounded steps, plus a per-session runner that drives those steps from
 * timers. Each job's Step reads through one shared static block. A step stops once its byte or
 * entry budget is spent and returns MORE, or returns a final result code. The runner keeps one
 * slot per session id holding the task id, the job, a stepping flag and the result. StartTaskJob
 * arms a 1 ms timer. StepJob calls Step and re-arms on MORE; otherwise it stores the result and
 * wakes the task through TaskTimerFired. The task then reads the result through TaskJob and
 * releases the job with DropTaskJob.
 */
#include "file_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "agent/timer_wheel.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/result_codes.h"
#include "file_oper.h"
#include "socket_framework/srv_framework.h"
#include "task_action.h"
#include "task_service.h"

namespace {

// Bytes one step may read or write. A digest or copy of 1 MiB takes a few
// milliseconds; deflate is slower, so a zip step takes a quarter of that.
constexpr size_t kStepBytes = 1U << 20;
// At 1 << 18 = 262144 bytes, a zip step does at most four full 65536-byte reads. The budget is
// checked before each read, so one step can overshoot by less than a block.
constexpr size_t kZipStepBytes = 1U << 18;
// Every read or write moves at most this many bytes, the size of the shared block.
constexpr size_t kBlock = 65536;
// Entries one step may check or open: an archive of many tiny files costs
// file creations, not bytes.
constexpr uint32_t kEntriesPerStep = 256;
// Bounds the entry-name buffers. EntryName refuses any name whose length reaches this size.
constexpr size_t kNameLen = 1024;

// One block for all jobs: the agent is single-threaded and a step never
// keeps data in it across calls.
unsigned char* Block() {
    // Its contents are only meaningful within one step. Each Step reads into it and consumes it
    // before returning.
    static unsigned char s_auc[kBlock];
    return s_auc;
}

// Resets the descriptor to -1, so a second call does nothing. Destructors and CloseEntry can
// therefore both close the same field.
void CloseFd(int* piFd) {
    if (*piFd >= 0)
        close(*piFd);
    *piFd = -1;
}

// Reads up to kBlock bytes; -1 on error.
ssize_t ReadBlock(int iFd) {
    // Retries only on EINTR. A return of 0 means end of file, which every caller treats as the end
    // of its input.
    for (;;) {
        const ssize_t n = read(iFd, Block(), kBlock);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

}  // namespace

// Advances past partial writes until all bytes are out. A write that returns 0 gives false, since
// retrying it would make no progress.
bool WriteAllFd(int iFd, const void* pData, size_t ulLen) {
    const auto* puc = static_cast<const unsigned char*>(pData);
    while (ulLen > 0) {
        const ssize_t n = write(iFd, puc, ulLen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        puc += n;
        ulLen -= static_cast<size_t>(n);
    }
    return true;
}

// ---- CMd5Job ----

CMd5Job::~CMd5Job() {
    // Only the descriptor needs closing; the digest state is a member.
    CloseFd(&m_iFd);
}

// Reads with pread at m_lOff, so the descriptor's own offset is never used or moved. With full
// reads, a 3 MiB file takes four calls. The first three each read 1 MiB and return MORE. The
// fourth reads 0 bytes and finalizes. An empty file finalizes on its first call.
int CMd5Job::Step() {
    // A failed open passed in as -1 surfaces here as an open error on the first step.
    if (m_iFd < 0)
        return static_cast<int>(AG_RT_FILE_OPEN_ERR);
    for (size_t ulDone = 0; ulDone < kStepBytes;) {
        const ssize_t n = pread(m_iFd, Block(), kBlock, m_lOff);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return static_cast<int>(AG_RT_FILE_READ_ERR);
        // At end of input, Final writes the hex digest into m_szMd5 and the job ends with 0.
        if (n == 0)
            return m_oMd5.Final(m_szMd5) ? 0 : static_cast<int>(AG_RT_MD5_CALC_FAILED);
        if (!m_oMd5.Update(Block(), static_cast<size_t>(n)))
            return static_cast<int>(AG_RT_MD5_CALC_FAILED);
        m_lOff += n;
        ulDone += static_cast<size_t>(n);
    }
    return MORE;
}

// ---- CCopyJob ----

CCopyJob::~CCopyJob() {
    CloseFd(&m_iIn);
    CloseFd(&m_iOut);
}

// Reads from the input's current offset. The digest covers exactly the bytes written to the
// output.
int CCopyJob::Step() {
    if (m_iIn < 0 || m_iOut < 0)
        return static_cast<int>(AG_RT_FILE_OPEN_ERR);
    for (size_t ulDone = 0; ulDone < kStepBytes;) {
        const ssize_t n = ReadBlock(m_iIn);
        if (n < 0)
            return static_cast<int>(AG_RT_FILE_READ_ERR);
        if (n == 0) {
            // The copy is flushed to disk before success is reported. A failing fsync turns the
            // whole copy into a write error.
            if (fsync(m_iOut) != 0)
                return static_cast<int>(AG_RT_FILE_WRITE_ERR);
            return m_oMd5.Final(m_szMd5) ? 0 : static_cast<int>(AG_RT_MD5_CALC_FAILED);
        }
        if (!WriteAllFd(m_iOut, Block(), static_cast<size_t>(n)))
            return static_cast<int>(AG_RT_FILE_WRITE_ERR);
        if (!m_oMd5.Update(Block(), static_cast<size_t>(n)))
            return static_cast<int>(AG_RT_MD5_CALC_FAILED);
        // Bytes() reports this running total, which equals the copy's size once the job ends with
        // 0.
        m_ullBytes += static_cast<uint64_t>(n);
        ulDone += static_cast<size_t>(n);
    }
    return MORE;
}

// ---- CUnzipJob ----

namespace {

// The made-by host of Unix archives keeps the file mode in the upper half
// of the external attributes.
constexpr unsigned long kHostUnix = 3;

// Only archives made on a Unix host count. For those, the mode sits in the upper 16 bits of the
// external attributes, and the entry is a link when its S_IFMT bits equal S_IFLNK.
bool IsLinkEntry(const unz_file_info64& st) {
    return (st.version >> 8) == kHostUnix && ((st.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's name as a safe relative name (a directory's trailing "/"
// dropped) into pszOut; *pbDir whether it names a directory.
bool EntryName(const char* pszRaw, char* pszOut, size_t ulSize, bool* pbDir) {
    // The length is bounded by the buffer. An empty name, or one that fills the whole buffer, is
    // refused. For example, "a/b/" becomes "a/b" with *pbDir true. IsSafeRelName then judges the
    // stripped name.
    const size_t ulLen = strnlen(pszRaw, ulSize);
    if (ulLen == 0 || ulLen >= ulSize)
        return false;
    *pbDir = pszRaw[ulLen - 1] == '/';
    memcpy(pszOut, pszRaw, ulLen + 1);
    if (*pbDir)
        pszOut[ulLen - 1] = '\0';
    return IsSafeRelName(pszOut);
}

}  // namespace

// The archive is opened by minizip through this /proc path, so it reads the same open file the
// descriptor refers to.
CUnzipJob::CUnzipJob(int iZipFd, int iDirFd)
    : m_iZipFd(iZipFd), m_sZip("/proc/self/fd/" + std::to_string(iZipFd)), m_iDirFd(iDirFd) {}

CUnzipJob::~CUnzipJob() {
    // The entry is closed before the archive, since CloseEntry still uses m_pZip.
    CloseEntry();
    if (m_pZip != nullptr)
        unzClose(m_pZip);
    CloseFd(&m_iDirFd);
    CloseFd(&m_iZipFd);
}

// A resumable header walk; m_iCheckRet keeps the position between calls. Take an archive of 600
// entries. Call one checks entries 1 to 256, and at the 257th iteration it returns MORE, already
// positioned there. Call two checks 257 to 512. Call three checks 513 to 600, rewinds, and sets
// m_bChecked.
int CUnzipJob::Check() {
    if (m_iZipFd < 0 || m_iDirFd < 0)
        return static_cast<int>(AG_RT_UNZIP_ERR);
    if (m_pZip == nullptr) {
        m_pZip = unzOpen64(m_sZip.c_str());
        if (m_pZip == nullptr) {
            AGENT_LOG(ERR, "cannot open zip file %s", m_sZip.c_str());
            return static_cast<int>(AG_RT_UNZIP_ERR);
        }
        m_iCheckRet = unzGoToFirstFile(m_pZip);
    }
    char szRaw[kNameLen], szName[kNameLen];
    for (uint32_t ulCnt = 0; m_iCheckRet != UNZ_END_OF_LIST_OF_FILE;
         m_iCheckRet = unzGoToNextFile(m_pZip)) {
        if (++ulCnt > kEntriesPerStep)
            return MORE;
        // Any positioning result other than end of list, or a failed header read, refuses the
        // archive.
        const int iRet = m_iCheckRet;
        unz_file_info64 st;
        bool bDir = false;
        if (iRet != UNZ_OK || unzGetCurrentFileInfo64(m_pZip, &st, szRaw, sizeof(szRaw), nullptr, 0,
                                                      nullptr, 0) != UNZ_OK) {
            AGENT_LOG(ERR, "zip file %s has an unreadable entry", m_sZip.c_str());
            return static_cast<int>(AG_RT_UNZIP_ERR);
        }
        // Names must pass the same EntryName check that extraction uses later, and link entries
        // are refused outright.
        if (!EntryName(szRaw, szName, sizeof(szName), &bDir) || IsLinkEntry(st)) {
            AGENT_LOG(ERR, "zip file %s: entry refused: %s", m_sZip.c_str(), szRaw);
            return static_cast<int>(AG_RT_UNZIP_ERR);
        }
    }
    // Rewinds for extraction. When no first entry can be reached, m_bAtEnd is set and the next
    // Step ends with 0.
    m_bAtEnd = unzGoToFirstFile(m_pZip) != UNZ_OK;
    m_bChecked = true;
    // Returns MORE even after the walk finishes, so extraction starts on a later call.
    return MORE;
}

// Opens the current entry and its output (a directory is made at once).
int CUnzipJob::OpenEntry() {
    // Returns 0 when the entry is already finished (a directory), MORE when a file is open for
    // reading, or an error code.
    char szRaw[kNameLen], szName[kNameLen], szDir[kNameLen];
    unz_file_info64 st;
    bool bDir = false;
    if (unzGetCurrentFileInfo64(m_pZip, &st, szRaw, sizeof(szRaw), nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        !EntryName(szRaw, szName, sizeof(szName), &bDir))
        return static_cast<int>(AG_RT_UNZIP_ERR);
    if (bDir) {
        // A directory entry is made beneath the target right away, and its descriptor is closed at
        // once.
        int iFd = MkDirBeneath(m_iDirFd, szName);
        const bool bOk = iFd >= 0;
        CloseFd(&iFd);
        if (!bOk)
            AGENT_LOG(ERR, "zip entry %s: cannot make the directory: %s", szRaw, strerror(errno));
        return bOk ? 0 : static_cast<int>(AG_RT_UNZIP_ERR);
    }
    const char* pszBase = SplitName(szName, szDir, sizeof(szDir));
    // An empty szDir means the file sits directly in the target. The target descriptor is
    // duplicated so that iParent can always be closed the same way.
    int iParent = szDir[0] != '\0' ? MkDirBeneath(m_iDirFd, szDir) : dup(m_iDirFd);
    if (iParent >= 0)
        m_iOutFd = OpenBeneath(iParent, pszBase, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    CloseFd(&iParent);
    // The logged errno may come from either the open or unzOpenCurrentFile.
    if (m_iOutFd < 0 || unzOpenCurrentFile(m_pZip) != UNZ_OK) {
        AGENT_LOG(ERR, "zip entry %s cannot be written: %s", szRaw, strerror(errno));
        return static_cast<int>(AG_RT_UNZIP_ERR);
    }
    m_bEntryOpen = true;
    return MORE;
}

void CUnzipJob::CloseEntry() {
    // unzCloseCurrentFile is called only when an entry was actually opened, so this is safe from
    // the destructor at any stage.
    if (m_bEntryOpen)
        unzCloseCurrentFile(m_pZip);
    m_bEntryOpen = false;
    CloseFd(&m_iOutFd);
}

// Stops on either budget: bytes written (kStepBytes) or entries opened (kEntriesPerStep).
int CUnzipJob::Step() {
    if (!m_bChecked)
        return Check();
    // Counts entries opened in this step. An archive of 1000 empty files therefore still yields
    // after 256 opens, even though almost no bytes move.
    uint32_t ulEntries = 0;
    for (size_t ulDone = 0; ulDone < kStepBytes;) {
        if (!m_bEntryOpen) {
            if (m_bAtEnd)
                return 0;
            if (++ulEntries > kEntriesPerStep)
                return MORE;
            const int iRet = OpenEntry();
            if (iRet != MORE && iRet != 0)
                return iRet;
            // A directory is finished inside OpenEntry, so the walk moves on now. A file stays
            // open and is read in the next iterations.
            if (iRet == 0)
                m_bAtEnd = unzGoToNextFile(m_pZip) != UNZ_OK;
            continue;
        }
        // Returns decompressed bytes, 0 at the end of the entry, or a negative error.
        const int n = unzReadCurrentFile(m_pZip, Block(), kBlock);
        if (n < 0 || (n > 0 && !WriteAllFd(m_iOutFd, Block(), static_cast<size_t>(n)))) {
            AGENT_LOG(ERR, "zip file %s: an entry cannot be extracted (%d)", m_sZip.c_str(), n);
            return static_cast<int>(AG_RT_UNZIP_ERR);
        }
        ulDone += static_cast<size_t>(n);
        if (n == 0) {
            // Closing an entry that was read to its end checks its CRC. A mismatch fails the whole
            // job, and the file already written stays in place.
            const bool bCrcOk = unzCloseCurrentFile(m_pZip) == UNZ_OK;
            m_bEntryOpen = false;
            CloseFd(&m_iOutFd);
            if (!bCrcOk)
                return static_cast<int>(AG_RT_UNZIP_ERR);
            m_bAtEnd = unzGoToNextFile(m_pZip) != UNZ_OK;
        }
    }
    return MORE;
}

// ---- CZipJob ----

CZipJob::CZipJob(int iInFd, int iZipFd, const char* pszEntry)
    : m_iIn(iInFd),
      m_iZipFd(iZipFd),
      m_sEntry(pszEntry),
      m_sZip("/proc/self/fd/" + std::to_string(iZipFd)) {}

// An abandoned job still closes its open entry and the archive before releasing both descriptors.
CZipJob::~CZipJob() {
    if (m_pZip != nullptr) {
        if (m_bEntryOpen)
            zipCloseFileInZip(m_pZip);
        zipClose(m_pZip, nullptr);
    }
    CloseFd(&m_iIn);
    CloseFd(&m_iZipFd);
}

int CZipJob::Open() {
    if (m_iIn < 0 || m_iZipFd < 0)
        return static_cast<int>(AG_RT_FILE_OPEN_ERR);
    // Creates a new archive through the descriptor's /proc path.
    m_pZip = zipOpen64(m_sZip.c_str(), APPEND_STATUS_CREATE);
    if (m_pZip == nullptr)
        return static_cast<int>(AG_RT_FILE_COMPRESS_ERR);
    zip_fileinfo stInfo = {};
    struct stat st;
    // If fstat fails, the entry keeps zeroed attributes and date.
    if (fstat(m_iIn, &st) == 0) {
        // Only the permission bits are stored, in the upper 16 bits, matching where IsLinkEntry
        // looks for a mode.
        stInfo.external_fa = static_cast<uLong>(st.st_mode & 0777) << 16;
        time_t lNow = st.st_mtime;
        struct tm stTm;
        // The modification time is converted to local time. The month stays 0-based as in struct
        // tm, and the year is given in full.
        localtime_r(&lNow, &stTm);
        stInfo.tmz_date = {static_cast<uInt>(stTm.tm_sec),  static_cast<uInt>(stTm.tm_min),
                           static_cast<uInt>(stTm.tm_hour), static_cast<uInt>(stTm.tm_mday),
                           static_cast<uInt>(stTm.tm_mon),  static_cast<uInt>(stTm.tm_year + 1900)};
    }
    // The last argument asks for zip64 headers.
    if (zipOpenNewFileInZip64(m_pZip, m_sEntry.c_str(), &stInfo, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1) != ZIP_OK)
        return static_cast<int>(AG_RT_FILE_COMPRESS_ERR);
    m_bEntryOpen = true;
    return MORE;
}

int CZipJob::Step() {
    // The first call only opens the archive and its entry, then returns MORE without reading any
    // input.
    if (m_pZip == nullptr)
        return Open();
    for (size_t ulDone = 0; ulDone < kZipStepBytes;) {
        const ssize_t n = ReadBlock(m_iIn);
        if (n < 0)
            return static_cast<int>(AG_RT_FILE_READ_ERR);
        if (n == 0) {
            // The entry flag and m_pZip are cleared here, so the destructor does not close them a
            // second time.
            m_bEntryOpen = false;
            const bool bOk = zipCloseFileInZip(m_pZip) == ZIP_OK;
            const bool bClosed = zipClose(m_pZip, nullptr) == ZIP_OK;
            m_pZip = nullptr;
            return bOk && bClosed ? 0 : static_cast<int>(AG_RT_FILE_COMPRESS_ERR);
        }
        if (zipWriteInFileInZip(m_pZip, Block(), static_cast<unsigned>(n)) != ZIP_OK)
            return static_cast<int>(AG_RT_FILE_COMPRESS_ERR);
        ulDone += static_cast<size_t>(n);
    }
    return MORE;
}

// ---- The runner ----

namespace {

constexpr uint32_t kStepDelayMs = 1;

// bStepping is true while the runner owns the job. bDone and ulRet are set when stepping ends.
struct tJobSlot {
    uint64_t ullTaskId = 0;
    std::unique_ptr<CFileJob> pJob;
    bool bStepping = false;
    bool bDone = false;
    uint32_t ulRet = 0;
};

// Keyed by session id, so a session holds at most one job, and a newer job replaces the older one.
std::map<int, tJobSlot>& Jobs() {
    static std::map<int, tJobSlot> s_map;
    return s_map;
}

// Drops the jobs of tasks that are no longer running.
void PurgeJobs() {
    auto& m = Jobs();
    for (auto it = m.begin(); it != m.end();)
        it = CTaskService::IsRunning(it->second.ullTaskId) ? std::next(it) : m.erase(it);
}

// Declared ahead of its definition, since ArmStep and StepJob refer to each other.
void StepJob(uint32_t ulSessId);

// Uses the session id as the timer key. It also caps the loop's next wait at the step delay, so
// the timer is not served late.
bool ArmStep(uint32_t ulSessId) {
    if (AddTimer(kStepDelayMs, ulSessId, StepJob, nullptr) != 0)
        return false;
    SrvFrameworkWakeWithin(static_cast<int>(kStepDelayMs));
    return true;
}

void StepJob(uint32_t ulSessId) {
    auto& m = Jobs();
    const auto it = m.find(static_cast<int>(ulSessId));
    // Timers whose slot was dropped, or whose slot is no longer stepping (for example, reset by
    // KeepTaskJob), are ignored.
    if (it == m.end() || !it->second.bStepping)
        return;
    tJobSlot& st = it->second;
    // Erasing the slot destroys the job, and its destructor closes its descriptors.
    if (!CTaskService::IsRunning(st.ullTaskId)) {
        m.erase(it);
        return;
    }
    const int iRet = st.pJob->Step();
    // If MORE comes back but no timer can be armed, the job ends with AG_RT_ADD_TIMER_ERR instead.
    if (iRet == CFileJob::MORE && ArmStep(ulSessId))
        return;
    st.bStepping = false;
    st.bDone = true;
    st.ulRet = iRet == CFileJob::MORE ? static_cast<uint32_t>(AG_RT_ADD_TIMER_ERR)
                                      : static_cast<uint32_t>(iRet);
    // Wakes the waiting task, which then fetches the result through TaskJob.
    TaskTimerFired(ulSessId);
}

}  // namespace

bool StartTaskJob(const tTaskSvcContext& stCtx, std::unique_ptr<CFileJob> pJob) {
    // KeepTaskJob purges stale slots and replaces any earlier job of this session before stepping
    // is switched on.
    KeepTaskJob(stCtx, std::move(pJob));
    tJobSlot& st = Jobs()[stCtx.iSessId];
    st.bStepping = true;
    if (ArmStep(static_cast<uint32_t>(stCtx.iSessId)))
        return true;
    // When no timer can be set, the job is destroyed along with its slot.
    Jobs().erase(stCtx.iSessId);
    return false;
}

void KeepTaskJob(const tTaskSvcContext& stCtx, std::unique_ptr<CFileJob> pJob) {
    // Purging first means that jobs of finished tasks are released whenever a new job arrives.
    PurgeJobs();
    tJobSlot& st = Jobs()[stCtx.iSessId];
    // Resetting the slot destroys any previous job and clears its flags and result.
    st = tJobSlot();
    st.ullTaskId = stCtx.ullTaskId;
    st.pJob = std::move(pJob);
}

// Returns null while stepping, so a task never sees a half-done job. The task-id check keeps a
// reused session id from reaching another task's job. A kept job that was never stepped reports
// ulRet 0.
CFileJob* TaskJob(const tTaskSvcContext& stCtx, uint32_t* pulRet) {
    const auto it = Jobs().find(stCtx.iSessId);
    if (it == Jobs().end() || it->second.ullTaskId != stCtx.ullTaskId || it->second.bStepping)
        return nullptr;
    if (pulRet != nullptr)
        *pulRet = it->second.ulRet;
    return it->second.pJob.get();
}

void DropTaskJob(const tTaskSvcContext& stCtx) {
    const auto it = Jobs().find(stCtx.iSessId);
    // Only the matching task's job is dropped; a newer task on the same session keeps its own.
    if (it != Jobs().end() && it->second.ullTaskId == stCtx.ullTaskId)
        Jobs().erase(it);
}
