// Writes the seed corpora of the codec fuzz targets: for every record, its
// encoding filled with one and with two items per list, and for
// every command and direction a whole V5 packet, into
// fuzz_codec_record_seeds/ and fuzz_codec_packet_seeds/ of the directory.
//
//   make_codec_corpus common/src/util/fuzz
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util/tests/codec_fill.h"
#include "fuzz_log_sink.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

// Reports failure when the file cannot be opened, not every byte is written or closing fails; the
// close runs even after a short write so no handle is left open.
bool WriteFile(const std::string& sPath, const std::vector<uint8_t>& vec) {
    FILE* pf = fopen(sPath.c_str(), "wb");
    if (pf == nullptr)
        return false;
    const bool bOk = fwrite(vec.data(), 1, vec.size(), pf) == vec.size();
    return fclose(pf) == 0 && bOk;
}

// The record's encoding, filled with ulCount items per list.
std::vector<uint8_t> Encoding(const tTulipRecordDesc& stDesc, uint32_t ulCount) {
    std::unique_ptr<uint8_t[]> pRec(new uint8_t[stDesc.ulSize]());
    // The seed starts at the item count, so the one-item and two-item fillings of a record begin
    // from different seeds.
    uint32_t ulSeed = ulCount;
    FillRecord(stDesc, pRec.get(), &ulSeed, ulCount);
    std::vector<uint8_t> vec(MAX_PKG_LEN);
    int iLen = static_cast<int>(vec.size());
    // A failed encoding yields an empty vector; main still writes it, as a seed holding only the
    // selector byte.
    if (TulipEncode(stDesc, pRec.get(), vec.data(), &iLen) != TULIP_CODEC_OK)
        return {};
    vec.resize(iLen);
    return vec;
}

std::vector<uint8_t> Packet(const tTulipCmdRecord& stRow) {
    // Commands without a record descriptor carry a raw body, here 72 bytes of 0x5A.
    std::vector<uint8_t> vecBody =
        stRow.pstDesc != nullptr ? Encoding(*stRow.pstDesc, 1) : std::vector<uint8_t>(72, 0x5A);
    tTulipHead stHead{};
    stHead.ucStx = TULIP_STX;
    stHead.stTulipHead_V0.ulCmd = stRow.ulCmd;
    stHead.stTulipHead_V0.ulAgentId = 77;
    stHead.stTulipHead_V0.ucReq = stRow.ucReq;
    const size_t nRsp = stRow.ucReq == PROTO_RSP ? sizeof(tTulipCommRspHead) : 0;
    // The length covers the head, the common response head for responses, the body and TULIP_ETX;
    // a request with a 10-byte body gets sizeof(tTulipHead) + 11.
    stHead.ulLength = static_cast<uint32_t>(sizeof(stHead) + nRsp + vecBody.size() + 1);
    // Swapped before its bytes are copied, so the file holds the head as it travels on the wire.
    TulipHeadSwap(&stHead);
    std::vector<uint8_t> vec(reinterpret_cast<uint8_t*>(&stHead),
                             reinterpret_cast<uint8_t*>(&stHead) + sizeof(stHead));
    // A zero result makes the unpacker go on to decode the body instead of stopping after the
    // response head.
    vec.resize(vec.size() + nRsp, 0);  // ulRet 0
    vec.insert(vec.end(), vecBody.begin(), vecBody.end());
    vec.push_back(TULIP_ETX);
    return vec;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status is 2 for bad usage, 1 when any seed file cannot be written, 0 otherwise; fopen
    // does not create the two subdirectories, so they must already exist.
    if (argc != 2) {
        fputs("usage: make_codec_corpus <output directory>\n", stderr);
        return 2;
    }
    const std::string sDir = argv[1];
    for (uint32_t r = 0; r < g_ulTulipRecordCnt; ++r) {
        for (uint32_t ulCount : {1u, 2u}) {
            std::vector<uint8_t> vec = Encoding(*g_apstTulipRecords[r], ulCount);
            vec.insert(vec.begin(), static_cast<uint8_t>(r));  // the target's record selector
            const std::string sName = sDir + "/fuzz_codec_record_seeds/" +
                                      g_apstTulipRecords[r]->pszName + "-" +
                                      std::to_string(ulCount);
            if (!WriteFile(sName, vec))
                return 1;
        }
    }
    for (uint32_t i = 0; i < g_ulTulipCmdRecordCnt; ++i) {
        const tTulipCmdRecord& stRow = g_astTulipCmdRecords[i];
        // Names are the command number and its direction, for example "42-rsp".
        const std::string sName = sDir + "/fuzz_codec_packet_seeds/" + std::to_string(stRow.ulCmd) +
                                  (stRow.ucReq == PROTO_REQ ? "-req" : "-rsp");
        if (!WriteFile(sName, Packet(stRow)))
            return 1;
    }
    return 0;
}
