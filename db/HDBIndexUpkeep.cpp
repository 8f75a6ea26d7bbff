/*
 * Keeps the entries that list a record by field value, change time and creation time in step with
 * the record, both in the database-wide indexes and in the part of the record's creator. An update
 * reads the new key from the record, so the record must already hold its new values while the
 * caller passes the old key. PutEntry then adds or moves the entry, first in the main index and
 * then in the creator's part, which is made on demand. Changing the creator moves entries between
 * parts, and the checks at the end decide whether a rebuild is started.
 */
#include "db/HDBIndexUpkeep.h"

#include <charconv>
#include <typeinfo>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexMap.h"
#include "db/HDBRecord.h"
#include "db/internal/HDBIndexUpkeepInt.h"
#include "odb/HCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"

namespace db_index {

// Returns a reference, to the shared empty value when the object is null or not a record, so
// callers can index "no value" like any other key.
const HValue& FieldValueOf(HObject* record, uint32_t fid) {
    auto* items =
        record != nullptr ? static_cast<HRecord*>(record->QueryType(HTYPE_RECORD)) : nullptr;
    return items != nullptr ? items->GetItem(fid) : HValue::Empty;
}

// The same fallback must be used when an entry is added and when it is sought again. A record with
// an empty "MTime" is listed under its "CTime", and looking it up under the empty value would miss
// it.
HValue WhatsNewKeyOf(HObject* record) {
    const HValue& modified = record->GetValue("MTime");
    return modified.IsEmpty() ? HValue(record->GetValue("CTime")) : HValue(modified);
}

// The ID is converted as a signed int, so 12 gives "12" and an ID above 2147483647 gives a text
// with a minus sign. The longest result has 11 characters and fits the buffer; it is not
// null-terminated, hence the explicit length.
HString FieldPartKey(uint32_t fid) {
    // The text of "%d" of the ID.
    char text[16];
    const char* end = std::to_chars(text, text + sizeof text, static_cast<int>(fid)).ptr;
    return HString(text, static_cast<int>(end - text));
}

void ForEachField(HObject* inner, const std::function<void(HDBField*)>& visit) {
    HObject* fields = inner != nullptr ? inner->GetObject("Fields") : nullptr;
    auto* list = fields != nullptr ? static_cast<HCollection*>(fields->QueryType(HTYPE_COLLECTION))
                                   : nullptr;
    if (list == nullptr) return;
    std::vector<uint32_t> ids;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        if (HObject* field = it->GetNext()) ids.push_back(field->GetOID());
    }
    // By ID: a visit may load and unload other objects of the file.
    for (uint32_t fid : ids) {
        // An ID that no longer resolves, for example after an earlier visit removed the field, is
        // skipped.
        if (HDBField* field = HDBField::FindByID(inner, fid)) visit(field);
    }
}

// Finds the part map of one creator, keyed by the user ID as a DWord. With create false nothing is
// written and a missing index or part gives null; with create true both are made. inner must not
// be null.
HObject* CreatorPartMap(HObject* inner, uint32_t uid, bool create) {
    HObject* index = create ? GetOrCreateChild(inner, "CreatorIndex", HTYPE_MAP, "DWordMap")
                            : inner->GetObject("CreatorIndex");
    HMap* map = AsMap(index);
    if (map == nullptr) return nullptr;
    HValue key;
    key.SetDWord(uid);
    HObject* part = map->Lookup(key);
    if (part == nullptr && create) {
        part = NewObjectOfClass("UniqueStringMap", inner);
        if (map->Add(key, part) == 0) HTHROW(HServerException, 101);
    }
    return part;
}

