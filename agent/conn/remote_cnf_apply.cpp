/*
 * Copies the server's configuration answers into the remote configuration and into the agent's
 * configuration. ApplyOrigCnf stores the 401 block, copies its id, port, IDC, set, zone and a
 * comma-separated server list into the agent configuration, and rewrites the file. TakeIdcZone
 * does the same for IDC, set and zone only when one of them differs. PluginTableDiffers and
 * StorePluginTable walk the same clamped plugin list and skip ids outside the table. Each valid
 * entry goes to slot id - PLUGIN_ID_1000_AGENT_BASE, with its md5 terminated, and
 * stCommon.ulValue2 holds one bit per stored slot as the mask.
 */
#include "remote_cnf_apply.h"

#include <cstdio>
#include <cstring>

#include "agent/route/addr_list.h"
#include "conn_deps.h"
#include "conn_state.h"

namespace {

uint32_t PluginCnt(const stPlugInList& stList) {
    // A server count larger than the table, such as 200, is read as REMOTE_PLUGIN_SLOTS entries.
    return stList.ucPlugInCnt < REMOTE_PLUGIN_SLOTS ? stList.ucPlugInCnt : REMOTE_PLUGIN_SLOTS;
}

}  // namespace

bool IsTablePluginId(uint32_t ulPluginId) {
    // The slot index is the id minus the base, so the table must have exactly one slot per id that
    // passes the check.
    static_assert(REMOTE_PLUGIN_SLOTS == MAX_PLUGIN_NUM, "one slot per plugin id");
    return IsPlugInSlotId(ulPluginId);
}

void ApplyOrigCnf(const stOrigCnf& stOrig) {
    RemoteCnf().stOrigCnf = stOrig;
    tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    stCnf.ulAgentId = stOrig.ulAgentId;
    stCnf.usConnPort = stOrig.usConnPort;
    stCnf.ulIdcId = stOrig.ulIdcId;
    stCnf.ulConnSetId = stOrig.ulConnSetId;
    stCnf.ulManaZoneId = stOrig.ulManaZoneId;
    // The count comes from the server: only the list's capacity is read.
    const uint32_t ulCnt = stOrig.ucConnIpCnt < sizeof(stOrig.aulConnIp) / sizeof(uint32_t)
                               ? stOrig.ucConnIpCnt
                               : sizeof(stOrig.aulConnIp) / sizeof(uint32_t);
    size_t ulOff = 0;
    stCnf.szConnIpList[0] = '\0';
    // Each address after the first is written with a leading comma into the space still left in
    // the buffer.
    for (uint32_t i = 0; i < ulCnt; ++i) {
        const int n = snprintf(stCnf.szConnIpList + ulOff, sizeof(stCnf.szConnIpList) - ulOff,
                               "%s%s", i ? "," : "", IpText4(stOrig.aulConnIp[i]).sz);
        // If ulOff + n reaches the buffer size, snprintf has cut this address short, and the loop
        // stops there; the text stays terminated.
        if (n < 0 || ulOff + static_cast<size_t>(n) >= sizeof(stCnf.szConnIpList))
            break;
        ulOff += static_cast<size_t>(n);
    }
    g_ConfMgr.WriteFile();
}

bool TakeIdcZone(const stCommon& stNew) {
    tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    // When all three values match, the file is not rewritten and the result is false.
    if (stNew.ulIdcId == stCnf.ulIdcId && stNew.ulConnSetId == stCnf.ulConnSetId &&
        stNew.ulManaZoneId == stCnf.ulManaZoneId)
        return false;
    AGENT_LOG(INFO, "idc_id or conn_set_id, or mana_zone_id change");
    stCnf.ulIdcId = stNew.ulIdcId;
    stCnf.ulConnSetId = stNew.ulConnSetId;
    stCnf.ulManaZoneId = stNew.ulManaZoneId;
    g_ConfMgr.WriteFile();
    return true;
}

bool PluginTableDiffers(const stPlugInList& stList) {
    // Entries outside the table are never stored, so they take no part.
    const uint32_t ulCnt = PluginCnt(stList);
    uint32_t ulMask = 0;
    for (uint32_t i = 0; i < ulCnt; ++i) {
        tPlugInCnf stNew = stList.astPlugIn[i];
        if (!IsTablePluginId(stNew.ulPluginId))
            continue;
        // The md5 is terminated the same way StorePluginTable stores it, so memcmp compares whole
        // entries byte for byte.
        stNew.sMd5[sizeof(stNew.sMd5) - 1] = '\0';  // as stored
        const uint32_t ulSlot = stNew.ulPluginId - PLUGIN_ID_1000_AGENT_BASE;
        if (memcmp(&RemoteCnf().astPlugInCnf[ulSlot], &stNew, sizeof(stNew)) != 0)
            return true;
        ulMask |= 1u << ulSlot;
    }
    // A plugin the answer no longer names differs too.
    return ulMask != RemoteCnf().stCommon.ulValue2;
}

void StorePluginTable(const stPlugInList& stList, bool bUpdate) {
    tRemoteCnf& stRemote = RemoteCnf();
    if (bUpdate)
        AGENT_LOG(WARN, "updating plugin info...");
    // Only the mask is cleared here; slots of plugins the answer no longer names keep their old
    // bytes but lose their bit.
    stRemote.stCommon.ulValue2 = 0;
    const uint32_t ulCnt = PluginCnt(stList);
    for (uint32_t i = 0; i < ulCnt; ++i) {
        tPlugInCnf stEntry = stList.astPlugIn[i];
        if (!IsTablePluginId(stEntry.ulPluginId)) {
            AGENT_LOG(ERR, "unvalid plugin_id[%u]", stEntry.ulPluginId);
            continue;
        }
        stEntry.sMd5[sizeof(stEntry.sMd5) - 1] = '\0';  // 32 digits, then the end
        // For example, id 1031 goes to slot 31 and sets bit 1u << 31.
        const uint32_t ulSlot = stEntry.ulPluginId - PLUGIN_ID_1000_AGENT_BASE;
        stRemote.astPlugInCnf[ulSlot] = stEntry;
        stRemote.stCommon.ulValue2 |= 1u << ulSlot;
        if (bUpdate)
            AGENT_LOG(WARN, "updating plugin %u, mem:%u cpu:%u md5:%s", stEntry.ulPluginId,
                      stEntry.ulMemUseLimit, stEntry.ulCpuRatioLimit, stEntry.sMd5);
        else
            AGENT_LOG(INFO, "getCnfRsp, plugin %u is required", stEntry.ulPluginId);
    }
    if (bUpdate)
        AGENT_LOG(WARN, "udpate plugin info, plugin mask:%x", stRemote.stCommon.ulValue2);
    else
        AGENT_LOG(WARN, "GetCnfRsp, g_ConfMgr.m_stRemoteCnf.stCommon.ulPlugInMask=0x%x",
                  stRemote.stCommon.ulValue2);
}
