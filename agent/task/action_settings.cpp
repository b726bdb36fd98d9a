// The actions that change the agent's own settings: set_cnf (one setting of
// the configuration file, through its settings table), disaster_policy (the
// local disaster policy of the temporary configuration) and agent (the
// server link).
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "action_set.h"
#include "action_util.h"
#include "agent/conn/conn_deps.h"
#include "agent/report/disaster_mgr.h"
#include "agent_framework/appframe/log.h"
#include "socket_framework/srv_framework.h"

namespace {

// A key of set_cnf: the setting it changes (a name of the settings table),
// the range a number is limited to and whether the file is rewritten.
struct tSetCnfKey {
    // The name used after -k in the task.
    const char* pszTaskKey;
    const char* pszCnfKey;  // null: accepted, changes nothing
    // Lower bound that a value is raised to.
    uint32_t ulMin;
    // Upper bound that a value is lowered to.
    uint32_t ulMax;
    // When false, the new value only affects the running agent and the file is not rewritten.
    bool bWrite;
};

// Keys missing from this table are rejected in ParseArgv. log_level is applied but not written to
// the file. resident_process_mask is accepted and ignored.
const tSetCnfKey kSetCnfKeys[] = {
    {"log_level", "ulLogLevel", 0, UINT32_MAX, false},
    {"net_timeout", "ulNetTimeOut", 500, 10000, true},
    {"plugin_hb_timeout", "ulPlunInHBLostTime", 300, 3600, true},
    {"allow_send_limit", "allow_send_limit", 0, 1, true},
    {"pkg_send_limit", "pkg_send_limit", 0, UINT32_MAX, true},
    {"net_data_compress", "net_data_compress", 0, 1, true},
    {"docpulimit_for_compress", "docpulimit_for_compress", 0, 1, true},
    {"resident_process_mask", nullptr, 0, 0, false},
    {"ulDataCacheSize", "ulDataCacheSize", 0, UINT32_MAX, true},
    {"ulMaxSessCnt", "ulMaxSessCnt", 0, UINT32_MAX, true},
};

void StoreCnfNumber(const tCnfKey& stKey, uint32_t ulValue) {
    // The setting is written at its byte offset within m_stCnf, as given by the settings table.
    auto* pField = reinterpret_cast<uint8_t*>(&g_ConfMgr.m_stCnf) + stKey.ulOffset;
    // A yes/no setting is stored as a bool, and a 4-byte setting as the number itself. A setting
    // of any other size is left unchanged.
    if (stKey.eType == ECnfType::YESNO) {
        *reinterpret_cast<bool*>(pField) = ulValue != 0;
    } else if (stKey.ulSize == sizeof(uint32_t)) {
        memcpy(pField, &ulValue, sizeof(ulValue));
    }
}

// set_cnf -k KEY -v VALUE: always finishes with 0; a value that does not
// fit its key changes nothing.
class CTASetCnf : public CTaskActionBase {
    // pstKey points into kSetCnfKeys. pszKey and pszValue point at the task's own argument
    // strings.
    struct tWork {
        const tSetCnfKey* pstKey;
        const char* pszKey;
        const char* pszValue;
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    bool ParseArgv() override {
        tWork& st = Work();
        // Every option other than -k is taken as the value. A repeated option keeps its last
        // argument.
        if (!ForEachOpt("k:v:", [&](char c, const char* pszArg) {
                (c == 'k' ? st.pszKey : st.pszValue) = pszArg;
            }))
            return false;
        if (st.pszKey == nullptr || st.pszValue == nullptr) {
            AGENT_LOG(ERR, "not has key or value");
            return false;
        }
        // Looks the -k name up in kSetCnfKeys. If a name matched more than once, the last match
        // would be used.
        for (const tSetCnfKey& stKey : kSetCnfKeys)
            if (strcmp(stKey.pszTaskKey, st.pszKey) == 0)
                st.pstKey = &stKey;
        if (st.pstKey == nullptr) {
            AGENT_LOG(ERR, "task_id[%llu], unkown key: %s", TaskId(), st.pszKey);
            return false;
        }
        AGENT_LOG(DBG, "task_id[%llu], set_cnf action. key[%s], value[%s]", TaskId(), st.pszKey,
                  st.pszValue);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        Apply();
        Finished();
        return AG_RT_OK;
    }