// Goes from a part map to the record list under one key in two steps: the key leads to a holder
// object, and the holder's "Index" relation is the list. With create false a missing step gives
// null.
HMap* CreatorPartIndex(HObject* partMap, const char* key, bool create) {
    HMap* map = AsMap(partMap);
    if (map == nullptr) return nullptr;
    const HValue keyText(key);
    HObject* holder = map->Lookup(keyText);
    if (holder == nullptr) {
        if (!create) return nullptr;
        holder = NewObjectOfClass("Object", partMap);
        if (map->Add(keyText, holder) == 0) HTHROW(HServerException, 101);
    }
    auto* target = static_cast<HTarget*>(holder->QueryType(HTYPE_TARGET));
    if (target == nullptr) return nullptr;
    HObject* relation = target->GetRelationOfKind("Index", 4);
    if (relation == nullptr && create) {
        const bool records = HStrCmpNoCase(key, "Records") == 0;
        // The back link's name is "Creator" plus the key, so the list for field 12 is linked from
        // its records as "Creator12". IsCreatorFieldPartComplete and DropStaleCreatorLinks build
        // the same names and must stay in step with this.
        HString backName("Creator");
        backName.AppendChars(key, -1);
        try {
            relation = GetOrCreateRelation(holder, "Index", 4,
                                           records ? "CreatorRecords" : backName.GetText(),
                                           records ? "RecordsRelation" : "IndexRelation");
        } catch (const HServerException&) {
            // Whatever server error the relation raised, callers see the same 101 as for a refused
            // add.
            HTHROW(HServerException, 101);
        }
    }
    return AsMap(relation);
}

// Does nothing when the part has no list under the key, and ignores whether an entry was removed,
// so it can be called for a record that was not listed.
void RemoveFromPart(HObject* partMap, const char* key, const HValue& value, HObject* record) {
    if (HMap* index = CreatorPartIndex(partMap, key, false)) {
        index->RemoveEntry(value, record->GetOID());
    }
}

// Visits the part maps one by one until visit returns false. The map pointer is valid only during
// the visit, because the part may be unloaded right after it.
void ForEachCreatorPart(HObject* inner, const std::function<bool(HObject* partMap)>& visit) {
    auto* index = dynamic_cast<HDWordMap*>(inner != nullptr ? inner->GetObject("CreatorIndex")
                                                             : nullptr);
    if (index == nullptr || !index->LoadRoot()) return;
    const int32_t before = index->GetCanDeactivate();
    index->SetCanDeactivate(1);
    auto* root = index->GetRoot();
    root->FindKey(HValue::Empty, 0);
    // Each user's part map is unloaded after its visit (when unchanged), so
    // the walk holds one part map at a time.
    while (root->SeekItem(index->GetReverse())) {
        HDWordItem* item = root->StepForward(nullptr);
        HPersist* part = hbtree::FetchItemObject(item, index->GetDatabase());
        // A part that cannot be fetched is passed over and does not end the walk.
        const bool more = part == nullptr || visit(part);
        index->UnloadItemObject(item);
        // Leaves the loop only after the unload above, so the last visited part is released too,
        // and the path and flag are still reset below.
        if (!more) break;
    }
    root->ClearPath();
    index->SetCanDeactivate(before);
}

}  // namespace db_index

using namespace db_index;

namespace {

// Puts the record under key, or moves its entry from oldValue; 101 when
// the map refuses.
void PutEntry(HMap* map, HObject* record, int32_t isNew, const HValue& oldValue,
              const HValue& key) {
    int32_t done = 0;
    // The type must match exactly, so classes derived from HDBIndexMap take the slower branches.
    // Equal keys do too: there a listed record gets a key change to the same key and an unlisted
    // one is added.
    if (isNew == 0 && typeid(*map) == typeid(HDBIndexMap) && oldValue.Compare(key) != 0) {
        // A plain index answers 0 from a key change only when it has no such
        // entry, and then changes nothing: the entry is sought once, not once
        // to ask and once more to move it.
        done = map->ChangeKey(oldValue, record->GetOID(), key);
        if (done == 0) done = map->Add(key, record);
    } else if (isNew != 0 || map->Contains(oldValue, record->GetOID()) == 0) {
        done = map->Add(key, record);
    } else {
        done = map->ChangeKey(oldValue, record->GetOID(), key);
    }
    if (done == 0) HTHROW(HServerException, 101);
}

uint32_t CreatorOf(HObject* record) { return record->GetValue("UID").GetDWord(); }

}  // namespace

