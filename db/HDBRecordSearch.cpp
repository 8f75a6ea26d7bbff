#include "db/HDBRecordSearch.h"

#include <cstdlib>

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
#include "odb/HMap.h"
#include "odb/HTarget.h"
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

}  // namespace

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
        HObject* head = headNumber != 0 ? FindDBRecordInInner(inner, headNumber) : nullptr;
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

    bool all = false;
    bool own = false;
    switch (access) {
        case 1:
            all = CanReadDBObjectOfDatabase(did, inner, false);
            own = !all && DBAccessAllowsCreatorRead(inner);
            break;
        case 2:
            all = DBAccessAllowsWrite(inner);
            own = !all && CreatorAllowsAccessBit2(inner);
            break;
        case 8:
            all = AllowsAccessBit8(inner);
            own = !all && CreatorAllowsAccessBit8(inner);
            break;
        case 15:
            all = true;
            break;
        default:
            return nullptr;
    }
    HObject* mapObject = all ? AllRecordsMap(inner, spec) : own ? OwnRecordsMap(inner, spec) : nullptr;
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
        headKey = HeadKeyOf(FindDBRecordInInner(inner, headNumber), spec);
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
