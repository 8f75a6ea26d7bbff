/*
 * Keeps the login user's groups: each call finds the user's list through MyGroupList, then adds,
 * changes or removes one group in it. Adding and modifying share their later steps:
 * SetNameAndVersion first, then FillRelation links users and facilities from both sides, and the
 * top group comes last. Modifying empties both relations before that filling, so the ID arrays are
 * the complete new membership and not additions. Failures leave as exceptions, partly after
 * objects were changed.
 */
#include "QorinObject/PersonalTools/HMyGroups.h"

#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HUserAdmin.h"

static HObjectRegister<HMyGroups> s_registerMyGroups("MyGroups");
static HObjectRegister<HMyGroup> s_registerMyGroup("MyGroup");

namespace {

// Shared by both link directions and by the lookup in EmptyRelation, so the relation emptied is
// the one that was filled.
constexpr int32_t kListKind = 3;

HTarget* RequireLoginUser() {
    RequireLoginUserID();
    return GetGeneralSystem()->GetLoginUser();
}

// The login user's list; made when `create`, else 501 when missing.
HCollection* MyGroupList(bool create) {
    HObject* list = GetOrCreateChild(RequireLoginUser(), "MyGroups", HTYPE_COLLECTION,
                                     create ? "MyGroups" : nullptr);
    return RequireCollection(list);
}

void SetNameAndVersion(HObject* group, const char* name) {
    group->SetString("Name", name != nullptr ? name : "");
    // Reads the stored value back, so a null name, stored as empty text above, is refused here
    // too. "Version" is not yet touched then.
    CheckNotBlank(HString(group->GetValue("Name").GetText()));
    group->SetTimeStamp("Version", GetGeneralSystem()->GetRequestTime());
}

// Appends the members of `collection` with those IDs to the group's
// relation `name`; each member first gets its own back relation.
void FillRelation(HObject* group, const char* name, const char* backName,
                  const char* collection, const uint32_t* ids, int32_t count) {
    if (count < 1 || ids == nullptr) return;
    HCollection* members = RequireCollection(GetGeneralSystem()->GetObject(collection));
    for (int32_t i = 0; i < count; ++i) {
        HObject* member = members->Lookup(ids[i]);
        if (member == nullptr) continue;
        // The two calls mirror each other: for users, the member gets "UserGroups" naming "Users",
        // and the group gets "Users" naming "UserGroups".
        GetOrCreateRelation(member, backName, kListKind, name, "Relation");
        // Fetched for each member: adding may reload the relation's owner.
        HCollection* relation =
            RequireCollection(GetOrCreateRelation(group, name, kListKind, backName, "Relation"));
        relation->Add(member);
    }
}

// Empties an existing relation; removing a member clears its back link.
void EmptyRelation(HObject* group, const char* name) {
    HObject* relation = RequireTarget(group)->GetRelationOfKind(name, kListKind);
    if (HCollection* members = AsCollection(relation)) members->RemoveAll();
}

}  // namespace

HMyGroups::HMyGroups(HDatabase* database) : HContainerList(database) {}
HMyGroups::~HMyGroups() = default;
const char* HMyGroups::GetClassName() { return "MyGroups"; }

HMyGroup::HMyGroup(HDatabase* database) : HTarget(database) {}
HMyGroup::~HMyGroup() = default;
const char* HMyGroup::GetClassName() { return "MyGroup"; }

const HValue& HMyGroup::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "IsMyGroup") == 0) {
        // Static because the method returns a reference, which has to outlive the call.
        static const HValue kOne(1);
        return kOne;
    }
    return HTarget::GetValue(name);
}

uint32_t AddMyGroup(const char* name, const uint32_t* userIDs, int32_t userCount,
                    const uint32_t* facilityIDs, int32_t facilityCount, bool makeTop) {
    HCollection* list = MyGroupList(true);
    HObject* group = NewObjectOfClass("MyGroup", RequireLoginUser());
    if (list->Add(group) == 0) throw HServerException(502);
    SetNameAndVersion(group, name);
    SetMyGroupUsers(group, userIDs, userCount);
    SetMyGroupFacilities(group, facilityIDs, facilityCount);
    // Comes last, so a blank name or a failed link leaves the user's top group setting alone.
    if (makeTop) SetUserTopGroup(GetGeneralSystem()->GetLoginUser(), group->GetOID());
    return group->GetOID();
}

int32_t ModifyMyGroup(uint32_t groupID, const char* name, const uint32_t* userIDs,
                      int32_t userCount, const uint32_t* facilityIDs, int32_t facilityCount,
                      bool makeTop) {
    HCollection* list = MyGroupList(false);
    HObject* group = list->Lookup(groupID);
    // The lookup covers only the login user's own list. The target test matters because
    // EmptyRelation needs an object with relations, and here nothing has changed yet.
    if (group == nullptr || AsTarget(group) == nullptr) throw HServerException(501);
    SetNameAndVersion(group, name);
    // With users 3 and 5 stored and 5 and 8 given, 3 loses its back link, 5 is removed and added
    // again, and 8 is new; the order is that of the array.
    EmptyRelation(group, "Users");
    EmptyRelation(group, "Facilities");
    SetMyGroupUsers(group, userIDs, userCount);
    SetMyGroupFacilities(group, facilityIDs, facilityCount);
    // False does not take the top rank away from a group that has it; the setting stays as it was.
    if (makeTop) SetUserTopGroup(GetGeneralSystem()->GetLoginUser(), group->GetOID());
    return 1;
}

int32_t RemoveMyGroup(uint32_t groupID) { return MyGroupList(false)->RemoveByOID(groupID); }

void SetMyGroupUsers(HObject* group, const uint32_t* userIDs, int32_t count) {
    // The first "Users" is the group's relation, the second the system collection in which the IDs
    // are looked up.
    FillRelation(group, "Users", "UserGroups", "Users", userIDs, count);
}

void SetMyGroupFacilities(HObject* group, const uint32_t* facilityIDs, int32_t count) {
    FillRelation(group, "Facilities", "FacilityGroups", "Facilities", facilityIDs, count);
}
