#ifndef SERVER_HGENERALSERVER_H_
#define SERVER_HGENERALSERVER_H_

// HGeneralServer is the suite's server: the server run with the maintenance
// window, login handling and page switching. The command-line tool's server
// derives from it. Seam: the maintenance window, login and page stages are
// added to this class with the login support; until then it runs as the base
// server does.

#include <cstdint>

#include "server/HServer.h"

class HGeneralServer : public HServer {
public:
    HGeneralServer() = default;
    ~HGeneralServer() override = default;

    // Sets the request method of the run (HServer::kMethod...).
    virtual void SetRequestMethod(int32_t method);
};

#endif  // SERVER_HGENERALSERVER_H_
