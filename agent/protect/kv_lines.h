// The "key=value" lines of the small settings files (the protected
// connection and run-mode settings, core binding, the file key settings).
#pragma once

#include <cstddef>
#include <string>

// Calls fn(key, value, line number) for every line that holds a "="; key and
// value are cut at the first "=" and trimmed of blanks and a carriage
// return. Lines without "=" are skipped. Returns false, without calling fn
// for the rest, when fn does.
template <typename Fn>
bool ForEachKeyValue(const std::string& sText, Fn fn);

// Calls fn(item) for every comma-separated item of a value, trimmed; empty
// items are skipped.
template <typename Fn>
void ForEachListItem(const std::string& sValue, Fn fn);

namespace kv_detail {
std::string Trim(const std::string& s);
}  // namespace kv_detail

template <typename Fn>
void ForEachListItem(const std::string& sValue, Fn fn) {
    size_t ulPos = 0;
    while (ulPos <= sValue.size()) {
        size_t ulEnd = sValue.find(',', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = sValue.size();
        const std::string sItem = kv_detail::Trim(sValue.substr(ulPos, ulEnd - ulPos));
        ulPos = ulEnd + 1;
        if (!sItem.empty())
            fn(sItem);
    }
}

template <typename Fn>
bool ForEachKeyValue(const std::string& sText, Fn fn) {
    size_t ulPos = 0;
    int iLine = 0;
    while (ulPos < sText.size()) {
        size_t ulEnd = sText.find('\n', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = sText.size();
        ++iLine;
        const std::string sLine = sText.substr(ulPos, ulEnd - ulPos);
        ulPos = ulEnd + 1;
        const size_t ulEq = sLine.find('=');
        if (ulEq == std::string::npos)
            continue;
        if (!fn(kv_detail::Trim(sLine.substr(0, ulEq)), kv_detail::Trim(sLine.substr(ulEq + 1)),
                iLine))
            return false;
    }
    return true;
}
