#ifndef SERVER_HOBJECTPATH_H_
#define SERVER_HOBJECTPATH_H_

// Object paths that start from the run's system and server objects. The
// steps over stored objects (GetOrCreateChild and its siblings) live with the
// object database and are included here, so that framework code and modules
// include one header for every path step. Failures are HServerException
// without source location: 101, 501 and 502 as for the stored steps.

#include <cstdint>

#include "odb/HObjectPath.h"

class HGeneralServer;
class HGeneralSystem;
class HObject;
class HServer;
class HSystem;

// A new object of the registered stored class in the system database of that
// name ("Tamvik", "Calendar", ...), made by the general system object;
// 502 when it answers none.
HObject* NewObjectInDatabase(const char* className, const char* databaseName);

// With user ID 0 and a group ID, that group of the system object's "Groups"
// collection; otherwise that user of its "Users" collection. 501 when the
// collection or the member is missing (so (0, 0) is 501).
HObject* GetUserOrGroup(uint32_t userID, uint32_t groupID);

// The run's system object as the general system, the run's server object as
// the general server: 501 when there is none, 101 when it is of another
// class. The first success is kept for the process.
HGeneralSystem* GetGeneralSystem();
HGeneralServer* GetGeneralServer();

// Forgets the kept objects (tests, and a process that builds a new run).
void ResetGeneralObjects();
// Forgets a kept object that is being destroyed, so that no caller is handed
// a dangling pointer.
void ForgetGeneralSystem(const HSystem* system);
void ForgetGeneralServer(const HServer* server);

#endif  // SERVER_HOBJECTPATH_H_
