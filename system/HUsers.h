#ifndef SYSTEM_HUSERS_H_
#define SYSTEM_HUSERS_H_

// The suite's users and groups, stored in the main database: the root
// children "Users" (an HUsers list of HUser records) and "Groups" (an
// HGroups list of HGroup records). A record's object ID is the user or group
// ID used everywhere in the suite. Membership is kept on both sides as
// relations of kind 3: a user's "Groups" and a group's "Users". The database
// owns every object; the four classes are registered under their stored
// class names at start-up.

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDatabase;

// "Users": the list of all users.
class HUsers : public HContainerList {
public:
    explicit HUsers(HDatabase* database);
    ~HUsers() override;
    const char* GetClassName() override;
};

// "User": one user. Its mail address is the property "Mail".
class HUser : public HTarget {
public:
    explicit HUser(HDatabase* database);
    ~HUser() override;
    const char* GetClassName() override;
    // "MailAccount" (no case): the text of "Mail" before its first "@" (the
    // whole text without one; the empty value without "Mail"); never a
    // stored property of that name. Other names as HTarget.
    const HValue& GetValue(const char* name) override;
};

// "Groups": the list of all groups.
class HGroups : public HContainerList {
public:
    explicit HGroups(HDatabase* database);
    ~HGroups() override;
    const char* GetClassName() override;
};

// "Group": one group.
class HGroup : public HTarget {
public:
    explicit HGroup(HDatabase* database);
    ~HGroup() override;
    const char* GetClassName() override;
};

#endif  // SYSTEM_HUSERS_H_
