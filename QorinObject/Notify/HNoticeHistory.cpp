#include "QorinObject/Notify/HNoticeHistory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <typeinfo>

#include "QorinObject/Notify/HExternalNotify.h"
#include "VESKTools/HException.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HStringOps.h"

static HObjectRegister<HNoticeHistory> s_registerNoticeHistory("NoticeHistory");
static HObjectRegister<HNoticeHistoryList> s_registerNoticeHistoryList("NoticeHistoryList");

namespace {

using namespace notice_history;

constexpr char kParameters[] = "Parameters";
constexpr char kNoticeClass[] = "NoticeHistory";

// The stored history names (own properties of an entry).
struct HistoryName {
    const char* name;
};

constexpr HistoryName kHistoryNames[] = {
    {"HistoryDataType"}, {"HistoryOID"},       {"HistorySubject"},
    {"HistoryData"},     {"HistoryEventTime"}, {"HistoryTimeStamp"},
    {"HistoryCTime"},    {"HistoryUID"},       {"HistoryCreator"},
    {"HistoryMID"},      {"HistoryModifier"},  {"HistoryAID1"},
    {"HistoryAID2"},     {"HistoryOperation"}, {"HistoryDatabaseType"},
    {"CanOverlap"},      {"HistoryIndex"},     {"HistoryCheckTimeStamp"},
};

// The fields WriteNotice writes, in its order.
constexpr const char* kWrittenFields[] = {
    "HistoryDataType", "HistoryOID",      "HistorySubject", "HistoryData",  "HistoryEventTime",
    "HistoryTimeStamp", "HistoryCTime",   "HistoryUID",     "HistoryCreator", "HistoryMID",
    "HistoryModifier", "HistoryAID1",     "HistoryAID2",    "HistoryOperation",
};

// Places in kWrittenFields.
constexpr size_t kFieldDataType = 0;
constexpr size_t kFieldOID = 1;
constexpr size_t kFieldAID1 = 11;

// The list's copies of the kWrittenFields names, made at first use.
const HString* FieldNames(std::vector<HString>& names) {
    if (names.empty()) names.assign(std::begin(kWrittenFields), std::end(kWrittenFields));
    return names.data();
}

// The template flag of each notice type: 1 when the entry's
// "HistoryDataType" is that type.
struct TypeFlag {
    const char* name;
    int32_t type;
};

constexpr TypeFlag kTypeFlags[] = {
    {"IsCalendarMemo", 0}, {"IsWorkFlow", 1}, {"IsMessage", 2}, {"IsMail", 3},
    {"IsReport", 4},       {"IsForum", 5},    {"IsFile", 6},    {"IsCalendar", 7},
    {"IsProject", 8},      {"IsAgent", 9},    {"IsNotify", 10}, {"IsLibrary", 11},
};

// Counts of changes to the entries of every list, for the lists' look-up
// index and their sorts. g_changes: any own property of an entry (or the
// entry itself) may have changed. g_keyChanges: an entry may now answer a
// look-up it did not answer before; emptying an entry is not one (an empty
// entry answers none).
uint64_t g_changes = 0;
uint64_t g_keyChanges = 0;

void NoteChange() { ++g_changes; }

void NoteKeyChange() {
    ++g_changes;
    ++g_keyChanges;
}

bool SameNoCase(const char* a, const char* b) { return a != nullptr && HStrCmpNoCase(a, b) == 0; }

int32_t Now() { return GetGeneralSystem()->GetRequestTime(); }

// Seconds of a time-stamp value; anything else counts as 0.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HValue& NoticeResult() {
    static HValue result;
    return result;
}

HString Cut(const char* text) {
    HString out;
    TruncateSjis(text == nullptr ? "" : text, kTextLimit, out, 3, false);
    return out;
}

HValue TextValue(const char* text) {
    HValue value;
    value.SetChars(text == nullptr ? "" : text, -1);
    return value;
}

void AppendEncoded(HString& out, const HString& text) {
    HString encoded(text);
    UrlEncodeString(encoded);
    out += encoded.GetText();
}

