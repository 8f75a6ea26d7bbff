#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWSEARCH_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWSEARCH_H_

// The searches over a user's request boxes. "Sent" and "Recept" are maps
// (HWorkFlowMapSearch), "Handle" and "Verify" lists (HWorkFlowListSearch).
// Both are the object database's paged detailed searches with three
// request-specific rules: the search value "Date" is the request's
// "TimeStamp"; the field "Status" is matched by the status label
// ("進行中", "完了", "却下", "決裁", "取消"); the field "Items" searches the
// request's form values of the text types "String", "Text" and "Select".
// A form value loaded for that search and not matching is unloaded again at
// once, so a long box does not keep every request's values in memory.
//
// One search of each kind serves the process. GetWorkFlowBoxSearch starts
// both afresh on every call, so a page uses one box search at a time; they
// are also reset when the system object closes (its databases then go),
// through ResetWorkFlowSearches.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HListSearch.h"

class HDetailedSearchCondition;
class HObject;

// The request-specific value readers shared by both searches.
class HWorkFlowValue {
public:
    // "Date" (no case): the object's "TimeStamp"; otherwise the object's
    // value of that name. Hidden names ("_…") answer the empty value.
    HValue GetSearchValue(HObject* object, const char* name);
    // 1 with the label of the object's "Status" in text; 0 (text empty) for
    // an empty or unknown status.
    int32_t GetStatusText(HObject* object, HString& text);

protected:
    // 1 when term occurs (Shift_JIS-aware, ASCII case ignored) in the
    // "Value" of one of the object's text-type form values; condition, when
    // given, is judged by judge against those values instead.
    template <class Judge>
    int32_t MatchItems(HObject* object, const char* term, HDetailedSearchCondition* condition,
                       Judge& judge);
    // The "Status" test: term equals the label, ASCII case ignored.
    int32_t MatchStatus(HObject* object, const char* term);

    HValue m_value;
};

class HWorkFlowMapSearch : public HBTreeSearch<HDWordItem>, public HWorkFlowValue {
public:
    HWorkFlowMapSearch() = default;
    ~HWorkFlowMapSearch() override;

    // Empties everything a request set: search text, terms, fields and item
    // IDs, conditions, paging positions and values, rows and the content.
    // The rows' leaf pins are forgotten, not released: the map they belong
    // to may already be gone.
    void ResetAll();

    HValue GetObjectValue(HObject* object, const char* name) override;
    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    int32_t JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                        int32_t containerMode) override;
};

class HWorkFlowListSearch : public HListSearch, public HWorkFlowValue {
public:
    HWorkFlowListSearch() = default;
    ~HWorkFlowListSearch() override;

    // As HWorkFlowMapSearch::ResetAll.
    void ResetAll();

    HValue GetObjectValue(HObject* object, const char* name) override;
    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    int32_t JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                        int32_t containerMode) override;
};

// The process's searches.
HWorkFlowMapSearch& GetWorkFlowMapSearch();
HWorkFlowListSearch& GetWorkFlowListSearch();
// Starts both searches afresh.
void ResetWorkFlowSearches();
// Registers ResetWorkFlowSearches, with the form import's and the purge's
// request state, as the data system's reset of module searches, run when
// the system object closes (done at start-up).
void RegisterWorkFlowSearchHooks();

// The search over the login user's box of that name ("Sent", "Recept":
// the map search; "Handle", "Verify": the list search; no case), with the
// box's relation as its content; null for any other name or when the box
// has no such relation. 10102 without login. Resets both searches first.
HObject* GetWorkFlowBoxSearch(const char* boxName);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWSEARCH_H_
