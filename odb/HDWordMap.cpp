/*
 * Gives the B-tree template its 32-bit key: how an item is stored, how keys are ordered and
 * hinted, and which classes the store can create by name. The maps leave searching and balancing
 * to the template and add the key rules around it, so lookups find an item first and fetch its
 * object afterwards. The sets sit on the same map but derive the key from the member's object ID.
 * The relation variants change only the hooks run when members come, go or are re-keyed.
 */
#include "odb/HDWordMap.h"

#include <cstdint>
#include <typeinfo>

#include "odb/HObjectRegister.h"

// These definitions match the extern template declarations in the header; without them, code that
// includes the header would fail to link.
template class HBTreeNode<HDWordItem>;
template class HBTreeMap<HDWordItem>;
template class HBTreeCollection<HDWordItem>;
template class HBTreeSearch<HDWordItem>;

// Records carry the class name, and decoding looks the maker up by it, so this string, the one
// GetClassName returns and the one CreateNode asks for must stay identical.
static HObjectRegister<HDWordNode> s_registerDWordNode("DWordNode");

// Must read the fields in the order Write emits them: two 4-byte values, which make up
// kStoredSize.
void HDWordItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    key = buffer.ReadU32();
}

void HDWordItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    buffer.WriteU32(key);
}

int32_t HDWordItem::GetSize() { return kStoredSize; }

// Keys above 2^31 - 1 come out negative, 0xFFFFFFFF as -1; CompareKey casts back to unsigned, so
// no information is lost.
void HBTreeItemKey(const HDWordItem* item, HValue& out) {
    out.SetInt(static_cast<int32_t>(item->key));
}

HDWordNode::~HDWordNode() = default;

const char* HDWordNode::GetClassName() { return "DWordNode"; }

// An empty node still passes on its ID and address, but the parent item keeps whatever key it had.
void HDWordNode::FillParentItem(HDWordItem* parent) {
    const auto* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = head->key;
}

// Only ever lowers the bound, and marks the node modified only on a change. With a parent key of
// 10, an item key of 7 gives -3 and the bound becomes 7; an item key of 12 gives 2 and nothing is
// touched.
void HDWordNode::LowerParentKey(HDWordItem* parent, HDWordItem* item) {
    if (HDWordKeyDifference(item->key, parent->key) < 0) {
        parent->key = item->key;
        SetModified();
    }
}

int32_t HDWordNode::CompareKey(HDWordItem* item, const HValue& key) {
    return HDWordKeyDifference(item->key, static_cast<uint32_t>(key.GetInt()));
}

int32_t HDWordNode::CompareItems(HDWordItem* a, HDWordItem* b) {
    return HDWordKeyDifference(a->key, b->key);
}

// The exact type is tested because a derived node may override the comparisons, and hints taken
// from the raw key would then disagree with its order.
int32_t HDWordNode::GetHintKind() {
    return typeid(*this) == typeid(HDWordNode) ? hbtree::kWrappedHints : hbtree::kNoHints;
}

uint64_t HDWordNode::ItemHint(HDWordItem* item) { return item->key; }

// The cast to 32 bits comes before the widening. Integer -1 thus gives 0xFFFFFFFF, the same as
// ItemHint for that key; widened directly it would be sign-extended to 64 one-bits and never
// match.
uint64_t HDWordNode::KeyHint(const HValue& key) { return static_cast<uint32_t>(key.GetInt()); }

static HObjectRegister<HDWordMap> s_registerDWordMap("DWordMap");
static HObjectRegister<HDWordRelation> s_registerDWordRelation("DWordRelation");
static HObjectRegister<HTreeSet> s_registerTreeSet("TreeSet");
static HObjectRegister<HRelationSet> s_registerRelationSet("RelationSet");

namespace {

// The integer value under which a tree set keys the member of that ID.
HValue OIDKey(uint32_t oid) { return HValue(static_cast<int32_t>(oid)); }

}  // namespace

