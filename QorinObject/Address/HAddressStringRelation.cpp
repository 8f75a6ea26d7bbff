#include "QorinObject/Address/HAddressStringRelation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HSjis.h"
#include "odb/HBTreeWalkDirection.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"
#include "odb/HRecord.h"
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

static HObjectRegister<HAddressNode> s_registerNode("AddressNode");
static HObjectRegister<HAddressStringRelation> s_registerRelation("AddressStringRelation");

namespace {

using Node = HBTreeNode<HAddressItem>;

constexpr int32_t kForward = 0;
constexpr int32_t kBackward = 1;

using WalkDirection = HBTreeWalkDirection<HAddressItem>;

// Has the index keep the leaves a walk passes for one scope, and restores
// its setting on every way out.
class KeepPassedLeaves {
public:
    explicit KeepPassedLeaves(HBTreeMap<HAddressItem>* map)
        : m_map(map), m_keeps(map->GetKeepsPassedLeaves()) {
        map->SetKeepsPassedLeaves(true);
    }
    ~KeepPassedLeaves() { m_map->SetKeepsPassedLeaves(m_keeps); }
    KeepPassedLeaves(const KeepPassedLeaves&) = delete;
    KeepPassedLeaves& operator=(const KeepPassedLeaves&) = delete;

private:
    HBTreeMap<HAddressItem>* m_map;
    bool m_keeps;
};

bool Is(const char* name, const char* word) { return HStrCmpNoCase(name, word) == 0; }

HValue KeyValue(const char* text) {
    HValue value;
    value.SetCString(text);
    return value;
}

HObject* AddressRoot() {
    HSystem* system = HSystem::FindSystem();
    return GetKeptAddressChild(system, "Address");
}

uint32_t LoginUserID() {
    auto* system = dynamic_cast<HGeneralSystem*>(HSystem::FindSystem());
    HTarget* user = system == nullptr ? nullptr : system->GetLoginUser();
    return user == nullptr ? 0 : user->GetOID();
}

// The settings object ("Company" or "Person") of the address root, or null.
HObject* Settings(const char* kind) {
    HObject* root = AddressRoot();
    return GetKeptAddressChild(root, kind);
}

bool IsFieldDisabled(HObject* settings, const char* field) {
    HObject* child = GetKeptAddressChild(settings, field);
    return child != nullptr && !child->GetValue("Disable").IsEmpty();
}

bool TextContains(const HValue& value, const char* term) {
    return !value.IsEmpty() && HMbsFindNoCase(value.GetText(), term, -1, -1) >= 0;
}

bool TextContains(const HString& text, const char* term) {
    return !text.IsEmpty() && HMbsFindNoCase(text.GetText(), term, -1, -1) >= 0;
}

// A card linked to another (its company, a person of a company), loaded
// for one test; `fresh` tells whether the test loaded it.
struct Linked {
    HPersist* card = nullptr;
    int32_t fresh = 0;
};

Linked LoadLinked(HDatabase* database, uint32_t oid) {
    Linked linked;
    if (database != nullptr && oid != 0) linked.card = database->Load(oid, &linked.fresh);
    return linked;
}

// The object ID of a card's relation, without loading it.
uint32_t RelationOID(HObject* card, const char* name) {
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HRelationItem* item = target == nullptr ? nullptr : target->FindRelationItem(name);
    return item == nullptr ? 0 : item->oid;
}

// The object IDs of the members of a company's "Persons" list.
std::vector<uint32_t> PersonOIDs(HObject* company) {
    std::vector<uint32_t> oids;
    auto* target = static_cast<HTarget*>(company->QueryType(HTYPE_TARGET));
    HObject* persons = target == nullptr ? nullptr : target->GetRelation("Persons");
    auto* list = dynamic_cast<HContainerList*>(persons);
    if (list == nullptr) return oids;
    HPersistItems<HCollectionItem>& items = list->GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        oids.push_back(items.GetNext(pos)->oid);
    }
    return oids;
}

// The stored values of a person card that its text test reads, by slot.
enum PersonSlot : size_t {
    kLastName,
    kFirstName,
    kLastYomi,
    kFirstYomi,
    kPost,  // then "Tel", "Mail", "Memo": the standard fields' order
    kSearchCompany = kPost + 4,
    kPersonSlots
};
constexpr const char* kPersonValueNames[kPersonSlots] = {
    "LastName", "FirstName", "LastYomi", "FirstYomi", "Post",
    "Tel",      "Mail",      "Memo",     "SearchCompany"};

// The names a person's stored record is asked: the text test's, by slot,
// then "Private" for its readability.
constexpr size_t kMailSlot = kPost + 2;
constexpr size_t kPrivateSlot = kPersonSlots;
constexpr size_t kStoredSlots = kPersonSlots + 1;
constexpr std::string_view kStoredNames[kStoredSlots] = {
    "LastName", "FirstName", "LastYomi", "FirstYomi",     "Post",
    "Tel",      "Mail",      "Memo",     "SearchCompany", "Private"};
static_assert(kStoredNames[kMailSlot] == "Mail" && kStoredNames[kSearchCompany] == "SearchCompany");

bool g_storedSearchReads = true;

const HStoredValueNames& PersonValueNames() {
    static const HStoredValueNames names(kPersonValueNames, kPersonSlots);
    return names;
}

