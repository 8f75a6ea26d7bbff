/*
 * Stores the login user's to-do items in one set and tracks their state by membership in an open
 * list or a map of finished items. The path functions resolve these containers from the user's
 * personal object on each call, so no container pointer is kept between requests. The operations
 * find or create an item, write its values through SetToDoValues and leave the state change to
 * SetToDoFinished, the one place here that writes "Finish" and "EndDate". An item has to be in the
 * open list before it can be finished, which fixes the order of steps in AddToDo.
 */
#include "QorinObject/PersonalTools/HToDoList.h"

#include <cstring>
#include <vector>

#include "QorinObject/PersonalTools/HToDo.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "script/HScriptItem.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// A session that counts as logged in but has no user object is refused as well, with the same
// 10102.
HGeneralSystem* LoggedInSystem() {
    HGeneralSystem* system = GetGeneralSystem();
    if (!system->IsLoggedIn() || system->GetLoginUser() == nullptr) {
        throw HServerException(10102);
    }
    return system;
}

int32_t RequestTime() { return GetGeneralSystem()->GetRequestTime(); }

// Wraps a date as the value that the finished map's Add takes for its key.
HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

// Goes through the same get-or-create call as the current paths, so MoveToDoHistory needs no
// special case for a user who has no older history.
HObject* GetOldToDoHistory() {
    return GetOrCreateRelation(GetToDoRoot(), "History", 4, "ToDoHistory", "DateRelation");
}

// Lets a map's HIterator walk ("CanIterate" is an in-memory switch).
void EnableWalk(HObject* map) {
    HValue on;
    on.SetInt(1);
    map->SetValue("CanIterate", on);
}

void SetInts(HObject* item, int32_t eid, int32_t mid, int32_t dbid) {
    item->SetInt("EID", eid);
    item->SetInt("MID", mid);
    item->SetInt("DBID", dbid);
}

}  // namespace

// The request's own date is preferred to the clock, so all steps of one request work with the same
// day even when it runs past midnight. Without a system or a valid request date, today is read
// anew on each call.
HDate GetToDoRequestDate() {
    HSystem* system = HSystem::FindSystem();
    if (system != nullptr && system->GetRequestDateTime().date.IsValid()) {
        return system->GetRequestDateTime().date;
    }
    HDate today;
    today.SetToday();
    return today;
}

// --- Paths ---------------------------------------------------------------------------

HObject* GetToDoRoot() {
    // The login test comes before any lookup. The other path functions pass through here, so they
    // throw 10102 before they create anything. "Personal" itself is only looked up, and its
    // absence is an error.
    HGeneralSystem* system = LoggedInSystem();
    HObject* personal = system->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return GetOrCreateChild(personal, "ToDo", HTYPE_TARGET, "Object");
}

HObject* GetToDoElements() {
    return GetOrCreateChild(GetToDoRoot(), "Elements", HTYPE_COLLECTION, "TreeSet");
}

HObject* GetToDoCurrent() {
    return GetOrCreateRelation(GetToDoRoot(), "Current", 2, "ToDoCurrent", "ToDoRelation");
}

HObject* GetToDoHistories() {
    return GetOrCreateRelation(GetToDoRoot(), "Histories", 4, "ToDoHistories",
                               "ToDoHistoryRelation");
}

// An unknown ID and an object that is not a target both end as null after the cast, and so both
// give 501.
HTarget* GetToDoItem(uint32_t oid) {
    HTarget* item = AsTarget(GetChildByOID(GetToDoElements(), oid, 0));
    if (item == nullptr) throw HServerException(501);
    return item;
}

// Uses plain lookups and a checked cast instead of GetToDoRoot, which would throw without a login
// and create the missing root. Any gap on the way down to the list gives -1.
int32_t GetToDoCategoryIndex(const char* category) {
    HSystem* found = HSystem::FindSystem();
    auto* system = dynamic_cast<HGeneralSystem*>(found);
    if (system == nullptr || !system->IsLoggedIn() || category == nullptr) return -1;
    HObject* personal = system->GetObject("Personal");
    HObject* root = personal != nullptr ? personal->GetObject("ToDo") : nullptr;
    HObject* list = root != nullptr ? root->GetObject("Categories") : nullptr;
    auto* vector = AsVector(list);
    if (vector == nullptr) return -1;
    const int32_t count = vector->GetCount();
    // The comparison is exact, so letter case counts, and the first of equal names wins: with
    // "Work", "Home", "Home" the text "Home" gives 1 and "home" gives -1.
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(vector->GetAt(i).GetText(), category) == 0) return i;
    }
    return -1;
}