// ---------------------------------------------------------------------------
// HDWordMap
// ---------------------------------------------------------------------------

HDWordMap::HDWordMap(HDatabase* database) : HBTreeMap<HDWordItem>(database), m_rowSet(this) {}

HDWordMap::~HDWordMap() = default;

const char* HDWordMap::GetClassName() { return "DWordMap"; }

HObject* HDWordMap::GetRowSet() { return &m_rowSet; }

// The duplicate test comes before the template's Add, so a taken key is turned down before
// anything changes.
int32_t HDWordMap::Add(const HValue& key, HObject* object) {
    // A new record number orders after every key: nothing to look for.
    if (!KeyAfterLast(key) && FindFirst(key, nullptr) != nullptr) return 0;
    return HBTreeMap<HDWordItem>::Add(key, object);
}

HObject* HDWordMap::Lookup(const HValue& key) {
    HDWordItem* item = FindFirst(key, nullptr);
    if (item == nullptr) return nullptr;
    return hbtree::FetchItemObject(item, GetDatabase());
}

bool HDWordMap::IsValidKey(const HValue& key) { return key.GetType() == HValue::TYPE_INT; }

int32_t HDWordMap::CompareKey(HDWordItem* item, const HValue& key) {
    return HDWordKeyDifference(item->key, static_cast<uint32_t>(key.GetInt()));
}

void HDWordMap::SetItemKey(HDWordItem* item, const HValue& key) {
    item->key = static_cast<uint32_t>(key.GetInt());
}

// Null also results when the node's name is not registered, so callers must be ready for it.
HDWordMap::Node* HDWordMap::CreateNode() {
    HDatabase* database = GetDatabase();
    if (database == nullptr) return nullptr;
    // Anything else registered under the node's name stays on the
    // database's new-objects list, which frees it.
    return dynamic_cast<Node*>(database->CreateObject("DWordNode"));
}

// Takes out one entry per call: if Link has put several under the key, the others stay.
int32_t HDWordMap::RemoveKey(const HValue& key) {
    HDWordItem* item = FindFirst(key, nullptr);
    if (item == nullptr) return 0;
    // The item goes with the removal; its ID is taken first.
    uint32_t oid = item->oid;
    return HBTreeMap<HDWordItem>::RemoveEntry(key, oid);
}

int32_t HDWordMap::AddUnderOwnOID(HObject* object) {
    if (GetOID() == 0) return 0;
    HPersist* member = AsMember(object, false);
    if (member == nullptr) return 0;
    RefuseOverLostRoot();
    // The key passed is empty because the ID that will serve as key may not exist yet. A refusal
    // here leaves the count and the tree as they were.
    if (!OnAdd(member, HValue::Empty)) return 0;
    EndWalks();
    // Stops at the maximum, since overflowing a signed count is undefined behaviour.
    if (m_count < INT32_MAX) ++m_count;
    SetModified();
    HDWordItem* item = MakeItem(member);
    item->key = item->oid;
    InsertItem(item);
    return 1;
}

// ---------------------------------------------------------------------------
// HDWordRelation
// ---------------------------------------------------------------------------

HDWordRelation::HDWordRelation(HDatabase* database) : HDWordMap(database), HRelation(this) {}

HDWordRelation::~HDWordRelation() = default;

// The casts matter: each base part may lie at its own address, and a void pointer loses the type.
// The caller must cast back to exactly the interface it asked for.
void* HDWordRelation::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    if (type == HTYPE_MAP) return static_cast<HMap*>(this);
    return HPersist::QueryType(type);
}

const char* HDWordRelation::GetClassName() { return "DWordRelation"; }

bool HDWordRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HDWordRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

bool HDWordRelation::OnChangeKey(HDWordItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}

// ---------------------------------------------------------------------------
// HTreeSet
// ---------------------------------------------------------------------------

