/*
 * Every search here loads all elements filed under one time key and takes the first that fits, in
 * the collection's order. The outcome has two levels: an exception with code 101 when the key
 * yields no elements, null when none of them fits. FindMessageElementOf folds both into null for
 * callers that only ask whether the user has a copy.
 */
#include "QorinObject/Message/HMessageElementLookup.h"

#include <vector>

#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"

namespace {

// The elements filed under key, loaded; 101 when nothing is filed there or
// the entries are no collection.
std::vector<HObject*> FiledUnder(HObject* map, const HValue& key) {
    // Null falls through each step, so a null map, an unknown key and an entry of another kind all
    // end at the one throw below.
    HMap* entries = map != nullptr ? static_cast<HMap*>(map->QueryType(HTYPE_MAP)) : nullptr;
    HObject* rows = entries != nullptr ? entries->Lookup(key) : nullptr;
    auto* collection =
        rows != nullptr ? static_cast<HCollection*>(rows->QueryType(HTYPE_COLLECTION)) : nullptr;
    if (collection == nullptr) throw HServerException(101);
    std::vector<HObject*> members;
    HIterator* walk = collection->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        if (HObject* member = walk->GetNext()) members.push_back(member);
    }
    // An empty collection counts as nothing filed, so a returned vector has at least one element.
    if (members.empty()) throw HServerException(101);
    return members;
}

bool IsWantedCopy(HObject* element, uint32_t messageID, bool sent) {
    if ((element->GetValue("Sent").GetInt() != 0) != sent) return false;
    if (!IsMessageElement(element)) return false;
    return element->GetValue("EID").GetDWord() == messageID;
}

}  // namespace

HObject* FindMessageElementAt(HObject* map, uint32_t messageID, const HValue& key, bool sent) {
    for (HObject* element : FiledUnder(map, key)) {
        if (IsWantedCopy(element, messageID, sent)) return element;
    }
    return nullptr;
}

HObject* FindMessageElementByTime(HObject* map, HObject* message, bool sent) {
    if (message == nullptr) return nullptr;
    return FindMessageElementAt(map, message->GetOID(), message->GetValue("CTime"), sent);
}

HObject* FindMessageElementOf(HObject* map, HObject* message, int32_t sent) {
    if (map == nullptr || message == nullptr) return nullptr;
    try {
        return FindMessageElementByTime(map, message, sent != 0);
    } catch (const HServerException& e) {
        // Nothing filed under the time: the user has no element of it.
        if (e.GetCode() == 101) return nullptr;
        // Codes other than 101 are real failures and must reach the caller.
        throw;
    }
}

HObject* FindMessageElement(HObject* map, int32_t dbid, uint32_t messageID, const HValue& key,
                            bool sent) {
    if (dbid == 0) return FindMessageElementAt(map, messageID, key, sent);
    // Object IDs can repeat between pool databases: message 57 of database 2 and message 57 of
    // database 3 share an "EID", and only "DBID" separates them.
    for (HObject* element : FiledUnder(map, key)) {
        if (!IsWantedCopy(element, messageID, sent)) continue;
        if (GetMessageDatabaseType(element) != 1) continue;
        if (element->GetValue("DBID").GetInt() == dbid) return element;
    }
    return nullptr;
}
