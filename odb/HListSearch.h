#ifndef ODB_HLISTSEARCH_H_
#define ODB_HLISTSEARCH_H_

// HListSearch: the paged, searchable view over a stored container list
// (HContainerList) that page templates use. The template gives the list
// ("Content"), a page size ("Rows") and the object ID of the page's first
// row ("HID": 0 the first page, -1 the last page) and reads back the page's
// rows and the IDs of the previous and next pages' first rows ("PID",
// "NID"). With a search text or an example object carrying detailed
// conditions ("SearchExpr") only matching members count. Lists have no keys:
// pages are addressed by object IDs alone.
//
// A list search collects once: the first read that needs the page collects
// it. Setting "Rows", "HID", "PID" or "NID" afterwards empties the rows
// without collecting again; only "SearchExpr" clears the collected flag.
// One object serves one page of one request.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"
#include "odb/HDetailedSearch.h"

class HCollectionItem;
class HContainerList;
class HVector;

class HListSearch : public HObject, public HCollection, public HIterator, public HDetailedSearch {
public:
    HListSearch() = default;
    HListSearch(const HListSearch&) = delete;
    HListSearch& operator=(const HListSearch&) = delete;
    ~HListSearch() override;

    // 5 answers the HCollection part; other numbers null.
    void* QueryType(int32_t type) override;
    // "HID"/"Head", "PID"/"Prev", "NID"/"Next" and "Pos" collect first;
    // "Rows" does not. Integer answers share one value.
    const HValue& GetValue(const char* name) override;
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the search fields.
    HObject* GetObject(const char* name) override;
    // "SearchExpr", "Content" (only when none is set) and "NoDeactivate".
    int32_t SetObject(const char* name, HObject* object) override;
    // "SearchExpr": the condition source becomes null.
    int32_t RemoveObject(const char* name) override;
    // "HitTest".
    const HValue& Invoke(const char* name, HVector* args) override;

    // Collection part.
    int32_t GetCount() override;
    int32_t IsEmpty() override;
    int32_t Contains(HObject* object) override;
    int32_t ContainsOID(uint32_t oid) override;
    HObject* Lookup(uint32_t oid) override;
    HObject* GetHead() override;
    HObject* GetTail() override;
    HIterator* GetIterator() override;
    // RemoveAll is Reset.
    void RemoveAll() override;

    // Iterator part: rows are not skipped; GetNext raises
    // HInvalidArgumentException without a current row.
    int32_t HasNext() override;
    HObject* GetNext() override;

    // The item's object, loaded through the Content's database when the
    // item holds none; null for no item or when it cannot be loaded.
    virtual HObject* GetItemObject(HCollectionItem* item);
    // Empties the rows and the search (source, text, fields, conditions)
    // and sets HID, PID, NID, Content and NoDeactivate to 0. Rows,
    // SearchNum, Pos, SearchAND, the term list and the collected flag stay.
    virtual void Reset();
    // With a non-empty object value first: the shared 1 when that object
    // matches, else the empty value.
    virtual const HValue& HitTest(HVector* args);
    // Collects the page once.
    virtual void Fetch();
    // The searching walk.
    virtual void ExecuteSearch();
    // The list's head, or its tail when Reverse.
    virtual HPosition StartPosition();
    // The other end.
    virtual HPosition EndPosition();
    // Answer the item at the position and move it one place against /
    // along the walking direction.
    virtual HCollectionItem* WalkBack(HPosition& position);
    virtual HCollectionItem* WalkForward(HPosition& position);

    HContainerList* GetContent() const { return m_content; }
    int32_t GetRows() const { return m_rows; }
    int32_t GetHID() const { return m_hid; }
    int32_t GetPID() const { return m_pid; }
    int32_t GetNID() const { return m_nid; }
    int32_t GetPos() const { return m_pos; }
    int32_t IsCollected() const { return m_collected; }
    const HPtrList& GetRowItems() const { return m_rowItems; }

protected:
    // Reads "Reverse" of the Content.
    void ReadReverse();
    // The item's object for a searching walk (loaded when needed); null
    // when it cannot be loaded.
    HObject* LoadForSearch(HCollectionItem* item);
    // IsMatch of the object; a failing object is unloaded unless it is the
    // NoDeactivate object, and the item forgets it when that succeeds.
    int32_t MatchItem(HCollectionItem* item, HObject* object);
    // The ID of the item `rows` places before `first` (or of the list's
    // first item when fewer precede); with `search` only matches count.
    int32_t FindPreviousPageID(HPosition first, bool search);
    // Searching walks of the three HID cases.
    void SearchFirstPage();
    void SearchLastPage();
    void SearchFromHID();
    // The page does not walk past SearchNum examined objects.
    bool SearchLimitReached() const { return m_searchNum > 0 && m_pos >= m_searchNum; }

    int32_t m_rows = 0;
    int32_t m_hid = 0;
    int32_t m_pid = 0;
    int32_t m_nid = 0;
    HContainerList* m_content = nullptr;
    HPosition m_iterPosition = nullptr;
    HPtrList m_rowItems;
    int32_t m_reverse = 0;
    int32_t m_searchNum = 0;
    int32_t m_pos = 0;
    int32_t m_collected = 0;
    HObject* m_noDeactivate = nullptr;
};

#endif  // ODB_HLISTSEARCH_H_
