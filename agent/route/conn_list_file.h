// The last load-balancer answer (command 501) as the route keeps it, and its
// copy on disk, request_conn_set.cnf: exactly 5212 bytes, little-endian,
// master (ip 4, port 2, extra 4), backup count (1), 8 backup slots of 10
// bytes, set count (1), 512 set slots of 10 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#define MAX_BAK_CONN_CNT 8
// The set count is one byte on the wire (at most 255); the file keeps 512 slots.
#define MAX_SET_CONN_SLOTS 512
#define CONN_LIST_FILE_SIZE 5212

struct ConnListAddr {
    uint32_t ulIp = 0;
    uint16_t usPort = 0;
    uint32_t ulExtra = 0;
};

struct ConnListRsp {
    ConnListAddr stMaster;
    uint8_t ucBakConnCnt = 0;
    ConnListAddr astBakConn[MAX_BAK_CONN_CNT];
    uint8_t ucSetConnCnt = 0;
    ConnListAddr astSetConn[MAX_SET_CONN_SLOTS];
};

// Reads request_conn_set.cnf. A file of any other size than 5212 bytes is
// removed; false when the file is missing, removed or unreadable.
bool LoadConnListFile(const char* pszPath, ConnListRsp& stRsp);

// Replaces the file with the 5212 bytes, whole or not at all (mode 0666).
// 0, or -1 with the old file left as it was.
int SaveConnListFile(const char* pszPath, const ConnListRsp& stRsp);

// The byte form of the file, for tests and for the two functions above.
void EncodeConnList(const ConnListRsp& stRsp, uint8_t (&aucOut)[CONN_LIST_FILE_SIZE]);
void DecodeConnList(const uint8_t (&aucIn)[CONN_LIST_FILE_SIZE], ConnListRsp& stRsp);
