#include "db/HDBReLookup.h"

#include <cstdlib>
#include <map>
#include <typeinfo>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBAccess.h"
#include "db/HDBCalculator.h"
#include "db/HDBDefs.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFieldRelation.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexMap.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBNotificationMail.h"
#include "db/HDBQuery.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchDraft.h"
#include "db/HDBTimeCalculator.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "server/HServer.h"
#include "server/HServerException.h"

namespace {

// Records of a re-lookup step, committed together.
constexpr int32_t kStepRecords = 1000;

HMap* AsMapOf(HObject* object) {
    return object != nullptr ? static_cast<HMap*>(object->QueryType(HTYPE_MAP)) : nullptr;
}

HCollection* AsCollectionOf(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

const HValue& ItemOf(HObject* record, uint32_t fid) {
    HRecord* items = AsRecord(record);
    return items != nullptr ? items->GetItem(fid) : HValue::Empty;
}

void StoreItem(HObject* record, uint32_t fid, const HValue& value) {
    RequireRecord(record)->SetItem(fid, value);
}

bool IsSet(HObject* field, const char* name) { return field->GetValue(name).GetInt() != 0; }

// The index held for the field in the signed-in user's creator part.
HObject* CreatorFieldIndex(HObject* inner, uint32_t fid) {
    HMap* part = AsMapOf(GetCurrentUserCreatorEntry(inner));
    if (part == nullptr) return nullptr;
    HString key;
    key.Format("%u", fid);
    HObject* holder = part->Lookup(HValue(key.GetText()));
    auto* target = holder != nullptr ? static_cast<HTarget*>(holder->QueryType(HTYPE_TARGET))
                                     : nullptr;
    return target != nullptr ? target->GetRelationOfKind("Index", 4) : nullptr;
}

// The record of an index entry found for the key, loaded from file. An
// empty key takes a record only when its value of the field really is
// empty.
HObject* RecordOfEntry(HDBIndexItem* item, HDatabase* file, HDBField* relatedField,
                       const HValue& key) {
    if (item == nullptr) return nullptr;
    HObject* record = file != nullptr ? file->Load(item->oid) : nullptr;
    if (record == nullptr) return nullptr;
    if (key.IsEmpty() && !ItemOf(record, relatedField->GetOID()).IsEmpty()) return nullptr;
    return record;
}

HObject* SearchIndex(HObject* index, HDBField* relatedField, const HValue& key) {
    auto* map = dynamic_cast<HDBIndexMap*>(index);
    if (map == nullptr) return nullptr;
    return RecordOfEntry(map->FindFirst(key), StoreOf(index), relatedField, key);
}

// Without an index: the first record whose value compares equal. Walked
// records are unloaded as the walk goes; the match is loaded again by its
// object ID afterwards.
HObject* WalkRecords(HObject* records, HDBField* relatedField, const HValue& key,
                     HDBField* ownField) {
    HMap* map = AsMapOf(records);
    if (map == nullptr) return nullptr;
    const uint32_t rfid = relatedField->GetOID();
    const HValue deactivate(records->GetValue("CanDeactivate"));
    records->SetValue("CanDeactivate", HValue(1));
    uint32_t found = 0;
    for (HIterator* it = map->GetIterator(); found == 0 && it->HasNext();) {
        HObject* record = it->GetNext();
        if (record == nullptr) continue;
        if (CompareFieldValues(ItemOf(record, rfid), ownField, key, ownField) == 0) {
            found = record->GetOID();
        }
    }
    records->SetValue("CanDeactivate", deactivate.IsEmpty() ? HValue(0) : deactivate);
    HDatabase* file = StoreOf(records);
    return found != 0 && file != nullptr ? file->Load(found) : nullptr;
}

// What the copy of a Number or Calc source's value reads of the source
// field: its "Decimal" and, for a Calc field, its calculation's
// "RoundDown" (the rounding of RoundDBNumber). A re-lookup step reads it
// once per lookup field instead of once per record.
struct SourceNumberForm {
    int32_t places = 0;
    bool truncate = false;
};

SourceNumberForm NumberFormOf(HDBField* source) {
    SourceNumberForm form;
    form.places = source->GetValue("Decimal").GetInt();
    if (DBFieldTypeOf(source) == HDBFieldDefs::kCalc) {
        HObject* calculator = source->GetObject("Calc");
        form.truncate = calculator != nullptr && !calculator->GetValue("RoundDown").IsEmpty();
    }
    return form;
}

// The text of a date, time, date-time or span value in the source field's
// form; empty for other result types.
void ResultText(const HValue& v, int32_t type, HDBField* source, HValue& out) {
    HString text;
    switch (type) {
        case 8: FormatDBDate(text, v.GetDate()); break;
        case 9: FormatDBFieldTime(text, v.GetTime(), source); break;
        case 10: FormatDBFieldDateTime(text, v.GetDateTime(), source); break;
        case 15: FormatDBFieldTimeSpan(text, v.GetInt(), source); break;
        default: out.SetEmpty(); return;
    }
    out.SetCString(text.GetText());
}

// The Calc and TimeCalc fields recomputed after a lookup field changed,
// their index entries re-keyed.
void RecalculateDependentFields(HObject* inner, HObject* fields, HObject* record,
                                const std::vector<uint32_t>& ids) {
    for (uint32_t fid : ids) {
        HDBField* field = HDBField::FindByID(inner, fid);
        if (field == nullptr) continue;
        const HValue old(ItemOf(record, fid));
        if (field->GetType() == HDBFieldDefs::kCalc) {
            StoreItem(record, fid, HDBCalculator::Calculate(record, fid, fields));
        } else {
            StoreItem(record, fid, HDBTimeCalculator::Calculate(inner, record, fid));
        }
        if (field->HasIndex() != 0) UpdateFieldIndex(inner, field, record, old, 0);
    }
}

// How the current user reaches the related records: all of them, only his
// own through his creator part, or none. It holds for a whole step.
enum class RelatedAccess { kAll, kCreatorPart, kNone };

RelatedAccess AccessTo(uint32_t rdid, HObject* relatedInner, HDBField* relatedField) {
    if (CanReadDBObjectOfDatabase(rdid, relatedInner, false)) return RelatedAccess::kAll;
    if (DBAccessAllowsCreatorRead(relatedInner) &&
        HasCreatorFieldIndex(rdid, relatedField->GetOID(), true)) {
        return RelatedAccess::kCreatorPart;
    }
    return RelatedAccess::kNone;
}

// Finds of related records by key, as the access allows: with the whole of
// the related database in reach, through the key field's index (taken at
// the first find and kept: a re-lookup step changes neither the field nor
// its index) or, without one, by walking the records; with the creator's
// part only, through that part's index; else nothing.
class RelatedFinder {
public:
    RelatedFinder(RelatedAccess access, HObject* relatedInner, HObject* records,
               HDBField* relatedField, HDBField* ownField)
        : m_access(access),
          m_relatedInner(relatedInner),
          m_records(records),
          m_relatedField(relatedField),
          m_ownField(ownField) {}

    HObject* Find(const HValue& key);

private:
    HDBIndexItem* FindIndexEntry(const HValue& key);

    RelatedAccess m_access;
    HObject* m_relatedInner;
    HObject* m_records;
    HDBField* m_relatedField;
    HDBField* m_ownField;
    bool m_indexTaken = false;
    bool m_indexed = false;
    HDBIndexMap* m_index = nullptr;
    HDatabase* m_indexFile = nullptr;
    // The leaf of the last entry found, by object ID.
    uint32_t m_leafOID = 0;
};

// The object as a node of a field index, or null. The index's own node
// class is told by its type alone; the general cast, several times dearer,
// is left for any other object.
HDBIndexMap::Node* AsIndexNode(HPersist* object) {
    if (object != nullptr && typeid(*object) == typeid(HDBIndexNode)) {
        return static_cast<HDBIndexNode*>(object);
    }
    return dynamic_cast<HDBIndexMap::Node*>(object);
}

// The entry FindFirst gives. Consecutive records often look up neighbouring
// keys, so the leaf of the last entry found is asked first: when its first
// item is not after the key and its last item is after it, no entry of the
// key stands outside it, and the leaf alone gives the entry the search from
// the root gives. The leaf is taken by object ID, as the database holds it
// now.
HDBIndexItem* RelatedFinder::FindIndexEntry(const HValue& key) {
    using Node = HDBIndexMap::Node;
    Node* leaf = nullptr;
    if (m_leafOID != 0 && m_indexFile != nullptr && m_index->IsValidKey(key)) {
        auto* node = AsIndexNode(m_indexFile->Load(m_leafOID));
        const HPtrList* items = node != nullptr ? &node->GetItemList() : nullptr;
        if (items != nullptr && node->GetLevel() == 0 && items->GetCount() > 0) {
            auto* first = static_cast<HDBIndexItem*>(items->GetAt(items->GetHeadPosition()));
            auto* last = static_cast<HDBIndexItem*>(items->GetAt(items->GetTailPosition()));
            if (node->CompareKey(first, key) <= 0 && node->CompareKey(last, key) > 0) {
                return node->FindItem(key, 0, &leaf, 1);
            }
        }
    }
    HDBIndexItem* item = m_index->FindFirst(key, &leaf);
    if (item != nullptr && leaf != nullptr) m_leafOID = leaf->GetOID();
    return item;
}

HObject* RelatedFinder::Find(const HValue& key) {
    if (m_access == RelatedAccess::kCreatorPart) {
        HObject* index = CreatorFieldIndex(m_relatedInner, m_relatedField->GetOID());
        return index != nullptr ? SearchIndex(index, m_relatedField, key) : nullptr;
    }
    if (m_access != RelatedAccess::kAll) return nullptr;
    if (!m_indexTaken) {
        m_indexed = m_relatedField->IsIndexed() != 0;
        if (m_indexed) {
            HObject* index = m_relatedField->GetObject("Index");
            if (index == nullptr) HTHROW(HServerException, 501);
            m_index = dynamic_cast<HDBIndexMap*>(index);
            m_indexFile = StoreOf(index);
        }
        m_indexTaken = true;
    }
    if (!m_indexed) return WalkRecords(m_records, m_relatedField, key, m_ownField);
    if (m_index == nullptr) return nullptr;
    return RecordOfEntry(FindIndexEntry(key), m_indexFile, m_relatedField, key);
}

}  // namespace

HObject* PrepareReLookup(HObject* inner, HObject* relation, HObject* record) {
    if (inner == nullptr || relation == nullptr || record == nullptr) return nullptr;
    const uint32_t rdid = relation->GetValue("RDID").GetDWord();
    HObject* related = nullptr;
    try {
        related = HDBDatabase::GetInner(rdid, 1);
    } catch (const HServerException& e) {
        if (e.GetCode() != 501) throw;
        return nullptr;
    }
    if (related == nullptr || related == inner) return nullptr;
    HDBField* own = HDBField::FindByID(inner, relation->GetValue("FID").GetDWord());
    HDBField* relatedField = HDBField::FindByID(related, relation->GetValue("RFID").GetDWord());
    if (own == nullptr || relatedField == nullptr) return nullptr;
    const HValue key(ItemOf(record, own->GetOID()));
    HObject* records = GetOrCreateChild(related, "Records", HTYPE_MAP, "DBRecords");
    return FindRelatedRecord(rdid, related, records, relatedField, key, own);
}

HObject* FindRelatedRecord(uint32_t rdid, HObject* relatedInner, HObject* records,
                           HDBField* relatedField, const HValue& key, HDBField* ownField) {
    if (relatedInner == nullptr || relatedField == nullptr || ownField == nullptr) return nullptr;
    return RelatedFinder(AccessTo(rdid, relatedInner, relatedField), relatedInner, records,
                      relatedField, ownField)
        .Find(key);
}

namespace {

// CopyLookupValue with the number form of the source field given, or
// (null) read here.
void CopyLookupValueIn(HObject* record, HDBField* lookupField, HObject* related,
                       HDBField* sourceField, const SourceNumberForm* numberForm) {
    const uint32_t fid = lookupField->GetOID();
    const uint32_t sid = sourceField->GetOID();
    const int32_t lookupType = lookupField->GetType();
    const int32_t sourceType = sourceField->GetType();
    // The related value is read in place; only a record that is its own
    // related record (possible for callers outside the re-lookup) needs a
    // copy, as storing into it would change the value being stored.
    HValue ownCopy;
    const HValue& v = related == record ? (ownCopy = ItemOf(related, sid)) : ItemOf(related, sid);
    if (v.IsEmpty()) {
        StoreItem(record, fid, HValue::Empty);
        if (lookupType == HDBFieldDefs::kText) HDBRecord::RemoveHiddenValue(record, fid);
        if (lookupType == HDBFieldDefs::kURL && IsSet(sourceField, "Alias")) {
            HDBRecord::RemoveHiddenValue(record, fid);
        }
        return;
    }
    if (lookupType == HDBFieldDefs::kText && IsSet(lookupField, "RichEdit")) {
        HDBRecord::RemoveHiddenValue(record, fid);
    }
    // Conversions store their result and return; every other case stores
    // the related value as it is.
    HValue out;
    switch (sourceType) {
        case HDBFieldDefs::kString:
            if (lookupType == HDBFieldDefs::kNumber) {
                // The leading number of the text; a text without one is 0.
                const HString text(v.GetText());
                out.SetReal(std::strtod(text.GetText(), nullptr));
                StoreItem(record, fid, out);
                return;
            }
            break;
        case HDBFieldDefs::kText:
            if (lookupType == HDBFieldDefs::kText) {
                if (IsSet(lookupField, "RichEdit") && IsSet(sourceField, "RichEdit")) {
                    HDBRecord::SetHiddenValue(record, fid, HDBRecord::GetHiddenValue(related, sid));
                } else {
                    HDBRecord::RemoveHiddenValue(record, fid);
                }
            }
            break;
        case HDBFieldDefs::kNumber:
        case HDBFieldDefs::kCalc: {
            const SourceNumberForm form =
                numberForm != nullptr ? *numberForm : NumberFormOf(sourceField);
            if (lookupType == HDBFieldDefs::kNumber) {
                out.SetReal(RoundDBNumberPlaces(v.GetReal(), form.places, form.truncate));
            } else {
                HString text;
                text.Format("%.*f", static_cast<int>(form.places), v.GetReal());
                out.SetCString(text.GetText());
            }
            StoreItem(record, fid, out);
            return;
        }
        case HDBFieldDefs::kURL:
            if (lookupType == HDBFieldDefs::kURL && IsSet(sourceField, "Alias")) {
                HDBRecord::SetHiddenValue(record, fid, HDBRecord::GetHiddenValue(related, sid));
            }
            break;
        case HDBFieldDefs::kDate:
        case HDBFieldDefs::kTime:
        case HDBFieldDefs::kDateTime:
        case HDBFieldDefs::kTimeSpan:
            if (lookupType != sourceType) {
                ResultText(v, sourceType, sourceField, out);
                StoreItem(record, fid, out);
                return;
            }
            break;
        case HDBFieldDefs::kTimeCalc: {
            HObject* inner = GetDBInnerOf(sourceField);
            const int32_t type =
                inner != nullptr ? HDBCalculator::GetFieldResultType(inner, sourceField) : -1;
            ResultText(v, type, sourceField, out);
            StoreItem(record, fid, out);
            return;
        }
        default:
            break;
    }
    StoreItem(record, fid, v);
}

// Steps of ReLookupStep.

// The selection by mode: 0 every record, 1 a search text, 2 a search draft,
// 3 a saved query. False when it names something missing, which selects
// nothing (never every record); a draft is read only under a name the file
// store makes.
bool SelectRecords(uint32_t did, HObject* inner, int32_t mode, const char* text,
                   uint32_t queryID, HObject** selection, const char** searchText) {
    if (mode == 1) {
        *searchText = text != nullptr ? text : "";
    } else if (mode == 2) {
        *selection = LoadDBSearchDraft(did, text);
        if (*selection == nullptr) return false;
    } else if (mode == 3) {
        *selection = FindDBQuery(GetDBQueries(inner), queryID);
        if (*selection == nullptr) return false;
    }
    return true;
}

// The step's records by object ID, and the next head, read before anything
// changes the map. False when the search gives no row set.
bool ReadStepPage(uint32_t did, int32_t head, HObject* selection, const char* searchText,
                  std::vector<uint32_t>* page, int32_t* next) {
    HObject* rows = SearchDBRecords(did, nullptr, false, head, 0, selection, searchText, 2, false,
                                    false);
    if (rows == nullptr) return false;
    rows->SetValue("Rows", HValue(kStepRecords));
    if (HCollection* list = AsCollectionOf(rows)) {
        // Each record is read on its own, not in the store's sequential
        // windows: a window's buffer lives as long as one walk, so every
        // step would fault its pages in afresh (about 60 a step), which
        // costs more than the windows save over a step's 1000 look-ups.
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            if (HObject* record = it->GetNext()) page->push_back(record->GetOID());
        }
    }
    *next = rows->GetValue("Next").GetInt();
    return true;
}

// The relation's lookup fields in "LookupFields" order, and for each of type
// 2, 8, 9, 10 or 15 (the types calculations read) the Calc and TimeCalc
// fields that depend on it, without the field itself.
void CollectLookupFields(HCollection* lookups, HObject* fields,
                         std::vector<HDBField*>* lookupFields,
                         std::map<uint32_t, std::vector<uint32_t>>* dependents) {
    for (HIterator* it = lookups->GetIterator(); it->HasNext();) {
        auto* field = dynamic_cast<HDBField*>(it->GetNext());
        if (field == nullptr) continue;
        lookupFields->push_back(field);
        const int32_t type = field->GetType();
        if (type == 2 || type == 8 || type == 9 || type == 10 || type == 15) {
            std::vector<uint32_t> ids{field->GetOID()};
            HDBCalculator::CollectDependentFields(fields, field->GetOID(), ids);
            ids.erase(ids.begin());
            (*dependents)[field->GetOID()] = ids;
        }
    }
}

// A lookup field the user may write, with its source, rights, index and
// dependents judged once per step (no setting changes while the step runs).
struct LookupTarget {
    HDBField* field;
    HDBField* source;
    bool sourceReadable;
    bool indexed;
    const std::vector<uint32_t>* dependents;
    SourceNumberForm number;
};

std::vector<LookupTarget> LookupTargets(
    HObject* related, const std::vector<HDBField*>& lookupFields,
    const std::map<uint32_t, std::vector<uint32_t>>& dependents) {
    std::vector<LookupTarget> targets;
    for (HDBField* lookup : lookupFields) {
        if (!DBAccessAllowsWrite(lookup) || lookup->GetType() == HDBFieldDefs::kRelation) {
            continue;
        }
        HDBField* source = HDBField::FindByID(related, lookup->GetValue("RFID").GetDWord());
        auto deps = dependents.find(lookup->GetOID());
        const int32_t sourceType = source != nullptr ? source->GetType() : -1;
        const bool numberSource =
            sourceType == HDBFieldDefs::kNumber || sourceType == HDBFieldDefs::kCalc;
        targets.push_back(
            {lookup, source, source != nullptr && DBAccessAllowsRead(source),
             lookup->HasIndex() != 0,
             deps != dependents.end() && !deps->second.empty() ? &deps->second : nullptr,
             numberSource ? NumberFormOf(source) : SourceNumberForm()});
    }
    return targets;
}

// Fills the lookup fields of one record from its related record `found`,
// or empties them when there is none; indexes are re-keyed and dependent
// calculations redone, so the record reads as if it had been saved.
void LookUpRecord(HObject* inner, HObject* fields, HObject* record, HObject* found,
                  const std::vector<LookupTarget>& targets) {
    for (const LookupTarget& target : targets) {
        HDBField* lookup = target.field;
        HDBField* source = target.source;
        const uint32_t wid = lookup->GetOID();
        // The value before the lookup matters only to re-key an index.
        HValue old;
        if (target.indexed) old = ItemOf(record, wid);
        if (found != nullptr) {
            if (!target.sourceReadable) continue;
            CopyLookupValueIn(record, lookup, found, source, &target.number);
        } else {
            StoreItem(record, wid, HValue::Empty);
            if (lookup->GetType() == HDBFieldDefs::kText) {
                HDBRecord::RemoveHiddenValue(record, wid);
            }
            if (lookup->GetType() == HDBFieldDefs::kURL && source != nullptr &&
                IsSet(source, "Alias")) {
                HDBRecord::RemoveHiddenValue(record, wid);
            }
        }
        if (target.indexed) UpdateFieldIndex(inner, lookup, record, old, 0);
        if (target.dependents != nullptr) {
            RecalculateDependentFields(inner, fields, record, *target.dependents);
        }
    }
}

}  // namespace

