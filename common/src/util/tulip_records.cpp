/*
 * Builds g_apstTulipRecords, one description pointer per TULIP_RECORDS entry in that order (44 in
 * all), and finds descriptions by name.
 */
#include "tulip_records.h"

#include <cstring>

// The largest record: 28 bytes of head fields and the 10248-byte tDPRpData.
static_assert(sizeof(tDPRpUserDataReq) == 10276, "tDPRpUserDataReq is 10276 bytes in memory");
static_assert(sizeof(tDPRpData) == 10248, "tDPRpData is 10248 bytes in memory");

#define TULIP_DESC_PTR(NAME) &TulipDescOf<NAME>::stDesc,
const tTulipRecordDesc* const g_apstTulipRecords[] = {TULIP_RECORDS(TULIP_DESC_PTR)};
const uint32_t g_ulTulipRecordCnt = sizeof(g_apstTulipRecords) / sizeof(g_apstTulipRecords[0]);

// Linear strcmp scan in list order: the first match wins, and nullptr comes back when no name
// matches.
const tTulipRecordDesc* TulipFindRecord(const char* pszName) {
    for (uint32_t i = 0; i < g_ulTulipRecordCnt; ++i) {
        if (strcmp(g_apstTulipRecords[i]->pszName, pszName) == 0)
            return g_apstTulipRecords[i];
    }
    return nullptr;
}
