#include "QorinObject/MyFolder/HMyFolderSearch.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HException.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "odb/HTimeStampMap.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "system/HDataSystemServices.h"

namespace {

using ElementTree = HBTreeMap<HTimeStampItem>;

bool g_storedReads = true;
// Off (for tests), each field is looked for in a walk of its own after the
// record's read.
bool g_fieldsInOneRead = true;

// The stored properties the search items compare (HMyFolderSearchCollection
// m_fields, in this order).
constexpr std::string_view kFieldNames[] = {"Subject", "Data", "Creator", "From",
                                            "To",      "CC",   "BCC"};
enum FieldSlot : int32_t { kSubject, kData, kCreator, kFrom, kTo, kCC, kBCC };

const HStoredRecord::NameSet& FieldNameSet() {
    static const HStoredRecord::NameSet names(kFieldNames, std::size(kFieldNames));
    return names;
}

// Kinds of the folder relations read here.
constexpr int32_t kListKind = 2;
constexpr int32_t kMapKind = 4;

bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

bool IsSet(HObject* object, const char* name) { return object->GetValue(name).GetInt() != 0; }

// A term is data: a plain Shift_JIS-aware substring test, ASCII case
// ignored, never across a double-byte character.
int32_t TextContains(const HValue& value, const char* term) {
    if (value.IsEmpty()) return 0;
    const char* text = value.GetText();
    return text != nullptr && HMbsFindNoCase(text, term) >= 0 ? 1 : 0;
}

// HStrCmpNoCase(text, name) == 0 for an ASCII name and a text of length
// bytes (null: the empty text) that holds no null byte.
bool IsNameNoCase(const char* text, int32_t length, const char* name) {
    return static_cast<size_t>(length) == std::strlen(name) &&
           HStrNCmpNoCase(text, name, length) == 0;
}

// "FR" of a memo: the login user wrote it.
int32_t LoginUserNameContains(const char* term) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr ? TextContains(user->GetValue("Name"), term) : 0;
}

// The in-memory walking direction of a map, put back when the walk ends:
// the map object stays in the cache and other readers expect its own order.
class WalkFlags {
public:
    WalkFlags(HObject* map, int32_t reverse) : m_tree(dynamic_cast<HBTreeBase*>(map)) {
        if (m_tree != nullptr) m_reverse = m_tree->GetReverse();
        map->SetValue("Reverse", HValue(reverse));
        map->SetValue("CanIterate", HValue(1));
    }
    ~WalkFlags() {
        if (m_tree != nullptr) m_tree->SetReverse(m_reverse);
    }
    WalkFlags(const WalkFlags&) = delete;
    WalkFlags& operator=(const WalkFlags&) = delete;

private:
    HBTreeBase* m_tree;
    int32_t m_reverse = 1;
};

// The item's object; fresh tells whether this call brought it into the
// cache (only such objects may be unloaded again by the walk: anything else
// may be held by the caller's code).
HPersist* FetchElement(HTimeStampItem* item, HDatabase* database, bool& fresh) {
    fresh = false;
    if (item->object != nullptr || database == nullptr) {
        return hbtree::FetchItemObject(item, database);
    }
    int32_t loaded = 0;
    HPersist* object = database->Load(item->oid, &loaded);
    item->object = object;
    if (object != nullptr && loaded == 0) object->AddRef();
    fresh = loaded != 0;
    return object;
}

HMyFolderSearchCollection* g_search = nullptr;

// Start-up: the collection itself and its reset when a system object closes.
struct SearchOwner {
    SearchOwner() {
        g_search = &collection;
        RegisterMyFolderSearchHooks();
    }
    ~SearchOwner() { g_search = nullptr; }
    HMyFolderSearchCollection collection;
};

SearchOwner g_owner;

}  // namespace

// --- HMyFolderHit ------------------------------------------------------------------

HMyFolderHit::~HMyFolderHit() = default;

const HValue& HMyFolderHit::GetValue(const char* name) {
    if (!Is(name, "ElementType")) return HValue::Empty;
    if (m_element == nullptr) throw HServerException(10204);
    if (m_parent != nullptr) {
        m_result.SetCString("Follow");
        return m_result;
    }
    return m_element->GetValue("ElementType");
}

HObject* HMyFolderHit::GetObject(const char* name) {
    if (Is(name, "HitElement")) return m_element;
    if (Is(name, "HitParent")) return m_parent;
    if (Is(name, "HitFollow")) return m_follow;
    return nullptr;
}

const HValue& HMyFolderHit::Invoke(const char* /*name*/, HVector* /*args*/) {
    return HValue::Empty;
}

// --- HMyFolderSearchCollection: the name-based interface --------------------------

HMyFolderSearchCollection::HMyFolderSearchCollection() = default;

