// Internal messages: the agent starts its own duties as services. An internal
// message is a synthetic request head whose command is the duty's number
// (INNER_SVC_* of base/service_slots.h, 1 to 5); the service class of a duty
// registers for that slot beside its class. A table keeps the session of the
// one live service per duty, so that a duty never runs twice.
#pragma once

#include <cstdint>

#include "base/service_slots.h"

constexpr uint32_t INNER_SVC_SLOT_CNT = 20;

// Creates and runs the duty's service unless one is live. 0 or 15005.
uint32_t CreateInnerMsg(uint32_t ulSvcCmd);
// Runs the live service of the duty once more. 0 or 15005.
uint32_t RunInnerMsg(uint32_t ulSvcCmd);
// Frees the duty's slot; every internal service calls it from OnFinish.
uint32_t FinInnerMsg(uint32_t ulSvcCmd);
// Releases every live internal service (at exit); returns how many.
int FreeAllService();
// The live session of a duty, -1 when none.
int InnerMsgSession(uint32_t ulSvcCmd);