// The date a sort mode reads: the time stamp, or the event time (the
// creation time for phone memos and workflow).
const HValue& DateOf(HNoticeHistory* entry, int32_t mode) {
    HTarget* own = entry;
    if (mode == kSortTimeStamp) return own->HTarget::GetValue("HistoryTimeStamp");
    return own->HTarget::GetValue("HistoryDataType").GetInt() >= 2 ? own->HTarget::GetValue("HistoryEventTime")
                                                          : own->HTarget::GetValue("HistoryCTime");
}

// The entry object is, or null (the exact class answered without the
// general cast, which the list's walks would otherwise pay per entry).
HNoticeHistory* AsNotice(HObject* object) {
    if (object == nullptr) return nullptr;
    if (typeid(*object) == typeid(HNoticeHistory)) return static_cast<HNoticeHistory*>(object);
    return dynamic_cast<HNoticeHistory*>(object);
}

// The look-up key of type with the item's ID (for messages their first
// additional ID).
uint64_t LookupKey(int32_t type, uint32_t id) {
    return static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 | id;
}

uint64_t LookupKeyOf(HNoticeHistory* entry) {
    HTarget* own = entry;
    const int32_t type = own->HTarget::GetValue("HistoryDataType").GetInt();
    return LookupKey(type,
                     own->HTarget::GetValue(type == kMessage ? "HistoryAID1" : "HistoryOID").GetDWord());
}

// Whether the entry is the item's of that type (the rules per type of
// FindNotice; key: the external notification's "Key").
bool IsNoticeOf(HNoticeHistory* entry, int32_t type, uint32_t oid, uint32_t aid1, uint32_t aid2,
                const HString& key) {
    HTarget* own = entry;
    if (own->HTarget::GetValue("HistoryDataType").GetInt() != type) return false;
    const uint32_t entryOID = own->HTarget::GetValue("HistoryOID").GetDWord();
    switch (type) {
        case kMessage: {
            const uint32_t entryAID1 = own->HTarget::GetValue("HistoryAID1").GetDWord();
            return entryAID1 != 0 && entryAID1 == aid1 &&
                   own->HTarget::GetValue("HistoryAID2").GetDWord() == aid2;
        }
        case kProject:
            return entryOID != 0 && entryOID == oid && aid1 != 0 &&
                   (entry->GetParameter("DID").GetDWord() == aid1 ||
                    entry->GetParameter("TID").GetDWord() == aid1);
        case kAgent:
            return oid != 0 && entry->GetParameter("AgentType").GetDWord() == oid &&
                   (oid != 12 || entry->GetParameter("AdventCount").GetDWord() == aid1);
        case kNotify:
            return std::strcmp(entry->GetParameter("Key").GetText(), key.GetText()) == 0;
        case kLibrary:
            return own->HTarget::GetValue("HistoryAID1").GetDWord() == aid1 && entryOID == oid;
        default:
            return entryOID != 0 && entryOID == oid;
    }
}

}  // namespace

// --- HNoticeHistory ---------------------------------------------------------

HNoticeHistory::HNoticeHistory(HDatabase* database) : HTarget(database) {
    // A new entry may take the ID of a removed one.
    NoteChange();
}

HNoticeHistory::~HNoticeHistory() = default;

const char* HNoticeHistory::GetClassName() { return kNoticeClass; }

bool HNoticeHistory::IsHistoryName(const char* name) {
    static const HNameTable<HistoryName> table(kHistoryNames);
    return table.Find(name) != nullptr;
}

HObject* HNoticeHistory::FindParameters() { return HTarget::GetObject(kParameters); }

HObject* HNoticeHistory::GetParameters() {
    HObject* parameters = FindParameters();
    if (parameters != nullptr) return parameters;
    return GetOrCreateChild(this, kParameters, HTYPE_TARGET, "Object");
}

const HValue& HNoticeHistory::GetParameter(const char* name) {
    // The parameters are the child's plain properties, read as such: a
    // damaged record naming an entry as its own (or another's) parameters
    // would otherwise ask back here without end.
    HTarget* parameters = AsTarget(FindParameters());
    return parameters == nullptr ? HValue::Empty : parameters->HTarget::GetValue(name);
}

