#ifndef QORINOBJECT_MESSAGE_HFORUMINT_H_
#define QORINOBJECT_MESSAGE_HFORUMINT_H_

// Private to the message module's sources: the login user, the request
// time and the page checks shared by the forum and message-writing code.

#include <cstdint>

#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace message_int {

// The login user's object ID, 0 when nobody is logged in.
using ::LoginUserID;
// The request time as a time-stamp value.
using ::RequestTimeValue;

inline HValue IntValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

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
    return AsCollection(GetGeneralSystem()->GetObject(name));
}

}  // namespace message_int

#endif  // QORINOBJECT_MESSAGE_HFORUMINT_H_
