#ifndef DB_INTERNAL_HDBROWSETIMPL_H_
#define DB_INTERNAL_HDBROWSETIMPL_H_

// The bodies of HDBBaseRowSet<T>, compiled once for the record map's and
// the index's items in HDBRowSet.cpp.

#include <vector>

#include "VESKTools/HString.h"
#include "db/HDBRowSet.h"
#include "odb/HStoredRecord.h"

template <class T>
HDBBaseRowSet<T>::HDBBaseRowSet(Map* map) : HBTreeCollection<T>(map) {
    this->m_searchAND = 1;
    this->GetSearchItems().Add(HValue(" "));
}

template <class T>
HDBBaseRowSet<T>::~HDBBaseRowSet() {
    DropCondition();
    this->DestroyBase();
}

template <class T>
void HDBBaseRowSet<T>::DropCondition() {
    if (m_condition == nullptr) return;
    HDBRowSetCondition* condition = m_condition;
    m_condition = nullptr;
    HDBConditionServices& services = GetDBConditionServices();
    if (services.release) {
        services.release(condition);
    } else {
        delete condition;
    }
}

template <class T>
const HValue& HDBBaseRowSet<T>::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "HitCount") == 0) {
        HObject::SharedResult.SetInt(GetHitCount());
        return HObject::SharedResult;
    }
    return HBTreeCollection<T>::GetValue(name);
}

template <class T>
void HDBBaseRowSet<T>::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "Access") == 0) {
        m_access = value.GetInt() != 0 ? 1 : 0;
        return;
    }
    if (name != nullptr && HStrCmpNoCase(name, "DID") == 0) {
        m_did = value.GetDWord();
        return;
    }
    HBTreeCollection<T>::SetValue(name, value);
}

template <class T>
int32_t HDBBaseRowSet<T>::SetObject(const char* name, HObject* object) {
    if (name != nullptr && HStrCmpNoCase(name, "Fields") == 0) return 1;
    const int32_t set = HBTreeCollection<T>::SetObject(name, object);
    if (set != 0) DropCondition();
    return set;
}

template <class T>
void HDBBaseRowSet<T>::ParseText() {
    HSearch::ParseText();
    const bool terms = this->GetTerms().GetCount() > 0;
    const bool text = !this->GetSearchText().IsEmpty();
    if (terms || (text && this->m_searchExpr == nullptr)) DropCondition();
}

template <class T>
HDBRowSetCondition* HDBBaseRowSet<T>::GetCondition() {
    if (m_condition == nullptr) {
        HDBConditionServices& services = GetDBConditionServices();
        const bool terms = this->GetTerms().GetCount() > 0;
        const bool text = !this->GetSearchText().IsEmpty();
        if (!services.build || (!terms && this->m_searchExpr == nullptr && !text)) return nullptr;
        m_condition = services.build(m_did, m_access, terms ? &this->GetTerms() : nullptr,
                                     terms ? nullptr : this->m_searchExpr,
                                     this->GetSearchText().GetText());
    }
    return m_condition;
}

template <class T>
int32_t HDBBaseRowSet<T>::MatchesSearch(HObject* object) {
    HDBRowSetCondition* condition = GetCondition();
    if (condition == nullptr) return 0;
    return condition->Match(object) ? 1 : 0;
}

// The hit count's look at the stored bytes of the records it would decode:
// where the condition answers from the bytes alone, the record is passed
// over (no object made) and its answer kept here for the walk.
template <class T>
struct HDBBaseRowSet<T>::StoredTest {
    // The condition's answer for the record stored as bytes, into matched;
    // false when only the decoded record can tell.
    bool Answer(uint32_t oid, const uint8_t* bytes, int32_t length) {
        if (condition == nullptr) return false;
        // One record view serves the whole walk: Split takes each record
        // afresh.
        if (!record.Split(oid, bytes, length)) return false;
        HDBRowSetCondition::Stored answer = HDBRowSetCondition::Stored::kUnknown;
        try {
            answer = condition->MatchStored(record);
        } catch (...) {
            // The decoded record's test meets the same fault and answers
            // for it.
            return false;
        }
        if (answer == HDBRowSetCondition::Stored::kUnknown) return false;
        matched = answer == HDBRowSetCondition::Stored::kYes;
        return true;
    }
    static bool PassOver(void* context, uint32_t oid, const uint8_t* bytes, int32_t length) {
        auto* test = static_cast<StoredTest*>(context);
        if (!test->Answer(oid, bytes, length)) return false;
        test->answered = true;
        return true;
    }

    HDBRowSetCondition* condition = nullptr;
    HDatabase* database = nullptr;
    bool conditionAsked = false;
    bool answered = false;
    bool matched = false;
    HStoredRecord record;
};

// The record of an item that no object is loaded for, decoded outside the
// cache for one test (null when the item's record is loaded or cannot be
// read: the walk then loads it as usual, which answers the same object or
// error); handed back to the database when the test is over. A record
// changed during its test stays loaded for the item, as a load keeps it.
template <class T>
struct HDBBaseRowSet<T>::DetachedRecord {
    DetachedRecord(HDatabase* store, T* entry) : database(store), item(entry) {
        if (database == nullptr || item == nullptr || item->object != nullptr) return;
        bool detached = false;
        HPersist* object = database->LoadDetached(item->oid, &detached);
        if (detached) record = object;
    }
    ~DetachedRecord() {
        if (record == nullptr) return;
        if (HPersist* kept = database->ReleaseDetached(record)) item->object = kept;
    }
    DetachedRecord(const DetachedRecord&) = delete;
    DetachedRecord& operator=(const DetachedRecord&) = delete;