bool AreCreatorRightsOn(HObject* inner) {
    HDBAccess* list = FindDBAccessChild(inner, "Access");
    return list != nullptr && list->IsValid() && list->NamedBits("Creator") != 0;
}

bool HasCreateTimeIndex(HObject* inner) {
    return inner != nullptr && inner->GetObject("CreateTimeIndex") != nullptr;
}

void RemoveCreatorIndex(HObject* inner) {
    if (inner != nullptr && inner->GetObject("CreatorIndex") != nullptr) {
        inner->RemoveObject("CreatorIndex");
    }
}

namespace {

// The record has entries in its creator's part of the indexes.
bool KeepsCreatorPart(HObject* inner, HObject* record) {
    // A record without a creator is left out of the creator index even while the rights are on.
    return AreCreatorRightsOn(inner) && !record->GetValue("UID").IsEmpty();
}

void PutCreatorPartEntry(HObject* inner, HObject* record, const char* key, int32_t isNew,
                         const HValue& oldValue, const HValue& newValue) {
    HMap* index = CreatorPartIndex(CreatorPartMap(inner, CreatorOf(record), true), key, true);
    if (index == nullptr) HTHROW(HServerException, 101);
    PutEntry(index, record, isNew, oldValue, newValue);
}

}  // namespace

void UpdateCreatorIndexPart(HObject* inner, HObject* record, const char* key, int32_t isNew,
                            const HValue& oldValue, const HValue& newValue) {
    // Callers need not test the rights or the creator themselves; without either this is a no-op
    // and no part is made.
    if (KeepsCreatorPart(inner, record)) {
        PutCreatorPartEntry(inner, record, key, isNew, oldValue, newValue);
    }
}

void AddToCreatorIndex(HObject* inner, HObject* record) {
    if (!AreCreatorRightsOn(inner) || record->GetValue("UID").IsEmpty()) return;
    HMap* index =
        CreatorPartIndex(CreatorPartMap(inner, CreatorOf(record), true), "Records", true);
    // There is no test for an existing entry, so this is for a record not yet in the part; a
    // second add that the map refuses raises 101.
    if (index == nullptr || index->Add(record->GetValue("RNumber"), record) == 0) {
        HTHROW(HServerException, 101);
    }
}

// Call it after the record has its new value, with the value before the change in oldValue. Empty
// values are indexed as well, which IsFieldIndexComplete relies on when it compares counts.
void UpdateFieldIndex(HObject* inner, HObject* field, HObject* record, const HValue& oldValue,
                      int32_t isNew) {
    HMap* map = AsMap(field != nullptr ? field->GetObject("Index") : nullptr);
    if (map == nullptr) HTHROW(HServerException, 501);
    const uint32_t fid = field->GetOID();
    const HValue key(FieldValueOf(record, fid));
    // The main index goes first: if it refuses the entry, the exception leaves the creator's part
    // untouched.
    PutEntry(map, record, isNew, oldValue, key);
    // The part's key is made only for a record that has one.
    if (KeepsCreatorPart(inner, record)) {
        PutCreatorPartEntry(inner, record, FieldPartKey(fid).GetText(), isNew, oldValue, key);
    }
}

void UpdateCreateTimeIndex(HObject* inner, HObject* record, const HValue& oldValue,
                           int32_t isNew) {
    HMap* map = AsMap(inner->GetObject("CreateTimeIndex"));
    if (map == nullptr) HTHROW(HServerException, 501);
    const HValue key(record->GetValue("CTime"));
    PutEntry(map, record, isNew, oldValue, key);
    // The part decides between add and move by whether oldValue is empty, not by the caller's
    // isNew, which applies to the main index only.
    UpdateCreatorIndexPart(inner, record, "CreateTime", oldValue.IsEmpty() ? 1 : 0, oldValue,
                           key);
}

