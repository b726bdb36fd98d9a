// The task actions that live in their own files, one instance each.
#pragma once

#include "task_action.h"

CTaskAction& UpgradeBinAction();
CTaskAction& UpgradeCnfAction();
CTaskAction& RestartAction();
CTaskAction& RemoveAction();
CTaskAction& ExecAction();
CTaskAction& LinuxVcmdAction();
CTaskAction& SetCnfAction();
CTaskAction& UpgradePolicyAction();
CTaskAction& DisasterPolicyAction();
CTaskAction& AgentAction();

// Defines FN as the accessor of CLASS's one instance, made on first use.
#define TASK_ACTION_INSTANCE(FN, CLASS) \
    CTaskAction& FN() {                 \
        static CLASS s_oAction;         \
        return s_oAction;               \
    }