const HValue& HNoticeHistory::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // Stored history names are the common case (the list's searches and
    // sorts read them): answered before the computed names are compared.
    if ((name[0] == 'H' || name[0] == 'h') && IsHistoryName(name) &&
        !SameNoCase(name, "HistoryIndex") && !SameNoCase(name, "HistoryCheckTimeStamp")) {
        return HTarget::GetValue(name);
    }
    HValue& result = NoticeResult();
    if (SameNoCase(name, "URLParameter")) {
        HString text;
        HTarget* parameters = AsTarget(FindParameters());
        if (parameters != nullptr) {
            HHashMapStringToValue& map = parameters->GetProperties().m_map;
            HPosition pos = map.GetStartPosition();
            while (pos != nullptr) {
                auto* assoc = map.GetNextAssocNode(pos);
                const HString& key = map.GetKeyAt(assoc);
                const HValue& value = map.GetValueRefAt(assoc);
                if (key.GetLength() == 0 || value.IsEmpty()) continue;
                HString valueText(value.GetText());
                if (text.GetLength() != 0) text += "&";
                AppendEncoded(text, key);
                text += "=";
                AppendEncoded(text, valueText);
            }
        }
        result.SetString(text);
        return result;
    }
    static const HNameTable<TypeFlag> typeFlags(kTypeFlags);
    if (const TypeFlag* flag = typeFlags.Find(name)) {
        result.SetInt(HTarget::GetValue("HistoryDataType").GetInt() == flag->type ? 1 : 0);
        return result;
    }
    if (SameNoCase(name, "HistoryIndex")) {
        result.SetInt(m_index);
        return result;
    }
    if (SameNoCase(name, "HistoryCheckTimeStamp")) {
        const int64_t age = static_cast<int64_t>(Now()) -
                            Seconds(HTarget::GetValue("HistoryTimeStamp"));
        result.SetInt(age <= kRecentSeconds ? 1 : 0);
        return result;
    }
    if (IsHistoryName(name)) return HTarget::GetValue(name);
    return GetParameter(name);
}

void HNoticeHistory::SetValue(const char* name, const HValue& value) {
    if (name == nullptr || name[0] == '\0') return;
    if (SameNoCase(name, "HistoryIndex")) {
        m_index = value.GetInt();
        return;
    }
    if (SameNoCase(name, "HistoryCheckTimeStamp")) return;
    if (IsHistoryName(name)) {
        NoteKeyChange();
        HTarget::SetValue(name, value);
        return;
    }
    // Set as a plain property, for the reason GetParameter reads one.
    if (HTarget* parameters = AsTarget(GetParameters())) {
        parameters->HTarget::SetValue(name, value);
        parameters->SetModified();
    }
}

void HNoticeHistory::SetString(const char* name, const char* text) { SetValue(name, TextValue(text)); }

void HNoticeHistory::SetStringValue(const char* name, const HString& text) {
    SetValue(name, HValue(text));
}

void HNoticeHistory::SetInt(const char* name, int32_t value) { SetValue(name, HValue(value)); }

void HNoticeHistory::SetDWord(const char* name, uint32_t value) {
    SetValue(name, HValue(static_cast<int32_t>(value)));
}

void HNoticeHistory::SetReal(const char* name, double value) { SetValue(name, HValue(value)); }

void HNoticeHistory::SetTimeStamp(const char* name, const int32_t& value) {
    HValue stamp;
    stamp.SetTimeStamp(value);
    SetValue(name, stamp);
}

void HNoticeHistory::SetDate(const char* name, const HDate& value) { SetValue(name, HValue(value)); }

void HNoticeHistory::SetTime(const char* name, const HTime& value) { SetValue(name, HValue(value)); }

void HNoticeHistory::SetDateTime(const char* name, const HDateTime& value) {
    SetValue(name, HValue(value));
}

void HNoticeHistory::SetStringN(const char* name, const char* text, int32_t length) {
    HValue value;
    value.SetChars(text == nullptr ? "" : text, text == nullptr ? 0 : length);
    SetValue(name, value);
}