HMyFolderSearchCollection::~HMyFolderSearchCollection() { ClearPage(); }

void* HMyFolderSearchCollection::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

// The handlers of the collection's named values.
struct HMyFolderSearchValues {
    using Collection = HMyFolderSearchCollection;

    // A place on the computed page (its size, the head, the previous and
    // next pages' heads): the search runs first.
    static int64_t Size(Collection& c) { return static_cast<int64_t>(c.m_page.size()); }
    static int64_t Head(Collection& c) { return c.m_head; }
    static int64_t HFID(Collection& c) { return c.m_hfid; }
    static int64_t Prev(Collection& c) { return c.m_prev; }
    static int64_t PFID(Collection& c) { return c.m_pfid; }
    static int64_t Next(Collection& c) { return c.m_next; }
    static int64_t NFID(Collection& c) { return c.m_nfid; }

    static void SetSearchText(Collection& c, const HValue& value) {
        const char* text = value.GetText();
        c.SetSearchText(text != nullptr ? text : "");
        c.ParseText();
    }
    // The page's head and the search's extent: a new search.
    static void SetHead(Collection& c, const HValue& value) {
        c.m_head = value.GetInt();
        c.Reset();
    }
    static void SetHFID(Collection& c, const HValue& value) {
        c.m_hfid = static_cast<uint32_t>(value.GetInt());
        c.Reset();
    }
    static void SetSearchNum(Collection& c, const HValue& value) {
        c.m_searchNum = value.GetInt();
        c.Reset();
    }
    // A page length also sizes the ring of the rows before the head.
    static void SetRows(Collection& c, const HValue& value) {
        const int32_t number = value.GetInt();
        c.m_rows = number;
        c.Reset();
        if (number >= 1) {
            c.m_ring.clear();
            c.m_ringSize = static_cast<size_t>(number);
        }
    }
    static void SetFID(Collection& c, const HValue& value) {
        c.m_fid = static_cast<uint32_t>(value.GetInt());
    }
    // A setting read by the next search as it is.
    template <int32_t Collection::*Field>
    static void SetNumber(Collection& c, const HValue& value) {
        c.*Field = value.GetInt();
    }
};

namespace {

using Values = HMyFolderSearchValues;

struct PageValue {
    const char* name;
    int64_t (*get)(HMyFolderSearchCollection& collection);
};

constexpr PageValue kPageValues[] = {
    {"Size", Values::Size}, {"Head", Values::Head}, {"HFID", Values::HFID},
    {"Prev", Values::Prev}, {"PFID", Values::PFID}, {"Next", Values::Next},
    {"NFID", Values::NFID},
};

struct Setting {
    const char* name;
    void (*set)(HMyFolderSearchCollection& collection, const HValue& value);
};

}  // namespace

const HValue& HMyFolderSearchCollection::GetValue(const char* name) {
    if (Is(name, "ElementMode")) {
        if (m_elementMode == 0) return HValue::Empty;
        m_result.SetInt(1);
        return m_result;
    }
    static const HNameTable<PageValue> table(kPageValues);
    const PageValue* value = table.Find(name);
    if (value == nullptr) return HValue::Empty;
    RunSearch();
    m_result.SetInt(static_cast<int32_t>(value->get(*this)));
    return m_result;
}

// Other names are ignored.
void HMyFolderSearchCollection::SetValue(const char* name, const HValue& value) {
    // Here, where the private fields may be named.
    using C = HMyFolderSearchCollection;
    static constexpr Setting kSettings[] = {
        {"SearchText", Values::SetSearchText},
        {"Head", Values::SetHead},
        {"HFID", Values::SetHFID},
        {"SearchNum", Values::SetSearchNum},
        {"Rows", Values::SetRows},
        {"FID", Values::SetFID},
        {"SubFolder", Values::SetNumber<&C::m_subFolder>},
        {"ElementMode", Values::SetNumber<&C::m_elementMode>},
        {"WN", Values::SetNumber<&C::m_wn>},
        {"Reverse", Values::SetNumber<&C::m_reverse>},
        {"MS", Values::SetNumber<&C::m_ms>},
        {"MA", Values::SetNumber<&C::m_ma>},
        {"MM", Values::SetNumber<&C::m_mm>},
        {"Unread", Values::SetNumber<&C::m_unread>},
        {"NoContents", Values::SetNumber<&C::m_noContents>},
        {"NoFollow", Values::SetNumber<&C::m_noFollow>},
        {"IFLW", Values::SetNumber<&C::m_iflw>},
    };
    static const HNameTable<Setting> table(kSettings);
    if (const Setting* setting = table.Find(name)) setting->set(*this, value);
}