// 1 when the stored key (as long as name) is name without ASCII case, 0
// when it is not, -1 when the map's comparison would hand it to the one that
// knows double-byte characters (a byte of 0x80 or above before the first
// difference; name holds none).
int SameName(const char* stored, const char* name, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char a = static_cast<unsigned char>(stored[i]);
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (a == b) continue;
        if (a >= 0x80) return -1;
        const unsigned char folded = a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a;
        if (folded != (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b)) return 0;
    }
    return 1;
}

// The value a load makes of the entry is empty (HValue::IsEmpty): no
// entry, the empty type, or a string whose first byte is null (the loaded
// string stops there). A value of any other type is never empty.
bool IsEmptyEntry(const HStoredRecord::PropertyEntry& entry) {
    if (entry.found != HStoredRecord::Found::kYes || entry.type == HValue::TYPE_EMPTY) return true;
    if (entry.type != HValue::TYPE_STRING) return false;
    return entry.text == nullptr || entry.text[0] == '\0';
}

// TextContains over a stored text: the search stops at the loaded string's
// end, so its bytes up to the first null byte are compared, no further.
bool StoredContains(const char* text, int32_t length, const char* term) {
    return length > 0 && HMbsFindNoCase(text, term, length, -1) >= 0;
}

}  // namespace

void SetAddressSearchStoredReads(bool on) { g_storedSearchReads = on; }

// ---- HStoredValueNames ----

HStoredValueNames::HStoredValueNames(const char* const* names, size_t count)
    : m_names(names), m_count(count) {
    std::vector<size_t> lengths;
    for (size_t i = 0; i < count; ++i) lengths.push_back(std::strlen(names[i]));
    size_t longest = 0;
    for (size_t length : lengths) longest = std::max(longest, length);
    m_starts.assign(longest + 2, 0);
    for (size_t length = 0; length <= longest; ++length) {
        m_starts[length] = m_byLength.size();
        for (size_t i = 0; i < count; ++i) {
            if (lengths[i] == length) m_byLength.push_back(i);
        }
    }
    m_starts[longest + 1] = m_byLength.size();
}

bool HStoredValueNames::Find(HTarget* target, const HValue** values) const {
    HHashMapStringToValue& map = target->GetProperties().m_map;
    if (map.IsCaseSensitive()) return false;
    for (size_t i = 0; i < m_count; ++i) values[i] = nullptr;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        auto* assoc = map.GetNextAssocNode(pos);
        // The map compares keys of equal length only: most keys are passed
        // over at once.
        const int32_t length = assoc->key.GetLength();
        if (length <= 0 || static_cast<size_t>(length) + 1 >= m_starts.size()) continue;
        for (size_t k = m_starts[length]; k < m_starts[length + 1]; ++k) {
            const size_t i = m_byLength[k];
            const int same = SameName(assoc->key.GetText(), m_names[i], length);
            if (same < 0 || (same > 0 && values[i] != nullptr)) return false;
            if (same > 0) values[i] = &assoc->value;
        }
    }
    for (size_t i = 0; i < m_count; ++i) {
        if (values[i] == nullptr) values[i] = &HValue::Empty;
    }
    return true;
}

HAddressKeyRange AddressHeadRange(int32_t index) {
    // Bounds of the kana rows 1-10.
    static const unsigned char kRows[11] = {0xB1, 0xB6, 0xBB, 0xC0, 0xC5, 0xCA,
                                            0xCF, 0xD4, 0xD7, 0xDC, 0xDE};
    HAddressKeyRange range;
    unsigned start = 0;
    unsigned end = 0;
    if (index == 0) {
        range.valid = true;
        range.open = true;
        return range;
    }
    if (index >= 1 && index <= 10) {
        start = kRows[index - 1];
        end = kRows[index];
    } else if (index >= 11 && index <= 46) {
        start = 0xB1 + (index - 11);
        end = start + 1;
    } else if (index == 48) {
        start = 0xD5;
        end = 0xD6;
    } else if (index == 50) {
        start = 0xD6;
        end = 0xD7;
    } else if (index >= 51 && index <= 55) {
        start = 0xD7 + (index - 51);
        end = start + 1;
    } else if (index == 56) {
        start = 0x41;
        end = 0x7B;
    } else {
        return range;
    }
    range.valid = true;
    range.start[0] = static_cast<char>(start);
    range.end[0] = static_cast<char>(end);
    return range;
}

// ---- HAddressNode ----

HAddressNode::~HAddressNode() = default;

const char* HAddressNode::GetClassName() { return "AddressNode"; }

void HAddressNode::Read(HDatabaseBuffer& buffer) {
    try {
        HBTreeNode<HAddressItem>::Read(buffer);
    } catch (const HToolsException&) {
        throw HDatabaseException(__FILE__, __LINE__, 6, GetOID());
    }
}

void HAddressNode::FillParentItem(HAddressItem* parent) {
    const HAddressItem* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = head->key;
}

void HAddressNode::LowerParentKey(HAddressItem* parent, HAddressItem* item) {
    if (CompareAddressKeys(item->key.GetText(), parent->key.GetText()) < 0) {
        parent->key = item->key;
        SetModified();
    }
}

int32_t HAddressNode::CompareKey(HAddressItem* item, const HValue& key) {
    return CompareAddressKeys(item->key.GetText(), key.GetText());
}

int32_t HAddressNode::CompareItems(HAddressItem* a, HAddressItem* b) {
    return CompareAddressKeys(a->key.GetText(), b->key.GetText());
}

