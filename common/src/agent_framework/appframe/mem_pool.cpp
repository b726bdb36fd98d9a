/*
 * Hands out fixed-size chunks from one calloc'd buffer split into equal nodes, each a MemNode
 * header followed by its chunk. Node 0 is never handed out, so chunk ids run from 1. Nodes move
 * between two circular lists with sentinel heads, the free list filled by Free and the used list.
 * Nodes at or past m_dwFreshIdx have never been on either list. Create must run before Alloc, and
 * Free takes only pointers that Alloc returned.
 */
#include "agent_framework/appframe/mem_pool.h"

#include <cstdint>
#include <cstdlib>

#include "agent_framework/appframe/agent_log.h"

namespace SEC {

// Releases with std::free because Create obtains the buffer from std::calloc.
void CMemPool::FreeDeleter::operator()(void* p) const {
    std::free(p);
}

CMemPool::CMemPool() {
    ResetList(&m_stFreeHead);
    ResetList(&m_stUsedHead);
}

void CMemPool::ResetList(MemNode* pHead) {
    // An empty list is its sentinel pointing at itself in both directions.
    pHead->pNext = pHead->pPrev = pHead;
    pHead->bUsed = false;
}

void CMemPool::Unlink(MemNode* pNode) {
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = pNode->pPrev = nullptr;
}

void CMemPool::AppendTail(MemNode* pHead, MemNode* pNode) {
    pNode->pPrev = pHead->pPrev;
    pNode->pNext = pHead;
    pHead->pPrev->pNext = pNode;
    pHead->pPrev = pNode;
}

CMemPool::MemNode* CMemPool::NodeAt(uint32_t dwIdx) const {
    return reinterpret_cast<MemNode*>(m_pMemBuff.get() +
                                      static_cast<size_t>(dwIdx) * m_dwDataNodeSize);
}

bool CMemPool::Create(uint32_t dwMaxChunkCnt, uint32_t dwChunkSize) {
    // A second Create drops the old buffer, so chunks handed out from it no longer belong to the
    // pool.
    if (!AGENT_ASSERT(!m_pMemBuff)) {
        m_pMemBuff.reset();
        m_iUsedCnt = 0;
    }
    m_dwBuffSize = 0;
    m_dwMaxChunkCnt = m_dwFreshIdx = 0;
    m_iFreeCnt = 0;
    ResetList(&m_stFreeHead);
    ResetList(&m_stUsedHead);
    if (!AGENT_ASSERT(dwMaxChunkCnt > 0) || !AGENT_ASSERT(dwChunkSize > 0))
        return false;

    // The chunk is rounded up to a multiple of CHUNK_ALIGN, and one extra node is reserved for
    // index 0; for example, 10 chunks take 11 nodes.
    const uint64_t qwChunk =
        (static_cast<uint64_t>(dwChunkSize) + CHUNK_ALIGN - 1) / CHUNK_ALIGN * CHUNK_ALIGN;
    const uint64_t qwNode = qwChunk + NODE_HEAD_SIZE;
    const uint64_t qwBuff = (static_cast<uint64_t>(dwMaxChunkCnt) + 1) * qwNode;
    // The total must fit the 32-bit m_dwBuffSize, and every id must fit the int that GetChunkId
    // returns.
    if (qwBuff > UINT32_MAX || dwMaxChunkCnt >= INT32_MAX) {
        AGENT_LOG(ERR, "mem pool too large: %u chunks of %u bytes", dwMaxChunkCnt, dwChunkSize);
        return false;
    }
    m_pMemBuff.reset(static_cast<char*>(std::calloc(1, qwBuff)));
    if (!m_pMemBuff) {
        AGENT_LOG(ERR, "mem pool alloc %llu bytes failed", static_cast<unsigned long long>(qwBuff));
        return false;
    }
    // m_dwMaxChunkCnt counts the reserved node 0 and is the bound for m_dwFreshIdx and ids;
    // m_iFreeCnt counts only usable chunks.
    m_dwMaxChunkCnt = dwMaxChunkCnt + 1;
    m_dwChunkSize = static_cast<uint32_t>(qwChunk);
    m_dwDataNodeSize = static_cast<uint32_t>(qwNode);
    m_dwBuffSize = static_cast<uint32_t>(qwBuff);
    m_dwFreshIdx = 1;
    m_iUsedCnt = 0;
    m_iFreeCnt = static_cast<int32_t>(dwMaxChunkCnt);
    return true;
}

// The most recently freed node first: its pages are resident and its lines
// likely cached. Only when none is free is the next never-used node taken,
// so the buffer becomes resident no further than the peak of chunks in use.
void* CMemPool::Alloc() {
    MemNode* pNode = m_stFreeHead.pNext;
    if (pNode != &m_stFreeHead) {
        Unlink(pNode);
    } else if (m_dwFreshIdx < m_dwMaxChunkCnt) {
        pNode = NodeAt(m_dwFreshIdx++);
    } else {
        return nullptr;
    }
    AppendTail(&m_stUsedHead, pNode);
    pNode->bUsed = true;
    ++m_iUsedCnt;
    --m_iFreeCnt;
    return ChunkOf(pNode);
}

void CMemPool::Free(void* pMem) {
    // Only an exact chunk start inside the buffer gets an id. Node 0 is never marked used, so its
    // id fails the bUsed check that follows, and so does a double free.
    const int iDataId = GetChunkId(pMem);
    if (!AGENT_ASSERT(iDataId >= 0))
        return;
    MemNode* pDataNode = NodeAt(static_cast<uint32_t>(iDataId));
    if (!AGENT_ASSERT(pDataNode->bUsed))
        return;
    Unlink(pDataNode);
    AppendTail(m_stFreeHead.pNext, pDataNode);  // in front of the old first
    pDataNode->bUsed = false;
    --m_iUsedCnt;
    ++m_iFreeCnt;
}

// Address arithmetic on integers: pMem may point anywhere.
int CMemPool::GetChunkId(const void* pMem) const {
    const uintptr_t uBase = reinterpret_cast<uintptr_t>(m_pMemBuff.get());
    const uintptr_t uMem = reinterpret_cast<uintptr_t>(pMem);
    // For example, the chunk of node 1 sits at base + node size + NODE_HEAD_SIZE; subtracting the
    // header and base leaves one node size, so the id is 1.
    if (!m_pMemBuff || uMem < uBase + NODE_HEAD_SIZE ||
        uMem - NODE_HEAD_SIZE >= uBase + m_dwBuffSize ||
        (uMem - NODE_HEAD_SIZE - uBase) % m_dwDataNodeSize != 0) {
        AGENT_ASSERT(0);
        return -1;
    }
    return static_cast<int>((uMem - NODE_HEAD_SIZE - uBase) / m_dwDataNodeSize);
}

void* CMemPool::GetChunkById(int iId) const {
    // Accepts ids from 1 up to the chunk count, whether or not that chunk is currently in use.
    if (!m_pMemBuff || iId < 1 || static_cast<uint32_t>(iId) >= m_dwMaxChunkCnt)
        return nullptr;
    return ChunkOf(NodeAt(static_cast<uint32_t>(iId)));
}

void CMemPool::GetStatic(int* piUsed, int* piFree) const {
    if (piUsed)
        *piUsed = m_iUsedCnt;
    if (piFree)
        *piFree = m_iFreeCnt;
}

}  // namespace SEC