HObject* HMyFolderSearchCollection::GetObject(const char* name) {
    return Is(name, "SearchItems") ? &GetSearchItems() : nullptr;
}

// --- The page ------------------------------------------------------------------------

int32_t HMyFolderSearchCollection::GetCount() {
    RunSearch();
    return static_cast<int32_t>(m_page.size());
}

int32_t HMyFolderSearchCollection::IsEmpty() { return GetCount() == 0 ? 1 : 0; }

HIterator* HMyFolderSearchCollection::GetIterator() {
    RunSearch();
    m_cursor = 0;
    m_handedOut = 0;
    return this;
}

int32_t HMyFolderSearchCollection::HasNext() {
    if (m_cursor >= m_page.size()) return 0;
    return m_rows < 1 || m_handedOut < m_rows ? 1 : 0;
}

HObject* HMyFolderSearchCollection::GetNext() {
    if (m_cursor >= m_page.size()) throw HToolsException(__FILE__, __LINE__, 1);
    ++m_handedOut;
    return m_page[m_cursor++];
}

int32_t HMyFolderSearchCollection::Add(HObject* /*object*/) { throw HServerException(101); }
int32_t HMyFolderSearchCollection::AddHead(HObject* /*object*/) { throw HServerException(101); }
int32_t HMyFolderSearchCollection::AddTail(HObject* /*object*/) { throw HServerException(101); }

void HMyFolderSearchCollection::RemoveAll() { Reset(); }

void HMyFolderSearchCollection::ClearPage() {
    for (HMyFolderHit* hit : m_page) delete hit;
    m_page.clear();
    m_cursor = 0;
    m_handedOut = 0;
}

void HMyFolderSearchCollection::Reset() {
    ClearPage();
    m_examined = 0;
    m_searched = false;
    m_testedElement = nullptr;
    m_testedMessage = nullptr;
}

void HMyFolderSearchCollection::ResetForRequest() {
    Reset();
    ResetSearch();
    m_fid = 0;
    m_subFolder = 1;
    m_elementMode = 0;
    m_wn = 1;
    m_reverse = 0;
    m_ms = m_ma = m_mm = 0;
    m_unread = m_noContents = m_noFollow = 0;
    m_iflw = 1;
    m_searchNum = 1000;
    m_rows = 0;
    m_head = -1;
    m_hfid = 0;
    m_prev = m_next = -1;
    m_pfid = m_nfid = 0;
    m_ring.clear();
    m_ringSize = 0;
}

// --- Running the search ----------------------------------------------------------------

bool HMyFolderSearchCollection::PageFull() const {
    return m_rows >= 1 && m_page.size() >= static_cast<size_t>(m_rows);
}

bool HMyFolderSearchCollection::LimitReached() const {
    return m_searchNum > 0 && m_examined >= m_searchNum;
}

bool HMyFolderSearchCollection::IsSearchedCode(const char* code) {
    const HStringList& names = GetSearchItems().GetNames();
    for (HPosition pos = names.GetHeadPosition(); pos != nullptr;) {
        if (Is(names.GetNext(pos).GetText(), code)) return true;
    }
    return false;
}

void HMyFolderSearchCollection::RunSearch() {
    if (m_searched) return;
    m_searched = true;
    m_stopped = false;
    m_headFound = false;
    m_inRange = false;
    m_prev = -1;
    m_pfid = 0;
    m_next = -1;
    m_nfid = 0;
    // "Prev" comes from this run's matches only: pairs left from a reading
    // with another head would point to a page that is not the previous one.
    m_ring.clear();
    if ((m_searchText.IsEmpty() && m_terms.IsEmpty()) || GetSearchItems().GetNames().IsEmpty()) {
        return;
    }
    m_bodySearch = IsSearchedCode("DT");
    try {
        if (m_elementMode != 0) {
            SearchAllElements();
        } else if (m_fid != 0) {
            if (!IsTrashFolder(m_fid) || IsTrashUsed()) SearchFolderTree(m_fid);
        } else {
            std::vector<uint32_t> order = {GetInboxFolder()->GetOID(), GetSentFolder()->GetOID(),
                                           GetUnsentFolder()->GetOID()};
            HTarget* root = GetRootFolder();
            if (HCollection* folders =
                    AsCollection(root->GetRelationOfKind("Folders", kListKind))) {
                HIterator* walk = folders->GetIterator();
                while (walk != nullptr && walk->HasNext()) {
                    if (HObject* folder = walk->GetNext()) order.push_back(folder->GetOID());
                }
            }
            if (IsTrashUsed()) order.push_back(GetTrashFolder()->GetOID());
            for (uint32_t id : order) {
                if (m_stopped) break;
                SearchFolderTree(id);
            }
        }
    } catch (...) {
        // A failed search shows no half page.
        ClearPage();
        throw;
    }
}