namespace {

bool g_addressNodeHints = true;

}  // namespace

void SetAddressNodeHints(bool on) { g_addressNodeHints = on; }

int32_t HAddressNode::GetHintKind() {
    // A derived node class may order otherwise: it keeps the plain compare.
    return g_addressNodeHints && typeid(*this) == typeid(HAddressNode) ? hbtree::kPrefixHints
                                                                       : hbtree::kNoHints;
}

uint64_t HAddressNode::ItemHint(HAddressItem* item) { return AddressKeyHint(item->key.GetText()); }

// The text CompareKey compares, whatever the value's type.
uint64_t HAddressNode::KeyHint(const HValue& key) { return AddressKeyHint(key.GetText()); }

// ---- HAddressCollection ----

// A person card's values that its text test reads: from one walk of its
// properties when it is a person (none of these names is computed for one)
// and the walk is sure, else each asked of the card by name when needed, in
// the order the test reads them.
class HAddressCollection::PersonValues {
public:
    explicit PersonValues(HObject* card) : m_card(card) {
        auto* person = dynamic_cast<HAddressPerson*>(card);
        m_found = person != nullptr && PersonValueNames().Find(person, m_values);
    }
    HObject* Card() const { return m_card; }
    // To be read at once: a look-up by name may answer a shared result.
    const HValue& Get(size_t slot) const {
        return m_found ? *m_values[slot] : m_card->GetValue(kPersonValueNames[slot]);
    }

private:
    HObject* m_card;
    bool m_found = false;
    const HValue* m_values[kPersonSlots] = {};
};

struct HAddressCollection::StoredScratch {
    HStoredRecord record;
    HStoredRecord::PropertyEntry entries[kStoredSlots];
    StoredText texts[kPersonSlots];
};

HAddressCollection::HAddressCollection(HBTreeMap<HAddressItem>* map) : HBTreeCollection(map) {}

HAddressCollection::~HAddressCollection() = default;

void HAddressCollection::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (Is(name, "First")) {
        m_first = value.GetInt();
    } else if (Is(name, "Company")) {
        m_company = value.GetInt() != 0 ? 1 : 0;
    } else if (Is(name, "Mail")) {
        m_mail = value.GetInt() != 0 ? 1 : 0;
    } else if (Is(name, "SearchAll")) {
        m_searchAll = value.GetInt() != 0 ? 1 : 0;
    } else {
        HBTreeCollection::SetValue(name, value);
    }
}

int32_t HAddressCollection::SetObject(const char* name, HObject* object) {
    if (name == nullptr || !Is(name, "SearchExpr")) return 0;
    m_conditions.clear();
    m_searchExpr = object;
    m_searchDone = 0;
    if (object == nullptr) return 1;
    // A condition search needs a search field to run at all.
    HStringList& names = GetSearchItems().GetNames();
    if (names.Find(HString(" ")) == nullptr) names.AddTailChars(" ");
    m_searchAND = object->GetValue("OR").GetInt() != 0 ? 0 : 1;
    HObject* conditions = object->GetObject("Conditions");
    auto* collection = conditions == nullptr
                           ? nullptr
                           : static_cast<HCollection*>(conditions->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) return 1;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* stored = it->GetNext();
        if (stored == nullptr) continue;
        HSearchCondition condition;
        condition.expr = stored->GetValue("Expr").GetInt();
        if (condition.expr == 0) continue;
        const HValue iid = stored->GetValue("IID");
        if (iid.GetType() == HValue::TYPE_INT) {
            condition.itemID = iid.GetDWord();
        } else {
            condition.name = iid.GetText();
        }
        condition.value = stored->GetValue("Text");
        m_conditions.push_back(condition);
    }
    return 1;
}

int32_t HAddressCollection::RemoveObject(const char* name) {
    if (name == nullptr || !Is(name, "SearchExpr")) return 0;
    m_conditions.clear();
    return HBTreeCollection::RemoveObject(name);
}

void HAddressCollection::Fetch() {
    ForgetRunState();
    if (InSearchMode()) {
        ExecuteSearch();
        return;
    }
    CheckRows();
    if (m_rowItems.GetCount() > 0 || m_rows == 0 || m_map == nullptr || m_map->GetCount() == 0) {
        return;
    }
    if (Root() == nullptr) return;
    m_map->SetCanDeactivate(1);
    ClearPagingValues();
    if (m_rows < 0) {
        FetchExact();
        return;
    }
    FetchRange(AddressHeadRange(m_head.GetInt()), false);
}

void HAddressCollection::FetchExact() {
    Node* root = Root();
    if (root == nullptr || m_head.IsEmpty()) return;
    WalkDirection ascending(m_map, 0);
    if (!root->FindKey(m_head, 0)) return;
    const HString key(m_head.GetText());
    while (root->SeekItem(kForward)) {
        HAddressItem* item = root->GetCurrent();
        if (CompareAddressKeys(item->key.GetText(), key.GetText()) != 0) break;
        Node* leaf = nullptr;
        root->Step(kForward, &leaf);
        // Every card of the key, but only those its reader may see.
        if (AcceptItem(item)) AddRow(item, leaf);
    }
}

bool HAddressCollection::SeekStart(Node* root, const HAddressKeyRange& range,
                                   const HValue& startKey) {
    if (!startKey.IsEmpty()) return root->FindKey(startKey, static_cast<uint32_t>(m_first));
    if (range.open) {
        WalkDirection edge(m_map, 0, true);
        return root->FindKey(HValue::Empty, 0);
    }
    return root->FindKey(KeyValue(range.start), 0);
}

