#include "db/HDBRecordSearch.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexSearch.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchResult.h"
#include "db/HDBValueSearchConditions.h"
#include "odb/HCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "odb/internal/HRecordLayout.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

enum Order { kNumber, kModified, kCreated, kField };

struct OrderSpec {
    Order kind = kNumber;
    uint32_t fid = 0;
};

OrderSpec ParseOrder(const char* order) {
    OrderSpec spec;
    if (order == nullptr || *order == '\0') return spec;
    if (HStrCmpNoCase(order, "m") == 0) {
        spec.kind = kModified;
    } else if (HStrCmpNoCase(order, "c") == 0) {
        spec.kind = kCreated;
    } else {
        spec.kind = kField;
        spec.fid = static_cast<uint32_t>(std::strtoul(order, nullptr, 10));
    }
    return spec;
}

HCollection* AsCollectionOf(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

HValue HeadKeyOf(HObject* record, const OrderSpec& spec) {
    if (record == nullptr) return HValue();
    switch (spec.kind) {
        case kNumber:
            return HValue(record->GetValue("RNumber"));
        case kModified:
            return HValue(record->GetValue("MTime"));
        case kCreated:
            return HValue(record->GetValue("CTime"));
        default: {
            HDBRecord* items = AsDBRecord(record);
            return items != nullptr ? HValue(items->GetItem(spec.fid)) : HValue();
        }
    }
}

// The map listing every record in the order.
HObject* AllRecordsMap(HObject* inner, const OrderSpec& spec) {
    switch (spec.kind) {
        case kNumber:
            return inner->GetObject("Records");
        case kModified:
            return inner->GetObject("WhatsNew");
        case kCreated:
            return inner->GetObject("CreateTimeIndex");
        default: {
            HDBField* field = HDBField::FindByID(inner, spec.fid);
            return field != nullptr ? field->GetObject("Index") : nullptr;
        }
    }
}

// The map listing the signed-in user's own records: the relation "Index"
// of his creator part's entry for the order.
HObject* OwnRecordsMap(HObject* inner, const OrderSpec& spec) {
    HObject* part = GetCurrentUserCreatorEntry(inner);
    HMap* map = part != nullptr ? static_cast<HMap*>(part->QueryType(HTYPE_MAP)) : nullptr;
    if (map == nullptr) return nullptr;
    HString key;
    switch (spec.kind) {
        case kNumber:
            key = "Records";
            break;
        case kModified:
            key = "WhatsNew";
            break;
        case kCreated:
            key = "CreateTime";
            break;
        default:
            key.Format("%d", static_cast<int>(spec.fid));
            break;
    }
    HObject* holder = map->Lookup(HValue(key.GetText()));
    auto* target = holder != nullptr ? static_cast<HTarget*>(holder->QueryType(HTYPE_TARGET))
                                     : nullptr;
    return target != nullptr ? target->GetRelationOfKind("Index", 4) : nullptr;
}

// Record numbers below this lie in the first quarter of the 32-bit circle:
// there the record map's wrapped key order is the plain order of numbers,
// and a node's bisection finds what its list scan finds.
constexpr uint32_t kPlainNumbers = 1u << 30;

bool g_storedHeads = true;

// The items of a loaded node of the record map in list order; false when
// their keys do not rise strictly below kPlainNumbers.
bool RisingKeys(const HPtrList& list, std::vector<HDWordItem*>* items) {
    items->clear();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HDWordItem*>(list.GetNext(pos));
        if (item->key >= kPlainNumbers || (!items->empty() && items->back()->key >= item->key)) {
            return false;
        }
        items->push_back(item);
    }
    return true;
}

// The entry of a number in the stored record of a leaf of the record map,
// read as HBTreeNode::Read reads it in the buffers' strict mode: found
// (with its object ID) or not there; unknown where the record is refused
// or its keys do not rise strictly below kPlainNumbers.
struct StoredNumber {
    enum Answer { kUnknown, kFound, kAbsent };
    const char* className;
    uint32_t number;
    Answer answer = kUnknown;
    uint32_t oid = 0;

    Answer Read(uint32_t recordOID, const uint8_t* record, int32_t length) {
        const int32_t dataOffset =
            odb_layout::DataOffsetForClass(recordOID, record, length, className);
        if (dataOffset == 0) return kUnknown;
        const uint8_t* p = record + dataOffset;
        const uint8_t* end = record + length;
        if (end - p < 4) return kUnknown;
        const int32_t n = odb_layout::GetI32(p);
        p += 4;
        // ReadCount's test, the capacity, and the level (0) after the items.
        if (n < 0 || n > hbtree::kMaxItems ||
            static_cast<int64_t>(n) * HDWordItem::kStoredSize + 4 > end - p ||
            odb_layout::GetI32(p + static_cast<ptrdiff_t>(n) * HDWordItem::kStoredSize) != 0) {
            return kUnknown;
        }
        Answer answer = kAbsent;
        uint32_t previous = 0;
        for (int32_t i = 0; i < n; ++i, p += HDWordItem::kStoredSize) {
            const auto key = static_cast<uint32_t>(odb_layout::GetI32(p + 4));
            if (key >= kPlainNumbers || (i > 0 && key <= previous)) return kUnknown;
            previous = key;
            if (key == number) {
                answer = kFound;
                oid = static_cast<uint32_t>(odb_layout::GetI32(p));
            }
        }
        return answer;
    }
};

