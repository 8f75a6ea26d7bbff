/*
 * Answers the computed values of to-do items and lists the items in two views, the relation for
 * open and finished ones and the history collection over a date map. Settings reach both views by
 * name through SetValue. The relation reads them in BuildResult, which filters, sorts and keeps
 * object IDs that the iterator later loads one by one. The history collection tests entries
 * against its settings and discards its rows whenever a filter changes. Both share the range and
 * priority test, applied to the limit date in one and the end date in the other.
 */
#include "QorinObject/PersonalTools/HToDo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "QorinObject/PersonalTools/HToDoList.h"
#include "VESKTools/HException.h"
#include "VESKTools/HNameTable.h"
#include "odb/HDatabase.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HToDoItem> s_registerToDoItem("ToDoItem");
static HObjectRegister<HToDoRelation> s_registerToDoRelation("ToDoRelation");
static HObjectRegister<HToDoHistoryRelation> s_registerToDoHistoryRelation("ToDoHistoryRelation");

namespace {

bool Is(const char* name, const char* wanted) { return HStrCmpNoCase(name, wanted) == 0; }

// A date value holding a valid date; a missing value or another type is no
// date at all.
bool ValidDateOf(const HValue& value, HDate& out) {
    if (value.GetType() != HValue::TYPE_DATE || !value.GetDate().IsValid()) return false;
    out = value.GetDate();
    return true;
}

// The detailed search conditions both to-do views share: a date range (when
// dateRange is set; both of its dates must be valid) over one date value of
// the item, and a priority (-1: any).
struct SearchConditions {
    int32_t dateRange;
    const HDate& from;
    const HDate& to;
    int32_t priority;
};

// Whether the item meets the conditions, its date read from dateName; an
// item without a valid date there passes the range only when undatedPasses.
bool MeetsConditions(HObject* object, const SearchConditions& c, const char* dateName,
                     bool undatedPasses) {
    if (c.dateRange != 0) {
        // A range that is on but lacks a valid end matches nothing. Both ends are included: for 1
        // to 5 March, an item dated 5 March passes and one dated 6 March fails.
        if (!c.from.IsValid() || !c.to.IsValid()) return false;
        HDate date;
        if (!ValidDateOf(object->GetValue(dateName), date)) {
            if (!undatedPasses) return false;
        } else if (date.Compare(c.from) < 0 || date.Compare(c.to) > 0) {
            return false;
        }
    }
    return c.priority == -1 || object->GetValue("Priority").GetInt() == c.priority;
}

// Whether the item's "Category" is exactly that text.
bool HasCategory(HObject* object, const HString& category) {
    // Case matters here, unlike in the comparison of value names by Is.
    return std::strcmp(object->GetValue("Category").GetText(), category.GetText()) == 0;
}

// Takes 64 bits so that callers can subtract any two 32-bit values without overflow: 2000000000
// minus -2000000000 is 4000000000, which an int32_t cannot hold.
int32_t Sign(int64_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The sort keys of one open or finished item, read once per sort.
struct ItemKeys {
    uint32_t oid = 0;
    HString category;  // shares the item's text
    // Stays -1 for an empty category, and in builds whose sort does not look at categories.
    int32_t categoryIndex = -1;
    bool hasLimit = false;
    HDate limit;
    bool hasEnd = false;
    HDate end;
    int32_t priority = 0;
};

// An empty category after every other; an unlisted name before a listed
// one; unlisted names byte for byte, listed ones by their place in the
// user's list.
int32_t CompareCategory(const ItemKeys& a, const ItemKeys& b) {
    // With Home at place 0 and Work at place 1 in the user's list, and Alpha not in it, the order
    // is Alpha, Home, Work, then items without a category.
    if (a.category.IsEmpty() || b.category.IsEmpty()) {
        return Sign(static_cast<int64_t>(a.category.IsEmpty()) - b.category.IsEmpty());
    }
    if (a.categoryIndex < 0 && b.categoryIndex < 0) {
        return Sign(std::strcmp(a.category.GetText(), b.category.GetText()));
    }
    if (a.categoryIndex < 0 || b.categoryIndex < 0) return a.categoryIndex < 0 ? -1 : 1;
    return Sign(static_cast<int64_t>(a.categoryIndex) - b.categoryIndex);
}

// Ascending; items without a limit date after those with one.
int32_t CompareLimit(const ItemKeys& a, const ItemKeys& b) {
    if (a.hasLimit != b.hasLimit) return a.hasLimit ? -1 : 1;
    return a.hasLimit ? a.limit.Compare(b.limit) : 0;
}

// The latest first; items without an end date last.
int32_t CompareEnd(const ItemKeys& a, const ItemKeys& b) {
    if (a.hasEnd != b.hasEnd) return a.hasEnd ? -1 : 1;
    // The operands are swapped to turn the ascending date comparison into a descending one.
    return a.hasEnd ? b.end.Compare(a.end) : 0;
}

// The higher priority (the more urgent) first.
int32_t ComparePriority(const ItemKeys& a, const ItemKeys& b) {
    // Priority 3 against 1 gives 1 - 3 = -2, so the item with 3 comes first.
    return Sign(static_cast<int64_t>(b.priority) - a.priority);
}

// The newer item (the higher object ID) first.
int32_t CompareNewer(const ItemKeys& a, const ItemKeys& b) {
    // Widened before subtracting: for IDs 5 and 3 the unsigned difference 3 - 5 would wrap to
    // 4294967294 and reverse the order.
    return Sign(static_cast<int64_t>(b.oid) - static_cast<int64_t>(a.oid));
}

// Runs through the criteria of a sort kind until one decides. The name, limit and priority kinds
// end with the object ID, so two different items do not tie. The three end kinds and an unknown
// kind can answer 0, which leaves the order to the stable sort in BuildResult.
int32_t CompareKind(int32_t kind, const ItemKeys& a, const ItemKeys& b) {
    int32_t order = 0;
    switch (kind) {
        case kToDoSortName:
            order = CompareCategory(a, b);
            return order != 0 ? order : CompareNewer(a, b);
        case kToDoSortLimit:
            if ((order = CompareLimit(a, b)) != 0) return order;
            if ((order = ComparePriority(a, b)) != 0) return order;
            return CompareNewer(a, b);
        case kToDoSortPriority:
            if ((order = ComparePriority(a, b)) != 0) return order;
            if ((order = CompareLimit(a, b)) != 0) return order;
            return CompareNewer(a, b);
        case kToDoSortEndDate:
            order = CompareEnd(a, b);
            return order != 0 ? order : ComparePriority(a, b);
        case kToDoSortEndName:
            order = CompareCategory(a, b);
            return order != 0 ? order : CompareEnd(a, b);
        case kToDoSortEndPriority:
            order = ComparePriority(a, b);
            return order != 0 ? order : CompareEnd(a, b);
        default:
            return 0;
    }
}

// A stored property of an item, read past the item's computed values
// (none of which the list's filters and sorts read).
const HValue& Stored(HObject* item, const char* name) {
    auto* target = static_cast<HTarget*>(item->QueryType(HTYPE_TARGET));
    // The qualified call bypasses virtual dispatch, so HToDoItem::GetValue and its name checks are
    // not run for each item read.
    return target != nullptr ? target->HTarget::GetValue(name) : item->GetValue(name);
}

HDate DateOfValue(const HValue& value) {
    // GetDate of a time stamp answers a shared conversion: copied at once.
    HDate date = value.GetDate();
    return date;
}

}  // namespace

// --- HToDoItem ----------------------------------------------------------------------

HToDoItem::HToDoItem(HDatabase* database) : HTarget(database) {}

HToDoItem::~HToDoItem() = default;

const char* HToDoItem::GetClassName() { return "ToDoItem"; }

const HValue& HToDoItem::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // Computed names are tested before the stored ones and so hide a stored property of the same
    // name. Their answers sit in SharedResult: a caller copies one before asking for the next, or
    // the reference shows the newer value.
    const bool late = Is(name, "Late");
    const bool bold = Is(name, "BSet") || Is(name, "BEnd");
    if (late || bold) {
        HDate limit;
        if (!ValidDateOf(HTarget::GetValue("LimitDate"), limit)) return HValue::Empty;
        // The limit day itself is still in time: with a limit of 10 March, "Late" is 0 on the 10th
        // and 1 from the 11th. An item without a valid limit date answers empty rather than 0.
        const int32_t isLate = GetToDoRequestDate().Compare(limit) > 0 ? 1 : 0;
        if (late) {
            SharedResult.SetInt(isLate);
        } else if (isLate == 0) {
            // Both tags depend on the same test, so a page that prints "BSet" and "BEnd" around a
            // text gets either a matching pair or nothing.
            return HValue::Empty;
        } else {
            SharedResult.SetCString(Is(name, "BSet") ? "<b>" : "</b>");
        }
        return SharedResult;
    }
    if (Is(name, "SSet") || Is(name, "SEnd")) {
        if (HTarget::GetValue("Finish").GetInt() == 0) return HValue::Empty;
        SharedResult.SetCString(Is(name, "SSet") ? "<s>" : "</s>");
        return SharedResult;
    }
    return HTarget::GetValue(name);
}

