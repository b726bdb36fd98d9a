/*
 * Trim strips spaces, tabs and carriage returns from both ends. An empty or all-blank string gives
 * an empty string.
 */
#include "kv_lines.h"

namespace kv_detail {

std::string Trim(const std::string& s) {
    static const char kBlank[] = " \t\r";
    const size_t ulFirst = s.find_first_not_of(kBlank);
    if (ulFirst == std::string::npos)
        return std::string();
    return s.substr(ulFirst, s.find_last_not_of(kBlank) - ulFirst + 1);
}

}  // namespace kv_detail
