// upload -f PATH [-z] [-d CONTAINER]: makes a file available to the file
// server. PATH is read relative to the agent's base directory and resolved
// beneath it only; with -d it is read inside the root of a process of that
// container (an id of at least 12 hexadecimal digits, a prefix of the full
// one), resolved as in a chroot there, never through its links to the host. The action copies it
// (or zips it with -z) into the temporary directory as "<name>_<task id>" ("<name>_<task id>.zip")
// in stepped jobs, registers the copy for the upload service and announces it with 603 (request
// type 3). The file server answers, fetches the sections with 604 (served by CUploadFileService)
// and answers a later 603 (request type 2, sent on each state timeout) once it holds the whole
// file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/conn/common_service.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "agent/file_util.h"
#include "file_actions.h"
#include "file_jobs.h"
#include "file_oper.h"
#include "task_action.h"
#include "upload_registry.h"

namespace {

// Upper bound on the length of the -f and -d arguments.
constexpr size_t kMaxPathOpt = 1024;
// A -d id needs at least 12 hexadecimal digits to be used as a prefix of a full id.
constexpr size_t kMinDockerIdLen = 12;
// Length of a full container id as found in the cgroup lines.
constexpr size_t kContainerIdLen = 64;
// 52428800 bytes is 50 MiB: copies below this get the fixed timeout allowance.
constexpr uint32_t kSmallCopy = 52428800;
// State timeouts allowed for a copy smaller than 50 MiB.
constexpr uint32_t kSmallCopyTimeouts = 1000;
// For larger copies, one timeout is allowed per 51200 bytes (50 KiB).
constexpr uint32_t kBytesPerTimeout = 51200;
// Request type 603 sends to announce a new copy to the file server.
constexpr uint8_t kReqAnnounce = 3;
// Request type 603 sends, once the server has answered the announcement, to ask whether the whole
// file has arrived.
constexpr uint8_t kReqQuery = 2;

// The container id of a process: the first run of 64 hexadecimal digits in
// its "/proc/<pid>/cgroup" lines, as the agent reads its own. Empty when none.
std::string ContainerIdOf(const char* pszPid) {
    // A pid from /proc/<pid> names is only digits, so this buffer easily holds the path.
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/%s/cgroup", pszPid);
    CFileHandle pFile(fopen(szPath, "re"));
    char szLine[1024];
    // Reading stops when the process has vanished (the open fails) or its cgroup file ends.
    while (pFile && fgets(szLine, sizeof(szLine), pFile.get()) != nullptr) {
        size_t ulRun = 0;
        for (const char* p = szLine; *p != '\0'; ++p) {
            // The run counter resets on every non-hexadecimal character. Only an unbroken run of
            // 64 digits counts, and a longer run yields its first 64 digits.
            ulRun = isxdigit(static_cast<unsigned char>(*p)) != 0 ? ulRun + 1 : 0;
            if (ulRun == kContainerIdLen)
                return std::string(p + 1 - kContainerIdLen, kContainerIdLen);
        }
    }
    return std::string();
}

// A process of the container whose id is or begins with pszId; -1 when none.
pid_t FindContainerProc(const char* pszId) {
    // If /proc cannot be opened, the loop never runs and the result is -1.
    DIR* pDir = opendir("/proc");
    pid_t iFound = -1;
    // The scan stops at the first process whose container id matches, in the order readdir returns
    // entries.
    for (dirent* pEnt = pDir != nullptr ? readdir(pDir) : nullptr; pEnt != nullptr && iFound < 0;
         pEnt = readdir(pDir)) {
        // Only numeric entries are processes; entries like "self" or "sys" are skipped.
        if (isdigit(static_cast<unsigned char>(pEnt->d_name[0])) == 0)
            continue;
        const std::string sId = ContainerIdOf(pEnt->d_name);
        if (sId.empty())
            continue;
        AGENT_LOG(DBG, "pid[%s] container_id[%s] sDockerId[%s]", pEnt->d_name, sId.c_str(), pszId);
        // A prefix match: a 12-digit -d value selects the first container whose full id begins
        // with those digits.
        if (sId.compare(0, strlen(pszId), pszId) == 0)
            iFound = static_cast<pid_t>(atoi(pEnt->d_name));
    }
    if (pDir != nullptr)
        closedir(pDir);
    return iFound;
}

// Upload progress for one task: PREPARE while copying or zipping, HASH while digesting a zip, then
// ANNOUNCED, FETCHING and DONE as the file server answers.
enum : uint8_t { UP_PREPARE = 0, UP_HASH = 4, UP_ANNOUNCED = 1, UP_FETCHING = 2, UP_DONE = 3 };

class CTAUpload : public CTaskAction {
    // The option pointers refer to the action's argument words. The remaining fields carry the
    // upload across loop turns.
    struct tWork {
        const char* pszFullPath;
        const char* pszFileName;  // after the last "/" of the path
        const char* pszDockerId;
        bool bZip;
        uint8_t ucState;
        uint32_t ulTimeouts;
        uint32_t ulMaxTimeouts;
        uint32_t ulSvrIp;
        uint32_t ulSvrPort;
        uint32_t ulLen;
        // The copy's name in the temporary directory: up to 128 characters plus the terminating
        // NUL.
        char szCopy[129];
        // 32 hexadecimal digits of the copy's MD5 plus the NUL.
        char szMd5[33];
    };

