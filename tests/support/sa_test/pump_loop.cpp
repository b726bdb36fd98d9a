/*
 * Each RunUntil step is one SrvFrameworkLoopOnce call, with fnDone checked before each.
 */
#include "sa_test/pump_loop.h"

#include "sa_test/run_until.h"
#include "socket_framework/srv_framework.h"

namespace satest {

bool PumpLoop(const std::function<bool()>& fnDone, int iTimeoutMs) {
    return RunUntil([] { SrvFrameworkLoopOnce(); }, fnDone, iTimeoutMs);
}

}  // namespace satest