// The folder, then (with "SubFolder" or for all folders) its subfolders, each
// followed by its own, in their list order. An explicit stack and a visited
// set: a damaged folder tree that loops or runs deep is searched once.
void HMyFolderSearchCollection::SearchFolderTree(uint32_t folderID) {
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> stack = {folderID};
    while (!stack.empty() && !m_stopped) {
        const uint32_t id = stack.back();
        stack.pop_back();
        if (!seen.insert(id).second) continue;
        SearchFolder(id);
        if (m_stopped || LimitReached()) break;
        if (m_subFolder == 0 && m_fid != 0) continue;
        HTarget* folder = GetMyFolderByID(id);
        HCollection* children = AsCollection(folder->GetRelationOfKind("Folders", kListKind));
        if (children == nullptr) continue;
        std::vector<uint32_t> ids;
        HIterator* walk = children->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            if (HObject* child = walk->GetNext()) ids.push_back(child->GetOID());
        }
        stack.insert(stack.end(), ids.rbegin(), ids.rend());
    }
}

HObject* HMyFolderSearchCollection::ElementMapOf(HObject* folder) {
    HTarget* target = AsTarget(folder);
    if (target == nullptr) return nullptr;
    if (m_fid != 0 && folder->GetOID() == m_fid && IsTrashFolder(m_fid)) {
        return target->GetRelationOfKind(myfolder_names::kDeletes, kMapKind);
    }
    return target->GetRelationOfKind(
        m_wn != 0 ? myfolder_names::kWhatsNew : myfolder_names::kElements, kMapKind);
}

void HMyFolderSearchCollection::SearchFolder(uint32_t folderID) {
    if (m_stopped || LimitReached() || (PageFull() && m_next != -1)) return;
    HTarget* folder = GetMyFolderByID(folderID);
    HObject* map = ElementMapOf(folder);
    if (map == nullptr) return;
    // Once the folder that "Head" counts in is reached, every later folder
    // lies after the head too.
    if (m_hfid == 0 || m_hfid == folderID) m_inRange = true;
    bool fromHead = false;
    if (m_rows >= 1 && !m_headFound && m_head != -1) {
        if (!LocateHead(map, folderID)) {
            if (m_inRange) m_head = 0;
            return;
        }
        fromHead = true;
    }
    if (!fromHead) m_headPosition = m_headElements = m_headFollows = 0;
    ScanElements(map, folderID, fromHead);
}

void HMyFolderSearchCollection::SearchAllElements() {
    if (m_stopped || LimitReached()) return;
    HObject* map = GetMyFolderMap();
    m_inRange = true;
    bool fromHead = false;
    if (m_rows >= 1 && !m_headFound && m_head != -1) {
        if (!LocateHead(map, 0)) return;
        fromHead = true;
    }
    ScanElements(map, 0, fromHead);
}

// --- Walking a folder ----------------------------------------------------------------

// Items are counted whether or not their object loads, so that the count of
// items before the head means the same in the locating walk and the scan;
// those before `skip` are passed over without loading. An element that is
// no hit is unloaded right after its visit when the walk loaded it, so a
// search over a large mailbox keeps only its page in memory.
template <class Visit>
void HMyFolderSearchCollection::WalkElements(HObject* map, int32_t skip, int32_t loadAt,
                                             bool passMatches, Visit visit) {
    auto* tree = dynamic_cast<ElementTree*>(map);
    if (tree == nullptr) return;
    WalkFlags flags(map, m_reverse != 0 ? 0 : 1);
    // Passed nodes may leave memory too; put back as found.
    struct Deactivate {
        ElementTree* tree;
        int32_t was;
        ~Deactivate() { tree->SetCanDeactivate(was); }
    } deactivate{tree, tree->GetCanDeactivate()};
    tree->SetCanDeactivate(1);
    if (!tree->LoadRoot() || tree->GetRoot() == nullptr) return;
    HBTreeNode<HTimeStampItem>* root = tree->GetRoot();
    if (!root->FindKey(HValue::Empty, 0)) return;
    const int32_t reverse = tree->GetReverse();
    HDatabase* database = tree->GetDatabase();
    const bool storedReads =
        g_storedReads && database != nullptr && database->ShowsStoredRecords();
    // Elements are mostly made in time order, so the walk's records lie
    // near one another by ID and the store may read them a window at a time.
    std::optional<HSequentialLoads> loads;
    if (storedReads) loads.emplace(database);
    // At most one visit per entry, so a damaged tree cannot make it endless.
    int32_t guard = tree->GetCount() + 1;
    for (int32_t index = 0; guard-- > 0 && root->SeekItem(reverse); ++index) {
        HTimeStampItem* item = root->StepForward(nullptr);
        if (index < skip) continue;
        // An element in memory nowhere whose record answers "no hit" is
        // never made: a search over a large mailbox then reads most of it
        // without making, caching and unloading an object per element.
        // Loaded elements (changed ones among them) are tested as they are.
        if (storedReads && item->object == nullptr && item->oid != 0 && index != loadAt) {
            const StoredVerdict verdict = JudgeStored(database, item->oid);
            if (verdict == StoredVerdict::kMiss ||
                (verdict == StoredVerdict::kMatch && passMatches)) {
                m_passedMatch = verdict == StoredVerdict::kMatch;
                bool hit = false;
                const bool go = visit(nullptr, index, hit);
                m_passedMatch = false;
                if (!go) break;
                continue;
            }
        }
        bool fresh = false;
        HPersist* object = FetchElement(item, database, fresh);
        if (object == nullptr) continue;
        HObject* element = static_cast<HObject*>(object);
        m_testedElement = element;
        m_messageLooked = false;
        bool hit = false;
        const bool go = visit(element, index, hit);
        m_testedElement = nullptr;
        m_testedMessage = m_testedLive = nullptr;
        if (fresh && !hit) tree->UnloadItemObject(item);
        if (!go) break;
    }
}

