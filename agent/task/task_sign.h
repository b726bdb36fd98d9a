// Optional signatures of the programs a task installs or runs. When the
// public key file "zuzazevu/task_sign_pub.pem" (an Ed25519 key in PEM) is
// present, a program is taken only with a detached signature "<file>.sig"
// beside it: the 64 raw signature bytes over the whole file. Without the key
// file nothing is required. The file is read whole (programs are at most a
// few tens of MiB).
#pragma once

#include <cstdint>

// The key file below the base directory.
constexpr const char* TASK_SIGN_KEY_FILE = "zuzazevu/task_sign_pub.pem";

// 0 when no key is configured or the signature is good; 15015 when the key,
// the file or the signature cannot be read; 10006 when the signature is
// wrong. pszPath: the file's canonical path.
uint32_t CheckTaskSignature(const char* pszBaseDir, const char* pszPath);
