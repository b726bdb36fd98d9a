// Service locks: the hash table under the lock resource, the reader/writer
// sequences with writer preference, and locks taken by services while they
// initialise (sleep, wake-up through the manager, refusal).
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/util/hash_table.h"
#include "agent_framework/appframe/lock_resource.h"
#include "agent_framework/appframe/service_lock.h"
#include "agent_framework/appframe/service_manager.h"
#include "svc_test_env.h"
#include "svc_test_services.h"

using namespace SEC;
using svctest::AssertText;
using svctest::LogHas;

namespace {

// Element type for the HashTable tests; `key` is what GetElem and DelElem look up, and `iValue`
// lets a test see which insert a slot holds.
struct KeyElem {
    uint32_t key;
    int iValue;
};

// Each level's modulus is the next prime not above the one before it. Base 50 with three levels
// gives 47, 43 and 41. Base 5 gives 5 first, so a prime base is used as it is.
TEST(HashTableTest, ModuliAreDescendingPrimesBelowTheBase) {
    HashTable<KeyElem> h;
    ASSERT_TRUE(h.Init(50, 3));
    EXPECT_EQ(h.GetModulus(0), 47u);
    EXPECT_EQ(h.GetModulus(1), 43u);
    EXPECT_EQ(h.GetModulus(2), 41u);

    // Past the run of primes a level keeps one usable slot (no modulus 0).
    HashTable<KeyElem> small;
    // After 5, 3 and 2 there are no smaller primes, so levels 3 to 5 get modulus 1. Such a level
    // has a single slot, and key 7 can still be stored and found.
    ASSERT_TRUE(small.Init(5, 6));
    const uint32_t adwExpect[] = {5, 3, 2, 1, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(small.GetModulus(i), adwExpect[i]) << "level " << i;
    EXPECT_TRUE(small.InsertElem({7, 1}));
    EXPECT_NE(small.GetElem(7), nullptr);
}

// Trace with moduli 5 and 3: 5%5=0; 10%5=0 is taken, so 10%3=1; 15%5=0 is taken, so 15%3=0; 25
// maps to slot 0 on level 0 and slot 1 on level 1, and both are full.
TEST(HashTableTest, CollidingKeysMoveDownTheLevelsUntilFull) {
    HashTable<KeyElem> h;
    ASSERT_TRUE(h.Init(5, 2));            // moduli 5 and 3
    EXPECT_TRUE(h.InsertElem({5, 1}));    // level 0, slot 0
    EXPECT_TRUE(h.InsertElem({10, 2}));   // level 0 taken -> level 1, slot 1
    EXPECT_TRUE(h.InsertElem({15, 3}));   // level 1, slot 0
    EXPECT_FALSE(h.InsertElem({25, 4}));  // slot 0 and slot 1 both taken
    // Inserting a key that is already stored replaces its element in place and does not use a
    // second slot.
    EXPECT_TRUE(h.InsertElem({10, 20}));  // overwrite in place
    EXPECT_EQ(h.GetElem(10)->iValue, 20);
    h.DelElem(5);
    EXPECT_EQ(h.GetElem(5), nullptr);
    // Key 15 lives on level 1 while its level-0 slot is now empty, so a lookup has to keep
    // searching past an empty slot instead of stopping there.
    EXPECT_EQ(h.GetElem(15)->iValue, 3);
    EXPECT_TRUE(h.InsertElem({25, 4}));  // the freed slot is reused
    // Key 0 is not found, even though the table now has free slots.
    EXPECT_EQ(h.GetElem(0), nullptr);
}

// Each refused Init logs the assertion text for the check that failed. Once an Init has succeeded,
// a second one is refused.
TEST(HashTableTest, InitRefusesBadShapesAndSecondInit) {
    svctest::MarkLog();
    HashTable<KeyElem> h;
    EXPECT_FALSE(h.Init(10, 0));
    EXPECT_FALSE(h.Init(10, MAX_HASH_TIMES + 1));
    EXPECT_TRUE(LogHas(AssertText("iHashTimes > 0 && iHashTimes <= MAX_HASH_TIMES")));
    EXPECT_FALSE(h.Init(0, 3));
    EXPECT_TRUE(LogHas(AssertText("iHashBase > 0")));
    ASSERT_TRUE(h.Init(10, 3));
    EXPECT_FALSE(h.Init(10, 3));
}

// A stand-in service for the lock handles; it never runs.
class IdleService : public CService {
public:
    // IdleService exists only so CServiceLock::Bind has a service to attach; its callbacks do
    // nothing.
    bool OnInit(ServiceContext*) override { return true; }
    int OnStart() override { return 0; }
    void OnFinish(int) override {}
};

// Records the handles in the order OnAwake reports them. A handle that gets the lock at once never
// appears here; only waiters that are granted later do.
class RecordingObserver : public CLockResourceObserver {
public:
    std::vector<CServiceLock*> vAwoken;
    int OnAwake(CServiceLock* pLock) override {
        vAwoken.push_back(pLock);
        return 0;
    }
};

class LockResourceTest : public ::testing::Test {
protected:
    static constexpr uint32_t KEY = 4242;
    void SetUp() override {
        // Every handle must be bound to the resource and a service before Lock. The
        // BadRequestsAreRefused test shows that an unbound handle is refused.
        ASSERT_TRUE(res.Init(4, &obs));
        for (auto& l : locks) l.Bind(&res, &svc);
    }
    RecordingObserver obs;
    CLockResource res;
    IdleService svc;
    CServiceLock locks[4];
};

// Two readers share the key. Writer w has to wait, and r3 also waits even though only readers hold
// the key, because a writer is queued ahead of it.
TEST_F(LockResourceTest, WaitingWriterBlocksNewReadersAndIsPreferredOnRelease) {
    CServiceLock &r1 = locks[0], &r2 = locks[1], &w = locks[2], &r3 = locks[3];
    ASSERT_TRUE(r1.Lock(KEY, true));
    ASSERT_TRUE(r2.Lock(KEY, true));
    EXPECT_TRUE(r1.IsLocked() && r2.IsLocked());
    ASSERT_TRUE(w.Lock(KEY, false));
    EXPECT_TRUE(w.IsWait());
    ASSERT_TRUE(r3.Lock(KEY, true));
    EXPECT_TRUE(r3.IsWait());  // a writer is waiting

    // r2 still reads, so releasing r1 grants nothing and nobody is notified.
    r1.Unlock();
    EXPECT_TRUE(obs.vAwoken.empty());
    // When the last reader leaves, only the queued writer is granted; r3, queued behind it, keeps
    // waiting.
    r2.Unlock();
    EXPECT_TRUE(w.IsLocked());
    EXPECT_TRUE(r3.IsWait());
    EXPECT_EQ(obs.vAwoken, std::vector<CServiceLock*>{&w});

    // The writer's release grants the reader that waited behind it, and the observer is told in
    // grant order.
    w.Unlock();
    EXPECT_TRUE(r3.IsLocked());
    EXPECT_EQ(obs.vAwoken, (std::vector<CServiceLock*>{&w, &r3}));
    r3.Unlock();
    // When the last holder leaves and the queue is empty, the key's element is removed from the
    // resource.
    EXPECT_EQ(res.FindLockElem(KEY), nullptr);
}

// Three writers on one key: each release grants the next one in queue order and notifies only that
// one.
TEST_F(LockResourceTest, WaitersAreServedFirstComeFirstServed) {
    CServiceLock &w0 = locks[0], &w1 = locks[1], &w2 = locks[2];
    ASSERT_TRUE(w0.Lock(KEY, false));
    ASSERT_TRUE(w1.Lock(KEY, false));
    ASSERT_TRUE(w2.Lock(KEY, false));
    w0.Unlock();
    EXPECT_TRUE(w1.IsLocked());
    EXPECT_TRUE(w2.IsWait());
    w1.Unlock();
    EXPECT_TRUE(w2.IsLocked());
    EXPECT_EQ(obs.vAwoken, (std::vector<CServiceLock*>{&w1, &w2}));
}

// Releasing a writer grants every reader queued behind it in the same step, each notified in queue
// order.
TEST_F(LockResourceTest, AllWaitingReadersAreGrantedTogether) {
    CServiceLock &w = locks[0], &r1 = locks[1], &r2 = locks[2];
    ASSERT_TRUE(w.Lock(KEY, false));
    ASSERT_TRUE(r1.Lock(KEY, true));
    ASSERT_TRUE(r2.Lock(KEY, true));
    w.Unlock();
    EXPECT_TRUE(r1.IsLocked() && r2.IsLocked());
    EXPECT_EQ(obs.vAwoken, (std::vector<CServiceLock*>{&r1, &r2}));
}

TEST_F(LockResourceTest, ElementGoesWhenItsLastMemberLeaves) {
    CServiceLock &r = locks[0], &w = locks[1];
    ASSERT_TRUE(r.Lock(KEY, true));
    ASSERT_TRUE(w.Lock(KEY, false));
    // Cancelling a wait takes the handle out of the queue and resets its key to 0, so it can lock
    // again later.
    w.CancelWait();
    EXPECT_FALSE(w.IsWait());
    EXPECT_EQ(w.GetKey(), 0u);
    EXPECT_NE(res.FindLockElem(KEY), nullptr);  // r still holds it
    r.Unlock();
    // r releases with an empty queue, so no handle is woken.
    EXPECT_TRUE(obs.vAwoken.empty());
    EXPECT_EQ(res.FindLockElem(KEY), nullptr);
}

// Handles destroyed without an explicit Unlock or CancelWait still leave the queue and give up the
// key.
TEST_F(LockResourceTest, DestroyedHandlesGiveBackWhatTheyHeld) {
    {
        CServiceLock w;
        w.Bind(&res, &svc);
        ASSERT_TRUE(w.Lock(KEY, false));
        // locks[0] asks to read while w holds the write lock, so it joins the queue behind w.
        ASSERT_TRUE(locks[0].Lock(KEY, true));
        {
            CServiceLock waiter;
            waiter.Bind(&res, &svc);
            ASSERT_TRUE(waiter.Lock(KEY, true));
        }  // cancelled on destruction
    }
    // When the scope ends, the inner waiter has already left the queue, so w's release wakes
    // locks[0] alone.
    EXPECT_TRUE(locks[0].IsLocked());
    EXPECT_EQ(obs.vAwoken, std::vector<CServiceLock*>{&locks[0]});
}

// A key of 0 is refused with an assertion, a handle that already holds a key cannot take another,
// and an unbound handle has no resource to use.
TEST_F(LockResourceTest, BadRequestsAreRefused) {
    svctest::MarkLog();
    EXPECT_FALSE(locks[0].Lock(0, true));
    EXPECT_TRUE(LogHas(AssertText("dwKey != 0")));
    ASSERT_TRUE(locks[0].Lock(KEY, true));
    EXPECT_FALSE(locks[0].Lock(KEY + 1, true));  // already holds a key
    CServiceLock unbound;
    EXPECT_FALSE(unbound.Lock(KEY, true));
    EXPECT_TRUE(LogHas(AssertText("m_pResource")));
}

// Locks requested by services during OnInit, through the service manager.
class ServiceLockTest : public ::testing::Test, public svctest::ScriptOwner {
protected:
    static constexpr uint32_t KEY = 77;
    void SetUp() override {
        // The clock is fixed so that sleep and timeout arithmetic is exact. With up to 8 services,
        // a 2000 ms default timeout and a walk limit of 0, the timeout walk examines every
        // session.
        svctest::SetNowMs(1000000);
        ASSERT_TRUE(mgr.Init(8, 2000, 0));
        // The log is marked after Init, so Init's own output is not counted in the checks.
        svctest::MarkLog();
    }
    void TearDown() override {
        // Releases every session id; ReleaseService on an id that is not in use does nothing, so
        // ids that were never used are harmless.
        for (int i = 0; i < 8; ++i) mgr.ReleaseService(i);
    }
    // Builds an fnInit that takes a write lock on KEY. With iSleepMs 0 the service may not sleep,
    // so a lock that would have to wait fails the creation.
    static std::function<bool(svctest::TestService&)> TakeWrite(int iSleepMs) {
        return [iSleepMs](svctest::TestService& s) { return s.LockWrite(KEY, iSleepMs); };
    }
    // CreateService runs OnInit before it returns, so a refused or failed lock shows up here as
    // nullptr.
    CService* Create(svctest::SvcScript& script) {
        ServiceContext ctx = svctest::ScriptContext(&script);
        return mgr.CreateService(svctest::TestFactory(), &ctx);
    }
    CServiceManager mgr;
};

TEST_F(ServiceLockTest, SleepingServiceIsWokenWhenTheHolderFinishes) {
    svctest::SvcScript& holder = NewScript();
    svctest::SvcScript& sleeper = NewScript();
    holder.fnInit = TakeWrite(0);
    holder.fnProc = [](svctest::TestService&) { return 1; };
    sleeper.fnInit = TakeWrite(5000);
    sleeper.fnStart = [](svctest::TestService& s) {
        s.Go2Stat(1001, "HAS_LOCK", 0);
        return 0;
    };

    CService* pHolder = Create(holder);
    ASSERT_NE(pHolder, nullptr);
    const int iHolder = pHolder->GetSessId();
    // The first run executes OnStart; the holder is then moved out of the start state, so its next
    // run goes to fnProc.
    mgr.RunService(iHolder);
    pHolder->Go2Stat(1001, "WORKING", 0);

    CService* pSleeper = Create(sleeper);
    ASSERT_NE(pSleeper, nullptr);
    const int iSleeper = pSleeper->GetSessId();
    EXPECT_TRUE(pSleeper->IsSleep());
    // RunService reports success for a sleeping service but does not run it, so OnStart is not
    // called.
    EXPECT_TRUE(mgr.RunService(iSleeper));  // asleep: not run
    EXPECT_EQ(sleeper.iStarts, 0);

    // fnProc returns 1, so the holder finishes with 1. Finishing gives up its write lock, and the
    // manager wakes the sleeper and starts it in the same call.
    mgr.RunService(iHolder);  // holder finishes, releases the key
    EXPECT_EQ(holder.vFinished, std::vector<int>{1});
    EXPECT_EQ(sleeper.iWakeUps, 1);
    EXPECT_EQ(sleeper.iStarts, 1);
    EXPECT_TRUE(pSleeper->GetLock().IsLocked());
    EXPECT_EQ(pSleeper->GetStat(), 1001);
}

TEST_F(ServiceLockTest, WaitWithoutSleepFailsTheCreation) {
    svctest::SvcScript& holder = NewScript();
    svctest::SvcScript& other = NewScript();
    holder.fnInit = TakeWrite(0);
    // The read lock would have to wait behind the holder's write lock, and sleep 0 forbids that.
    // The manager frees the service even though fnInit returns true, destroys it without OnFinish,
    // and leaves only the holder counted.
    other.fnInit = [](svctest::TestService& s) {
        s.LockRead(KEY, 0);
        return true;  // the lock failure alone frees the service
    };
    ASSERT_NE(Create(holder), nullptr);
    EXPECT_EQ(Create(other), nullptr);
    EXPECT_TRUE(LogHas("servcie init failed, lock failed!"));
    EXPECT_EQ(mgr.GetServiceCount(), 1);
    EXPECT_EQ(other.iDestroyed, 1);
    EXPECT_TRUE(other.vFinished.empty());
}

TEST_F(ServiceLockTest, RefusedLockIsLoggedAndFreesTheService) {
    svctest::SvcScript& bad = NewScript();
    // A lock request on key 0 is refused outright. The manager logs it and frees the new service.
    bad.fnInit = [](svctest::TestService& s) {
        s.LockWrite(0, 100);
        return true;
    };
    EXPECT_EQ(Create(bad), nullptr);
    EXPECT_TRUE(LogHas("lock read failed: 0, free the service"));
    EXPECT_EQ(mgr.GetServiceCount(), 0);
}

// Locks may only be taken while OnInit runs; once creation has returned, LockRead is refused with
// the m_bIniting assertion.
TEST_F(ServiceLockTest, LockOutsideInitIsRefused) {
    svctest::SvcScript& s = NewScript();
    CService* p = Create(s);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->LockRead(KEY, 0));
    EXPECT_TRUE(LogHas(AssertText("m_bIniting")));
}

TEST_F(ServiceLockTest, SleeperIsFreedWhenItsSleepRunsOut) {
    svctest::SvcScript& holder = NewScript();
    svctest::SvcScript& sleeper = NewScript();
    holder.fnInit = TakeWrite(0);
    sleeper.fnInit = TakeWrite(300);
    CService* pHolder = Create(holder);
    CService* pSleeper = Create(sleeper);
    ASSERT_NE(pHolder, nullptr);
    ASSERT_NE(pSleeper, nullptr);
    const int iSleeper = pSleeper->GetSessId();
    // The holder's 2000 ms default timeout is not near, so only the sleeper's own 300 ms sleep
    // limit is tested.
    mgr.RunService(pHolder->GetSessId());  // the sleeper is now the oldest session

    // At exactly 300 ms the sleep has not run out; the limit has to be exceeded.
    svctest::AdvanceMs(300);
    mgr.CheckTimeout();
    EXPECT_NE(mgr.GetService(iSleeper), nullptr);

    // At 301 ms the sleep is over, and the log shows the difference 301>300.
    svctest::AdvanceMs(1);
    mgr.CheckTimeout();
    EXPECT_EQ(mgr.GetService(iSleeper), nullptr);
    EXPECT_TRUE(LogHas("service is free becaurse sleep timeout is over, service_id=" +
                       std::to_string(iSleeper) + ", diff timems=301>300"));
    EXPECT_TRUE(sleeper.vFinished.empty());  // finished without running
    EXPECT_EQ(sleeper.iDestroyed, 1);
    EXPECT_EQ(mgr.GetServiceCount(), 1);
}

}  // namespace
