/*
 * Runs free-text and detailed searches over the login user's request boxes with two search objects
 * that live as long as the process. GetWorkFlowBoxSearch resets both, finds the box's relation and
 * hands it as content to the map search or the list search. The overrides GetObjectValue,
 * MatchField and JudgeObject then answer the request-specific names through the HWorkFlowValue
 * helpers and pass other names to their base class. The helpers keep the value under test in
 * m_value, so one search object must not serve two callers at the same time.
 */
#include "QorinObject/WorkFlow/HWorkFlowSearch.h"

#include "QorinObject/WorkFlow/HWorkFlowFormImport.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowPurge.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollectionItem.h"
#include "odb/HContainerList.h"
#include "odb/HDatabase.h"
#include "odb/HDetailedSearch.h"
#include "system/HDataSystemServices.h"

using namespace workflow_detail;

namespace {

// Pairs a stored status with the label shown for it. The label is kept as Shift_JIS bytes, so a
// search term must arrive in that encoding to compare equal.
struct StatusLabel {
    const char* status;
    const char* label;
};

// "進行中", "完了", "却下", "決裁", "取消".
constexpr StatusLabel kStatusLabels[] = {
    {"WorkSend", "\x90\x69\x8d\x73\x92\x86"},
    {"WorkApprove", "\x8a\xae\x97\xb9"},
    {"WorkReject", "\x8b\x70\x89\xba"},
    {"WorkDecision", "\x8c\x88\x8d\xd9"},
    {"WorkCancel", "\x8e\xe6\x8f\xc1"},
};

// The list of types whose form values are searched; values of another type, such as "Number" or
// "Date", are loaded and then skipped by MatchItems.
bool IsTextItemType(const char* type) {
    return Is(type, "String") || Is(type, "Text") || Is(type, "Select");
}

bool NamesItems(const char* name) { return Is(name, "Items"); }

// A condition can carry an item ID that is not a string, so the type is tested before the text is
// read. A null condition answers false and thereby goes to the base class.
bool ConditionNamesItems(HDetailedSearchCondition* condition) {
    if (condition == nullptr) return false;
    const HValue& iid = condition->GetIID();
    return iid.GetType() == HValue::TYPE_STRING && NamesItems(iid.GetText());
}

// The judge of a text search: the term occurs in the value's text.
struct TermJudge {
    // An empty value never matches, whatever the term. HMbsFindNoCase answers a position, so a hit
    // at the very start is 0 and the test has to be >= 0.
    int32_t Holds(const HValue& value, const char* term, HDetailedSearchCondition*) {
        if (value.IsEmpty()) return 0;
        return HMbsFindNoCase(value.GetText(), term) >= 0 ? 1 : 0;
    }
};

// The judge of a detailed condition: the condition's comparison.
struct ConditionJudge {
    // Refers to the search object itself, which supplies CompareValue; the judge lives on the
    // stack of JudgeObject and must not outlast that call.
    HDetailedJudgeLogic& logic;
    int32_t Holds(const HValue& value, const char*, HDetailedSearchCondition* condition) {
        return logic.CompareValue(value, condition);
    }
};

// Null until first use. ResetWorkFlowSearches skips a null pointer, so closing the system object
// does not create a search just to empty it.
HWorkFlowMapSearch* g_mapSearch = nullptr;
HWorkFlowListSearch* g_listSearch = nullptr;

// Start-up registration: a closing system object resets the searches
// before its databases go.
const bool kSearchResetRegistered = (RegisterWorkFlowSearchHooks(), true);

}  // namespace

void RegisterWorkFlowSearchHooks() {
    // The form import and the purge limits belong to the request that
    // started them, and go with it too.
    HDataSystemContext::Instance().Hooks().resetModuleSearches = [] {
        ResetWorkFlowSearches();
        ResetWorkFlowFormImport();
        ResetWorkFlowPurgeLimits();
    };
}

// --- HWorkFlowValue ------------------------------------------------------------