const HValue& HNoticeHistory::Invoke(const char* name, HVector* args) {
    if (!SameNoCase(name, "OwnWorkFlowParameter") || args == nullptr || args->GetCount() < 1) {
        return HValue::Empty;
    }
    HString own(args->GetAt(0).GetText());
    return HTarget::GetValue(own.GetText());
}

void HNoticeHistory::RemoveValue(const char* name) {
    NoteKeyChange();
    HTarget::RemoveValue(name);
}

void HNoticeHistory::RemoveAllValues() {
    NoteChange();
    HTarget::RemoveAllValues();
}

void HNoticeHistory::Read(HDatabaseBuffer& buffer) {
    NoteKeyChange();
    HTarget::Read(buffer);
}

void HNoticeHistory::Clear() {
    NoteChange();
    HTarget::RemoveAllValues();
    SetModified();
    if (HObject* parameters = FindParameters()) {
        parameters->RemoveAllValues();
        if (HTarget* target = AsTarget(parameters)) target->SetModified();
    }
}

// --- HNoticeHistoryList -----------------------------------------------------

HNoticeHistoryList::HNoticeHistoryList(HDatabase* database) : HRecycleList(database) {
    HRecycleList::SetValue("Limit", HValue(kDefaultLimit));
}

HNoticeHistoryList::~HNoticeHistoryList() = default;

const char* HNoticeHistoryList::GetClassName() { return "NoticeHistoryList"; }

void HNoticeHistoryList::SetValue(const char* name, const HValue& value) {
    if (SameNoCase(name, "Sort")) {
        HString text(value.GetText());
        int32_t mode = kSortTimeStamp;
        if (text.GetLength() == 0) {
            mode = kSortListOrder;
        } else if (text.CompareNoCase("HistoryModifier", -1) == 0) {
            mode = kSortModifier;
        } else if (text.CompareNoCase("HistoryEventTime", -1) == 0) {
            mode = kSortDate;
        } else if (text.CompareNoCase("HistorySubject", -1) == 0) {
            mode = kSortSubject;
        }
        m_sortMode = mode;
        return;
    }
    if (SameNoCase(name, "SaveDays")) {
        if (value.GetInt() > 0) m_saveDays = value.GetInt();
        return;
    }
    HRecycleList::SetValue(name, value);
}

HNoticeHistory* HNoticeHistoryList::LoadEntry(uint32_t oid) {
    HDatabase* database = GetDatabase();
    HPersist* object = database == nullptr || oid == 0 ? nullptr : database->Load(oid);
    return AsNotice(object);
}

void HNoticeHistoryList::FillView() {
    m_view.clear();
    try {
        m_view.reserve(m_viewFrom.size());
    } catch (const std::bad_alloc&) {
        throw HToolsException(2);
    }
    HPersistItems<HCollectionItem>& items = GetItems();
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HCollectionItem* item = items.GetNext(pos);
        HNoticeHistory* entry = AsNotice(LoadMember(item));
        if (entry == nullptr) continue;
        const int32_t index = static_cast<int32_t>(m_view.size());
        entry->SetIndex(index);
        m_view.push_back({entry->GetOID(), index});
    }
    // The kept sorts order the entries of the view they were made of.
    for (SortedView& sorted : m_sorted) sorted.made = false;
    m_viewFilled = true;
}