HTreeSet::HTreeSet(HDatabase* database) : HDWordMap(database) {}

HTreeSet::~HTreeSet() = default;

void* HTreeSet::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HPersist::QueryType(type);
}

const char* HTreeSet::GetClassName() { return "TreeSet"; }

void HTreeSet::RemoveAll() { HBTreeMap<HDWordItem>::RemoveAll(); }

// The iterator is the set itself, and its position lives in the root node, so a second call
// restarts a walk already under way. A reverse walk begins at the tail. When no root can be loaded
// an iterator is still returned, and GetNext then throws.
HIterator* HTreeSet::GetIterator() {
    if (LoadRoot()) {
        HPersistItems<HDWordItem>& items = m_root->GetItems();
        m_root->SetCursor(m_reverse ? items.GetTailPosition() : items.GetHeadPosition());
        m_root->SetCurrentChild(nullptr);
    }
    return static_cast<HIterator*>(this);
}

HObject* HTreeSet::GetNext() {
    if (LoadedRoot() == nullptr) throw HToolsException(__FILE__, __LINE__, 1);
    HDWordItem* item = m_root->StepForward(nullptr);
    return hbtree::FetchItemObject(item, GetDatabase());
}

int32_t HTreeSet::GetCount() { return m_count; }

int32_t HTreeSet::IsEmpty() { return m_count == 0 ? 1 : 0; }

int32_t HTreeSet::Add(HObject* object) { return AddUnderOwnOID(object); }

int32_t HTreeSet::RemoveMember(HObject* object) {
    HPersist* member = AsMember(object, true);
    if (member == nullptr) return 0;
    return RemoveByOID(member->GetOID());
}

// The ID serves both as key and as the entry's identity. ID 0x80000001 travels as the integer
// -2147483647 and is compared as unsigned again, so large IDs still match.
int32_t HTreeSet::RemoveByOID(uint32_t oid) { return RemoveEntry(OIDKey(oid), oid); }

int32_t HTreeSet::Contains(HObject* object) {
    HPersist* member = AsMember(object, true);
    if (member == nullptr) return 0;
    return ContainsOID(member->GetOID());
}

// Answered from the entry alone; the member is not fetched, unlike in Lookup.
int32_t HTreeSet::ContainsOID(uint32_t oid) {
    return FindFirst(OIDKey(oid), nullptr) != nullptr ? 1 : 0;
}

HObject* HTreeSet::Lookup(uint32_t oid) {
    HDWordItem* item = Find(OIDKey(oid), oid, nullptr);
    if (item == nullptr) return nullptr;
    return hbtree::FetchItemObject(item, GetDatabase());
}

// The key is derived from the object's own ID, as in AddUnderOwnOID, so that RemoveByOID and
// ContainsOID can find linked entries as well.
int32_t HTreeSet::Link(HObject* object) {
    HPersist* member = AsMember(object, true);
    if (member == nullptr) return 0;
    return HBTreeMap<HDWordItem>::Link(OIDKey(member->GetOID()), object);
}

int32_t HTreeSet::Unlink(HObject* object) {
    HPersist* member = AsMember(object, true);
    if (member == nullptr) return 0;
    return HBTreeMap<HDWordItem>::Unlink(OIDKey(member->GetOID()), object);
}

// ---------------------------------------------------------------------------
// HRelationSet
// ---------------------------------------------------------------------------

HRelationSet::HRelationSet(HDatabase* database) : HTreeSet(database), HRelation(this) {}

HRelationSet::~HRelationSet() = default;

// Falls back to HTreeSet rather than HPersist, which keeps the collection interface available.
void* HRelationSet::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HTreeSet::QueryType(type);
}

const char* HRelationSet::GetClassName() { return "RelationSet"; }

// AddUnderOwnOID calls this before it counts or inserts, so a back link that cannot be made keeps
// the object out of the set. On that path the key is empty.
bool HRelationSet::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HRelationSet::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }
