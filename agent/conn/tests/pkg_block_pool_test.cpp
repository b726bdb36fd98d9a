// The services' package blocks: the most recently freed block is the next
// one taken, and blocks no service took for a whole trim interval go back to
// the heap while the ones in use stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pkg_block_pool.h"

namespace {

class PkgBlockPoolTest : public ::testing::Test {
protected:
    // Starts from an empty stack: two trims free whatever earlier tests kept.
    void SetUp() override {
        PkgBlockPool::TrimIdle();
        PkgBlockPool::TrimIdle();
        ASSERT_EQ(PkgBlockPool::KeptCount(), 0u);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(PkgBlockPoolTest, ReusesTheMostRecentlyFreedBlock) {
    uint8_t* a = PkgBlockPool::Take();
    uint8_t* b = PkgBlockPool::Take();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    PkgBlockPool::Give(a);
    PkgBlockPool::Give(b);
    EXPECT_EQ(PkgBlockPool::KeptCount(), 2u);
    EXPECT_EQ(PkgBlockPool::Take(), b);
    EXPECT_EQ(PkgBlockPool::Take(), a);
    EXPECT_EQ(PkgBlockPool::KeptCount(), 0u);
    PkgBlockPool::Give(a);
    PkgBlockPool::Give(b);
    PkgBlockPool::Give(nullptr);
    EXPECT_EQ(PkgBlockPool::KeptCount(), 2u);
}

TEST_F(PkgBlockPoolTest, TrimFreesOnlyBlocksIdleSinceTheLastTrim) {
    // A burst of ten, then a steady three in use.
    std::vector<PkgBlockPtr> vBurst;
    for (int i = 0; i < 10; ++i) vBurst.emplace_back(PkgBlockPool::Take());
    vBurst.clear();
    PkgBlockPool::TrimIdle();  // the burst's blocks were all taken: none idle yet
    EXPECT_EQ(PkgBlockPool::KeptCount(), 10u);
    std::vector<uint8_t*> vHot;
    for (int round = 0; round < 5; ++round) {
        vHot.clear();
        for (int i = 0; i < 3; ++i) vHot.push_back(PkgBlockPool::Take());
        for (uint8_t* p : vHot) PkgBlockPool::Give(p);
    }
    PkgBlockPool::TrimIdle();
    ASSERT_EQ(PkgBlockPool::KeptCount(), 3u);
    // The three kept are the ones in steady use.
    for (int i = 0; i < 3; ++i) {
        uint8_t* p = PkgBlockPool::Take();
        EXPECT_NE(std::find(vHot.begin(), vHot.end(), p), vHot.end());
        PkgBlockPool::Give(p);
    }
}

}  // namespace