HValue HWorkFlowValue::GetSearchValue(HObject* object, const char* name) {
    // The hidden-name test comes before any lookup, so such a value cannot be reached through a
    // search field. The result is returned by value and does not depend on the object staying
    // loaded.
    if (object == nullptr || name == nullptr || HIsHiddenValueName(name)) return HValue();
    if (Is(name, "Date")) return object->GetValue("TimeStamp");
    return object->GetValue(name);
}

// Clears text before the first exit, so a caller reusing one string never sees the label of the
// previous object. The raw status stays behind in m_value.
int32_t HWorkFlowValue::GetStatusText(HObject* object, HString& text) {
    text.AssignChars("", 0);
    if (object == nullptr) return 0;
    m_value = object->GetValue("Status");
    if (m_value.IsEmpty()) return 0;
    for (const StatusLabel& entry : kStatusLabels) {
        if (Is(m_value.GetText(), entry.status)) {
            text.AssignChars(entry.label, -1);
            return 1;
        }
    }
    return 0;
}

// Compares the whole label, unlike the substring test for "Items". A request with status
// "WorkReject" matches the term "却下", but neither "却" nor the stored word "WorkReject" finds it.
int32_t HWorkFlowValue::MatchStatus(HObject* object, const char* term) {
    HString label;
    if (GetStatusText(object, label) == 0 || term == nullptr) return 0;
    return HStrCmpNoCase(term, label.GetText()) == 0 ? 1 : 0;
}

// Walks the form values until one satisfies the judge and answers 1 at once. Each value is judged
// alone, so two values that each fulfil part of a condition do not add up to a match. A request
// without form values answers 0 for a term and for a condition alike.
template <class Judge>
int32_t HWorkFlowValue::MatchItems(HObject* object, const char* term,
                                   HDetailedSearchCondition* condition, Judge& judge) {
    if (object == nullptr) return 0;
    auto* items = dynamic_cast<HContainerList*>(object->GetObject("Items"));
    if (items == nullptr || items->GetCount() == 0) return 0;
    HDatabase* database = items->GetDatabase();
    if (database == nullptr) return 0;
    HPtrList& entries = items->GetItems().GetList();
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
        // GetNext moves pos on before the entry is used, so the continue below cannot repeat an
        // entry.
        auto* entry = static_cast<HCollectionItem*>(entries.GetNext(pos));
        HPersist* value = entry->object;
        bool loadedHere = false;
        if (value == nullptr) {
            int32_t newlyLoaded = 0;
            value = database->Load(entry->oid, &newlyLoaded);
            if (value == nullptr) continue;  // a value that does not load is passed over
            // An object another holder already had stays in memory.
            loadedHere = newlyLoaded != 0;
            // The entry is about to keep this pointer, so an object that was already in memory
            // gets a further reference for it. A newly loaded one is not counted again.
            if (!loadedHere) value->AddRef();
            entry->object = value;
        }
        bool matched = false;
        if (IsTextItemType(value->GetValue("Type").GetText())) {
            // Must be copied before the unload below, because the value's own storage may go with
            // the object. GetSearchValue is not used here, as "Type" and "Value" are plain stored
            // names.
            m_value = value->GetValue("Value");
            matched = judge.Holds(m_value, term, condition);
        }
        // A matching value loaded here leaves memory too: m_value holds a copy.
        if (loadedHere && value->Unload() != 0) entry->object = nullptr;
        if (matched) return 1;
    }
    return 0;
}

// --- HWorkFlowMapSearch ----------------------------------------------------------

HWorkFlowMapSearch::~HWorkFlowMapSearch() = default;

// Starts with DestroyBase and Reset, then sets the row count and the AND flag itself. The flag's
// starting value is 0 here but 1 in the list search.
void HWorkFlowMapSearch::ResetAll() {
    DestroyBase();
    Reset();
    m_rows = 0;
    m_searchAND = 0;
}

HValue HWorkFlowMapSearch::GetObjectValue(HObject* object, const char* name) {
    return GetSearchValue(object, name);
}

// "Status" and "Items" are decided here completely: a miss answers 0 and is not retried by the
// base class.
int32_t HWorkFlowMapSearch::MatchField(HObject* object, const char* name, const char* term) {
    if (Is(name, "Status")) return MatchStatus(object, term);
    if (NamesItems(name)) {
        TermJudge judge;
        return MatchItems(object, term, nullptr, judge);
    }
    return HBTreeSearch<HDWordItem>::MatchField(object, name, term);
}

