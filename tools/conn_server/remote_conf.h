// The remote configuration that the test server answers to 402, from a small
// JSON file:
//   {"global_cnf_ver": 1, "hb_interval": 30, "plugin_mask": 6,
//    "idc_id": 1, "conn_set_id": 1, "mana_zone_id": 1,
//    "plugins":  [{"id": 1001, "version": 3, "md5": "<32 hex digits>",
//                  "cpu_limit": 20, "mem_limit": 200}],
//    "schedule": [{"plugin": 1001, "func": 2, "interval": 60}]}
// Every key is optional; "plugin_mask" defaults to the bits of the listed
// plugins. The same ids also go into the 401 answer (idc, connection set,
// zone).
#pragma once

#include <string>

#include "util/tulip_records.h"

// Fills *pstRsp (cleared first) from the file, or with the built-in defaults
// when sPath is empty. False with *psErr set for an unreadable file, a value
// of the wrong type or out of range, or too many entries.
bool LoadRemoteConf(const std::string& sPath, tGetCnfRsp* pstRsp, std::string* psErr);
