// Monitor attribute counters in the (test-private) shared-memory segment.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include "agent_framework/appframe/mnt_attr.h"

namespace {

// SetUp first checks that the environment has swapped in a private key, so the real segment is
// never touched. RemoveSegment sets the same key again to detach, then deletes the segment so the
// next test starts without one.
class MntAttrTest : public ::testing::Test {
protected:
    // Each test starts from an empty segment.
    void SetUp() override {
        ASSERT_NE(SEC::GetMntAttrShmKey(), SEC::MNT_ATTR_SHM_KEY);
        RemoveSegment();
    }
    void TearDown() override { RemoveSegment(); }
    static void RemoveSegment() {
        key_t iKey = SEC::GetMntAttrShmKey();
        SEC::SetMntAttrShmKey(iKey);  // detaches
        int iId = shmget(iKey, 0, 0);
        if (iId >= 0)
            shmctl(iId, IPC_RMID, nullptr);
    }
};

TEST_F(MntAttrTest, AddSetGet) {
    int iVal = -5;
    // An unknown id returns -1 and leaves the output untouched, so -5 remains.
    EXPECT_EQ(SEC::AttrGet(618338, &iVal), -1);
    EXPECT_EQ(iVal, -5);
    EXPECT_EQ(SEC::AttrAdd(618338, 1), 0);
    EXPECT_EQ(SEC::AttrAdd(618338, 1), 0);
    // Add accumulates 1 + 1 + 5 = 7. Set then overwrites, and negative values are kept.
    EXPECT_EQ(SEC::AttrAdd(618338, 5), 0);
    ASSERT_EQ(SEC::AttrGet(618338, &iVal), 0);
    EXPECT_EQ(iVal, 7);
    EXPECT_EQ(SEC::AttrSet(618338, 100), 0);
    ASSERT_EQ(SEC::AttrGet(618338, &iVal), 0);
    EXPECT_EQ(iVal, 100);
    EXPECT_EQ(SEC::AttrSet(42, -3), 0);
    ASSERT_EQ(SEC::AttrGet(42, &iVal), 0);
    EXPECT_EQ(iVal, -3);
}

TEST_F(MntAttrTest, SegmentLayoutIsFixed) {
    ASSERT_EQ(SEC::AttrAdd(11, 3), 0);
    ASSERT_EQ(SEC::AttrAdd(22, 4), 0);
    int iId = shmget(SEC::GetMntAttrShmKey(), 0, 0);
    ASSERT_GE(iId, 0);
    struct shmid_ds stDs;
    ASSERT_EQ(shmctl(iId, IPC_STAT, &stDs), 0);
    // The segment is 12000 bytes and readable and writable only by its owner.
    EXPECT_EQ(stDs.shm_segsz, 12000u);
    EXPECT_EQ(stDs.shm_perm.mode & 0777, 0600u);

    const int32_t* p = static_cast<const int32_t*>(shmat(iId, nullptr, SHM_RDONLY));
    ASSERT_NE(p, (const int32_t*)-1);
    // Each entry appears as three 32-bit fields: 1 for used, the id and the value. Unused entries
    // stay zero. At 12 bytes each, 12000 bytes fit 1000 entries.
    const int32_t aiExpected[] = {1, 11, 3, 1, 22, 4, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p[i], aiExpected[i]) << "field " << i;
    shmdt(p);
}

TEST_F(MntAttrTest, AllEntriesUsed) {
    for (int i = 1; i <= SEC::MNT_ATTR_MAX_ENTRIES; ++i) ASSERT_EQ(SEC::AttrAdd(i, i), 0);
    ::testing::internal::CaptureStdout();
    // With every entry taken, a new id fails and prints the message to stdout.
    EXPECT_EQ(SEC::AttrAdd(5000, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out of memery\n");
    // Id 1000 already holds 1000, so adding 1 gives 1001.
    EXPECT_EQ(SEC::AttrAdd(1000, 1), 0);  // existing ids still count
    int iVal = 0;
    ASSERT_EQ(SEC::AttrGet(1000, &iVal), 0);
    EXPECT_EQ(iVal, 1001);
    EXPECT_EQ(SEC::AttrGet(5000, &iVal), -1);
}

TEST_F(MntAttrTest, SegmentThatCannotBeCreatedIsReported) {
    // A smaller segment under the key makes the 12000-byte request fail.
    key_t iKey = SEC::GetMntAttrShmKey();
    // shmget for 12000 bytes fails when a smaller segment already exists under the key. AttrAdd
    // reports the key and size on stderr and returns -1.
    int iId = shmget(iKey, 16, IPC_CREAT | 0600);
    ASSERT_GE(iId, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SEC::AttrAdd(1, 1), -1);
    std::string sErr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sErr, "shmget " + std::to_string(iKey) + " 12000\n");
}

// A segment under the key that belongs to another user is never written;
// one of our own that others could read or write is closed first.
TEST_F(MntAttrTest, OnlyOwnSegmentsAreUsedAndThenOnlyByTheOwner) {
    const key_t iKey = SEC::GetMntAttrShmKey();
    // The segment is created open to everyone (0666). After AttrAdd uses it, the mode reads 0600.
    const int iOpen = shmget(iKey, 12000, IPC_CREAT | 0666);
    ASSERT_GE(iOpen, 0);
    EXPECT_EQ(SEC::AttrAdd(7, 1), 0);
    struct shmid_ds stDs;
    ASSERT_EQ(shmctl(iOpen, IPC_STAT, &stDs), 0);
    EXPECT_EQ(stDs.shm_perm.mode & 0777, 0600u);
    RemoveSegment();

    if (geteuid() != 0)
        GTEST_SKIP() << "handing a segment to another user needs root";
    const int iId = shmget(iKey, 12000, IPC_CREAT | 0600);
    ASSERT_GE(iId, 0);
    ASSERT_EQ(shmctl(iId, IPC_STAT, &stDs), 0);
    // The segment is given to another uid, so AttrAdd refuses it with -1 and a stderr message
    // containing "refused".
    stDs.shm_perm.uid = 65534;
    ASSERT_EQ(shmctl(iId, IPC_SET, &stDs), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SEC::AttrAdd(7, 1), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
}

}  // namespace
