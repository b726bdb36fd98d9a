// Address text files: one dotted IPv4 address per line, white space around it
// allowed. Lines that do not parse, 0.0.0.0 and 255.255.255.255 are ignored.
#pragma once

#include "addr_list.h"

// Most addresses read from one file.
#define MAX_CONF_IP_CNT 512

// Adds the addresses of pszPath with port usPort to stList; a missing or
// unreadable file adds nothing. Returns the number of addresses read.
int GetConfIp(const char* pszPath, CAddrList& stList, uint16_t usPort = SA_SERVER_PORT);
