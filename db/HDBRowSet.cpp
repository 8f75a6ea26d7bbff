#include "db/HDBRowSet.h"

#include "db/HDBIndexMap.h"
#include "db/HDBRecord.h"
#include "db/internal/HDBRowSetImpl.h"

template class HDBBaseRowSet<HDWordItem>;
template class HDBBaseRowSet<HDBIndexItem>;

HDBConditionServices& GetDBConditionServices() {
    // Filled by the search condition factory, registered with the database
    // application's hooks at start-up.
    // Never destroyed: row sets still alive at exit hand their conditions back.
    static auto* services = new HDBConditionServices();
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
    // A database record's number is read without its checks for the
    // session names.
    HDBRecord* items = AsDBRecord(record);
    out = items != nullptr ? items->GetNumber() : record->GetValue("RNumber");
}
