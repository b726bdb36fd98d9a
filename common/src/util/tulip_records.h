// Every message record of the protocol, described once. Each description
// below yields the byte-packed in-memory structure, its codec table
// (TulipDescOf<tX>::stDesc) and the typed functions
//   int TulipEncode(const tX*, uint8_t* pucBuf, int* piLen);
//   int TulipDecode(const uint8_t* pucIn, int* piLen, tX*);
//
// A description lists the fields in tag order with five field shapes:
//   INT(tag, u8|u16|u32|u64, name, REQ|OPT)
//   BYTES(tag, name, length field, maximum, REQ|OPT)       char name[maximum]
//   LIST(tag, name, count field, maximum, REQ|OPT)         uint32_t name[maximum]
//   REC(tag, record type, name, REQ|OPT)                   nested record
//   ARR(tag, record type, name, count field, maximum, REQ|OPT)
// OPT fields are not required by the decoder; the encoder writes every field.
// The maximum is both the capacity in memory and the largest count the
// encoder and decoder accept; the length or count field sits directly before
// the data it counts. A received byte string becomes text only through
// TulipBytesText (tulip_codec.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tulip_codec.h"

// ---- Connection bring-up and configuration ----

#define TULIP_FIELDS_tInitSKeyReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u8, ucKeyVer, REQ)                                 \
    INT(2, u32, ulPubKeyFp, REQ)                              \
    INT(3, u32, ulSKeyFp, REQ)                                \
    INT(4, u8, ucPubKeyLen, REQ)                              \
    BYTES(5, acPubKey, ucPubKeyLen, 255, REQ)

// tInitSKeyRsp, tGetLBStatusReq/Rsp, tUpdtPlugInInfoRsp and tDPRpRsp share
// this shape: one uint32.
#define TULIP_FIELDS_ONE_VALUE(INT, BYTES, LIST, REC, ARR) INT(1, u32, ulValue, REQ)
// Written as TULIP_FIELDS_tInitSKeyRsp(INT, BYTES, LIST, REC, ARR), this name is replaced by
// TULIP_FIELDS_ONE_VALUE, and rescanning then invokes that macro. All five aliased names therefore
// describe the same 4-byte layout, with tag 1 holding ulValue. Changing the shared list changes
// all five records at once.
#define TULIP_FIELDS_tInitSKeyRsp TULIP_FIELDS_ONE_VALUE
#define TULIP_FIELDS_tGetLBStatusReq TULIP_FIELDS_ONE_VALUE
#define TULIP_FIELDS_tGetLBStatusRsp TULIP_FIELDS_ONE_VALUE
#define TULIP_FIELDS_tUpdtPlugInInfoRsp TULIP_FIELDS_ONE_VALUE
#define TULIP_FIELDS_tDPRpRsp TULIP_FIELDS_ONE_VALUE

// Every field is OPT, so a decoded tNetInterface may have both lengths zero. In memory it takes 1
// + 32 + 1 + 32 = 66 bytes. Both lengths are u8, but a count above 32 is outside the accepted
// maximum.
#define TULIP_FIELDS_tNetInterface(INT, BYTES, LIST, REC, ARR) \
    INT(1, u8, ucIpLen, OPT)                                   \
    BYTES(2, acIp, ucIpLen, 32, OPT)                           \
    INT(3, u8, ucMacLen, OPT)                                  \
    BYTES(4, acMac, ucMacLen, 32, OPT)