void HNoticeHistoryList::BuildView() {
    // The view follows the list: a notice written, recycled or removed since
    // it was filled is taken in or left out. A view kept from its first fill
    // made a second write of an item miss its entry (FindNotice walks the
    // view) and add another, left new entries unlisted and showed removed
    // ones as emptied rows for the rest of the request.
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> ids = ViewEntryIDs(scratch);
    if (!m_viewFilled ||
        !std::equal(ids.begin(), ids.end(), m_viewFrom.begin(), m_viewFrom.end())) {
        m_viewFrom.assign(ids.begin(), ids.end());
        FillView();
    }
    SortedView& sorted = m_sorted[m_sortMode];
    if (SortStillHolds(sorted)) {
        m_view = sorted.order;
        return;
    }
    const uint64_t changes = g_changes;
    // Each entry's key is read once; an entry that no longer loads sorts
    // last.
    struct Keyed {
        ViewEntry view;
        bool loaded;
        bool empty;
        int32_t seconds;
        std::string text;
    };
    std::vector<Keyed> keyed;
    try {
        keyed.reserve(m_view.size());
    } catch (const std::bad_alloc&) {
        throw HToolsException(2);
    }
    const int32_t mode = m_sortMode;
    const bool byText = mode == kSortModifier || mode == kSortSubject;
    for (const ViewEntry& view : m_view) {
        Keyed k{view, false, true, 0, std::string()};
        if (HNoticeHistory* entry = LoadEntry(view.oid)) {
            k.loaded = true;
            if (byText) {
                k.text = entry->HTarget::GetValue(mode == kSortModifier ? "HistoryModifier"
                                                                        : "HistorySubject")
                             .GetText();
            } else {
                const HValue& date = DateOf(entry, mode);
                k.empty = date.IsEmpty();
                k.seconds = Seconds(date);
            }
        }
        keyed.push_back(std::move(k));
    }
    std::sort(keyed.begin(), keyed.end(), [byText](const Keyed& a, const Keyed& b) {
        if (a.loaded != b.loaded) return a.loaded;
        int32_t order = 0;
        if (!a.loaded) {
            order = 0;
        } else if (byText) {
            // The comparison without case takes an empty text as equal to
            // any other, which orders nothing (and a sort needs an order):
            // empty texts come first.
            if (a.text.empty() != b.text.empty()) {
                order = a.text.empty() ? -1 : 1;
            } else if (a.text != b.text) {
                order = HMbsCompareNoCase(a.text.c_str(), b.text.c_str());
            }
        } else if (a.empty || b.empty) {
            order = a.empty == b.empty ? 0 : (a.empty ? 1 : -1);
        } else {
            order = a.seconds < b.seconds ? -1 : (a.seconds > b.seconds ? 1 : 0);
        }
        return order != 0 ? order < 0 : a.view.index < b.view.index;
    });
    size_t loaded = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        m_view[i] = keyed[i].view;
        if (keyed[i].loaded) ++loaded;
    }
    // Kept only when loading the entries changed none of them.
    if (changes == g_changes) {
        sorted.order = m_view;
        sorted.loaded = loaded;
        sorted.changes = changes;
        sorted.made = true;
    } else {
        sorted.made = false;
    }
}

bool HNoticeHistoryList::SortStillHolds(const SortedView& sorted) {
    if (!sorted.made || sorted.changes != g_changes || sorted.order.size() != m_view.size()) {
        return false;
    }
    for (size_t i = 0; i < sorted.order.size(); ++i) {
        if ((LoadEntry(sorted.order[i].oid) != nullptr) != (i < sorted.loaded)) return false;
    }
    // Loading an entry again (read from the store) may have changed it.
    return sorted.changes == g_changes;
}

HIterator* HNoticeHistoryList::GetIterator() {
    if (m_sortMode == kSortListOrder) return HContainerList::GetIterator();
    BuildView();
    const bool reverse = GetReverse() != 0;
    m_step = reverse ? -1 : 1;
    m_cursor = reverse ? static_cast<int32_t>(m_view.size()) - 1 : 0;
    return this;
}

int32_t HNoticeHistoryList::HasNext() {
    if (m_sortMode == kSortListOrder) return HContainerList::HasNext();
    while (m_cursor >= 0 && m_cursor < static_cast<int32_t>(m_view.size())) {
        if (LoadEntry(m_view[static_cast<size_t>(m_cursor)].oid) != nullptr) return 1;
        m_cursor += m_step;
    }
    return 0;
}

HObject* HNoticeHistoryList::GetNext() {
    if (m_sortMode == kSortListOrder) return HContainerList::GetNext();
    // HasNext's walk, keeping the entry it stops at.
    while (m_cursor >= 0 && m_cursor < static_cast<int32_t>(m_view.size())) {
        const ViewEntry& view = m_view[static_cast<size_t>(m_cursor)];
        m_cursor += m_step;
        if (HNoticeHistory* entry = LoadEntry(view.oid)) {
            entry->SetIndex(view.index);
            return entry;
        }
    }
    throw HInvalidArgumentException();
}