// For "Items" the condition goes to the judge and the term stays null, which is possible because
// ConditionJudge ignores it. containerMode matters only on the path to the base class.
int32_t HWorkFlowMapSearch::JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                        int32_t containerMode) {
    if (!ConditionNamesItems(condition)) {
        return HBTreeSearch<HDWordItem>::JudgeObject(object, condition, containerMode);
    }
    ConditionJudge judge{*this};
    return MatchItems(object, nullptr, condition, judge);
}

// --- HWorkFlowListSearch ---------------------------------------------------------

HWorkFlowListSearch::~HWorkFlowListSearch() = default;

// Resets the paging and the search state in two calls, then the counters and position. Terms are
// combined with AND until a caller changes m_searchAND.
void HWorkFlowListSearch::ResetAll() {
    Reset();
    ResetSearch();
    m_rows = 0;
    m_pos = 0;
    m_searchNum = 0;
    m_collected = 0;
    m_searchAND = 1;
}

HValue HWorkFlowListSearch::GetObjectValue(HObject* object, const char* name) {
    return GetSearchValue(object, name);
}

int32_t HWorkFlowListSearch::MatchField(HObject* object, const char* name, const char* term) {
    if (Is(name, "Status")) return MatchStatus(object, term);
    if (NamesItems(name)) {
        TermJudge judge;
        return MatchItems(object, term, nullptr, judge);
    }
    return HListSearch::MatchField(object, name, term);
}

// The same split as in the map search; *this is passed as the comparison logic the list search
// inherits.
int32_t HWorkFlowListSearch::JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                         int32_t containerMode) {
    if (!ConditionNamesItems(condition)) {
        return HListSearch::JudgeObject(object, condition, containerMode);
    }
    ConditionJudge judge{*this};
    return MatchItems(object, nullptr, condition, judge);
}

// --- The process's searches --------------------------------------------------------

// Made on first use and kept for the process: their content belongs to a
// database that may be gone when the process ends, so they are never
// destroyed with it.
HWorkFlowMapSearch& GetWorkFlowMapSearch() {
    if (g_mapSearch == nullptr) g_mapSearch = new HWorkFlowMapSearch();
    return *g_mapSearch;
}

HWorkFlowListSearch& GetWorkFlowListSearch() {
    if (g_listSearch == nullptr) g_listSearch = new HWorkFlowListSearch();
    return *g_listSearch;
}

void ResetWorkFlowSearches() {
    if (g_mapSearch != nullptr) g_mapSearch->ResetAll();
    if (g_listSearch != nullptr) g_listSearch->ResetAll();
}

HObject* GetWorkFlowBoxSearch(const char* boxName) {
    HWorkFlowMapSearch& mapSearch = GetWorkFlowMapSearch();
    HWorkFlowListSearch& listSearch = GetWorkFlowListSearch();
    // Comes before the login check and the box lookup, so a call that throws or answers null still
    // leaves no content from an earlier box behind.
    ResetWorkFlowSearches();
    HTarget* box = AsTarget(GetWorkBox(RequireLoginUserID()));
    const bool isMap = Is(boxName, "Sent") || Is(boxName, "Recept");
    const bool isList = Is(boxName, "Handle") || Is(boxName, "Verify");
    if ((!isMap && !isList) || box == nullptr) return nullptr;
    HObject* relation = box->GetRelation(boxName);
    if (relation == nullptr) return nullptr;
    if (isMap) {
        // The box's relation must really be a map of this item type; another kind gives null
        // instead of a search over the wrong structure.
        auto* map = dynamic_cast<HBTreeMap<HDWordItem>*>(relation);
        if (map == nullptr || mapSearch.SetContent(map) == 0) return nullptr;
        return &mapSearch;
    }
    // The list search takes its content as the named object "Content", and a refusal (0) is
    // answered with null. The returned object belongs to the process and must not be deleted by
    // the caller.
    if (listSearch.SetObject("Content", relation) == 0) return nullptr;
    return &listSearch;
}
