#include "conn_services.h"

#include "inner_svc_msg.h"
#include "service_registry.h"

void RegisterConnServices() {}
