#ifndef TOOL_HCLASSREGISTRATIONS_H_
#define TOOL_HCLASSREGISTRATIONS_H_

// The stored classes the tool's start-up registers, in their order, with the
// source that holds each registration. Every persistent class registers
// itself with a static HObjectRegister<T> beside its own code; a class whose
// module is not built yet has no registration, and the table says so. The
// core stored classes of the object database and the users and groups
// classes register themselves the same way and are not listed here.

#include <cstdint>

class HDatabase;

struct HClassRegistration {
    const char* className;        // "HAccess"
    const char* storedClassName;  // "Access"
    const char* registeredIn;     // "system/HAccess.cpp"; null: still missing
};

// The 60 entries, in start-up order.
const HClassRegistration* GetToolClassRegistrations(int32_t* count);

// How many entries have no registration yet (registeredIn null).
int32_t CountMissingClassRegistrations();

#endif  // TOOL_HCLASSREGISTRATIONS_H_
