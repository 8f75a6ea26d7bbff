/*
 * Keeps the login user's card groups by working on the object graph directly: a group is found or
 * made in the user's group list of one book, changed, and stamped with the request time. Names are
 * checked before anything is stored, so a refused call leaves the groups as they were. Moving a
 * card walks all groups of the card's own book, since membership is held in each group's list.
 */
#include "QorinObject/Address/HAddressGroups.h"

#include <vector>

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

}  // namespace

uint32_t AddPersonalGroup(uint32_t bookID, const HValue& name) {
    // Checked first: a refused name leaves no nameless group behind.
    CheckNotBlank(HString(name.GetText()));
    HObject* groups = GetPersonalGroups(bookID);
    HObject* group = NewObjectOfClass("Object", groups);
    // The group joins the list before it gets its values; if the list refuses it, 502 is raised
    // and no ID is answered.
    if (!RequireCollection(groups)->Add(group)) throw HServerException(502);
    group->SetValue("Name", name);
    group->SetValue("Version", RequestTime());
    return group->GetOID();
}

int32_t RenamePersonalGroup(uint32_t bookID, uint32_t groupID, const HValue& name) {
    // The group is looked up first, so a call with both an unknown group and a blank name reports
    // the group.
    HObject* group = GetPersonalGroup(bookID, groupID);
    CheckNotBlank(HString(name.GetText()));
    group->SetValue("Name", name);
    group->SetValue("Version", RequestTime());
    return 1;
}

int32_t DeletePersonalGroup(uint32_t bookID, uint32_t groupID) {
    HObject* view = GetPersonalView();
    if (view->GetValue("GID").GetDWord() == groupID) view->RemoveValue("GID");
    return RequireCollection(GetPersonalGroups(bookID))->RemoveByOID(groupID);
}

// The book comes from the card, not from the caller. With the card in group A and B's ID given, A
// loses the card, B gains it and both get a new "Version"; a group that never held the card stays
// as it is. An ID that matches no group works like 0.
int32_t SetPersonGroup(uint32_t personID, uint32_t groupID) {
    HObject* person = GetPersonCard(personID);
    if (!IsPersonCardVisible(personID)) throw HServerException(10103);
    HObject* book = RequireTarget(person)->GetRelation("Book");
    HCollection* groups =
        RequireCollection(GetPersonalGroups(book == nullptr ? 0 : book->GetOID()));
    // The groups are gathered first, so that the second loop can create relations and change lists
    // with no iterator open over the groups.
    std::vector<HObject*> all;
    for (HIterator* it = groups->GetIterator(); it != nullptr && it->HasNext();) {
        if (HObject* group = it->GetNext()) all.push_back(group);
    }
    for (HObject* group : all) {
        if (group->GetOID() == groupID) {
            HObject* list = GetOrCreateRelation(group, "PersonIndex", 3, "AUGPs", "AddressPersonList");
            GetOrCreateRelation(person, "AUGPs", 3, "PersonIndex", "Relation");
            RequireCollection(list)->Add(person);
            group->SetValue("Version", RequestTime());
            continue;
        }
        // Looked up without creating, so a group that never held a card gets no empty list here.
        HObject* list = RequireTarget(group)->GetRelationOfKind("PersonIndex", 3);
        if (list == nullptr || !RequireCollection(list)->ContainsOID(personID)) continue;
        RequireCollection(list)->RemoveByOID(personID);
        group->SetValue("Version", RequestTime());
    }
    return 1;
}
