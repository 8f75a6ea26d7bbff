#ifndef QORINOBJECT_PERSONALTOOLS_HMYGROUPS_H_
#define QORINOBJECT_PERSONALTOOLS_HMYGROUPS_H_

// My groups: a user's private groups of users and facilities. The list
// ("MyGroups", an ordered list that deletes what it removes) is the child
// "MyGroups" of the user's record in the system's "Users"; each group
// ("MyGroup") holds "Name", "Version" (the request time of its last change)
// and the two-way relations "Users" (back link "UserGroups" on each user)
// and "Facilities" (back link "FacilityGroups" on each facility), both kind
// 3, class "Relation". One group may be the user's top group.
//
// Failures: HServerException 10102 nobody logged in, 10204 a blank name,
// 501 a missing "MyGroups" list or a group that is not the user's.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HMyGroups : public HContainerList {
public:
    explicit HMyGroups(HDatabase* database);
    ~HMyGroups() override;

    const char* GetClassName() override;
};

class HMyGroup : public HTarget {
public:
    explicit HMyGroup(HDatabase* database);
    ~HMyGroup() override;

    // "IsMyGroup" (any case) answers the integer 1, whatever is stored under
    // that name; other names as stored.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
};

// A new group at the end of the login user's list (made when missing): its
// object ID. The name is checked after the group joined the list; a blank
// one raises 10204 and the failed request is not committed. A count below
// 1 leaves the group without that relation. makeTop makes it the user's
// top group.
uint32_t AddMyGroup(const char* name, const uint32_t* userIDs, int32_t userCount,
                    const uint32_t* facilityIDs, int32_t facilityCount, bool makeTop);
// Renames the login user's group and refills both relations (emptied, kept,
// refilled; users and facilities no longer listed lose their back link). 1.
int32_t ModifyMyGroup(uint32_t groupID, const char* name, const uint32_t* userIDs,
                      int32_t userCount, const uint32_t* facilityIDs, int32_t facilityCount,
                      bool makeTop);
// Removes (and deletes) the group from the login user's list; the list's
// answer.
int32_t RemoveMyGroup(uint32_t groupID);
// Appends the system users (facilities) of those IDs, in array order, to the
// group's relation (made when missing); unknown IDs are skipped. Nothing for
// a count below 1.
void SetMyGroupUsers(HObject* group, const uint32_t* userIDs, int32_t count);
void SetMyGroupFacilities(HObject* group, const uint32_t* facilityIDs, int32_t count);

#endif  // QORINOBJECT_PERSONALTOOLS_HMYGROUPS_H_
