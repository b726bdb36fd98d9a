// Conversions between the old plugin protocol (32-byte head, big-endian,
// content behind it) and V5 packets in host form.
#include "agent_framework/appframe/agent_log.h"
#include "net_mgr.h"
#include "net_mgr_internal.h"
#include "base/result_codes.h"
#include "tulip_cmd_table.h"
#include "tulip_records.h"

using namespace netmgr_detail;

namespace {

// Old plugin message types.
constexpr uint16_t OLD_TYPE_HB = 1;
constexpr uint16_t OLD_TYPE_EXIT = 2;
constexpr uint16_t OLD_TYPE_EXIT2 = 3;
constexpr uint16_t OLD_TYPE_USER_DATA = 5;
constexpr uint16_t OLD_TYPE_OLD_DATA = 6;
constexpr uint16_t OLD_TYPE_OP_LOG_ITEM = 9;
constexpr uint16_t OLD_TYPE_HB2 = 10;
constexpr uint16_t OLD_TYPE_PROXY = 11;
constexpr uint16_t OLD_TYPE_OP_LOG = 12;

// User and old data (types 5 and 6) longer than this are refused, while op-log data (type 12) is
// cut down to it.
constexpr uint32_t CONTENT_MAX = sizeof(tDPRpData::acContent);  // 10240
// Proxy data: an agent id word and the rest of the proxy head, at most the
// content plus its 72 bytes.
constexpr uint32_t PROXY_MIN_LEN = 72;
// 10240 + 72 = 10312; proxy content outside 72..10312 is refused before any copy.
constexpr uint32_t PROXY_MAX_LEN = CONTENT_MAX + PROXY_MIN_LEN;  // 10312
// Operation-log item of type 9: seven words, then up to 64 content bytes.
constexpr uint32_t OP_LOG_ITEM_WORDS = 7;
constexpr uint32_t OP_LOG_ITEM_TEXT = 64;
// 7 * 4 + 64 = 92, written as the item's content length whatever the text length is.
constexpr uint32_t OP_LOG_ITEM_LEN = OP_LOG_ITEM_WORDS * 4 + OP_LOG_ITEM_TEXT;  // 92

// The old head in host order, with the raw bytes of ulParam0 kept as well.
struct tOldMsg {
    tOldPlugInHead stHead;
    // Kept unswapped because the heartbeat stores it as plugin conf and CopyEchoCount copies its
    // first two bytes as they appeared on the wire.
    uint32_t ulParam0Raw;  // as received, not byte-swapped
    const uint8_t* pucContent;
    uint32_t ulContentLen;
};

// Reads each head field big-endian at its offset in tOldPlugInHead, so the in-memory struct layout
// also serves as the wire layout. The caller must supply at least OLD_HEAD_LEN bytes. pucContent
// points into the caller's buffer without copying, and ulContentLen is taken as stated, unchecked.
tOldMsg LoadOldMsg(const uint8_t* puc) {
    tOldMsg st;
    tOldPlugInHead& h = st.stHead;
    h.ulPluginId = LoadBe32(puc + offsetof(tOldPlugInHead, ulPluginId));
    h.ulSessId = LoadBe32(puc + offsetof(tOldPlugInHead, ulSessId));
    h.usType = LoadBe16(puc + offsetof(tOldPlugInHead, usType));
    h.usResult = LoadBe16(puc + offsetof(tOldPlugInHead, usResult));
    h.ulContentLen = LoadBe32(puc + offsetof(tOldPlugInHead, ulContentLen));
    h.usSubType = LoadBe16(puc + offsetof(tOldPlugInHead, usSubType));
    h.usFuncId = LoadBe16(puc + offsetof(tOldPlugInHead, usFuncId));
    h.ulParam0 = LoadBe32(puc + offsetof(tOldPlugInHead, ulParam0));
    h.ulParam1 = LoadBe32(puc + offsetof(tOldPlugInHead, ulParam1));
    h.ulParam2 = LoadBe32(puc + offsetof(tOldPlugInHead, ulParam2));
    memcpy(&st.ulParam0Raw, puc + offsetof(tOldPlugInHead, ulParam0), 4);
    st.pucContent = puc + OLD_HEAD_LEN;
    st.ulContentLen = h.ulContentLen;
    return st;
}

// One conversion: the V5 command and the body it builds at pucRec; returns
// the in-memory body size in *pulSize.
struct tConvOut {
    // Becomes ulCmd of the V5 head.
    uint32_t ulCmd;
    // Body size; the V5 ulLength is HEAD_LEN plus this.
    uint32_t ulSize;
};

// Shared refusal for a too-short heartbeat, oversize user data and a record that does not fit the
// capacity; it logs the stated content length and returns AG_RT_UNVALID_PKG.
uint32_t RefuseContentLen(const tOldMsg& stMsg) {
    AGENT_LOG(ERR, "unvalid old plugin pkg len. usContentLen[%u], plugin_id[%u], type[%u]",
              stMsg.ulContentLen, stMsg.stHead.ulPluginId, stMsg.stHead.usType);
    return AG_RT_UNVALID_PKG;
}

// The record was cleared by ConvBody beforehand. Only the first big-endian content word is used
// and any further content is ignored; type 1 maps to CMD_PLUGIN_HB and type 10 to CMD_PLUGIN_HB2.
uint32_t ConvHeartBeat(const tOldMsg& stMsg, uint8_t* pucRec, tConvOut* pstOut) {
    // The plugin's value is the first content word: it must be there.
    if (stMsg.ulContentLen < 4)
        return RefuseContentLen(stMsg);
    auto* pstReq = reinterpret_cast<tPlugInHbReq*>(pucRec);
    pstReq->ulValue = LoadBe32(stMsg.pucContent);
    // The time is the agent's own clock, not a value from the plugin.
    pstReq->ulTime = Env().GetAgentClock();
    const uint32_t ulId = stMsg.stHead.ulPluginId;
    if (IsPlugInSlotId(ulId)) {
        // The conf is stored in raw wire byte order, not swapped.
        Env().SetPlugInConf(ulId, stMsg.ulParam0Raw);
        AGENT_LOG(DBG, "plugin_conf %u %u", ulId, stMsg.ulParam0Raw);
    }
    *pstOut = {stMsg.stHead.usType == OLD_TYPE_HB ? CMD_PLUGIN_HB : CMD_PLUGIN_HB2,
               sizeof(tPlugInHbReq)};
    return AG_RT_OK;
}

// Callers keep ulLen at or below CONTENT_MAX (10240), so the cast to 16 bits does not truncate.
void FillData(const tOldMsg& stMsg, uint32_t ulLen, uint32_t ulSeq, tDPRpData* pstData) {
    pstData->ulDataSeq = ulSeq;
    pstData->usContentLen = static_cast<uint16_t>(ulLen);
    memcpy(pstData->acContent, stMsg.pucContent, ulLen);
}

// The echo count of plugins 1002, 1008 and 1016 rides in acEcho bytes 0-1.
void CopyEchoCount(const tOldMsg& stMsg, tTulipHead* pstHead) {
    // Copies the first two wire bytes of param0, its two most significant bytes in big-endian
    // order; the log shows them read as a little-endian 16-bit number.
    const uint32_t ulId = stMsg.stHead.ulPluginId;
    if (ulId != 1002 && ulId != 1008 && ulId != 1016)
        return;
    uint8_t* pucEcho = pstHead->stTulipHead_V0.acEcho;
    memcpy(pucEcho, &stMsg.ulParam0Raw, 2);
    AGENT_LOG(TRACE, "convert old pack num: %u, funcid: %d, value: %x, plugin_id:%u",
              pucEcho[0] | (pucEcho[1] << 8), stMsg.stHead.usFuncId, stMsg.stHead.ulParam0, ulId);
}

// Handles types 5 and 6, refusing content over CONTENT_MAX rather than truncating. Type 5 becomes
// user data, with the echo count copied into the V5 head. Type 6 becomes old data that also keeps
// the old type and result.
uint32_t ConvUserData(const tOldMsg& stMsg, uint8_t* pucRec, tTulipHead* pstHead,
                      tConvOut* pstOut) {
    if (stMsg.ulContentLen > CONTENT_MAX)
        return RefuseContentLen(stMsg);
    const tOldPlugInHead& h = stMsg.stHead;
    if (h.usType == OLD_TYPE_USER_DATA) {
        auto* pstReq = reinterpret_cast<tDPRpUserDataReq*>(pucRec);
        pstReq->ulAgentId = Env().GetAgentId();
        pstReq->ulPluginId = h.ulPluginId;
        pstReq->ulFuncId = h.usFuncId;
        // The old sub type travels as the protocol version in both record kinds.
        pstReq->ulProtoVer = h.usSubType;
        FillData(stMsg, stMsg.ulContentLen, 0, &pstReq->stData);
        CopyEchoCount(stMsg, pstHead);
        *pstOut = {CMD_DP_DPT_USER_DATA, sizeof(tDPRpUserDataReq)};
        return AG_RT_OK;
    }
    auto* pstReq = reinterpret_cast<tDPRpOldDataReq*>(pucRec);
    pstReq->ulAgentId = Env().GetAgentId();
    pstReq->ulPluginId = h.ulPluginId;
    FillData(stMsg, stMsg.ulContentLen, 0, &pstReq->stData);
    pstReq->usType = h.usType;
    pstReq->usResult = h.usResult;
    pstReq->usProtoVer = h.usSubType;
    pstReq->usFuncId = h.usFuncId;
    *pstOut = {CMD_DP_DPT_OLD_DATA, sizeof(tDPRpOldDataReq)};
    return AG_RT_OK;
}

// Fills the fields common to both op-log types and sets the output to CMD_DP_DPT_OP_LOG with the
// full record size; callers then fill stData through the returned pointer into the same memory.
tDPRpOpLogReq* StartOpLog(const tOldMsg& stMsg, uint8_t* pucRec, uint32_t ulTblId,
                          tConvOut* pstOut) {
    auto* pstReq = reinterpret_cast<tDPRpOpLogReq*>(pucRec);
    pstReq->ulAgentId = Env().GetAgentId();
    pstReq->ulPluginId = stMsg.stHead.ulPluginId;
    pstReq->ulTblId = ulTblId;
    *pstOut = {CMD_DP_DPT_OP_LOG, sizeof(tDPRpOpLogReq)};
    return pstReq;
}

// Builds a single 92-byte item with sequence 1 and the table id from the environment. Content of
// any length is accepted because only up to 64 bytes of it are used; empty content leaves the text
// all zero.
uint32_t ConvOpLogItem(const tOldMsg& stMsg, uint8_t* pucRec, tConvOut* pstOut) {
    const tOldPlugInHead& h = stMsg.stHead;
    tDPRpOpLogReq* pstReq = StartOpLog(stMsg, pucRec, Env().GetOpLogTblId(), pstOut);
    pstReq->stData.ulDataSeq = 1;
    pstReq->stData.usContentLen = OP_LOG_ITEM_LEN;
    auto* pucItem = reinterpret_cast<uint8_t*>(pstReq->stData.acContent);
    // Word order: agent id, plugin id, session, type, result, function id, clock; the 16-bit head
    // fields are widened and each word is stored big-endian.
    const uint32_t aulWords[OP_LOG_ITEM_WORDS] = {
        Env().GetAgentId(), h.ulPluginId, h.ulSessId,           h.usType,
        h.usResult,         h.usFuncId,   Env().GetAgentClock()};
    for (uint32_t i = 0; i < OP_LOG_ITEM_WORDS; ++i) StoreBe32(pucItem + 4 * i, aulWords[i]);
    // The text is NUL-terminated when shorter than 64 bytes; the record was
    // cleared, so the terminator is already there.
    const uint32_t ulText =
        stMsg.ulContentLen < OP_LOG_ITEM_TEXT ? stMsg.ulContentLen : OP_LOG_ITEM_TEXT;
    memcpy(pucItem + OP_LOG_ITEM_WORDS * 4, stMsg.pucContent, ulText);
    return AG_RT_OK;
}

// Unlike type 9, this takes the table id from param0 and the data sequence from param1, and
// truncates content above 10240 instead of refusing it. The log reports the untruncated length.
uint32_t ConvOpLog(const tOldMsg& stMsg, uint8_t* pucRec, tConvOut* pstOut) {
    const tOldPlugInHead& h = stMsg.stHead;
    tDPRpOpLogReq* pstReq = StartOpLog(stMsg, pucRec, h.ulParam0, pstOut);
    const uint32_t ulLen = stMsg.ulContentLen < CONTENT_MAX ? stMsg.ulContentLen : CONTENT_MAX;
    FillData(stMsg, ulLen, h.ulParam1, &pstReq->stData);
    AGENT_LOG(TRACE, "plugin_id[%u], cmd[%u], tblId[%u], bodyLen[%u]", h.ulPluginId,
              CMD_DP_DPT_OP_LOG, h.ulParam0, stMsg.ulContentLen);
    return AG_RT_OK;
}

// Proxy content is copied whole instead of into a fixed record, so the body size equals the
// content length. The 72..10312 range is checked first and reports its own error; the capacity
// check follows.
uint32_t ConvProxy(const tOldMsg& stMsg, uint8_t* pucRec, uint32_t ulCap, tConvOut* pstOut) {
    const tOldPlugInHead& h = stMsg.stHead;
    if (stMsg.ulContentLen < PROXY_MIN_LEN || stMsg.ulContentLen > PROXY_MAX_LEN) {
        AGENT_LOG(WARN, "plugin_id[%u], function_id[%u], unexpect dataLen[%u]", h.ulPluginId,
                  h.usFuncId, stMsg.ulContentLen);
        return AG_RT_PROXY_DATA_LEN_ILLEGAL;
    }
    if (stMsg.ulContentLen > ulCap)
        return RefuseContentLen(stMsg);
    AGENT_LOG(TRACE, "Agent_proxy, plugin_id[%u], function_id[%u],  datalen[%u]", h.ulPluginId,
              h.usFuncId, stMsg.ulContentLen);
    memcpy(pucRec, stMsg.pucContent, stMsg.ulContentLen);
    // The first content word is overwritten with the agent id after the copy; the 72-byte minimum
    // guarantees the word exists.
    StoreBe32(pucRec, Env().GetAgentId());
    *pstOut = {CMD_AGENT_PROXY_FROM_PLUGIN, stMsg.ulContentLen};
    return AG_RT_OK;
}

// In-memory size of the record a type converts to; 0 for types without one.
uint32_t RecordSizeOfType(uint16_t usType) {
    switch (usType) {
        case OLD_TYPE_HB:
        case OLD_TYPE_HB2:
            return sizeof(tPlugInHbReq);
        case OLD_TYPE_EXIT:
        case OLD_TYPE_EXIT2:
            return sizeof(tPlugInExitReq);
        case OLD_TYPE_USER_DATA:
            return sizeof(tDPRpUserDataReq);
        case OLD_TYPE_OLD_DATA:
            return sizeof(tDPRpOldDataReq);
        case OLD_TYPE_OP_LOG_ITEM:
        case OLD_TYPE_OP_LOG:
            return sizeof(tDPRpOpLogReq);
        default:
            return 0;
    }
}

// The body starts HEAD_LEN bytes past the V5 head. The steps run in order: proxy (variable size)
// first, then unknown types are counted and refused, then room is checked, then the record is
// cleared, and finally the type's converter runs.
uint32_t ConvBody(const tOldMsg& stMsg, tTulipHead* pstHead, uint32_t ulCap, tConvOut* pstOut) {
    uint8_t* pucRec = reinterpret_cast<uint8_t*>(pstHead) + HEAD_LEN;
    const uint16_t usType = stMsg.stHead.usType;
    if (usType == OLD_TYPE_PROXY)
        return ConvProxy(stMsg, pucRec, ulCap, pstOut);
    const uint32_t ulSize = RecordSizeOfType(usType);
    if (ulSize == 0) {
        AGENT_LOG(WARN, "plugin_id[%u], unexpect usType[%d]", stMsg.stHead.ulPluginId, usType);
        Env().Count(NetMgrEvent::PLUGIN_MSG_DISCARDED);
        return AG_RT_UNKNOWN_PMSG;
    }
    if (ulSize > ulCap)
        return RefuseContentLen(stMsg);
    // The clear gives zero to every field a converter leaves unset, and supplies the NUL after a
    // short op-log text.
    memset(pucRec, 0, ulSize);
    switch (usType) {
        case OLD_TYPE_HB:
        case OLD_TYPE_HB2:
            return ConvHeartBeat(stMsg, pucRec, pstOut);
        case OLD_TYPE_EXIT:
        case OLD_TYPE_EXIT2:
            *pstOut = {CMD_PLUGIN_EXIT, sizeof(tPlugInExitReq)};
            return AG_RT_OK;
        case OLD_TYPE_USER_DATA:
        case OLD_TYPE_OLD_DATA:
            return ConvUserData(stMsg, pucRec, pstHead, pstOut);
        case OLD_TYPE_OP_LOG_ITEM:
            return ConvOpLogItem(stMsg, pucRec, pstOut);
        default:
            // Only type 12 reaches here, because unknown types already returned when their size
            // was 0.
            return ConvOpLog(stMsg, pucRec, pstOut);
    }
}

// Clears the whole head and sets the fixed fields; ulCmd and ulLength stay zero until the body
// converts. The function id keeps only its low 8 bits, so 0x0123 becomes 0x23.
void FillV5Head(const tOldMsg& stMsg, tTulipHead* pstHead) {
    memset(pstHead, 0, HEAD_LEN);
    tTulipHead_V0& v0 = pstHead->stTulipHead_V0;
    pstHead->ucStx = TULIP_STX;
    v0.ulAgentId = Env().GetAgentId();
    v0.ulPluginId = stMsg.stHead.ulPluginId;
    v0.ulSessId = stMsg.stHead.ulSessId;
    v0.ucManaZoneId = Env().GetManaZoneId();
    v0.usSysID = SYS_ID::PLUGIN;
    v0.ucReq = PROTO_REQ;
    v0.ulAgentIp = Env().GetLocalIp();
    v0.ulSendTime = Env().GetAgentClock();
    SetFuncId(pstHead, static_cast<uint8_t>(stMsg.stHead.usFuncId));
}

}  // namespace