void SetIndexKey(HObject* inner, HObject* map, HObject* record, const HValue& oldKey,
                 const HValue& newKey) {
    HMap* index = AsMap(map);
    if (index == nullptr) HTHROW(HServerException, 501);
    // An empty old key means that the record is not listed yet. The part key below is fixed, so
    // map has to be the "WhatsNew" index.
    const int32_t isNew = oldKey.IsEmpty() ? 1 : 0;
    PutEntry(index, record, isNew, oldKey, newKey);
    UpdateCreatorIndexPart(inner, record, "WhatsNew", isNew, oldKey, newKey);
}

namespace {

// Back links a record keeps into creator parts that are gone (the part map
// of its old creator is missing): they would refuse the record's entry into
// the new creator's parts, which make links of the same names.
void DropStaleCreatorLinks(HObject* inner, HObject* record) {
    auto* target = static_cast<HTarget*>(record->QueryType(HTYPE_TARGET));
    if (target == nullptr) return;
    std::vector<HString> names = {HString("CreatorRecords"), HString("CreatorWhatsNew"),
                                  HString("CreatorCreateTime")};
    // Fields are not filtered by IsIndexed here, so a link left by a field that is no longer
    // indexed is dropped as well.
    ForEachField(inner, [&](HDBField* field) {
        HString name("Creator");
        name.AppendChars(FieldPartKey(field->GetOID()).GetText(), -1);
        names.push_back(name);
    });
    for (const HString& name : names) {
        if (target->FindRelationItem(name.GetText()) != nullptr) {
            target->RemoveRelation(name.GetText());
        }
    }
}

}  // namespace

void MoveRecordToCreator(HObject* inner, HObject* record, uint32_t oldUID,
                         const HValue& oldWhatsNewKey) {
    // The record must already carry the new "UID". Its number, "CTime" and field values serve as
    // keys for the old parts too, so they must not change in the same step before this call.
    if (!AreCreatorRightsOn(inner) || oldUID == CreatorOf(record)) return;
    // Without a part map of the old creator only the removals from it are
    // skipped: stopping there would leave the new creator without the
    // record in any part.
    HObject* oldPart = oldUID != 0 ? CreatorPartMap(inner, oldUID, false) : nullptr;
    if (oldPart != nullptr) {
        // The old entry goes before the new one is added, because both parts use the back link
        // "CreatorRecords" in the record. The same order is kept for the other kinds of parts
        // below.
        RemoveFromPart(oldPart, "Records", record->GetValue("RNumber"), record);
    } else if (oldUID != 0) {
        DropStaleCreatorLinks(inner, record);
    }
    AddToCreatorIndex(inner, record);
    if (oldPart != nullptr) {
        // The old part map is looked up again after the add instead of reusing the earlier
        // pointer, and may be null by now.
        oldPart = CreatorPartMap(inner, oldUID, false);
        if (oldPart != nullptr) RemoveFromPart(oldPart, "WhatsNew", oldWhatsNewKey, record);
    }
    const HValue whatsNew(WhatsNewKeyOf(record));
    if (HMap* index = AsMap(inner->GetObject("WhatsNew"))) {
        // The database-wide index keeps its single entry for the record and only the key moves;
        // the result is not checked, so an unlisted record stays unlisted here.
        index->ChangeKey(oldWhatsNewKey, record->GetOID(), whatsNew);
    }
    // Passed as new with an empty old key, since the new creator's part has no entry of this
    // record to move.
    UpdateCreatorIndexPart(inner, record, "WhatsNew", 1, HValue::Empty, whatsNew);
    if (HasCreateTimeIndex(inner)) {
        const HValue created(record->GetValue("CTime"));
        if (oldUID != 0) {
            if (HObject* part = CreatorPartMap(inner, oldUID, false)) {
                RemoveFromPart(part, "CreateTime", created, record);
            }
        }
        UpdateCreatorIndexPart(inner, record, "CreateTime", 1, HValue::Empty, created);
    }
    ForEachField(inner, [&](HDBField* field) {
        // Only indexed fields have lists in the creator parts, so the others need no move.
        if (field->IsIndexed() == 0) return;
        const uint32_t fid = field->GetOID();
        const HValue value(FieldValueOf(record, fid));
        const HString key(FieldPartKey(fid));
        if (oldUID != 0) {
            if (HObject* part = CreatorPartMap(inner, oldUID, false)) {
                RemoveFromPart(part, key.GetText(), value, record);
            }
        }
        UpdateCreatorIndexPart(inner, record, key.GetText(), 1, HValue::Empty, value);
    });
}