int32_t HNoticeHistoryList::OnRemove(HObject* object) {
    if (GetRemovedList() == nullptr) return HContainerList::OnRemove(object);
    if (auto* entry = AsNotice(object)) {
        // An emptied entry answers no look-up: it leaves the index now
        // rather than crowding it until the index is made again.
        LeaveIndex(entry);
        entry->Clear();
    }
    return 1;
}

int32_t HNoticeHistoryList::OnAdd(HObject* object) {
    if (!HRecycleList::OnAdd(object)) return 0;
    EnterJoined(object);
    return 1;
}

int32_t HNoticeHistoryList::Link(HObject* object) {
    if (!HRecycleList::Link(object)) return 0;
    EnterJoined(object);
    return 1;
}

void HNoticeHistoryList::Read(HDatabaseBuffer& buffer) {
    HRecycleList::Read(buffer);
    m_keysMade = false;
}

void HNoticeHistoryList::EnterJoined(HObject* object) {
    if (!m_keysMade || m_keysAt != g_keyChanges) return;
    if (auto* entry = AsNotice(AsMember(object))) EnterInIndex(entry);
}

void HNoticeHistoryList::EnterInIndex(HNoticeHistory* entry) {
    EnterInIndex(entry, LookupKeyOf(entry));
}

void HNoticeHistoryList::EnterInIndex(HNoticeHistory* entry, uint64_t key) {
    const uint32_t oid = entry->GetOID();
    // Without an item ID only a library entry answers a look-up (an
    // emptied entry answers none).
    if (oid == 0 || (static_cast<uint32_t>(key) == 0 && key >> 32 != static_cast<uint64_t>(kLibrary))) return;
    std::vector<uint32_t>& ids = m_keys[key];
    if (std::find(ids.begin(), ids.end(), oid) != ids.end()) return;
    ids.push_back(oid);
    ++m_keyed;
}

void HNoticeHistoryList::LeaveIndex(HNoticeHistory* entry) {
    if (!m_keysMade) return;
    // LookupKeyOf, reading the fields by the list's copies of their names
    // (the keys of the entries it wrote share their text).
    const HString* name = FieldNames(m_fieldNames);
    HHashMapStringToValue& fields = entry->GetProperties().m_map;
    auto field = [&fields](const HString& key) -> const HValue& {
        auto* assoc = fields.FindAssoc(key);
        return assoc == nullptr ? HValue::Empty : fields.GetValueRefAt(assoc);
    };
    const int32_t type = field(name[kFieldDataType]).GetInt();
    const uint64_t key =
        LookupKey(type, field(name[type == kMessage ? kFieldAID1 : kFieldOID]).GetDWord());
    auto found = m_keys.find(key);
    if (found == m_keys.end()) return;
    std::vector<uint32_t>& ids = found->second;
    auto at = std::find(ids.begin(), ids.end(), entry->GetOID());
    if (at == ids.end()) return;
    *at = ids.back();
    ids.pop_back();
    --m_keyed;
    if (ids.empty()) m_keys.erase(found);
}

void HNoticeHistoryList::RefreshIndex() {
    // Made again after a key change it did not follow, or when entries
    // that left or changed crowd it.
    const size_t crowded = 2 * static_cast<size_t>(GetCount()) + 64;
    if (m_keysMade && m_keysAt == g_keyChanges && m_keyed <= crowded) return;
    m_keys.clear();
    m_keyed = 0;
    HPersistItems<HCollectionItem>& items = GetItems();
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HCollectionItem* item = items.GetNext(pos);
        if (auto* entry = AsNotice(LoadMember(item))) EnterInIndex(entry);
    }
    m_keysAt = g_keyChanges;
    m_keysMade = true;
}

