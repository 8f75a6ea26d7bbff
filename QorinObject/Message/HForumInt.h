#ifndef QORINOBJECT_MESSAGE_HFORUMINT_H_
#define QORINOBJECT_MESSAGE_HFORUMINT_H_

// Private to the message module's sources: interface casts, the login user
// and the request time, shared by the forum and message-writing code.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace message_int {

inline HCollection* CollectionOf(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

inline HMap* MapOf(HObject* object) {
    return object != nullptr ? static_cast<HMap*>(object->QueryType(HTYPE_MAP)) : nullptr;
}

inline HVector* VectorOf(HObject* object) {
    return object != nullptr ? static_cast<HVector*>(object->QueryType(HTYPE_VECTOR)) : nullptr;
}

inline HTarget* TargetOf(HObject* object) {
    return object != nullptr ? static_cast<HTarget*>(object->QueryType(HTYPE_TARGET)) : nullptr;
}

// The login user's object ID, 0 when nobody is logged in.
using ::LoginUserID;

inline HValue IntValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

inline HValue RequestTimeValue() {
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return now;
}

// A run started by a web request; the command line is never refused.
inline bool IsFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

// Page callers must be administrators (10104).
inline void RequireAdministratorFromPage() {
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
}

// The system's collection of that name ("Users", "Groups"), or null.
inline HCollection* SystemCollection(const char* name) {
    return CollectionOf(GetGeneralSystem()->GetObject(name));
}

}  // namespace message_int

#endif  // QORINOBJECT_MESSAGE_HFORUMINT_H_
