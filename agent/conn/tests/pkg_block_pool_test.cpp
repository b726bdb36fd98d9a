// The services' package blocks: a block comes back all zero whatever its
// last package wrote (as far as that was marked), the most recently freed
// block is the next one taken, and blocks no service took for a whole trim
// interval give their memory back while the ones in use keep theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "agent/conn/pkg_block_pool.h"

namespace {

class PkgBlockPoolTest : public ::testing::Test {
protected:
    // Two trims leave every kept block idle, its memory given back.
    void SetUp() override {
        PkgBlockPool::TrimIdle();
        PkgBlockPool::TrimIdle();
        ASSERT_EQ(PkgBlockPool::ResidentArenaCount(), 0u);
    }
};

bool AllZero(const uint8_t* puc) {
    return std::all_of(puc, puc + MAX_PKG_LEN, [](uint8_t uc) { return uc == 0; });
}

TEST_F(PkgBlockPoolTest, BlocksComeBackAllZeroAndMostRecentFirst) {
    CPkgBlock a, b;
    ASSERT_TRUE(a.Take());
    ASSERT_TRUE(b.Take());
    EXPECT_TRUE(AllZero(a.get()));
    uint8_t* const pucA = a.get();
    uint8_t* const pucB = b.get();
    memset(pucA, 0xAB, 1200);  // a package's head, fields and content
    a.MarkDirty(1200);
    memset(pucB, 0xCD, MAX_PKG_LEN);
    b.MarkDirty(MAX_PKG_LEN + 100);  // clamped to the block
    a.Release();
    b.Release();
    b.Release();  // twice is harmless

    CPkgBlock c, d;
    ASSERT_TRUE(c.Take());
    ASSERT_TRUE(d.Take());
    EXPECT_EQ(c.get(), pucB);
    EXPECT_EQ(d.get(), pucA);
    EXPECT_TRUE(AllZero(c.get()));
    EXPECT_TRUE(AllZero(d.get()));
}

TEST_F(PkgBlockPoolTest, TrimGivesBackOnlyBlocksIdleSinceTheLastTrim) {
    // A burst of ten, then a steady three in use.
    {
        std::vector<CPkgBlock> vBurst(10);
        for (CPkgBlock& o : vBurst) ASSERT_TRUE(o.Take());
    }
    PkgBlockPool::TrimIdle();  // the burst's blocks were all taken: none idle yet
    EXPECT_EQ(PkgBlockPool::ResidentArenaCount(), 10u);
    std::vector<uint8_t*> vHot;
    for (int round = 0; round < 5; ++round) {
        vHot.clear();
        for (int i = 0; i < 3; ++i) vHot.push_back(PkgBlockPool::Take());
        for (uint8_t* p : vHot) PkgBlockPool::Give(p, 0);
    }
    PkgBlockPool::TrimIdle();
    EXPECT_EQ(PkgBlockPool::ResidentArenaCount(), 3u);
    // The three still resident are the ones in steady use, and come first.
    for (int i = 0; i < 3; ++i) {
        uint8_t* p = PkgBlockPool::Take();
        EXPECT_NE(std::find(vHot.begin(), vHot.end(), p), vHot.end());
        PkgBlockPool::Give(p, 0);
    }
}

}  // namespace
