/*
 * Stores named searches in a database's "Queries" list, and fills, copies and judges them. A
 * query's conditions live in two child lists that most methods reach through GetConditionsList, so
 * a missing list or one of another class simply counts as having no conditions. LoadFrom
 * overwrites a query from a search source and CopyTo appends to another query, both making entries
 * through AddConditionEntry. IsDenied and CheckAlive store no result: they walk the entries afresh
 * and look their fields up in the database's inner object. The free functions at the end find or
 * create the list and its queries, and IsDBQueryReadable joins that look-up with IsDenied.
 */
#include "db/HDBQuery.h"

#include <cerrno>
#include <cstdlib>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBSearchGroupSource.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "server/HServerException.h"

// The registered names have to match what GetClassName returns and the strings passed to
// GetOrCreateChild and NewObjectOfClass below, since those calls name the classes by text.
static HObjectRegister<HDBQueries> s_registerQueries("DBQueries");
static HObjectRegister<HDBQuery> s_registerQuery("DBQuery");

namespace {

// The entry keys a copy carries, in the stored order.
const char* const kEntryKeys[] = {"FID", "Text", "Expr", "Login", "DaySpanValue", "DaySpanExpr"};

// Null for any group but 1 and 2; the list methods below turn that null into their own null
// result, so the range check is made here alone.
const char* ListName(int32_t group) {
    return group == 1 ? "Conditions" : group == 2 ? "Conditions2" : nullptr;
}

HCollection* AsCollection(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

// An empty source value removes the property instead of storing an empty one, so a setting the
// source lacks does not linger on the target.
void CopyValue(HObject* to, HObject* from, const char* name) {
    const HValue value(from->GetValue(name));
    if (value.IsEmpty()) {
        to->RemoveValue(name);
    } else {
        to->SetValue(name, value);
    }
}

// The field an entry names by a non-zero integer, 0 for a text, empty or
// zero "FID" (record information, comments, all fields).
uint32_t EntryFieldID(HObject* entry) {
    const HValue& fid = entry->GetValue("FID");
    return fid.GetType() == HValue::TYPE_INT ? fid.GetDWord() : 0;
}

// "FID" from a text: digits only name a field (kept as text when the
// number does not fit a field ID, so it can never name the wrong field).
void SetFIDFromText(HObject* entry, const char* text) {
    if (text == nullptr || *text == '\0') {
        entry->RemoveValue("FID");
        return;
    }
    if (HIsDigits(text)) {
        // strtoull reports overflow only through errno, which it leaves alone on success, so an
        // old error has to be cleared first. "4294967295" is stored as an integer, while
        // "4294967296" fails the range test and stays text. "0" becomes the integer 0, which
        // EntryFieldID treats as naming no field.
        errno = 0;
        const unsigned long long id = std::strtoull(text, nullptr, 10);
        if (errno == 0 && id <= 0xFFFFFFFFull) {
            entry->SetDWord("FID", static_cast<uint32_t>(id));
            return;
        }
    }
    entry->SetString("FID", text);
}

}  // namespace

// --- The classes. -------------------------------------------------------------------------

HDBQueries::~HDBQueries() = default;

const char* HDBQueries::GetClassName() { return "DBQueries"; }

HDBQuery::~HDBQuery() = default;

const char* HDBQuery::GetClassName() { return "DBQuery"; }

const HValue& HDBQuery::GetValue(const char* name) {
    // Both names are computed on each read, so a stored property called "Deny" or "CheckAlive"
    // would never be seen through this method.
    if (name != nullptr && HStrCmpNoCase(name, "Deny") == 0) {
        return IsDenied() ? HValue::True : HValue::Empty;
    }
    if (name != nullptr && HStrCmpNoCase(name, "CheckAlive") == 0) {
        return CheckAlive() ? HValue::True : HValue::Empty;
    }
    return HTarget::GetValue(name);
}

// The lists are looked up again on every call instead of being kept as
// pointers: the database may unload a child on its own, and a kept pointer
// would then name freed memory. The look-up goes through the database's
// cache, so it costs no read.
HObject* HDBQuery::GetConditionsList(int32_t group) {
    const char* name = ListName(group);
    HObject* list = name != nullptr ? GetObject(name) : nullptr;
    auto* persist = list != nullptr ? static_cast<HPersist*>(list->QueryType(HTYPE_PERSIST)) : nullptr;
    if (persist == nullptr || HStrCmpNoCase(persist->GetClassName(), "List") != 0) return nullptr;
    return AsCollection(list) != nullptr ? list : nullptr;
}

HObject* HDBQuery::GetOrCreateConditionsList(int32_t group) {
    const char* name = ListName(group);
    if (name == nullptr) return nullptr;
    if (HObject* list = GetConditionsList(group)) return list;
    // A child of another class is no group; it gives way to a real list.
    if (GetObject(name) != nullptr) RemoveObject(name);
    return GetOrCreateChild(this, name, HTYPE_COLLECTION, "List");
}

HObject* HDBQuery::AddConditionEntry(int32_t group) {
    HObject* list = GetOrCreateConditionsList(group);
    if (list == nullptr) return nullptr;
    HObject* entry = NewObjectOfClass("Object", list);
    // Add has to report 1 for the new entry; any other answer raises 502, so callers never receive
    // an entry that its list did not take.
    if (AsCollection(list)->Add(entry) != 1) HTHROW(HServerException, 502);
    return entry;
}

void HDBQuery::SetOR(int32_t group, int32_t value) {
    if (group == 1) SetInt("OR", value);
    if (group == 2) SetInt("OR2", value);
}

void HDBQuery::SetFuzzy(int32_t group, int32_t value) {
    if (group == 1) SetInt("Fuzzy1", value);
    if (group == 2) SetInt("Fuzzy2", value);
}

bool HDBQuery::IsDenied() {
    HDBAccess* access = FindDBAccessChild(this, "Access");
    if (access != nullptr && access->IsDenied(15) != 0) return true;
    HObject* inner = GetDBInnerOf(this);
    for (int32_t group = 1; group <= 2; ++group) {
        HCollection* list = AsCollection(GetConditionsList(group));
        if (list == nullptr) continue;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            HObject* entry = it->GetNext();
            const uint32_t fid = entry != nullptr ? EntryFieldID(entry) : 0;
            // Entries without an integer field ID are passed over, not taken as the deciding one:
            // with "RComment" first and field 7 second, field 7 decides. A query with no such
            // entry at all is denied only by its "Access" list.
            if (fid == 0) continue;
            // The first field named decides; later entries are not looked at.
            HDBField* field = inner != nullptr ? HDBField::FindByID(inner, fid) : nullptr;
            return field == nullptr || !field->CanRead();
        }
    }
    return false;
}