HObject* GetCurrentUserCreatorEntry(HObject* inner) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr || inner == nullptr) return nullptr;
    // Looks up without creating, so a user who has no records in the index does not get an empty
    // part just by asking.
    return CreatorPartMap(inner, user->GetOID(), false);
}

bool HasCreatorFieldIndex(uint32_t did, uint32_t fid, bool currentUserOnly) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const HString key(FieldPartKey(fid));
    const HValue keyText(key.GetText());
    if (currentUserOnly) {
        // With no signed-in user or no part for the user, the map is null and the answer is false.
        HMap* part = AsMap(GetCurrentUserCreatorEntry(inner));
        return part != nullptr && part->ContainsKey(keyText) != 0;
    }
    bool found = false;
    ForEachCreatorPart(inner, [&](HObject* partMap) {
        HMap* part = AsMap(partMap);
        found = part != nullptr && part->ContainsKey(keyText) != 0;
        // Stops at the first part that has the key, so found keeps that result and is not
        // overwritten by a later part.
        return !found;
    });
    return found;
}

namespace {

void RemoveKeyFromCreatorParts(uint32_t did, const char* key) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const HValue keyText(key);
    ForEachCreatorPart(inner, [&](HObject* partMap) {
        if (HMap* part = AsMap(partMap)) part->RemoveKey(keyText);
        // Going on after each part matters here: the key has to leave the parts of all creators,
        // not just the first that has it.
        return true;
    });
}

}  // namespace

void RemoveFieldFromCreatorIndex(uint32_t did, uint32_t fid) {
    RemoveKeyFromCreatorParts(did, FieldPartKey(fid).GetText());
}

void RemoveCreateTimeFromCreatorIndex(uint32_t did) {
    RemoveKeyFromCreatorParts(did, "CreateTime");
}

// --- Checks and repairs. ------------------------------------------------------------------

bool IsFieldIndexComplete(HObject* inner, HObject* field) {
    // Compares totals only: 1000 records with 999 entries are incomplete, but an entry under a
    // wrong key goes unnoticed. No records map or an unindexed field counts as complete, while an
    // indexed field without its index raises 501 instead of returning false.
    HObject* records = inner->GetObject("Records");
    auto* definition = dynamic_cast<HDBField*>(field);
    if (records == nullptr || definition == nullptr || definition->IsIndexed() == 0) return true;
    HObject* index = field->GetObject("Index");
    if (index == nullptr) HTHROW(HServerException, 501);
    return index->GetValue("Count").GetInt() == records->GetValue("Count").GetInt();
}

bool AreFieldIndexesComplete(HObject* inner) {
    bool complete = true;
    ForEachField(inner, [&](HDBField* field) {
        // Once one field has failed, the remaining visits skip the test and the result stays
        // false.
        if (complete) complete = IsFieldIndexComplete(inner, field);
    });
    return complete;
}

// Starts from the record instead of the creator index: the back link, such as "Creator12", leads
// to the holder, whose "Index" must list the record under its present value. A missing link on the
// way means incomplete, but a record without a creator has nothing to check.
bool IsCreatorFieldPartComplete(HObject* field, HObject* record) {
    if (record->GetValue("UID").IsEmpty()) return true;
    auto* target = static_cast<HTarget*>(record->QueryType(HTYPE_TARGET));
    if (target == nullptr) return false;
    HString name("Creator");
    name.AppendChars(FieldPartKey(field->GetOID()).GetText(), -1);
    HObject* holder = target->GetRelation(name.GetText());
    auto* owner = holder != nullptr ? static_cast<HTarget*>(holder->QueryType(HTYPE_TARGET))
                                    : nullptr;
    HMap* index = owner != nullptr ? AsMap(owner->GetRelation("Index")) : nullptr;
    return index != nullptr &&
           index->Contains(FieldValueOf(record, field->GetOID()), record->GetOID()) != 0;
}

