// download -f NAME -m MD5: fetches NAME from the file server into the
// temporary directory, 601 request by 601 request, one section (at most
// 10240 bytes) each. Sections are written to a part file and digested as
// they arrive, so the check at the end costs nothing; the part file becomes
// NAME only when the digest matches. A NAME already there is first digested
// in bounded steps (it may be large) and kept when it matches.
//
// NAME is resolved beneath the temporary directory only (no absolute name,
// no "..", no link leading out).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/conn/common_service.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "agent/digest.h"
#include "agent/report/op_log.h"
#include "file_actions.h"
#include "file_jobs.h"
#include "file_oper.h"
#include "task_action.h"

namespace {

// Upper bound on the total size a response may announce; OnSection fails the download above it.
constexpr uint32_t kMaxTotalSize = 104857600;  // 100 MiB
// Upper bound on the section count a response may announce, checked together with the size.
constexpr uint32_t kMaxSections = 10240;

// DL_CHECK_EXISTING while an existing NAME is digested by a job, DL_FIRST after the first section
// request, DL_NEXT once sections arrive, DL_DONE after Finished.
enum : uint8_t { DL_CHECK_EXISTING = 0, DL_FIRST = 1, DL_NEXT = 2, DL_DONE = 3 };

// The part file being written and its running digest, kept per task.
class CDownloadStream : public CFileJob {
public:
    // Takes ownership of both descriptors; the directory is kept so that the rename, the removal
    // and the existence check all work relative to it.
    CDownloadStream(int iDirFd, int iPartFd) : m_oDir(iDirFd), m_oPart(iPartFd) {}
    // No stepping work: data reaches the stream only through Append.
    int Step() override { return 0; }
    bool Append(const void* pData, size_t ulLen) {
        // The digest is updated only after the bytes are fully written, so it covers exactly the
        // part file's content for as long as Append keeps succeeding.
        return WriteAllFd(m_oPart.Get(), pData, ulLen) && m_oMd5.Update(pData, ulLen);
    }
    // Writes the hex digest into pszMd5, which callers size as MD5_LEN + 1.
    bool Final(char* pszMd5) { return m_oMd5.Final(pszMd5); }
    int DirFd() const { return m_oDir.Get(); }

private:
    CUniqueFd m_oDir;  // the directory NAME lives in
    CUniqueFd m_oPart;
    CMd5Stream m_oMd5;
};

class CTADownload : public CTaskAction {
    struct tWork {
        const char* pszName;
        const char* pszMd5;
        uint8_t ucState;
        // Index of the last section written, -1 before any, so the next expected index is this
        // plus one.
        int32_t iYetRevSecIdx;
        uint32_t ulTotalSize;
        uint32_t ulTotalSecNum;
        // Bytes appended so far, added only after the completion test in OnSection.
        uint64_t ullRecv;
    };

    tWork& W() { return m_pstCtx->pstWork->As<tWork>(); }
    unsigned long long TaskId() const { return m_pstCtx->ullTaskId; }

    bool ParseArgv() override {
        tWork& w = W();
        const bool bOk = ForEachOpt(
            "f:m:", [&](char c, const char* psz) { (c == 'f' ? w.pszName : w.pszMd5) = psz; });
        if (!bOk || w.pszName == nullptr || w.pszMd5 == nullptr) {
            AGENT_LOG(ERR, "not has sFileName or pstArgv->sMd5");
            return false;
        }
        if (!CheckFileOpt(w.pszName) || !CheckMd5Opt(w.pszMd5))
            return false;
        if (!IsSafeRelName(w.pszName)) {
            AGENT_LOG(ERR, "task_id[%llu], download name refused: %s", TaskId(), w.pszName);
            return false;
        }
        return true;
    }

    // NAME's directory beneath the temporary directory, made when missing,
    // and NAME's last component.
    int OpenNameDir(const char** ppszBase) {
        // Filled by SplitName with the directory part of NAME, empty when NAME has none.
        char szDir[file_oper::PATH_LEN];
        *ppszBase = SplitName(W().pszName, szDir, sizeof(szDir));
        const CUniqueFd oTmp(OpenTmpDir());
        if (!oTmp.Ok())
            return -1;
        // With no directory part, the temporary directory itself is the target; dup gives the
        // caller its own descriptor, since oTmp closes the original on return.
        return szDir[0] == '\0' ? dup(oTmp.Get()) : MkDirBeneath(oTmp.Get(), szDir);
    }

    void PartName(const char* pszBase, char* pszOut, size_t ulSize) const {
        // Task id and session keep part names apart: base "a.bin", task 7, session 3 gives
        // "a.bin_7_3", so downloads of one name from different tasks or sessions write different
        // part files.
        snprintf(pszOut, ulSize, "%s_%llu_%u", pszBase, TaskId(),
                 static_cast<uint32_t>(m_pstCtx->iSessId));
    }

