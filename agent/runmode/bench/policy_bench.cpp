// What the periodic policy reloads cost the agent's loop: opening a sealed
// settings file (key restoration and decryption), one environment
// identification over typical settings, one run-mode decision and one card
// probe. Each runs at most every few minutes; the figures show they are far
// below one loop turn's budget (50 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "agent/agent_files.h"
#include "agent_framework/appframe/log.h"
#include "agent/protect/file_key_conf.h"
#include "agent/protect/key_magic.h"
#include "agent/protect/protected_file.h"
#include "agent/runmode/run_mode_mgr.h"
#include "agent/runmode/snic_probe.h"
#include "agent/runmode/sp_env_config.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

// A configuration directory with a magic file of the default settings.
struct tSealedDir {
    satest::TempDir stDir{"sa_policy_bench"};
    tSealedDir() {
        const uint8_t aucKey[FILE_KEY_LEN] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        uint8_t aucRec[MAGIC_RECORD_LEN];
        BuildMagicRecord(1, aucKey, DefaultFileKeyConf(), aucRec);
        satest::WriteAll(stDir.File(SA_FILE_MAGIC),
                         std::string(reinterpret_cast<char*>(aucRec), sizeof(aucRec)));
    }
};

// Three environments, the last one identified, each with three checks.
std::string TypicalEnvXml() {
    std::string s = "<agent_conf><envs>";
    for (int i = 0; i < 3; ++i) {
        s += "<env name=\"e\" logic=\"" + std::string(i < 2 ? "ALL_AND" : "ALL_OR") +
             "\"><files><file name=\"/proc/self/status\" regex=\"^Name:\\s+x" + std::to_string(i) +
             "\"/><file name=\"/etc/hostname\" regex=\"\"/>"
             "<file name=\"/proc/version\" regex=\"Linux version [0-9]+\\.\"/></files>"
             "<plugins><plugin name=\"sap1001\"/><plugin name=\"sap1005\"/></plugins></env>";
    }
    return s + "</envs></agent_conf>";
}

void BM_OpenSealedFile(benchmark::State& state) {
    tSealedDir st;
    const std::string sFile = st.stDir.File("sp_env.sig");
    EncryptStringToFile(std::string(static_cast<size_t>(state.range(0)), 'x'), sFile.c_str());
    std::string sOut;
    for (auto _ : state) benchmark::DoNotOptimize(DecryptFileToString(sFile.c_str(), sOut));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSealedFile)->Arg(512)->Arg(4096);

void BM_IdentifyEnvironment(benchmark::State& state) {
    const std::string sXml = TypicalEnvXml();
    CSpEnvConfig& o = CSpEnvConfig::Instance();
    for (auto _ : state) benchmark::DoNotOptimize(o.ParseConfig(sXml));
}
BENCHMARK(BM_IdentifyEnvironment);

void BM_DecideRunMode(benchmark::State& state) {
    tSealedDir st;
    const std::string sFile = st.stDir.File("run_mode.sig");
    EncryptStringToFile(
        "version=2\nmode_0_max_mem=2\nmode_1_max_mem=8\n"
        "mode_0_plugins=1001\nmode_1_plugins=1001,1002\nmode_2_plugins=1001,1005\n",
        sFile.c_str());
    RunModeMgr& o = RunModeMgr::Instance();
    o.SetPaths(sFile, "", "");
    uint32_t ulNow = 0;
    for (auto _ : state) {
        o.CheckAndSetRunMode(ulNow);
        ulNow += 180;
    }
}
BENCHMARK(BM_DecideRunMode);

void BM_ProbeCard(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ProbeSnic());
}
BENCHMARK(BM_ProbeCard);

}  // namespace

int main(int argc, char** argv) {
    // The decisions' WARN lines would measure the terminal.
    SEC::CLog::Instance().SetLevel(LOG_LVL_ERR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
