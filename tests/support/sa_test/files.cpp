/*
 * Whole-file helpers on standard streams and stat. ReadAll streams the file's buffer into a
 * string, WriteAll truncates before writing, and InstallExe joins the two before setting the mode.
 */
#include "sa_test/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace satest {

std::string ReadAll(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& sPath, const std::string& sText) {
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sText;
}

void InstallExe(const std::string& sFrom, const std::string& sTo) {
    WriteAll(sTo, ReadAll(sFrom));
    chmod(sTo.c_str(), 0755);
}

bool Exists(const std::string& sPath) {
    struct stat st;
    // lstat does not follow a final link, so a dangling link still counts as existing.
    return lstat(sPath.c_str(), &st) == 0;
}

std::string Hex(const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string sOut;
    for (unsigned char c : s) {
        sOut += kDigits[c >> 4];
        sOut += kDigits[c & 15];
    }
    return sOut;
}

}  // namespace satest