    tWork& W() { return m_pstCtx->pstWork->As<tWork>(); }
    unsigned long long TaskId() const { return m_pstCtx->ullTaskId; }

    // A bad -f or -d value is logged inside the callback and refused after the scan.
    bool ParseArgv() override {
        tWork& w = W();
        bool bPathOk = true;
        bool bDockerOk = true;
        const bool bOk = ForEachOpt("zf:d:", [&](char c, const char* psz) {
            if (c == 'z' || psz == nullptr) {  // -z is the one option without an argument
                w.bZip = true;
            } else if (c == 'f') {
                const size_t ulLen = strlen(psz);
                const char* pszSlash = strrchr(psz, '/');
                // The path needs a "/" followed by a name: "logs/a.log" gives the name "a.log",
                // while "a.log" and "logs/" are both refused.
                bPathOk = ulLen <= kMaxPathOpt && pszSlash != nullptr && pszSlash[1] != '\0';
                if (!bPathOk)
                    AGENT_LOG(ERR, "file format error: %s", psz);
                w.pszFullPath = psz;
                w.pszFileName = bPathOk ? pszSlash + 1 : nullptr;
            } else {
                const size_t ulLen = strlen(psz);
                // Only the length of -d is checked here. A value that matches no container fails
                // later, when the source is opened.
                bDockerOk = ulLen <= kMaxPathOpt && ulLen >= kMinDockerIdLen;
                if (!bDockerOk)
                    AGENT_LOG(ERR, "docker id error: %s", psz);
                w.pszDockerId = psz;
            }
        });
        if (!bOk || !bPathOk || !bDockerOk)
            return false;
        // Without -f there is no path to read, which this refuses.
        if (w.pszFullPath == nullptr || w.pszFileName == nullptr) {
            AGENT_LOG(ERR, "not has sFullFilePath or sFileName");
            return false;
        }
        AGENT_LOG(INFO,
                  "task_id[%llu], upload action. sFullFilePath[%s], sFileName[%s], isZip[%u] "
                  "DockerId[%s]",
                  TaskId(), w.pszFullPath, w.pszFileName, static_cast<unsigned>(w.bZip),
                  w.pszDockerId != nullptr ? w.pszDockerId : "");
        return true;
    }

