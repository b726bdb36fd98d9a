// uncompress -f ZIP -m MD5 -d DIR: checks the archive ZIP of the temporary
// directory against MD5 and extracts it into DIR there. Both the digest and
// the extraction run as stepped jobs (at most about 1 MiB per loop turn).
// ZIP and DIR resolve beneath the temporary directory only; the archive's
// entries resolve beneath DIR only (file_jobs.h).
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "agent/conn/conn_deps.h"
#include "file_actions.h"
#include "file_jobs.h"
#include "file_oper.h"
#include "task_action.h"

namespace {

// Phase stored in the task's work area, telling ProcessStateProcess which job has just finished:
// the digest (check) or the extraction.
enum : uint8_t { UZ_CHECK = 1, UZ_EXTRACT = 2 };

class CTAUncompress : public CTaskAction {
    // The three option pointers refer to the action's argument words, and ucPhase records which
    // stepped job is running.
    struct tWork {
        const char* pszFile;
        const char* pszMd5;
        const char* pszDir;
        uint8_t ucPhase;
    };

    // All per-task state is read through m_pstCtx, so the single static action object keeps none
    // of its own.
    tWork& W() { return m_pstCtx->pstWork->As<tWork>(); }
    unsigned long long TaskId() const { return m_pstCtx->ullTaskId; }

    bool ParseArgv() override {
        tWork& w = W();
        // Each letter of "f:m:d:" takes an argument, so any reported letter other than f or m is
        // d. A repeated option keeps its last value.
        const bool bOk = ForEachOpt("f:m:d:", [&](char c, const char* psz) {
            (c == 'f' ? w.pszFile : c == 'm' ? w.pszMd5 : w.pszDir) = psz;
        });
        if (!bOk || w.pszFile == nullptr || w.pszMd5 == nullptr || w.pszDir == nullptr) {
            AGENT_LOG(ERR, "not has sFileName or sMd5 or sDstDir");
            return false;
        }
        // The MD5 text is checked here, and compared later only over file_oper::MD5_LEN
        // characters.
        if (!CheckFileOpt(w.pszFile) || !CheckMd5Opt(w.pszMd5) || !CheckFileOpt(w.pszDir))
            return false;
        // Both names must be relative names that stay below the temporary directory; the archive's
        // own entries are confined to DIR by the extraction job.
        if (!IsSafeRelName(w.pszFile) || !IsSafeRelName(w.pszDir)) {
            AGENT_LOG(ERR, "task_id[%llu], uncompress names refused: %s, %s", TaskId(), w.pszFile,
                      w.pszDir);
            return false;
        }
        return true;
    }

    uint32_t ProcessStateBgn() override {
        // The archive is opened beneath a temporary-directory descriptor, so it cannot resolve
        // outside it. If that directory cannot be opened, the failure is reported like an open
        // error.
        const CUniqueFd oTmp(OpenTmpDir());
        const int iFd = oTmp.Ok() ? OpenBeneath(oTmp.Get(), W().pszFile, O_RDONLY) : -1;
        if (iFd < 0) {
            // A missing archive gets AG_RT_FILE_FAIL; any other open failure gets
            // AG_RT_FILE_OPEN_ERR.
            const uint32_t ulRet = errno == ENOENT ? AG_RT_FILE_FAIL : AG_RT_FILE_OPEN_ERR;
            AGENT_LOG(ERR, "task_id[%llu], IsFileOk fail. ulRet[%u], file: %s", TaskId(), ulRet,
                      W().pszFile);
            return ulRet;
        }
        // The digest job takes ownership of iFd. The phase is set only after the job has started.
        if (!StartTaskJob(*m_pstCtx, std::make_unique<CMd5Job>(iFd)))
            return AG_RT_ADD_TIMER_ERR;
        W().ucPhase = UZ_CHECK;
        WaitIn(APP_STAT_TASK_TIMER);
        return AG_RT_OK;
    }

    uint32_t ProcessStateProcess() override {
        // Only timer wakeups advance the jobs; other wakeups return OK and change nothing.
        if (m_pstCtx->ulSvcState != APP_STAT_TASK_TIMER)
            return AG_RT_OK;  // a state timeout while a job steps
        uint32_t ulRet = 0;
        // TaskJob returns the job only once it has finished, with its result in ulRet; until then
        // it returns null.
        CFileJob* pJob = TaskJob(*m_pstCtx, &ulRet);
        if (pJob == nullptr)
            return AG_RT_OK;  // still stepping
        if (W().ucPhase == UZ_CHECK) {
            // The digest is compared only if it completed, and then over exactly MD5_LEN
            // characters, so a longer -m value matching in its first 32 characters still passes.
            if (ulRet == AG_RT_OK &&
                strncmp(static_cast<CMd5Job*>(pJob)->Md5(), W().pszMd5, file_oper::MD5_LEN) != 0)
                ulRet = AG_RT_MD5_NOT_MATCH;
            // The digest job is dropped before the extraction job can be started in the same
            // context.
            DropTaskJob(*m_pstCtx);
            if (ulRet != AG_RT_OK) {
                AGENT_LOG(ERR, "task_id[%llu], IsFileOk fail. ulRet[%u], file: %s", TaskId(), ulRet,
                          W().pszFile);
                return ulRet;
            }
            // The extraction's result becomes this turn's result.
            return StartExtract();
        }
        // Whatever the extraction's result, its job is dropped before the task ends or fails.
        DropTaskJob(*m_pstCtx);
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call  CFileOper::UncompressFile fail. ulRet[%u], dst_dir: %s",
                      TaskId(), ulRet, W().pszDir);
            return ulRet;
        }
        Finished();
        return AG_RT_OK;
    }

    uint32_t StartExtract() {
        const CUniqueFd oTmp(OpenTmpDir());
        // The archive is opened again because the digest job kept its descriptor. DIR is created
        // beneath the temporary directory if it does not exist yet.
        CUniqueFd oZip(oTmp.Ok() ? OpenBeneath(oTmp.Get(), W().pszFile, O_RDONLY) : -1);
        CUniqueFd oDir(oTmp.Ok() ? MkDirBeneath(oTmp.Get(), W().pszDir) : -1);
        if (!oZip.Ok() || !oDir.Ok()) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call  CFileOper::UncompressFile fail. ulRet[%u], dst_dir: %s",
                      TaskId(), static_cast<uint32_t>(AG_RT_UNZIP_ERR), W().pszDir);
            return AG_RT_UNZIP_ERR;
        }
        // Release hands both descriptors to the extraction job. If StartTaskJob fails, this code
        // closes neither.
        if (!StartTaskJob(*m_pstCtx, std::make_unique<CUnzipJob>(oZip.Release(), oDir.Release())))
            return AG_RT_ADD_TIMER_ERR;
        W().ucPhase = UZ_EXTRACT;
        WaitIn(APP_STAT_TASK_TIMER);
        return AG_RT_OK;
    }
};

}  // namespace

// There is one shared action object for every uncompress task, built on first use.
CTaskAction& UncompressAction() {
    static CTAUncompress s_oAction;
    return s_oAction;
}