bool HDBQuery::CheckAlive() {
    HObject* inner = GetDBInnerOf(this);
    for (int32_t group = 1; group <= 2; ++group) {
        HCollection* list = AsCollection(GetConditionsList(group));
        if (list == nullptr) continue;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            HObject* entry = it->GetNext();
            const uint32_t fid = entry != nullptr ? EntryFieldID(entry) : 0;
            // Unlike IsDenied, this looks at every entry of both groups and asks only whether the
            // field exists, not whether the user may read it. Without an inner object no field can
            // be found, so one named field is enough for false.
            if (fid != 0 && (inner == nullptr || HDBField::FindByID(inner, fid) == nullptr)) {
                return false;
            }
        }
    }
    return true;
}

void HDBQuery::LoadFrom(HDBSearchGroupSource& source) {
    const int32_t groups = source.GetGroupCount();
    // Only a count of exactly 1 clears group 2; with a count of 0 neither this block nor the loop
    // below changes anything.
    if (groups == 1) {
        RemoveValue("OR2");
        RemoveValue("Fuzzy2");
        RemoveObject("Conditions2");
    }
    // A query has two groups; a source offering more gives only those.
    for (int32_t group = 1; group <= groups && group <= 2; ++group) {
        SetOR(group, source.GetOR(group));
        SetFuzzy(group, source.GetFuzzy(group));
        HObject* list = GetOrCreateConditionsList(group);
        HCollection* members = AsCollection(list);
        const int32_t wanted = source.GetConditionCount(group);
        // Entries are reused, not rebuilt: with five stored and three wanted, two go from the tail
        // and the first three are overwritten below. The test against 0 ends the loop on an empty
        // list even for a negative wanted count, and the break ends it when nothing can be
        // removed.
        while (members->GetCount() > wanted && members->GetCount() > 0) {
            if (members->RemoveTail() == 0) break;
        }
        while (members->GetCount() < wanted) AddConditionEntry(group);

        // The iterator is taken only after the list has its final length, so the walk does not run
        // across additions or removals.
        HIterator* it = members->GetIterator();
        for (int32_t i = 0; i < wanted; ++i) {
            if (!it->HasNext()) HTHROW(HServerException, 501);
            HObject* entry = it->GetNext();
            if (entry == nullptr) HTHROW(HServerException, 501);
            SetFIDFromText(entry, source.GetFIDText(group, i));
            const char* text = source.GetSearchText(group, i);
            const char* expr = source.GetExpr(group, i);
            const char* spanExpr = source.GetDaySpanExpr(group, i);
            // Texts stay texts, digits included: "Text" 12 searches for the
            // characters, not a number.
            entry->SetString("Text", text != nullptr ? text : "");
            entry->SetString("Expr", expr != nullptr ? expr : "");
            if (source.IsLoginSearch(group, i)) {
                entry->SetInt("Login", 1);
            } else {
                // A reused entry may still carry the flag from its earlier condition, so it has to
                // be removed explicitly.
                entry->RemoveValue("Login");
            }
            entry->SetInt("DaySpanValue", source.GetDaySpanValue(group, i));
            entry->SetString("DaySpanExpr", spanExpr != nullptr ? spanExpr : "");
        }
    }
}

