/*
 * Answers one section request for a file that a running upload registered. OnStart makes several
 * checks in order: enough service slots must be free, the package must be the section command and
 * long enough for its request, the task's registered name and digest must match, and the copy
 * found from the temporary directory must have the announced length. ServeSection then reads the
 * range into one file-scope answer record, copies the request's header and section fields into it,
 * sends it on the service's socket and finishes with the send result. A failed check returns an
 * error code and sends no answer. An out-of-range position or size instead finishes the service
 * with 0.
 */
#include "upload_file_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/conn/conn_deps.h"
#include "agent_framework/appframe/service_manager.h"
#include "agent_framework/util/service_factory.h"
#include "file_actions.h"
#include "file_oper.h"
#include "upload_registry.h"

SA_REGISTER_SERVICE(CUploadFileService, SVC_UPLOAD_FILE);

namespace {

// OnStart compares the framework's free-slot count against this threshold: with 9 free slots the
// request is discarded, and with 10 it goes on to the command checks.
constexpr int kMinFreeSessions = 10;

#pragma pack(push, 1)
// Packed so that the head, the common response head and the section response lie back to back as
// one wire image. ServeSection sets stHead.ulLength to the size of this whole record and hands the
// head's address to the sender, so the three parts go out as one package.
struct tSecAnswer {
    tTulipHead stHead;
    tTulipCommRspHead stComm;
    tUplFileSecRsp stRsp;
};
#pragma pack(pop)

// About 10 KiB: kept off the stack; one answer is built at a time.
tSecAnswer s_stAnswer;

// Turns a length-prefixed field into a string, capping the length at the field's capacity so that
// a length byte larger than the array cannot read past it. For example, ulLen 200 with ulMax 128
// yields 128 bytes. Embedded NULs are kept, so comparisons are byte for byte.
std::string Bytes(const char* p, size_t ulLen, size_t ulMax) {
    return std::string(p, std::min(ulLen, ulMax));
}

}  // namespace

bool CUploadFileService::OnSubInit(SEC::ServiceContext*) {
    AGENT_LOG(TRACE, "OnInit");
    return true;
}

int CUploadFileService::OnStart() {
    const tTulipHead_V0& v0 = PkgHead()->stTulipHead_V0;
    AGENT_LOG(TRACE, "OnStart, sess_id[%d], iType[%d]", GetSessId(), m_stSvcContext.iType);
    SEC::CServiceManager* pMgr = SEC::CServiceManager::Instance();
    // GetServiceCount only feeds the log message; the refusal rests on the free count alone.
    if (pMgr->GetFreeServiceCount() < kMinFreeSessions) {
        AGENT_LOG(INFO, "too many services[%u]. refuse some. discard msg. ulCmd[%u], iType[%d]",
                  static_cast<uint32_t>(pMgr->GetServiceCount()), v0.ulCmd, m_stSvcContext.iType);
        return static_cast<int>(AG_RT_DISCARD_DATA);
    }
    // The request is read straight out of the package right after the head, so the length check
    // must come before the cast below. A package shorter than head plus request would otherwise be
    // read beyond its received bytes.
    if (v0.ulCmd != CMD_FILE_SVR_UPL_FILE_SEC ||
        PkgHead()->ulLength < sizeof(tTulipHead) + sizeof(tUplFileSecReq)) {
        AGENT_LOG(ERR, "unexpected ulCmd[%u]", v0.ulCmd);
        return static_cast<int>(AG_RT_DISCARD_DATA);
    }
    const auto& stReq = *reinterpret_cast<const tUplFileSecReq*>(m_pPkg.get() + sizeof(tTulipHead));
    const tFileInfo& stAsk = stReq.stFileInfo;
    const std::string sName = Bytes(stAsk.sFileName, stAsk.ucFileNameLen, sizeof(stAsk.sFileName));
    const std::string sMd5 = Bytes(stAsk.sMd5, stAsk.ucMd5Len, file_oper::MD5_LEN);
    // Only the copy a running upload of this task registered is served.
    const tFileInfo* pstReg = FindUpload(stAsk.ullTaskId);
    // A missing entry fails the match, and so does a different name or digest. FindUpload already
    // dropped tasks that are no longer running. All of these return AG_RT_FILE_NOT_MATCH.
    if (pstReg == nullptr || sName != Bytes(pstReg->sFileName, pstReg->ucFileNameLen, 128) ||
        sMd5 != Bytes(pstReg->sMd5, pstReg->ucMd5Len, file_oper::MD5_LEN)) {
        AGENT_LOG(ERR, "call UploadFile fail, file %s is no upload of a running task_id[%llu]",
                  sName.c_str(), static_cast<unsigned long long>(stAsk.ullTaskId));
        return static_cast<int>(AG_RT_FILE_NOT_MATCH);
    }
    // The name is resolved from the temporary directory's descriptor, with O_NOFOLLOW in the
    // flags. A failed directory open passes -1 on, which the Ok check below reports as
    // AG_RT_FILE_STAT_ERR.
    const CUniqueFd oTmp(OpenTmpDir());
    const CUniqueFd oFd(oTmp.Ok() ? OpenBeneath(oTmp.Get(), sName.c_str(), O_RDONLY | O_NOFOLLOW)
                                  : -1);
    struct stat st;
    if (!oFd.Ok() || fstat(oFd.Get(), &st) != 0) {
        AGENT_LOG(ERR, "call UploadFileSec fail, ulRet[%u]",
                  static_cast<uint32_t>(AG_RT_FILE_STAT_ERR));
        return static_cast<int>(AG_RT_FILE_STAT_ERR);
    }
    const auto ulLocal = static_cast<uint32_t>(st.st_size);
    // The local copy must still have the length announced in the request; a copy rewritten to
    // another length since registration is refused.
    if (ulLocal != stAsk.ulFileTotalSize) {
        AGENT_LOG(ERR, "call UploadFile fail, file %s length info not match, local[%u], remote[%u]",
                  sName.c_str(), ulLocal, stAsk.ulFileTotalSize);
        return static_cast<int>(AG_RT_FILE_NOT_MATCH);
    }
    // For example, start 5000 in a 5000-byte file, or a size of 10241, ends the service through
    // Finish(0) with no answer rather than with an error code. A start inside the file whose end
    // runs past it passes this check and fails in the read instead.
    if (stReq.ulStartPos >= stAsk.ulFileTotalSize || stReq.ulSecSize > MAX_SEC_SIZE) {
        AGENT_LOG(ERR, "call UploadFile fail, ulStartPos:%u, ulFileTotalSize:%u, ulSecSize:%u",
                  stReq.ulStartPos, stAsk.ulFileTotalSize, stReq.ulSecSize);
        Finish(0);
        return 0;
    }
    // oFd lives until OnStart returns, so the descriptor stays open for the whole of ServeSection.
    return ServeSection(stReq, oFd.Get());
}