HAddressCollection::Verdict HAddressCollection::Judge(HAddressItem* item,
                                                      const HAddressKeyRange& range, bool search,
                                                      bool backwards) {
    if (!range.open) {
        const char* key = item->key.GetText();
        if (CompareAddressKeys(key, range.end) >= 0) return backwards ? Verdict::kPass : Verdict::kStop;
        if (CompareAddressKeys(key, range.start) < 0) return backwards ? Verdict::kStop : Verdict::kPass;
    }
    return Takes(item, search) ? Verdict::kTake : Verdict::kPass;
}

bool HAddressCollection::Takes(HAddressItem* item, bool search) {
    if (search && LookStored(item) != StoredLook::kUnknown) return false;
    if (!AcceptItem(item)) return false;
    if (!search) return true;
    HPersist* card = hbtree::FetchItemObject(item, GetMapDatabase());
    if (card != nullptr && MatchesSearch(card)) return true;
    if (m_map->GetCanDeactivate()) m_map->UnloadItemObject(item);
    return false;
}

void HAddressCollection::StepBack(Node* root, const HAddressKeyRange& range, bool search,
                                  int32_t limit,
                                  std::vector<std::pair<HAddressItem*, Node*>>* collect,
                                  int32_t rows) {
    int32_t counted = 0;
    while (counted < limit && root->SeekItem(kBackward)) {
        Node* leaf = nullptr;
        HAddressItem* item = root->Step(kBackward, &leaf);
        const Verdict verdict = Judge(item, range, search, true);
        if (verdict == Verdict::kStop) break;
        if (verdict == Verdict::kPass) continue;
        ++counted;
        m_prev.SetInt(static_cast<int32_t>(item->oid));
        if (collect != nullptr && counted <= rows && leaf != nullptr) {
            // Pinned until placed on the page: later steps may unload
            // passed nodes.
            leaf->AddPin();
            collect->emplace_back(item, leaf);
        }
    }
}

void HAddressCollection::FetchRange(const HAddressKeyRange& range, bool search) {
    Node* root = Root();
    if (!range.valid || root == nullptr) return;
    WalkDirection ascending(m_map, 0);

    if (m_first == -1) {
        // The last page: from the end of the range backwards; the second
        // page's worth of cards only moves "Prev".
        bool positioned = false;
        {
            WalkDirection descending(m_map, 1, true);
            positioned = root->FindKey(range.open ? HValue::Empty : KeyValue(range.end), 0);
        }
        if (!positioned || m_rows <= 0) return;
        std::vector<std::pair<HAddressItem*, Node*>> page;
        StepBack(root, range, search, 2 * m_rows, &page, m_rows);
        for (auto it = page.rbegin(); it != page.rend(); ++it) AddRow(it->first, it->second);
        for (auto& entry : page) entry.second->ReleasePin();
        return;
    }

    const HValue startKey = StartKey();
    if (SeekStart(root, range, startKey)) {
        while (root->SeekItem(kForward)) {
            if (search && m_searchNum != 0 && m_pos >= m_searchNum) break;
            Node* leaf = nullptr;
            HAddressItem* item = root->Step(kForward, &leaf);
            if (!range.open) {
                if (CompareAddressKeys(item->key.GetText(), range.end) >= 0) break;
                if (CompareAddressKeys(item->key.GetText(), range.start) < 0) continue;
            }
            if (search) {
                // A card the stored record decides is passed as the loaded
                // one would be: only a readable card counts as examined.
                const StoredLook look = LookStored(item);
                if (look == StoredLook::kUnreadable) continue;
                if (look == StoredLook::kMiss) {
                    ++m_pos;
                    continue;
                }
            }
            if (!AcceptItem(item)) continue;
            if (search) {
                ++m_pos;
                HPersist* card = hbtree::FetchItemObject(item, GetMapDatabase());
                if (card == nullptr || !MatchesSearch(card)) {
                    if (m_map->GetCanDeactivate()) m_map->UnloadItemObject(item);
                    continue;
                }
            }
            if (m_rows > 0 && m_rowItems.GetCount() >= m_rows) {
                m_next.SetInt(static_cast<int32_t>(item->oid));
                break;
            }
            AddRow(item, leaf);
        }
    }

    if (startKey.IsEmpty() || m_rows <= 0) return;
    // "Prev": back from the page's first card over the page before.
    bool onStart = root->FindKey(startKey, static_cast<uint32_t>(m_first));
    if (onStart) {
        if (root->SeekItem(kBackward)) root->Step(kBackward);
    } else {
        // The start lies beyond the last key: the walk back starts at the
        // last entry.
        WalkDirection descending(m_map, 1, true);
        if (!root->FindKey(HValue::Empty, 0)) return;
    }
    StepBack(root, range, search, m_rows, nullptr, 0);
}

void HAddressCollection::ExecuteSearch() {
    if (m_searchDone) return;
    m_searchDone = 1;
    m_storedReady = false;
    CheckRows();
    if (m_rowItems.GetCount() > 0 || m_rows < 0 || GetSearchItems().HasNoFields()) return;
    ParseText();
    if (m_searchExpr != nullptr ? m_conditions.empty() : m_searchText.IsEmpty()) return;
    if (m_map == nullptr || Root() == nullptr) return;
    m_map->SetCanDeactivate(1);
    ClearPagingValues();
    // A search runs page after page over the same index: the leaves it
    // passes stay loaded for the next page (within the trees' bound)
    // instead of being read and decoded again for each.
    KeepPassedLeaves keep(m_map);
    FetchRange(AddressHeadRange(0), true);
}

