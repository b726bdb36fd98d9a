/*
 * Turns a task's text into its actions without copying. ParseTaskDesc cuts the text at newlines,
 * drops a trailing carriage return and gives each line to SplitWords. SplitWords NUL-terminates
 * every blank-separated word and stores pointers to the words in the entry. The first word selects
 * the action through FindTaskAction, so the entries stay tied to the caller's buffer.
 */
#include "task_desc.h"

#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "task_action.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits one line (already NUL-terminated) into words in place.
bool SplitWords(char* pszLine, tTaskActionEntry* pstEntry) {
    uint32_t ulArgc = 0;
    char* p = pszLine;
    while (*p != '\0') {
        while (IsBlank(*p)) ++p;
        if (*p == '\0')
            break;
        // The check comes before storing, so 32 words fit and a 33rd fails.
        if (ulArgc == MAX_TASK_ARGV) {
            AGENT_LOG(ERR, "too many argv. parse fail.");
            return false;
        }
        pstEntry->apszArgv[ulArgc++] = p;
        while (*p != '\0' && !IsBlank(*p)) ++p;
        if (*p != '\0')
            *p++ = '\0';
    }
    if (ulArgc == 0) {
        AGENT_LOG(ERR, "empty action. parse fail.");
        return false;
    }
    pstEntry->ucArgc = static_cast<uint8_t>(ulArgc);
    pstEntry->ucState = TASK_ACTION_NOT_STARTED;
    return true;
}

}  // namespace

bool ParseTaskDesc(char* pszText, uint32_t ulLen, tTaskDesc* pstDesc) {
    pstDesc->ucActionCnt = 0;
    if (pszText == nullptr || ulLen == 0 || pszText[0] == '\0') {
        AGENT_LOG(ERR, "action num == 0");
        return false;
    }
    char* p = pszText;
    while (*p != '\0') {
        char* pszLine = p;
        char* pszEnd = strchr(p, '\n');
        if (pszEnd != nullptr) {
            *pszEnd = '\0';
            // Skipping the run of "\r" and "\n" drops blank lines between actions, so "a\n\nb"
            // gives two actions; an empty first line is not skipped and fails in SplitWords.
            p = pszEnd + 1;
            while (*p == '\r' || *p == '\n') ++p;
        } else {
            p += strlen(p);
        }
        // A line cut at "\n" keeps a "\r" before it; it ends the line too.
        const size_t ulLineLen = strlen(pszLine);
        if (ulLineLen > 0 && pszLine[ulLineLen - 1] == '\r')
            pszLine[ulLineLen - 1] = '\0';
        if (pstDesc->ucActionCnt == MAX_TASK_ACTIONS) {
            AGENT_LOG(ERR, "too many action: %d", static_cast<int>(pstDesc->ucActionCnt));
            return false;
        }
        AGENT_LOG(WARN, "sCurAction:%s", pszLine);
        tTaskActionEntry& stEntry = pstDesc->astAction[pstDesc->ucActionCnt];
        memset(&stEntry, 0, sizeof(stEntry));
        if (!SplitWords(pszLine, &stEntry))
            return false;
        stEntry.pAction = FindTaskAction(stEntry.apszArgv[0]);
        if (stEntry.pAction == nullptr) {
            AGENT_LOG(ERR, "invalid action command:%s, len:%d", stEntry.apszArgv[0],
                      static_cast<int>(strlen(stEntry.apszArgv[0])));
            AGENT_LOG(ERR, "unkown action: %s.", stEntry.apszArgv[0]);
            return false;
        }
        // The count rises only once the line parsed and its action was found, so after a failure
        // ucActionCnt is the number of good lines before it.
        ++pstDesc->ucActionCnt;
    }
    return true;
}