    void Apply() {
        const tWork& st = Work();
        const tSetCnfKey& stKey = *st.pstKey;
        // A key without a settings name, or whose name the settings table does not know, leaves
        // pstCnf null, and the function returns without changing anything.
        const tCnfKey* pstCnf = stKey.pszCnfKey != nullptr ? FindCnfKey(stKey.pszCnfKey) : nullptr;
        if (pstCnf == nullptr)
            return;
        uint32_t ulValue = 0;
        const bool bYesNo = pstCnf->eType == ECnfType::YESNO;
        // A yes/no setting accepts only "yes" or "no". Every other setting needs a number.
        const bool bOk =
            bYesNo ? ReadYesNo(st.pszValue, &ulValue) : ReadNumber(st.pszValue, &ulValue);
        if (!bOk) {
            AGENT_LOG(ERR, "task_id[%llu], value error. key[%s], value:[%s]", TaskId(), st.pszKey,
                      st.pszValue);
            return;
        }
        // Values are clamped, not rejected. For net_timeout, 100 becomes 500 and 20000 becomes
        // 10000.
        ulValue = ulValue < stKey.ulMin   ? stKey.ulMin
                  : ulValue > stKey.ulMax ? stKey.ulMax
                                          : ulValue;
        StoreCnfNumber(*pstCnf, ulValue);
        // net_timeout also sets ulSessTimeout to the same clamped value. log_level is applied to
        // the running log at once.
        if (strcmp(stKey.pszTaskKey, "net_timeout") == 0)
            g_ConfMgr.m_stCnf.ulSessTimeout = ulValue;  // the service timeout follows
        if (strcmp(stKey.pszTaskKey, "log_level") == 0)
            SEC::CLog::Instance().SetLevel(ulValue);
        if (!stKey.bWrite)
            return;
        if (bYesNo)
            AGENT_LOG(INFO, "task_id[%llu], set_cnf action. key[%s], value[%s], write cnf file",
                      TaskId(), st.pszKey, st.pszValue);
        else
            AGENT_LOG(INFO, "task_id[%llu], set_cnf action. key[%s], value[%u], write cnf file",
                      TaskId(), st.pszKey, ulValue);
        // Rewrites the whole configuration file from m_stCnf, so earlier unwritten changes are
        // saved as well.
        g_ConfMgr.WriteFile();
    }

    static bool ReadYesNo(const char* psz, uint32_t* pulValue) {
        // The match must be exact: "Yes" or "y" are not accepted.
        if (strcmp(psz, "yes") != 0 && strcmp(psz, "no") != 0)
            return false;
        *pulValue = psz[0] == 'y' ? 1 : 0;
        return true;
    }
};

// disaster_policy -o on|off [-t all|spec] [-p PERCENT] [-l {id,func}...]:
// replaces the local disaster policy and rewrites the temporary
// configuration file.
class CTADisasterPolicy : public CTaskActionBase {
    struct tWork {
        // Built up from the options and copied over the live policy only after every check passes.
        tLocalDisasterPolicy stPolicy;
        const char* pszOnOff;
        const char* pszTypes;
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    bool ReadOpt(char c, const char* pszArg) {
        tWork& st = Work();
        tLocalDisasterPolicy& stPol = st.stPolicy;
        switch (c) {
            case 'o':
                st.pszOnOff = pszArg;
                // bDisasterMode is set before the value is checked. Any value other than "on" or
                // "off" fails the parse.
                stPol.bDisasterMode = strcmp(pszArg, "on") == 0;
                if (stPol.bDisasterMode || strcmp(pszArg, "off") == 0)
                    return true;
                AGENT_LOG(ERR, "task_id[%llu], unvalid -o param: %s", TaskId(), pszArg);
                return false;
            case 't':
                // Any value other than "all" or "spec" maps to 0 and is rejected.
                stPol.ulDisasterPolicy = strcmp(pszArg, "all") == 0    ? DISASTER_POLICY_ALL
                                         : strcmp(pszArg, "spec") == 0 ? DISASTER_POLICY_TYPES
                                                                       : 0;
                if (stPol.ulDisasterPolicy != 0)
                    return true;
                AGENT_LOG(ERR, "task_id[%llu], unvalid -t param: %s", TaskId(), pszArg);
                return false;
            case 'p':
                // The percentage must be a number from 0 to 100.
                if (ReadNumber(pszArg, &stPol.ulDiscardPercent) && stPol.ulDiscardPercent <= 100)
                    return true;
                AGENT_LOG(ERR, "task_id[%llu], unvalid -p param: %s", TaskId(), pszArg);
                return false;
            default:
                // Only -l gets here. Its text is kept and only parsed in ProcessStateBgn.
                st.pszTypes = pszArg;
                return true;
        }
    }

