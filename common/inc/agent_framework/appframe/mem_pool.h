// CMemPool: one zeroed buffer of equal nodes, each a small header (two links
// and a use flag) followed by a chunk. Freed and used nodes sit on two
// circular doubly linked lists; Free puts a node at the front of the free
// list and Alloc takes the front one (the most recently freed, still warm),
// both O(1). Nodes never used yet are on no list: Alloc takes the next of
// them in index order only when the free list is empty. So the buffer, zero
// pages from the kernel, costs resident memory only up to the peak number of
// chunks in use, not its whole size at Create (7 MiB for 1000 task-sized
// chunks). A pointer is accepted by Free only when it is the chunk of a node
// in use, so foreign pointers and double frees are refused. Node 0 is never
// handed out.
#pragma once

#include <cstdint>
#include <memory>

namespace SEC {

class CMemPool {
public:
    // Chunks are placed at this alignment; larger object alignments are refused
    // by the factories at compile time.
    static constexpr uint32_t CHUNK_ALIGN = 8;

    CMemPool();
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    // dwMaxChunkCnt chunks of at least dwChunkSize bytes (rounded up to the
    // chunk alignment); a buffer from an earlier Create is dropped.
    bool Create(uint32_t dwMaxChunkCnt, uint32_t dwChunkSize);
    void* Alloc();
    void Free(void* pMem);

    uint32_t GetChunkSize() const { return m_dwChunkSize; }
    // Node index of a chunk start in the buffer, or -1.
    int GetChunkId(const void* pMem) const;
    // The chunk of node iId (1 ... chunk count), or null.
    void* GetChunkById(int iId) const;
    void GetStatic(int* piUsed, int* piFree) const;

private:
    struct MemNode {
        MemNode* pNext;
        MemNode* pPrev;
        bool bUsed;
    };
    static constexpr uint32_t NODE_HEAD_SIZE = 24;
    static_assert(sizeof(MemNode) <= NODE_HEAD_SIZE, "node header must fit its slot");

    struct FreeDeleter {
        void operator()(void* p) const;
    };

    MemNode* NodeAt(uint32_t dwIdx) const;
    static char* ChunkOf(MemNode* pNode) { return reinterpret_cast<char*>(pNode) + NODE_HEAD_SIZE; }
    static void Unlink(MemNode* pNode);
    static void AppendTail(MemNode* pHead, MemNode* pNode);
    static void ResetList(MemNode* pHead);

    uint32_t m_dwMaxChunkCnt = 0;  // nodes in the buffer: chunk count + 1
    uint32_t m_dwChunkSize = 0;
    uint32_t m_dwDataNodeSize = 0;  // chunk size + header
    std::unique_ptr<char, FreeDeleter> m_pMemBuff;
    uint32_t m_dwBuffSize = 0;
    uint32_t m_dwFreshIdx = 0;  // first node never handed out
    MemNode m_stFreeHead;
    MemNode m_stUsedHead;
    int32_t m_iUsedCnt = 0;
    int32_t m_iFreeCnt = 0;
};

}  // namespace SEC
