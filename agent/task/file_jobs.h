// File work in bounded steps. A task's file work (digest, copy, zip, unzip of
// files up to 100 MiB) would stall the one loop for seconds if done in one
// call; a job does at most one step's worth (about 1 MiB of input or output)
// per call instead, and the task runner below calls Step once per loop turn
// until the job ends, so heartbeats and the plugin relay go on between steps.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "agent/digest.h"

struct tTaskSvcContext;

class CFileJob {
public:
    static constexpr int MORE = -1;
    virtual ~CFileJob() = default;
    // One bounded step: MORE, or the final result code (0 = AG_RT_OK).
    virtual int Step() = 0;
};

// Writes all of the data (retrying short writes); false on an error.
bool WriteAllFd(int iFd, const void* pData, size_t ulLen);

// Digest of an open file, read from its start; the job owns the descriptor.
// Md5() holds the result once Step returned 0.
class CMd5Job : public CFileJob {
public:
    explicit CMd5Job(int iFd) : m_iFd(iFd) {}
    ~CMd5Job() override;
    int Step() override;
    const char* Md5() const { return m_szMd5; }

private:
    int m_iFd;
    off_t m_lOff = 0;
    CMd5Stream m_oMd5;
    char m_szMd5[33] = {};
};

// Copies one open file into another and takes the copy's digest; the job
// owns both descriptors.
class CCopyJob : public CFileJob {
public:
    CCopyJob(int iInFd, int iOutFd) : m_iIn(iInFd), m_iOut(iOutFd) {}
    ~CCopyJob() override;
    int Step() override;
    const char* Md5() const { return m_szMd5; }
    uint64_t Bytes() const { return m_ullBytes; }

private:
    int m_iIn;
    int m_iOut;
    uint64_t m_ullBytes = 0;
    CMd5Stream m_oMd5;
    char m_szMd5[33] = {};
};

// Extracts a zip archive below an open directory. The first steps read every
// entry header (256 per step) and refuse the archive (15018) when an entry name is
// absolute, has a "." or ".." component, or the entry is a symbolic link;
// later steps extract. Every directory and file is opened beneath the target
// directory (a link already there cannot lead out) and a file is never
// written through a link (O_NOFOLLOW). The job owns both descriptors; the
// archive is read through its descriptor, never by name again.
class CUnzipJob : public CFileJob {
public:
    CUnzipJob(int iZipFd, int iDirFd);
    ~CUnzipJob() override;
    int Step() override;

private:
    int Check();
    int OpenEntry();
    void CloseEntry();

    int m_iZipFd;
    std::string m_sZip;      // the archive's descriptor as a path
    void* m_pZip = nullptr;  // unzFile
    int m_iDirFd;
    int m_iOutFd = -1;
    int m_iCheckRet = 0;  // the header walk's position: the last unzGoTo result
    bool m_bChecked = false;
    bool m_bEntryOpen = false;
    bool m_bAtEnd = false;
};

// Writes a new zip archive holding one file under an entry name. The job
// owns both descriptors; the archive is written through its descriptor, so
// the name it was created under is never resolved again.
class CZipJob : public CFileJob {
public:
    CZipJob(int iInFd, int iZipFd, const char* pszEntry);
    ~CZipJob() override;
    int Step() override;

private:
    int Open();

    int m_iIn;
    int m_iZipFd;
    std::string m_sEntry;
    std::string m_sZip;      // the archive's descriptor as a path
    void* m_pZip = nullptr;  // zipFile
    bool m_bEntryOpen = false;
};

// ---- Jobs of tasks ----
//
// A task action hands its job to the runner and waits in APP_STAT_TASK_TIMER;
// the runner steps it on a 1 ms timer re-armed after each step (and asks the
// loop not to sleep longer), and wakes the task when the job ends. Jobs are
// kept per session; a job whose task is no longer running (it timed out or
// was abandoned) is dropped at its next step or when another job is kept.

// Starts stepping pJob for the context's task. False (the job dropped) when
// no timer can be set.
bool StartTaskJob(const tTaskSvcContext& stCtx, std::unique_ptr<CFileJob> pJob);
// Keeps an object of the task without stepping it (a download's stream).
void KeepTaskJob(const tTaskSvcContext& stCtx, std::unique_ptr<CFileJob> pJob);
// The context's kept or finished job, or null (none, another task's, or still
// stepping). *pulRet: the finished job's result.
CFileJob* TaskJob(const tTaskSvcContext& stCtx, uint32_t* pulRet = nullptr);
// Drops the context's job.
void DropTaskJob(const tTaskSvcContext& stCtx);