    bool ParseArgv() override {
        tWork& st = Work();
        bool bOk = true;
        // "bOk && ReadOpt" stops reading options after the first invalid one.
        if (!ForEachOpt("o:t:l:p:",
                        [&](char c, const char* pszArg) { bOk = bOk && ReadOpt(c, pszArg); }) ||
            !bOk)
            return false;
        const tLocalDisasterPolicy& stPol = st.stPolicy;
        if (st.pszOnOff == nullptr) {
            AGENT_LOG(ERR, "task_id[%llu], unvalid -o param: %s", TaskId(), "null");
            return false;
        }
        // When the policy is on, -t is required. When it is off, the type and percentage are
        // stored without this check.
        if (stPol.bDisasterMode && stPol.ulDisasterPolicy != DISASTER_POLICY_ALL &&
            stPol.ulDisasterPolicy != DISASTER_POLICY_TYPES) {
            AGENT_LOG(ERR, "task_id[%llu], unvalid param. bDisaster[%s], ulType[%u]", TaskId(),
                      st.pszOnOff, stPol.ulDisasterPolicy);
            return false;
        }
        AGENT_LOG(DBG,
                  "task_id[%llu], disaster_policy action. bDisasterMode[%s], "
                  "ulDisasterPolicy[%u], ulDiscardPercent[%u], ucDataTypeCnt[%u]",
                  TaskId(), st.pszOnOff, stPol.ulDisasterPolicy, stPol.ulDiscardPercent,
                  static_cast<unsigned>(stPol.ucDataTypeCnt));
        return true;
    }

    uint32_t ProcessStateBgn() override {
        tWork& st = Work();
        tLocalDisasterPolicy& stPol = st.stPolicy;
        // The -l list is only parsed when the policy is on. When it is off, the list is ignored.
        if (stPol.bDisasterMode && st.pszTypes != nullptr &&
            !CAgentDisasterMgr::ParseAgentDataType(st.pszTypes, &stPol)) {
            AGENT_LOG(ERR, "task_id[%llu], unvalid -l param: %s", TaskId(), st.pszTypes);
            return AG_RT_UNVALID_TASK;
        }
        // "spec" needs at least one data type, taken from -l.
        if (stPol.bDisasterMode && stPol.ulDisasterPolicy == DISASTER_POLICY_TYPES &&
            stPol.ucDataTypeCnt == 0) {
            AGENT_LOG(ERR, "task_id[%llu], unvalid param. ucDataTypeCnt == 0", TaskId());
            return AG_RT_UNVALID_TASK;
        }
        // Replaces the live local policy as a whole, then saves it to the temporary configuration
        // file.
        CAgentDisasterMgr::LocalPolicy() = stPol;
        g_ConfMgr.WriteTmpCnfFile();
        Finished();
        return AG_RT_OK;
    }
};

// agent -c next | -c IP | -d reset: moves the agent to the next server, to
// a given server on the current port, or makes it ask for a new agent id;
// finishes once the agent is back in the normal state.
class CTAAgent : public CTaskActionBase {
    enum : uint32_t { TYPE_NEXT = 0, TYPE_ADDR = 1, TYPE_RESET = 2 };
    // ulType is one of the TYPE_ values. szIp holds the address normalised by inet_ntop and is
    // only used for TYPE_ADDR.
    struct tWork {
        uint32_t ulType;
        char szIp[INET_ADDRSTRLEN];
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    bool ParseArgv() override {
        tWork& st = Work();
        bool bOk = true;
        if (!ForEachOpt("c:d:", [&](char c, const char* pszArg) {
                if (pszArg == nullptr)  // both letters take a value: never, but typed so
                    return;
                // A -d value other than "reset" is ignored. When several options are given, the
                // last valid one sets ulType.
                if (c == 'd') {
                    if (strcmp(pszArg, "reset") == 0)
                        st.ulType = TYPE_RESET;
                    return;
                }
                if (strcmp(pszArg, "next") == 0) {
                    st.ulType = TYPE_NEXT;
                    return;
                }
                in_addr stAddr = {};
                // Anything other than "next" must be a dotted IPv4 address. An invalid address
                // makes the parse fail.
                if (inet_pton(AF_INET, pszArg, &stAddr) != 1) {
                    AGENT_LOG(ERR, "unvalid ip addr: %s", pszArg);
                    bOk = false;
                    return;
                }
                inet_ntop(AF_INET, &stAddr, st.szIp, sizeof(st.szIp));
                st.ulType = TYPE_ADDR;
            }))
            return false;
        if (bOk)
            AGENT_LOG(DBG, "task_id[%llu], ulType[%u] IpAddr[%s]", TaskId(), st.ulType, st.szIp);
        return bOk;
    }