bool HMyFolderSearchCollection::LocateHead(HObject* map, uint32_t folderID) {
    Walk walk{Mode::kLocate, folderID};
    // Locating the head needs only the places of the matches before it.
    WalkElements(map, 0, -1, true, [&](HObject* element, int32_t index, bool& hit) {
        walk.elementIndex = index;
        return VisitElement(walk, element, hit);
    });
    return m_headFound;
}

void HMyFolderSearchCollection::ScanElements(HObject* map, uint32_t folderID, bool fromHead) {
    Walk walk{Mode::kScan, folderID};
    const int32_t skip = fromHead ? m_headElements : 0;
    // A head among follows resumes the expansion of its element.
    const int32_t loadAt = fromHead && m_headInFollows ? m_headElements : -1;
    WalkElements(map, skip, loadAt, false, [&](HObject* element, int32_t index, bool& hit) {
        walk.elementIndex = index;
        if (fromHead && index == m_headElements) {
            walk.position = m_headPosition;
            // The head is a follow: its message was before the head, its
            // expansion resumes at the head.
            if (m_headInFollows) return ExpandFollows(walk, element, -1, m_headFollows, hit);
        }
        return VisitElement(walk, element, hit);
    });
}

bool HMyFolderSearchCollection::VisitElement(Walk& walk, HObject* element, bool& hit) {
    if (LimitReached()) {
        m_stopped = true;
        return false;
    }
    ++m_examined;
    const int32_t position = walk.position++;
    if (element == nullptr) {
        // Passed over on its stored record: a match there (only while
        // locating the head, and with no follows to expand) takes its place.
        return !m_passedMatch || OnMatch(walk, position, nullptr, nullptr, nullptr, 0, hit);
    }
    const bool matched = IsElementMatch(element);
    if (matched && !OnMatch(walk, position, element, nullptr, nullptr, 0, hit)) return false;
    // With follows counted apart every message element is expanded; else
    // only one that did not match itself, through its first matching follow.
    if (m_iflw == 0 && matched) return true;
    return ExpandFollows(walk, element, position, 0, hit);
}

bool HMyFolderSearchCollection::ExpandFollows(Walk& walk, HObject* element, int32_t elementPosition,
                                              int32_t resumeFollows, bool& hit) {
    if (!m_bodySearch || !IsMessageElement(element)) return true;
    if (m_unread != 0 && (IsSet(element, "Sent") || IsSet(element, "Read"))) return true;
    HObject* message = MessageOf(element);
    if (message == nullptr) return true;
    HObject* followSet = message->GetObject("Follows");
    // A snapshot keeps no follows of its own: the user taken out reads the
    // message's follows up to the newest one of his take-out.
    if (followSet == nullptr && m_testedLive != nullptr && m_testedLive != message) {
        followSet = m_testedLive->GetObject("Follows");
    }
    HCollection* follows = AsCollection(followSet);
    if (follows == nullptr) return true;
    const bool limited = !message->GetValue("OutTime").IsEmpty();
    const uint32_t lastFollow = limited ? message->GetValue("LastFollowID").GetDWord() : 0;
    if (limited && lastFollow == 0) return true;

    WalkFlags flags(followSet, m_reverse != 0 ? 0 : 1);
    int32_t tested = 0;
    HIterator* it = follows->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* follow = it->GetNext();
        if (follow == nullptr) continue;
        if (limited && follow->GetOID() > lastFollow) {
            // Oldest first, every later follow is newer still.
            if (m_reverse != 0) break;
            continue;
        }
        const int32_t passed = tested++;
        if (passed < resumeFollows) continue;
        const int32_t position = m_iflw != 0 ? walk.position++ : elementPosition;
        if (!IsFollowMatch(follow)) continue;
        if (m_iflw == 0) return OnMatch(walk, position, element, nullptr, follow, 0, hit);
        if (!OnMatch(walk, position, follow, element, nullptr, passed, hit)) return false;
    }
    return true;
}