int CUploadFileService::ServeSection(const tUplFileSecReq& stReq, int iFd) {
    // The answer record is shared file-scope storage, so it is cleared for each request. Data
    // bytes beyond a shorter section, and fields not set below, go out as zeros.
    memset(&s_stAnswer, 0, sizeof(s_stAnswer));
    tUplFileSecRsp& stRsp = s_stAnswer.stRsp;
    // pread takes the position explicitly, so no file offset is moved or needed.
    const ssize_t n = pread(iFd, stRsp.acSecData, stReq.ulSecSize, stReq.ulStartPos);
    // Anything but exactly ulSecSize bytes fails. For example, start 4000 with size 2000 in a
    // 5000-byte file returns 1000. errno is only meaningful when n is negative, so a short read is
    // logged as such.
    if (n != static_cast<ssize_t>(stReq.ulSecSize)) {
        const int iErr = errno;
        AGENT_LOG(ERR, "call UploadFile fail, ulRet[%u], errno:%u, err:%s",
                  static_cast<uint32_t>(AG_RT_FILE_READ_ERR), static_cast<uint32_t>(iErr),
                  n < 0 ? strerror(iErr) : "short read");
        return static_cast<int>(AG_RT_FILE_READ_ERR);
    }
    // The request's head is copied back so its other fields return unchanged, then it is marked as
    // a response. Its length is set to the full record, so the whole data area travels whatever
    // ulSecSize is.
    s_stAnswer.stHead = *PkgHead();
    s_stAnswer.stHead.stTulipHead_V0.ucReq = PROTO_RSP;
    s_stAnswer.stHead.ulLength = sizeof(s_stAnswer);
    stRsp.stFileInfo = stReq.stFileInfo;
    stRsp.ulTotalSecNum = stReq.ulTotalSecNum;
    stRsp.ulCurSecIdx = stReq.ulCurSecIdx;
    stRsp.ulSecSize = stReq.ulSecSize;
    // A nonzero send result trips the assert, is logged and becomes the code passed to Finish
    // below.
    const uint32_t ulRet = CNetMgr::SendMsg2Conn(m_stSvcContext.iSocket, &s_stAnswer.stHead);
    AGENT_ASSERT(0 == ulRet);
    const tFileInfo& st = stReq.stFileInfo;
    char szIp[INET_ADDRSTRLEN];
    // The address is stored as a host-order number, so htonl puts it in the network order
    // inet_ntop expects.
    const in_addr stIp = {htonl(st.ulFileSvrIp)};
    inet_ntop(AF_INET, &stIp, szIp, sizeof(szIp));
    const std::string sName = Bytes(st.sFileName, st.ucFileNameLen, sizeof(st.sFileName));
    const std::string sMd5 = Bytes(st.sMd5, st.ucMd5Len, file_oper::MD5_LEN);
    AGENT_LOG(DBG,
              "UploadFile[%s], md5[%s], ulRet[%u], sFileSvrIp[%s], ulFileSvrPort[%u], "
              "ulFileTotalSize[%u], ulTotalSecNum[%u], ulCurSecIdx[%u], ulStartPos[%u], "
              "ulSecSize[%u]",
              sName.c_str(), sMd5.c_str(), ulRet, szIp, st.ulFileSvrPort, st.ulFileTotalSize,
              stReq.ulTotalSecNum, stReq.ulCurSecIdx, stReq.ulStartPos, stReq.ulSecSize);
    Finish(static_cast<int>(ulRet));
    return 0;
}

// Only logs; there is nothing to release, since the descriptors close when OnStart returns.
void CUploadFileService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d, sess_id[%d], iType[%d], ulCmd[%u]", iErrCode, GetSessId(),
              m_stSvcContext.iType, static_cast<uint32_t>(PkgHead()->stTulipHead_V0.ulCmd));
}