    static void CloseLink() {
        if (!CNetMgr::CloseTcpConnection(S_TCP_CLT_CONN))
            AGENT_LOG(ERR, "CloseTcpConnection fail");
        // The link is marked as down even when the close fails.
        g_StatusMgr.bConnConnected = false;
    }

    uint32_t ProcessStateBgn() override {
        const tWork& st = Work();
        switch (st.ulType) {
            case TYPE_NEXT:
                CloseLink();
                AGENT_LOG(DBG, "task_id[%llu], close conn success", TaskId());
                break;
            case TYPE_ADDR: {
                // Closing counts the close and picks the next address; the
                // given one replaces it for the reconnection.
                CloseLink();
                tCurConn& stCur = g_ConfMgr.m_stTmpCnf.stCurConn;
                // Reuses the current port with the new address. The host-order address is then
                // written into the temporary configuration.
                const int iRet = SrvFrameworkSetTcpCltAddr(S_TCP_CLT_CONN, st.szIp, stCur.usPort);
                AGENT_ASSERT(iRet == 0);
                in_addr stAddr = {};
                inet_pton(AF_INET, st.szIp, &stAddr);
                stCur.ulIp = ntohl(stAddr.s_addr);
                g_StatusMgr.bSKeyOk = false;
                SetSelecting();
                AGENT_LOG(DBG, "task_id[%llu], retry new conn ip:%s, port: %u", TaskId(), st.szIp,
                          static_cast<unsigned>(stCur.usPort));
                break;
            }
            case TYPE_RESET:
                // The id is cleared before the link closes, so the reconnection starts without an
                // agent id.
                g_ConfMgr.m_stCnf.ulAgentId = 0;
                // A new id is asked for in the bring-up: the link starts again.
                CloseLink();
                SetSelecting();
                AGENT_LOG(ERR, "task_id[%llu], reset agentid", TaskId());
                break;
            default:
                AGENT_LOG(ERR, "task_id[%llu], unknow type [%u]", TaskId(), st.ulType);
                return AG_RT_UNKNOWN_TYPE;
        }
        // The action then waits in the service state. ProcessStateProcess finishes it once the
        // agent is back to normal.
        WaitIn(m_pstCtx->ulSvcState);
        return AG_RT_OK;
    }

    static void SetSelecting() {
        // Leaves the status unchanged if it is already selecting, so the transition is logged only
        // once.
        if (g_StatusMgr.ulProcStatus == PROC_STU_LB_SELECTING)
            return;
        AGENT_LOG(WARN, "agent ulProcStatus turn from %u to %u(%s)", g_StatusMgr.ulProcStatus,
                  static_cast<unsigned>(PROC_STU_LB_SELECTING), "PROC_STU_LB_SELECTING");
        g_StatusMgr.ulProcStatus = PROC_STU_LB_SELECTING;
    }

    uint32_t ProcessStateProcess() override {
        // The action keeps waiting until the process status is PROC_STU_NORMAL, then finishes.
        if (g_StatusMgr.ulProcStatus == PROC_STU_NORMAL)
            Finished();
        else
            WaitIn(m_pstCtx->ulSvcState);
        return AG_RT_OK;
    }
};

}  // namespace

TASK_ACTION_INSTANCE(SetCnfAction, CTASetCnf)
TASK_ACTION_INSTANCE(DisasterPolicyAction, CTADisasterPolicy)
TASK_ACTION_INSTANCE(AgentAction, CTAAgent)