const HValue& HAddressCollection::GetValue(const char* name) {
    if (name != nullptr && (Is(name, "Last") || Is(name, "LID"))) {
        LastPage();
        return Is(name, "Last") ? m_last : m_lid;
    }
    return HBTreeCollection::GetValue(name);
}

void HAddressCollection::LastPage() {
    if (!m_last.IsEmpty()) return;
    Fetch();
    ForgetRunState();
    if (GetCount() == 0 || m_rows <= 0 || m_next.IsEmpty()) return;
    Node* root = Root();
    if (root == nullptr) return;
    const bool search = InSearchMode();
    WalkDirection ascending(m_map, 0);
    // The search's walks keep the leaves they pass; this one unloading them
    // would undo that for the next page.
    std::optional<KeepPassedLeaves> keep;
    if (search) keep.emplace(m_map);
    {
        WalkDirection descending(m_map, 1, true);
        if (!root->FindKey(HValue::Empty, 0)) return;
    }
    int32_t counted = 0;
    while (root->SeekItem(kBackward)) {
        HAddressItem* item = root->Step(kBackward);
        // Only cards the reader may see count: "Last" never names another's.
        if (!Takes(item, search)) continue;
        if (++counted == m_rows) {
            GetItemKey(item, m_last);
            GetItemOID(item, m_lid);
            return;
        }
    }
}

int32_t HAddressCollection::MatchesSearch(HObject* object) {
    if (m_searchExpr == nullptr) return HSearch::IsMatch(object);
    if (object == nullptr || object->QueryType(HTYPE_PERSIST) == nullptr) return 0;
    if (m_searchAND) {
        for (const HSearchCondition& condition : m_conditions) {
            if (!MatchCondition(object, condition)) return 0;
        }
        return 1;
    }
    for (const HSearchCondition& condition : m_conditions) {
        if (MatchCondition(object, condition)) return 1;
    }
    return 0;
}

const HAddressCollection::FieldPlan& HAddressCollection::Plan(bool company) {
    FieldPlan& plan = m_plans[company ? 1 : 0];
    if (plan.ready) return plan;
    static const char* const kPersonFields[] = {"Post", "Tel", "Mail", "Memo", nullptr};
    static const char* const kCompanyFields[] = {"Section", "Zip", "Address", "Tel",
                                                 "Fax",     "URL", nullptr};
    plan = FieldPlan();
    plan.ready = true;
    plan.hasRoot = AddressRoot() != nullptr;
    if (!plan.hasRoot) return plan;
    HObject* settings = Settings(company ? "Company" : "Person");
    const char* const* fields = company ? kCompanyFields : kPersonFields;
    for (size_t slot = 0; fields[slot] != nullptr; ++slot) {
        if (IsFieldDisabled(settings, fields[slot])) continue;
        plan.fields.push_back(fields[slot]);
        plan.fieldSlots.push_back(slot);
    }
    HObject* items = GetKeptAddressChild(settings, "Items");
    auto* list =
        items == nullptr ? nullptr : static_cast<HCollection*>(items->QueryType(HTYPE_COLLECTION));
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        HObject* definition = it->GetNext();
        if (definition == nullptr || Is(definition->GetValue("Type").GetText(), "File")) continue;
        plan.items.push_back(definition->GetOID());
    }
    return plan;
}

void HAddressCollection::ForgetRunState() {
    m_plans[0].ready = false;
    m_plans[1].ready = false;
    m_selectorReady = false;
    m_storedReady = false;
}

int32_t HAddressCollection::MatchPlan(HObject* card, bool company, const char* term,
                                      const PersonValues* person) {
    const FieldPlan& plan = Plan(company);
    if (!plan.hasRoot) return 0;
    // The value is read in place: nothing runs between the read and the test
    // that could change what the reference shows.
    for (size_t i = 0; i < plan.fields.size(); ++i) {
        const HValue& value = person != nullptr ? person->Get(kPost + plan.fieldSlots[i])
                                                : card->GetValue(plan.fields[i]);
        if (TextContains(value, term)) return 1;
    }
    auto* record = static_cast<HRecord*>(card->QueryType(HTYPE_RECORD));
    if (record == nullptr) return 0;
    for (uint32_t id : plan.items) {
        if (TextContains(record->GetItem(id), term)) return 1;
    }
    return 0;
}

int32_t HAddressCollection::MatchPerson(HObject* person, const char* term) {
    return MatchPerson(PersonValues(person), term);
}

int32_t HAddressCollection::MatchPerson(const PersonValues& person, const char* term) {
    for (size_t first : {kLastName, kLastYomi}) {
        m_joined = person.Get(first).GetText();
        m_joined += person.Get(first + 1).GetText();
        if (TextContains(m_joined, term)) return 1;
    }
    return MatchPlan(person.Card(), false, term, &person);
}

int32_t HAddressCollection::MatchCompany(HObject* company, const char* term) {
    const HValue sign = company->GetValue("Sign");
    if (!sign.IsEmpty() && HStrCmpNoCase(sign.GetText(), term) == 0) return 1;
    if (TextContains(HValue(company->GetValue("Name")), term) ||
        TextContains(HValue(company->GetValue("Yomi")), term)) {
        return 1;
    }
    return MatchPlan(company, true, term);
}