// Only tags 1 to 3 are REQ: MAC length, MAC and ulIp. acMac holds at most 6 bytes, although
// ucMacLen could express 255. The ten 66-byte tNetInterface slots take 660 of the record's 1117
// bytes, so tNetInterface must stay ahead of this record in TULIP_RECORDS.
#define TULIP_FIELDS_tGetOrigCnfReq(INT, BYTES, LIST, REC, ARR)         \
    INT(1, u8, ucMacLen, REQ)                                           \
    BYTES(2, acMac, ucMacLen, 6, REQ)                                   \
    INT(3, u32, ulIp, REQ)                                              \
    INT(4, u64, ullReserved4, OPT)                                      \
    INT(5, u8, ucVisualIdLen, OPT)                                      \
    BYTES(6, acVisualIdMd5, ucVisualIdLen, 32, OPT)                     \
    INT(7, u32, ulReserved7, OPT)                                       \
    INT(8, u16, usReserved8, OPT)                                       \
    INT(9, u32, ulReserved9, OPT)                                       \
    INT(10, u16, usReserved10, OPT)                                     \
    INT(11, u32, ulAgentId, OPT)                                        \
    INT(12, u16, usNetInterfaceNum, OPT)                                \
    ARR(13, tNetInterface, astNetInterface, usNetInterfaceNum, 10, OPT) \
    INT(14, u8, ucProductUuidLen, OPT)                                  \
    BYTES(15, acProductUuid, ucProductUuidLen, 128, OPT)                \
    INT(16, u8, ucProductSnLen, OPT)                                    \
    BYTES(17, acProductSn, ucProductSnLen, 128, OPT)                    \
    INT(18, u8, ucProductNameLen, OPT)                                  \
    BYTES(19, acProductName, ucProductNameLen, 128, OPT)

// ucConnIpCnt counts uint32_t entries of aulConnIp, up to 32, so the list takes 128 of the
// record's 147 bytes. Counts from 33 to 255 fit the u8 but are not accepted.
#define TULIP_FIELDS_stOrigCnf(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                            \
    INT(2, u16, usConnPort, REQ)                           \
    INT(3, u8, ucConnIpCnt, REQ)                           \
    LIST(4, aulConnIp, ucConnIpCnt, 32, REQ)               \
    INT(5, u32, ulIdcId, REQ)                              \
    INT(6, u32, ulConnSetId, REQ)                          \
    INT(7, u32, ulManaZoneId, REQ)

// The response is just the nested stOrigCnf, so its in-memory layout is that of stOrigCnf, 147
// bytes.
#define TULIP_FIELDS_tGetOrigCnfRsp(INT, BYTES, LIST, REC, ARR) REC(1, stOrigCnf, stOrigCnf, REQ)

#define TULIP_FIELDS_tGetCnfReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                             \
    INT(2, u32, ulPluginId, REQ)                            \
    INT(3, u32, ulAgentVer, REQ)

#define TULIP_FIELDS_stCommon(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulValue1, REQ)                            \
    INT(2, u32, ulValue2, REQ)                            \
    INT(3, u32, ulIdcId, REQ)                             \
    INT(4, u32, ulConnSetId, REQ)                         \
    INT(5, u32, ulManaZoneId, REQ)

#define TULIP_FIELDS_tDataTypeCnf(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulValue1, REQ)                                \
    INT(2, u32, ulValue2, REQ)                                \
    INT(3, u32, ulValue3, REQ)

// usItemCnt is a u16 but is capped at 256 items of 12 bytes each, so astItem takes 3072 bytes and
// the record 3074.
#define TULIP_FIELDS_stDataTypeList(INT, BYTES, LIST, REC, ARR) \
    INT(1, u16, usItemCnt, REQ)                                 \
    ARR(2, tDataTypeCnf, astItem, usItemCnt, 256, REQ)

// sMd5 has room for 33 bytes, counted by ucMd5Len. The record is 54 bytes, and the same shape
// fills stPlugInList and tUpdtPlugInInfoReq.
#define TULIP_FIELDS_tPlugInCnf(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulPluginId, REQ)                            \
    INT(2, u32, ulVersion, REQ)                             \
    INT(3, u8, ucMd5Len, REQ)                               \
    BYTES(4, sMd5, ucMd5Len, 33, REQ)                       \
    INT(5, u32, ulCpuRatioLimit, REQ)                       \
    INT(6, u32, ulMemUseLimit, REQ)                         \
    INT(7, u32, ulValue7, REQ)

// Up to 32 tPlugInCnf entries of 54 bytes give 1728 bytes of slots; with the count the record is
// 1729 bytes.
#define TULIP_FIELDS_stPlugInList(INT, BYTES, LIST, REC, ARR) \
    INT(1, u8, ucPlugInCnt, REQ)                              \
    ARR(2, tPlugInCnf, astPlugIn, ucPlugInCnt, 32, REQ)

