#include "db/HDBRowSet.h"

#include "db/HDBIndexMap.h"
#include "db/HDBRecord.h"
#include "db/HDBSearchConditionFactory.h"
#include "db/internal/HDBRowSetImpl.h"

template class HDBBaseRowSet<HDWordItem>;
template class HDBBaseRowSet<HDBIndexItem>;

HDBConditionServices& GetDBConditionServices() {
    // The search condition factory fills the slot at first use.
    static HDBConditionServices* services = [] {
        auto* made = new HDBConditionServices();
        FillDBConditionServices(*made);
        return made;
    }();
    return *services;
}

HDBRowSet::~HDBRowSet() = default;

void HDBRowSet::SetInt(const char* name, int32_t value) { SetValue(name, HValue(value)); }

HDBIndexRowSet::~HDBIndexRowSet() = default;

void HDBIndexRowSet::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "Seek") == 0) {
        if (Map* map = GetMap()) map->SetEmptyKeyFlag(value.GetInt() == 0 ? 1 : 0);
        return;
    }
    HDBBaseRowSet<HDBIndexItem>::SetValue(name, value);
}

void HDBIndexRowSet::GetItemKey(HDBIndexItem* item, HValue& out) {
    // Rows are named by record number (the object ID goes beside it): a
    // caller opens the page at a row by the record's number and ID.
    HPersist* record = item != nullptr ? hbtree::FetchItemObject(item, GetMapDatabase()) : nullptr;
    if (record == nullptr) {
        out.SetEmpty();
        return;
    }
    out = record->GetValue("RNumber");
}
