#include "QorinObject/Address/HAddressCompanyRelation.h"

#include <cstring>
#include <utility>
#include <vector>

#include "QorinObject/Address/HAddressKeys.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "odb/HBTreeWalkDirection.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"
#include "server/HServerContext.h"

static HObjectRegister<HAddressCompanyRelation> s_registerCompanyRelation("AddressCompanyRelation");
static HObjectRegister<HAddressSignRelation> s_registerSignRelation("AddressSignRelation");

namespace {

using Node = HBTreeNode<HStringItem>;

// Walk directions of HBTreeNode::SeekItem and Step.
constexpr int32_t kForward = 0;
constexpr int32_t kBackward = 1;

using WalkDirection = HBTreeWalkDirection<HStringItem>;

// The key begins with the prefix (bytes).
bool HasPrefix(const HStringItem* item, const HString& prefix) {
    const int32_t n = prefix.GetLength();
    return item->key.GetLength() >= n && std::memcmp(item->key.GetText(), prefix.GetText(), n) == 0;
}

HValue StringValue(const HString& text) {
    HValue value;
    value.SetString(text);
    return value;
}

}  // namespace

// ---- HAddressCompanyCollection ----

HAddressCompanyCollection::~HAddressCompanyCollection() = default;

const HValue& HAddressCompanyCollection::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "Size") == 0) {
        Fetch();
        HObject::SharedResult.SetInt(GetCount());
        return HObject::SharedResult;
    }
    return HBTreeCollection::GetValue(name);
}

void HAddressCompanyCollection::Fetch() {
    CheckRows();
    if (m_rowItems.GetCount() > 0) return;
    if (m_map == nullptr || m_map->GetCount() == 0 || m_head.IsEmpty()) return;
    HString prefix;
    if (!MakeNameKey(m_head.GetText(), prefix, GetCGIArgs(), true)) return;
    m_head.SetString(prefix);
    Node* root = Root();
    if (root == nullptr) return;
    if (m_rows >= 1) {
        FetchPage(prefix);
        return;
    }
    // Every readable card of the name, in key order; no page before or after.
    ClearPagingValues();
    WalkDirection ascending(m_map, 0);
    if (!root->FindKey(m_head, 0)) return;
    while (root->SeekItem(kForward)) {
        Node* leaf = nullptr;
        HStringItem* item = root->Step(kForward, &leaf);
        // Keys are in order: once one leaves the prefix, all after it do.
        if (!HasPrefix(item, prefix)) break;
        if (AcceptItem(item)) AddRow(item, leaf);
    }
}

void HAddressCompanyCollection::FetchPage(const HString& prefix) {
    ClearPagingValues();
    Node* root = Root();
    if (root == nullptr) return;
    WalkDirection ascending(m_map, 0);
    const HValue prefixKey = StringValue(prefix);
    if (m_rows < 0) {
        FetchWholeName(root, prefixKey, prefix);
    } else if (m_hid.GetInt() == -1) {
        FetchLastPage(root, prefixKey, prefix);
    } else {
        FetchPageAt(root, prefixKey, prefix);
    }
}

void HAddressCompanyCollection::FetchWholeName(Node* root, const HValue& prefixKey,
                                               const HString& prefix) {
    // Every card of the name. Readability is tested here as on every
    // other path: a page must never list a card its reader may not see.
    if (!root->FindKey(prefixKey, 0)) return;
    while (root->SeekItem(kForward)) {
        Node* leaf = nullptr;
        HStringItem* item = root->Step(kForward, &leaf);
        if (!HasPrefix(item, prefix)) break;
        if (AcceptItem(item)) AddRow(item, leaf);
    }
}

