// CMemPool and the service factories: capacity, reuse order, refusal of
// foreign pointers and double frees, and freeing through the wrong factory.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/appframe/mem_pool.h"
#include "agent_framework/util/obj_builder.h"
#include "agent_framework/util/service_factory.h"
#include "svc_test_env.h"
#include "svc_test_services.h"

using namespace SEC;
using svctest::AssertText;
using svctest::LogHas;

// Registers the two test service classes; the shared pool's chunk size is taken from the largest
// registered class.
SA_REGISTER_SERVICE(svctest::TestService);
SA_REGISTER_SERVICE(svctest::BigTestService);

namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { svctest::MarkLog(); }

    void ExpectCounts(const CMemPool& pool, int iUsed, int iFree) {
        // The counts start at -1, so an output that GetStatic never writes fails the comparison.
        int u = -1, f = -1;
        pool.GetStatic(&u, &f);
        EXPECT_EQ(u, iUsed);
        EXPECT_EQ(f, iFree);
    }
};

// Create(3, 40) gives exactly three 40-byte chunks; a fourth Alloc returns nullptr.
TEST_F(PoolTest, HandsOutExactlyTheRequestedChunks) {
    CMemPool pool;
    ASSERT_TRUE(pool.Create(3, 40));
    EXPECT_EQ(pool.GetChunkSize(), 40u);
    std::vector<void*> v;
    for (int i = 0; i < 3; ++i) {
        v.push_back(pool.Alloc());
        ASSERT_NE(v.back(), nullptr);
    }
    EXPECT_EQ(pool.Alloc(), nullptr);
    ExpectCounts(pool, 3, 0);
    // Chunks are nodes 1 ... 3, back to back, and do not overlap.
    for (int i = 0; i < 3; ++i) {
        // GetChunkId and GetChunkById map chunks to ids 1 to 3 and back; ids 0 and 4 map to
        // nothing.
        EXPECT_EQ(pool.GetChunkId(v[i]), i + 1);
        EXPECT_EQ(pool.GetChunkById(i + 1), v[i]);
    }
    EXPECT_EQ(pool.GetChunkById(0), nullptr);
    EXPECT_EQ(pool.GetChunkById(4), nullptr);
}

// The chunk freed last comes back first (warm), and a chunk never used is
// taken, in index order, only when no used one is free: the buffer's
// untouched pages stay untouched.
TEST_F(PoolTest, FreedChunksAreReusedLastFirstBeforeUntouchedOnes) {
    CMemPool pool;
    ASSERT_TRUE(pool.Create(5, 16));
    void* a = pool.Alloc();
    void* b = pool.Alloc();
    void* c = pool.Alloc();
    EXPECT_EQ(pool.GetChunkId(c), 3);
    // Freeing b, c, a leaves the free list as a, c, b from the top, which the allocations below
    // take in that order.
    pool.Free(b);
    pool.Free(c);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(), a);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(), a);
    EXPECT_EQ(pool.Alloc(), c);
    EXPECT_EQ(pool.Alloc(), b);
    // With no freed chunk left, the first never-used chunk, id 4, is handed out.
    EXPECT_EQ(pool.GetChunkId(pool.Alloc()), 4);
    pool.Free(c);
    EXPECT_EQ(pool.Alloc(), c);
    EXPECT_EQ(pool.GetChunkId(pool.Alloc()), 5);
    EXPECT_EQ(pool.Alloc(), nullptr);
    ExpectCounts(pool, 5, 0);
}

TEST_F(PoolTest, DoubleFreeAndForeignPointersChangeNothing) {
    CMemPool pool;
    ASSERT_TRUE(pool.Create(3, 64));
    // a is chunk 1 and stays allocated throughout, so used stays 1 after each refused free.
    char* a = static_cast<char*>(pool.Alloc());
    void* b = pool.Alloc();
    pool.Free(b);
    ExpectCounts(pool, 1, 2);

    svctest::MarkLog();
    // b is already free: the free is refused with the bUsed assertion and the counts stay the
    // same.
    pool.Free(b);  // second free
    EXPECT_TRUE(LogHas(AssertText("pDataNode->bUsed")));
    ExpectCounts(pool, 1, 2);

    // Node 0 lies in the buffer but is never handed out.
    char* pNode0Chunk = a - (static_cast<char*>(pool.GetChunkById(2)) - a);
    int iLocal = 0;
    struct Case {
        const char* pszName;
        void* pMem;
        const char* pszAssert;
    } astCases[] = {
        {"inside a chunk", a + 1, "iDataId >= 0"},   {"node header", a - 8, "iDataId >= 0"},
        {"stack address", &iLocal, "iDataId >= 0"},  {"null", nullptr, "iDataId >= 0"},
        {"node 0", pNode0Chunk, "pDataNode->bUsed"},
    };
    for (const Case& c : astCases) {
        svctest::MarkLog();
        pool.Free(c.pMem);
        EXPECT_TRUE(LogHas(AssertText(c.pszAssert))) << c.pszName;
        ExpectCounts(pool, 1, 2);
    }
    // The free list is intact: both free chunks come back, then nothing.
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.Alloc(), nullptr);
}

// A 13-byte request is rounded up so that every chunk starts on a multiple of CHUNK_ALIGN.
TEST_F(PoolTest, OddChunkSizesKeepChunksAligned) {
    CMemPool pool;
    ASSERT_TRUE(pool.Create(4, 13));
    EXPECT_GE(pool.GetChunkSize(), 13u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.Alloc()) % CMemPool::CHUNK_ALIGN, 0u);
}

