// Abstract output of the logger: one message becomes one line.
#pragma once

namespace SEC {

class CLogDriver {
public:
    virtual ~CLogDriver() = default;
    // Writes prefix, message and suffix as one line (the driver adds the time
    // stamp and the line feed).
    virtual bool Write(const char* pszMsg, const char* pszPrefix, const char* pszSuffix) = 0;
    // True when Write can succeed; a driver may try to recover here.
    virtual bool IsReady() = 0;
};

}  // namespace SEC
