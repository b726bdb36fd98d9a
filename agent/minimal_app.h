// Stand-in application object of brisca-agent until the agent's main object
// exists: it sets up logging under the base directory (the directory of the
// executable) and runs the loop idle until SIGTERM.
#pragma once

#include <string>

#include "svr_app.h"

class CMinimalApp : public CSvrApp {
public:
    bool InitServer() override;

    // Directory of the running executable, empty when it cannot be read.
    static std::string ExeDir();
};
