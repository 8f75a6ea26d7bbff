#ifndef QORINOBJECT_PERSONALTOOLS_HTODO_H_
#define QORINOBJECT_PERSONALTOOLS_HTODO_H_

// The stored classes of the to-do list, objects of the login user's personal
// database (the paths and operations are in HToDoList.h):
//   HToDoItem ("ToDoItem"): one item, with computed "Late" and mark-up
//     values for page templates.
//   HToDoRelation ("ToDoRelation"): the open items ("Current") in list
//     order; page templates filter, search, sort and limit them through its
//     name-based interface. The filter state lives only in memory and starts
//     at its defaults whenever the list is loaded.
//   HToDoHistoryRelation ("ToDoHistoryRelation"): the finished items keyed
//     by their "EndDate", paged through its row set HToDoHistoryCollection.

#include <cstdint>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "odb/HBTreeCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDateMap.h"
#include "odb/HSearch.h"
#include "odb/HTarget.h"

class HToDoItem : public HTarget {
public:
    explicit HToDoItem(HDatabase* database);
    ~HToDoItem() override;

    const char* GetClassName() override;
    // "Late": 1 when the request's date is after "LimitDate", 0 on or
    // before it, empty without a valid limit date. "SSet"/"SEnd": "<s>" /
    // "</s>" for a finished item; "BSet"/"BEnd": "<b>" / "</b>" for a late
    // one. Computed values come in the shared result value, which the next
    // one overwrites. Other names: the stored properties.
    const HValue& GetValue(const char* name) override;
};

// Sort kinds of the open list ("Sort" texts, compared without case).
enum HToDoSortKind : int32_t {
    kToDoSortName = 0,         // "name": category, then newest first
    kToDoSortLimit = 1,        // "limit": limit date, priority, newest first
    kToDoSortPriority = 2,     // "priority": priority, limit date, newest first
    kToDoSortEndDate = 3,      // "enddate": end date, priority
    kToDoSortEndName = 4,      // "endname": category, end date
    kToDoSortEndPriority = 5,  // "endpriority": priority, end date
};

class HToDoRelation : public HRelationList, public HSearch {
public:
    explicit HToDoRelation(HDatabase* database);
    ~HToDoRelation() override;

    // "GetCount": builds the result (as GetIterator) and answers its size.
    // Every other name: the empty value.
    const HValue& GetValue(const char* name) override;
    // "Sort", "SearchText", "Finish", "Condition", "Position", "Rows",
    // "SearchPriority", "EnableRows", "Category", "SetDate",
    // "SearchSetDate", "SearchEndDate"; other names go to the list
    // ("Reverse").
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    // "SearchItems": the searched fields; every other name null.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;
    // Filters, limits and sorts the members into the result and starts a
    // walk over it (from its tail when "Reverse" is set).
    HIterator* GetIterator() override;
    // Items of the result that no longer load are passed over.
    int32_t HasNext() override;
    // HInvalidArgumentException past the end of the result.
    HObject* GetNext() override;
    // The search filter: date range, priority and search text.
    int32_t IsMatch(HObject* object) override;

    // Sets the sort kind from its text; another text leaves it as it is.
    void SetSort(const char* text);
    int32_t GetSortKind() const { return m_sortKind; }

private:
    // The handlers of SetValue's names.
    friend struct HToDoRelationSettings;

    void BuildResult();
    bool IsSearchActive();
    bool Keeps(HObject* item);
    HObject* LoadResult(size_t index);
    void Step();

    int32_t m_sortKind = kToDoSortName;
    std::vector<uint32_t> m_result;
    int32_t m_finish = 0;
    int32_t m_condition = 0;
    int32_t m_position = 0;
    int32_t m_rows = 20;
    HString m_category;
    HDate m_setDate;
    HDate m_searchSetDate;
    HDate m_searchEndDate;
    int32_t m_dateRange = 0;
    int32_t m_searchPriority = -1;
    int32_t m_enableRows = 0;
    // The walk over m_result: the next index (counting down from the tail
    // when reversed) and how many remain.
    size_t m_next = 0;
    size_t m_left = 0;
    // The item HasNext found at m_next (valid until the walk moves).
    HObject* m_found = nullptr;
};

// The paged view of the finished items. Outside a search only items of the
// category filter count as rows; a search (text or detailed conditions)
// also applies the end-date range and the priority.
class HToDoHistoryCollection : public HBTreeCollection<HDateItem> {
public:
    explicit HToDoHistoryCollection(HBTreeMap<HDateItem>* map = nullptr);
    ~HToDoHistoryCollection() override;

    // "Category" (also passed to the base), "SearchSetDate",
    // "SearchEndDate", "SearchPriority"; other names as the base view. A
    // change of a filter drops the collected page.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    void Fetch() override;
    int32_t MatchesSearch(HObject* object) override;
    // The category test of the paging walk.
    bool AcceptsItem(HDateItem* item) override;
    // Every item passes an empty filter; otherwise the item (loaded for the
    // test when needed, and unloaded again when it fails and the map asks
    // for it) must carry exactly that "Category".
    bool MatchesCategory(HDateItem* item);

private:
    void FiltersChanged();

    HString m_category;
    HDate m_searchSetDate;
    HDate m_searchEndDate;
    int32_t m_dateRange = 0;
    int32_t m_searchPriority = -1;
};

class HToDoHistoryRelation : public HDateRelation {
public:
    explicit HToDoHistoryRelation(HDatabase* database);
    ~HToDoHistoryRelation() override;

    const char* GetClassName() override;
    // The embedded HToDoHistoryCollection.
    HBTreeCollection<HDateItem>* GetRowSet() override;

private:
    HToDoHistoryCollection m_historyRowSet;
};

#endif  // QORINOBJECT_PERSONALTOOLS_HTODO_H_