// --- HToDoRelation ------------------------------------------------------------------

HToDoRelation::HToDoRelation(HDatabase* database) : HRelationList(database) {}

HToDoRelation::~HToDoRelation() = default;

const char* HToDoRelation::GetClassName() { return "ToDoRelation"; }

void HToDoRelation::SetSort(const char* text) {
    // The index of a text is stored as the sort kind, so the order here must match the values of
    // the kToDoSort constants, and the loop bound must match the number of texts. An unknown or
    // null text leaves the present sort in force.
    static const char* const kTexts[] = {"name",    "limit",   "priority",
                                         "enddate", "endname", "endpriority"};
    for (int32_t kind = 0; kind < 6; ++kind) {
        if (text != nullptr && Is(text, kTexts[kind])) {
            m_sortKind = kind;
            return;
        }
    }
}

const HValue& HToDoRelation::GetValue(const char* name) {
    if (name != nullptr && Is(name, "GetCount")) {
        // Counts by a full build, so the filters, the row limit and the skipped position affect
        // the number just as they affect a walk.
        BuildResult();
        SharedResult.SetInt(static_cast<int32_t>(m_result.size()));
        return SharedResult;
    }
    return HValue::Empty;
}

// The handlers of the list's own settings.
struct HToDoRelationSettings {
    using List = HToDoRelation;