// All three nested records are REQ and lie back to back in memory: 4 + 20 + 3074 + 1729 = 4827
// bytes.
#define TULIP_FIELDS_tGetCnfRsp(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulGlobalCnfVer, REQ)                        \
    REC(2, stCommon, stCommon, REQ)                         \
    REC(3, stDataTypeList, stDataTypeList, REQ)             \
    REC(4, stPlugInList, stPlugInList, REQ)

// Tags 5 and 6 are OPT, so a sender may leave out ulIp and usPort. The record is 22 bytes in
// memory.
#define TULIP_FIELDS_tRMAgentGetConnReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                     \
    INT(2, u32, ulIdcId, REQ)                                       \
    INT(3, u32, ulConnSetId, REQ)                                   \
    INT(4, u32, ulManaZoneId, REQ)                                  \
    INT(5, u32, ulIp, OPT)                                          \
    INT(6, u16, usPort, OPT)

// 10 bytes, used for all three address groups of tRMAgentGetConnRsp, so any change here scales
// that response.
#define TULIP_FIELDS_tConnAddr(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulIp, REQ)                                 \
    INT(2, u16, usPort, REQ)                               \
    INT(3, u32, ulExtra, REQ)

// stMaster is always present. Up to 8 backup and 255 set addresses of 10 bytes each follow, giving
// 10 + 1 + 80 + 1 + 2550 = 2642 bytes. 255 is the whole range of ucSetConnCnt, so that count can
// never be too large.
#define TULIP_FIELDS_tRMAgentGetConnRsp(INT, BYTES, LIST, REC, ARR) \
    REC(1, tConnAddr, stMaster, REQ)                                \
    INT(2, u8, ucBakConnCnt, REQ)                                   \
    ARR(3, tConnAddr, astBakConn, ucBakConnCnt, 8, REQ)             \
    INT(4, u8, ucSetConnCnt, REQ)                                   \
    ARR(5, tConnAddr, astSetConn, ucSetConnCnt, 255, REQ)

// ---- Heartbeat ----

#define TULIP_FIELDS_tPlugInStatus(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulPluginId, REQ)                               \
    INT(2, u32, ulVersion, REQ)                                \
    INT(3, u32, ulConf, REQ)                                   \
    INT(4, u8, ucStatus, REQ)                                  \
    INT(5, u32, ulValue5, REQ)

// Tags 1 to 12 are required and end with 32 slots of the 17-byte tPlugInStatus. Tags 13 to 30 are
// OPT and not demanded by the decoder. Each BYTES field follows its own u8 length; for example,
// acUname holds up to 128 bytes counted by ucUnameLen.
#define TULIP_FIELDS_tHeartBeatReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                \
    INT(2, u32, ulConnIp, REQ)                                 \
    INT(3, u32, ulAgentVer, REQ)                               \
    INT(4, u32, ulGlobalCnfVer, REQ)                           \
    INT(5, u8, ucProcStatus, REQ)                              \
    INT(6, u32, ulValue6, REQ)                                 \
    INT(7, u8, ucOSInfoLen, REQ)                               \
    BYTES(8, sOSInfo, ucOSInfoLen, 32, REQ)                    \
    INT(9, u32, ulPlugInMask, REQ)                             \
    INT(10, u32, ulRunMask, REQ)                               \
    INT(11, u8, ucPlugInCnt, REQ)                              \
    ARR(12, tPlugInStatus, astPlugIn, ucPlugInCnt, 32, REQ)    \
    INT(13, u32, ulIp, OPT)                                    \
    INT(14, u8, ucMacLen, OPT)                                 \
    BYTES(15, acMac, ucMacLen, 6, OPT)                         \
    INT(16, u8, ucVisualIdLen, OPT)                            \
    BYTES(17, acVisualIdMd5, ucVisualIdLen, 32, OPT)           \
    INT(18, u32, ulReserved18, OPT)                            \
    INT(19, u8, ucUnameLen, OPT)                               \
    BYTES(20, acUname, ucUnameLen, 128, OPT)                   \
    INT(21, u8, ucReleaseLen, OPT)                             \
    BYTES(22, acRelease, ucReleaseLen, 128, OPT)               \
    INT(23, u8, ucArchLen, OPT)                                \
    BYTES(24, acArch, ucArchLen, 16, OPT)                      \
    INT(25, u16, usCpuCnt, OPT)                                \
    INT(26, u32, ulUptime, OPT)                                \
    INT(27, u64, ullTotalRam, OPT)                             \
    INT(28, u64, ullFreeRam, OPT)                              \
    INT(29, u32, ulProcCnt, OPT)                               \
    INT(30, u64, ullPageSize, OPT)

