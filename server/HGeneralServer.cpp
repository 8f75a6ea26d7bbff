#include "server/HGeneralServer.h"

void HGeneralServer::SetRequestMethod(int32_t method) { m_requestMethod = method; }