    static void Sort(List& list, const HValue& value) { list.SetSort(value.GetText()); }
    static void SearchText(List& list, const HValue& value) {
        list.SetSearchText(value.GetText());
        list.ParseText();
    }
    static void Finish(List& list, const HValue& value) { list.m_finish = value.GetInt(); }
    static void Condition(List& list, const HValue& value) { list.m_condition = value.GetInt(); }
    static void Position(List& list, const HValue& value) { list.m_position = value.GetInt(); }
    static void Rows(List& list, const HValue& value) { list.m_rows = value.GetInt(); }
    static void SearchPriority(List& list, const HValue& value) {
        list.m_searchPriority = value.GetInt();
    }
    static void EnableRows(List& list, const HValue& value) {
        list.m_enableRows = value.GetInt() != 0 ? 1 : 0;
    }
    static void Category(List& list, const HValue& value) {
        list.m_category = HString(value.GetText());
    }
    // Kept as given: a value that is no valid date switches the filter off.
    static void SetDate(List& list, const HValue& value) { list.m_setDate = DateOfValue(value); }
    // Both ends of the search's range set turn the range on.
    static void SearchDate(List& list, HDate& end, const HValue& value) {
        end = DateOfValue(value);
        // The ends arrive in separate calls and in either order. After the first one the other is
        // still unset, so the range stays off until the second comes in.
        if (list.m_searchSetDate.IsValid() && list.m_searchEndDate.IsValid()) list.m_dateRange = 1;
    }
    static void SearchSetDate(List& list, const HValue& value) {
        SearchDate(list, list.m_searchSetDate, value);
    }
    static void SearchEndDate(List& list, const HValue& value) {
        SearchDate(list, list.m_searchEndDate, value);
    }
};

