// tulip-pkt: prints one protocol packet as JSON, or builds its wire bytes
// from that JSON.
//
//   tulip-pkt decode [--key HEX32] [--old] [FILE]
//   tulip-pkt encode [--key HEX32] [--old] [FILE]
//
// Input comes from FILE or standard input. Any failure prints one line,
// "tulip-pkt: <code> <text>: <detail>", on standard error and exits with 1;
// nothing is written to standard output then.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent_framework/appframe/log.h"
#include "pkt_json.h"
#include "pkt_wire.h"
#include "base/result_codes.h"

namespace {

// Larger inputs are refused before parsing; a packet is at most 16384 bytes
// and its JSON a few times that.
constexpr size_t kMaxInput = 4u << 20;

struct tOptions {
    bool bEncode = false;
    bool bOld = false;
    bool bKey = false;
    uint8_t aucKey[16] = {};
    const char* pszFile = nullptr;
};

int Usage() {
    fputs("usage: tulip-pkt decode|encode [--key HEX32] [--old] [FILE]\n", stderr);
    return 2;
}

int Report(const tPktError& stErr) {
    fprintf(stderr, "tulip-pkt: %u %s: %s\n", stErr.ulCode, GetErrMsg(stErr.ulCode),
            stErr.sDetail.c_str());
    return 1;
}

bool ParseArgs(int argc, char** argv, tOptions* pst) {
    if (argc < 2)
        return false;
    if (strcmp(argv[1], "encode") == 0) {
        pst->bEncode = true;
    } else if (strcmp(argv[1], "decode") != 0) {
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        std::vector<uint8_t> vecKey;
        if (strcmp(argv[i], "--old") == 0) {
            pst->bOld = true;
        } else if (strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            if (!FromHex(argv[++i], &vecKey) || vecKey.size() != sizeof(pst->aucKey))
                return false;
            memcpy(pst->aucKey, vecKey.data(), sizeof(pst->aucKey));
            pst->bKey = true;
        } else if (argv[i][0] != '-' && pst->pszFile == nullptr) {
            pst->pszFile = argv[i];
        } else {
            return false;
        }
    }
    return true;
}

bool ReadInput(const char* pszFile, std::vector<uint8_t>* pvec, tPktError* pstErr) {
    FILE* pf = pszFile != nullptr ? fopen(pszFile, "rb") : stdin;
    if (pf == nullptr) {
        *pstErr = {AG_RT_FILE_OPEN_ERR, std::string(pszFile) + ": " + strerror(errno)};
        return false;
    }
    uint8_t auc[65536];
    size_t n;
    while ((n = fread(auc, 1, sizeof(auc), pf)) > 0 && pvec->size() <= kMaxInput)
        pvec->insert(pvec->end(), auc, auc + n);
    const bool bErr = ferror(pf) != 0;
    if (pf != stdin)
        fclose(pf);
    if (bErr || pvec->size() > kMaxInput) {
        *pstErr = {AG_RT_FILE_READ_ERR, bErr ? "read error" : "input too large"};
        return false;
    }
    return true;
}

// Only names and hexadecimal text: the replacing handler never has to act,
// and it keeps dump from throwing.
std::string Dump(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool Decode(const tOptions& stOpt, const std::vector<uint8_t>& vecIn, std::string* ps,
            tPktError* pstErr) {
    if (stOpt.bOld) {
        tOldPacket stPkt;
        if (!DecodeOld(vecIn, &stPkt, pstErr))
            return false;
        *ps = Dump(OldToJson(stPkt));
        return true;
    }
    tV5Packet stPkt;
    if (!DecodeV5(vecIn, stOpt.bKey ? stOpt.aucKey : nullptr, &stPkt, pstErr))
        return false;
    *ps = Dump(V5ToJson(stPkt));
    return true;
}

bool Encode(const tOptions& stOpt, const std::vector<uint8_t>& vecIn, std::vector<uint8_t>* pvec,
            tPktError* pstErr) {
    // The non-throwing parser: a syntax error gives a discarded value.
    const Json j = Json::parse(vecIn.begin(), vecIn.end(), nullptr, false);
    if (j.is_discarded()) {
        *pstErr = {AG_RT_PACK_ERR, "input is not valid JSON"};
        return false;
    }
    if (stOpt.bOld) {
        tOldPacket stPkt;
        return JsonToOld(j, &stPkt, pstErr) && EncodeOld(stPkt, pvec, pstErr);
    }
    tV5Packet stPkt;
    return JsonToV5(j, &stPkt, pstErr) &&
           EncodeV5(stPkt, stOpt.bKey ? stOpt.aucKey : nullptr, pvec, pstErr);
}

bool WriteAll(const void* p, size_t n) {
    return fwrite(p, 1, n, stdout) == n && fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The library's own log lines would mix with the tool's output.
    SEC::CLog::Instance().SetLevel(LOG_LVL_ASSERT << 1);
    tOptions stOpt;
    if (!ParseArgs(argc, argv, &stOpt))
        return Usage();
    tPktError stErr;
    std::vector<uint8_t> vecIn;
    if (!ReadInput(stOpt.pszFile, &vecIn, &stErr))
        return Report(stErr);

    // Everything is built in memory first, so a failure never leaves a
    // partial object or packet on standard output.
    std::string sJson;
    std::vector<uint8_t> vecWire;
    const bool bOk = stOpt.bEncode ? Encode(stOpt, vecIn, &vecWire, &stErr)
                                   : Decode(stOpt, vecIn, &sJson, &stErr);
    if (!bOk)
        return Report(stErr);
    const bool bWritten = stOpt.bEncode ? WriteAll(vecWire.data(), vecWire.size())
                                        : WriteAll(sJson.data(), sJson.size());
    if (!bWritten)
        return Report({AG_RT_FILE_WRITE_ERR, "standard output"});
    return 0;
}
