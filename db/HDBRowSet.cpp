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

HDBRowSetCondition::Stored HDBRowSetCondition::MatchStored(HStoredRecord&) {
    return Stored::kUnknown;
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

const HValue& HDBIndexRowSet::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    const bool next = HStrCmpNoCase(name, "Next") == 0;
    const bool prev = !next && HStrCmpNoCase(name, "Prev") == 0;
    if (next || prev) {
        // Collects the page (noting its neighbours), then names them.
        HDBBaseRowSet<HDBIndexItem>::GetValue(name);
        NameNotedRows();
        return next ? m_next : m_prev;
    }
    if (HStrCmpNoCase(name, "Last") == 0 || HStrCmpNoCase(name, "LID") == 0) {
        // The last page is computed only when there is a next one.
        Fetch();
        NameNotedRows();
    }
    return HDBBaseRowSet<HDBIndexItem>::GetValue(name);
}

void HDBIndexRowSet::GetItemKey(HDBIndexItem* item, HValue& out) {
    if (item != nullptr && (&out == &m_next || &out == &m_prev)) {
        // GetItemOID of the same item follows at once, so "NID" / "PID"
        // tell whether the noted row is still the one named.
        (&out == &m_next ? m_nextOID : m_prevOID) = item->oid;
        (&out == &m_next ? m_nextNoted : m_prevNoted) = true;
        out.SetEmpty();
        return;
    }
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

void HDBIndexRowSet::NumberOf(uint32_t oid, HValue& out) {
    HDatabase* database = GetMapDatabase();
    HPersist* record = database != nullptr ? database->Load(oid) : nullptr;
    if (record == nullptr) {
        out.SetEmpty();
        return;
    }
    HDBRecord* items = AsDBRecord(record);
    out = items != nullptr ? items->GetNumber() : record->GetValue("RNumber");
}

void HDBIndexRowSet::NameNotedRows() {
    auto names = [](const HValue& id, uint32_t oid) {
        return !id.IsEmpty() && static_cast<uint32_t>(id.GetInt()) == oid;
    };
    if (m_nextNoted) {
        m_nextNoted = false;
        if (names(m_nid, m_nextOID)) NumberOf(m_nextOID, m_next);
    }
    if (m_prevNoted) {
        m_prevNoted = false;
        if (names(m_pid, m_prevOID)) NumberOf(m_prevOID, m_prev);
    }
}
