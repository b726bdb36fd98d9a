// The protected connection setting conn.sig: "key=value" lines, of which
// "ip" (a dotted IPv4 address) and "mac" (six hexadecimal bytes separated
// by colons) are used; other keys are ignored. The agent takes a configured
// local address from it instead of a discovered one. The file is decrypted
// in memory, never to a temporary file.
#pragma once

#include <cstdint>
#include <string>

class CConnConfig {
public:
    // Decrypts and parses the file; true when it parsed. A file that cannot
    // be decrypted, or a line whose ip or mac value fails its check, leaves
    // no address and no MAC. Changed() tells whether either differs from the
    // previous load.
    bool LoadConfig(const char* pszPath);
    // The same over decrypted text (the fuzz target and tests use it).
    bool ParseConfig(const std::string& sText);

    bool HasIp() const { return m_bHasIp; }
    bool HasMac() const { return m_bHasMac; }
    bool Changed() const { return m_bChanged; }
    const char* Ip() const { return m_szIp; }        // "" when absent
    const uint8_t* Mac() const { return m_aucMac; }  // zeros when absent

private:
    void Clear();

    char m_szIp[16] = {};
    uint8_t m_aucMac[6] = {};
    bool m_bHasIp = false;
    bool m_bHasMac = false;
    bool m_bChanged = false;
};

// "a.b.c.d" with four numbers 0-255 and nothing else; the normalised text
// into pszOut (16 bytes).
bool ParseConfIpv4(const std::string& sValue, char* pszOut);
// "xx:xx:xx:xx:xx:xx" (one or two hexadecimal digits each) and nothing else.
bool ParseConfMac(const std::string& sValue, uint8_t* pucMac);
