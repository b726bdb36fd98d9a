// Perl-compatible patterns of the environment identification (PCRE2, 8-bit).
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

struct tPcreFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
using CRegex = std::unique_ptr<pcre2_code, tPcreFree>;

// Compiles a pattern with the default options; null (logged with the error
// offset and text) when it does not compile. The log names the pattern by
// its length only: patterns come from protected settings.
CRegex CompileRegex(const std::string& sPattern);

// Whether the pattern matches anywhere in the subject (which may hold NUL
// bytes). A null pattern logs "pcre is null" and does not match; so does a
// match that runs into PCRE2's backtracking limit.
bool MatchPcre(const pcre2_code* pRegex, const std::string& sSubject);