// The record of that number as the "Records" map's Lookup finds it
// (FindDBRecordInInner), without making the leaf it lies in when no node of
// that leaf is in memory: the inner nodes are walked as FindItem walks them
// (loaded in the same sequence) and the leaf is read from its stored
// record. Answered only where the nodes' keys rise strictly below
// kPlainNumbers and no separator is the number itself (FindItem then tries
// two children); *answered false otherwise, and for a leaf that is in
// memory or whose record is refused: the map is then asked.
HObject* LookUpStoredNumber(HObject* inner, int32_t number, bool* answered) {
    *answered = false;
    HObject* records = inner != nullptr ? inner->GetObject("Records") : nullptr;
    if (records == nullptr || typeid(*records) != typeid(HDBRecords) || number <= 0 ||
        static_cast<uint32_t>(number) >= kPlainNumbers || !HDatabaseBuffer::GetStrict()) {
        return nullptr;
    }
    auto* map = static_cast<HDBRecords*>(records);
    HDatabase* database = map->GetDatabase();
    if (database == nullptr || !map->LoadRoot()) return nullptr;
    const auto key = static_cast<uint32_t>(number);
    std::vector<HDWordItem*> items;
    for (HBTreeNode<HDWordItem>* node = map->GetRoot(); node != nullptr;) {
        if (node->GetLevel() == 0 || typeid(*node) != typeid(HDWordNode) ||
            !RisingKeys(node->GetItemList(), &items)) {
            return nullptr;
        }
        // The last separator not above the number leads to the only leaf
        // that can hold it; none: no entry has it.
        auto after = std::upper_bound(items.begin(), items.end(), key,
                                      [](uint32_t k, const HDWordItem* item) { return k < item->key; });
        if (after == items.begin()) {
            *answered = true;
            return nullptr;
        }
        HDWordItem* separator = *(after - 1);
        if (separator->key == key) return nullptr;
        if (node->GetLevel() > 1) {
            node = node->GetChild(separator);
            continue;
        }
        if (separator->object != nullptr) return nullptr;
        StoredNumber look{node->GetClassName(), key};
        // A leaf loaded or kept is not shown, and the map is then asked.
        ReadStoredRecord(database, separator->oid,
                         [&look](uint32_t oid, const uint8_t* record, int32_t length) {
                             look.answer = look.Read(oid, record, length);
                             return true;
                         });
        if (look.answer == StoredNumber::kUnknown) return nullptr;
        *answered = true;
        return look.answer == StoredNumber::kFound ? database->Load(look.oid) : nullptr;
    }
    return nullptr;
}

// The head record of a listing: FindDBRecordInInner's answer, from the
// stored leaf of the record map where it can be read there.
HObject* FindHeadRecord(HObject* inner, int32_t number) {
    if (g_storedHeads) {
        bool answered = false;
        HObject* record = LookUpStoredNumber(inner, number, &answered);
        if (answered) return record;
    }
    return FindDBRecordInInner(inner, number);
}

}  // namespace

void SetDBRecordSearchStoredHeads(bool on) { g_storedHeads = on; }

void SetListRows(HObject* rowSet) {
    if (rowSet == nullptr) return;
    int32_t rows = 20;
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    HObject* config = user != nullptr ? user->GetObject("Config") : nullptr;
    if (config != nullptr) {
        const int32_t wanted = config->GetValue("ListRows").GetInt();
        if (wanted >= 1 && wanted <= 100) rows = wanted;
    }
    rowSet->SetValue("Rows", HValue(rows));
}

