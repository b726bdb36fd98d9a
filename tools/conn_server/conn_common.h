// Helpers shared by the test connection server and the fleet simulator:
// addresses, the development key file, the clock and the descriptor limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// "a.b.c.d" to a host-order address (a << 24 | ...). False for anything else.
bool ParseIpv4(const std::string& sText, uint32_t* pulIp);
// "a.b.c.d:port" (port 1-65535).
bool ParseAddrPort(const std::string& sText, uint32_t* pulIp, uint16_t* pusPort);
std::string IpText(uint32_t ulIp);
// A decimal number within [0, ullMax].
bool ParseUint(const std::string& sText, uint64_t ullMax, uint64_t* pull);

// The Diffie-Hellman group and the connection servers' key pair, from a file
// of "name=value" lines ("#" starts a comment): szParam_P, szParam_G,
// szConnPubKey and, for a server, szServerPrivKey.
struct tDhKeyFile {
    std::string sParamP;
    std::string sParamG;
    std::string sConnPubKey;
    std::string sServerPrivKey;
};
// False with *psErr set when the file cannot be read or lacks P, G or the
// public value (and, when bNeedPriv, the private value).
bool LoadDhKeyFile(const std::string& sPath, bool bNeedPriv, tDhKeyFile* pstKeys,
                   std::string* psErr);

// Monotonic milliseconds.
uint64_t NowMs();
// Raises the soft descriptor limit to at least ulWant (and the hard limit
// when allowed). Returns the soft limit in force afterwards.
uint64_t RaiseNoFileLimit(uint64_t ullWant);

// One command-line option: its names and either a handler of its value
// (false: a bad value) or, for a flag, fnFlag.
struct tOption {
    using ValueFn = std::function<bool(const std::string&)>;
    using FlagFn = std::function<void()>;
    tOption(std::vector<std::string> vec, ValueFn fn)
        : vecNames(std::move(vec)), fnValue(std::move(fn)) {}
    tOption(std::vector<std::string> vec, std::nullptr_t, FlagFn fn)
        : vecNames(std::move(vec)), fnFlag(std::move(fn)) {}

    std::vector<std::string> vecNames;
    std::function<bool(const std::string&)> fnValue;
    std::function<void()> fnFlag;
};
// Walks argv through the table. "-h" and "--help" set *pbHelp and stop.
// False with *psErr naming the option for an unknown one or a bad value.
bool ParseOptions(int argc, char** argv, const std::vector<tOption>& vecTable, bool* pbHelp,
                  std::string* psErr);
// A loopback address (127.0.0.0/8): the only ones these tools talk to.
inline bool IsLoopbackIp(uint32_t ulIp) {
    return (ulIp >> 24) == 127;
}
