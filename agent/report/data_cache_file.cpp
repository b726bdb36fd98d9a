#include "data_cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "agent_framework/appframe/agent_log.h"
#include "base/result_codes.h"
#include "cache_entry.h"
#include "data_cache_mgr.h"
#include "agent/file_util.h"
#include "util/tulip_head.h"

namespace DataCacheFile {

namespace {

constexpr char MAGIC[8] = {'S', 'A', 'D', 'C', 'A', 'C', 'H', 'E'};

// Host byte order: the file never leaves the host.
struct tFileHead {
    char acMagic[8];
    uint32_t ulCrc;  // over the rest of the head and the data
    uint32_t ulVersion;
    uint32_t ulPkgCnt;
    uint32_t ulDataLen;
};
static_assert(sizeof(tFileHead) == 24, "the file head is 24 bytes");
constexpr size_t CRC_FROM = offsetof(tFileHead, ulVersion);

// No more packages than the largest cache could hold: a corrupt count is
// not believed beyond that.
constexpr uint32_t MAX_PKG_CNT = CDataCacheMgr::MAX_SIZE / sizeof(tTulipHead);

uint32_t Crc(const tFileHead& stHead, const char* pData, uint32_t ulLen) {
    uLong ulCrc = crc32(0L, Z_NULL, 0);
    ulCrc = crc32(ulCrc, reinterpret_cast<const Bytef*>(&stHead) + CRC_FROM,
                  static_cast<uInt>(sizeof(stHead) - CRC_FROM));
    ulCrc = crc32(ulCrc, reinterpret_cast<const Bytef*>(pData), ulLen);
    return static_cast<uint32_t>(ulCrc);
}

// Makes the rename itself durable.
void SyncDirOf(const char* pszPath) {
    std::string sDir(pszPath);
    const size_t uSlash = sDir.rfind('/');
    sDir = uSlash == std::string::npos ? "." : sDir.substr(0, uSlash == 0 ? 1 : uSlash);
    const int iFd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iFd < 0)
        return;
    fsync(iFd);
    close(iFd);
}

bool WriteFile(const char* pszPath, const tFileHead& stHead, const char* pData) {
    CReplaceFile oFile(pszPath, 0600);
    FILE* pFile = oFile.File();
    // A temporary file left by a crash keeps its mode: set it again.
    if (pFile == nullptr || fchmod(fileno(pFile), 0600) != 0)
        return false;
    fwrite(&stHead, sizeof(stHead), 1, pFile);
    fwrite(pData, 1, stHead.ulDataLen, pFile);
    if (!oFile.Finish() || !oFile.Replace())
        return false;
    SyncDirOf(pszPath);
    return true;
}

// Why a file read whole cannot be used; null when it can.
const char* Refusal(const std::string& sFile, tFileHead* pstHead) {
    if (sFile.size() < sizeof(tFileHead))
        return "truncated head";
    memcpy(pstHead, sFile.data(), sizeof(*pstHead));
    if (memcmp(pstHead->acMagic, MAGIC, sizeof(MAGIC)) != 0)
        return "not a cache file";
    if (pstHead->ulVersion != VERSION)
        return "another format version";
    if (sFile.size() - sizeof(tFileHead) != pstHead->ulDataLen)
        return "truncated or overlong";
    if (Crc(*pstHead, sFile.data() + sizeof(tFileHead), pstHead->ulDataLen) != pstHead->ulCrc)
        return "checksum mismatch";
    return nullptr;
}

// Appends the entries to the cache while they are valid and fit.
uint32_t Restore(CDataCacheMgr& oCache, const char* pData, uint32_t ulLen, uint32_t ulCnt) {
    uint32_t ulDone = 0;
    uint32_t ulAt = 0;
    while (ulDone < ulCnt) {
        const uint32_t ulEntry = CacheEntry::StoredLen(pData + ulAt, ulLen - ulAt);
        if (ulEntry == 0 || oCache.AddEntry(pData + ulAt, ulEntry) != AG_RT_OK)
            break;
        ulAt += ulEntry;
        ++ulDone;
    }
    return ulDone;
}

}  // namespace

uint32_t Save(const CDataCacheMgr& oCache, const char* pszPath) {
    tFileHead stHead = {};
    memcpy(stHead.acMagic, MAGIC, sizeof(MAGIC));
    stHead.ulVersion = VERSION;
    stHead.ulPkgCnt = oCache.GetPkgCnt();
    const char* pData = oCache.Waiting(&stHead.ulDataLen);
    if (stHead.ulPkgCnt == 0)
        return 0;
    stHead.ulCrc = Crc(stHead, pData, stHead.ulDataLen);
    if (!WriteFile(pszPath, stHead, pData)) {
        AGENT_LOG(ERR, "cannot keep the cached data in %s: %s", pszPath, strerror(errno));
        return 0;
    }
    AGENT_LOG(WARN, "kept %u cached data packages (%u bytes) in %s", stHead.ulPkgCnt,
              stHead.ulDataLen, pszPath);
    return stHead.ulPkgCnt;
}

uint32_t Load(CDataCacheMgr& oCache, const char* pszPath) {
    // A save cut short by a crash leaves its temporary file: never read.
    unlink((std::string(pszPath) + ".tmp").c_str());
    std::string sFile;
    const bool bRead = ReadWholeFile(pszPath, sFile, sizeof(tFileHead) + CDataCacheMgr::MAX_SIZE);
    if (!bRead && errno == ENOENT)
        return 0;
    tFileHead stHead = {};
    const char* pszWhy = bRead ? Refusal(sFile, &stHead) : "unreadable or too large";
    if (pszWhy == nullptr && unlink(pszPath) != 0)
        pszWhy = "cannot be removed";  // kept, it could be replayed twice
    else if (pszWhy != nullptr)
        unlink(pszPath);
    SyncDirOf(pszPath);
    const uint32_t ulCnt = stHead.ulPkgCnt < MAX_PKG_CNT ? stHead.ulPkgCnt : MAX_PKG_CNT;
    const uint32_t ulDone = pszWhy == nullptr ? Restore(oCache, sFile.data() + sizeof(tFileHead),
                                                        stHead.ulDataLen, ulCnt)
                                              : 0;
    if (ulDone < ulCnt)
        CDataCacheMgr::CountUntypedLoss(ulCnt - ulDone);
    if (pszWhy != nullptr)
        AGENT_LOG(ERR, "cached data file %s ignored (%s): %u packages lost", pszPath, pszWhy,
                  ulCnt);
    else
        AGENT_LOG(WARN, "restored %u of %u cached data packages from %s", ulDone, ulCnt, pszPath);
    return ulDone;
}

}  // namespace DataCacheFile
