// The actions on installed executables: upgrade_bin (a plugin or the agent
// itself), restart and remove. Every executable is run from the descriptor
// whose digest was checked (the plugin manager's start, the agent's
// re-execution).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "action_restart.h"
#include "action_set.h"
#include "action_util.h"
#include "agent/checked_exe.h"
#include "agent/conn/conn_deps.h"
#include "agent/file_util.h"
#include "agent/plugin/plugin_mgr.h"
#include "task_sign.h"

namespace {

// Builds the agent's link path from TaskBaseDir(). Upgrade and restart both use this same path, so
// the installed agent and the restarted agent are found at one place.
std::string AgentLinkPath() {
    return std::string(TaskBaseDir()) + "/brisca-agent";
}

// Points pszLink at pszTarget. A regular file in its place is kept as
// "<link>.link_bak" first. The new link is made beside it and renamed over
// the old one, so the name never goes missing and nothing is followed.
uint32_t PointLinkAt(const char* pszTarget, const char* pszLink) {
    // lstat is used instead of stat so that an existing link is looked at as a link and is not
    // followed to its target.
    struct stat st;
    if (lstat(pszLink, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char szOld[1024];
            // One byte is left free for the terminator. A target of 1023 bytes or more comes back
            // cut short, so the compare below fails and the link is simply made again.
            const ssize_t lLen = readlink(pszLink, szOld, sizeof(szOld) - 1);
            if (lLen < 0)
                return AG_RT_ERR_FILE_OP;
            szOld[lLen] = '\0';
            // If the link already names pszTarget, the function returns success without touching
            // it. This lets a repeated upgrade to the same destination go through.
            if (strcmp(szOld, pszTarget) == 0)
                return AG_RT_OK;
        } else if (S_ISREG(st.st_mode)) {
            // The backup keeps only the permission bits of the replaced file. A name that is
            // neither a link nor a regular file is not backed up; it goes straight to the rename.
            const std::string sBak = std::string(pszLink) + ".link_bak";
            if (!CopyFileWhole(pszLink, sBak.c_str(), st.st_mode & 07777))
                return AG_RT_FILE_OPEN_ERR;
        }
    }
    const std::string sNew = std::string(pszLink) + ".new";
    // Removes a ".new" entry left over from an earlier failed attempt. Without this, symlink would
    // fail because the name already exists.
    unlink(sNew.c_str());
    if (symlink(pszTarget, sNew.c_str()) != 0)
        return AG_RT_ERR_FILE_OP;
    // The temporary link sits in the same directory as pszLink, so the rename swaps the name in
    // one step. On failure the temporary link is removed so it does not linger.
    if (rename(sNew.c_str(), pszLink) != 0) {
        unlink(sNew.c_str());
        return AG_RT_FILE_LINK_ERR;
    }
    return AG_RT_OK;
}

// upgrade_bin -p ID -f FILE -m MD5 [-v VER] [-c]: installs FILE from the
// temporary directory as the agent's or a plugin's executable and restarts
// it; for the agent a copy of the running executable is kept first
// ("brisca-agent-avail-bk"), and -c lets the upgrade go on without it.
class CTAUpgradeBin : public CTaskActionBase {
    // Per-task state that lives in the task context's work area. ParseArgv fills it in, and the
    // process steps read it back.
    struct tWork {
        uint32_t ulPluginId;
        uint32_t ulVersion;
        bool bForceBackup;
        bool bSent;
        const char* pszFile;
        const char* pszMd5;
    };
    tWork& Work() { return m_pstCtx->pstWork->As<tWork>(); }

    bool ParseArgv() override {
        tWork& st = Work();
        st.bForceBackup = true;
        // Each result below is written as "take && bOk", so every -f and -m is still checked and
        // logged after an earlier failure.
        bool bOk = ParsePluginIdOpt(PLUGIN_ID_1000_AGENT_BASE, &st.ulPluginId);
        const bool bScanned = ForEachOpt("f:m:v:c", [&](char c, const char* pszArg) {
            switch (c) {
                case 'f':
                    bOk = TakeFileOpt(pszArg, &st.pszFile) && bOk;
                    break;
                case 'm':
                    bOk = TakeMd5Opt(pszArg, &st.pszMd5) && bOk;
                    break;
                case 'v':
                    // A -v value that is not a number is ignored, and ulVersion keeps whatever it
                    // held before.
                    ReadNumber(pszArg, &st.ulVersion);
                    break;
                default:
                    // This is only reached for 'c', the one flag without an argument. With it, a
                    // failed agent backup no longer stops the upgrade.
                    st.bForceBackup = false;
                    break;
            }
        });
        if (!bScanned || !bOk)
            return false;
        if (st.pszFile == nullptr || st.pszMd5 == nullptr) {
            AGENT_LOG(ERR, "not has sFileName or sMd5");
            return false;
        }
        AGENT_LOG(DBG,
                  "task_id[%llu], sFileName[%s], sMd5[%s], plugin_id[%u], plugin_ver[%u] "
                  "bForceBackup[%u]",
                  TaskId(), st.pszFile, st.pszMd5, st.ulPluginId, st.ulVersion,
                  static_cast<unsigned>(st.bForceBackup));
        return true;
    }