bool HMyFolderSearchCollection::OnMatch(Walk& walk, int32_t position, HObject* element,
                                        HObject* parent, HObject* follow, int32_t followsPassed,
                                        bool& hit) {
    if (walk.mode == Mode::kLocate) {
        if (m_inRange && position >= m_head) {
            m_headFound = true;
            m_headPosition = position;
            m_headElements = walk.elementIndex;
            m_headInFollows = parent != nullptr;
            m_headFollows = followsPassed;
            if (!m_ring.empty()) {
                m_pfid = m_ring.front().first;
                m_prev = m_ring.front().second;
            }
            return false;
        }
        m_ring.emplace_back(walk.folderID, position);
        while (m_ring.size() > m_ringSize) m_ring.pop_front();
        return true;
    }
    if (PageFull()) {
        if (m_next == -1) {
            m_next = position;
            m_nfid = walk.folderID;
        }
        m_stopped = true;
        return false;
    }
    m_page.push_back(new HMyFolderHit(element, parent, follow));
    hit = true;
    return true;
}

// --- Matching ----------------------------------------------------------------------------

bool HMyFolderSearchCollection::KindAllowed(HObject* element) {
    if (IsMessageElement(element)) {
        return m_ms != 0 && !(m_unread != 0 && (IsSet(element, "Sent") || IsSet(element, "Read")));
    }
    if (IsMailElement(element) || IsSentMailElement(element)) {
        return m_ma != 0 &&
               !(m_unread != 0 && (IsSentMailElement(element) || IsSet(element, "Read")));
    }
    if (IsMemoElement(element)) return m_mm != 0 && m_unread == 0;
    return false;
}

bool HMyFolderSearchCollection::IsElementMatch(HObject* element) {
    if (!KindAllowed(element)) return false;
    m_matchingFollow = false;
    return IsMatch(element) != 0;
}

bool HMyFolderSearchCollection::IsFollowMatch(HObject* follow) {
    if (m_ms == 0 || m_noFollow != 0) return false;
    m_matchingFollow = true;
    const bool matched = IsMatch(follow) != 0;
    m_matchingFollow = false;
    return matched;
}

HObject* HMyFolderSearchCollection::MessageOf(HObject* element) {
    if (element == m_testedElement && m_messageLooked) return m_testedMessage;
    HObject* message =
        FindMessageIn(element->GetValue("DBID").GetInt(), element->GetValue("EID").GetDWord(), 1);
    HObject* live = message;
    const uint32_t userID = LoginUserID();
    if (message != nullptr && userID != 0 && IsUserTakenOut(message, userID)) {
        message = FindTakenOutSnapshot(message, userID);
    }
    if (element == m_testedElement) {
        m_messageLooked = true;
        m_testedMessage = message;
        m_testedLive = live;
    }
    return message;
}

int32_t HMyFolderSearchCollection::MatchField(HObject* object, const char* name, const char* term) {
    if (object == nullptr || name == nullptr || term == nullptr) return 0;
    if (m_matchingFollow) {
        return Is(name, "DT") ? TextContains(object->GetValue("Data"), term) : 0;
    }
    const bool message = IsMessageElement(object);
    const bool mail = IsMailElement(object) || IsSentMailElement(object);
    const bool memo = IsMemoElement(object);
    if (Is(name, "SB")) return TextContains(object->GetValue("Subject"), term);
    if (Is(name, "DT")) {
        if (m_noContents != 0) return 0;
        if (!message) return TextContains(object->GetValue("Data"), term);
        HObject* source = MessageOf(object);
        return source != nullptr ? TextContains(source->GetValue("Data"), term) : 0;
    }
    if (Is(name, "FR")) {
        if (message) return TextContains(object->GetValue("Creator"), term);
        if (mail) return TextContains(object->GetValue("From"), term);
        return memo ? LoginUserNameContains(term) : 0;
    }
    if (Is(name, "TO")) {
        if (mail) return TextContains(object->GetValue("To"), term);
        if (!message) return 0;
        HObject* source = MessageOf(object);
        if (source == nullptr) return 0;
        HVector* uids = AsVector(source->GetObject("UIDs"));
        HRecord* names = AsRecord(source->GetObject("Names"));
        if (uids == nullptr || names == nullptr) return 0;
        for (int32_t i = 0; i < uids->GetCount(); ++i) {
            if (TextContains(names->GetItem(uids->GetAt(i).GetDWord()), term)) return 1;
        }
        return 0;
    }
    if (Is(name, "CC")) return mail ? TextContains(object->GetValue("CC"), term) : 0;
    if (Is(name, "BCC")) return mail ? TextContains(object->GetValue("BCC"), term) : 0;
    return 0;
}

