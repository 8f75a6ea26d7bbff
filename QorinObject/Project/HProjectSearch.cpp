/*
 * Computes one page of projects, themes, tasks and documents that match the search settings, along
 * with the paths to the previous, next and last pages. Settings arrive by name and must be in
 * place before the first Fetch, which runs up to three walks over the tree and keeps the page as
 * database and object IDs. JudgeNode decides at each node whether to skip, descend, list or stop.
 * The search classes add project fields to the general searches. To limit memory, nodes that
 * contribute nothing are unloaded or handed back, and some are rejected from their stored record
 * alone.
 */
#include "QorinObject/Project/HProjectSearch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "odb/HContainerList.h"
#include "odb/HDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

using namespace project_detail;

namespace {

// Nesting deeper than this is taken for a damaged tree and not descended.
constexpr int32_t kMaxThemeDepth = 256;

// Counts one more theme level of the walk for as long as it lives.
class ThemeDepth {
public:
    // The count goes up here and down in the destructor, so each return path of a theme walk
    // restores it. Copying is deleted because a second destructor would count down twice.
    explicit ThemeDepth(int32_t& depth) : m_depth(depth) { ++m_depth; }
    ~ThemeDepth() { --m_depth; }
    ThemeDepth(const ThemeDepth&) = delete;
    ThemeDepth& operator=(const ThemeDepth&) = delete;

private:
    int32_t& m_depth;
};

bool Contains(const HValue& value, const char* term) {
    if (value.IsEmpty() || term == nullptr) return false;
    // The search answers a position, so 0 is a hit at the very start of the text and only a
    // negative result is a miss.
    return HMbsFindNoCase(value.GetText(), term) >= 0;
}

// A missing relation and an empty one both become null, which lets the callers answer "no match"
// with a single test.
HCollection* NonEmptyCollection(HObject* object) {
    HCollection* collection = AsCollection(object);
    if (collection == nullptr || collection->IsEmpty()) return nullptr;
    return collection;
}

// Unloads a member object loaded for a test that failed.
void UnloadMember(HObject* object) {
    HPersist* persist = AsPersist(object);
    if (persist != nullptr && persist->GetOID() != 0) persist->Unload();
}

// The item definitions of the project owning the object, or null.
HCollection* ItemDefinitionsOf(HObject* object) {
    HObject* project = FindOwningProject(object);
    if (project == nullptr) return nullptr;
    const uint32_t pid = project->GetValue("PID").GetDWord();
    if (pid == 0) return nullptr;
    // A server exception raised while the definitions are fetched counts as having no definitions,
    // so one such project does not end the whole search.
    try {
        return AsCollection(GetProjectItems(pid));
    } catch (const HServerException&) {
        return nullptr;
    }
}

// The answer is a reference to one shared slot that the next call overwrites. A caller that needs
// two such values must copy the first before it asks for the second.
const HValue& SharedInt(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

// The members' IDs of a list in walk order. They are taken before the walk:
// visiting a member may load and unload objects, but never changes the list.
std::vector<uint32_t> MemberIDs(HContainerList* list, bool fromTail) {
    std::vector<uint32_t> ids;
    list->GetEntryIDs(ids);
    if (fromTail) std::reverse(ids.begin(), ids.end());
    return ids;
}

// The stored-record visit of a walk whose members are all loaded: nothing
// is passed over, so it is never called with a member.
bool NoStoredVisit(HDatabase*, uint32_t) { return true; }

}  // namespace

// ---------------------------------------------------------------------------
// HProjectSearchItem
// ---------------------------------------------------------------------------

int32_t HProjectSearchItem::MatchField(HObject* object, const char* name, const char* term) {
    // The answer has three states: -1 means the field is not handled here and the calling search
    // asks its base class, 0 means handled without a match, and 1 is a match. Answering 0 for an
    // unknown name would keep the base class from being asked.
    if (object == nullptr || name == nullptr) return -1;
    if (Is(name, "Comments")) {
        HCollection* comments = NonEmptyCollection(object->GetObject("Comments"));
        if (comments == nullptr) return 0;
        int32_t found = 0;
        WalkCollection(comments, [&](HObject* comment) {
            // A comment that matches ends the walk before the unload, so it stays loaded. Those
            // that fail are unloaded one by one, which keeps a long comment list from filling
            // memory.
            if (Contains(comment->GetValue("Contents"), term)) {
                found = 1;
                return false;
            }
            UnloadMember(comment);
            return true;
        });
        return found;
    }
    if (Is(name, "Notify")) {
        HVector* notify = AsVector(object->GetObject("Notify"));
        if (notify == nullptr || notify->GetCount() == 0) return 0;
        // The vector holds user IDs, so each is resolved to a user and the name is searched. An ID
        // that no longer finds a user is passed over.
        for (int32_t i = 0; i < notify->GetCount(); ++i) {
            HObject* user = FindSystemUser(notify->GetAt(i).GetDWord());
            if (user != nullptr && Contains(user->GetValue("Name"), term)) return 1;
        }
        return 0;
    }
    if (Is(name, "Members")) {
        if (AsTarget(object) == nullptr) return 0;
        HCollection* members = NonEmptyCollection(RelationOf(object, "Members"));
        if (members == nullptr) return 0;
        int32_t found = 0;
        WalkCollection(members, [&](HObject* member) {
            if (Contains(member->GetValue("Name"), term)) found = 1;
            return found == 0;
        });
        return found;
    }
    if (Is(name, "Items")) {
        HRecord* record = AsRecord(object);
        if (record == nullptr) return 0;
        HCollection* definitions = ItemDefinitionsOf(object);
        int32_t found = 0;
        // Item values are stored in the record under the object ID of their definition, so the
        // project's definitions are walked and each one's value is looked up in this record.
        WalkCollection(definitions, [&](HObject* definition) {
            if (Contains(record->GetItem(definition->GetOID()), term)) found = 1;
            return found == 0;
        });
        return found;
    }
    return -1;
}

// Answers 1 with the display text in out, or 0 with out untouched, in which case the calling
// search falls back on its base class for the value.
int32_t HProjectSearchItem::GetFieldText(HObject* object, const char* name, HValue& out) {
    if (object == nullptr || name == nullptr) return 0;
    if (Is(name, "Notify")) {
        HVector* notify = AsVector(object->GetObject("Notify"));
        if (notify == nullptr || notify->GetCount() == 0) return 0;
        std::string text;
        // Each name found is followed by a line break, the last one too: users A and B give two
        // lines, both ended. Users that are missing or have no name add nothing, and if nobody is
        // left the answer is 0.
        for (int32_t i = 0; i < notify->GetCount(); ++i) {
            HObject* user = FindSystemUser(notify->GetAt(i).GetDWord());
            if (user == nullptr) continue;
            const HValue& userName = user->GetValue("Name");
            if (userName.IsEmpty()) continue;
            text += userName.GetText();
            text += '\n';
        }
        if (text.empty()) return 0;
        out.SetText(text.c_str(), static_cast<int32_t>(text.size()));
        return 1;
    }
    if (Is(name, "Status")) {
        const HValue status(object->GetValue("Status"));
        if (status.IsEmpty()) return 0;
        static const struct {
            const char* key;
            const char* label;
        } kLabels[] = {{"Late", "\x92\x78\x82\xea"},    // 遅れ
                       {"OK", "\x8f\x87\x92\xb2"},      // 順調
                       {"Finish", "\x8a\xae\x97\xb9"}};  // 完了
        // The status word is compared without regard to case and replaced by its label. A word
        // outside the table answers 0, so the base class supplies the value instead.
        for (const auto& entry : kLabels) {
            if (HStrCmpNoCase(status.GetText(), entry.key) == 0) {
                out.SetText(entry.label);
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

int32_t HProjectSearchItem::JudgeProjectField(HObject* object, HDetailedSearchCondition* condition,
                                              HDetailedJudgeLogic& logic, int32_t& hitPos,
                                              int32_t& fid) {
    // Both results are reset before anything is judged, so a caller that reads them afterwards
    // sees the outcome of the latest condition and not one left by an earlier object.
    hitPos = -1;
    fid = -1;
    if (object == nullptr || condition == nullptr) return -1;
    const HValue& iid = condition->GetIID();
    // Conditions on these fields carry the field name as a string. One with an ID of another type
    // belongs to the general judge, which the -1 hands it to.
    if (iid.GetType() != HValue::TYPE_STRING) return -1;
    const char* field = iid.GetText();
    if (Is(field, "Comments")) {
        HCollection* comments = NonEmptyCollection(object->GetObject("Comments"));
        if (comments == nullptr) return 0;
        hitPos = 0;
        int32_t found = 0;
        WalkCollection(comments, [&](HObject* comment) {
            // On a hit, fid takes the comment's object ID and hitPos is the number of comments
            // passed over before it, so a hit in the third comment gives 2.
            if (logic.CompareValue(comment->GetValue("Contents"), condition)) {
                fid = static_cast<int32_t>(comment->GetOID());
                found = 1;
                return false;
            }
            UnloadMember(comment);
            ++hitPos;
            return true;
        });
        return found;
    }
    if (Is(field, "Members")) {
        if (AsTarget(object) == nullptr) return 0;
        HCollection* members = NonEmptyCollection(RelationOf(object, "Members"));
        if (members == nullptr) return 0;
        int32_t found = 0;
        WalkCollection(members, [&](HObject* member) {
            if (logic.CompareValue(member->GetValue("Name"), condition)) found = 1;
            return found == 0;
        });
        return found;
    }
    if (Is(field, "Items")) {
        HRecord* record = AsRecord(object);
        if (record == nullptr) return 0;
        HCollection* definitions = ItemDefinitionsOf(object);
        int32_t found = 0;
        WalkCollection(definitions, [&](HObject* definition) {
            const HValue& value = record->GetItem(definition->GetOID());
            // An item without a value is skipped before the comparison, so no condition can match
            // it here.
            if (!value.IsEmpty() && logic.CompareValue(value, condition)) found = 1;
            return found == 0;
        });
        return found;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// HProjectMapSearch, HProjectListSearch
// ---------------------------------------------------------------------------

HProjectMapSearch::~HProjectMapSearch() = default;

// The project fields are asked first, and their 0 is final: the base search is reached only for a
// field they do not handle.
int32_t HProjectMapSearch::MatchField(HObject* object, const char* name, const char* term) {
    const int32_t own = HProjectSearchItem::MatchField(object, name, term);
    return own >= 0 ? own : HBTreeSearch<HDWordItem>::MatchField(object, name, term);
}

HValue HProjectMapSearch::GetObjectValue(HObject* object, const char* name) {
    // The member is emptied first so that text from the previous object cannot be returned for
    // this one.
    m_fieldText.SetEmpty();
    if (GetFieldText(object, name, m_fieldText)) return m_fieldText;
    return HBTreeSearch<HDWordItem>::GetObjectValue(object, name);
}

int32_t HProjectMapSearch::JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                       int32_t containerMode) {
    // The search passes itself as the logic, so values are compared by the same rules as in the
    // base judge. The position and comment ID land in members that "HitPos" and "FID" read later.
    const int32_t own = JudgeProjectField(object, condition, *this, m_hitPos, m_fid);
    if (own >= 0) return own;
    return HDetailedJudgeLogic::JudgeObject(object, condition, containerMode);
}

const HValue& HProjectMapSearch::GetValue(const char* name) {
    if (Is(name, "HitPos")) return SharedInt(m_hitPos);
    if (Is(name, "FID")) return SharedInt(m_fid);
    return HBTreeSearch<HDWordItem>::GetValue(name);
}

HProjectListSearch::~HProjectListSearch() = default;

int32_t HProjectListSearch::MatchField(HObject* object, const char* name, const char* term) {
    const int32_t own = HProjectSearchItem::MatchField(object, name, term);
    return own >= 0 ? own : HListSearch::MatchField(object, name, term);
}

HValue HProjectListSearch::GetObjectValue(HObject* object, const char* name) {
    m_fieldText.SetEmpty();
    if (GetFieldText(object, name, m_fieldText)) return m_fieldText;
    return HListSearch::GetObjectValue(object, name);
}

int32_t HProjectListSearch::JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                        int32_t containerMode) {
    const int32_t own = JudgeProjectField(object, condition, *this, m_hitPos, m_fid);
    if (own >= 0) return own;
    return HDetailedJudgeLogic::JudgeObject(object, condition, containerMode);
}

const HValue& HProjectListSearch::GetValue(const char* name) {
    if (Is(name, "HitPos")) return SharedInt(m_hitPos);
    if (Is(name, "FID")) return SharedInt(m_fid);
    return HValue::Empty;
}

// Judges an object by its stored name without loading it: 1 matches, 0 does not, and -1 means the
// name alone cannot decide. PassOverStored skips a node only on 0, so each doubtful case must
// answer -1.
int32_t HProjectListSearch::JudgeStoredName(const char* name, int32_t length) {
    // A condition source or a searched item ID needs more than the name, so the node has to be
    // loaded.
    if (m_conditionSource != nullptr || !m_searchItems.GetItemIDs().IsEmpty()) return -1;
    const HStringList& fields = m_searchItems.GetNames();
    if (fields.IsEmpty()) return -1;
    HPosition pos = fields.GetHeadPosition();
    while (pos != nullptr) {
        // Any searched field other than "Name" makes the answer -1. The comparison is exact in
        // case, and another spelling merely costs a normal load.
        if (std::strcmp(fields.GetNext(pos).GetText(), "Name") != 0) return -1;
    }
    if (name == nullptr) return -1;
    // HSearch::IsMatch over the one field, ValueContains on the text.
    auto contains = [&](const HString& term) {
        return HMbsFindNoCase(name, term.GetText(), length) >= 0;
    };
    if (!m_terms.IsEmpty()) {
        pos = m_terms.GetHeadPosition();
        while (pos != nullptr) {
            // All terms must occur in the name. With the terms "red" and "blue", "Red and blue"
            // answers 1, while "Red" fails on the second term and answers 0.
            if (!contains(m_terms.GetNext(pos))) return 0;
        }
        return 1;
    }
    // With neither terms nor search text nothing can match, so the answer is a definite 0.
    if (m_searchText.IsEmpty()) return 0;
    return contains(m_searchText) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// HProjectCollection: interface
// ---------------------------------------------------------------------------

HProjectCollection::HProjectCollection() = default;
HProjectCollection::~HProjectCollection() = default;

void* HProjectCollection::QueryType(int32_t type) {
    // The pointer leaves as void*, so it must already be converted to HCollection*; the receiver
    // cannot adjust it for the base class any more.
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return nullptr;
}

// The handlers of the list's named values. Each entry's two numbers say
// which of a family of names it is (a path and its slot, or a kind).
struct HProjectCollectionValues {
    using Getter = const HValue& (*)(HProjectCollection& list, int32_t a, int32_t b);
    using Setter = void (*)(HProjectCollection& list, const char* name, const HValue& value,
                            int32_t a);

    static const HValue& Reverse(HProjectCollection& list, int32_t, int32_t) {
        return SharedInt(list.m_reverse);
    }
    static const HValue& Rows(HProjectCollection& list, int32_t, int32_t) {
        return SharedInt(list.m_rows);
    }
    static const HValue& UID(HProjectCollection& list, int32_t, int32_t) {
        return SharedInt(list.m_uid);
    }
    // "HPID" is the page's own head, known without computing the page.
    static const HValue& HeadProject(HProjectCollection& list, int32_t, int32_t) {
        return SharedInt(list.m_head[0]);
    }
    static const HValue& Enabled(HProjectCollection& list, int32_t kind, int32_t) {
        return SharedInt(list.IsKindEnabled(kind) ? 1 : 0);
    }
    // A slot (project, theme, task, document) of the head path, or of the
    // previous, next or last page's path: the page is computed first.
    static const HValue& Path(HProjectCollection& list, int32_t path, int32_t slot) {
        // Fetch has to come first, as it fills the paths. It does its work once, so reading
        // several slots in a row does not repeat the walk.
        list.Fetch();
        // The order of these arrays is the path number used in kCollectionValues, and the two must
        // be changed together.
        const int32_t* values[4] = {list.m_head, list.m_prevPath, list.m_nextPath, list.m_lastPath};
        return SharedInt(values[path][slot]);
    }

    static void SetReverse(HProjectCollection& list, const char*, const HValue& value, int32_t) {
        // Only the value 1 turns the order round; any other number means 0. The walks compare
        // against both values, so nothing else may be stored.
        list.m_reverse = value.GetInt() == 1 ? 1 : 0;
    }
    static void SetRows(HProjectCollection& list, const char*, const HValue& value, int32_t) {
        list.m_rows = value.GetInt();
    }
    static void SetSearchText(HProjectCollection& list, const char*, const HValue& value, int32_t) {
        // The project search takes its text as a named value. The three list searches get it
        // directly and need ParseText afterwards, so that their terms belong to the new text.
        list.m_projectSearch.SetValue("SearchText", value);
        for (HProjectListSearch* search : {&list.m_themeSearch, &list.m_taskSearch, &list.m_docSearch}) {
            search->SetSearchText(HString(value.GetText()));
            search->ParseText();
        }
    }
    // Passed on under the name as the template spelled it.
    static void SetSearchAND(HProjectCollection& list, const char* name, const HValue& value,
                             int32_t) {
        list.m_projectSearch.SetValue(name, value);
        list.m_themeSearch.SetValue(name, value);
        list.m_taskSearch.SetValue(name, value);
        list.m_docSearch.SetValue(name, value);
    }
    static void SetHead(HProjectCollection& list, const char*, const HValue& value, int32_t slot) {
        // The four head slots together name the first row of the page: document 90 in task 40 of
        // theme 7 in project 3 is 3, 7, 40, 90, and unused levels are 0.
        list.m_head[slot] = value.GetInt();
    }
    static void SetUID(HProjectCollection& list, const char*, const HValue& value, int32_t) {
        list.m_uid = value.GetInt();
    }
    static void SetEnabled(HProjectCollection& list, const char*, const HValue& value,
                           int32_t kind) {
        list.SetKindEnabled(kind, value.GetInt());
    }
    static void SetProjectStatus(HProjectCollection& list, const char*, const HValue& value,
                                 int32_t) {
        list.m_projectStatus = value.GetInt();
    }
    static void SetTaskStatus(HProjectCollection& list, const char*, const HValue& value, int32_t) {
        list.m_taskStatus = value.GetInt();
    }
    static void SetMemberProject(HProjectCollection& list, const char*, const HValue& value,
                                 int32_t) {
        list.m_memberProject = value.GetInt() != 0 ? 1 : 0;
    }
    static void SetSearchSetDate(HProjectCollection& list, const char*, const HValue& value,
                                 int32_t) {
        // The date range takes part in the project filter only when both its first and its last
        // date are given.
        list.m_searchSetDate = DateOf(value);
    }
    static void SetSearchEndDate(HProjectCollection& list, const char*, const HValue& value,
                                 int32_t) {
        list.m_searchEndDate = DateOf(value);
    }
};

namespace {

using Values = HProjectCollectionValues;

// One readable name with its handler and the two numbers passed to it. For paths these are the
// path and the slot, so "NKID" with 2 and 2 reads the task of the next page's path.
struct CollectionValue {
    const char* name;
    Values::Getter get;
    int32_t a;
    int32_t b;
};

constexpr CollectionValue kCollectionValues[] = {
    {"Reverse", Values::Reverse, 0, 0},
    {"Rows", Values::Rows, 0, 0},
    {"HPID", Values::HeadProject, 0, 0},
    {"UID", Values::UID, 0, 0},
    {"EnableProject", Values::Enabled, HProjectCollection::kProject, 0},
    {"EnableTheme", Values::Enabled, HProjectCollection::kTheme, 0},
    {"EnableTask", Values::Enabled, HProjectCollection::kTask, 0},
    {"EnableDoc", Values::Enabled, HProjectCollection::kDocument, 0},
    // Paths: 0 head, 1 previous page, 2 next page, 3 last page; slots: 0
    // project, 1 theme, 2 task, 3 document.
    {"HTID", Values::Path, 0, 1},
    {"HKID", Values::Path, 0, 2},
    {"HBID", Values::Path, 0, 3},
    {"PPID", Values::Path, 1, 0},
    {"PTID", Values::Path, 1, 1},
    {"PKID", Values::Path, 1, 2},
    {"PBID", Values::Path, 1, 3},
    {"NPID", Values::Path, 2, 0},
    {"NTID", Values::Path, 2, 1},
    {"NKID", Values::Path, 2, 2},
    {"NBID", Values::Path, 2, 3},
    {"LPID", Values::Path, 3, 0},
    {"LTID", Values::Path, 3, 1},
    {"LKID", Values::Path, 3, 2},
    {"LBID", Values::Path, 3, 3},
};

struct CollectionSetting {
    const char* name;
    Values::Setter set;
    int32_t a;
};

// The settable names differ from the readable ones. The filters, the search text and the date
// range can be set but read back as empty, while the previous, next and last paths are results and
// cannot be set.
constexpr CollectionSetting kCollectionSettings[] = {
    {"Reverse", Values::SetReverse, 0},
    {"Rows", Values::SetRows, 0},
    {"SearchText", Values::SetSearchText, 0},
    {"SearchAND", Values::SetSearchAND, 0},
    {"HPID", Values::SetHead, 0},
    {"HTID", Values::SetHead, 1},
    {"HKID", Values::SetHead, 2},
    {"HBID", Values::SetHead, 3},
    {"UID", Values::SetUID, 0},
    {"EnableProject", Values::SetEnabled, HProjectCollection::kProject},
    {"EnableTheme", Values::SetEnabled, HProjectCollection::kTheme},
    {"EnableTask", Values::SetEnabled, HProjectCollection::kTask},
    {"EnableDoc", Values::SetEnabled, HProjectCollection::kDocument},
    {"ProjectStatus", Values::SetProjectStatus, 0},
    {"TaskStatus", Values::SetTaskStatus, 0},
    {"MemberProject", Values::SetMemberProject, 0},
    {"SearchSetDate", Values::SetSearchSetDate, 0},
    {"SearchEndDate", Values::SetSearchEndDate, 0},
};

}  // namespace

const HValue& HProjectCollection::GetValue(const char* name) {
    // The table is built on the first call and shared by all collections. The handlers here answer
    // through one shared slot, so a returned value must be used or copied before the next read.
    static const HNameTable<CollectionValue> table(kCollectionValues);
    const CollectionValue* value = table.Find(name);
    return value != nullptr ? value->get(*this, value->a, value->b) : HValue::Empty;
}

// Other names are ignored.
void HProjectCollection::SetValue(const char* name, const HValue& value) {
    static const HNameTable<CollectionSetting> table(kCollectionSettings);
    if (const CollectionSetting* setting = table.Find(name)) setting->set(*this, name, value, setting->a);
}

void HProjectCollection::SetInt(const char* name, int32_t value) {
    HValue typed;
    typed.SetInt(value);
    SetValue(name, typed);
}

// The searches are members of the collection: the caller may configure them but must not delete
// them, and the pointers end with the collection.
HObject* HProjectCollection::GetObject(const char* name) {
    if (Is(name, "SearchProject")) return &m_projectSearch;
    if (Is(name, "SearchTheme")) return &m_themeSearch;
    if (Is(name, "SearchTask")) return &m_taskSearch;
    if (Is(name, "SearchDoc")) return &m_docSearch;
    return nullptr;
}

int32_t HProjectCollection::SetObject(const char* name, HObject* object) {
    if (!Is(name, "SearchExpr")) return 0;
    // The map search takes the example, a blank searched field, the
    // example's conditions, and runs its search again when asked.
    m_projectSearch.SetObject("SearchExpr", object);
    m_themeSearch.SetObject("SearchExpr", object);
    m_taskSearch.SetObject("SearchExpr", object);
    m_docSearch.SetObject("SearchExpr", object);
    return 1;
}

HIterator* HProjectCollection::GetIterator() {
    // The first call computes the page and later calls replay it from the start. The collection is
    // its own iterator, so two loops over it at the same time would move one shared cursor.
    Fetch();
    m_cursor = 0;
    return static_cast<HIterator*>(this);
}

int32_t HProjectCollection::HasNext() { return m_cursor < m_page.size() ? 1 : 0; }

HObject* HProjectCollection::GetNext() {
    // Reading past the last row throws, so the caller must ask HasNext before each step.
    if (m_cursor >= m_page.size()) throw HInvalidArgumentException(__FILE__, __LINE__);
    const Entry& entry = m_page[m_cursor++];
    // Fetched through the database each time: nothing on the page is held
    // as a pointer the database might have dropped.
    int32_t fresh = 0;
    return entry.database == nullptr ? nullptr : entry.database->Load(entry.oid, &fresh);
}

// Each kind is used as a bit of the mask, so kinds switch independently. The kinds that are off
// are still walked through where an enabled kind can lie below them.
void HProjectCollection::SetKindEnabled(int32_t kind, int32_t on) {
    if (on != 0) {
        m_kindMask |= kind;
    } else {
        m_kindMask &= ~kind;
    }
}

int32_t HProjectCollection::IsKindEnabled(int32_t kind) { return (m_kindMask & kind) != 0 ? 1 : 0; }

// Any kind other than theme or task falls to the document search. Projects have a search of their
// own type, which is why MatchesKind deals with them before it calls this.
HProjectListSearch& HProjectCollection::GetListSearch(int32_t kind) {
    if (kind == kTheme) return m_themeSearch;
    if (kind == kTask) return m_taskSearch;
    return m_docSearch;
}

// ---------------------------------------------------------------------------
// HProjectCollection: tests
// ---------------------------------------------------------------------------

int32_t HProjectCollection::SlotOf(int32_t kind) {
    // The slot is the index into all four paths, ordered from the outermost level to the
    // innermost: project 0, theme 1, task 2, document 3.
    switch (kind) {
        case kProject:
            return 0;
        case kTheme:
            return 1;
        case kTask:
            return 2;
        default:
            return 3;
    }
}

int32_t HProjectCollection::KindOfClass(HObject* node) {
    const HValue& value = node->GetValue("Class");
    // The stored "Class" value wins over the object's own class name, which is used when that
    // value is empty. A class outside the four answers 0.
    const char* name = value.IsEmpty() ? ClassNameOf(node) : value.GetText();
    if (HStrCmpNoCase(name, "Project") == 0) return kProject;
    if (HStrCmpNoCase(name, "ProjectTheme") == 0) return kTheme;
    if (HStrCmpNoCase(name, "ProjectTask") == 0) return kTask;
    if (HStrCmpNoCase(name, "ProjectDoc") == 0) return kDocument;
    return 0;
}

int32_t HProjectCollection::MatchesKind(int32_t kind, HObject* node) {
    if (node == nullptr) return 0;
    if (kind == kProject) return m_projectSearch.MatchesSearch(node);
    return GetListSearch(kind).IsMatch(node);
}

bool HProjectCollection::PassesProjectFilter(uint32_t pid, uint32_t loginUserID,
                                             bool privateEnabled, HObject* project) {
    const bool finished = !project->GetValue("Finish").IsEmpty();
    // Status 1 keeps the unfinished projects and 2 the finished ones; any other value lets both
    // through.
    if (finished && m_projectStatus == 1) return false;
    if (!finished && m_projectStatus == 2) return false;
    // Membership is looked up only when a rule needs it. With private projects enabled, a project
    // marked private is hidden from non-members, and the member rule hides all projects the login
    // user does not belong to.
    if (privateEnabled || m_memberProject) {
        const bool member = IsProjectMember(pid, loginUserID);
        if (privateEnabled && !member && !project->GetValue("Private").IsEmpty()) return false;
        if (m_memberProject && !member) return false;
    }
    if (IsGivenDate(m_searchSetDate) && IsGivenDate(m_searchEndDate)) {
        const HDate first = DateOf(project->GetValue("SetDate"));
        const HDate last = DateOf(project->GetValue("EndDate"));
        if (first.Compare(last) > 0) return false;
        if (IsGivenDate(first) && IsGivenDate(last)) {
            // A project passes when its dates overlap the searched range. For 1 to 30 April, 10
            // March to 5 April passes, while 10 to 20 March and 2 to 20 May fail. A project
            // lacking either date is not tested for overlap.
            if (first.Compare(m_searchSetDate) < 0) {
                if (last.Compare(m_searchSetDate) < 0) return false;
            } else if (first.Compare(m_searchEndDate) > 0) {
                return false;
            }
        }
    }
    return true;
}

bool HProjectCollection::PassesTaskStatus(HObject* task) {
    // Values outside 1 to 3 switch the rule off. Value 1 keeps late tasks, 2 all that are not
    // finished, including those with an empty status, and 3 finished ones.
    if (m_taskStatus < 1 || m_taskStatus > 3) return true;
    const HValue status(task->GetValue("Status"));
    const char* text = status.IsEmpty() ? "" : status.GetText();
    const bool late = HStrCmpNoCase(text, "Late") == 0;
    const bool finished = HStrCmpNoCase(text, "Finish") == 0;
    if (m_taskStatus == 1) return late;
    if (m_taskStatus == 2) return !finished;
    return finished;
}

// ---------------------------------------------------------------------------
// HProjectCollection: the walk
// ---------------------------------------------------------------------------

void HProjectCollection::AddToPage(HObject* node) {
    // Only the database and the ID are kept for the row. The ID also goes into m_pageIDs, which
    // stops Drop from unloading a node that is on the page.
    HPersist* persist = AsPersist(node);
    m_page.push_back({persist == nullptr ? nullptr : persist->GetDatabase(), node->GetOID()});
    m_pageIDs.Insert(node->GetOID());
}

void HProjectCollection::StoreStop(int32_t slot, uint32_t oid) {
    // Called while a stop unwinds, each level writing its own slot, so the path is completed from
    // the inside out. The first backward pass stores nothing here because SetPrevPath writes its
    // whole path at once.
    if (m_pass == 0) {
        m_nextPath[slot] = static_cast<int32_t>(oid);
    } else if (m_pass == 2) {
        m_lastPath[slot] = static_cast<int32_t>(oid);
    }
}

// Lets go of a node the walk no longer needs. A detached node is handed back; another is unloaded
// only if this walk loaded it and it is not on the page, so objects that were in memory before the
// walk remain there. Callers must not use the node afterwards.
void HProjectCollection::Drop(HObject* node) {
    HPersist* persist = AsPersist(node);
    if (persist == nullptr || persist->GetOID() == 0) return;
    if (ReleaseHeld(persist)) return;
    const uint32_t oid = persist->GetOID();
    if (m_pageIDs.Contains(oid) || !m_loadedHere.Contains(oid)) return;
    if (persist->Unload()) m_loadedHere.Erase(oid);
}

void HProjectCollection::ReadSequentially(HDatabase* database) {
    // One reading scope per database is enough, so a database already in the list is left alone.
    // The scopes stay open until EndSequentialReads.
    for (const auto& read : m_sequentialReads) {
        if (read.first == database) return;
    }
    m_sequentialReads.emplace_back(database, std::make_unique<HSequentialLoads>(database));
}

void HProjectCollection::EndSequentialReads() { m_sequentialReads.clear(); }

HObject* HProjectCollection::LoadNode(HDatabase* database, uint32_t oid) {
    if (database == nullptr || oid == 0) return nullptr;
    ReadSequentially(database);
    int32_t fresh = 0;
    HPersist* object = database->Load(oid, &fresh);
    // Only a node the database had to load just now is noted as loaded by the walk. Without this
    // note Drop would not unload it.
    if (object != nullptr && fresh) m_loadedHere.Insert(oid);
    return object;
}

HObject* HProjectCollection::LoadDetachedNode(HDatabase* database, uint32_t oid) {
    if (database == nullptr || oid == 0) return nullptr;
    ReadSequentially(database);
    bool detached = false;
    HPersist* object = database->LoadDetached(oid, &detached);
    // A detached object is owned by the walk until ReleaseHeld or Keep takes it off this list. One
    // that was already loaded comes back with the flag unset and is not listed.
    if (object != nullptr && detached) m_held.push_back(object);
    return object;
}

bool HProjectCollection::ReleaseHeld(HPersist* node) {
    // Answers false for a node that is not held, which lets Drop go on to the ordinary unload. The
    // entry is removed before the node is released, since its pointer must not be used after that.
    const auto held = std::find(m_held.begin(), m_held.end(), node);
    if (held == m_held.end()) return false;
    m_held.erase(held);
    // A node changed meanwhile stays, as an unload would have left it.
    node->GetDatabase()->ReleaseDetached(node);
    return true;
}

void HProjectCollection::Keep(HObject* node) {
    // Only the pointer is compared: a node its visit dropped is gone. One
    // still held is the last taken, as its visit handed back what it took.
    if (m_held.empty() || static_cast<HObject*>(m_held.back()) != node) return;
    // The database and ID are read while the node is still held. It is then handed back and loaded
    // normally, so a node that counted for the page ends up in the database's own cache like any
    // other.
    HPersist* persist = m_held.back();
    HDatabase* database = persist->GetDatabase();
    const uint32_t oid = persist->GetOID();
    ReleaseHeld(persist);
    int32_t fresh = 0;
    database->Load(oid, &fresh);
    if (fresh) m_loadedHere.Insert(oid);
}

// Hands back whatever is left, last taken first. ReleaseHeld removes the entry on each turn, which
// is what ends the loop; after an exception in a walk this list may still hold nodes.
void HProjectCollection::ReleaseAllHeld() {
    while (!m_held.empty()) ReleaseHeld(m_held.back());
}

HObject* HProjectCollection::LoadProject(uint32_t pid) {
    HObject* root = GetGeneralSystem()->GetObject("Project");
    auto* map = dynamic_cast<HDWordMap*>(root == nullptr ? nullptr : root->GetObject("Projects"));
    // Only a missing map falls back on the general project lookup. When the map exists but has no
    // entry for the ID, the project is answered as null and the walks pass on to the next.
    if (map == nullptr) return FindProjectRecord(pid);
    HDWordItem* item = map->FindFirst(HValue(static_cast<int32_t>(pid)));
    if (item == nullptr) return nullptr;
    return LoadNode(map->GetDatabase(), item->oid);
}

// The heart of the paging. The answers are 0 for a node that is not on the head path, 1 when the
// head was just found, 2 to go on with what lies below, and 3 when the pass is complete and
// everything must unwind.
int32_t HProjectCollection::JudgeNode(int32_t kind, HObject* node) {
    const bool enabled = IsKindEnabled(kind) != 0;
    // A kind that is off is passed through without being listed. A project is still compared while
    // seeking, because the head path has to lead through the right project even when projects are
    // not listed.
    if (!enabled && (kind != kProject || !m_seeking)) return 2;
    const int32_t slot = SlotOf(kind);
    const uint32_t oid = node->GetOID();
    if (m_seeking) {
        if (m_head[slot] == 0) return 2;
        if (oid != static_cast<uint32_t>(m_head[slot])) return 0;
        bool continues = false;
        // The node is on the head path, but a deeper slot is set, so the head itself lies further
        // down. For the head 3, 7, 40, 0 project 3 and theme 7 answer 2, and task 40 ends the
        // seeking.
        if (kind == kProject) {
            continues = m_head[1] != 0 || m_head[2] != 0 || m_head[3] != 0 || !enabled;
        } else if (kind == kTheme) {
            continues = m_head[2] != 0 || m_head[3] != 0;
        } else if (kind == kTask) {
            continues = m_head[3] != 0;
        }
        if (continues) return 2;
        m_seeking = false;
        // The forward pass puts the head on the page as row 1 without testing it against the
        // search. The backward pass only ends the seeking, so the head is not counted among the
        // previous page's rows.
        if (m_pass == 0) {
            AddToPage(node);
            m_count = 1;
        }
        return 1;
    }
    // A node that does not match is not listed, but its children may match, so the walk goes on
    // below it.
    if (!MatchesKind(kind, node)) return 2;
    ++m_count;
    // Each match overwrites the previous path. When the pass stops, it names the farthest row
    // reached, which is the first row of the previous page.
    if (m_pass == 1) SetPrevPath(node);
    if (m_pass == 0) {
        // One match more than the page holds is needed to know the next page: with 10 rows the
        // 11th match is not listed but becomes the next page's head.
        if (m_count > m_rows) {
            m_nextPath[slot] = static_cast<int32_t>(oid);
            return 3;
        }
        AddToPage(node);
        return 2;
    }
    // Going backward, the pass ends on the last row that fits: with 10 rows the 10th match from
    // the end is the last page's head.
    if (m_count >= m_rows) {
        if (m_pass == 2) m_lastPath[slot] = static_cast<int32_t>(oid);
        return 3;
    }
    return 2;
}

template <class F>
bool HProjectCollection::WalkRelation(HObject* node, const char* name, bool fromTail, F visit) {
    // The stored kind 0 tells LoadMember to load each member, so the stored visit has nothing to
    // do.
    return WalkRelation(node, name, fromTail, visit, 0, NoStoredVisit);
}

template <class F, class S>
bool HProjectCollection::WalkRelation(HObject* node, const char* name, bool fromTail, F visit,
                                      int32_t storedKind, S visitStored) {
    return WalkRelationList(RelationListOf(node, name), fromTail, visit, storedKind, visitStored);
}

HObject* HProjectCollection::RelationListOf(HObject* node, const char* name) {
    HTarget* target = AsTarget(node);
    HRelationItem* entry = target == nullptr ? nullptr : target->FindRelationItem(name);
    HPersist* owner = AsPersist(node);
    if (entry == nullptr || owner == nullptr || owner->GetDatabase() == nullptr) return nullptr;
    // Read through the database: a list the walk did not find loaded is
    // looked at without entering the cache and handed back afterwards.
    return entry->oid == 0 ? RelationOf(node, name)
                           : LoadDetachedNode(owner->GetDatabase(), entry->oid);
}

HObject* HProjectCollection::ThemeList(const ThemeVisit& theme, int32_t list, const char* name) {
    // A loaded theme gives its list through its relation. One known from its stored record has
    // only the list IDs collected there, where 0 means there is no list to walk.
    if (theme.node != nullptr) return RelationListOf(theme.node, name);
    return theme.lists[list] == 0 ? nullptr : LoadDetachedNode(theme.database, theme.lists[list]);
}

// Walks the members of one list and answers false when a visit stopped it. The list may be a
// detached object, and this method hands it back on both ways out, so callers pass it in and
// forget it.
template <class F, class S>
bool HProjectCollection::WalkRelationList(HObject* loaded, bool fromTail, F visit,
                                          int32_t storedKind, S visitStored) {
    auto* list = dynamic_cast<HContainerList*>(loaded);
    if (list == nullptr) {
        if (HPersist* persist = AsPersist(loaded)) ReleaseHeld(persist);
        return true;
    }
    HDatabase* database = list->GetDatabase();
    bool completed = true;
    for (uint32_t id : MemberIDs(list, fromTail)) {
        HObject* member = LoadMember(database, id, storedKind);
        if (member == nullptr) {
            // A null member is either gone or was rejected from its stored record. Only in the
            // second case does m_passedOver carry its ID, and then the stored visit deals with
            // what lies below it.
            if (id == 0 || m_passedOver != id) continue;
            if (!visitStored(database, id)) {
                completed = false;
                break;
            }
            continue;
        }
        // The visit may drop the member, so its pointer is not followed afterwards. Keep compares
        // it and turns a member that is still held into a normally loaded one.
        const bool goOn = visit(member);
        Keep(member);
        if (!goOn) {
            completed = false;
            break;
        }
    }
    ReleaseHeld(list);
    return completed;
}

HObject* HProjectCollection::LoadMember(HDatabase* database, uint32_t oid, int32_t storedKind) {
    // Reset before each load, so an ID left from an earlier member cannot pass for a decision
    // about this one.
    m_passedOver = 0;
    // Judged from its stored fields only where nothing else of the node
    // matters to the walk: not seeking, and no task status rule for tasks.
    const bool taskStatusRule = m_taskStatus >= 1 && m_taskStatus <= 3;
    // The shortcut is off while seeking, since the head must be met as a node, and for tasks under
    // a status rule, since the status is asked of the loaded task. A class that is not registered
    // is left to the load as well.
    if (storedKind == 0 || m_seeking || (storedKind == kTask && taskStatusRule) ||
        (m_storedClasses & storedKind) == 0) {
        return LoadDetachedNode(database, oid);
    }
    m_storedKind = storedKind;
    auto passOver = [](void* context, uint32_t id, const uint8_t* record, int32_t length) {
        return static_cast<HProjectCollection*>(context)->PassOverStored(id, record, length);
    };
    // The callback has no captures, so the collection travels as the context pointer. The scope
    // lives until the return and covers this one load.
    HStoredRecordScope scope(passOver, this);
    return LoadDetachedNode(database, oid);
}

// Answers true only when the record is certain to be no match and the IDs of all lists to be
// walked below it are known. Any doubt answers false, and the node is loaded and judged in the
// normal way.
bool HProjectCollection::PassOverStored(uint32_t oid, const uint8_t* record, int32_t length) {
    if (!m_stored) m_stored = std::make_unique<HStoredRecord>();
    HStoredRecord& stored = *m_stored;
    const int32_t kind = m_storedKind;
    const char* className = kind == kTask    ? "ProjectTask"
                            : kind == kTheme ? "ProjectTheme"
                                             : "ProjectDoc";
    if (!stored.Split(oid, record, length) || !stored.IsClass(className)) return false;
    // The lists the walk goes through after the node: a task's documents; a
    // theme's documents, tasks and child themes (numbered as kStored...).
    const bool read =
        kind == kTheme
            ? stored.ReadFields(true, "Name", "Documents", "Tasks", "Themes")
            : stored.ReadFields(kind == kTask, "Name", kind == kTask ? "Documents" : nullptr);
    if (!read) return false;

    int32_t nameLength = 0;
    const char* name = stored.HasProperty() ? stored.GetPropertyText(&nameLength) : nullptr;
    // A result of 1 or -1 both lead to a load: a match is needed as an object, and an undecided
    // one must be judged in full. When the kind is switched off its name does not matter.
    if (IsKindEnabled(kind) && GetListSearch(kind).JudgeStoredName(name, nameLength) != 0) {
        return false;
    }
    // The entries stand in the order documents, tasks, themes, as the list numbers do. A theme's
    // tasks are needed even when only documents are listed, because documents also hang below
    // tasks; child themes are needed in any case.
    const bool walked[kStoredLists] = {
        kind != kDocument && IsKindEnabled(kDocument) != 0,
        kind == kTheme && (IsKindEnabled(kTask) || IsKindEnabled(kDocument)),
        kind == kTheme,
    };
    for (int32_t list = 0; list < kStoredLists; ++list) {
        m_storedLists[list] = 0;
        if (!walked[list] || !stored.HasRelation(list)) continue;
        // A relation entry without an ID is made by loading the node.
        if (stored.GetRelationOID(list) == 0) return false;
        m_storedLists[list] = stored.GetRelationOID(list);
    }
    // Set only after all checks passed. WalkRelationList compares this ID to tell a rejected
    // member from one that could not be loaded.
    m_passedOver = oid;
    return true;
}

bool HProjectCollection::NothingSince(bool backward, int32_t countBefore, size_t pageBefore) const {
    // Going backward, the first pass only counts.
    return backward ? (m_pass == 1 || m_count == countBefore)
                    : (m_count == countBefore && m_page.size() == pageBefore);
}

bool HProjectCollection::WalkChildList(
    HObject* list, bool backward, int32_t kind, int32_t (HProjectCollection::*walk)(HObject*),
    bool (HProjectCollection::*visitStored)(HDatabase*, uint32_t, bool)) {
    bool stopped = false;
    WalkRelationList(
        list, ChildFromTail(backward),
        [&](HObject* child) {
            const int32_t before = m_count;
            const size_t pageBefore = m_page.size();
            // The walk method and the stored visit come in as member pointers, so one loop serves
            // tasks and themes in both directions. An answer of 0 stops this list, and the false
            // result carries the stop to the level above.
            if ((this->*walk)(child) == 0) stopped = true;
            if (NothingSince(backward, before, pageBefore)) Drop(child);
            return !stopped;
        },
        kind,
        [&](HDatabase* database, uint32_t id) {
            if (!(this->*visitStored)(database, id, backward)) stopped = true;
            return !stopped;
        });
    return !stopped;
}

bool HProjectCollection::VisitStoredTask(HDatabase* database, uint32_t oid, bool backward) {
    // What WalkTask (WalkTaskB) does with a task that does not match: its
    // documents are walked, and the task stays loaded afterwards only when
    // they put something on the page or into the count.
    const uint32_t documents = m_storedLists[kStoredDocuments];
    const int32_t before = m_count;
    const size_t pageBefore = m_page.size();
    bool stopped = false;
    // The list ID was copied beforehand, because loading the documents runs PassOverStored again
    // and overwrites m_storedLists.
    if (documents != 0 && WalkDocumentList(LoadDetachedNode(database, documents), backward) == 3) {
        stopped = true;
        StoreStop(2, oid);
    }
    if (!NothingSince(backward, before, pageBefore)) LoadNode(database, oid);
    return !stopped;
}

bool HProjectCollection::VisitStoredTheme(HDatabase* database, uint32_t oid, bool backward) {
    // What WalkTheme (WalkThemeB) does with a theme that does not match, as
    // VisitStoredTask does it for a task.
    ThemeVisit theme{nullptr, database, oid, {}};
    // The lists are copied before the walk starts: each member judged below this theme refills
    // m_storedLists for itself.
    std::copy(std::begin(m_storedLists), std::end(m_storedLists), std::begin(theme.lists));
    const int32_t before = m_count;
    const size_t pageBefore = m_page.size();
    const int32_t answer = backward ? WalkThemeB(theme) : WalkTheme(theme);
    if (!NothingSince(backward, before, pageBefore)) LoadNode(database, oid);
    return answer != 0;
}

void HProjectCollection::WalkProjects() {
    // With a head project set, the walk first looks for the head and lists nothing before it;
    // without one it starts listing at once.
    m_seeking = m_head[0] > 0;
    m_count = 0;
    auto* list = dynamic_cast<HContainerList*>(GetProjectList());
    if (list == nullptr) return;
    // The list is walked with its own "Reverse" the other way round from
    // the collection's: from its tail when Reverse is 0.
    const bool fromTail = m_reverse == 0;
    for (uint32_t pid : MemberIDs(list, fromTail)) {
        HObject* project = LoadProject(pid);
        if (project == nullptr) continue;
        if (!PassesProjectFilter(pid, m_loginUserID, m_privateEnabled, project)) {
            Drop(project);
            continue;
        }
        const int32_t before = m_count;
        const size_t pageBefore = m_page.size();
        const int32_t answer = WalkProject(project);
        // A project that added neither a count nor a row is let go at once, so a long list does
        // not pile up in memory.
        if (m_count == before && m_page.size() == pageBefore) Drop(project);
        if (answer == 0) break;
    }
}

// The forward order is the project itself, its documents, then its themes. Answers 0 to stop the
// whole walk and 1 to go on with the next project.
int32_t HProjectCollection::WalkProject(HObject* project) {
    const uint32_t oid = project->GetOID();
    if (!SeekingWithout(0)) {
        const int32_t r = JudgeNode(kProject, project);
        // While seeking, a project other than the head's is skipped with all that lies below it.
        if (r == 0) return 1;
        if (r == 3) return 0;
    }
    if (!SeekingWithout(3) && IsKindEnabled(kDocument)) {
        if (WalkDocuments(project) == 3) {
            StoreStop(0, oid);
            return 0;
        }
    }
    if (!SeekingWithout(1)) {
        bool stopped = false;
        WalkRelation(
            project, "Themes", ChildFromTail(false),
            [&](HObject* theme) {
                const int32_t before = m_count;
                const size_t pageBefore = m_page.size();
                const int32_t r = WalkTheme(theme);
                if (m_count == before && m_page.size() == pageBefore) Drop(theme);
                if (r == 0) stopped = true;
                return !stopped;
            },
            kTheme,
            [&](HDatabase* database, uint32_t id) {
                if (!VisitStoredTheme(database, id, false)) stopped = true;
                return !stopped;
            });
        if (stopped) {
            StoreStop(0, oid);
            return 0;
        }
    }
    return 1;
}

// The list IDs stay zero because ThemeList asks the loaded node for its lists.
HProjectCollection::ThemeVisit HProjectCollection::LoadedTheme(HObject* theme) {
    HPersist* persist = AsPersist(theme);
    return ThemeVisit{theme, persist == nullptr ? nullptr : persist->GetDatabase(),
                      theme->GetOID(), {}};
}

int32_t HProjectCollection::WalkTheme(HObject* theme) { return WalkTheme(LoadedTheme(theme)); }

int32_t HProjectCollection::WalkTheme(const ThemeVisit& theme) {
    const uint32_t oid = theme.oid;
    // A theme is entered once per pass, so parent links that lead back to it cannot loop.
    // RunPasses must empty the set between passes, or the next pass would skip the themes seen by
    // the one before.
    if (m_depth >= kMaxThemeDepth || !m_themesEntered.insert(oid).second) return 1;
    const ThemeDepth depth(m_depth);
    // A theme known from its stored record does not match (JudgeNode: 2).
    int32_t r = 2;
    if (theme.node != nullptr && !SeekingWithout(1) && IsKindEnabled(kTheme)) {
        r = JudgeNode(kTheme, theme.node);
        if (r == 3) return 0;
    }
    // Zero means this is not the head's theme, so its documents and tasks are skipped. Its child
    // themes are still searched below, as the path names only the innermost theme and the head may
    // lie in one of them.
    if (r != 0) {
        if (!SeekingWithout(3) && IsKindEnabled(kDocument) &&
            WalkDocumentList(ThemeList(theme, kStoredDocuments, "Documents"), false) == 3) {
            StoreStop(1, oid);
            return 0;
        }
        if (!SeekingWithout(2) && (IsKindEnabled(kTask) || IsKindEnabled(kDocument))) {
            if (!WalkChildList(ThemeList(theme, kStoredTasks, "Tasks"), false, kTask,
                               &HProjectCollection::WalkTask,
                               &HProjectCollection::VisitStoredTask)) {
                StoreStop(1, oid);
                return 0;
            }
        }
    }
    if (!SeekingWithout(1)) {
        if (!WalkChildList(ThemeList(theme, kStoredThemes, "Themes"), false, kTheme,
                           &HProjectCollection::WalkTheme, &HProjectCollection::VisitStoredTheme)) {
            // The theme slot is not stored here: the child that stopped has already written it,
            // and this theme's ID would overwrite the inner one.
            return 0;
        }
    }
    return 1;
}

int32_t HProjectCollection::WalkTask(HObject* task) {
    // A task that fails the status rule is left out with its documents, even when only documents
    // are listed.
    if (!PassesTaskStatus(task)) return 1;
    if (!SeekingWithout(2) && IsKindEnabled(kTask)) {
        const int32_t r = JudgeNode(kTask, task);
        if (r == 0) return 1;
        if (r == 3) return 0;
    }
    if (!SeekingWithout(3) && WalkDocuments(task) == 3) {
        StoreStop(2, task->GetOID());
        return 0;
    }
    return 1;
}

int32_t HProjectCollection::WalkDocuments(HObject* node) {
    if (!IsKindEnabled(kDocument)) return 1;
    return WalkDocumentList(RelationListOf(node, "Documents"), false);
}

int32_t HProjectCollection::WalkDocumentList(HObject* list, bool backward) {
    int32_t answer = 1;
    WalkRelationList(
        list, ChildFromTail(backward),
        [&](HObject* document) {
            const int32_t before = m_count;
            const size_t pageBefore = m_page.size();
            // Only 3 matters here, since nothing lies below a document; the other answers all mean
            // to go on with the next one.
            if (JudgeNode(kDocument, document) == 3) answer = 3;
            if (NothingSince(backward, before, pageBefore)) Drop(document);
            return answer != 3;
        },
        kDocument, NoStoredVisit);
    return answer;
}

// The backward walk: the forward order turned round. Within a node its child
// themes come first, then its tasks, then its documents, then the node. A
// node on no part of the head path is passed over while seeking.

void HProjectCollection::WalkProjectsBackward() {
    // The first backward pass starts from the head and so has to find it. The last-page pass
    // counts from the very end and must not seek.
    m_seeking = m_pass == 1 && m_head[0] > 0;
    m_count = 0;
    auto* list = dynamic_cast<HContainerList*>(GetProjectList());
    if (list == nullptr) return;
    const bool fromTail = m_reverse == 1;
    for (uint32_t pid : MemberIDs(list, fromTail)) {
        HObject* project = LoadProject(pid);
        if (project == nullptr) continue;
        if (!PassesProjectFilter(pid, m_loginUserID, m_privateEnabled, project)) {
            Drop(project);
            continue;
        }
        const int32_t before = m_count;
        const int32_t answer = WalkProjectB(project);
        // The first backward pass puts nothing on the page, so each project can go again once its
        // path has been taken.
        if (m_pass == 1 || m_count == before) Drop(project);
        if (answer == 0) break;
    }
}

int32_t HProjectCollection::WalkProjectB(HObject* project) {
    const uint32_t oid = project->GetOID();
    // While seeking, any project but the head's is skipped before its themes are touched.
    if (m_seeking && m_head[0] != 0 && oid != static_cast<uint32_t>(m_head[0])) return 1;
    if (!SeekingWithout(1)) {
        bool stopped = false;
        WalkRelation(
            project, "Themes", ChildFromTail(true),
            [&](HObject* theme) {
                const int32_t before = m_count;
                if (WalkThemeB(theme) == 0) stopped = true;
                if (m_pass == 1 || m_count == before) Drop(theme);
                return !stopped;
            },
            kTheme,
            [&](HDatabase* database, uint32_t id) {
                if (!VisitStoredTheme(database, id, true)) stopped = true;
                return !stopped;
            });
        if (stopped) {
            StoreStop(0, oid);
            return 0;
        }
    }
    if (!SeekingWithout(3) && IsKindEnabled(kDocument)) {
        if (WalkDocumentsB(project) == 3) {
            StoreStop(0, oid);
            return 0;
        }
    }
    if (!SeekingWithout(0)) {
        // The project is judged last because it comes first in the forward order, so going
        // backward it follows everything it contains.
        if (JudgeNode(kProject, project) == 3) return 0;
    }
    return 1;
}

int32_t HProjectCollection::WalkThemeB(HObject* theme) { return WalkThemeB(LoadedTheme(theme)); }

int32_t HProjectCollection::WalkThemeB(const ThemeVisit& theme) {
    const uint32_t oid = theme.oid;
    if (m_depth >= kMaxThemeDepth || !m_themesEntered.insert(oid).second) return 1;
    const ThemeDepth depth(m_depth);
    // Child themes come before the test against the head, since the head's theme may be nested
    // inside one that is not itself on the path.
    if (!SeekingWithout(1)) {
        if (!WalkChildList(ThemeList(theme, kStoredThemes, "Themes"), true, kTheme,
                           &HProjectCollection::WalkThemeB, &HProjectCollection::VisitStoredTheme)) {
            return 0;
        }
    }
    // Still looking for the head: a theme that is not on its path has
    // nothing else on it.
    if (m_seeking && IsKindEnabled(kTheme) && m_head[1] != 0 &&
        oid != static_cast<uint32_t>(m_head[1])) {
        return 1;
    }
    if (!SeekingWithout(2) && (IsKindEnabled(kTask) || IsKindEnabled(kDocument))) {
        if (!WalkChildList(ThemeList(theme, kStoredTasks, "Tasks"), true, kTask,
                           &HProjectCollection::WalkTaskB, &HProjectCollection::VisitStoredTask)) {
            StoreStop(1, oid);
            return 0;
        }
    }
    if (!SeekingWithout(3) && IsKindEnabled(kDocument) &&
        WalkDocumentList(ThemeList(theme, kStoredDocuments, "Documents"), true) == 3) {
        StoreStop(1, oid);
        return 0;
    }
    // A theme known from its stored record does not match.
    if (theme.node != nullptr && !SeekingWithout(1) && IsKindEnabled(kTheme)) {
        if (JudgeNode(kTheme, theme.node) == 3) return 0;
    }
    return 1;
}

// The documents come before the task, the reverse of WalkTask. The status rule is the same,
// because both directions must see the same rows for the page paths to meet.
int32_t HProjectCollection::WalkTaskB(HObject* task) {
    if (!PassesTaskStatus(task)) return 1;
    const uint32_t oid = task->GetOID();
    if (m_seeking && IsKindEnabled(kTask) && m_head[2] != 0 &&
        oid != static_cast<uint32_t>(m_head[2])) {
        return 1;
    }
    if (!SeekingWithout(3) && WalkDocumentsB(task) == 3) {
        StoreStop(2, oid);
        return 0;
    }
    if (!SeekingWithout(2) && IsKindEnabled(kTask)) {
        if (JudgeNode(kTask, task) == 3) return 0;
    }
    return 1;
}

int32_t HProjectCollection::WalkDocumentsB(HObject* node) {
    if (!IsKindEnabled(kDocument)) return 1;
    return WalkDocumentList(RelationListOf(node, "Documents"), true);
}

HObject* HProjectCollection::GetTreeParent(HObject* node) {
    HObject* parent = RelationOf(node, "Parent");
    if (KindOfClass(node) != kTheme) return parent;
    // From a theme the walk goes up to the first ancestor that is not a
    // theme; a damaged chain of parents is cut off.
    for (int32_t guard = 0; parent != nullptr && KindOfClass(parent) == kTheme; ++guard) {
        // The cut-off answers null, which ends the path in SetPrevPath without a project.
        if (guard >= kMaxThemeDepth) return nullptr;
        parent = RelationOf(parent, "Parent");
    }
    return parent;
}

void HProjectCollection::SetPrevPath(HObject* node) {
    // The path is rebuilt for each match, so all slots are cleared first: a document directly in
    // project 3 must read 3, 0, 0, 90 with no task left from the match before.
    for (int32_t& id : m_prevPath) id = 0;
    for (int32_t guard = 0; node != nullptr && guard < 8; ++guard) {
        const int32_t kind = KindOfClass(node);
        if (kind == 0) break;
        const int32_t slot = SlotOf(kind);
        // The first node met of each kind takes the slot, and the climb goes from the inside out.
        // A document in a task of a theme needs four steps, the last of them at the project.
        if (m_prevPath[slot] == 0) m_prevPath[slot] = static_cast<int32_t>(node->GetOID());
        if (kind == kProject) break;
        // A theme's own theme slot is taken by the node itself (the innermost
        // theme), so the climb from a theme skips the enclosing themes.
        node = kind == kTheme || kind == kDocument || kind == kTask ? GetTreeParent(node) : nullptr;
    }
}

// ---------------------------------------------------------------------------
// HProjectCollection: paging
// ---------------------------------------------------------------------------

void HProjectCollection::RunPasses(bool member) {
    // The three passes share one step that picks the member or the whole-tree walk. Pass 1 goes
    // back from the head to the previous page, pass 0 forward over the page, pass 2 back from the
    // end to the last page.
    auto walk = [&](bool backward) {
        if (member) {
            WalkMemberTasks(backward);
        } else if (backward) {
            WalkProjectsBackward();
        } else {
            WalkProjects();
        }
    };
    // Without a head project the page is the first one and has no previous page to look for.
    if (m_head[0] > 0) {
        m_pass = 1;
        m_themesEntered.clear();
        walk(true);
    }
    m_pass = 0;
    m_themesEntered.clear();
    walk(false);
    // The last page is sought only when the forward pass found a next one, so pass 0 has to run
    // before this test. A next path also means that there are more matches than one page holds.
    if (m_nextPath[0] != 0) {
        m_pass = 2;
        m_themesEntered.clear();
        walk(true);
    }
    m_themesEntered.clear();
    m_seeking = false;
}

void HProjectCollection::Fetch() {
    // The page is computed once. With fewer than 1 row nothing is done and the mark is not set, so
    // "Rows" can still be given later; settings changed after a computed page do not affect it.
    if (!m_page.empty() || m_rows < 1 || m_fetched) return;
    m_fetched = true;
    // The login user and the private setting are read once here and then applied to each project
    // of all passes.
    m_loginUserID = LoginUserID();
    m_privateEnabled = IsPrivateProjectEnabled();
    // A load makes objects only of registered classes: records of the
    // others are left to it.
    m_storedClasses = 0;
    for (const auto& entry :
         {std::make_pair(kTheme, "ProjectTheme"), std::make_pair(kTask, "ProjectTask"),
          std::make_pair(kDocument, "ProjectDoc")}) {
        try {
            const int32_t length = static_cast<int32_t>(std::strlen(entry.second));
            if (HObjectRegisterBase::FindByName(entry.second, length) != nullptr) {
                // Only kinds whose class is registered may be rejected from their stored records.
                // If the lookup throws, the kind's bit stays off and its nodes are loaded
                // normally.
                m_storedClasses |= entry.first;
            }
        } catch (const HException&) {
        }
    }
    // The destructor hands back the held nodes and ends the sequential reads when Fetch is left,
    // also by an exception. The nodes go first, while the reading scopes are still open.
    struct SequentialReads {
        HProjectCollection& owner;
        ~SequentialReads() {
            owner.ReleaseAllHeld();
            owner.EndSequentialReads();
        }
    } reads{*this};
    if (m_uid != 0) {
        FetchMemberTasks();
    } else {
        RunPasses(false);
    }
    m_loadedHere.Clear();
}

// Lists the tasks of the user in m_uid project by project. The theme bit stays off for this
// collection afterwards, so "EnableTheme" then reads 0.
void HProjectCollection::FetchMemberTasks() {
    // Themes are never listed in this mode.
    SetKindEnabled(kTheme, 0);
    RunPasses(true);
}

// Answers false when the user has no entry in the project. Otherwise relation receives the entry's
// task list, which is created if it is missing.
bool HProjectCollection::MemberEntryTasks(HObject* project, HObject*& relation) {
    HObject* entry = FindProjectUserEntry(project, static_cast<uint32_t>(m_uid));
    if (entry == nullptr) return false;
    relation = GetOrCreateRelation(entry, "Tasks", kManyToMany, "Members", "ProjectTaskRelation");
    return true;
}

void HProjectCollection::WalkMemberTasks(bool backward) {
    // Unlike the tree walk, this one method serves both directions. The pass number alone decides
    // about seeking: the last-page pass starts from the end and seeks nothing.
    m_seeking = m_pass != 2 && m_head[0] > 0;
    m_count = 0;
    HObject* user = FindSystemUser(static_cast<uint32_t>(m_uid));
    auto* list =
        dynamic_cast<HContainerList*>(user == nullptr ? nullptr : RelationOf(user, "Projects"));
    if (list == nullptr) {
        m_seeking = false;
        return;
    }
    // The two directions read the list from opposite ends: with "Reverse" 0 the forward walk
    // starts at the tail and the backward walk at the head.
    const bool fromTail = backward ? m_reverse == 1 : m_reverse == 0;
    for (uint32_t pid : MemberIDs(list, fromTail)) {
        // The user's own project list is checked against the project's membership, and a project
        // that does not confirm it is passed over before it is loaded.
        if (!IsProjectMember(pid, static_cast<uint32_t>(m_uid))) continue;
        HObject* project = LoadProject(pid);
        if (project == nullptr) continue;
        HObject* relation = nullptr;
        if (!PassesProjectFilter(pid, m_loginUserID, m_privateEnabled, project) ||
            !MemberEntryTasks(project, relation)) {
            Drop(project);
            continue;
        }
        HCollection* tasks = AsCollection(relation);
        if (tasks == nullptr || tasks->IsEmpty()) continue;
        if (backward && m_seeking && project->GetOID() != static_cast<uint32_t>(m_head[0]))
            continue;
        const int32_t before = m_count;
        const size_t pageBefore = m_page.size();
        bool stop = false;
        // Going forward, the project row comes before its tasks; going backward, it is judged
        // after them further down.
        if (!backward && !SeekingWithout(0)) {
            const int32_t r = JudgeNode(kProject, project);
            if (r == 0) continue;
            if (r == 3) break;
        }
        auto* taskList = dynamic_cast<HContainerList*>(relation);
        std::vector<uint32_t> taskIDs;
        if (taskList != nullptr) taskList->GetEntryIDs(taskIDs);
        const bool tasksFromTail = ChildFromTail(backward);
        HDatabase* database = taskList == nullptr ? nullptr : taskList->GetDatabase();
        for (size_t k = 0; k < taskIDs.size() && database != nullptr; ++k) {
            // The IDs are taken once and the index is mirrored for the other direction: with three
            // tasks, k = 0 reads entry 2 from the tail and entry 0 from the head.
            HObject* task = LoadNode(database, taskIDs[tasksFromTail ? taskIDs.size() - 1 - k : k]);
            if (task == nullptr) continue;
            const int32_t taskBefore = m_count;
            const size_t taskPage = m_page.size();
            const int32_t r = backward ? WalkTaskB(task) : WalkTask(task);
            if (m_pass == 1 || (m_count == taskBefore && m_page.size() == taskPage)) Drop(task);
            if (r == 0) {
                stop = true;
                break;
            }
        }
        if (stop) {
            // A filled task slot shows that the stop came from this project's tasks or their
            // documents. The project slot completes the path, and RunPasses reads that slot to
            // learn whether a next page exists.
            if ((m_pass == 0 && m_nextPath[2] != 0) || (m_pass == 2 && m_lastPath[2] != 0)) {
                StoreStop(0, project->GetOID());
            }
            break;
        }
        if (backward && !SeekingWithout(0) && JudgeNode(kProject, project) == 3) {
            break;
        }
        if (m_pass == 1 || (m_count == before && m_page.size() == pageBefore)) Drop(project);
    }
    // A head that was not found must not leave the collection seeking.
    m_seeking = false;
}

// ---------------------------------------------------------------------------
// The process-wide collection
// ---------------------------------------------------------------------------

namespace {

HObject* MakeProjectCollection() { return new HProjectCollection(); }

}  // namespace

// Hands the project lookup a function that makes the collection, and the system context one that
// resets it, so both work through pointers without naming the class.
void RegisterProjectSearchHooks() {
    RegisterProjectCollectionMaker(MakeProjectCollection);
    HDataSystemContext::Instance().Hooks().resetProjectSearch = ResetProjectCollection;
}

namespace {

// The comma expression runs the registration while static objects are initialised, and the
// constant only gives that call a place to stand. The hooks are in place only if this object file
// is linked into the program.
const bool kProjectSearchRegistered = (RegisterProjectSearchHooks(), true);

}  // namespace
