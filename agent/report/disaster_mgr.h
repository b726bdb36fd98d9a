// The disaster policy: which data packages the agent throws away. The direct
// discard follows the heartbeat answers (a percentage of new packages); the
// local policy, installed by a task and kept in the temporary configuration
// file, drops a percentage of replayed cache packages while the cache is
// nearly full, of all data or of listed data types.
#pragma once

#include <cstdint>

#include "agent/disaster_policy.h"

constexpr uint32_t DISASTER_POLICY_ALL = 1;
constexpr uint32_t DISASTER_POLICY_TYPES = 2;
constexpr uint32_t DATA_TYPE_TEXT_MAX = 511;
constexpr uint32_t OP_LOG_DATA_FUNC_ID = 255;  // function id of every 302 package

struct tPkgDataType {
    uint32_t ulCmd;
    uint32_t ulPluginId;  // 0 for commands other than 301 and 302
    uint32_t ulFuncId;
};

class CAgentDisasterMgr {
public:
    static CAgentDisasterMgr& Instance();

    // pPkg: a complete host-form packet of iPkgLen bytes.
    bool IsDirectDiscard(const char* pPkg, int iPkgLen) const;
    bool IsPolicyDiscard(const char* pPkg, int iPkgLen) const;
    static bool ParseAgentDataType(const char* szText, tLocalDisasterPolicy* pstPolicy);
    // The data type of a package: plugin id at body offset 4, function id at
    // body offset 8 for 301 and 255 for 302.
    static tPkgDataType DataTypeOf(const char* pPkg, int iPkgLen);
    // Drops with percentage p: 0 never, 100 always, else p >= rand % 100.
    static bool DecideByPercent(uint32_t ulPercent);

private:
    static bool ParseGroups(const char* szText, tLocalDisasterPolicy* pstPolicy);

public:
    // The local policy lives in the temporary configuration.
    static tLocalDisasterPolicy& LocalPolicy();
};
