// The system object of the fuzz targets that run the modules without a web
// request: no transaction database, a fixed session cookie name and nothing
// to close or purge. A target that answers module look-ups derives from it.
#ifndef FUZZ_FUZZSYSTEM_H_
#define FUZZ_FUZZSYSTEM_H_

#include "server/HGeneralSystem.h"

namespace fuzz {

class FuzzSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "FUZZ"; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
};

}  // namespace fuzz

#endif  // FUZZ_FUZZSYSTEM_H_