    // A copy of the running agent beside it, checked by its digest.
    bool BackupAgent() {
        char szSelf[1024];
        // Reads the path of the running executable. The buffer leaves room for the terminator, the
        // same way as in PointLinkAt.
        const ssize_t lLen = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
        if (lLen < 0) {
            AGENT_LOG(ERR, "call CFileOper::ReadLink fail. ulRet[%u], sSourceFile[/proc/self/exe]",
                      AG_RT_ERR_FILE_OP);
            return false;
        }
        szSelf[lLen] = '\0';
        // The digest of the running image is taken first. The copy is then checked against it, so
        // a short or damaged copy counts as a failed backup.
        CCheckedExe oSelf;
        if (!oSelf.Open(szSelf)) {
            AGENT_LOG(ERR, "call  CFileOper::GetFileMd5 fail. ulRet[%u], file: %s",
                      AG_RT_FILE_OPEN_ERR, szSelf);
            return false;
        }
        AGENT_LOG(DBG, "begin to backup available agent version.backup bin[%s] md5[%s]", szSelf,
                  oSelf.Md5());
        const std::string sBak = std::string(TaskBaseDir()) + "/brisca-agent-avail-bk";
        // Overwrites any earlier backup with a copy of the running executable, using mode 0700.
        if (!CopyFileWhole(szSelf, sBak.c_str(), 0700)) {
            AGENT_LOG(ERR, "copy file failed. ulRet[%u], file: %s", AG_RT_FILE_OPEN_ERR,
                      sBak.c_str());
            return false;
        }
        if (CheckFileMd5(sBak.c_str(), oSelf.Md5()) != AG_RT_OK) {
            AGENT_LOG(ERR, "create backup file[%s] failed.", sBak.c_str());
            return false;
        }
        AGENT_LOG(DBG, "backup success.backup file [%s], md5[%s]", sBak.c_str(), oSelf.Md5());
        return true;
    }