    HDatabase* database;
    T* item;
    HPersist* record = nullptr;
};

// Whether the walk's path from root still leads, through positioned
// cursors, to leaf with its cursor on an item: root->SeekItem would then
// answer true and change nothing, so the next item is the leaf's next.
template <class Node>
bool PathStillReaches(Node* root, Node* leaf) {
    Node* node = root;
    while (node != leaf) {
        if (node->GetLevel() == 0 || node->GetCursor() == nullptr) return false;
        node = node->GetCurrentChild();
        if (node == nullptr) return false;
    }
    return node->GetLevel() == 0 && node->GetCursor() != nullptr;
}

template <class T>
bool HDBBaseRowSet<T>::IsHit(T* item, StoredTest& stored) {
    // A record not loaded yet is tested on its stored bytes where the
    // condition can answer from them, else as decoded from them, outside
    // the cache, and dropped at once, so the count runs in constant memory.
    // A loaded record is tested as it is in memory, an unchanged one on its
    // stored bytes where they answer; it stays loaded.
    // The condition is built for the first record, as MatchesSearch builds
    // it; a record's test may drop it, and MatchesSearch then builds it
    // again for the next decoded record.
    if (!stored.conditionAsked) {
        stored.conditionAsked = true;
        GetCondition();
    }
    stored.condition = m_condition;
    if (item->object == nullptr && stored.database != nullptr) {
        HDatabase* database = stored.database;
        const uint8_t* bytes = nullptr;
        int32_t length = 0;
        switch (database->LookUpStored(item->oid, &bytes, &length)) {
            case HDatabase::Placed::kStored:
                if (stored.Answer(item->oid, bytes, length)) return stored.matched;
                // The load below decodes the same bytes: not asked again.
                stored.condition = nullptr;
                break;
            case HDatabase::Placed::kLoadedAsStored:
                // Loaded before the count (a page's row, say) and unchanged:
                // its stored bytes answer for it (they are read in ID order
                // with the others, where the object lies anywhere in
                // memory). It stays loaded either way: the walk unloads
                // only what it loaded itself.
                if (stored.Answer(item->oid, bytes, length)) return stored.matched;
                [[fallthrough]];
            case HDatabase::Placed::kLoaded: {
                HPersist* record = database->Load(item->oid);
                return record != nullptr && MatchesSearch(record) != 0;
            }
            case HDatabase::Placed::kUnknown:
                break;
        }
    }
    stored.answered = false;
    DetachedRecord detached(stored.database, item);
    if (stored.answered) return stored.matched;
    if (detached.record != nullptr) return MatchesSearch(detached.record) != 0;
    bool loadedHere = false;
    HPersist* record = this->LoadForSearch(item, &loadedHere);
    if (record == nullptr) return false;
    const bool hit = MatchesSearch(record) != 0;
    // Each record leaves memory after its test.
    this->DropLoaded(item, loadedHere);
    return hit;
}

template <class T>
int32_t HDBBaseRowSet<T>::GetHitCount() {
    this->CheckRows();
    if (this->m_rowItems.GetCount() > 0 || this->m_rows < 0 ||
        this->GetSearchItems().HasNoFields()) {
        return 0;
    }
    this->PrepareSearchRun();
    typename HBTreeCollection<T>::Node* root = this->Root();
    if (root == nullptr) return 0;
    this->ClearPagingValues();
    Map* map = this->m_map;
    map->SetCanDeactivate(1);
    const int32_t emptyKey = map->GetEmptyKeyFlag();
    map->SetEmptyKeyFlag(1);
    int32_t count = 0;
    // The records come in map order, which is mostly the order they were
    // stored in.
    HDatabase* database = this->GetMapDatabase();
    HSequentialLoads loads(database);
    StoredTest stored;
    stored.database = database;
    HStoredRecordScope storedScope(&StoredTest::PassOver, &stored);
    if (root->FindKey(HValue::Empty, 0)) {
        typename HBTreeCollection<T>::Node* leaf = nullptr;
        // The object IDs of a leaf read from its stored record.
        std::vector<uint32_t> storedLeaf;
        for (;;) {
            // The leaf's next item while the path still leads there (a step
            // from the root ends in the same leaf), else the next leaf's. A
            // leaf not in memory is read from its stored record instead:
            // its entries are tested as those of a loaded leaf that hold no
            // object, and the leaf is never made.
            T* item = nullptr;
            if (leaf != nullptr && PathStillReaches(root, leaf)) {
                item = leaf->StepForward();
            } else {
                bool fromStore = false;
                if (!root->SeekItemOrStoredLeaf(map->GetReverse(), &storedLeaf, &fromStore)) break;
                if (fromStore) {
                    leaf = nullptr;
                    for (const uint32_t oid : storedLeaf) {
                        T entry;
                        entry.oid = oid;
                        if (IsHit(&entry, stored)) ++count;
                        // A record that stays loaded (changed during its
                        // test) stays in the cache; the entry is gone.
                        if (entry.object != nullptr) entry.object->Release();
                    }
                    continue;
                }
                item = root->StepForward(&leaf);
            }
            if (IsHit(item, stored)) ++count;
        }
    }
    root->ClearPath();
    map->SetEmptyKeyFlag(emptyKey);
    return count;
}

#endif  // DB_INTERNAL_HDBROWSETIMPL_H_