#define TULIP_FIELDS_tHbAction(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulPluginId, REQ)                           \
    INT(2, u8, ucAction, REQ)                              \
    INT(3, u32, ulValue, REQ)

// Up to 64 actions of 9 bytes (576 bytes) follow the count. The OPT ulSvrTime lies after the
// array, which makes the record 581 bytes.
#define TULIP_FIELDS_tHeartBeatRsp(INT, BYTES, LIST, REC, ARR) \
    INT(1, u8, ucActionCnt, REQ)                               \
    ARR(2, tHbAction, astAction, ucActionCnt, 64, REQ)         \
    INT(3, u32, ulSvrTime, OPT)

// ---- Tasks and plugin information ----

#define TULIP_FIELDS_tTaskReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u64, ullTaskId, REQ)                           \
    INT(2, u32, ulAgentId, REQ)                           \
    INT(3, u32, ulPluginId, REQ)                          \
    INT(4, u8, ucTaskType, REQ)                           \
    INT(5, u8, ucActionCnt, REQ)                          \
    INT(6, u16, usActionLen, REQ)                         \
    BYTES(7, acActionText, usActionLen, 1024, REQ)

// Only the task id and two status words are carried, with no agent or plugin id: 16 bytes.
#define TULIP_FIELDS_tTaskRsp(INT, BYTES, LIST, REC, ARR) \
    INT(1, u64, ullTaskId, REQ)                           \
    INT(2, u32, ulStatus, REQ)                            \
    INT(3, u32, ulRet, REQ)

// acMsg is capped at 16 bytes, well below the 255 that ucMsgLen can express; a longer count is not
// accepted by either the encoder or the decoder.
#define TULIP_FIELDS_tTaskRptStateReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                   \
    INT(2, u32, ulPluginId, REQ)                                  \
    INT(3, u64, ullTaskId, REQ)                                   \
    INT(4, u8, ucState, REQ)                                      \
    INT(5, u32, ulRet, REQ)                                       \
    INT(6, u8, ucMsgLen, REQ)                                     \
    BYTES(7, acMsg, ucMsgLen, 16, REQ)

// A single u64, 8 bytes.
#define TULIP_FIELDS_tTaskRptStateRsp(INT, BYTES, LIST, REC, ARR) INT(1, u64, ullTaskId, REQ)

// Reuses tPlugInCnf, so a change to that description changes this record and stPlugInList alike.
// With 32 slots the record is 4 + 4 + 1 + 1 + 1728 = 1738 bytes.
#define TULIP_FIELDS_tUpdtPlugInInfoReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                     \
    INT(2, u32, ulValue2, REQ)                                      \
    INT(3, u8, ucValue3, REQ)                                       \
    INT(4, u8, ucPlugInCnt, REQ)                                    \
    ARR(5, tPlugInCnf, astPlugIn, ucPlugInCnt, 32, REQ)

// ---- Files ----

#define TULIP_FIELDS_tDwlFileReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                              \
    INT(2, u32, ulPluginId, REQ)                             \
    INT(3, u64, ullTaskId, REQ)                              \
    INT(4, u32, ulSecIdx, REQ)                               \
    INT(5, u8, ucMd5Len, REQ)                                \
    BYTES(6, sMd5, ucMd5Len, 33, REQ)                        \
    INT(7, u8, ucFileNameLen, REQ)                           \
    BYTES(8, sFileName, ucFileNameLen, 128, REQ)