// --- Item steps ------------------------------------------------------------------------

void SetToDoValues(HObject* item, const char* name, const char* category,
                   const HDate& limitDate, int32_t priority, const char* memo,
                   const char* origin, int32_t eid, int32_t mid, int32_t dbid) {
    if (item == nullptr) throw HServerException(501);
    // Checked before anything is set, so a refused name leaves the item as
    // it was.
    if (name == nullptr || HMbsIsBlank(name)) throw HServerException(10204);
    item->SetString("Name", name);
    item->SetString("Category", category != nullptr ? category : "");
    item->SetString("Memo", memo != nullptr ? memo : "");
    item->SetInt("Priority", priority);
    // An invalid date has to remove the stored one; skipping the set would leave an earlier limit
    // in force and the item could still show as late.
    if (limitDate.IsValid()) {
        item->SetDate("LimitDate", limitDate);
    } else {
        item->RemoveValue("LimitDate");
    }
    // Without an origin the stored application name and its three IDs stay as they are. ModifyToDo
    // relies on this to edit an item without losing where it came from.
    if (origin != nullptr) {
        item->SetString("FromApp", origin);
        SetInts(item, eid, mid, dbid);
    }
    item->SetTimeStamp("TimeStamp", RequestTime());
}

void SetToDoFinished(HObject* item, int32_t finish, const HDate& endDate) {
    HTarget* target = AsTarget(item);
    if (target == nullptr) throw HServerException(501);
    const bool finished = target->GetValue("Finish").GetInt() != 0;
    // Only a change of state does any work. An item finished on 3 May and saved again on 10 May
    // with the flag still set keeps 3 May as its "EndDate" and its place in the map.
    if (finish != 0 && !finished) {
        const HDate end = endDate.IsValid() ? endDate : GetToDoRequestDate();
        // Both containers are fetched before the item is touched, so a failure to reach either of
        // them leaves the item open and unchanged.
        HCollection* current = RequireCollection(GetToDoCurrent());
        HMap* histories = RequireMap(GetToDoHistories());
        // An open item that is not in "Current" cannot be finished.
        if (current->RemoveByOID(target->GetOID()) == 0) throw HServerException(101);
        target->SetInt("Finish", 1);
        target->SetDate("EndDate", end);
        target->SetTimeStamp("TimeStamp", RequestTime());
        // Links to the older and the current history are dropped before the Add, so that no
        // earlier entry remains beside the one filed under the new end date.
        target->RemoveRelation("ToDoHistory");
        target->RemoveRelation("ToDoHistories");
        if (histories->Add(DateValue(end), target) == 0) throw HServerException(101);
    } else if (finish == 0 && finished) {
        HCollection* current = RequireCollection(GetToDoCurrent());
        // Both values are removed, so the item reads as open in the test above and carries no end
        // date while it is in "Current".
        target->RemoveValue("Finish");
        target->RemoveValue("EndDate");
        target->SetTimeStamp("TimeStamp", RequestTime());
        target->RemoveRelation("ToDoHistories");
        if (current->Add(target) == 0) throw HServerException(101);
    }
}

void SetToDoFinishedToday(HObject* item, int32_t finish) {
    SetToDoFinished(item, finish, GetToDoRequestDate());
}

// --- Operations -----------------------------------------------------------------------

uint32_t AddToDo(const char* name, const char* category, const HDate& limitDate,
                 int32_t priority, const char* memo, int32_t finish, const char* origin,
                 int32_t eid, int32_t mid, int32_t dbid) {
    HObject* elements = GetToDoElements();
    HCollection* collection = RequireCollection(elements);
    // SetToDoValues tests the name too, but testing it here refuses a blank one before an object
    // is created.
    if (name == nullptr || HMbsIsBlank(name)) throw HServerException(10204);
    HObject* item = NewObjectOfClass("ToDoItem", elements);
    SetToDoValues(item, name, category, limitDate, priority, memo, origin, eid, mid, dbid);
    // The item joins "Elements" first and "Current" second. Finishing comes last because
    // SetToDoFinished takes the item out of "Current" and throws 101 when it is not there.
    if (collection->Add(item) == 0) throw HServerException(502);
    if (RequireCollection(GetToDoCurrent())->Add(item) == 0) throw HServerException(101);
    SetToDoFinishedToday(item, finish);
    return item->GetOID();
}