void CopyLookupValue(HObject* record, HDBField* lookupField, HObject* related,
                     HDBField* sourceField) {
    CopyLookupValueIn(record, lookupField, related, sourceField, nullptr);
}

void RunReLookup(uint32_t did, uint32_t rlid, int32_t mode, const char* text, uint32_t queryID) {
    {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HDBFieldRelation* relation = FindFieldRelation(inner, rlid);
        if (relation == nullptr) HTHROW(HServerException, 501);
        const uint32_t rdid = relation->GetValue("RDID").GetDWord();
        const uint32_t rfid = relation->GetValue("RFID").GetDWord();
        HObject* related = HDBDatabase::GetInner(rdid, 0);
        HDBField* field = HDBField::FindByID(related, rfid);
        if (field == nullptr) HTHROW(HServerException, 501);
        if (field->IsIndexed() == 0) {
            RebuildFieldIndex(rdid, field);
        } else if (!CanReadDBObjectOfDatabase(rdid, related, false) &&
                   DBAccessAllowsCreatorRead(related) && !HasCreatorFieldIndex(rdid, rfid, false)) {
            RebuildCreatorIndex(rdid, rfid);
        }
    }
    int32_t count = 0;
    int32_t head = 0;
    do {
        head = ReLookupStep(did, rlid, head, mode, text, queryID, &count);
    } while (head != 0);
    if (count == 0) return;
    TouchTime(HDBDatabase::GetInner(did, 0));
    NotifyReLookup(did, rlid);
    HDBReLookupLogWriter log(did, rlid);
    if (queryID != 0) {
        log.SetQueryID(queryID);
    } else if (text != nullptr && *text != '\0') {
        log.SetQuickSearchText(text);
    }
    log.Write();
}