    // Copies the downloaded file in place and points the link at it.
    uint32_t Install(const std::string& sLink) {
        const tWork& st = Work();
        std::string sSrc;
        // Checks the downloaded file against the given MD5 and returns its full path in sSrc. The
        // signature check only runs after the digest matches.
        uint32_t ulRet = TmpFileOk(st.pszFile, st.pszMd5, &sSrc);
        if (ulRet != AG_RT_OK)
            return ulRet;
        ulRet = CheckTaskSignature(TaskBaseDir(), sSrc.c_str());
        if (ulRet != AG_RT_OK)
            return ulRet;
        // Only the last part of the -f name is kept. For example, "x/agent-2" becomes
        // TaskBaseDir()/agent-2 for the agent, or TaskBaseDir()/plugins/agent-2 for a plugin.
        const char* pszSlash = strrchr(st.pszFile, '/');
        const char* pszName = pszSlash != nullptr ? pszSlash + 1 : st.pszFile;
        const bool bAgent = st.ulPluginId == PLUGIN_ID_1000_AGENT_BASE;
        const std::string sDst =
            std::string(TaskBaseDir()) + (bAgent ? "/" : "/plugins/") + pszName;
        // Rejects a destination that is the link itself, since the link would then point at
        // itself. For the agent, "-f brisca-agent" gives exactly this case. Also rejects an empty
        // name (a -f ending in '/') and ".".
        if (sDst == sLink || pszName[0] == '\0' || strcmp(pszName, ".") == 0) {
            AGENT_LOG(ERR, "task_id[%llu], dst file == link file: %s", TaskId(), sDst.c_str());
            return AG_RT_DST_IS_LINK;
        }
        struct stat stOld;
        // An existing destination, including a link, is removed before copying. The copy then
        // creates a new file instead of writing into one that may be running or that a link would
        // redirect.
        if (lstat(sDst.c_str(), &stOld) == 0) {
            AGENT_LOG(DBG, "target file exist. delete: %s", sDst.c_str());
            unlink(sDst.c_str());
        }
        if (!CopyFileWhole(sSrc.c_str(), sDst.c_str(), 0700)) {
            if (bAgent)
                AGENT_LOG(ERR, "task_id[%llu], call  CFileOper::FileCp fail. ulRet[%u], file: %s",
                          TaskId(), AG_RT_FILE_OPEN_ERR, sDst.c_str());
            else
                AGENT_LOG(ERR,
                          "task_id[%llu], call  CFileOper::FileCp fail. ulRet[%u], file: %s->%s",
                          TaskId(), AG_RT_FILE_OPEN_ERR, sSrc.c_str(), sDst.c_str());
            return AG_RT_FILE_OPEN_ERR;
        }
        // The link is only moved once the complete copy exists, so it never points at a partly
        // written file.
        ulRet = PointLinkAt(sDst.c_str(), sLink.c_str());
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "task_id[%llu], call  CFileOper::SysLink fail. ulRet[%u], file: %s",
                      TaskId(), ulRet, sLink.c_str());
            return ulRet;
        }
        return AG_RT_OK;
    }

    uint32_t ProcessStateBgn() override {
        const tWork& st = Work();
        const bool bAgent = st.ulPluginId == PLUGIN_ID_1000_AGENT_BASE;
        // Without -c (bForceBackup true), a failed backup aborts the upgrade. With -c, it is only
        // logged.
        if (bAgent && !BackupAgent()) {
            AGENT_LOG(ERR, "backup available agent bin failed.");
            if (st.bForceBackup) {
                AGENT_LOG(ERR, "backup failed.force to backup,exit upgrade.");
                return AG_RT_BACKUP_FAIL;
            }
        }
        const std::string sLink = bAgent ? AgentLinkPath() : PlugInExePath(st.ulPluginId);
        // If the link already resolves to a file with the requested digest, installing is skipped.
        // Re-running the same upgrade then just restarts or reruns the executable.
        if (CheckFileMd5(sLink.c_str(), st.pszMd5) == AG_RT_OK) {
            AGENT_LOG(DBG, "task_id[%llu], file has ok, file: %s", TaskId(), sLink.c_str());
        } else if (const uint32_t ulRet = Install(sLink); ulRet != AG_RT_OK) {
            return ulRet;
        }
        if (bAgent) {
            // The agent is restarted from the link it was just given, under the expected digest.
            // The action finishes at once, so it does not wait for the exit.
            RestartAgentBy(sLink.c_str(), st.pszMd5);
            Finished();
            return AG_RT_OK;
        }
        return RunPlugin();
    }

    uint32_t RunPlugin() {
        const tWork& st = Work();
        const auto ulId = static_cast<unsigned long>(st.ulPluginId);
        // The plugin manager upgrades and starts the plugin. Only after that succeeds is its
        // information sent to the server.
        uint32_t ulRet = CPlugInMgr::UpgradePlugInThenRun(st.ulPluginId, st.ulVersion, st.pszMd5);
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call UpgradePlugInThenRun fail. ulRet[%u], ulPlugInId[%lu]",
                      TaskId(), ulRet, ulId);
            return ulRet;
        }
        return SendInfoAndWait();
    }

    uint32_t SendInfoAndWait() {
        const tWork& st = Work();
        // Zero-initialised so the fields GetPlugInInfo does not fill are still defined when sent.
        tPlugInCnf stCnf = {};
        const uint32_t ulRet = CPlugInMgr::GetPlugInInfo(st.ulPluginId, &stCnf);
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR,
                      "task_id[%llu], call CPlugInMgr::GetPlugInInfo fail. ulRet[%u], "
                      "ulPlugInId[%lu]",
                      TaskId(), ulRet, static_cast<unsigned long>(st.ulPluginId));
            return ulRet;
        }
        // Sends the plugin information with kind 1 (CTARemove sends kind 2). The action then waits
        // in APP_STAT_TASK_PLUGIN_INFO for the reply, which is handled in ProcessStateProcess.
        SendPlugInInfo(st.ulPluginId, 1, &stCnf);
        WaitIn(APP_STAT_TASK_PLUGIN_INFO);
        return AG_RT_OK;
    }

    uint32_t ProcessStateProcess() override {
        // If this is called with no response, the information is sent again and the action goes
        // back to waiting.
        if (m_pstCtx->pRsp == nullptr)
            return SendInfoAndWait();
        AGENT_LOG(DBG, "task_id[%llu], update plunin[%u] info ok. finish action.", TaskId(),
                  Work().ulPluginId);
        Finished();
        return AG_RT_OK;
    }
};