bool IsIndexSearchable(HObject* inner, HObject* expression) {
    if (inner == nullptr || expression == nullptr) return false;
    HCollection* second = AsCollectionOf(expression->GetObject("Conditions2"));
    if (second != nullptr && second->GetCount() > 0) return false;
    if (expression->GetValue("Fuzzy1").GetInt() != 0) return false;
    HCollection* first = AsCollectionOf(expression->GetObject("Conditions"));
    if (first == nullptr || first->GetCount() != 1) return false;
    HObject* entry = first->GetHead();
    if (entry == nullptr) return false;
    if (HDBSearchCondition::ParseOperator(entry->GetValue("Expr").GetText()) !=
        HDBSearchCondition::kEQ) {
        return false;
    }
    const HValue& fid = entry->GetValue("FID");
    if (fid.GetType() != HValue::TYPE_INT) return false;
    HDBField* field = HDBField::FindByID(inner, fid.GetDWord());
    if (field == nullptr) return false;
    int32_t type = field->GetType();
    if (type == 16) type = field->GetCalcResultType();
    const HString text(entry->GetValue("Text").IsEmpty() ? "" : entry->GetValue("Text").GetText());
    // A keyword other than "Day" names a period around today, which one
    // index key cannot answer.
    const int32_t keyword = HDBDateSearch::ParseExpr(text.GetText());
    const bool literalDate = keyword == HDBDateSearch::kNone || keyword == HDBDateSearch::kDay;
    const bool seconds = field->GetValue("Second").GetInt() != 0;
    if (type == 9 && !seconds) return false;
    if (type == 10 && (!seconds || !literalDate)) return false;
    if (type == 8 && !literalDate) return false;
    if (text.IsEmpty()) return false;
    return field->IsIndexed() != 0;
}

HObject* SearchDBRecords(uint32_t did, const char* order, bool reverse, int32_t headNumber,
                         uint32_t headID, HObject* expression, const char* text, int32_t access,
                         bool keepIterating, bool rawText) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const OrderSpec spec = ParseOrder(order);
    if (expression != nullptr && IsIndexSearchable(inner, expression)) {
        HDBSearchResultCollection* results = GetDBIndexSearch().Search(
            inner, expression, HValue(order != nullptr ? order : ""), reverse ? 1 : 0, access,
            rawText);
        SetListRows(results);
        HObject* head = headNumber != 0 ? FindHeadRecord(inner, headNumber) : nullptr;
        if (head != nullptr) {
            results->SetValue("Head", HeadKeyOf(head, spec));
        } else {
            results->RemoveValue("Head");
        }
        if (headID != 0) {
            results->SetDWord("HID", headID);
        } else {
            results->RemoveValue("HID");
        }
        return results;
    }
    HObject* fields = inner->GetObject("Fields");
    if (fields == nullptr) return nullptr;

    const DBRecordReach reach = GetDBRecordReach(did, inner, access);
    HObject* mapObject = reach == DBRecordReach::kAll   ? AllRecordsMap(inner, spec)
                         : reach == DBRecordReach::kOwn ? OwnRecordsMap(inner, spec)
                                                        : nullptr;
    HMap* map = mapObject != nullptr ? static_cast<HMap*>(mapObject->QueryType(HTYPE_MAP)) : nullptr;
    if (map == nullptr) return nullptr;

    if (reverse) mapObject->SetValue("Reverse", HValue(0));
    HObject* rowSet = mapObject->GetObject("RowSet");
    if (rowSet == nullptr) return nullptr;
    rowSet->SetValue("DID", HValue(static_cast<int32_t>(did)));
    HValue headKey;
    if (spec.kind == kNumber) {
        if (headNumber != 0) headKey.SetInt(headNumber);
    } else if (headNumber != 0) {
        headKey = HeadKeyOf(FindHeadRecord(inner, headNumber), spec);
        // An empty head key must still find the entries without a value.
        rowSet->SetValue("Seek", HValue(1));
        if (headID != 0) {
            HValue id;
            id.SetDWord(headID);
            rowSet->SetValue("HID", id);
        }
    }
    if (!keepIterating) SetListRows(rowSet);
    rowSet->SetValue("Head", headKey);
    const bool byText = text != nullptr && *text != '\0';
    if (expression != nullptr || byText) {
        mapObject->SetValue("CanDeactivate", HValue(1));
        rowSet->SetValue("Access", HValue(1));
        rowSet->SetObject("Fields", fields);
        if (expression != nullptr) {
            rowSet->SetObject("SearchExpr", expression);
        } else {
            rowSet->SetValue("SearchText", HValue(text));
        }
    } else {
        mapObject->SetValue("CanDeactivate", HValue(0));
    }
    if (keepIterating) {
        mapObject->SetValue("CanDeactivate", HValue(1));
        mapObject->SetValue("CanIterate", HValue(1));
    }
    return rowSet;
}

void RegisterDBRecordSearch() {
    GetDBRecordServices().searchRecords = [](uint32_t did, const char* searchText,
                                             HObject* selection, const HValue& position,
                                             int32_t access) -> HObject* {
        // Ascending record numbers from the position, as the removal pages
        // through them.
        return SearchDBRecords(did, nullptr, true, position.GetInt(), 0, selection, searchText,
                               access, false, false);
    };
}