bool AreCreatorIndexesComplete(HObject* inner) {
    if (!AreCreatorRightsOn(inner)) return true;
    std::vector<uint32_t> fids;
    ForEachField(inner, [&](HDBField* field) {
        if (field->IsIndexed() != 0) fids.push_back(field->GetOID());
    });
    auto* records = dynamic_cast<HDBRecords*>(inner->GetObject("Records"));
    // Only the field lists are tested, so without an indexed field the answer is true whatever the
    // "Records", "WhatsNew" and "CreateTime" lists hold.
    if (records == nullptr || fids.empty()) return true;
    bool complete = true;
    // Each record is unloaded after its test (the map's walk with
    // CanDeactivate), so the check runs in constant memory.
    const int32_t iterate = records->GetCanIterate();
    const int32_t deactivate = records->GetCanDeactivate();
    records->SetCanIterate(1);
    records->SetCanDeactivate(1);
    for (HIterator* it = records->GetIterator(); complete && it->HasNext();) {
        HObject* record = it->GetNext();
        if (record == nullptr) continue;
        for (uint32_t fid : fids) {
            // Looked up by ID for each record rather than kept as a pointer across a walk that
            // unloads objects. A field that is gone does not count as incomplete.
            HDBField* field = HDBField::FindByID(inner, fid);
            if (field != nullptr && !IsCreatorFieldPartComplete(field, record)) {
                complete = false;
                // Leaves only the loop over the fields; the record loop ends through its test of
                // complete, so both flags are put back below.
                break;
            }
        }
    }
    records->SetCanDeactivate(deactivate);
    records->SetCanIterate(iterate);
    return complete;
}

// Compares the counts first, then loads one entry as a sample to see that it leads to a record.
// Later entries are not looked at, and a database without this optional index counts as complete.
bool IsCreateTimeIndexComplete(HObject* inner) {
    HObject* index = inner->GetObject("CreateTimeIndex");
    HObject* records = inner->GetObject("Records");
    if (index == nullptr || records == nullptr) return true;
    const int32_t count = index->GetValue("Count").GetInt();
    if (count != records->GetValue("Count").GetInt()) return false;
    // With both counts 0 there is no first entry to load, and the test below would wrongly report
    // the index as incomplete.
    if (count == 0) return true;
    auto* map = dynamic_cast<HDBIndexMap*>(index);
    if (map == nullptr) return false;
    const int32_t iterate = map->GetCanIterate();
    map->SetCanIterate(1);
    HIterator* it = map->GetIterator();
    HObject* first = it->HasNext() ? it->GetNext() : nullptr;
    map->SetCanIterate(iterate);
    return first != nullptr && AsDBRecord(first) != nullptr;
}

void RepairFieldIndexes(uint32_t did) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    // The broken fields are gathered before the first rebuild, because a rebuild can commit with
    // reload and make inner and the field pointers stale. For that reason both are fetched again
    // in the loop below.
    std::vector<uint32_t> broken;
    ForEachField(inner, [&](HDBField* field) {
        if (!IsFieldIndexComplete(inner, field)) broken.push_back(field->GetOID());
    });
    for (uint32_t fid : broken) {
        HDBField* field = HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid);
        if (field == nullptr) HTHROW(HServerException, 501);
        RebuildFieldIndex(did, field);
    }
}

void RepairCreatorIndex(uint32_t did) {
    if (!AreCreatorIndexesComplete(HDBDatabase::GetInner(did, 0))) {
        // One failing record is enough to rebuild the parts of all creators; field ID 0 selects
        // them all.
        RebuildCreatorIndexInSteps(did, 0);
    }
}
