#include "agent_framework/appframe/mnt_attr.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>

namespace SEC {

namespace {
constexpr size_t MNT_ATTR_SHM_SIZE = sizeof(tMntAttrEntry) * MNT_ATTR_MAX_ENTRIES;  // 12000

key_t s_iShmKey = MNT_ATTR_SHM_KEY;
tMntAttrEntry* s_pstTable = nullptr;

tMntAttrEntry* Table() {
    if (s_pstTable != nullptr)
        return s_pstTable;
    int iShmId = shmget(s_iShmKey, MNT_ATTR_SHM_SIZE, IPC_CREAT | 0666);
    if (iShmId < 0) {
        fprintf(stderr, "shmget %d %d\n", (int)s_iShmKey, (int)MNT_ATTR_SHM_SIZE);
        return nullptr;
    }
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