// stReq nests the whole 183-byte tDwlFileReq, so tDwlFileReq must come earlier in TULIP_RECORDS.
// ulSecSize is a u32 length capped at 10240, and it alone bounds acSecData.
#define TULIP_FIELDS_tDwlFileRsp(INT, BYTES, LIST, REC, ARR) \
    REC(1, tDwlFileReq, stReq, REQ)                          \
    INT(2, u32, ulFileTotalSize, REQ)                        \
    INT(3, u32, ulTotalSecNum, REQ)                          \
    INT(4, u32, ulSecSize, REQ)                              \
    BYTES(5, acSecData, ulSecSize, 10240, REQ)

// Shared by four file records. Both strings use u8 lengths: sMd5 holds up to 33 bytes and
// sFileName up to 128. The record is 187 bytes.
#define TULIP_FIELDS_tFileInfo(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                            \
    INT(2, u64, ullTaskId, REQ)                            \
    INT(3, u8, ucMd5Len, REQ)                              \
    BYTES(4, sMd5, ucMd5Len, 33, REQ)                      \
    INT(5, u8, ucFileNameLen, REQ)                         \
    BYTES(6, sFileName, ucFileNameLen, 128, REQ)           \
    INT(7, u32, ulFileTotalSize, REQ)                      \
    INT(8, u32, ulFileSvrIp, REQ)                          \
    INT(9, u32, ulFileSvrPort, REQ)

// tUplFileReq and tUplFileRsp share this shape.
#define TULIP_FIELDS_UPL_FILE(INT, BYTES, LIST, REC, ARR) \
    REC(1, tFileInfo, stFileInfo, REQ)                    \
    INT(2, u8, ucReqType, REQ)
// Alias in the same way as TULIP_FIELDS_ONE_VALUE: both upload records carry stFileInfo and
// ucReqType, 188 bytes.
#define TULIP_FIELDS_tUplFileReq TULIP_FIELDS_UPL_FILE
#define TULIP_FIELDS_tUplFileRsp TULIP_FIELDS_UPL_FILE

// ulSecSize is the length of the section asked for; no data follows here.
#define TULIP_FIELDS_tUplFileSecReq(INT, BYTES, LIST, REC, ARR) \
    REC(1, tFileInfo, stFileInfo, REQ)                          \
    INT(2, u32, ulTotalSecNum, REQ)                             \
    INT(3, u32, ulCurSecIdx, REQ)                               \
    INT(4, u32, ulStartPos, REQ)                                \
    INT(5, u32, ulSecSize, REQ)

// Matches tUplFileSecReq through tag 3, but here tag 4 is ulSecSize, followed by up to 10240 data
// bytes, where the request's tag 4 is ulStartPos. The record is 187 + 12 + 10240 = 10439 bytes.
#define TULIP_FIELDS_tUplFileSecRsp(INT, BYTES, LIST, REC, ARR) \
    REC(1, tFileInfo, stFileInfo, REQ)                          \
    INT(2, u32, ulTotalSecNum, REQ)                             \
    INT(3, u32, ulCurSecIdx, REQ)                               \
    INT(4, u32, ulSecSize, REQ)                                 \
    BYTES(5, acSecData, ulSecSize, 10240, REQ)

// ---- Data reports ----

#define TULIP_FIELDS_tDPRpData(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulDataSeq, REQ)                            \
    INT(2, u8, ucFlags, REQ)                               \
    INT(3, u8, ucReserved, REQ)                            \
    INT(4, u16, usContentLen, REQ)                         \
    BYTES(5, acContent, usContentLen, 10240, REQ)

// Tags 1 to 6 are plain integers, and tag 7 nests a whole tDPRpData whose acContent length is
// usContentLen.
#define TULIP_FIELDS_tDPRpUserDataReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                   \
    INT(2, u32, ulPluginId, REQ)                                  \
    INT(3, u32, ulFuncId, REQ)                                    \
    INT(4, u32, ulProtoVer, REQ)                                  \
    INT(5, u32, ulDyeingType, REQ)                                \
    INT(6, u64, ullDyeing, REQ)                                   \
    REC(7, tDPRpData, stData, REQ)

