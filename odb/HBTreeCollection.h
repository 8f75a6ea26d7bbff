#ifndef ODB_HBTREECOLLECTION_H_
#define ODB_HBTREECOLLECTION_H_

// Paged, searchable views of a B-tree map for page templates.
//
// HBTreeCollection<T> shows one page of a map: "Rows" entries from the key
// "Head" (and the object ID "HID" among equal keys), with the keys and IDs
// of the previous, next and last pages ("Prev"/"PID", "Next"/"NID",
// "Last"/"LID"). With a search text ("SearchText") or an example object
// ("SearchExpr") it filters the map object by object instead. Every map
// class with a view embeds one whose map is the map itself; the map owns it.
// HBTreeSearch<T> is the same view judged by a list of detailed conditions.
//
// The collected rows are items of the map's leaves: the view pins each leaf
// it holds rows of, so that walks which unload passed nodes leave them in
// memory, and it drops its rows when the map's entries changed since they
// were collected (a removal may have freed them). Row objects are always
// fetched through the database's cache, never used after the database
// dropped them.
//
// T's key is turned into a value by HBTreeItemKey(const T*, HValue&), an
// overload that each item type declares beside itself.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollection.h"
#include "odb/HDetailedSearch.h"
#include "odb/HSearch.h"

class HVector;

template <class T>
class HBTreeCollection : public HObject, public HCollection, public HIterator, public HSearch {
public:
    using Map = HBTreeMap<T>;
    using Node = HBTreeNode<T>;

    explicit HBTreeCollection(Map* map = nullptr) : m_map(map) {}
    HBTreeCollection(const HBTreeCollection&) = delete;
    HBTreeCollection& operator=(const HBTreeCollection&) = delete;
    // DestroyBase: the map is never touched.
    ~HBTreeCollection() override { DestroyBase(); }

    // Script interface; names compare without regard to ASCII case.
    // "Prev", "Next", "PID", "NID", "Pos" collect the page first; "Last"
    // and "LID" compute the last page; "Initialized" is 1 once a search ran.
    // Integers come in the shared result value.
    const HValue& GetValue(const char* name) override;
    // "Rows", "Head", "HID" empty the page and the search-done flag;
    // "SearchText", "SearchNum", "Pos", "SearchAND" empty nothing.
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the search fields.
    HObject* GetObject(const char* name) override;
    // "SearchExpr": the example object (not owned); clears search-done.
    int32_t SetObject(const char* name, HObject* object) override;
    int32_t RemoveObject(const char* name) override;
    // 5: the HCollection part; every other number null.
    void* QueryType(int32_t type) override;

    // Empties the page, the iteration, SearchNum, Pos, the search-done flag,
    // the search part and the eight paging values. Rows, SearchExpr,
    // SearchAND and the map stay. The collection interface's RemoveAll.
    virtual void Reset();
    // Rows collected so far (nothing is collected).
    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // 0 unless the object is stored in the map's database.
    int32_t Contains(HObject* object) override;
    // Collects the page; 1 when a row has that object ID.
    int32_t ContainsOID(uint32_t oid) override;
    // Collects the page; the loaded object of the row with that ID, or null.
    HObject* Lookup(uint32_t oid) override;
    // The first / last collected row's object, loaded; null when none.
    HObject* GetHead() override;
    HObject* GetTail() override;
    void RemoveAll() override { Reset(); }
    // Collects the page and starts a walk over its rows.
    HIterator* GetIterator() override;
    // Skips rows whose object does not load.
    int32_t HasNext() override;
    // The current row's object, moving on; HInvalidArgumentException
    // without a current row.
    HObject* GetNext() override;
    // Collects the page (a search when a search text or SearchExpr is set).
    virtual void Fetch();
    virtual void GetItemKey(T* item, HValue& out);
    virtual void GetItemOID(T* item, HValue& out);
    // The item's object pointer, not loaded.
    virtual HObject* GetItemObject(T* item);
    // The filtered page; runs once per search-done flag.
    virtual void ExecuteSearch();
    // Keyword test without SearchExpr; with it, the object is compared
    // with the example on the search fields (all when SearchAND, else any).
    virtual int32_t MatchesSearch(HObject* object);
    virtual int32_t MatchByName(HObject* object, const char* name);
    virtual int32_t MatchById(HObject* object, uint32_t itemID);
    using HSearch::MatchById;
    // The search part's test is this view's.
    int32_t IsMatch(HObject* object) override { return MatchesSearch(object); }

