// The test server's view of the control-group state record (1561), the
// plugin base-info records (16407) and the file-digest records (16482).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/tulip_pkt/pkt_json.h"

// The same object as OpLogRecordsToJson, or null for another data type.
Json ResourceRecordsToJson(uint32_t ulTblId, const uint8_t* pucContent, size_t nLen);
