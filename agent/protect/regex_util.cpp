/*
 * Compiles patterns into owning CRegex handles and matches them against strings. Failures are
 * logged without the pattern text.
 */
#include "regex_util.h"

#include "agent_framework/appframe/agent_log.h"

CRegex CompileRegex(const std::string& sPattern) {
    int iErr = 0;
    PCRE2_SIZE ulOff = 0;
    // The length is passed explicitly, so the pattern may contain NUL bytes and need not be
    // terminated.
    CRegex pRegex(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(sPattern.data()), sPattern.size(), 0,
                                &iErr, &ulOff, nullptr));
    if (!pRegex) {
        PCRE2_UCHAR aucText[128];
        // If the error code has no message, the text is left empty instead of uninitialised.
        if (pcre2_get_error_message(iErr, aucText, sizeof(aucText)) < 0)
            aucText[0] = '\0';
        AGENT_LOG(ERR, "pcre compile failed. line:[%zu bytes] erroffset:[%d] error:[%s]",
                  sPattern.size(), static_cast<int>(ulOff), reinterpret_cast<char*>(aucText));
    }
    return pRegex;
}

bool MatchPcre(const pcre2_code* pRegex, const std::string& sSubject) {
    if (pRegex == nullptr) {
        AGENT_LOG(ERR, "pcre is null");
        return false;
    }
    // The match data is sized from the pattern and freed on every return path.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> pData(
        pcre2_match_data_create_from_pattern(pRegex, nullptr), pcre2_match_data_free);
    if (!pData)
        return false;
    // Matching starts at offset 0 with no options. Any negative result, whether no match or a
    // matching error, gives false.
    return pcre2_match(pRegex, reinterpret_cast<PCRE2_SPTR>(sSubject.data()), sSubject.size(), 0, 0,
                       pData.get(), nullptr) >= 0;
}
