/*
 * Marks the login user's Message elements with plain values and keeps two time-keyed indexes of
 * them: the cabinet's set of messages still to be confirmed, and one record per writer. Value and
 * index are separate steps: SetMessageUnconfirmed only sets the value, so a caller that wants the
 * element in the set must also call AddToUnconfirmedMessages. The set is filed by "MTime", so
 * whoever changes that time has to re-key the entry. Confirming undoes both steps, for the element
 * and for its copies in "Elements".
 */
#include "QorinObject/MyFolder/HMessageElementMarks.h"

#include <vector>

#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

constexpr int32_t kMapKind = 4;
// Kind of the element's own end of a keyed relation; its link item holds the key the element is
// filed under.
constexpr int32_t kKeyedLinkKind = 5;
constexpr const char* kUnconfirmedLink = myfolder_names::kUnconfirmedLink;

// GetUnconfirmedMessages makes a missing set, so 501 here means that what came back does not
// answer as a map.
HMap* UnconfirmedMap() {
    HMap* map = AsMap(GetUnconfirmedMessages());
    if (map == nullptr) throw HServerException(501);
    return map;
}

// Every object filed in a time-keyed map under key, loaded. Collected
// before the caller changes any of them.
std::vector<HObject*> MembersUnder(HObject* map, const HValue& key) {
    // One key can hold several elements, so Lookup yields a collection of rows. A key without rows
    // gives an empty vector, not an error.
    std::vector<HObject*> members;
    HMap* entries = AsMap(map);
    HObject* rows = entries != nullptr ? entries->Lookup(key) : nullptr;
    auto* collection =
        rows != nullptr ? static_cast<HCollection*>(rows->QueryType(HTYPE_COLLECTION)) : nullptr;
    if (collection == nullptr) return members;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (HObject* member = it->GetNext()) members.push_back(member);
    }
    return members;
}

// Drops the value and the set entry together, so that an element without "Unconfirmed" does not
// stay listed as waiting.
void ClearOne(HObject* element) {
    if (!IsMessageElement(element)) return;
    element->RemoveValue("Unconfirmed");
    RemoveFromUnconfirmedMessages(element);
}

}  // namespace

void SetMessageUnconfirmed(HObject* element) {
    if (IsMessageElement(element)) element->SetInt("Unconfirmed", 1);
}

void ClearMessageUnconfirmed(uint32_t elementID, uint32_t eID, const HValue& key) {
    HTarget* element = GetMyFolderElementByID(elementID);
    // The named element is confirmed whatever eID and key say; those two only select the further
    // copies below.
    ClearOne(element);
    // Copies of one message share its "EID" only within one message store:
    // messages of different pool files filed in one request share the key
    // and may share an object ID, and must not confirm each other.
    const uint32_t dbid = element->GetValue("DBID").GetDWord();
    for (HObject* copy : MembersUnder(GetMyFolderMap(), key)) {
        if (copy->GetOID() == element->GetOID()) continue;
        if (copy->GetValue("EID").GetDWord() != eID) continue;
        if (copy->GetValue("DBID").GetDWord() != dbid) continue;
        ClearOne(copy);
    }
}

void SetUseConfirm(HObject* element, bool on) {
    if (IsMessageElement(element)) element->SetInt("UseConfirm", on ? 1 : 0);
}

void SetMessageOut(HObject* element, bool on) {
    if (IsMessageElement(element)) element->SetInt("Out", on ? 1 : 0);
}

HObject* GetUnconfirmedMessages() {
    return GetOrCreateRelation(GetPersonalCabinet(), myfolder_names::kUnconfirmedMessages,
                               kMapKind, kUnconfirmedLink, "TimeStampRelation");
}

int32_t AddToUnconfirmedMessages(HObject* element, const HValue& key) {
    if (!IsMessageElement(element)) return 0;
    return UnconfirmedMap()->Add(key, element);
}