// Validates arguments, then requires the packet length to match the stated content exactly, then
// writes the V5 head and body into pucOut. The command and length are set only on success. On
// failure pucOut may hold a partly written packet, and *ppstPkg is left untouched.
uint32_t CNetMgr::OldPlugProto2TulipV5(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut,
                                       uint32_t ulOutCap, tTulipHead** ppstPkg) {
    if (pucPkg == nullptr || pucOut == nullptr || ppstPkg == nullptr ||
        iPkgLen < static_cast<int>(OLD_HEAD_LEN) || uint64_t{ulOutCap} < uint64_t(iPkgLen) + 128) {
        AGENT_LOG(ERR, "unvalid old plugin pkg len. iPkgLen[%d]", iPkgLen);
        return AG_RT_UNVALID_PKG;
    }
    const tOldMsg stMsg = LoadOldMsg(pucPkg);
    // With the 32-byte head, content of 100 bytes requires iPkgLen to be exactly 132; trailing or
    // missing bytes are refused.
    if (uint64_t(iPkgLen) != uint64_t{OLD_HEAD_LEN} + stMsg.ulContentLen) {
        AGENT_LOG(ERR, "unvalid old plugin pkg len. iPkgLen[%d], ulContentLen", iPkgLen);
        return AG_RT_UNVALID_PKG;
    }
    AGENT_LOG(DBG, "old plugin msg. ulPluginId[%u], type[%u], func_id[%u]", stMsg.stHead.ulPluginId,
              stMsg.stHead.usType, stMsg.stHead.usFuncId);

    auto* pstHead = reinterpret_cast<tTulipHead*>(pucOut);
    FillV5Head(stMsg, pstHead);
    tConvOut stConv = {0, 0};
    const uint32_t ulRet = ConvBody(stMsg, pstHead, ulOutCap - HEAD_LEN, &stConv);
    if (ulRet != AG_RT_OK)
        return ulRet;
    pstHead->stTulipHead_V0.ulCmd = stConv.ulCmd;
    // HEAD_LEN plus the body size from the converter; for a proxy, that is the whole content
    // length.
    pstHead->ulLength = HEAD_LEN + stConv.ulSize;
    *ppstPkg = pstHead;
    return AG_RT_OK;
}

