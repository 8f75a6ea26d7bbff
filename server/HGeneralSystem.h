#ifndef SERVER_HGENERALSYSTEM_H_
#define SERVER_HGENERALSYSTEM_H_

// HGeneralSystem is the system object of the suite's server: the base system
// object plus the main database, the login user and passwords. The data
// system and the command-line tool's system derive from it and answer the
// databases by name. Seam: the main database, login and password operations
// are added to this class with the login support.

#include "server/HSystem.h"

class HGeneralSystem : public HSystem {
public:
    HGeneralSystem() = default;
    ~HGeneralSystem() override = default;
};

#endif  // SERVER_HGENERALSYSTEM_H_
