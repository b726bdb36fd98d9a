/*
 * Turns "a.b.c.d/len" texts into host-order network and mask pairs and tests whether an address
 * falls in the fixed private range list. The list is parsed once, on the first IsInnerIp call,
 * into a function-local static. Texts that fail to parse are logged and left out rather than
 * stopping the list.
 */
#include "ip_range.h"

#include <cstdio>
#include <vector>

#include "agent_framework/appframe/agent_log.h"
#include "agent/common_helpers.h"

namespace {

const char* const kInnerRanges[] = {
    "9.0.0.0/8",      "10.0.0.0/8", "11.0.0.0/8", "30.0.0.0/8", "100.64.0.0/10", "172.16.0.0/12",
    "192.168.0.0/16", "21.0.0.0/8", "22.0.0.0/8", "26.0.0.0/8", "28.0.0.0/8",    "29.0.0.0/8",
};

const std::vector<IpSegment>& InnerSegments() {
    static const std::vector<IpSegment> s_vecSeg = [] {
        std::vector<IpSegment> vecSeg;
        for (const char* pszRange : kInnerRanges) {
            IpSegment stSeg;
            if (ParseIpSegment(pszRange, stSeg))
                vecSeg.push_back(stSeg);
        }
        return vecSeg;
    }();
    return s_vecSeg;
}

}  // namespace

bool ParseIpSegment(const char* pszText, IpSegment& stSeg) {
    unsigned int a = 0, b = 0, c = 0, d = 0, uiLen = 0;
    char cExtra = 0;
    if (sscanf(pszText, "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &uiLen, &cExtra) != 5) {
        AGENT_LOG(ERR, "invalid ip segments: %s", pszText);
        return false;
    }
    if (a > 255 || b > 255 || c > 255 || d > 255 || uiLen > 31) {
        AGENT_LOG(ERR, "invalid ip ip seg: %s", pszText);
        return false;
    }
    stSeg.ulNet = a << 24 | b << 16 | c << 8 | d;
    stSeg.ulMaskLen = uiLen;
    // A zero length is handled apart because shifting a 32-bit value by 32 is undefined; for /10,
    // ~0u << 22 gives 0xFFC00000.
    stSeg.ulMask = uiLen == 0 ? 0 : ~0u << (32 - uiLen);
    AGENT_LOG(TRACE, "ip segment: %s, get orginal ip:%s, net mask ip: 0x%08X, maskLen:%u", pszText,
              IpToStr(stSeg.ulNet), stSeg.ulMask, stSeg.ulMaskLen);
    return true;
}

bool IsInnerIp(uint32_t ulIp) {
    // Address 0, an unset address, counts as inside without walking the ranges.
    if (ulIp == 0)
        return true;
    for (const IpSegment& stSeg : InnerSegments()) {
        // Both sides are masked, so host bits set in a range text do not stop a match.
        if ((ulIp & stSeg.ulMask) == (stSeg.ulNet & stSeg.ulMask))
            return true;
    }
    return false;
}