// Several elements may share oldKey, so elementID picks the entry to move. oldKey must be the time
// it is filed under, read before "MTime" is overwritten.
int32_t RekeyUnconfirmedMessage(const HValue& oldKey, uint32_t elementID, const HValue& newKey) {
    return UnconfirmedMap()->ChangeKey(oldKey, elementID, newKey);
}

int32_t RemoveFromUnconfirmedMessages(HObject* element) {
    HTarget* target = AsTarget(element);
    if (target == nullptr || !IsMessageElement(element)) return 0;
    HMap* map = UnconfirmedMap();
    // The usual case: the entry sits under the current "MTime". If it was filed under 100 and
    // "MTime" is now 120, this answers 0 and the key 100 from the back link is used below.
    if (map->RemoveEntry(target->GetValue("MTime"), target->GetOID()) != 0) return 1;
    // An element whose "MTime" moved without its entry being re-keyed still
    // leaves the set: its back link holds the key it is filed under.
    HRelationItem* link = nullptr;
    if (target->GetRelationOfKind(kUnconfirmedLink, kKeyedLinkKind, &link) == nullptr ||
        link == nullptr) {
        return 0;
    }
    // Copied out of the link first, because the removal takes away the very relation this key
    // belongs to.
    const HValue filedUnder = link->key;
    return map->RemoveEntry(filedUnder, target->GetOID());
}

HObject* GetPersonalUsers() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return GetOrCreateChild(personal, "Users", HTYPE_MAP, "DWordMap");
}

HObject* GetPersonalUserEntry(uint32_t userID) {
    HObject* users = GetPersonalUsers();
    HMap* map = AsMap(users);
    if (map == nullptr) throw HServerException(101);
    const HValue key(static_cast<int32_t>(userID));
    if (HObject* entry = map->Lookup(key)) return entry;
    // The answer of Add is not looked at: the second Lookup decides, and a map that did not take
    // the entry ends in 101.
    map->Add(key, NewObjectOfClass("Object", users));
    HObject* entry = map->Lookup(key);
    if (entry == nullptr) throw HServerException(101);
    return entry;
}

int32_t AddToSenderSentDist(HObject* element) {
    HTarget* target = AsTarget(element);
    // An object ID of 0 means the element is not stored yet, and the duplicate check below
    // compares object IDs.
    if (target == nullptr || target->GetOID() == 0 || !IsMessageElement(element)) return 0;
    HTarget* entry = AsTarget(GetPersonalUserEntry(target->GetValue("UID").GetDWord()));
    if (entry == nullptr) throw HServerException(101);
    const uint32_t dbid = target->GetValue("DBID").GetDWord();
    const uint32_t eid = target->GetValue("EID").GetDWord();
    // "Sent" is asked by message ID alone, which identifies a message only within one store; an
    // element from a pool file therefore skips this check.
    if (dbid == 0) {
        HMap* sent = AsMap(entry->GetRelationOfKind("Sent", kMapKind));
        if (sent != nullptr && sent->ContainsKey(HValue(static_cast<int32_t>(eid))) != 0) return 1;
    }
    const HValue key = target->GetValue("CTime");
    HObject* dist = GetOrCreateRelation(entry, "SentDist", kMapKind, "User", "TimeStampRelation");
    HMap* map = AsMap(dist);
    if (map == nullptr) throw HServerException(501);
    // Copies of one message share its "CTime", so only the rows under that key need comparing.
    // With DBID 0, EID 42 already recorded, a second element with 0 and 42 answers 1 and adds
    // nothing, while DBID 3, EID 42 is filed as a message of its own.
    for (HObject* recorded : MembersUnder(dist, key)) {
        if (recorded->GetOID() == target->GetOID()) return 1;
        if (IsMessageElement(recorded) && recorded->GetValue("DBID").GetDWord() == dbid &&
            recorded->GetValue("EID").GetDWord() == eid) {
            return 1;
        }
    }
    return map->Add(key, element);
}
