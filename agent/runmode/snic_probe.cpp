/*
 * Builds the smart-card status byte from three driver files. ProbeSnic first checks that all three
 * exist, then reads snicType and env whole with ReadText. CardType maps the type text through
 * g_astCards, and the byte packs the type into the low nibble and the side above it.
 */
#include "snic_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBufLen = 1024;

// The supported card types by the text their driver shows.
struct tCardType {
    const char* pszText;
    uint8_t ucType;
};
const tCardType g_astCards[] = {
    {"tsnic-a\n", 1},
    {"tsnic-b\n", 2},
    {"tsnic-e\n", 5},
};
constexpr uint8_t kTypeOther = 3;
constexpr uint8_t kTypeUnreadable = 4;
constexpr uint8_t kSideHost = 2;
constexpr uint8_t kSideCard = 3;
constexpr uint8_t kSideOther = 1;

// The file's text (at most kBufLen - 1 bytes); false when it cannot be read.
bool ReadText(const std::string& sPath, std::string& sOut) {
    const int iFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0)
        return false;
    char acBuf[kBufLen];
    size_t ulLen = 0;
    bool bOk = true;
    // Stops at kBufLen - 1 bytes, so a longer file is cut off and matches no card text.
    while (ulLen < kBufLen - 1) {
        const ssize_t n = read(iFd, acBuf + ulLen, kBufLen - 1 - ulLen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read error makes the result false, but the bytes read so far are still handed
            // back.
            bOk = n == 0;
            break;
        }
        ulLen += static_cast<size_t>(n);
    }
    close(iFd);
    sOut.assign(acBuf, ulLen);
    return bOk;
}

uint8_t CardType(bool bRead, const std::string& sText) {
    if (!bRead)
        return kTypeUnreadable;
    for (const tCardType& st : g_astCards)
        if (sText == st.pszText)
            return st.ucType;
    return kTypeOther;
}

}  // namespace

uint8_t ProbeSnic(const std::string& sDir, bool* pbPresent) {
    if (pbPresent != nullptr)
        *pbPresent = false;
    std::string sBase = sDir;
    if (sBase.empty() || sBase.back() != '/')
        sBase += '/';
    for (const char* psz : {"snicType", "snicVersion", "env"})
        if (access((sBase + psz).c_str(), F_OK) != 0)
            return 0;
    std::string sType;
    const bool bTypeRead = ReadText(sBase + "snicType", sType);
    // An unreadable snicType does not count as none; the probe goes on and reports type 4.
    if (bTypeRead && sType == "none\n")
        return 0;
    std::string sEnv;
    uint8_t ucSide = kSideOther;
    if (ReadText(sBase + "env", sEnv))
        ucSide = sEnv == "host\n" ? kSideHost : sEnv == "snic\n" ? kSideCard : kSideOther;
    if (pbPresent != nullptr)
        *pbPresent = true;
    // For example, snicType "tsnic-b\n" with env "host\n" gives 2 | (2 << 4) = 0x22, and the same
    // card with an unreadable env gives 0x12.
    return static_cast<uint8_t>((CardType(bTypeRead, sType) & 0x0F) | (ucSide << 4));
}