// --- Matching on the stored record ---------------------------------------------------------

// These answer as KindAllowed, IsElementMatch, MatchField and ExpandFollows
// answer for the loaded element, for elements of the plain element class,
// whose values are their stored properties ("Mail" and "SentMail" objects
// compute some of theirs and are loaded). Whatever needs more than the
// record (the message of a message element and its follows, item IDs, a
// name or value the record cannot tell exactly) is kUnknown, and the
// element is loaded and tested as before; so is every hit, which the page
// holds. A "no" passes an element over; so does a "yes" while the head is
// located, where a match only takes its place. Each answer is exactly the
// loaded element's, or kUnknown.

HMyFolderSearchCollection::StoredVerdict HMyFolderSearchCollection::JudgeStored(
    HDatabase* database, uint32_t oid) {
    if (!m_stored) m_stored = std::make_unique<HStoredRecord>();
    StoredVerdict verdict = StoredVerdict::kLoad;
    ReadStoredRecord(database, oid, [this, &verdict](uint32_t id, const uint8_t* bytes,
                                                     int32_t length) {
        HStoredRecord& record = *m_stored;
        if (!record.Split(id, bytes, length) || !record.IsClass(myfolder_names::kElementClass)) {
            return false;
        }
        verdict = JudgeStoredRecord(record);
        return verdict != StoredVerdict::kLoad;
    });
    return verdict;
}

HMyFolderSearchCollection::StoredVerdict HMyFolderSearchCollection::JudgeStoredRecord(
    HStoredRecord& record) {
    // The type as HasType compares it: the value's text up to its first
    // null byte.
    // The fields the search items compare are found in the same walk of
    // the properties.
    static_assert(std::size(kFieldNames) == kStoredFields);
    m_fieldsFound = g_fieldsInOneRead;
    const bool fieldsRead = m_fieldsFound
                                ? record.ReadFields(false, "ElementType", nullptr, nullptr, nullptr,
                                                    FieldNameSet(), m_fields)
                                : record.ReadFields(false, "ElementType", nullptr);
    if (!fieldsRead) return StoredVerdict::kLoad;
    int32_t length = 0;
    const char* text = record.GetPropertyText(&length);
    const auto is = [text, length](const char* name) { return IsNameNoCase(text, length, name); };
    const Kind kind = is(myfolder_names::kMessage)    ? Kind::kMessage
                      : is(myfolder_names::kMail)     ? Kind::kMail
                      : is(myfolder_names::kSentMail) ? Kind::kSentMail
                      : is(myfolder_names::kMemo)     ? Kind::kMemo
                                                      : Kind::kNone;
    // IsSet of "Sent" and "Read": the value as the load makes it.
    bool readable = true;
    const auto isSet = [&record, &readable](const char* name) {
        if (!record.ReadFields(false, name, nullptr)) {
            readable = false;
            return false;
        }
        return record.GetProperty().GetInt() != 0;
    };
    // "Unread" leaves out what the user has read, and his own copies.
    bool read = false;
    if (m_unread != 0) {
        if (kind == Kind::kMessage) read = isSet("Sent") || isSet("Read");
        if (kind == Kind::kMail) read = isSet("Read");
        if (kind == Kind::kSentMail || kind == Kind::kMemo) read = true;
        if (!readable) return StoredVerdict::kLoad;
    }
    // A message element is expanded into its follows when it is no hit: the
    // follows take positions of their own.
    if (kind == Kind::kMessage && m_bodySearch && !read) return StoredVerdict::kLoad;
    bool allowed = false;
    if (kind == Kind::kMessage) allowed = m_ms != 0 && !read;
    if (kind == Kind::kMail || kind == Kind::kSentMail) allowed = m_ma != 0 && !read;
    if (kind == Kind::kMemo) allowed = m_mm != 0 && m_unread == 0;
    if (!allowed) return StoredVerdict::kMiss;
    switch (IsStoredMatch(record, kind)) {
        case Stored::kNo:
            return StoredVerdict::kMiss;
        case Stored::kYes:
            return StoredVerdict::kMatch;
        case Stored::kUnknown:
            break;
    }
    return StoredVerdict::kLoad;
}

