// Installs the plugin manager, the relay services and the scheduler into the
// agent: the core's hooks (plugin check, scheduler, start report, plugins
// stopped at start-up and exit, pid and socket lookups), the server
// conversations' hooks (plugins started on the remote configuration, the
// scheduled task list), the dispatch's service slots and the plugin table of
// the send helpers. Call once before InitServer (the core installs the
// connection hooks, with these entries, at start-up).
#pragma once

void InstallPlugInModule();
