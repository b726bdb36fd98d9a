// Helpers shared by the test connection server and the fleet simulator:
// addresses, the development key file, the clock and the descriptor limit.
#pragma once

#include <cstdint>
#include <string>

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
