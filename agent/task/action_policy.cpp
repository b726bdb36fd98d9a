// upgrade_policy -p ID [-f FILE -m MD5] [-i FUNC] [-v VER]: hands an
// old-protocol plugin a policy file from the temporary directory (or only a
// trigger without -f), as one message of type 4 and function FUNC.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "action_set.h"
#include "action_util.h"
#include "agent/conn/conn_deps.h"
#include "agent/file_util.h"
#include "agent/plugin/plugin_mgr.h"

namespace {

// The largest policy file that can be sent: 52428800 bytes, which is 50 MiB.
constexpr uint32_t MAX_POLICY_FILE = 52428800;
// Size of each piece of the file after the header. For example, a 40000-byte file goes out as
// 16384 + 16384 + 7232 bytes.
constexpr size_t PIECE_LEN = 16384;

class CTAUpgradePolicy : public CTaskActionBase {
    struct tWork {
        uint32_t ulPluginId;
        uint32_t ulFuncId;
        uint32_t ulVersion;
        bool bVersion;
        const char* pszFile;
        const char* pszMd5;
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    bool ReadOpt(char c, const char* pszArg) {
        tWork& st = Work();
        switch (c) {
            case 'f':
                return TakeFileOpt(pszArg, &st.pszFile);
            case 'm':
                return TakeMd5Opt(pszArg, &st.pszMd5);
            case 'i':
                ReadNumber(pszArg, &st.ulFuncId);
                return true;
            default:
                // Only reached for 'v'. bVersion is set only when the value parses as a number,
                // and it turns on the 8-byte prefix in SendFile.
                st.bVersion = ReadNumber(pszArg, &st.ulVersion);
                return true;
        }
    }

    bool ParseArgv() override {
        tWork& st = Work();
        bool bOk = ParsePluginIdOpt(PLUGIN_FIRST_ID, &st.ulPluginId);
        // The "bOk && ReadOpt" form stops reading options after the first bad -f or -m. The rest
        // are still scanned but ignored.
        if (!ForEachOpt("f:m:i:v:",
                        [&](char c, const char* pszArg) { bOk = bOk && ReadOpt(c, pszArg); }) ||
            !bOk)
            return false;
        // -m is only required together with -f. A task that has only -m sends a bare trigger.
        if (st.pszFile != nullptr && st.pszMd5 == nullptr) {
            AGENT_LOG(ERR, "has sFileName, but not has md5");
            return false;
        }
        if (st.ulPluginId == 0) {
            AGENT_LOG(ERR, "unvalid plugin_id: %u", st.ulPluginId);
            return false;
        }
        AGENT_LOG(DBG,
                  "task_id[%llu], upgrade_policy action. sFileName[%s], sMd5[%s], plugin_id[%u], "
                  "func_id[%u], ulVersion[%u]",
                  TaskId(), st.pszFile != nullptr ? st.pszFile : "null",
                  st.pszMd5 != nullptr ? st.pszMd5 : "null", st.ulPluginId, st.ulFuncId,
                  st.ulVersion);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        const tWork& st = Work();
        uint32_t ulRet = AG_RT_OK;
        if (st.pszFile == nullptr) {
            // Held for the whole send. Without -f, the message is only a header with no body and a
            // length of 0.
            CSyncSendScope oSync;
            ulRet =
                SendOldMsg2PlugIn(st.ulPluginId, static_cast<uint16_t>(st.ulFuncId), nullptr, 0, 0);
        } else {
            ulRet = SendFile();
        }
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "task_id[%llu], call SendMsg2PlugIn fail. ulRet[%u]", TaskId(), ulRet);
            return ulRet;
        }
        Finished();
        return AG_RT_OK;
    }

    uint32_t SendFile() {
        const tWork& st = Work();
        std::string sPath;
        uint32_t ulRet = TmpFileOk(st.pszFile, st.pszMd5, &sPath);
        if (ulRet != AG_RT_OK)
            return ulRet;
        // The "e" mode flag opens the file close-on-exec. fstat is run on this same handle, so the
        // size checked is the size of the file that is read.
        CFileHandle stFile(fopen(sPath.c_str(), "rbe"));
        struct stat stSt;
        if (!stFile || fstat(fileno(stFile.get()), &stSt) != 0) {
            AGENT_LOG(ERR, "task_id[%llu], open fail. file: %s", TaskId(), sPath.c_str());
            return AG_RT_ERR_FILE_OP;
        }
        if (stSt.st_size > MAX_POLICY_FILE) {
            AGENT_LOG(ERR, "task_id[%llu], %s size[%d] exceed. task exit\n", TaskId(),
                      sPath.c_str(), static_cast<int>(stSt.st_size));
            return AG_RT_FILE_EXECED_ERR;
        }
        const auto ulSize = static_cast<uint32_t>(stSt.st_size);
        CSyncSendScope oSync;
        // The header announces the total body length, which includes the version prefix when there
        // is one. For example, a 1000-byte file with -v 3 announces 1008.
        ulRet = SendOldMsg2PlugIn(st.ulPluginId, static_cast<uint16_t>(st.ulFuncId), nullptr, 0,
                                  ulSize + (st.bVersion ? 8 : 0));
        if (ulRet == AG_RT_OK && st.bVersion) {
            // The prefix is two 32-bit words in network byte order: the version, then the file
            // size.
            const uint32_t aulVer[2] = {htonl(st.ulVersion), htonl(ulSize)};
            ulRet = CNetMgr::SendMsg2PlugIn(st.ulPluginId, reinterpret_cast<const uint8_t*>(aulVer),
                                            sizeof(aulVer));
        }
        // A static buffer keeps 16 KiB off the stack. It is shared by every call of this action.
        static uint8_t s_aucPiece[PIECE_LEN];
        size_t ulLen = 0;
        // Pieces are sent until fread returns 0 or a send fails. The first failed send becomes the
        // result.
        while (ulRet == AG_RT_OK &&
               (ulLen = fread(s_aucPiece, 1, sizeof(s_aucPiece), stFile.get())) > 0)
            ulRet =
                CNetMgr::SendMsg2PlugIn(st.ulPluginId, s_aucPiece, static_cast<uint32_t>(ulLen));
        return ulRet;
    }
};

}  // namespace

TASK_ACTION_INSTANCE(UpgradePolicyAction, CTAUpgradePolicy)