int32_t HAddressCollection::MatchAnyPerson(HObject* company, const char* term) {
    HDatabase* database = GetMapDatabase();
    for (uint32_t oid : PersonOIDs(company)) {
        Linked person = LoadLinked(database, oid);
        if (person.card == nullptr) continue;
        const bool match =
            !person.card->GetValue("Readable").IsEmpty() && MatchPerson(person.card, term);
        if (person.fresh && m_map->GetCanDeactivate()) person.card->Unload();
        if (match) return 1;
    }
    return 0;
}

int32_t HAddressCollection::LinkedCompanyMatches(uint32_t companyOID, const char* term) {
    Linked linked = LoadLinked(GetMapDatabase(), companyOID);
    if (linked.card == nullptr) return 0;
    const int32_t match = MatchCompany(linked.card, term);
    if (linked.fresh && m_map->GetCanDeactivate()) linked.card->Unload();
    return match;
}

bool HAddressCollection::StoredSearchFits() {
    // A card the walk would keep loaded after a miss is left to the walk.
    if (!g_storedSearchReads || m_searchExpr != nullptr || m_company || m_map == nullptr ||
        !m_map->GetCanDeactivate()) {
        return false;
    }
    HSearchItems& items = GetSearchItems();
    if (!items.GetItemIDs().IsEmpty() || items.GetNames().IsEmpty()) return false;
    for (HPosition pos = items.GetNames().GetHeadPosition(); pos != nullptr;) {
        if (!Is(items.GetNames().GetNext(pos).GetText(), "All")) return false;
    }
    return true;
}

HAddressCollection::StoredLook HAddressCollection::LookStored(HAddressItem* item) {
    if (!g_storedSearchReads || item == nullptr) return StoredLook::kUnknown;
    if (!m_storedReady) {
        // Kept for the run: neither the search nor the users change while a
        // page is made.
        m_storedFits = StoredSearchFits();
        const uint32_t acting = GetAddressActingUser();
        m_storedUser = acting != 0 ? acting : LoginUserID();
        m_storedReady = true;
    }
    HDatabase* database = GetMapDatabase();
    if (!m_storedFits || database == nullptr) return StoredLook::kUnknown;
    // Asked before the record is read: they may load settings, and the
    // record's bytes last only while nothing is loaded.
    const FieldPlan& plan = Plan(false);
    const int32_t selector = BookSelector();
    const uint32_t user = m_storedUser;
    StoredLook look = StoredLook::kUnknown;
    uint32_t companyOID = 0;
    m_companyTerms.clear();
    ReadStoredRecord(database, item->oid, [&](uint32_t oid, const uint8_t* record, int32_t length) {
        look = JudgeStored(oid, record, length, plan, selector, user, &companyOID);
        return true;
    });
    if (look != StoredLook::kUnknown || m_companyTerms.empty()) return look;
    // Every term the card itself does not decide is the company's to decide:
    // the card fails when one of them fails there (its other terms passed or
    // are left to the load, which a failed term makes needless).
    for (const char* term : m_companyTerms) {
        if (!LinkedCompanyMatches(companyOID, term)) return StoredLook::kMiss;
    }
    return StoredLook::kUnknown;
}

