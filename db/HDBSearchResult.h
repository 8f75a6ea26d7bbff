#ifndef DB_HDBSEARCHRESULT_H_
#define DB_HDBSEARCHRESULT_H_

// The records an index search found, sorted in memory in the listing's
// order and paged with the same names as the row sets ("Rows", "Head",
// "HID", "Prev", "Next", "PID", "NID", "HitCount"), so a list page does not
// see which of the two it got. Results and collections are created objects:
// the global object list owns them (DestroyDBObject ends one earlier), and
// the collection never deletes its results. A result holds the record's
// object ID, never a pointer: the record is loaded again when asked for.

#include <cstdint>
#include <memory>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "db/HDBOptimizer.h"
#include "odb/HCollection.h"

class HDatabase;
class HDBRecord;

class HDBSearchResult : public HDBObjectCreator {
public:
    // A new result, entered in the object list.
    static HDBSearchResult* Create(const HValue& key, int32_t number, uint32_t oid);
    ~HDBSearchResult() override;
    // From the small-block pool, as stored objects are: a search makes one
    // per record found.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    HValue key;
    int32_t number = 0;
    uint32_t oid = 0;

private:
    HDBSearchResult() = default;
};

class HDBSearchResultCollection : public HObject,
                                  public HCollection,
                                  public HIterator,
                                  public HDBObjectCreator {
    // The names a run of results reads from its records.
    struct SortNames;

public:
    // A new empty collection of the records of `inner` (a database's inner
    // object), entered in the object list. order: empty (record number),
    // "m" (modification time), "c" (creation time) or a field ID;
    // descendingOff 0 lists the greatest key first, 1 the smallest.
    static HDBSearchResultCollection* Create(HObject* inner, const HValue& order,
                                             int32_t descendingOff);
    ~HDBSearchResultCollection() override;

    // 5 answers the collection part.
    void* QueryType(int32_t type) override;
    // "Prev", "Next", "PID", "NID", "HitCount" (page computed first),
    // "Last", "LID" (always empty); other names the empty value.
    const HValue& GetValue(const char* name) override;
    // "Rows", "Head", "HID"; a changed value makes the page be computed
    // again. Other names are ignored.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    void SetDWord(const char* name, uint32_t value) override;
    void RemoveValue(const char* name) override;

    int32_t GetCount() override { return static_cast<int32_t>(m_results.size()); }
    int32_t IsEmpty() override { return m_results.empty() ? 1 : 0; }
    // 0 for an object that is no record.
    int32_t Add(HObject* record) override;
    // Add of each record in turn, with one sort at the end instead of a
    // search and an insertion per record: the same list in the same order.
    // The number of results added.
    int32_t AddAll(const std::vector<HObject*>& records);

    // AddAll in steps, for a caller that finds its records one at a time:
    // each result is made as its record is found (Take), while the record
    // is still in the processor's caches, and Finish sorts the run in as
    // AddAll does. A run that ends without Finish (a load raised) takes
    // its results out again, leaving the collection as it was.
    class Run {
    public:
        explicit Run(HDBSearchResultCollection* collection);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        // 0 for an object that is no record.
        int32_t Take(HObject* record);
        // The number of results the run added.
        int32_t Finish();

    private:
        HDBSearchResultCollection* m_collection;
        size_t m_first;
        std::unique_ptr<SortNames> m_names;
        bool m_finished = false;
    };
    int32_t RemoveMember(HObject* record) override;
    int32_t RemoveByNumber(int32_t number);
    int32_t RemoveHead() override;
    int32_t RemoveTail() override;
    void RemoveAll() override;
    int32_t Contains(HObject* record) override;
    int32_t ContainsNumber(int32_t number);
    // The record of that number when its result is present, else null.
    HObject* LookupNumber(int32_t number);
    // The record of the first / last result; null when none or gone.
    HObject* GetHead() override;
    HObject* GetTail() override;
    // Computes the page and walks it.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // HServerException 501 when the record is gone; HInvalidArgumentException
    // past the page.
    HObject* GetNext() override;

    // The sort key of a record for this collection's order.
    HValue SortKey(HObject* record) const;

private:
    HDBSearchResultCollection() = default;

    // True when (keyA, oidA) comes before (keyB, oidB) in the list.
    bool Precedes(const HValue& keyA, uint32_t oidA, const HValue& keyB, uint32_t oidB) const;
    // SortKey of a database record; with names, the record's number and
    // times are read through them.
    const HValue& SortKeyOf(HDBRecord* record, SortNames* names = nullptr) const;
    // A new result for a record, or null when the object is no record.
    HDBSearchResult* MakeResult(HObject* record, SortNames* names) const;
    // Index of the result equal to (key, oid), or -1.
    int64_t Find(const HValue& key, uint32_t oid) const;
    // The database's open file, or null once it was closed.
    HDatabase* File() const;
    HObject* LoadRecord(const HDBSearchResult* result) const;
    HObject* FindRecordByNumber(int32_t number) const;
    void ComputePage();
    void Changed() { m_computed = false; }

    HDatabase* m_file = nullptr;
    uint32_t m_did = 0;
    int32_t m_orderKind = 0;  // 0 record number, 1 "m", 2 "c", 3 field
    uint32_t m_orderField = 0;
    int32_t m_descendingOff = 0;
    // Kept in list order; random access keeps the searches logarithmic.
    std::vector<HDBSearchResult*> m_results;
    bool m_computed = false;
    size_t m_pageStart = 0;
    size_t m_pageEnd = 0;
    size_t m_cursor = 0;
    int32_t m_rows = 0;
    HValue m_head, m_hid, m_prev, m_next, m_pid, m_nid, m_last, m_lid;
};

#endif  // DB_HDBSEARCHRESULT_H_
