/*
 * Narrows the run's system and server objects to their general classes and builds the two object
 * lookups on the general system. Each getter does the checked cast until it first succeeds, then
 * answers from a file-level pointer. Those pointers own nothing, so they have to be cleared before
 * the object behind them goes away or is replaced.
 */
#include "server/HObjectPath.h"

#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "server/HGeneralServer.h"
#include "server/HGeneralSystem.h"
#include "server/HServer.h"
#include "server/HSystem.h"

namespace {

HGeneralSystem* g_generalSystem = nullptr;
HGeneralServer* g_generalServer = nullptr;

}  // namespace

HGeneralSystem* GetGeneralSystem() {
    // A kept pointer is returned without asking HSystem again, so a new system object goes
    // unnoticed until the old one is forgotten.
    if (g_generalSystem != nullptr) return g_generalSystem;
    auto* general = dynamic_cast<HGeneralSystem*>(HSystem::GetSystem());
    if (general == nullptr) throw HServerException(101);
    g_generalSystem = general;
    return general;
}

HGeneralServer* GetGeneralServer() {
    if (g_generalServer != nullptr) return g_generalServer;
    auto* general = dynamic_cast<HGeneralServer*>(HServer::GetServer());
    if (general == nullptr) throw HServerException(101);
    g_generalServer = general;
    return general;
}

void ResetGeneralObjects() {
    g_generalSystem = nullptr;
    g_generalServer = nullptr;
}

void ForgetGeneralSystem(const HSystem* system) {
    // Destroying some other system leaves the kept one in place.
    if (g_generalSystem != nullptr && static_cast<HSystem*>(g_generalSystem) == system) {
        g_generalSystem = nullptr;
    }
}

void ForgetGeneralServer(const HServer* server) {
    if (g_generalServer != nullptr && static_cast<HServer*>(g_generalServer) == server) {
        g_generalServer = nullptr;
    }
}

HObject* NewObjectInDatabase(const char* className, const char* databaseName) {
    HObject* created = GetGeneralSystem()->CreateObject(className, databaseName);
    if (created == nullptr) throw HServerException(502);
    return created;
}

HObject* GetUserOrGroup(uint32_t userID, uint32_t groupID) {
    HGeneralSystem* system = GetGeneralSystem();
    // A user ID wins over a group ID: (5, 7) looks up user 5, (0, 7) group 7.
    bool group = userID == 0 && groupID != 0;
    HObject* collection =
        GetOrCreateChild(system, group ? "Groups" : "Users", HTYPE_COLLECTION, nullptr);
    return GetChildByOID(collection, group ? groupID : userID, HTYPE_TARGET);
}