uint32_t CNetMgr::OldPlugProto2TulipV5(const uint8_t* pucPkg, int iPkgLen, tTulipHead** ppstPkg) {
    // *ppstPkg points into the buffer UnpackBuf returns, with MAX_PKG_LEN as the capacity.
    return OldPlugProto2TulipV5(pucPkg, iPkgLen, UnpackBuf(), MAX_PKG_LEN, ppstPkg);
}

// ---- V5 to the old protocol ----

namespace {

// Clears all head bytes, then stores fields big-endian; the sub type and the three params stay
// zero in this direction.
void StoreOldHead(const tOldPlugInHead& h, uint8_t* puc) {
    memset(puc, 0, OLD_HEAD_LEN);
    StoreBe32(puc + offsetof(tOldPlugInHead, ulPluginId), h.ulPluginId);
    StoreBe32(puc + offsetof(tOldPlugInHead, ulSessId), h.ulSessId);
    StoreBe16(puc + offsetof(tOldPlugInHead, usType), h.usType);
    StoreBe16(puc + offsetof(tOldPlugInHead, usResult), h.usResult);
    StoreBe32(puc + offsetof(tOldPlugInHead, ulContentLen), h.ulContentLen);
    StoreBe16(puc + offsetof(tOldPlugInHead, usFuncId), h.usFuncId);
}

// Request 1001: the raw proxy body behind an old head of type 11.
uint32_t ProxyToOld(const tTulipHead& stPkg, tOldPlugInHead* pstOld, uint8_t* pucOut) {
    const uint32_t ulLength = stPkg.ulLength;
    // The function id is the third word of the body: it must be there.
    if (ulLength < HEAD_LEN + 12) {
        AGENT_LOG(WARN, "plugin_id[%u], function_id[%u], unexpect dataLen[%u]",
                  stPkg.stTulipHead_V0.ulPluginId, TulipGetFuncId(stPkg),
                  ulLength < HEAD_LEN ? 0 : ulLength - HEAD_LEN);
        return AG_RT_UNVALID_PKG;
    }
    const uint32_t ulBodyLen = ulLength - HEAD_LEN;
    // The body plus the old head must fit within MAX_PKG_LEN.
    if (ulBodyLen > MAX_PKG_LEN - OLD_HEAD_LEN) {
        AGENT_LOG(ERR, "pdusec_pack cmd err: %u, iRet[%d]", stPkg.stTulipHead_V0.ulCmd,
                  TULIP_CODEC_ERR_SPACE);
        return AG_RT_PACK_ERR;
    }
    const uint8_t* pucBody = reinterpret_cast<const uint8_t*>(&stPkg) + HEAD_LEN;
    pstOld->usType = OLD_TYPE_PROXY;
    // The function id comes from the third big-endian body word, keeping only its low 16 bits.
    pstOld->usFuncId = static_cast<uint16_t>(LoadBe32(pucBody + 8));
    pstOld->ulContentLen = ulBodyLen;
    // The body is copied unchanged, including the agent id word at its start.
    memcpy(pucOut + OLD_HEAD_LEN, pucBody, ulBodyLen);
    AGENT_LOG(TRACE, "plugin_id[%u], function_id[%u,%u], cmd[%u], oldType[%u], bodyLen[%u]",
              pstOld->ulPluginId, TulipGetFuncId(stPkg), pstOld->usFuncId,
              stPkg.stTulipHead_V0.ulCmd, pstOld->usType, ulBodyLen);
    return AG_RT_OK;
}

// Responses 151 and 153: eight content bytes behind an old head of type 1.
void HeartBeatRspToOld(const tTulipHead& stPkg, tOldPlugInHead* pstOld, uint8_t* pucOut) {
    // On success the value and time come from the heartbeat body at RSP_BODY_OFF; on failure the
    // agent pid and clock stand in, and the result code keeps only its low 16 bits. Both heartbeat
    // commands answer with type 1.
    const auto* pucPkg = reinterpret_cast<const uint8_t*>(&stPkg);
    const auto* pstRsp = reinterpret_cast<const tTulipCommRspHead*>(pucPkg + HEAD_LEN);
    uint32_t ulWord0, ulWord1;
    if (pstRsp->ulRet == AG_RT_OK) {
        const auto* pstHb = reinterpret_cast<const tPlugInHbRsp*>(pucPkg + RSP_BODY_OFF);
        ulWord0 = pstHb->ulValue;
        ulWord1 = pstHb->ulTime;
        pstOld->usResult = 0;
    } else {
        ulWord0 = Env().GetAgentPid();
        ulWord1 = Env().GetAgentClock();
        pstOld->usResult = static_cast<uint16_t>(pstRsp->ulRet);
    }
    pstOld->usType = OLD_TYPE_HB;
    pstOld->ulContentLen = 8;
    StoreBe32(pucOut + OLD_HEAD_LEN, ulWord0);
    StoreBe32(pucOut + OLD_HEAD_LEN + 4, ulWord1);
}

}  // namespace

