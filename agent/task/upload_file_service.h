// CUploadFileService (command 604 from the file server): answers one section
// of a file an upload action registered (upload_registry.h), read from the
// copy in the temporary directory. It finishes within OnStart. A request
// naming a file no running upload of that task registered, a length that
// does not match, or a read that fails ends the service without an answer
// (the file server's own timeout covers it).
#pragma once

#include "agent/conn/common_service.h"

class CUploadFileService : public CCommonService {
public:
    // Sections are at most this long.
    static constexpr uint32_t MAX_SEC_SIZE = 10240;

    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    void OnFinish(int iErrCode) override;

private:
    // Reads the section and answers; the result to end with.
    int ServeSection(const struct tUplFileSecReq& stReq, int iFd);
};