// Like tDPRpUserDataReq but with ulTblId and no dyeing fields: 12 + 10248 = 10260 bytes.
#define TULIP_FIELDS_tDPRpOpLogReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                \
    INT(2, u32, ulPluginId, REQ)                               \
    INT(3, u32, ulTblId, REQ)                                  \
    REC(4, tDPRpData, stData, REQ)

// stData sits at tag 3, ahead of the OPT u16 fields at tags 4 to 7, so in memory those come after
// the 10248-byte data block: 8 + 10248 + 8 = 10264 bytes. A sender may leave out all four.
#define TULIP_FIELDS_tDPRpOldDataReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                  \
    INT(2, u32, ulPluginId, REQ)                                 \
    REC(3, tDPRpData, stData, REQ)                               \
    INT(4, u16, usType, OPT)                                     \
    INT(5, u16, usResult, OPT)                                   \
    INT(6, u16, usProtoVer, OPT)                                 \
    INT(7, u16, usFuncId, OPT)

// 20 bytes of integers, then tDPRpData: 10268 bytes.
#define TULIP_FIELDS_tDPRpFileDataReq(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulAgentId, REQ)                                   \
    INT(2, u32, ulPluginId, REQ)                                  \
    INT(3, u32, ulValue, REQ)                                     \
    INT(4, u64, ullTaskId, REQ)                                   \
    REC(5, tDPRpData, stData, REQ)

// ---- Plugin requests: tPlugInHbReq, tPlugInHbRsp and tPlugInExitReq ----

#define TULIP_FIELDS_PLUGIN_HB(INT, BYTES, LIST, REC, ARR) \
    INT(1, u32, ulValue, REQ)                              \
    INT(2, u32, ulTime, REQ)
// Three names with one shape: all three records carry ulValue and ulTime, 8 bytes.
#define TULIP_FIELDS_tPlugInHbReq TULIP_FIELDS_PLUGIN_HB
#define TULIP_FIELDS_tPlugInHbRsp TULIP_FIELDS_PLUGIN_HB
#define TULIP_FIELDS_tPlugInExitReq TULIP_FIELDS_PLUGIN_HB

// Every record, nested ones before the records that hold them.
#define TULIP_RECORDS(X)  \
    X(tInitSKeyReq)       \
    X(tInitSKeyRsp)       \
    X(tGetLBStatusReq)    \
    X(tGetLBStatusRsp)    \
    X(tNetInterface)      \
    X(tGetOrigCnfReq)     \
    X(stOrigCnf)          \
    X(tGetOrigCnfRsp)     \
    X(tGetCnfReq)         \
    X(stCommon)           \
    X(tDataTypeCnf)       \
    X(stDataTypeList)     \
    X(tPlugInCnf)         \
    X(stPlugInList)       \
    X(tGetCnfRsp)         \
    X(tRMAgentGetConnReq) \
    X(tConnAddr)          \
    X(tRMAgentGetConnRsp) \
    X(tPlugInStatus)      \
    X(tHeartBeatReq)      \
    X(tHbAction)          \
    X(tHeartBeatRsp)      \
    X(tTaskReq)           \
    X(tTaskRsp)           \
    X(tTaskRptStateReq)   \
    X(tTaskRptStateRsp)   \
    X(tUpdtPlugInInfoReq) \
    X(tUpdtPlugInInfoRsp) \
    X(tDwlFileReq)        \
    X(tDwlFileRsp)        \
    X(tFileInfo)          \
    X(tUplFileReq)        \
    X(tUplFileRsp)        \
    X(tUplFileSecReq)     \
    X(tUplFileSecRsp)     \
    X(tDPRpData)          \
    X(tDPRpUserDataReq)   \
    X(tDPRpOpLogReq)      \
    X(tDPRpOldDataReq)    \
    X(tDPRpFileDataReq)   \
    X(tDPRpRsp)           \
    X(tPlugInHbReq)       \
    X(tPlugInHbRsp)       \
    X(tPlugInExitReq)

#include "tulip_records_gen.h"
