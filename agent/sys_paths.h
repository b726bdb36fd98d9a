// Fixed paths of the running system that the agent's status record, helpers
// and configuration read. Functions that read them take the path as an
// argument or a setting, so tests point them at fixtures.
#pragma once

#include "agent_files.h"
#include "sa_paths.h"

// /proc files of the agent's own process and of the host.
#define SA_PROC_SELF_EXE "/proc/self/exe"
#define SA_PROC_CPUINFO "/proc/cpuinfo"
#define SA_PROC_MEMINFO "/proc/meminfo"
#define SA_PROC_DIR "/proc"  // "<dir>/<pid>/status", "<dir>/<pid>/stat"
#define SA_PROC1_CGROUP "/proc/1/cgroup"

// Machine identity.
#define SA_DMI_PRODUCT_NAME "/sys/class/dmi/id/product_name"
#define SA_DMI_PRODUCT_UUID "/sys/class/dmi/id/product_uuid"
#define SA_DMI_PRODUCT_SERIAL "/sys/class/dmi/id/product_serial"
#define SA_DEVICE_TREE_SYSTEM_ID "/proc/device-tree/system-id"
#define SA_CUSTOM_ID_FILE SA_INSTALL_BASE_DIR SA_DIR_CONF "/" SA_FILE_CUSTOM_ID

// Distribution release text reported in the heartbeat.
#define SA_OS_RELEASE_FILE "/etc/corvix-release"
