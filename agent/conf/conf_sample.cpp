// The sampling list: which functions' user data is sampled, per plugin.
#include <string>

#include "agent_framework/appframe/agent_log.h"
#include "conf_mgr.h"
#include "agent_framework/appframe/config.h"

namespace {

constexpr int MAX_SAMPLE_VALUES = 100;
// One entry per plugin function at most; a larger count is a broken file,
// and looking up millions of missing keys would stall the start.
constexpr int MAX_SAMPLE_CNT = 4096;

}  // namespace

void CConfMgr::LoadSampleConf() {
    m_mapSample.clear();
    SEC::CConfig stConf;
    if (!stConf.LoadFile(m_stPaths.szSampleFile, MAX_SAMPLE_VALUES)) {
        AGENT_LOG(ERR, "load local sample config file faled! file path=%s", m_stPaths.szSampleFile);
        return;
    }
    int iCnt = stConf.GetIntVal("USER_DATA", "sample_cnt");
    if (iCnt < 1 || iCnt > MAX_SAMPLE_CNT) {
        AGENT_LOG(WARN, "sample conf cnt %d", iCnt);
        if (iCnt < 1)
            return;
        iCnt = MAX_SAMPLE_CNT;
    }
    for (int i = 0; i < iCnt; ++i) {
        bool bPlugInFound = false;
        bool bFuncFound = false;
        const std::string sIdx = std::to_string(i);
        const uint32_t ulPlugInId = static_cast<uint32_t>(
            stConf.GetIntVal("USER_DATA", "plugin_id_" + sIdx, 0, &bPlugInFound));
        const uint32_t ulFuncId = static_cast<uint32_t>(
            stConf.GetIntVal("USER_DATA", "function_id_" + sIdx, 0, &bFuncFound));
        if (!bPlugInFound || !bFuncFound)
            continue;
        m_mapSample[ulPlugInId].insert(ulFuncId);
        AGENT_LOG(DBG, "sample: plugin_id[%u], function_id[%u]", ulPlugInId, ulFuncId);
    }
}

bool CConfMgr::IsSampled(uint32_t ulPlugInId, uint32_t ulFuncId) const {
    const auto it = m_mapSample.find(ulPlugInId);
    return it != m_mapSample.end() && it->second.count(ulFuncId) != 0;
}