    // The source inside the container's root (RESOLVE_IN_ROOT: an absolute
    // link in there stays in there). 0 or the failure's code.
    uint32_t OpenInContainer(int* piFd) {
        const tWork& w = W();
        // If no process matches, iPid is -1 and no open is tried, so the failure reads as "file
        // not exist".
        const pid_t iPid = FindContainerProc(w.pszDockerId);
        char szRoot[64];
        snprintf(szRoot, sizeof(szRoot), "/proc/%d/root", static_cast<int>(iPid));
        // The container is entered through a live process's root link, so the process must still
        // be running when the action starts.
        const CUniqueFd oRoot(iPid > 0 ? open(szRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
        if (!oRoot.Ok()) {
            AGENT_LOG(ERR, "get dockerId[%s] path failed. ", w.pszDockerId);
            return AG_RT_FILE_NOT_EXIST;
        }
        // Leading slashes are skipped so that the container path resolves relative to the
        // container's root descriptor.
        const char* pszIn = w.pszFullPath;
        while (*pszIn == '/') ++pszIn;
        AGENT_LOG(INFO, "find file in docker[%s].file path[%s/%s]", w.pszDockerId, szRoot, pszIn);
        // The final true asks for resolution as in a chroot at the root descriptor, as the comment
        // above describes.
        return CheckSource(OpenBeneath(oRoot.Get(), pszIn, O_RDONLY | O_NONBLOCK, 0, true), piFd);
    }

    // The source, opened beneath the base directory. 0 or the failure's code.
    uint32_t OpenSource(int* piFd) {
        // With -d the base directory plays no part; the container root takes its place.
        const tWork& w = W();
        if (w.pszDockerId != nullptr)
            return OpenInContainer(piFd);
        // When the base directory cannot be opened, -1 goes to CheckSource, which reports it by
        // the errno left from that open.
        const CUniqueFd oBase(
            open(g_ConfMgr.Paths().szBaseDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // O_NONBLOCK: opening a FIFO must not wait for a writer.
        return CheckSource(
            oBase.Ok() ? OpenBeneath(oBase.Get(), w.pszFullPath, O_RDONLY | O_NONBLOCK) : -1, piFd);
    }

    // A regular file was opened (iFd, -1 with errno set when not). 0 or the failure's code.
    uint32_t CheckSource(int iFd, int* piFd) {
        const tWork& w = W();
        // CheckSource owns iFd from here: every refusal below closes it, and only success passes
        // it on.
        CUniqueFd oSrc(iFd);
        // A missing file gets AG_RT_FILE_NOT_EXIST; any other open failure, for example one caused
        // by a link leading outside, gets AG_RT_REAL_PATH_ERR.
        if (!oSrc.Ok() && errno == ENOENT) {
            AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u], file %s not exist",
                      static_cast<uint32_t>(AG_RT_FILE_NOT_EXIST), w.pszFullPath);
            return AG_RT_FILE_NOT_EXIST;
        }
        if (!oSrc.Ok()) {
            AGENT_LOG(ERR, "fail to get real path for %s", w.pszFullPath);
            return AG_RT_REAL_PATH_ERR;
        }
        struct stat st;
        // Directories, FIFOs and devices are refused as if absent, and only a regular file is
        // copied.
        if (fstat(oSrc.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u], file %s not exist",
                      static_cast<uint32_t>(AG_RT_FILE_NOT_EXIST), w.pszFullPath);
            return AG_RT_FILE_NOT_EXIST;
        }
        // The resolved path is read back from /proc/self/fd only for the log line. The zeroed
        // buffer, read at most one byte short of its size, always ends in a NUL.
        char szLink[64], szReal[file_oper::PATH_LEN] = {};
        snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", oSrc.Get());
        if (readlink(szLink, szReal, sizeof(szReal) - 1) < 0)
            szReal[0] = '\0';
        AGENT_LOG(WARN, "file path: %s, get real file path[%s]", w.pszFullPath, szReal);
        *piFd = oSrc.Release();
        return AG_RT_OK;
    }

    // The order is fixed: the duplicate check, the source, the copy's name, the copy file, and
    // then the job. Failures up to the job's start return directly without calling Fail.
    uint32_t ProcessStateBgn() override {
        tWork& w = W();
        // Only one registered upload may exist per task id, and a second start of the same task is
        // refused.
        if (FindUpload(m_pstCtx->ullTaskId) != nullptr) {
            AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u], already has same task running now",
                      static_cast<uint32_t>(AG_RT_FILE_UPLOADING));
            return AG_RT_FILE_UPLOADING;
        }
        int iSrc = -1;
        const uint32_t ulRet = OpenSource(&iSrc);
        if (ulRet != AG_RT_OK)
            return ulRet;
        CUniqueFd oSrc(iSrc);
        // For example, the name "a.log" in task 42 gives "a.log_42", or "a.log_42.zip" with -z.
        const int iLen = snprintf(w.szCopy, sizeof(w.szCopy), w.bZip ? "%s_%llu.zip" : "%s_%llu",
                                  w.pszFileName, TaskId());
        // A name of 128 characters or more is refused, so the name that is registered and compared
        // later holds at most 127 characters.
        if (iLen < 0 || static_cast<size_t>(iLen) >= sizeof(w.szCopy) - 1) {
            AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u]",
                      static_cast<uint32_t>(AG_RT_FILE_NAME_OVERFLOW));
            return AG_RT_FILE_NAME_OVERFLOW;
        }
        const CUniqueFd oTmp(OpenTmpDir());
        // The copy is created fresh (truncated if present, mode 0600) beneath the temporary
        // directory, and O_NOFOLLOW keeps a link planted under that name from being written
        // through.
        CUniqueFd oCopy(oTmp.Ok() ? OpenBeneath(oTmp.Get(), w.szCopy,
                                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600)
                                  : -1);
        if (!oCopy.Ok()) {
            AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u]",
                      static_cast<uint32_t>(AG_RT_FILE_OPEN_ERR));
            return AG_RT_FILE_OPEN_ERR;
        }
        std::unique_ptr<CFileJob> pJob;
        if (w.bZip) {
            AGENT_LOG(INFO, "cwd:%s, fullpath:%s, dirname:%s, basename:%s, dstfile:%s",
                      g_ConfMgr.Paths().szBaseDir, w.pszFullPath, w.pszFullPath, w.pszFileName,
                      w.szCopy);
            // The zip job gets both descriptors and the bare file name, while the copy job gets
            // only the descriptors. Either way this function keeps neither.
            pJob = std::make_unique<CZipJob>(oSrc.Release(), oCopy.Release(), w.pszFileName);
        } else {
            pJob = std::make_unique<CCopyJob>(oSrc.Release(), oCopy.Release());
        }
        if (!StartTaskJob(*m_pstCtx, std::move(pJob)))
            return AG_RT_ADD_TIMER_ERR;
        w.ucState = UP_PREPARE;
        WaitIn(APP_STAT_TASK_TIMER);
        return AG_RT_OK;
    }

    // Undoes an upload in every state: it deletes the copy if its name was formed, drops the
    // registration and drops any running job.
    void RemoveCopy() {
        const CUniqueFd oTmp(OpenTmpDir());
        if (oTmp.Ok() && W().szCopy[0] != '\0')
            unlinkat(oTmp.Get(), W().szCopy, 0);
        UnregisterUpload(m_pstCtx->ullTaskId);
        DropTaskJob(*m_pstCtx);
    }

    // Every failure after the copy job has started goes through here, so no copy or registration
    // outlives a failed upload.
    uint32_t Fail(uint32_t ulRet) {
        RemoveCopy();
        return ulRet;
    }

    // A preparing job ended: a zip copy is digested next; then announce.
    uint32_t OnPrepared() {
        // Runs twice for a zip upload: after the zip job, and again after the digest job it
        // starts.
        tWork& w = W();
        uint32_t ulRet = 0;
        CFileJob* pJob = TaskJob(*m_pstCtx, &ulRet);
        if (pJob == nullptr)
            return AG_RT_OK;  // still stepping
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u]", ulRet);
            return Fail(ulRet);
        }
        const CUniqueFd oTmp(OpenTmpDir());
        struct stat st;
        // The size comes from the copy in the temporary directory, which for -z is the zip, since
        // that is the file the server fetches.
        if (!oTmp.Ok() || fstatat(oTmp.Get(), w.szCopy, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            AGENT_LOG(ERR, "call UploadFile fail, get file len fail for %s, ulRet[%u]", w.szCopy,
                      static_cast<uint32_t>(AG_RT_FILE_STAT_ERR));
            return Fail(AG_RT_FILE_STAT_ERR);
        }
        w.ulLen = static_cast<uint32_t>(st.st_size);
        // A plain copy job has already computed the digest while copying. A zip gets a separate
        // digest pass over the finished archive.
        if (w.ucState == UP_PREPARE && w.bZip) {
            const int iFd = OpenBeneath(oTmp.Get(), w.szCopy, O_RDONLY | O_NOFOLLOW);
            if (iFd < 0 || !StartTaskJob(*m_pstCtx, std::make_unique<CMd5Job>(iFd))) {
                AGENT_LOG(ERR, "call UploadFile fail, %s get file md5 fail, ulRet[%u]", w.szCopy,
                          static_cast<uint32_t>(AG_RT_MD5_CALC_FAILED));
                return Fail(AG_RT_MD5_CALC_FAILED);
            }
            // The state changes only after the digest job has started, so the next timer turn
            // waits on that job.
            w.ucState = UP_HASH;
            return AG_RT_OK;
        }
        // pJob is still the finished job here, either the digest job or the copy job, and its
        // digest is copied out before the job is dropped.
        const char* pszMd5 =
            w.bZip ? static_cast<CMd5Job*>(pJob)->Md5() : static_cast<CCopyJob*>(pJob)->Md5();
        snprintf(w.szMd5, sizeof(w.szMd5), "%s", pszMd5);
        DropTaskJob(*m_pstCtx);
        // Copies below 50 MiB get 1000 timeouts. Larger ones get one per 50 KiB: a 100 MiB copy
        // (104857600 bytes) gets 2048.
        w.ulMaxTimeouts = w.ulLen < kSmallCopy ? kSmallCopyTimeouts : w.ulLen / kBytesPerTimeout;
        return Announce();
    }

    // ulSvrIp and ulSvrPort stay zero until the first answer fills them, so the first announcement
    // carries no server address.
    void FillInfo(tFileInfo* pst) {
        const tWork& w = W();
        pst->ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
        pst->ullTaskId = m_pstCtx->ullTaskId;
        pst->ucMd5Len = static_cast<uint8_t>(file_oper::MD5_LEN);
        memcpy(pst->sMd5, w.szMd5, file_oper::MD5_LEN);
        // The name is sent without its NUL, by length.
        pst->ucFileNameLen = static_cast<uint8_t>(strlen(w.szCopy));
        memcpy(pst->sFileName, w.szCopy, pst->ucFileNameLen);
        pst->ulFileTotalSize = w.ulLen;
        pst->ulFileSvrIp = w.ulSvrIp;
        pst->ulFileSvrPort = w.ulSvrPort;
    }

    bool SendReq(uint8_t ucType) {
        const tWork& w = W();
        tUplFileReq st = {};
        FillInfo(&st.stFileInfo);
        st.ucReqType = ucType;
        AGENT_LOG(TRACE, "upload file: %s, ucReqType: %u, file_name: %s", w.pszFullPath,
                  static_cast<unsigned>(ucType), w.szCopy);
        AGENT_LOG(DBG, "upload file: %s, md5: %s, total_size:%u", w.szCopy, w.szMd5, w.ulLen);
        // The request goes out on the task's session, and the result is only logged.
        const bool bSent = CConnApi::Instance()->CommonSendReq(
            m_pstCtx->pstApiCtx, PLUGIN_ID_1000_AGENT_BASE, CMD_FILE_SVR_UPL_FILE,
            static_cast<uint32_t>(m_pstCtx->iSessId), &st);
        if (!bSent)
            AGENT_LOG(ERR, "call UploadFile fail.");
        return bSent;
    }

    // The copy is registered before the announcement is sent, so the server's fetches can find it
    // as soon as it answers. A failed send is not fatal, because each timeout sends again.
    uint32_t Announce() {
        tFileInfo stInfo = {};
        FillInfo(&stInfo);
        RegisterUpload(stInfo);
        SendReq(kReqAnnounce);
        W().ucState = UP_ANNOUNCED;
        WaitIn(APP_STAT_TASK_UPLOAD);
        return AG_RT_OK;
    }

    // The two preparing states react only to timer wakeups. Later states treat a wakeup without a
    // response as a timeout.
    uint32_t ProcessStateProcess() override {
        tWork& w = W();
        if (w.ucState == UP_PREPARE || w.ucState == UP_HASH)
            return m_pstCtx->ulSvcState == APP_STAT_TASK_TIMER ? OnPrepared() : AG_RT_OK;
        if (m_pstCtx->pRsp == nullptr)
            return OnTimeout();
        return OnAnswer(m_pstCtx->pRsp);
    }

    uint32_t OnTimeout() {
        tWork& w = W();
        // One count covers both the announced and the fetching states, bounded by the allowance
        // computed from the copy's size.
        if (++w.ulTimeouts >= w.ulMaxTimeouts) {
            AGENT_LOG(ERR,
                      "call UploadFile fail. processing timeout. uiMaxTimeoutCnt [%u] ulRet[%u]",
                      w.ulMaxTimeouts, static_cast<uint32_t>(AG_RT_FILE_UPLOAD_TIMEOUT));
            return Fail(AG_RT_FILE_UPLOAD_TIMEOUT);
        }
        // Until the server has answered, the announcement is repeated; after that, the question of
        // whether the file is complete.
        SendReq(w.ucState == UP_ANNOUNCED ? kReqAnnounce : kReqQuery);
        AGENT_LOG(TRACE, "Send upload req %u %u times", static_cast<unsigned>(w.ucState),
                  w.ulTimeouts);
        return AG_RT_OK;
    }

    uint32_t OnAnswer(const char* pRsp) {
        tWork& w = W();
        // The common response head follows the transport head, and a nonzero code from the server
        // ends the upload with that same code.
        const auto* pstHead = reinterpret_cast<const tTulipCommRspHead*>(pRsp + sizeof(tTulipHead));
        if (pstHead->ulRet != AG_RT_OK)
            return Fail(pstHead->ulRet);
        const auto* pstRsp = CCommonService::RspRecord<tUplFileRsp>(pRsp);
        tFileInfo stMine = {};
        FillInfo(&stMine);
        tFileInfo stTheirs = {};
        if (pstRsp != nullptr)
            stTheirs = pstRsp->stFileInfo;
        // The lengths are capped at the field sizes (32 and 128) so that lengths the server sends
        // cannot read past its record.
        const std::string sTheirMd5(stTheirs.sMd5, std::min<size_t>(stTheirs.ucMd5Len, 32));
        const std::string sTheirName(stTheirs.sFileName,
                                     std::min<size_t>(stTheirs.ucFileNameLen, 128));
        char szIp[INET_ADDRSTRLEN];
        // The server IP is kept in host order and converted here only for the log text.
        const in_addr stIp = {htonl(stTheirs.ulFileSvrIp)};
        inet_ntop(AF_INET, &stIp, szIp, sizeof(szIp));
        // An answer counts only if it names this agent, this task, this MD5 and this copy's name;
        // anything else ends the upload.
        if (pstRsp == nullptr || stTheirs.ulAgentId != stMine.ulAgentId ||
            stTheirs.ullTaskId != stMine.ullTaskId || sTheirMd5 != w.szMd5 ||
            sTheirName != w.szCopy) {
            AGENT_LOG(ERR,
                      "Upload file failed, not match file info. ulAgentId:[%u:%u], "
                      "ullTaskId:[%llu:%llu], md5:[%s:%s], file:[%s:%s], file_svr_ip:%s, "
                      "file_svr_port:%u",
                      stMine.ulAgentId, stTheirs.ulAgentId, TaskId(),
                      static_cast<unsigned long long>(stTheirs.ullTaskId), w.szMd5,
                      sTheirMd5.c_str(), w.szCopy, sTheirName.c_str(), szIp,
                      stTheirs.ulFileSvrPort);
            return Fail(AG_RT_INTERNAL_ERR);
        }
        // The server's address is adopted from the answer and is sent with every later request.
        w.ulSvrIp = stTheirs.ulFileSvrIp;
        w.ulSvrPort = stTheirs.ulFileSvrPort;
        // The first valid answer moves the upload to fetching; the server then fetches sections
        // until it reports the whole file.
        if (w.ucState == UP_ANNOUNCED) {
            w.ucState = UP_FETCHING;
            AGENT_LOG(INFO,
                      "Upload file req succ. ulAgentId:%u, ullTaskId:%llu, md5:%s, file:%s, "
                      "file_svr_ip:%s, file_svr_port:%u",
                      stMine.ulAgentId, TaskId(), w.szMd5, w.szCopy, szIp, w.ulSvrPort);
            WaitIn(APP_STAT_TASK_UPLOAD);
            return AG_RT_OK;
        }
        // A valid answer while fetching means the server holds the file. The registration is
        // dropped, while the copy itself is not removed here.
        if (w.ucState == UP_FETCHING) {
            AGENT_LOG(INFO,
                      "Upload file succ. ulAgentId:%u, ullTaskId:%llu, md5:%s, file:%s, "
                      "file_svr_ip:%s, file_svr_port:%u",
                      stMine.ulAgentId, TaskId(), w.szMd5, w.szCopy, szIp, w.ulSvrPort);
            w.ucState = UP_DONE;
            UnregisterUpload(m_pstCtx->ullTaskId);
            Finished();
            return AG_RT_OK;
        }
        AGENT_LOG(ERR,
                  "Upload file failed: unexpect state[%u]. ulAgentId:%u, ullTaskId:%llu, md5:%s, "
                  "file:%s, file_svr_ip:%s, file_svr_port:%u",
                  static_cast<unsigned>(w.ucState), stMine.ulAgentId, TaskId(), w.szMd5, w.szCopy,
                  szIp, w.ulSvrPort);
        return Fail(AG_RT_INTERNAL_ERR);
    }
};

}  // namespace

// There is one shared action object for every upload task; each task's state lives in its
// context's work area.
CTaskAction& UploadAction() {
    static CTAUpload s_oAction;
    return s_oAction;
}