// restart -p ID: the agent (1000) exits in order and runs again; a plugin is
// stopped, and the supervision pass starts it again.
class CTARestart : public CTaskActionBase {
    struct tWork {
        uint32_t ulPluginId;
    };

    bool ParseArgv() override {
        // Stores the id straight into the work area. The agent's id is passed to ParsePluginIdOpt,
        // and id 1000 in ProcessStateBgn means the agent itself.
        uint32_t& ulId = m_pstCtx->pstWork->As<tWork>().ulPluginId;
        if (!ParsePluginIdOpt(PLUGIN_ID_1000_AGENT_BASE, &ulId))
            return false;
        AGENT_LOG(DBG, "task_id[%llu], ulPlugInId[%u]", TaskId(), ulId);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        const uint32_t ulId = m_pstCtx->pstWork->As<tWork>().ulPluginId;
        if (ulId == PLUGIN_ID_1000_AGENT_BASE) {
            // What runs again is the installed agent as it is now.
            const std::string sLink = AgentLinkPath();
            CCheckedExe oExe;
            // The digest is taken from the link's current file. The re-execution then runs only
            // that exact content, even if the link is changed before the exit.
            if (!oExe.Open(sLink.c_str())) {
                AGENT_LOG(ERR, "task_id[%llu], call ReStart fail. ulPlugInId[%u], ulRet[%u]",
                          TaskId(), ulId, AG_RT_FILE_OPEN_ERR);
                return AG_RT_FILE_OPEN_ERR;
            }
            RestartAgentBy(sLink.c_str(), oExe.Md5());
        } else if (const uint32_t ulRet = CPlugInMgr::ClosePlugIn(ulId, 0); ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "task_id[%llu], call ReStart fail. ulPlugInId[%u], ulRet[%u]", TaskId(),
                      ulId, ulRet);
            return ulRet;
        }
        Finished();
        return AG_RT_OK;
    }
};

// remove -p ID: stops the plugin, takes it out of the plugin mask and tells
// the server (403).
class CTARemove : public CTaskActionBase {
    struct tWork {
        uint32_t ulPluginId;
    };

    bool ParseArgv() override {
        uint32_t& ulId = m_pstCtx->pstWork->As<tWork>().ulPluginId;
        // Unlike upgrade_bin and restart, this passes PLUGIN_FIRST_ID to the parser, and an id of
        // 0 is rejected below.
        if (!ParsePluginIdOpt(PLUGIN_FIRST_ID, &ulId))
            return false;
        if (ulId == 0) {
            AGENT_LOG(ERR, "unvalid plugin_id: %u", ulId);
            return false;
        }
        AGENT_LOG(DBG, "task_id[%llu], ulPlugInId[%u]", TaskId(), ulId);
        return true;
    }

    uint32_t ProcessStateBgn() override {
        const uint32_t ulId = m_pstCtx->pstWork->As<tWork>().ulPluginId;
        // The removal happens first. The server is only told about it once RemovePlugIn succeeds.
        const uint32_t ulRet = CPlugInMgr::RemovePlugIn(ulId);
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "task_id[%llu], call RemovePlugIn fail. ulPlugInId[%u], ulRet[%u]",
                      TaskId(), ulId, ulRet);
            return ulRet;
        }
        // Calls ProcessStateProcess directly, so the first report goes out in this same step.
        return ProcessStateProcess();
    }

    uint32_t ProcessStateProcess() override {
        const uint32_t ulId = m_pstCtx->pstWork->As<tWork>().ulPluginId;
        // The action finishes only while it is waiting and a response has arrived. Every other
        // call sends the removal notice (kind 2, with no info) and waits again.
        if (m_pstTaskAction->ucState == TASK_ACTION_WAITING && m_pstCtx->pRsp != nullptr) {
            AGENT_LOG(DBG, "task_id[%llu], remove plunin[%u] info ok. finish action.", TaskId(),
                      ulId);
            Finished();
            return AG_RT_OK;
        }
        SendPlugInInfo(ulId, 2, nullptr);
        WaitIn(APP_STAT_TASK_PLUGIN_INFO);
        return AG_RT_OK;
    }
};

}  // namespace

// Each line defines the accessor that the action table uses for one action. Each accessor returns
// a single static instance, created on first use.
TASK_ACTION_INSTANCE(UpgradeBinAction, CTAUpgradeBin)
TASK_ACTION_INSTANCE(RestartAction, CTARestart)
TASK_ACTION_INSTANCE(RemoveAction, CTARemove)