HAddressCollection::StoredLook HAddressCollection::JudgeStored(uint32_t oid, const uint8_t* bytes,
                                                               int32_t length,
                                                               const FieldPlan& plan,
                                                               int32_t selector, uint32_t user,
                                                               uint32_t* companyOID) {
    // Only "AddressPerson": that class is derived from by nothing, answers
    // every name asked here from its stored property (none is computed for
    // it) and reads no more than a record. The names are found in the
    // read's own walk of the properties.
    static const HStoredRecord::NameSet names(kStoredNames, kStoredSlots);
    if (m_stored == nullptr) m_stored = std::make_unique<StoredScratch>();
    HStoredRecord& record = m_stored->record;
    // Set by the read (every one, before it answers true).
    HStoredRecord::PropertyEntry* entries = m_stored->entries;
    if (!record.Split(oid, bytes, length) || !record.IsClass("AddressPerson") ||
        !record.ReadFields(true, "UID", "Book", "Company", nullptr, names, entries)) {
        return StoredLook::kUnknown;
    }
    // A card in a book is readable as the book's access says, which only the
    // book object answers.
    if (record.HasRelation(0)) return StoredLook::kUnknown;

    // IsReadable for a card without a book: "Readable" as the person
    // computes it, then the mail mode.
    bool readable = false;
    if (selector == 0 || selector == -1) {
        readable = IsEmptyEntry(entries[kPrivateSlot]) ||
                   (user != 0 && record.GetProperty().GetDWord() == user);
    }
    if (readable && m_mail && IsEmptyEntry(entries[kMailSlot])) readable = false;
    if (!readable) return StoredLook::kUnreadable;

    auto textOf = [](int32_t type, const char* text, int32_t size) {
        StoredText out;
        if (type == HValue::TYPE_EMPTY) return out;
        if (type != HValue::TYPE_STRING) {
            // Its text is the loaded value's formatting: left to the load.
            out.known = false;
            return out;
        }
        out.text = HStoredRecord::SearchText(text, size, &out.length);
        return out;
    };
    StoredText* texts = m_stored->texts;
    for (size_t slot = 0; slot < kPersonSlots; ++slot) {
        const HStoredRecord::PropertyEntry& entry = entries[slot];
        texts[slot] = entry.found == HStoredRecord::Found::kYes
                          ? textOf(entry.type, entry.text, entry.length)
                          : StoredText();
    }
    m_storedItems.clear();
    if (plan.hasRoot) {
        for (uint32_t id : plan.items) {
            int32_t type = 0;
            const char* text = nullptr;
            int32_t size = 0;
            m_storedItems.push_back(
                record.FindItem(id, &type, &text, &size) ? textOf(type, text, size) : StoredText());
        }
    }
    *companyOID = record.HasRelation(1) ? record.GetRelationOID(1) : 0;

    // MatchField ("All") for one term: 1 the card takes it, 0 it fails,
    // 2 the company decides, -1 only the load can tell.
    auto judgeTerm = [&](const char* term) {
        bool unknown = false;
        auto test = [&](const StoredText& value) {
            if (!value.known) unknown = true;
            return StoredContains(value.text, value.length, term);
        };
        for (size_t first : {kLastName, kLastYomi}) {
            const StoredText& a = texts[first];
            const StoredText& b = texts[first + 1];
            if (!a.known || !b.known) {
                unknown = true;
                continue;
            }
            // With one of the two empty the joined text is the other one,
            // searched where it lies.
            if (a.length == 0 || b.length == 0) {
                const StoredText& only = a.length == 0 ? b : a;
                if (StoredContains(only.text, only.length, term)) return 1;
                continue;
            }
            m_storedJoined.assign(a.text == nullptr ? "" : a.text, static_cast<size_t>(a.length));
            m_storedJoined.append(b.text == nullptr ? "" : b.text, static_cast<size_t>(b.length));
            if (StoredContains(m_storedJoined.data(), static_cast<int32_t>(m_storedJoined.size()),
                               term)) {
                return 1;
            }
        }
        if (plan.hasRoot) {
            for (size_t slot : plan.fieldSlots) {
                if (test(texts[kPost + slot])) return 1;
            }
            for (const StoredText& value : m_storedItems) {
                if (test(value)) return 1;
            }
        }
        // A value of another type might have matched where nothing else did.
        if (unknown) return -1;
        if (!m_searchAll) {
            const StoredText& company = texts[kSearchCompany];
            if (!company.known) return -1;
            if (company.length > 0) {
                return StoredContains(company.text, company.length, term) ? 1 : 0;
            }
        }
        return 2;
    };
    // HSearch::IsMatch: every term, or the whole text when it is one term.
    auto judge = [&](const char* term) {
        const int verdict = judgeTerm(term);
        if (verdict == 2) m_companyTerms.push_back(term);
        return verdict != 0;
    };
    HStringList& terms = GetTerms();
    if (terms.IsEmpty()) {
        if (GetSearchText().IsEmpty() || !judge(GetSearchText().GetText())) {
            return StoredLook::kMiss;
        }
    } else {
        for (HPosition pos = terms.GetHeadPosition(); pos != nullptr;) {
            if (!judge(terms.GetNext(pos).GetText())) return StoredLook::kMiss;
        }
    }
    // A hit, or terms left to the company (whose failure fails the card
    // whatever the load would say of the others) or to the load.
    return StoredLook::kUnknown;
}

int32_t HAddressCollection::MatchField(HObject* object, const char* name, const char* term) {
    if (object == nullptr || name == nullptr || term == nullptr) return 0;
    const bool person = Is(name, "Person");
    const bool company = Is(name, "Company");
    const bool all = Is(name, "All");
    if (!person && !company && !all) return HSearch::MatchField(object, name, term);

    auto companyMatches = [&](HObject* card) {
        return LinkedCompanyMatches(RelationOID(card, "Company"), term);
    };

    if (person) {
        if (!MatchPerson(object, term)) return 0;
        return m_searchAll ? companyMatches(object) : 1;
    }
    if (company) {
        if (!MatchCompany(object, term)) return 0;
        return m_searchAll ? MatchAnyPerson(object, term) : 1;
    }
    if (!m_company) {
        const PersonValues values(object);
        if (MatchPerson(values, term)) return 1;
        if (!m_searchAll) {
            const HValue& text = values.Get(kSearchCompany);
            if (!text.IsEmpty()) return TextContains(text, term) ? 1 : 0;
        }
        return companyMatches(object);
    }
    if (MatchCompany(object, term)) return 1;
    if (!m_searchAll) {
        const HValue text = object->GetValue("SearchPerson");
        if (!text.IsEmpty()) {
            if (TextContains(text, term)) return 1;
            HString own;
            own.Format("%s%u", "Search", LoginUserID());
            return TextContains(HValue(object->GetValue(own.GetText())), term) ? 1 : 0;
        }
    }
    return MatchAnyPerson(object, term);
}

int32_t HAddressCollection::TestValue(HObject* card, const char* name, uint32_t itemID,
                                      const char* kind, const HSearchCondition& condition) {
    HObject* settings = Settings(kind);
    HValue value;
    if (itemID != 0) {
        if (settings == nullptr) return 0;
        auto* record = static_cast<HRecord*>(card->QueryType(HTYPE_RECORD));
        if (record == nullptr) return 0;
        value = record->GetItem(itemID);
    } else {
        // A request never reaches a hidden value through a condition.
        if (name == nullptr || HIsHiddenValueName(name)) return 0;
        if (IsFieldDisabled(settings, name)) return 0;
        value = card->GetValue(name);
    }
    return condition.IsMatch(value);
}

