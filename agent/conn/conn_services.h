// Registration of the agent's own services (internal messages 1 to 5). The
// agent core calls it once at start-up, before the service manager is
// initialised, so that the pool is sized for them.
#pragma once

void RegisterConnServices();
