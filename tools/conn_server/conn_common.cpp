/*
 * Holds the parsing and system helpers used by both tools: IPv4 text, address:port pairs, bounded
 * decimals and the option table walk, the Diffie-Hellman key file reader, the monotonic clock and
 * the descriptor limit. Addresses are kept in host byte order throughout. ParseIpv4 converts from
 * network order on the way in and IpText converts back on the way out, so callers can compare and
 * add addresses as plain numbers.
 */
#include "conn_common.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>

// inet_pton with AF_INET accepts only the four-part dotted decimal form, so "127.1" and host names
// return false.
bool ParseIpv4(const std::string& sText, uint32_t* pulIp) {
    in_addr st{};
    if (inet_pton(AF_INET, sText.c_str(), &st) != 1)
        return false;
    *pulIp = ntohl(st.s_addr);
    return true;
}

// The digit check rejects empty text, signs and spaces, which strtoull would otherwise accept or
// read as 0. The 20-character cap bounds the length, and errno catches ERANGE for 20-digit values
// above 2^64-1.
bool ParseUint(const std::string& sText, uint64_t ullMax, uint64_t* pull) {
    if (sText.empty() || sText.size() > 20 ||
        sText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long ull = strtoull(sText.c_str(), nullptr, 10);
    if (errno != 0 || ull > ullMax)
        return false;
    *pull = ull;
    return true;
}

bool ParseAddrPort(const std::string& sText, uint32_t* pulIp, uint16_t* pusPort) {
    const size_t nColon = sText.rfind(':');
    uint64_t ullPort = 0;
    if (nColon == std::string::npos || !ParseIpv4(sText.substr(0, nColon), pulIp) ||
        !ParseUint(sText.substr(nColon + 1), 65535, &ullPort) || ullPort == 0)
        return false;
    *pusPort = static_cast<uint16_t>(ullPort);
    return true;
}

std::string IpText(uint32_t ulIp) {
    char sz[INET_ADDRSTRLEN];
    const in_addr st{htonl(ulIp)};
    return inet_ntop(AF_INET, &st, sz, sizeof sz) != nullptr ? sz : "?";
}

bool LoadDhKeyFile(const std::string& sPath, bool bNeedPriv, tDhKeyFile* pstKeys,
                   std::string* psErr) {
    std::ifstream in(sPath);
    if (!in) {
        *psErr = "cannot read key file " + sPath;
        return false;
    }
    std::string sLine;
    // Lines without "=" and lines starting with "#" are skipped. If a name appears twice, the
    // later line overwrites the earlier one.
    while (std::getline(in, sLine)) {
        const size_t nEq = sLine.find('=');
        if (sLine.empty() || sLine[0] == '#' || nEq == std::string::npos)
            continue;
        const std::string sName = sLine.substr(0, nEq);
        std::string sValue = sLine.substr(nEq + 1);
        // Only trailing carriage returns and spaces are stripped, so CRLF files parse. Spaces
        // before "=" stay in the name, so "szParam_P =" matches nothing.
        while (!sValue.empty() && (sValue.back() == '\r' || sValue.back() == ' '))
            sValue.pop_back();
        if (sName == "szParam_P")
            pstKeys->sParamP = sValue;
        else if (sName == "szParam_G")
            pstKeys->sParamG = sValue;
        else if (sName == "szConnPubKey")
            pstKeys->sConnPubKey = sValue;
        else if (sName == "szServerPrivKey")
            pstKeys->sServerPrivKey = sValue;
    }
    // Unknown names are ignored. A field that was already filled in *pstKeys before the call also
    // counts as present.
    if (pstKeys->sParamP.empty() || pstKeys->sParamG.empty() || pstKeys->sConnPubKey.empty() ||
        (bNeedPriv && pstKeys->sServerPrivKey.empty())) {
        *psErr = "key file " + sPath + " lacks szParam_P, szParam_G, szConnPubKey" +
                 (bNeedPriv ? " or szServerPrivKey" : "");
        return false;
    }
    return true;
}

uint64_t NowMs() {
    timespec st{};
    clock_gettime(CLOCK_MONOTONIC, &st);
    // For example, tv_sec 5 and tv_nsec 999999999 give 5999; the sub-millisecond part is dropped.
    return static_cast<uint64_t>(st.tv_sec) * 1000u + static_cast<uint64_t>(st.tv_nsec) / 1000000u;
}

uint64_t RaiseNoFileLimit(uint64_t ullWant) {
    rlimit st{};
    if (getrlimit(RLIMIT_NOFILE, &st) != 0)
        return 0;
    if (st.rlim_cur < ullWant) {
        rlimit stNew = st;
        stNew.rlim_cur = ullWant;
        if (stNew.rlim_max < ullWant)
            stNew.rlim_max = ullWant;  // allowed as root; otherwise fall back below
        // If raising the hard limit is refused, the retry keeps the old hard limit and asks for
        // the most soft limit it allows. For example, wanting 100000 with a hard limit of 65536
        // ends with a soft limit of 65536.
        if (setrlimit(RLIMIT_NOFILE, &stNew) != 0) {
            stNew.rlim_max = st.rlim_max;
            stNew.rlim_cur = st.rlim_max < ullWant ? st.rlim_max : ullWant;
            setrlimit(RLIMIT_NOFILE, &stNew);
        }
        // Reread so the return value is the limit actually in force, including when the retry also
        // failed.
        getrlimit(RLIMIT_NOFILE, &st);
    }
    return st.rlim_cur;
}

bool ParseOptions(int argc, char** argv, const std::vector<tOption>& vecTable, bool* pbHelp,
                  std::string* psErr) {
    *pbHelp = false;
    // Names must match exactly, so "--agents=5" is an unknown option; a value always comes from
    // the next argument.
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "-h" || sArg == "--help") {
            *pbHelp = true;
            return false;
        }
        const tOption* pst = nullptr;
        // If two entries share a name, the last matching entry wins.
        for (const tOption& st : vecTable)
            for (const std::string& sName : st.vecNames)
                if (sName == sArg)
                    pst = &st;
        if (pst == nullptr) {
            *psErr = "unknown option " + sArg;
            return false;
        }
        if (pst->fnFlag) {
            pst->fnFlag();
            continue;
        }
        // The next argument is taken as the value even when it starts with a dash, so "-n -v" is
        // reported as a bad value for -n.
        if (i + 1 >= argc || !pst->fnValue(argv[i + 1])) {
            *psErr = "bad or missing value for " + sArg;
            return false;
        }
        ++i;
    }
    return true;
}
