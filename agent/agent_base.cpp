// Construction and the seams of the agent main object.
#include "agent_base.h"

#include <unistd.h>

namespace {
CAgentBase* s_pAgent = nullptr;
}  // namespace

CAgentBase::CAgentBase() {
    s_pAgent = this;
}

CAgentBase::~CAgentBase() {
    if (s_pAgent == this)
        s_pAgent = nullptr;
    if (m_iPidFd >= 0)
        close(m_iPidFd);
}

CAgentBase* CAgentBase::Instance() {
    return s_pAgent;
}

CConnRoute& CAgentBase::Route() {
    static CConnRoute s_oRoute;
    return s_oRoute;
}
