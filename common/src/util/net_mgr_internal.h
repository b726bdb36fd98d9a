// State shared by the CNetMgr source files: the four module buffers and the
// installed agent state. Not for use outside net_mgr*.cpp and old_plugin.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "net_mgr_bytes.h"
#include "net_mgr_env.h"
#include "oi_symmetry.h"
#include "tulip_head.h"

namespace netmgr_detail {

constexpr uint32_t HEAD_LEN = sizeof(tTulipHead);             // 74
constexpr uint32_t RSP_HEAD_LEN = sizeof(tTulipCommRspHead);  // 36
constexpr uint32_t RSP_BODY_OFF = HEAD_LEN + RSP_HEAD_LEN;    // 110
constexpr uint32_t OLD_HEAD_LEN = sizeof(tOldPlugInHead);     // 32

inline bool IsRawBodyCmd(uint32_t ulCmd) {
    return ulCmd == CMD_AGENT_PROXY_TO_PLUGIN || ulCmd == CMD_AGENT_PROXY_FROM_PLUGIN;
}

// The function-id byte (bits 8-15 of ullExtend). TulipSetFuncId binds a
// reference to the unaligned packed field, which the undefined-behaviour
// sanitizer rejects; this goes through a copy instead.
inline void SetFuncId(tTulipHead* pstHead, uint8_t ucFuncId) {
    const uint64_t ull = pstHead->stTulipHead_V0.ullExtend;
    pstHead->stTulipHead_V0.ullExtend = (ull & ~uint64_t{0xFF00}) | (uint64_t{ucFuncId} << 8);
}

uint8_t* PackBuf();
uint8_t* UnpackBuf();
uint8_t* CipherBuf();

CNetMgrEnv& Env();
const tSessionKeyState& SKey();
const CPlugInLinkTable& PlugIns();
const tOiRandSource* Rand();

using namespace netmgr_bytes;

}  // namespace netmgr_detail