void HDBQuery::CopyTo(HDBQuery* target) {
    // Copying a query onto itself would append to the very list being walked, so it is ruled out
    // here.
    if (target == nullptr || target == this) return;
    for (const char* name : {"OR", "OR2", "Fuzzy1", "Fuzzy2"}) CopyValue(target, this, name);
    for (int32_t group = 1; group <= 2; ++group) {
        HCollection* list = AsCollection(GetConditionsList(group));
        if (list == nullptr) {
            // Only group 2 is removed when this query lacks it; a missing group 1 leaves the
            // target's group 1 as it was.
            if (group == 2) target->RemoveObject("Conditions2");
            continue;
        }
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            HObject* entry = it->GetNext();
            if (entry == nullptr) continue;
            // Entries already in the target stay in front: a target with two conditions that
            // receives three ends up with five. A caller wanting an exact copy needs a target with
            // empty groups.
            HObject* copy = target->AddConditionEntry(group);
            for (const char* key : kEntryKeys) CopyValue(copy, entry, key);
        }
    }
    CopyDBAccess(target, this);
}

// --- Look-ups. ----------------------------------------------------------------------------

HDBQueries* GetDBQueries(HObject* inner) {
    return inner != nullptr ? dynamic_cast<HDBQueries*>(inner->GetObject("Queries")) : nullptr;
}

HDBQueries* GetDBQueriesOf(uint32_t did) { return GetDBQueries(HDBDatabase::GetInner(did, 0)); }

HDBQueries* GetOrCreateDBQueries(HObject* inner) {
    auto* queries =
        dynamic_cast<HDBQueries*>(GetOrCreateChild(inner, "Queries", HTYPE_COLLECTION, "DBQueries"));
    if (queries == nullptr) HTHROW(HServerException, 501);
    return queries;
}

HDBQueries* GetOrCreateDBQueries(uint32_t did) {
    return GetOrCreateDBQueries(HDBDatabase::GetInner(did, 0));
}

HDBQuery* FindDBQuery(HObject* queries, uint32_t queryID) {
    HCollection* list = AsCollection(queries);
    return list != nullptr ? dynamic_cast<HDBQuery*>(list->Lookup(queryID)) : nullptr;
}

HDBQuery* NewDBQuery(HObject* queries) {
    HCollection* list = AsCollection(queries);
    if (list == nullptr) HTHROW(HServerException, 502);
    auto* query = dynamic_cast<HDBQuery*>(NewObjectOfClass("DBQuery", queries));
    if (query == nullptr || list->Add(query) != 1) HTHROW(HServerException, 502);
    return query;
}

bool IsDBQueryReadable(uint32_t did, uint32_t queryID, bool mustExist) {
    // A missing "Queries" list passes through FindDBQuery as null and counts as a missing query. A
    // missing database raises 501 from the look-up itself, even when mustExist is false.
    HDBQuery* query = FindDBQuery(GetDBQueriesOf(did), queryID);
    if (query == nullptr) {
        if (mustExist) HTHROW(HServerException, 501);
        return false;
    }
    return !query->IsDenied();
}
