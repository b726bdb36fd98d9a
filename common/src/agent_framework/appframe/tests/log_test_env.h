// Helpers shared by the logging tests: a private monitor segment key, a
// temporary directory, a settable clock.
#pragma once

#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

namespace logtest {

// A fresh directory under /tmp, removed with its files at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_sPath; }
    std::string File(const std::string& sName) const { return m_sPath + "/" + sName; }
    // Sorted names of the entries.
    std::vector<std::string> List() const;

private:
    std::string m_sPath;
};

std::string ReadFile(const std::string& sPath);
bool FileExists(const std::string& sPath);

// Installs a clock fixed at the given local time (TZ is UTC in these tests).
void SetFakeClock(int iYear, int iMon, int iDay, int iHour, int iMin, int iSec, long lUsec = 0);
// Back to the wall clock.
void ResetClock();

}  // namespace logtest
