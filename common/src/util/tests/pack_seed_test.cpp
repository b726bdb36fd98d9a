// The fuzz seed corpora are packets written by a separate script from the
// wire rules (its own TEA and record encoder): every one must be accepted.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pack_test_env.h"

namespace pack_test {
namespace {

std::vector<std::pair<std::string, Bytes>> ReadSeeds(const char* pszDir) {
    std::vector<std::pair<std::string, Bytes>> v;
    for (const auto& stEntry : std::filesystem::directory_iterator(pszDir)) {
        std::ifstream oIn(stEntry.path(), std::ios::binary);
        v.emplace_back(stEntry.path().filename().string(),
                       Bytes(std::istreambuf_iterator<char>(oIn), {}));
    }
    return v;
}

TEST_F(PackTest, EveryUnpackSeedUnpacksAndPacksBack) {
    const auto vSeeds = ReadSeeds(PACK_SEED_DIR "/fuzz_pack_unpack_seeds");
    ASSERT_GE(vSeeds.size(), 8u);
    size_t ulRepacked = 0;
    for (const auto& [sName, seed] : vSeeds) {
        SCOPED_TRACE(sName);
        tTulipHead* pstHost = nullptr;
        ASSERT_EQ(
            CNetMgr::UnpackTulipProtocol(seed.data(), static_cast<int>(seed.size()), &pstHost), 0u);
        // The script's random bytes were all 0x5A: packing again with that
        // source and the same encryption flag gives the same bytes, where
        // the agent encodes that command at all.
        const uint8_t ucEncrypt = seed[48];
        pstHost->stTulipHead_V0.ucEncrypt = ucEncrypt;
        pstHost->stTulipHead_V0.ullExtend = 0x5A00;
        static const tOiRandSource s_stRand = {
            [](void*, uint8_t* puc, size_t n) { memset(puc, 0x5A, n); }, nullptr};
        CNetMgr::SetRandSource(&s_stRand);
        uint32_t ulRet = 0;
        const Bytes again = Pack(pstHost, &ulRet);
        if (ulRet == 0) {
            EXPECT_EQ(again, seed);
            ++ulRepacked;
        }
    }
    // Both clear and encrypted requests, the raw proxy body and a response.
    EXPECT_GE(ulRepacked, 5u);
}

TEST_F(PackTest, EveryOldPlugSeedConverts) {
    const auto vSeeds = ReadSeeds(PACK_SEED_DIR "/fuzz_pack_oldplug_seeds");
    ASSERT_GE(vSeeds.size(), 7u);
    for (const auto& [sName, seed] : vSeeds) {
        SCOPED_TRACE(sName);
        tTulipHead* pstHost = nullptr;
        EXPECT_EQ(
            CNetMgr::OldPlugProto2TulipV5(seed.data(), static_cast<int>(seed.size()), &pstHost),
            0u);
    }
}

}  // namespace
}  // namespace pack_test