    // The key and ID of the last page's first row ("Last", "LID"); empty
    // when the page is already the last.
    const HValue& GetLastPageKey();
    // Whether an item counts as a row of the pages outside a search: every
    // item here; views that page over a filtered subset narrow it.
    virtual bool AcceptsItem(T* /*item*/) { return true; }
    // The destructor's body: empties the rows (the items stay with the
    // map), the eight values and the search part. Derived views call it
    // from their destructors.
    void DestroyBase();

    Map* GetMap() const { return m_map; }
    void SetMap(Map* map) { m_map = map; }
    int32_t GetRows() const { return m_rows; }
    HPtrList& GetRowItems() { return m_rowItems; }
    HObject* GetSearchExpr() const { return m_searchExpr; }
    int32_t GetSearchDone() const { return m_searchDone; }

protected:
    // Parses the search text before a search run.
    virtual void PrepareSearchRun() { ParseText(); }
    // A search text or an example object is set.
    bool InSearchMode() const { return !m_searchText.IsEmpty() || m_searchExpr != nullptr; }
    // The map's database, or null.
    HDatabase* GetMapDatabase() const;
    // Empties the page (and the walk over it), releasing the leaf pins.
    void EmptyRows();
    // Drops a page whose items may be gone: the map's entries changed after
    // it was collected.
    void CheckRows();
    void ClearPagingValues();
    // The map's root, loaded; null when the map has none.
    Node* Root();
    // Loads the object of a walked item for the search; *loadedHere tells
    // whether it was loaded now. Null when it does not load.
    HPersist* LoadForSearch(T* item, bool* loadedHere);
    // Unloads a failed object that the search loaded (CanDeactivate).
    void DropLoaded(T* item, bool loadedHere);
    void AddRow(T* item, Node* leaf);

    Map* m_map;
    HPosition m_iterPos = nullptr;
    int32_t m_rows = 0;
    HValue m_head;
    HValue m_prev;
    HValue m_next;
    HValue m_last;
    HValue m_hid;
    HValue m_pid;
    HValue m_nid;
    HValue m_lid;
    HPtrList m_rowItems;
    int32_t m_searchNum = 0;
    int32_t m_pos = 0;
    HObject* m_searchExpr = nullptr;
    int32_t m_searchAND = 0;
    int32_t m_searchDone = 0;

private:
    // Leaves pinned for the rows (one pin per row) and the map's change
    // count when they were collected.
    HPtrList m_pinnedLeaves;
    uint32_t m_rowsChangeCount = 0;
};

// A view judged by detailed conditions: "SearchExpr" is a query whose
// "Conditions" become this view's own condition list; the map is given as
// "Content" (once).
template <class T>
class HBTreeSearch : public HBTreeCollection<T>, public HDetailedJudgeLogic {
public:
    using Map = HBTreeMap<T>;

    explicit HBTreeSearch(Map* map = nullptr) : HBTreeCollection<T>(map) {}
    // Deletes the conditions, then the view's own destruction.
    ~HBTreeSearch() override {
        m_conditions.RemoveAll();
        this->DestroyBase();
    }

    // "SearchText" also prepares the search; every name then goes on to the
    // collection.
    void SetValue(const char* name, const HValue& value) override;
    // "Content": SetContent. "SearchExpr": the example, a blank search field
    // and the example's conditions (the old ones deleted); clears
    // search-done.
    int32_t SetObject(const char* name, HObject* object) override;
    // "HitTest" (object value): 1 when the object matches.
    const HValue& Invoke(const char* name, HVector* args) override;
    // The collection's reset; also forgets the map and SearchExpr and
    // deletes the conditions.
    void Reset() override;
    void ExecuteSearch() override;
    // With SearchExpr: the conditions combined by SearchAND (none gives 0).
    int32_t MatchesSearch(HObject* object) override;

    // Sets the map when none is set; 0 otherwise.
    virtual int32_t SetContent(Map* map);
    // ParseText; with SearchExpr set and no condition, loads the example's.
    virtual void PrepareSearch();
    // 1 (shared) when the first argument is an object that matches.
    virtual const HValue& HitTest(HVector* args);
    // The judge logic reads values through the keyword search's readers.
    HValue GetObjectValue(HObject* object, const char* name) override {
        return HSearch::GetObjectValue(object, name);
    }
    HValue GetRecordItem(HObject* object, uint32_t itemID) override {
        return HSearch::GetRecordItem(object, itemID);
    }

    HDetailedSearchConditionItems& GetConditions() { return m_conditions; }

protected:
    void PrepareSearchRun() override { PrepareSearch(); }

private:
    HDetailedSearchConditionItems m_conditions;
};

#include "odb/internal/HBTreeCollectionImpl.h"

#endif  // ODB_HBTREECOLLECTION_H_