HNoticeHistory* HNoticeHistoryList::FindIndexed(int32_t type, uint32_t oid, uint32_t aid1,
                                                uint32_t aid2) {
    // The look-ups that can answer nothing.
    if (type == kMessage ? aid1 == 0 : (type != kLibrary && oid == 0)) return nullptr;
    RefreshIndex();
    const uint64_t key = LookupKey(type, type == kMessage ? aid1 : oid);
    auto found = m_keys.find(key);
    if (found == m_keys.end()) return nullptr;
    std::vector<uint32_t>& ids = found->second;
    HNoticeHistory* match = nullptr;
    int32_t matches = 0;
    for (size_t i = 0; i < ids.size();) {
        HPosition pos = FindPosition(ids[i], true);
        auto* entry = pos == nullptr ? nullptr : AsNotice(LoadMember(GetItems().GetAt(pos)));
        if (entry == nullptr || LookupKeyOf(entry) != key) {
            // Gone from the list or changed since it was entered.
            ids[i] = ids.back();
            ids.pop_back();
            --m_keyed;
            continue;
        }
        if (IsNoticeOf(entry, type, oid, aid1, aid2, HString())) {
            match = entry;
            ++matches;
        }
        ++i;
    }
    if (ids.empty()) m_keys.erase(found);
    // Several entries of the item: the one nearest the tail, as the walk
    // finds it.
    if (matches > 1) return FindByWalk(type, oid, aid1, aid2, HString());
    return match;
}

int32_t HNoticeHistoryList::TrimToLimit() {
    if (m_saveDays <= 0 || GetCount() == 0 || GetCount() < GetLimit()) return 0;
    const int64_t keep = static_cast<int64_t>(m_saveDays) * 86400;
    const int64_t now = Now();
    while (GetCount() >= GetLimit()) {
        HPersistItems<HCollectionItem>& items = GetItems();
        HPosition head = items.GetHeadPosition();
        if (head == nullptr) break;
        HCollectionItem* item = items.GetAt(head);
        HPersist* entry = LoadMember(item);
        if (entry == nullptr) break;
        // An entry's own field read directly, another object's through
        // its GetValue.
        auto* notice = AsNotice(entry);
        const HValue& stamp = notice != nullptr ? notice->HTarget::GetValue("HistoryTimeStamp")
                                                : entry->GetValue("HistoryTimeStamp");
        if (now - Seconds(stamp) < keep) break;
        if (!RemoveByOID(item->oid)) break;
    }
    return 1;
}

HNoticeHistory* HNoticeHistoryList::FindNotice(int32_t type, uint32_t oid, uint32_t aid1,
                                               uint32_t aid2) {
    if (type == kMail) {
        // Only the entries already loaded, in list order.
        HPersistItems<HCollectionItem>& items = GetItems();
        HPosition pos = items.GetHeadPosition();
        while (pos != nullptr) {
            HCollectionItem* item = items.GetNext(pos);
            if (item->oid != oid || item->object == nullptr) continue;
            auto* entry = dynamic_cast<HNoticeHistory*>(LoadMember(item));
            if (entry != nullptr && entry->GetValue("HistoryDataType").GetInt() == type) return entry;
        }
        return nullptr;
    }
    if (type != kAgent) HContainerList::SetInt("Reverse", 1);
    HString key;
    if (type == kNotify) {
        HObject* notify = FindExternalNotify(oid);
        if (notify == nullptr) return nullptr;
        key = notify->GetValue("Key").GetText();
    }
    // In list order from the tail the index answers what the walk would;
    // the agent look-up (either direction) and the external one (by a
    // parameter) walk.
    if (m_sortMode == kSortListOrder && type != kAgent && type != kNotify) {
        return FindIndexed(type, oid, aid1, aid2);
    }
    return FindByWalk(type, oid, aid1, aid2, key);
}

HNoticeHistory* HNoticeHistoryList::FindByWalk(int32_t type, uint32_t oid, uint32_t aid1,
                                               uint32_t aid2, const HString& key) {
    GetIterator();
    while (HasNext()) {
        auto* entry = dynamic_cast<HNoticeHistory*>(GetNext());
        if (entry != nullptr && IsNoticeOf(entry, type, oid, aid1, aid2, key)) return entry;
    }
    return nullptr;
}

