// The private address ranges used to pick the agent's own address.
#pragma once

#include <cstdint>

struct IpSegment {
    uint32_t ulNet = 0;   // host order
    uint32_t ulMask = 0;  // leading ulMaskLen bits set
    uint32_t ulMaskLen = 0;
};

// Parses "a.b.c.d/len"; octets above 255 or a prefix above 31 are refused.
bool ParseIpSegment(const char* pszText, IpSegment& stSeg);

// True when the host-order address lies in one of the private ranges
// (9/8, 10/8, 11/8, 30/8, 100.64/10, 172.16/12, 192.168/16, 21/8, 22/8,
// 26/8, 28/8, 29/8). The address 0 counts as inside.
bool IsInnerIp(uint32_t ulIp);
