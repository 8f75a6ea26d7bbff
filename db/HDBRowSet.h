#ifndef DB_HDBROWSET_H_
#define DB_HDBROWSET_H_

// Row sets of the database application: the paged views of a record map
// (HDBRowSet, in HDBRecord.h) and of an index (HDBIndexRowSet, in
// HDBIndexMap.h) over the B-tree's generic view. HDBBaseRowSet<T> adds the
// database ("DID"), the rights flag ("Access"), the hit count and the match
// of a record by a compiled search condition in place of the generic term
// match. Each map owns its row set; the row set owns its condition through
// the search condition factory.

#include <cstdint>
#include <functional>

#include "odb/HBTreeCollection.h"

class HStoredRecord;
class HStringList;

// A compiled search of the database application over records.
class HDBRowSetCondition {
public:
    // A test of a record's stored bytes: its answer, or kUnknown when only
    // the decoded record can tell.
    enum class Stored { kNo, kYes, kUnknown };

    virtual ~HDBRowSetCondition() = default;
    virtual bool Match(HObject* record) = 0;
    // The record whose stored bytes are split in record (header checked,
    // nothing else read) tested without making its object: kYes or kNo only
    // where that is exactly what Match answers for the object a load makes
    // of those bytes; else kUnknown, and the caller loads the record and
    // calls Match. Reads nothing but the bytes; a record the load would
    // refuse or read differently is kUnknown.
    virtual Stored MatchStored(HStoredRecord& record);
};

// The search condition factory's part in the row sets, filled by the
// search condition factory code. Without it no condition is built, and no
// record matches a search.
struct HDBConditionServices {
    // A condition for database did with the rights flag: one free-text
    // condition per term, all required (terms not null); else the stored
    // search expression's conditions (expr not null); else one free-text
    // condition for the whole text. Null when none can be built.
    std::function<HDBRowSetCondition*(uint32_t did, int32_t access, const HStringList* terms,
                                      HObject* expr, const char* text)>
        build;
    // Takes a condition back for deletion (empty: it is deleted here).
    std::function<void(HDBRowSetCondition* condition)> release;
};
HDBConditionServices& GetDBConditionServices();

template <class T>
class HDBBaseRowSet : public HBTreeCollection<T> {
public:
    using Map = HBTreeMap<T>;

    // "SearchAND" 1 and one searched-field name, a single blank, so that a
    // search runs without fields being named.
    explicit HDBBaseRowSet(Map* map);
    // Hands the condition back to the factory.
    ~HDBBaseRowSet() override;

    // "HitCount", else the generic names.
    const HValue& GetValue(const char* name) override;
    // "Access" (flag), "DID", else the generic names.
    void SetValue(const char* name, const HValue& value) override;
    // "Fields" is accepted and not kept; "SearchExpr" also drops the
    // condition.
    int32_t SetObject(const char* name, HObject* object) override;
    // The record against the condition, built on first use; no condition,
    // no match. Final: the hit count answers it from stored bytes where the
    // condition can.
    int32_t MatchesSearch(HObject* object) final;
    // Splits the text into terms; drops the condition when there are terms,
    // or a text without a search expression, so that it is built again.
    void ParseText() override;
    // The number of matching records of the whole map (0 while a page is
    // collected, for "Rows" < 0 or without searched fields).
    virtual int32_t GetHitCount();

    int32_t GetAccess() const { return m_access; }
    uint32_t GetDID() const { return m_did; }

protected:
    void DropCondition();
    // The condition, built on first use (null when none can be built).
    HDBRowSetCondition* GetCondition();
    struct DetachedRecord;
    struct StoredTest;
    // The hit count's test of one entry: true when its record matches.
    bool IsHit(T* item, StoredTest& stored);

    HDBRowSetCondition* m_condition = nullptr;
    int32_t m_access = 0;
    uint32_t m_did = 0;
};

#endif  // DB_HDBROWSET_H_
