// The protocol library in one include: packet heads and validation, the
// tagged record codec, every record and the command table.
#pragma once

#include "tulip_cmd_table.h"
#include "tulip_codec.h"
#include "tulip_head.h"
#include "tulip_records.h"