int32_t ReLookupStep(uint32_t did, uint32_t rlid, int32_t head, int32_t mode, const char* text,
                     uint32_t queryID, int32_t* count) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* records = GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords");
    // Walked records are unloaded again, so a step over a large database
    // keeps only its page in memory.
    if (mode != 0) records->SetValue("CanDeactivate", HValue(1));

    HObject* selection = nullptr;
    const char* searchText = nullptr;
    if (!SelectRecords(did, inner, mode, text, queryID, &selection, &searchText)) return 0;
    HDBFieldRelation* relation = FindFieldRelation(inner, rlid);
    if (relation == nullptr) HTHROW(HServerException, 501);
    if (!IsFieldRelationLinkValid(did, rlid)) return 0;

    inner = HDBDatabase::GetInner(did, 0);
    std::vector<uint32_t> page;
    int32_t next = 0;
    if (!ReadStepPage(did, head, selection, searchText, &page, &next)) return 0;

    relation = FindFieldRelation(inner, rlid);
    if (relation == nullptr) HTHROW(HServerException, 501);
    const uint32_t fid = relation->GetValue("FID").GetDWord();
    const uint32_t rdid = relation->GetValue("RDID").GetDWord();
    const uint32_t rfid = relation->GetValue("RFID").GetDWord();
    HObject* related = HDBDatabase::GetInner(rdid, 1);
    HObject* relatedRecords = GetOrCreateChild(related, "Records", HTYPE_MAP, "DBRecords");
    HDBField* relatedKey = HDBField::FindByID(related, rfid);
    HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
    HDBField* ownKey = HDBField::FindByID(inner, fid);
    HCollection* lookups = AsCollectionOf(relation->GetRelation("LookupFields"));
    if (lookups == nullptr || lookups->GetCount() == 0 || relatedKey == nullptr ||
        ownKey == nullptr) {
        return 0;
    }
    std::vector<HDBField*> lookupFields;
    std::map<uint32_t, std::vector<uint32_t>> dependents;
    CollectLookupFields(lookups, fields, &lookupFields, &dependents);

    // The user's reach into the related records is judged once per step.
    const RelatedAccess access = AccessTo(rdid, related, relatedKey);
    const std::vector<LookupTarget> targets = LookupTargets(related, lookupFields, dependents);
    HDatabase* file = StoreOf(inner);
    RelatedFinder finder(access, related, relatedRecords, relatedKey, ownKey);
    // "WhatsNew", made (when missing) at the first record's stamp as before,
    // then kept for the step: nothing in the step unloads it.
    HObject* whatsNew = nullptr;
    for (uint32_t oid : page) {
        HObject* record = file->Load(oid);
        if (record == nullptr || AsRecord(record) == nullptr) continue;
        LookUpRecord(inner, fields, record, finder.Find(HValue(ItemOf(record, fid))), targets);
        if (whatsNew == nullptr) {
            whatsNew = GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap");
        }
        TouchRecordModified(inner, whatsNew, record, false);
        ++*count;
    }
    IgnoreTerminationSignals();
    CommitDatabaseFile(file, entry);
    return next;
}
