#include "QorinObject/Address/HAddressGroups.h"

#include <vector>

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

HCollection* AsCollection(HObject* object) {
    auto* collection = object == nullptr
                           ? nullptr
                           : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) throw HServerException(501);
    return collection;
}

HTarget* AsTarget(HObject* object) {
    auto* target =
        object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    if (target == nullptr) throw HServerException(501);
    return target;
}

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
    if (!AsCollection(groups)->Add(group)) throw HServerException(502);
    group->SetValue("Name", name);
    group->SetValue("Version", RequestTime());
    return group->GetOID();
}

int32_t RenamePersonalGroup(uint32_t bookID, uint32_t groupID, const HValue& name) {
    HObject* group = GetPersonalGroup(bookID, groupID);
    CheckNotBlank(HString(name.GetText()));
    group->SetValue("Name", name);
    group->SetValue("Version", RequestTime());
    return 1;
}

int32_t DeletePersonalGroup(uint32_t bookID, uint32_t groupID) {
    HObject* view = GetPersonalView();
    if (view->GetValue("GID").GetDWord() == groupID) view->RemoveValue("GID");
    return AsCollection(GetPersonalGroups(bookID))->RemoveByOID(groupID);
}

int32_t SetPersonGroup(uint32_t personID, uint32_t groupID) {
    HObject* person = GetPersonCard(personID);
    if (!IsPersonCardVisible(personID)) throw HServerException(10103);
    HObject* book = AsTarget(person)->GetRelation("Book");
    HCollection* groups = AsCollection(GetPersonalGroups(book == nullptr ? 0 : book->GetOID()));
    std::vector<HObject*> all;
    for (HIterator* it = groups->GetIterator(); it != nullptr && it->HasNext();) {
        if (HObject* group = it->GetNext()) all.push_back(group);
    }
    for (HObject* group : all) {
        if (group->GetOID() == groupID) {
            HObject* list = GetOrCreateRelation(group, "PersonIndex", 3, "AUGPs", "AddressPersonList");
            GetOrCreateRelation(person, "AUGPs", 3, "PersonIndex", "Relation");
            AsCollection(list)->Add(person);
            group->SetValue("Version", RequestTime());
            continue;
        }
        HObject* list = AsTarget(group)->GetRelationOfKind("PersonIndex", 3);
        if (list == nullptr || !AsCollection(list)->ContainsOID(personID)) continue;
        AsCollection(list)->RemoveByOID(personID);
        group->SetValue("Version", RequestTime());
    }
    return 1;
}