HNoticeHistory* HNoticeHistoryList::WriteNotice(int32_t type, uint32_t oid, const char* subject,
                                                const char* data, const HValue& eventTime,
                                                int32_t timeStamp, const HValue& cTime,
                                                uint32_t uid, const char* creator, uint32_t mid,
                                                const char* modifier, uint32_t aid1,
                                                uint32_t aid2, int32_t operation) {
    HNoticeHistory* found = FindNotice(type, oid, aid1, aid2);
    // Whether the look-up index follows the entries up to this write.
    const bool indexed = m_keysMade && m_keysAt == g_keyChanges;
    HNoticeHistory* entry = nullptr;
    if (found != nullptr && GetRemovedList() == nullptr) {
        // Without a spare list a move through OnRemove would delete the
        // entry it moves: empty it here and move it by ID.
        found->Clear();
        if (!HContainerList::MoveToTail(found->GetOID())) throw HServerException(502);
        entry = found;
    } else {
        entry = AsNotice(Reuse(kNoticeClass, found == nullptr ? 0 : found->GetOID()));
    }
    if (entry == nullptr) throw HServerException(502);
    // The history fields are own properties: set without the name checks,
    // keyed by the list's copies of their names.
    const HString* name = FieldNames(m_fieldNames);
    HTarget* own = entry;
    HValue stamp;
    stamp.SetTimeStamp(timeStamp);
    const HValue typeValue(type);
    const HValue oidValue(static_cast<int32_t>(oid));
    const HValue subjectValue(Cut(subject));
    const HValue dataValue(Cut(data));
    const HValue uidValue(static_cast<int32_t>(uid));
    const HValue creatorValue = TextValue(creator);
    const HValue midValue(static_cast<int32_t>(mid));
    const HValue modifierValue = TextValue(modifier);
    const HValue aid1Value(static_cast<int32_t>(aid1));
    const HValue aid2Value(static_cast<int32_t>(aid2));
    const HValue operationValue(operation);
    // In kWrittenFields' order; the names are distinct.
    const HValue* const values[] = {&typeValue,  &oidValue,     &subjectValue, &dataValue,
                                    &eventTime,  &stamp,        &cTime,        &uidValue,
                                    &creatorValue, &midValue,   &modifierValue, &aid1Value,
                                    &aid2Value,  &operationValue};
    static_assert(std::size(values) == std::size(kWrittenFields));
    own->SetOwnValues(name, values, static_cast<int32_t>(std::size(values)));
    NoteKeyChange();
    if (indexed && m_keysAt + 1 == g_keyChanges) {
        EnterInIndex(entry, LookupKey(type, type == kMessage ? aid1 : oid));
        m_keysAt = g_keyChanges;
    }
    return entry;
}

// --- module access ----------------------------------------------------------

HObject* GetHistoryList(const char* moduleName) {
    HGeneralSystem* system = GetGeneralSystem();
    if (system->GetLoginUser() == nullptr) throw HServerException(10102);
    const char* name = moduleName == nullptr ? "" : moduleName;
    HObject* personal = system->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    HObject* module = GetOrCreateChild(personal, name, HTYPE_TARGET, "Object");
    const bool notice = SameNoCase(name, "Notice");
    HObject* list = GetOrCreateChild(module, "Histories", HTYPE_COLLECTION,
                                     notice ? "NoticeHistoryList" : "List");
    if (!notice) return list;
    auto* histories = dynamic_cast<HNoticeHistoryList*>(
        static_cast<HPersist*>(list->QueryType(HTYPE_PERSIST)));
    if (histories == nullptr) return list;
    histories->BindRemovedList(AsTarget(module));
    const HValue& limit = module->GetValue("Limit");
    histories->SetValue("Limit", HValue(limit.IsEmpty() ? kDefaultLimit : limit.GetInt()));
    return list;
}

bool RemoveNoticeHistories(const uint32_t* oids, int32_t count) {
    HCollection* list = AsCollection(GetHistoryList("Notice"));
    if (list == nullptr) return false;
    for (int32_t i = 0; oids != nullptr && i < count; ++i) {
        if (!list->RemoveByOID(oids[i])) return false;
    }
    return true;
}