namespace {

struct ToDoSetting {
    const char* name;
    void (*set)(HToDoRelation& list, const HValue& value);
};

// A further setting needs a handler above and a row here; without the row, its name goes on to
// HContainerList::SetValue as a stored value.
constexpr ToDoSetting kToDoSettings[] = {
    {"Sort", HToDoRelationSettings::Sort},
    {"SearchText", HToDoRelationSettings::SearchText},
    {"Finish", HToDoRelationSettings::Finish},
    {"Condition", HToDoRelationSettings::Condition},
    {"Position", HToDoRelationSettings::Position},
    {"Rows", HToDoRelationSettings::Rows},
    {"SearchPriority", HToDoRelationSettings::SearchPriority},
    {"EnableRows", HToDoRelationSettings::EnableRows},
    {"Category", HToDoRelationSettings::Category},
    {"SetDate", HToDoRelationSettings::SetDate},
    {"SearchSetDate", HToDoRelationSettings::SearchSetDate},
    {"SearchEndDate", HToDoRelationSettings::SearchEndDate},
};

}  // namespace

// Other names are the list's stored ones.
void HToDoRelation::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    // Built once, on the first call, and shared by all lists. That works because the handlers keep
    // no state and get the list as an argument.
    static const HNameTable<ToDoSetting> table(kToDoSettings);
    if (const ToDoSetting* setting = table.Find(name)) {
        setting->set(*this, value);
    } else {
        HContainerList::SetValue(name, value);
    }
}

void HToDoRelation::SetInt(const char* name, int32_t value) {
    HValue typed;
    typed.SetInt(value);
    // Goes through SetValue so that integers, too, reach the table of settings.
    SetValue(name, typed);
}

HObject* HToDoRelation::GetObject(const char* name) {
    // Hands out the list's own object, not a copy: fields a caller fills in there are what
    // IsSearchActive looks at.
    if (name != nullptr && Is(name, "SearchItems")) return &GetSearchItems();
    return nullptr;
}

// Lets BuildResult leave out IsMatch altogether when no search is set. A priority of -1 stands for
// no condition, so 0 is a priority that can be searched for.
bool HToDoRelation::IsSearchActive() {
    return !GetSearchText().IsEmpty() || !GetSearchItems().HasNoFields() || m_dateRange != 0 ||
           m_searchPriority != -1;
}

int32_t HToDoRelation::IsMatch(HObject* object) {
    if (object == nullptr) return 0;
    const SearchConditions conditions{m_dateRange, m_searchSetDate, m_searchEndDate,
                                      m_searchPriority};
    // An item without a valid limit date fails a date range here, while the history view lets
    // undated items pass. The text search comes last and only runs for items that got this far.
    if (!MeetsConditions(object, conditions, "LimitDate", false)) return 0;
    if (!GetSearchText().IsEmpty() && HSearch::IsMatch(object) == 0) return 0;
    return 1;
}

bool HToDoRelation::Keeps(HObject* item) {
    // Items without a name are never listed, whatever the filters say.
    if (Stored(item, "Name").IsEmpty()) return false;
    if (m_condition != 0) {
        // With m_condition set, m_finish picks the side: 0 keeps items whose "Finish" is empty,
        // any other value those where it is filled. Without m_condition both kinds pass.
        const bool finished = !Stored(item, "Finish").IsEmpty();
        if (finished != (m_finish != 0)) return false;
    }
    if (!m_category.IsEmpty() &&
        std::strcmp(Stored(item, "Category").GetText(), m_category.GetText()) != 0) {
        return false;
    }
    if (m_setDate.IsValid()) {
        const HValue& limit = Stored(item, "LimitDate");
        // The type is tested before GetDate is compared, so a missing limit or one of another type
        // fails the filter.
        if (limit.GetType() != HValue::TYPE_DATE || limit.GetDate().Compare(m_setDate) != 0) {
            return false;
        }
    }
    return true;
}