// Converts only proxy requests and heartbeat responses and refuses every other command or
// direction. Each helper writes content at OLD_HEAD_LEN in PackBuf and sets type and length in
// stOld. The head is stored afterwards, and the output is the head plus the content length.
uint32_t CNetMgr::TulipV52OldPlugProto(const tTulipHead* pstPkg, uint8_t** ppucOut,
                                       uint32_t* pulOutLen) {
    if (pstPkg == nullptr || ppucOut == nullptr || pulOutLen == nullptr)
        return AG_RT_PACK_ERR;
    const tTulipHead_V0& v0 = pstPkg->stTulipHead_V0;
    uint8_t* pucOut = PackBuf();
    tOldPlugInHead stOld;
    // Zeroing leaves the result and function id at zero for whichever conversion does not set
    // them.
    memset(&stOld, 0, sizeof(stOld));
    stOld.ulPluginId = v0.ulPluginId;
    stOld.ulSessId = v0.ulSessId;

    if (v0.ucReq == PROTO_REQ && v0.ulCmd == CMD_AGENT_PROXY_TO_PLUGIN) {
        const uint32_t ulRet = ProxyToOld(*pstPkg, &stOld, pucOut);
        if (ulRet != AG_RT_OK)
            return ulRet;
    } else if (v0.ucReq != PROTO_REQ && (v0.ulCmd == CMD_PLUGIN_HB || v0.ulCmd == CMD_PLUGIN_HB2)) {
        HeartBeatRspToOld(*pstPkg, &stOld, pucOut);
    } else {
        AGENT_LOG(ERR, "unexpect cmd: %u", v0.ulCmd);
        return AG_RT_PACK_ERR;
    }
    // Stored after the helpers run, because they decide the type, result, function id and content
    // length.
    StoreOldHead(stOld, pucOut);
    *ppucOut = pucOut;
    *pulOutLen = OLD_HEAD_LEN + stOld.ulContentLen;
    return AG_RT_OK;
}