int32_t ModifyToDo(uint32_t oid, const char* name, const char* category,
                   const HDate& limitDate, int32_t priority, const char* memo, int32_t finish) {
    HTarget* item = GetToDoItem(oid);
    SetToDoValues(item, name, category, limitDate, priority, memo, nullptr, 0, 0, 0);
    // The flag is applied on each edit, so passing 0 for a finished item reopens it. A caller that
    // changes only the text must pass the item's present state.
    SetToDoFinishedToday(item, finish);
    return 1;
}

int32_t FinishToDo(uint32_t oid, int32_t finish) {
    SetToDoFinishedToday(GetToDoItem(oid), finish);
    return 1;
}

int32_t FinishToDos(const uint32_t* oids, int32_t count, int32_t finish) {
    HCollection* elements = RequireCollection(GetToDoElements());
    // A null array skips the loop whatever the count says. An exception from one item leaves the
    // loop, so the IDs after it are not handled.
    for (int32_t i = 0; oids != nullptr && i < count; ++i) {
        HObject* item = elements->Lookup(oids[i]);
        if (item != nullptr) SetToDoFinishedToday(item, finish);
    }
    return 1;
}

int32_t DeleteToDo(uint32_t oid) { return RequireCollection(GetToDoElements())->RemoveByOID(oid); }

int32_t DeleteToDos(const uint32_t* oids, int32_t count) {
    HCollection* elements = RequireCollection(GetToDoElements());
    for (int32_t i = 0; oids != nullptr && i < count; ++i) elements->RemoveByOID(oids[i]);
    return 1;
}

int32_t DeleteToDoHistories() {
    HObject* histories = GetToDoHistories();
    HMap* map = RequireMap(histories);
    EnableWalk(histories);
    // The IDs are collected before anything is deleted, because removing items during the walk
    // could change the map under its iterator. With no finished items DeleteToDos gets a count of
    // 0 and does nothing.
    std::vector<uint32_t> oids;
    HIterator* it = map->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item != nullptr) oids.push_back(item->GetOID());
    }
    DeleteToDos(oids.data(), static_cast<int32_t>(oids.size()));
    return 1;
}

int32_t SetToDoCategories(const char* text) {
    LoggedInSystem();
    HObject* list = GetOrCreateChild(GetToDoRoot(), "Categories", HTYPE_VECTOR, "Items");
    SetListFromLines(RequireVector(list), text != nullptr ? text : "");
    return 0;
}

int32_t SetToDoDraftIDs(const uint32_t* oids, int32_t count) {
    // This test precedes the lookups, so an empty call neither creates "Draft" nor clears the IDs
    // kept from before.
    if (oids == nullptr || count < 1) return 0;
    HObject* draft = GetOrCreateChild(GetToDoRoot(), "Draft", HTYPE_TARGET, "Object");
    HVector* ids = RequireVector(GetOrCreateChild(draft, "TIDs", HTYPE_VECTOR, "Items"));
    ids->RemoveAll();
    for (int32_t i = 0; i < count; ++i) {
        HValue value;
        // IDs are stored as signed integers with the same bits: 4294967295 is kept as -1. A reader
        // has to convert back to unsigned before using one as an object ID.
        value.SetInt(static_cast<int32_t>(oids[i]));
        ids->Add(value);
    }
    return count;
}

int32_t MoveToDoHistory() {
    HObject* old = GetOldToDoHistory();
    HMap* oldMap = RequireMap(old);
    HMap* histories = RequireMap(GetToDoHistories());
    EnableWalk(old);
    // The IDs are gathered first, so the walk is over before any map
    // changes; each item is then fetched again through the database.
    std::vector<uint32_t> oids;
    HIterator* it = oldMap->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item != nullptr) oids.push_back(item->GetOID());
    }
    HDatabase* database = static_cast<HPersist*>(old)->GetDatabase();
    for (uint32_t oid : oids) {
        HObject* item = database->Load(oid);
        if (item == nullptr || histories->Add(item->GetValue("EndDate"), item) == 0) {
            throw HServerException(101);
        }
    }
    // The older map is emptied only after every item was added to "Histories". A failed load or
    // Add throws before this line is reached.
    oldMap->RemoveAll();
    return 1;
}
