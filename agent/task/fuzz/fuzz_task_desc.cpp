// Any bytes as a task description from the server: the parser may refuse
// them but never crash, and what it accepts is sound: one to eight actions of
// one to 32 words, every word a non-empty string inside the text without a
// blank, tab or line end (a lone "\r" inside a line is part of its word), and
// every action bound to its handler.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_framework/appframe/log.h"
#include "agent/task/task_desc.h"

namespace {

bool InText(const char* p, const std::vector<char>& v) {
    return p >= v.data() && p < v.data() + v.size();
}

void CheckWord(const char* pszWord, const std::vector<char>& v) {
    if (!InText(pszWord, v) || *pszWord == '\0')
        std::abort();
    const size_t ulLen = strnlen(pszWord, static_cast<size_t>(v.data() + v.size() - pszWord));
    if (pszWord + ulLen >= v.data() + v.size() || strpbrk(pszWord, " \t\n") != nullptr)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_bQuiet = [] {
        SEC::CLog::Instance().SetLevel(64);  // above every level: nothing is written
        return true;
    }();
    (void)s_bQuiet;
    if (size > MAX_TASK_DESC_LEN)
        return 0;  // the service refuses longer texts before parsing
    std::vector<char> vText(data, data + size);
    vText.push_back('\0');
    tTaskDesc stDesc = {};
    if (!ParseTaskDesc(vText.data(), static_cast<uint32_t>(size), &stDesc))
        return 0;
    if (stDesc.ucActionCnt == 0 || stDesc.ucActionCnt > MAX_TASK_ACTIONS)
        std::abort();
    for (uint32_t i = 0; i < stDesc.ucActionCnt; ++i) {
        const tTaskActionEntry& st = stDesc.astAction[i];
        if (st.ucArgc == 0 || st.ucArgc > MAX_TASK_ARGV || st.pAction == nullptr)
            std::abort();
        for (uint32_t j = 0; j < st.ucArgc; ++j) CheckWord(st.apszArgv[j], vText);
    }
    return 0;
}