    uint32_t ProcessStateBgn() override {
        const char* pszBase = nullptr;
        CUniqueFd oDir(OpenNameDir(&pszBase));
        if (!oDir.Ok()) {
            AGENT_LOG(ERR, "task_id[%llu], download name refused: %s (%s)", TaskId(), W().pszName,
                      strerror(errno));
            return AG_RT_ERR_FILE_OP;
        }
        const int iFd = OpenBeneath(oDir.Get(), pszBase, O_RDONLY);
        // Only a missing NAME goes straight to the transfer; any other open failure falls through
        // to removal.
        if (iFd < 0 && errno == ENOENT)
            return StartTransfer(oDir.Release());
        // An existing NAME is digested by a job in bounded steps while the action waits in the
        // timer state; AfterCheck picks up the result.
        if (iFd >= 0 && StartTaskJob(*m_pstCtx, std::make_unique<CMd5Job>(iFd))) {
            W().ucState = DL_CHECK_EXISTING;
            WaitIn(APP_STAT_TASK_TIMER);
            return AG_RT_OK;
        }
        // Reached when NAME exists but could not be opened, or when its digest job could not
        // start.
        return RemoveThenStart(oDir.Release(), pszBase);
    }

    // A NAME that is there but not the wanted file goes (as itself: a link
    // is removed, never what it points to).
    uint32_t RemoveThenStart(int iDirFd, const char* pszBase) {
        CUniqueFd oDir(iDirFd);
        // Flags 0 removes a file entry, a link itself included; ENOENT counts as success because
        // the name being gone is the goal.
        if (unlinkat(oDir.Get(), pszBase, 0) != 0 && errno != ENOENT) {
            AGENT_LOG(ERR, "task_id[%llu], call  CFileOper::RmFile fail. ulRet[%u], file: %s",
                      TaskId(), static_cast<uint32_t>(AG_RT_RM_FILE_ERR), W().pszName);
            return AG_RT_RM_FILE_ERR;
        }
        return StartTransfer(oDir.Release());
    }

    uint32_t AfterCheck() {
        uint32_t ulRet = 0;
        // A null job means the digest is not finished yet, so the action keeps waiting.
        auto* pJob = static_cast<CMd5Job*>(TaskJob(*m_pstCtx, &ulRet));
        if (pJob == nullptr)
            return AG_RT_OK;  // still stepping
        const bool bMatch =
            ulRet == AG_RT_OK && strncmp(pJob->Md5(), W().pszMd5, file_oper::MD5_LEN) == 0;
        // The job is dropped before the decision, so neither outcome leaves it attached to the
        // task.
        DropTaskJob(*m_pstCtx);
        const char* pszBase = nullptr;
        // The directory descriptor from ProcessStateBgn was closed when it went out of scope, so
        // it is opened again here.
        CUniqueFd oDir(OpenNameDir(&pszBase));
        if (!oDir.Ok())
            return AG_RT_ERR_FILE_OP;
        if (bMatch) {
            AGENT_LOG(INFO, "task_id[%llu], file exist and md5 equal: %s", TaskId(), W().pszName);
            // A null times argument sets the kept file's access and modification times to now; the
            // result is not checked.
            utimensat(oDir.Get(), pszBase, nullptr, 0);
            W().ucState = DL_DONE;
            Finished();
            return AG_RT_OK;
        }
        return RemoveThenStart(oDir.Release(), pszBase);
    }

    uint32_t StartTransfer(int iDirFd) {
        CUniqueFd oDir(iDirFd);
        char szDir[file_oper::PATH_LEN], szPart[file_oper::PATH_LEN];
        PartName(SplitName(W().pszName, szDir, sizeof(szDir)), szPart, sizeof(szPart));
        // O_TRUNC empties a part file left by an earlier attempt with the same task and session;
        // O_NOFOLLOW refuses a link in its place.
        const int iPart =
            OpenBeneath(oDir.Get(), szPart, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (iPart < 0) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call  CFileOper::AppendFile fail. ulRet[%u], "
                      "ulSectionSize[%u], file: %s",
                      TaskId(), static_cast<uint32_t>(AG_RT_FILE_OPEN_ERR), 0U, szPart);
            return AG_RT_FILE_OPEN_ERR;
        }
        KeepTaskJob(*m_pstCtx, std::make_unique<CDownloadStream>(oDir.Release(), iPart));
        tWork& w = W();
        w.ucState = DL_FIRST;
        // -1 makes section 0 the first one OnSection expects.
        w.iYetRevSecIdx = -1;
        SendReq(0);
        WaitIn(APP_STAT_TASK_DOWNLOAD);
        return AG_RT_OK;
    }

