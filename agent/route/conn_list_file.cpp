/*
 * Converts the kept load-balancer answer to and from its fixed 5212-byte file form. EncodeConnList
 * and DecodeConnList move one byte cursor through the master entry, the backup count, all backup
 * slots, the set count and all set slots, using the little-endian helpers. LoadConnListFile checks
 * the size with stat before one read. SaveConnListFile writes through CReplaceFile, so a failed
 * save leaves the old file.
 */
#include "conn_list_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent/file_util.h"

namespace {

// Each entry is 4 bytes of IP, 2 of port and 4 of extra value.
constexpr size_t kAddrBytes = 10;

struct FdClose {
    // Owns one descriptor and closes it on every return path. Copying is deleted so the descriptor
    // is closed only once.
    explicit FdClose(int iFd) : iFd(iFd) {}
    ~FdClose() {
        if (iFd >= 0)
            close(iFd);
    }
    FdClose(const FdClose&) = delete;
    FdClose& operator=(const FdClose&) = delete;
    int iFd;
};

// Writes the low byte first and advances the caller's pointer. Example: port 9988 (0x2704) with
// iBytes 2 becomes 0x04, 0x27.
void PutLe(uint8_t*& puc, uint32_t ulValue, int iBytes) {
    for (int i = 0; i < iBytes; ++i) *puc++ = static_cast<uint8_t>(ulValue >> (8 * i));
}

uint32_t GetLe(const uint8_t*& puc, int iBytes) {
    uint32_t ulValue = 0;
    // Reverses PutLe: byte i lands at bits 8*i and up, and the pointer moves past the bytes read.
    for (int i = 0; i < iBytes; ++i) ulValue |= static_cast<uint32_t>(*puc++) << (8 * i);
    return ulValue;
}

void PutAddr(uint8_t*& puc, const ConnListAddr& stAddr) {
    PutLe(puc, stAddr.ulIp, 4);
    PutLe(puc, stAddr.usPort, 2);
    PutLe(puc, stAddr.ulExtra, 4);
}

void GetAddr(const uint8_t*& puc, ConnListAddr& stAddr) {
    stAddr.ulIp = GetLe(puc, 4);
    stAddr.usPort = static_cast<uint16_t>(GetLe(puc, 2));
    stAddr.ulExtra = GetLe(puc, 4);
}

// 10 * (1 + 8 + 512) + 2 = 5212: one master, 8 backup and 512 set entries, plus the two count
// bytes.
static_assert(kAddrBytes * (1 + MAX_BAK_CONN_CNT + MAX_SET_CONN_SLOTS) + 2 == CONN_LIST_FILE_SIZE,
              "request_conn_set.cnf layout");

}  // namespace

void EncodeConnList(const ConnListRsp& stRsp, uint8_t (&aucOut)[CONN_LIST_FILE_SIZE]) {
    uint8_t* puc = aucOut;
    PutAddr(puc, stRsp.stMaster);
    *puc++ = stRsp.ucBakConnCnt;
    // Every slot is written whatever the counts say, which keeps the output at exactly 5212 bytes.
    for (const ConnListAddr& stAddr : stRsp.astBakConn) PutAddr(puc, stAddr);
    *puc++ = stRsp.ucSetConnCnt;
    for (const ConnListAddr& stAddr : stRsp.astSetConn) PutAddr(puc, stAddr);
}

void DecodeConnList(const uint8_t (&aucIn)[CONN_LIST_FILE_SIZE], ConnListRsp& stRsp) {
    const uint8_t* puc = aucIn;
    GetAddr(puc, stRsp.stMaster);
    // Counts are copied as stored. The backup count is clamped later, when the answer is accepted.
    // A one-byte set count is at most 255, which fits in the 512 slots.
    stRsp.ucBakConnCnt = *puc++;
    for (ConnListAddr& stAddr : stRsp.astBakConn) GetAddr(puc, stAddr);
    stRsp.ucSetConnCnt = *puc++;
    for (ConnListAddr& stAddr : stRsp.astSetConn) GetAddr(puc, stAddr);
}

bool LoadConnListFile(const char* pszPath, ConnListRsp& stRsp) {
    struct stat stStat;
    if (stat(pszPath, &stStat) != 0) {
        AGENT_LOG(ERR, "file:%s may be not exist. err:(%d)%s", pszPath, errno, strerror(errno));
        return false;
    }
    if (stStat.st_size != CONN_LIST_FILE_SIZE) {
        AGENT_LOG(ERR, "file size[%u] != load size[%d], remove it.",
                  static_cast<uint32_t>(stStat.st_size), CONN_LIST_FILE_SIZE);
        // The wrong-sized file is deleted, so later loads find no file instead of failing on the
        // same size.
        unlink(pszPath);
        return false;
    }
    FdClose stFd(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (stFd.iFd < 0) {
        AGENT_LOG(ERR, "open file fail: %s", pszPath);
        return false;
    }
    uint8_t aucBuf[CONN_LIST_FILE_SIZE];
    ssize_t lRead = read(stFd.iFd, aucBuf, sizeof(aucBuf));
    // One read must return all 5212 bytes. A short read fails without removing the file.
    if (lRead != CONN_LIST_FILE_SIZE) {
        AGENT_LOG(ERR, "read size[%d] != load size[%d]", static_cast<int>(lRead),
                  CONN_LIST_FILE_SIZE);
        return false;
    }
    DecodeConnList(aucBuf, stRsp);
    return true;
}

int SaveConnListFile(const char* pszPath, const ConnListRsp& stRsp) {
    uint8_t aucBuf[CONN_LIST_FILE_SIZE];
    EncodeConnList(stRsp, aucBuf);
    CReplaceFile stFile(pszPath);
    if (stFile.File() == nullptr) {
        AGENT_LOG(ERR, "open file fail:%s", pszPath);
        return -1;
    }
    const size_t ulWritten = fwrite(aucBuf, 1, sizeof(aucBuf), stFile.File());
    // Finish runs first even after a short fwrite. Because || stops at the first failure, Replace
    // runs only when both the finish and the full write succeeded.
    if (!stFile.Finish() || ulWritten != sizeof(aucBuf) || !stFile.Replace()) {
        AGENT_LOG(ERR, "write size[%d] no equal m_iHashSize[%u], err:(%d)%s",
                  static_cast<int>(ulWritten), static_cast<uint32_t>(CONN_LIST_FILE_SIZE), errno,
                  strerror(errno));
        return -1;
    }
    return 0;
}
