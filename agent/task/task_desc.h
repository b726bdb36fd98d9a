// The task description: up to eight action lines of up to 32 words each,
// split in place into argument vectors, and the task's progress through them.
#pragma once

#include <cstdint>

class CTaskAction;

constexpr uint32_t MAX_TASK_ACTIONS = 8;
constexpr uint32_t MAX_TASK_ARGV = 32;
// The longest description text a task request may carry.
constexpr uint32_t MAX_TASK_DESC_LEN = 1023;

enum : uint8_t {
    TASK_ACTION_NOT_STARTED = 0,
    TASK_ACTION_WAITING = 1,
    TASK_ACTION_FINISHED = 2,
};

// The task's status byte: TASK_STATUS_RUN_BASE + n while action n runs.
enum : uint8_t {
    TASK_STATUS_DONE = 1,
    TASK_STATUS_RUN_BASE = 32,
    TASK_STATUS_RUN_LAST = TASK_STATUS_RUN_BASE + MAX_TASK_ACTIONS,
};

// One action line. The words point into the description text.
struct tTaskActionEntry {
    uint8_t ucState;
    uint8_t ucArgc;
    char* apszArgv[MAX_TASK_ARGV];
    CTaskAction* pAction;
};

struct tTaskDesc {
    uint32_t ulStartTime;
    uint32_t ulEndTime;
    uint8_t ucStatus;
    uint8_t ucCurAction;
    uint32_t ulRet;
    uint8_t ucActionCnt;
    tTaskActionEntry astAction[MAX_TASK_ACTIONS];
};

// Splits pszText (ulLen bytes, NUL-terminated at ulLen) into actions in place:
// one action per line, words separated by blanks and tabs, runs of "\r" and
// "\n" between lines skipped. Fails (with its log line) on an empty text,
// more than eight actions, more than 32 words, an empty line or a name the
// action table does not know. pstDesc's actions are filled from index 0.
bool ParseTaskDesc(char* pszText, uint32_t ulLen, tTaskDesc* pstDesc);