    void SendReq(uint32_t ulSecIdx) {
        const tWork& w = W();
        tDwlFileReq st = {};
        st.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
        st.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
        st.ullTaskId = m_pstCtx->ullTaskId;
        st.ulSecIdx = ulSecIdx;
        st.ucMd5Len = static_cast<uint8_t>(file_oper::MD5_LEN);
        memcpy(st.sMd5, w.pszMd5, file_oper::MD5_LEN);
        // CheckFileOpt limited NAME to 127 characters, so its length fits this uint8_t field.
        st.ucFileNameLen = static_cast<uint8_t>(strlen(w.pszName));
        memcpy(st.sFileName, w.pszName, st.ucFileNameLen);
        AGENT_LOG(DBG, "download file: %s, sec_idx: %u", w.pszName, ulSecIdx);
        // A failed send is only logged; the next call without a response sends the request again.
        if (!CConnApi::Instance()->CommonSendReq(m_pstCtx->pstApiCtx, PLUGIN_ID_1000_AGENT_BASE,
                                                 CMD_FILE_SVR_DWL_FILE,
                                                 static_cast<uint32_t>(m_pstCtx->iSessId), &st))
            AGENT_LOG(WARN, "task_id[%llu], call  SendDownloadReq fail.", TaskId());
    }

    // Another action of the same name may have fetched the file meanwhile.
    bool AlreadyThere(CDownloadStream& oStream) {
        char szDir[file_oper::PATH_LEN], szMd5[file_oper::MD5_LEN + 1];
        const char* pszBase = SplitName(W().pszName, szDir, sizeof(szDir));
        struct stat st;
        // A cheap stat first, so the full digest below runs only when NAME exists; this check runs
        // on every call while sections are pending.
        if (fstatat(oStream.DirFd(), pszBase, &st, 0) != 0)
            return false;
        const CUniqueFd oFd(OpenBeneath(oStream.DirFd(), pszBase, O_RDONLY));
        return oFd.Ok() && Md5HexOfFd(oFd.Get(), szMd5) &&
               strncmp(szMd5, W().pszMd5, file_oper::MD5_LEN) == 0;
    }

    void RemovePart(CDownloadStream& oStream) {
        char szDir[file_oper::PATH_LEN], szPart[file_oper::PATH_LEN];
        PartName(SplitName(W().pszName, szDir, sizeof(szDir)), szPart, sizeof(szPart));
        // The result is ignored: a part file that is already gone needs no removal.
        unlinkat(oStream.DirFd(), szPart, 0);
    }

    uint32_t ProcessStateProcess() override {
        tWork& w = W();
        if (w.ucState == DL_CHECK_EXISTING)
            return m_pstCtx->ulSvcState == APP_STAT_TASK_TIMER ? AfterCheck() : AG_RT_OK;
        if (w.ucState != DL_FIRST && w.ucState != DL_NEXT) {
            AGENT_LOG(ERR, "task_id[%llu], unexpect state[%u]", TaskId(),
                      static_cast<unsigned>(w.ucState));
            return AG_RT_INTERNAL_ERR;
        }
        // dynamic_cast confirms that the attached job is this action's stream and not some other
        // job.
        auto* pStream = dynamic_cast<CDownloadStream*>(TaskJob(*m_pstCtx));
        if (pStream == nullptr) {
            AGENT_LOG(ERR, "task_id[%llu], the part file of %s is gone", TaskId(), w.pszName);
            return AG_RT_INTERNAL_ERR;
        }
        if (AlreadyThere(*pStream)) {
            AGENT_LOG(DBG,
                      "task_id[%llu], file download ok and md5 equal (may be done by other task "
                      "action): %s",
                      TaskId(), w.pszName);
            RemovePart(*pStream);
            DropTaskJob(*m_pstCtx);
            w.ucState = DL_DONE;
            Finished();
            return AG_RT_OK;
        }
        if (m_pstCtx->pRsp == nullptr) {
            // No response arrived, so the next expected section is asked for again: section 0 when
            // none has been written.
            SendReq(static_cast<uint32_t>(w.iYetRevSecIdx + 1));
            return AG_RT_OK;  // still waiting in 1007
        }
        // The common response head follows the transport head; a non-zero result from the server
        // becomes the task's result.
        const auto* pstHead =
            reinterpret_cast<const tTulipCommRspHead*>(m_pstCtx->pRsp + sizeof(tTulipHead));
        if (pstHead->ulRet != AG_RT_OK) {
            SEC::LogAssertFailed(__FILE_NAME__, __LINE__, __func__,
                                 "pstRspHead->ulRet == AG_RT_OK");
            return pstHead->ulRet;
        }
        const auto* pstRsp = CCommonService::RspRecord<tDwlFileRsp>(m_pstCtx->pRsp);
        if (pstRsp == nullptr)
            return AG_RT_DOWNLOAD_FAIL;
        return OnSection(*pStream, *pstRsp);
    }

