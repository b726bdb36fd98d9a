// Service framework throughput: creating, running and finishing a trivial
// service, and one timeout pass over 1000 sessions. The counter
// "heap_allocs" is the number of operator new calls made inside the timed
// loop: the framework allocates only at start-up, so it must stay 0.
#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "base/loop_clock.h"
#include "agent_framework/appframe/service_clock.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"

namespace {

std::atomic<long> g_lNewCalls{0};

}  // namespace

// GCC cannot see that these replace the global pair together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t uiSize) {
    g_lNewCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(uiSize ? uiSize : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t uiSize) {
    return operator new(uiSize);
}
void* operator new(std::size_t uiSize, const std::nothrow_t&) noexcept {
    g_lNewCalls.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(uiSize ? uiSize : 1);
}
void* operator new[](std::size_t uiSize, const std::nothrow_t& t) noexcept {
    return operator new(uiSize, t);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace SEC;

constexpr int SESSIONS = 1000;

int64_t g_iNowMs = 1000000;
uint64_t BenchMonoMs() {
    return static_cast<uint64_t>(g_iNowMs);
}

// Finishes in its first run.
class TrivialService : public CService {
public:
    bool OnInit(ServiceContext*) override { return true; }
    int OnStart() override { return 1; }
    void OnFinish(int) override {}
};

// Waits in one state; survives its timeouts.
class IdleService : public CService {
public:
    bool OnInit(ServiceContext*) override { return true; }
    int OnStart() override {
        Go2Stat(1001, "IDLE", s_iStateTimeoutMs);
        return 0;
    }
    void OnFinish(int) override {}
    void OnTimeout() override {}
    static int s_iStateTimeoutMs;
};
int IdleService::s_iStateTimeoutMs = 0;

SA_REGISTER_SERVICE(TrivialService);
SA_REGISTER_SERVICE(IdleService);

void ReportAllocs(benchmark::State& state, long lBefore) {
    state.counters["heap_allocs"] =
        static_cast<double>(g_lNewCalls.load(std::memory_order_relaxed) - lBefore);
}

// One manager for the whole program, as in the agent: the pool is made once.
// Its start-up allocations are counted too, which shows the counter works.
long g_lStartupAllocs = 0;
CServiceManager* BenchManager() {
    static CServiceManager s_mgr;
    static const bool s_bInit = [] {
        const long lBefore = g_lNewCalls.load();
        const bool bOk = s_mgr.Init(SESSIONS, 2000, 0);
        g_lStartupAllocs = g_lNewCalls.load() - lBefore;
        return bOk;
    }();
    return s_bInit ? &s_mgr : nullptr;
}

void BM_CreateRunFinish(benchmark::State& state) {
    CServiceManager* pMgr = BenchManager();
    if (!pMgr) {
        state.SkipWithError("init failed");
        return;
    }
    CServiceManager& mgr = *pMgr;
    ServiceContext stCtx = {};
    stCtx.iType = SERVICE_TYPE_INNER;
    CServiceFactory* pFactory = CImpSvcFactory<TrivialService>::Instance();
    const long lBefore = g_lNewCalls.load();
    for (auto _ : state) {
        CService* p = mgr.CreateService(pFactory, &stCtx);
        if (!p || !mgr.RunService(p->GetSessId())) {
            state.SkipWithError("service failed");
            break;
        }
    }
    ReportAllocs(state, lBefore);
    state.counters["startup_allocs"] = static_cast<double>(g_lStartupAllocs);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateRunFinish);

// Fills the table with idle services that have run once.
bool FillIdle(CServiceManager& mgr) {
    ServiceContext stCtx = {};
    stCtx.iType = SERVICE_TYPE_INNER;
    for (int i = 0; i < SESSIONS; ++i) {
        CService* p = mgr.CreateService(CImpSvcFactory<IdleService>::Instance(), &stCtx);
        if (!p || !mgr.RunService(p->GetSessId()))
            return false;
    }
    return true;
}

// Arg 0: every session is on time but has a state timeout above the default,
// so the walk must look at all 1000. Arg 1: every session is late and
// survives its timeout (1000 timeout calls and refreshes).
void BM_TimeoutPass1000(benchmark::State& state) {
    const bool bLate = state.range(0) != 0;
    CServiceManager* pMgr = BenchManager();
    IdleService::s_iStateTimeoutMs = bLate ? 0 : 60000;
    LoopClockSetSource(nullptr, BenchMonoMs);
    if (!pMgr || !FillIdle(*pMgr)) {
        state.SkipWithError("init failed");
    } else {
        const long lBefore = g_lNewCalls.load();
        for (auto _ : state) {
            if (bLate) {
                g_iNowMs += 2001;
                LoopClockTick();
            }
            pMgr->CheckTimeout();
        }
        ReportAllocs(state, lBefore);
        state.SetItemsProcessed(state.iterations() * SESSIONS);
        if (pMgr->GetServiceCount() != SESSIONS)
            state.SkipWithError("sessions lost");
    }
    for (int i = 0; pMgr && i < SESSIONS; ++i) pMgr->ReleaseService(i);
    LoopClockSetSource(nullptr, nullptr);
}
BENCHMARK(BM_TimeoutPass1000)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