HMyFolderSearchCollection::Stored HMyFolderSearchCollection::IsStoredMatch(HStoredRecord& record,
                                                                           Kind kind) {
    // HSearch::IsMatch: every term, or else the whole text. Item IDs are
    // tried on records only; the loaded element tells whether it is one.
    if (!GetSearchItems().GetItemIDs().IsEmpty()) return Stored::kUnknown;
    if (!m_terms.IsEmpty()) {
        for (HPosition pos = m_terms.GetHeadPosition(); pos != nullptr;) {
            const Stored answer = StoredMatchTerm(record, kind, m_terms.GetNext(pos).GetText());
            if (answer != Stored::kYes) return answer;
        }
        return Stored::kYes;
    }
    if (m_searchText.IsEmpty()) return Stored::kNo;
    return StoredMatchTerm(record, kind, m_searchText.GetText());
}

HMyFolderSearchCollection::Stored HMyFolderSearchCollection::StoredMatchTerm(HStoredRecord& record,
                                                                             Kind kind,
                                                                             const char* term) {
    const HStringList& names = GetSearchItems().GetNames();
    for (HPosition pos = names.GetHeadPosition(); pos != nullptr;) {
        const Stored answer = StoredMatchField(record, kind, names.GetNext(pos).GetText(), term);
        if (answer != Stored::kNo) return answer;
    }
    return Stored::kNo;
}

HMyFolderSearchCollection::Stored HMyFolderSearchCollection::StoredMatchField(HStoredRecord& record,
                                                                              Kind kind,
                                                                              const char* name,
                                                                              const char* term) {
    if (name == nullptr || term == nullptr) return Stored::kNo;
    const bool message = kind == Kind::kMessage;
    const bool mail = kind == Kind::kMail || kind == Kind::kSentMail;
    if (Is(name, "SB")) return StoredContains(record, kSubject, term);
    if (Is(name, "DT")) {
        if (m_noContents != 0) return Stored::kNo;
        // A message element's body is its message's, in the Message database.
        return message ? Stored::kUnknown : StoredContains(record, kData, term);
    }
    if (Is(name, "FR")) {
        if (message) return StoredContains(record, kCreator, term);
        if (mail) return StoredContains(record, kFrom, term);
        if (kind != Kind::kMemo) return Stored::kNo;
        return LoginUserNameContains(term) ? Stored::kYes : Stored::kNo;
    }
    if (Is(name, "TO")) {
        // A message element's addressees are its message's.
        if (message) return Stored::kUnknown;
        return mail ? StoredContains(record, kTo, term) : Stored::kNo;
    }
    if (Is(name, "CC")) return mail ? StoredContains(record, kCC, term) : Stored::kNo;
    if (Is(name, "BCC")) return mail ? StoredContains(record, kBCC, term) : Stored::kNo;
    return Stored::kNo;
}

HMyFolderSearchCollection::Stored HMyFolderSearchCollection::StoredContains(HStoredRecord& record,
                                                                            int32_t field,
                                                                            const char* term) {
    const char* property = kFieldNames[field].data();
    int32_t type = 0;
    const char* text = nullptr;
    int32_t length = 0;
    HStoredRecord::Found found;
    if (m_fieldsFound) {
        const HStoredRecord::PropertyEntry& entry = m_fields[field];
        found = entry.found;
        type = entry.type;
        text = entry.text;
        length = entry.length;
    } else {
        found = record.FindProperty(property, &type, &text, &length);
    }
    if (found == HStoredRecord::Found::kUnknown) return Stored::kUnknown;
    // No such property: the empty value.
    if (found == HStoredRecord::Found::kNo) return Stored::kNo;
    if (type != HValue::TYPE_STRING) {
        // Any other value is compared on its text, made as the load makes it.
        if (!record.ReadFields(false, property, nullptr)) return Stored::kUnknown;
        text = record.GetPropertyText(&length);
    } else {
        // TextContains reads the loaded string up to its first null byte.
        text = HStoredRecord::SearchText(text, length, &length);
    }
    if (text == nullptr || length <= 0) return Stored::kNo;
    return HMbsFindNoCase(text, term, length) >= 0 ? Stored::kYes : Stored::kNo;
}

// --- The process-wide collection --------------------------------------------------------

HMyFolderSearchCollection* GetMyFolderSearch() { return g_search; }

void ResetMyFolderSearchForRequest() {
    if (g_search != nullptr) g_search->ResetForRequest();
}

void RegisterMyFolderSearchHooks() {
    HDataSystemContext::Instance().Hooks().resetMyFolderSearch = ResetMyFolderSearchForRequest;
}

void SetMyFolderSearchStoredReads(bool on) { g_storedReads = on; }

void SetMyFolderSearchFieldsInOneRead(bool on) { g_fieldsInOneRead = on; }