TEST_F(PoolTest, CreateRefusesEmptyPoolsAndReplacesAnEarlierBuffer) {
    CMemPool pool;
    // A zero chunk count or chunk size is refused and leaves no buffer, so Alloc returns nullptr.
    EXPECT_FALSE(pool.Create(0, 8));
    EXPECT_TRUE(LogHas(AssertText("dwMaxChunkCnt > 0")));
    EXPECT_FALSE(pool.Create(2, 0));
    EXPECT_TRUE(LogHas(AssertText("dwChunkSize > 0")));
    EXPECT_EQ(pool.Alloc(), nullptr);

    ASSERT_TRUE(pool.Create(1, 8));
    pool.Alloc();
    svctest::MarkLog();
    // A second Create over a live buffer logs the `!m_pMemBuff` assertion but replaces the buffer:
    // the earlier allocation no longer counts, and both new chunks are free.
    ASSERT_TRUE(pool.Create(2, 8));
    EXPECT_TRUE(LogHas(AssertText("!m_pMemBuff")));
    ExpectCounts(pool, 0, 2);
}

TEST_F(PoolTest, BuildObjRefusesMemoryTooSmall) {
    alignas(8) char acMem[sizeof(svctest::TestService)];
    // A buffer one byte smaller than the object is refused before anything is constructed in it.
    EXPECT_EQ(CObjBuilder<svctest::TestService>::BuildObj(acMem, sizeof(acMem) - 1), nullptr);
    EXPECT_TRUE(LogHas(AssertText("iMemSize >= (int)sizeof(ObjType)")));
}

class FactoryTest : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // Every factory test re-initialises the shared pool with two chunks.
        ASSERT_TRUE(CServiceFactory::InitFactory(2));
        svctest::MarkLog();
    }
    CMemPool& Pool() { return CServiceFactory::GetMemPool(); }
};

TEST_F(FactoryTest, PoolIsSizedByTheLargestRegisteredService) {
    EXPECT_GE(CServiceFactory::GetServiceUnitMaxSize(),
              static_cast<int>(sizeof(svctest::BigTestService)));
    EXPECT_GE(Pool().GetChunkSize(), sizeof(svctest::BigTestService));
}

TEST_F(FactoryTest, AllocatesUntilThePoolIsEmpty) {
    // Services from both factories come from the same two-chunk pool, so a third allocation fails
    // whichever factory asks. Each service records the factory that made it.
    CService* a = svctest::TestFactory()->AllocService();
    CService* b = svctest::BigFactory()->AllocService();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetFactory(), svctest::TestFactory());
    EXPECT_EQ(b->GetFactory(), svctest::BigFactory());
    EXPECT_EQ(svctest::TestFactory()->AllocService(), nullptr);
    svctest::TestFactory()->FreeService(a);
    svctest::BigFactory()->FreeService(b);
    ExpectCounts(Pool(), 0, 2);
}

TEST_F(FactoryTest, FreeThroughAnotherClassFactoryIsRefused) {
    svctest::SvcScript script;
    ServiceContext ctx = svctest::ScriptContext(&script);
    CService* p = svctest::TestFactory()->AllocService();
    ASSERT_NE(p, nullptr);
    p->Init(&ctx);

    // BigTestService derives from TestService, so only the exact class counts.
    svctest::BigFactory()->FreeService(p);
    EXPECT_TRUE(LogHas(AssertText("pImpService")));
    EXPECT_EQ(script.iDestroyed, 0);
    ExpectCounts(Pool(), 1, 1);

    svctest::MarkLog();
    svctest::TestFactory()->FreeService(nullptr);
    EXPECT_TRUE(LogHas(AssertText("pService")));

    // Only the factory that made the service frees it; the service is destroyed and both chunks
    // are free again.
    svctest::TestFactory()->FreeService(p);
    EXPECT_EQ(script.iDestroyed, 1);
    ExpectCounts(Pool(), 0, 2);
}

TEST_F(FactoryTest, ChunkIsZeroedBeforeEachService) {
    // Dirty adds a field its constructor does not set, to show what the chunk held before
    // construction.
    struct Dirty : public svctest::TestService {
        uint32_t dwScratch;  // left uninitialised by the constructor
    };
    CService* p = CImpSvcFactory<Dirty>::Instance()->AllocService();
    ASSERT_NE(p, nullptr);
    static_cast<Dirty*>(p)->dwScratch = 0xABCDEF01u;
    CImpSvcFactory<Dirty>::Instance()->FreeService(p);
    // The chunk freed last is the one handed out next.
    CService* q = CImpSvcFactory<Dirty>::Instance()->AllocService();
    ASSERT_EQ(q, p);
    // The field reads 0 in the reused chunk, so the chunk is cleared before each construction.
    EXPECT_EQ(static_cast<Dirty*>(q)->dwScratch, 0u);
    CImpSvcFactory<Dirty>::Instance()->FreeService(q);
}

// A class registered after the pool was made does not fit: refused, and the
// chunk goes straight back.
TEST_F(FactoryTest, ServiceLargerThanTheChunkIsRefused) {
    struct Huge : public svctest::TestService {
        char acBig[16 * 1024];
    };
    // Huge does not fit the pool's chunk size: allocation logs both assertions, returns nullptr,
    // and both chunks are free again.
    EXPECT_EQ(CImpSvcFactory<Huge>::Instance()->AllocService(), nullptr);
    EXPECT_TRUE(LogHas(AssertText("dwChunkSize >= sizeof(ServiceType)")));
    EXPECT_TRUE(LogHas(AssertText("bRet")));
    ExpectCounts(Pool(), 0, 2);
}

TEST_F(FactoryTest, InitFactoryRefusesNoServices) {
    // A factory with room for zero services is refused.
    EXPECT_FALSE(CServiceFactory::InitFactory(0));
    EXPECT_TRUE(LogHas(AssertText("iMaxServiceCount > 0")));
}

}  // namespace
