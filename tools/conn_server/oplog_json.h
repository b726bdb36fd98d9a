// The agent's own reports as named fields: the records of an operation-log
// request (302) from plugin 1000 per data type, and the text of a developer
// log line (303). Data types without a known layout keep only the raw body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/tulip_pkt/pkt_json.h"

// {"type": T, "count": N, "records": [{field: value, ...}, ...]}; a known
// type's content is cut into whole records, a trailing partial record is
// reported as "trailing" bytes. Null for a type without a layout.
Json OpLogRecordsToJson(uint32_t ulTblId, const uint8_t* pucContent, size_t nLen);

// The decoded "oplog" object of a 302 body (a tDPRpOpLogReq in host order),
// or null when the body is not the agent's own report.
Json OpLogReqToJson(const uint8_t* pucBody, size_t nLen);

// The text of a 303 developer-log body (tDPRpOldDataReq), or null.
Json DevLogToJson(const uint8_t* pucBody, size_t nLen);