    uint32_t OnSection(CDownloadStream& oStream, const tDwlFileRsp& stRsp) {
        tWork& w = W();
        const uint32_t ulIdx = stRsp.stReq.ulSecIdx;
        // Every response is checked against the limits; the int64_t casts make -1 + 1 compare as 0
        // with ulIdx instead of wrapping, so a repeated or skipped section fails.
        if (stRsp.ulFileTotalSize > kMaxTotalSize || stRsp.ulTotalSecNum > kMaxSections ||
            static_cast<int64_t>(ulIdx) != static_cast<int64_t>(w.iYetRevSecIdx) + 1) {
            AGENT_LOG(ERR,
                      "task_id[%llu], ulFileTotalSize[%u] exceed or seg_cnt[%u] exceed or idx[%u] "
                      "!= iYetRevSecIdx[%d]",
                      TaskId(), stRsp.ulFileTotalSize, stRsp.ulTotalSecNum, ulIdx, w.iYetRevSecIdx);
            return AG_RT_DOWNLOAD_FAIL;
        }
        if (!oStream.Append(stRsp.acSecData, stRsp.ulSecSize)) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call  CFileOper::AppendFile fail. ulRet[%u], "
                      "ulSectionSize[%u], file: %s",
                      TaskId(), static_cast<uint32_t>(AG_RT_FILE_WRITE_ERR), stRsp.ulSecSize,
                      w.pszName);
            COpLogMgr::Instance().SendDevLog(
                "task_id[%llu], call  CFileOper::AppendFile fail. ulRet[%u], ulSectionSize[%u], "
                "file: %s",
                TaskId(), static_cast<uint32_t>(AG_RT_FILE_WRITE_ERR), stRsp.ulSecSize, w.pszName);
            ++g_StatusMgr.stMonitor.ulFileWriteErr;
            return AG_RT_FILE_WRITE_ERR;
        }
        // Recorded only after the write succeeded.
        w.iYetRevSecIdx = static_cast<int32_t>(ulIdx);
        // The test uses the bytes counted before this section. With a total of 20480 in 2
        // sections, section 0 (10240 bytes) fails both tests and asks for section 1; section 1
        // then meets ulIdx + 1 == 2 and completes.
        if (w.ullRecv == stRsp.ulFileTotalSize || ulIdx + 1 == stRsp.ulTotalSecNum)
            return Complete(oStream);
        w.ulTotalSize = stRsp.ulFileTotalSize;
        w.ulTotalSecNum = stRsp.ulTotalSecNum;
        w.ullRecv += stRsp.ulSecSize;
        w.ucState = DL_NEXT;
        SendReq(ulIdx + 1);
        return AG_RT_OK;
    }

    uint32_t Complete(CDownloadStream& oStream) {
        tWork& w = W();
        char szMd5[file_oper::MD5_LEN + 1], szDir[file_oper::PATH_LEN], szPart[file_oper::PATH_LEN];
        const char* pszBase = SplitName(w.pszName, szDir, sizeof(szDir));
        PartName(pszBase, szPart, sizeof(szPart));
        // A failed or differing digest deletes the part file, so a retried task starts with a
        // fresh part.
        if (!oStream.Final(szMd5) || strncmp(szMd5, w.pszMd5, file_oper::MD5_LEN) != 0) {
            AGENT_LOG(ERR, "task_id[%llu], file download ok and md5 not equal: %s", TaskId(),
                      szPart);
            RemovePart(oStream);
            DropTaskJob(*m_pstCtx);
            return AG_RT_MD5_NOT_MATCH;
        }
        AGENT_LOG(WARN, "task_id[%llu], file download ok and md5 equal: %s", TaskId(), szPart);
        const int iDir = oStream.DirFd();
        // Both names lie in the same directory, so renameat replaces any existing NAME in one
        // step, and readers see either the old file or the complete new one.
        if (renameat(iDir, szPart, iDir, pszBase) != 0) {
            AGENT_LOG(ERR, "task_id[%llu], file %s rename to %s failed: %s", TaskId(), szPart,
                      w.pszName, strerror(errno));
            DropTaskJob(*m_pstCtx);
            return AG_RT_RENAME_FAIL;
        }
        AGENT_LOG(WARN, "task_id[%llu], file download ok and md5 equal: %s", TaskId(), w.pszName);
        DropTaskJob(*m_pstCtx);
        w.ucState = DL_DONE;
        Finished();
        return AG_RT_OK;
    }
};

}  // namespace

CTaskAction& DownloadAction() {
    // One instance serves every task; all per-task data lives in the context's work area and task
    // job, never in members.
    static CTADownload s_oAction;
    return s_oAction;
}