void HToDoRelation::BuildResult() {
    HDatabase* database = GetDatabase();
    const bool search = IsSearchActive();
    const bool limited = m_enableRows != 0 && m_rows != 0;
    const bool byCategory = m_sortKind == kToDoSortName || m_sortKind == kToDoSortEndName;
    std::vector<ItemKeys> kept;
    try {
        // Room for all members is taken before the loop, and a failure here is reported as
        // HToolsException 2.
        kept.reserve(static_cast<size_t>(GetCount()));
    } catch (const std::bad_alloc&) {
        HTHROW(HToolsException, 2);
    }
    // Category places are looked up once per name for this build.
    std::map<std::string, int32_t> places;
    for (HPosition pos = GetItems().GetHeadPosition(); pos != nullptr;) {
        // The limit ends the walk before any sorting: it picks the first m_rows matching items in
        // list order, and the sort then arranges only those. A negative m_rows turns into a huge
        // size_t and does not limit anything.
        if (limited && kept.size() >= static_cast<size_t>(m_rows)) break;
        HCollectionItem* entry = GetItems().GetNext(pos);
        HPersist* item = database != nullptr ? LoadMember(entry) : nullptr;
        // Members that cannot be loaded are passed over, and without a database that is all of
        // them, which gives an empty result.
        if (item == nullptr || !Keeps(item)) continue;
        if (search && IsMatch(item) == 0) continue;
        // The keys are copied out of the item, so the sort compares plain values and loads
        // nothing.
        ItemKeys keys;
        keys.oid = item->GetOID();
        // Only the two category sorts pay for reading the category and finding its place.
        if (byCategory) {
            keys.category = Stored(item, "Category").GetString();
            if (!keys.category.IsEmpty()) {
                const std::string name(keys.category.GetText());
                auto found = places.find(name);
                if (found == places.end()) {
                    found = places.emplace(name, GetToDoCategoryIndex(name.c_str())).first;
                }
                keys.categoryIndex = found->second;
            }
        }
        keys.hasLimit = ValidDateOf(Stored(item, "LimitDate"), keys.limit);
        keys.hasEnd = ValidDateOf(Stored(item, "EndDate"), keys.end);
        keys.priority = Stored(item, "Priority").GetInt();
        kept.push_back(std::move(keys));
    }
    const int32_t kind = m_sortKind;
    // Stability matters for the kinds that can tie: equal items keep their order in the list.
    std::stable_sort(kept.begin(), kept.end(), [kind](const ItemKeys& a, const ItemKeys& b) {
        return CompareKind(kind, a, b) < 0;
    });
    m_result.clear();
    // Applied after the sort and only together with m_condition. With five items kept, position 3
    // leaves the last two; a position of five or more leaves none.
    const size_t skip = m_condition != 0 && m_position > 0 ? static_cast<size_t>(m_position) : 0;
    for (size_t i = skip; i < kept.size(); ++i) m_result.push_back(kept[i].oid);
}

HIterator* HToDoRelation::GetIterator() {
    BuildResult();
    // m_left counts the entries still to visit and m_next is the index to load: for three results
    // in reverse the walk starts at index 2 with 3 left.
    m_left = m_result.size();
    m_next = GetReverse() != 0 && !m_result.empty() ? m_result.size() - 1 : 0;
    return this;
}

HObject* HToDoRelation::LoadResult(size_t index) {
    HDatabase* database = GetDatabase();
    return database != nullptr ? database->Load(m_result[index]) : nullptr;
}

// The end of a walk is told by m_left alone. The last reverse step moves m_next past index 0, but
// m_left is 0 by then and the index is not used. GetReverse is asked at each step, so the
// direction has to stay the same during a walk.
void HToDoRelation::Step() {
    --m_left;
    if (GetReverse() != 0) {
        --m_next;
    } else {
        ++m_next;
    }
}

int32_t HToDoRelation::HasNext() {
    // Items are fetched again through the database: one deleted since the
    // result was built is passed over.
    for (; m_left > 0; Step()) {
        // The item found is kept in m_found without stepping past it, so repeated calls stay on
        // the same entry.
        if ((m_found = LoadResult(m_next)) != nullptr) return 1;
    }
    return 0;
}

