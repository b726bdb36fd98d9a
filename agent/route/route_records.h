// Conversions between the protocol records and the route's own forms.
#pragma once

#include "conn_list_file.h"
#include "conn_route.h"
#include "local_addr.h"
#include "util/tulip_records.h"

// The answer of command 501 in the route's form (512 set slots, the layout of
// request_conn_set.cnf). Entries beyond an array's capacity are not read; the
// counts are kept as received.
ConnListRsp ToConnListRsp(const tRMAgentGetConnRsp& stRsp);

// The registration answer's server list; the count is kept as received and
// only the capacity of aulConnIp is copied.
OrigConnIps ToOrigConnIps(const stOrigCnf& stOrig);

// The ConnIpList setting of the configuration file: dotted IPv4 addresses
// separated by commas, semicolons or blanks. Tokens that are not an address
// are skipped; addresses past the 32nd are ignored.
OrigConnIps ParseConnIpList(const char* pszText, uint16_t usConnPort);

// Fills usNetInterfaceNum and astNetInterface of the 401 request.
void FillNetInterfaces(const NetInterfaceList& stList, tGetOrigCnfReq& stReq);
// The same from the agent's cached interface list.
void GetNetInterfaces(tGetOrigCnfReq& stReq);
