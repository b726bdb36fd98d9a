// Cost of a log call: filtered out by the threshold, and written to a file
// (flushed per line, as the agent runs it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/log.h"

namespace {

// After Reset the INFO line falls below the threshold, so this measures a call that writes
// nothing.
void BM_LogBelowThreshold(benchmark::State& state) {
    SEC::CLog::Instance().Reset();
    for (auto _ : state) AGENT_LOG(INFO, "filtered %d", 1);
}
BENCHMARK(BM_LogBelowThreshold);

void BM_LogToFile(benchmark::State& state) {
    char szDir[] = "/tmp/sa_log_bench.XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string sBase = std::string(szDir) + "/bench";
    SEC::CLog& stLog = SEC::CLog::Instance();
    stLog.Reset();
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(sBase);
    stCfg.SetTimeFormat(SEC::LOG_TIME_USEC);
    // Argument 1 flushes after every line, as the agent runs it, and argument 0 leaves flushing to
    // the stream, so the pair shows what the flush costs.
    stCfg.SetForceFlush(state.range(0) != 0);
    stCfg.SetMaxFileSize(10 * 1000 * 1000);
    stCfg.SetMaxFileCount(2);
    stLog.SetFileLogConfig(SEC::LOG_LVL_ALL, stCfg);
    stLog.SetLinePrefix("10.0.0.1|");
    for (auto _ : state)
        AGENT_LOG(ERR, "close conn. iAddrName: %d, errInfo: %s", 1, "reset by peer");
    // Reset comes before the removals so the log no longer writes to the files being deleted; the
    // three names are the base log and its rotated copies.
    stLog.Reset();
    remove((sBase + ".log").c_str());
    remove((sBase + "_1.log").c_str());
    remove((sBase + "_2.log").c_str());
    rmdir(szDir);
}
BENCHMARK(BM_LogToFile)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