HObject* HToDoRelation::GetNext() {
    // Does its own HasNext, which loads the item and skips deleted ones, so a caller need not ask
    // first.
    if (!HasNext()) HTHROW(HInvalidArgumentException);
    HObject* item = m_found;
    Step();
    return item;
}

// --- HToDoHistoryCollection ---------------------------------------------------------

HToDoHistoryCollection::HToDoHistoryCollection(HBTreeMap<HDateItem>* map)
    : HBTreeCollection<HDateItem>(map) {}

// DestroyBase runs here while the object is still of this class; once the base destructor has
// begun, virtual calls no longer reach the overrides below.
HToDoHistoryCollection::~HToDoHistoryCollection() { DestroyBase(); }

void HToDoHistoryCollection::FiltersChanged() {
    // What was gathered under the old filters is dropped together: the rows, the mark that the
    // search is done, and the m_last and m_lid values. Each filter setter calls this after storing
    // its new value.
    EmptyRows();
    m_searchDone = 0;
    m_last.SetEmpty();
    m_lid.SetEmpty();
}

void HToDoHistoryCollection::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (Is(name, "Category")) {
        m_category = HString(value.GetText());
        FiltersChanged();
        // The category is also passed on to the base class, whereas the dates and the priority end
        // in this class.
        HBTreeCollection<HDateItem>::SetValue(name, value);
    } else if (Is(name, "SearchSetDate") || Is(name, "SearchEndDate")) {
        (Is(name, "SearchSetDate") ? m_searchSetDate : m_searchEndDate) = DateOfValue(value);
        if (m_searchSetDate.IsValid() && m_searchEndDate.IsValid()) m_dateRange = 1;
        FiltersChanged();
    } else if (Is(name, "SearchPriority")) {
        m_searchPriority = value.GetInt();
        FiltersChanged();
    } else {
        HBTreeCollection<HDateItem>::SetValue(name, value);
    }
}

void HToDoHistoryCollection::SetInt(const char* name, int32_t value) {
    HValue typed;
    typed.SetInt(value);
    SetValue(name, typed);
}

void HToDoHistoryCollection::Fetch() { HBTreeCollection<HDateItem>::Fetch(); }

int32_t HToDoHistoryCollection::MatchesSearch(HObject* object) {
    if (object == nullptr) return 0;
    if (!m_category.IsEmpty() && !HasCategory(object, m_category)) return 0;
    const SearchConditions conditions{m_dateRange, m_searchSetDate, m_searchEndDate,
                                      m_searchPriority};
    // The range is tested on the end date, and an item without a valid one passes it. The base
    // class then has the last word.
    if (!MeetsConditions(object, conditions, "EndDate", true)) return 0;
    return HBTreeCollection<HDateItem>::MatchesSearch(object);
}

bool HToDoHistoryCollection::AcceptsItem(HDateItem* item) { return MatchesCategory(item); }

bool HToDoHistoryCollection::MatchesCategory(HDateItem* item) {
    // Without a category no object needs to be loaded for the test.
    if (m_category.IsEmpty()) return true;
    bool loadedHere = false;
    HPersist* object = LoadForSearch(item, &loadedHere);
    if (object == nullptr) return false;
    if (HasCategory(object, m_category)) return true;
    // A rejected object goes back through DropLoaded, with the flag telling whether this call
    // loaded it. A match returns before that and leaves the object loaded.
    DropLoaded(item, loadedHere);
    return false;
}

// --- HToDoHistoryRelation -----------------------------------------------------------

HToDoHistoryRelation::HToDoHistoryRelation(HDatabase* database)
    : HDateRelation(database), m_historyRowSet(this) {}

HToDoHistoryRelation::~HToDoHistoryRelation() = default;

const char* HToDoHistoryRelation::GetClassName() { return "ToDoHistoryRelation"; }

// The row set is a member, so each call answers the same one with the filters set so far. It
// belongs to the relation and must not be deleted or used after it.
HBTreeCollection<HDateItem>* HToDoHistoryRelation::GetRowSet() { return &m_historyRowSet; }
