#include "agent_framework/appframe/mnt_attr.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include <cstdio>

namespace SEC {

namespace {
constexpr size_t MNT_ATTR_SHM_SIZE = sizeof(tMntAttrEntry) * MNT_ATTR_MAX_ENTRIES;  // 12000

key_t s_iShmKey = MNT_ATTR_SHM_KEY;
tMntAttrEntry* s_pstTable = nullptr;

// A segment under the key that another user made (or could make) is not
// ours to write counters into: it is refused. One of our own left readable
// by others by an earlier version is closed to 0600.
bool IsOwnSegment(int iShmId) {
    struct shmid_ds stDs;
    if (shmctl(iShmId, IPC_STAT, &stDs) != 0)
        return false;
    const uid_t iUid = geteuid();
    if (stDs.shm_perm.uid != iUid || stDs.shm_perm.cuid != iUid) {
        fprintf(stderr, "shm %d owned by uid %u, refused\n", (int)s_iShmKey,
                (unsigned)stDs.shm_perm.uid);
        return false;
    }
    if ((stDs.shm_perm.mode & 077) != 0) {
        stDs.shm_perm.mode = static_cast<unsigned short>(stDs.shm_perm.mode & ~077u);
        return shmctl(iShmId, IPC_SET, &stDs) == 0;
    }
    return true;
}

tMntAttrEntry* Table() {
    if (s_pstTable != nullptr)
        return s_pstTable;
    int iShmId = shmget(s_iShmKey, MNT_ATTR_SHM_SIZE, IPC_CREAT | 0600);
    if (iShmId < 0) {
        fprintf(stderr, "shmget %d %d\n", (int)s_iShmKey, (int)MNT_ATTR_SHM_SIZE);
        return nullptr;
    }
    if (!IsOwnSegment(iShmId))
        return nullptr;
    void* pAddr = shmat(iShmId, nullptr, 0);
    if (pAddr == (void*)-1) {
        fprintf(stderr, "shmat %d %d\n", (int)s_iShmKey, (int)MNT_ATTR_SHM_SIZE);
        return nullptr;
    }
    s_pstTable = static_cast<tMntAttrEntry*>(pAddr);
    return s_pstTable;
}

// The entry of iAttrId; with bCreate the first free entry is claimed for a new
// id. Null when absent (or full, with bCreate).
tMntAttrEntry* Find(tMntAttrEntry* pstTable, int iAttrId, bool bCreate) {
    for (int i = 0; i < MNT_ATTR_MAX_ENTRIES; ++i) {
        tMntAttrEntry* p = &pstTable[i];
        if (p->iUsed == 0) {
            if (!bCreate)
                return nullptr;
            p->iAttrId = iAttrId;
            p->iValue = 0;
            p->iUsed = 1;
            return p;
        }
        if (p->iAttrId == iAttrId)
            return p;
    }
    return nullptr;
}

int Update(int iAttrId, int iValue, bool bAdd) {
    tMntAttrEntry* pstTable = Table();
    if (pstTable == nullptr)
        return -1;
    tMntAttrEntry* p = Find(pstTable, iAttrId, true);
    if (p == nullptr) {
        printf("out of memery\n");
        return -1;
    }
    // The counters wrap like the monitor agent expects of int32 fields.
    p->iValue = bAdd ? (int32_t)((uint32_t)p->iValue + (uint32_t)iValue) : iValue;
    return 0;
}
}  // namespace

int AttrAdd(int iAttrId, int iValue) {
    return Update(iAttrId, iValue, true);
}

int AttrSet(int iAttrId, int iValue) {
    return Update(iAttrId, iValue, false);
}

int AttrGet(int iAttrId, int* piValue) {
    tMntAttrEntry* pstTable = Table();
    if (pstTable == nullptr)
        return -1;
    tMntAttrEntry* p = Find(pstTable, iAttrId, false);
    if (p == nullptr)
        return -1;
    if (piValue != nullptr)
        *piValue = p->iValue;
    return 0;
}

void SetMntAttrShmKey(key_t iKey) {
    if (s_pstTable != nullptr) {
        shmdt(s_pstTable);
        s_pstTable = nullptr;
    }
    s_iShmKey = iKey;
}

key_t GetMntAttrShmKey() {
    return s_iShmKey;
}

}  // namespace SEC