int32_t HAddressCollection::MatchCondition(HObject* card, const HSearchCondition& condition) {
    const char* name = condition.name.GetText();
    if (m_searchAll && condition.itemID == 0) {
        if (!m_company && HStrNCmpNoCase(name, "Company", 7) == 0) {
            const char* rest = name + 7;
            const uint32_t id = HIsDigits(rest) ? std::strtoul(rest, nullptr, 10) : 0;
            Linked linked = LoadLinked(GetMapDatabase(), RelationOID(card, "Company"));
            if (linked.card == nullptr) return 0;
            const int32_t match = TestValue(linked.card, rest, id, "Company", condition);
            if (linked.fresh && m_map->GetCanDeactivate()) linked.card->Unload();
            return match;
        }
        if (m_company && HStrNCmpNoCase(name, "Person", 6) == 0) {
            const char* rest = name + 6;
            const uint32_t id = HIsDigits(rest) ? std::strtoul(rest, nullptr, 10) : 0;
            for (uint32_t oid : PersonOIDs(card)) {
                Linked person = LoadLinked(GetMapDatabase(), oid);
                if (person.card == nullptr) continue;
                const bool match = !person.card->GetValue("Readable").IsEmpty() &&
                                   TestValue(person.card, rest, id, "Person", condition);
                if (person.fresh && m_map->GetCanDeactivate()) person.card->Unload();
                if (match) return 1;
            }
            return 0;
        }
    }
    if (!m_company) {
        if (card->GetValue("Readable").IsEmpty()) return 0;
        return TestValue(card, name, condition.itemID, "Person", condition);
    }
    return TestValue(card, name, condition.itemID, "Company", condition);
}

HValue HAddressCollection::StartKey() {
    if (m_first == 0) return HValue();
    HObject* holder = Settings(m_company ? "Company" : "Person");
    HObject* cards = holder == nullptr ? nullptr : holder->GetObject("Cards");
    auto* collection =
        cards == nullptr ? nullptr : static_cast<HCollection*>(cards->QueryType(HTYPE_COLLECTION));
    HObject* card = collection == nullptr ? nullptr : collection->Lookup(static_cast<uint32_t>(m_first));
    if (card == nullptr) return HValue();
    return HValue(card->GetValue("Key"));
}

int32_t HAddressCollection::AcceptItem(HAddressItem* item) {
    HPersist* card = hbtree::FetchItemObject(item, GetMapDatabase());
    if (card == nullptr) return 0;
    if (IsReadable(card)) return 1;
    if (m_map->GetCanDeactivate()) m_map->UnloadItemObject(item);
    return 0;
}

int32_t HAddressCollection::BookSelector() {
    if (m_selectorReady) return m_selector;
    HProperty* argument = GetCGIArgs().Find("BID", nullptr);
    if (argument == nullptr || argument->value.IsEmpty()) {
        m_selector = InSearchMode() ? -1 : 0;
    } else {
        m_selector = argument->value.GetInt();
    }
    // Kept for the run: the arguments do not change while a page is made.
    m_selectorReady = true;
    return m_selector;
}

int32_t HAddressCollection::IsReadable(HObject* card) {
    if (card == nullptr) return 0;
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    if (book != nullptr) {
        HObject* access = book->GetObject("Access");
        if (access != nullptr && access->GetValue("DenyRead").GetInt() != 0) return 0;
    }
    const int32_t selector = BookSelector();
    bool readable = false;
    if (selector >= 1) {
        readable = book != nullptr && book->GetOID() == static_cast<uint32_t>(selector);
    } else if (selector == 0) {
        readable = book == nullptr && !card->GetValue("Readable").IsEmpty();
    } else if (selector == -1) {
        readable = !card->GetValue("Readable").IsEmpty();
    }
    if (readable && m_mail && card->GetValue("Mail").IsEmpty()) readable = false;
    return readable ? 1 : 0;
}

// ---- HAddressStringRelation ----

HAddressStringRelation::HAddressStringRelation(HDatabase* database)
    : HBTreeMap<HAddressItem>(database), HRelation(this), m_rowSet(this) {
    // Walks go in key order; the flag is not stored, so every load starts
    // here. An empty key seeks the edge of the index.
    m_reverse = 0;
    m_emptyKey = 1;
}

HAddressStringRelation::~HAddressStringRelation() = default;

void* HAddressStringRelation::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HBTreeMap<HAddressItem>::QueryType(type);
}

const char* HAddressStringRelation::GetClassName() { return "AddressStringRelation"; }

HAddressCollection* HAddressStringRelation::GetRowSet() { return &m_rowSet; }

bool HAddressStringRelation::IsValidKey(const HValue& key) {
    return key.GetType() == HValue::TYPE_STRING;
}

int32_t HAddressStringRelation::CompareKey(HAddressItem* item, const HValue& key) {
    return CompareAddressKeys(item->key.GetText(), key.GetText());
}

void HAddressStringRelation::SetItemKey(HAddressItem* item, const HValue& key) {
    if (key.GetType() == HValue::TYPE_STRING) {
        item->key = key.GetString();
    } else {
        item->key = key.GetText();
    }
}

HAddressStringRelation::Node* HAddressStringRelation::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("AddressNode"));
}

bool HAddressStringRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HAddressStringRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

bool HAddressStringRelation::OnChangeKey(HAddressItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}
