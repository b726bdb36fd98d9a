// Command-line settings that later start-up steps read (set by main).
#pragma once

// -t: use the fixed placeholder identity when the machine has no container
// or virtual-machine identity.
extern bool g_bPlaceholderId;

// -f config_file: accepted and kept (at most 255 characters), not used further.
extern char g_szConfigFile[256];