void HAddressCompanyCollection::FetchLastPage(Node* root, const HValue& prefixKey,
                                              const HString& prefix) {
    // From the last entry of the name backwards.
    if (!root->FindKey(prefixKey, 0)) return;
    while (root->SeekItem(kForward) && HasPrefix(root->GetCurrent(), prefix)) {
        root->Step(kForward);
    }
    // The cursor stands on the first entry beyond the name, which the
    // first backward step answers; at the end of the map it is put on
    // the last entry instead.
    bool skipFirst = root->SeekItem(kForward);
    if (!skipFirst) {
        WalkDirection descending(m_map, 1, true);
        if (!root->FindKey(HValue::Empty, 0)) return;
    }
    std::vector<std::pair<HStringItem*, Node*>> page;
    int32_t counted = 0;
    while (root->SeekItem(kBackward)) {
        Node* leaf = nullptr;
        HStringItem* item = root->Step(kBackward, &leaf);
        if (skipFirst) {
            skipFirst = false;
            continue;
        }
        if (!HasPrefix(item, prefix)) break;
        if (!AcceptItem(item)) continue;
        if (++counted <= m_rows) {
            // Pinned until placed: a walk that unloads passed nodes
            // must not free the items gathered so far.
            leaf->AddPin();
            page.emplace_back(item, leaf);
            continue;
        }
        GetItemKey(item, m_prev);
        GetItemOID(item, m_pid);
        if (counted >= 2 * m_rows) break;
    }
    // Gathered backwards; the page lists in key order.
    for (auto it = page.rbegin(); it != page.rend(); ++it) AddRow(it->first, it->second);
    for (auto& entry : page) entry.second->ReleasePin();
}

void HAddressCompanyCollection::FetchPageAt(Node* root, const HValue& prefixKey,
                                            const HString& prefix) {
    const uint32_t hid = m_hid.GetDWord();
    const int32_t found = SeekEntry(prefixKey, hid, prefix);
    while (root->SeekItem(kForward)) {
        Node* leaf = nullptr;
        HStringItem* item = root->Step(kForward, &leaf);
        if (!HasPrefix(item, prefix)) break;
        if (!AcceptItem(item)) continue;
        if (m_rowItems.GetCount() < m_rows) {
            AddRow(item, leaf);
            continue;
        }
        GetItemKey(item, m_next);
        GetItemOID(item, m_nid);
        break;
    }
    const bool earlier = FindPreviousPage(root, prefixKey, hid, prefix);
    if (found || earlier || m_rowItems.GetCount() > 0) return;
    FindPreviousPageBeforeEnd(root, prefixKey, hid, prefix);
}

bool HAddressCompanyCollection::FindPreviousPage(Node* root, const HValue& prefixKey, uint32_t hid,
                                                 const HString& prefix) {
    // Backwards from the page's start: Prev ends on the first card of the
    // page before. Only readable cards count, so that the page before is
    // the one its reader gets.
    SeekEntry(prefixKey, hid, prefix);
    bool atStart = true;
    bool earlier = false;
    int32_t seen = 0;
    while (seen < m_rows && root->SeekItem(kBackward)) {
        HStringItem* item = root->Step(kBackward);
        if (atStart) {
            atStart = false;
            continue;
        }
        if (!HasPrefix(item, prefix)) break;
        earlier = true;
        if (!AcceptItem(item)) continue;
        GetItemKey(item, m_prev);
        GetItemOID(item, m_pid);
        ++seen;
    }
    return earlier;
}

void HAddressCompanyCollection::FindPreviousPageBeforeEnd(Node* root, const HValue& prefixKey,
                                                          uint32_t hid, const HString& prefix) {
    // Neither a page nor a card before it was found from the start: the
    // cards before it are sought once more with the map's direction
    // reversed for this walk.
    WalkDirection descending(m_map, 1);
    SeekEntry(prefixKey, hid, prefix);
    for (int32_t n = 0; n < m_rows && root->SeekItem(kBackward);) {
        HStringItem* item = root->Step(kBackward);
        if (!HasPrefix(item, prefix)) break;
        if (!AcceptItem(item)) continue;
        GetItemKey(item, m_prev);
        GetItemOID(item, m_pid);
        ++n;
    }
}

int32_t HAddressCompanyCollection::SeekEntry(const HValue& key, uint32_t oid,
                                             const HString& prefix) {
    Node* root = Root();
    if (root == nullptr) return 0;
    const int32_t forward = m_map->GetReverse();
    // A card is filed under its "NameKey": seeking that key with the ID
    // finds its entry at once instead of walking the name's range to it.
    // Should the card be missing or filed otherwise, the walk below runs.
    // (Only in key order: the reversed seek is the walk's alone.)
    if (oid != 0 && forward == 0) {
        HDatabase* database = GetMapDatabase();
        HPersist* card = database == nullptr ? nullptr : database->Load(oid);
        HValue nameKey = card == nullptr ? HValue() : card->GetValue("NameKey");
        if (nameKey.GetType() == HValue::TYPE_STRING &&
            std::strncmp(nameKey.GetText(), prefix.GetText(), prefix.GetLength()) == 0 &&
            nameKey.GetString().Compare(key.GetText()) >= 0 && root->FindKey(nameKey, oid) &&
            root->SeekItem(forward) && root->GetCurrent()->oid == oid &&
            HasPrefix(root->GetCurrent(), prefix)) {
            return 1;
        }
    }
    if (!root->FindKey(key, 0) || oid == 0) return 0;
    while (root->SeekItem(forward)) {
        HStringItem* item = root->GetCurrent();
        if (!HasPrefix(item, prefix)) return 0;
        if (item->oid == oid) return 1;
        root->StepForward();
    }
    return 0;
}

int32_t HAddressCompanyCollection::AcceptItem(HStringItem* item) {
    HPersist* card = hbtree::FetchItemObject(item, GetMapDatabase());
    if (card == nullptr) return 0;
    if (IsReadable(card)) return 1;
    // Refused cards leave memory again, so a search over many cards does
    // not keep them all loaded.
    if (m_map->GetCanDeactivate()) m_map->UnloadItemObject(item);
    return 0;
}

int32_t HAddressCompanyCollection::IsReadable(HObject* card) {
    if (card == nullptr) return 0;
    // A private card of another user is never listed, whatever the book.
    if (card->GetValue("Readable").IsEmpty()) return 0;
    HProperty* argument = GetCGIArgs().Find("BID", nullptr);
    const uint32_t bid = argument == nullptr ? 0 : argument->value.GetDWord();
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    if (book == nullptr) return bid == 0 ? 1 : 0;
    if (book->GetOID() != bid) return 0;
    HObject* access = book->GetObject("Access");
    return access != nullptr && access->GetValue("DenyRead").GetInt() != 0 ? 0 : 1;
}

// ---- HAddressCompanyRelation ----

HAddressCompanyRelation::HAddressCompanyRelation(HDatabase* database)
    : HStringMap(database), HRelation(this), m_companies(this) {}

HAddressCompanyRelation::~HAddressCompanyRelation() = default;

void* HAddressCompanyRelation::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HStringMap::QueryType(type);
}

const char* HAddressCompanyRelation::GetClassName() { return "AddressCompanyRelation"; }

HAddressCompanyCollection* HAddressCompanyRelation::GetRowSet() { return &m_companies; }

bool HAddressCompanyRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HAddressCompanyRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

bool HAddressCompanyRelation::OnChangeKey(HStringItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}

std::vector<uint32_t> HAddressCompanyRelation::KeyMembers(const HValue& key) {
    std::vector<uint32_t> ids;
    if (!IsValidKey(key) || !LoadRoot()) return ids;
    WalkDirection ascending(this, 0);
    if (!m_root->FindKey(key, 0)) return ids;
    while (m_root->SeekItem(kForward)) {
        HStringItem* item = m_root->Step(kForward);
        if (CompareKey(item, key) != 0) break;
        ids.push_back(item->oid);
    }
    return ids;
}

// ---- HAddressSignRelation ----

HAddressSignRelation::HAddressSignRelation(HDatabase* database)
    : HStringMap(database), HRelation(this) {}

HAddressSignRelation::~HAddressSignRelation() = default;

void* HAddressSignRelation::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HStringMap::QueryType(type);
}

const char* HAddressSignRelation::GetClassName() { return "AddressSignRelation"; }

bool HAddressSignRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HAddressSignRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

bool HAddressSignRelation::OnChangeKey(HStringItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}

HObject* HAddressSignRelation::Lookup(const HValue& key) {
    HBTreeCollection<HStringItem>* rows = HStringMap::GetRowSet();
    // Setting Rows and Head empties the page: it holds exactly this sign.
    rows->SetValue("Rows", HValue(-1));
    rows->SetValue("Head", key);
    HIterator* it = rows->GetIterator();
    return it->HasNext() ? it->GetNext() : nullptr;
}

int32_t HAddressSignRelation::RemoveKey(const HValue& key) {
    if (!IsValidKey(key) || !LoadRoot()) return 0;
    uint32_t oid = 0;
    {
        // The first entry in key order is the one filed first.
        WalkDirection ascending(this, 0);
        if (!m_root->FindKey(key, 0) || !m_root->SeekItem(kForward)) return 0;
        HStringItem* item = m_root->GetCurrent();
        if (CompareKey(item, key) != 0) return 0;
        oid = item->oid;
    }
    return RemoveEntry(key, oid);
}
