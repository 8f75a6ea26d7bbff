/*
 * Fits the generic B-tree to signed 32-bit time stamps, supplying its item, node, map and relation
 * container. Key values pass through one conversion and one comparison, so nodes and maps agree on
 * the order. The map creates its nodes through the database by registered class name, and the
 * relation variant passes membership changes on to its members' back links.
 */
#include "odb/HTimeStampMap.h"

#include <typeinfo>

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HObjectRegister.h"

// The header declares these extern, so other sources that use them link against the code generated
// here.
template class HBTreeNode<HTimeStampItem>;
template class HBTreeMap<HTimeStampItem>;
template class HBTreeCollection<HTimeStampItem>;
template class HBTreeSearch<HTimeStampItem>;

static HObjectRegister<HTimeStampMap> s_registerTimeStampMap("TimeStampMap");
static HObjectRegister<HTimeStampNode> s_registerTimeStampNode("TimeStampNode");
static HObjectRegister<HTimeStampRelation> s_registerTimeStampRelation("TimeStampRelation");

namespace {

// Compares instead of subtracting, since a difference can overflow: INT32_MIN minus 1 does not fit
// in int32_t.
int32_t CompareStamps(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

int32_t HTimeStampOfKey(const HValue& key) {
    return key.GetType() == HValue::TYPE_TIMESTAMP ? key.GetInt() : 0;
}

// Item: uint32 object ID, int32 time stamp.
void HTimeStampItem::Read(HDatabaseBuffer& buffer) {
    // Same field order as Write; two 4-byte fields make up kStoredSize.
    oid = buffer.ReadU32();
    key = buffer.ReadI32();
}

void HTimeStampItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    buffer.WriteI32(key);
}

int32_t HTimeStampItem::GetSize() { return kStoredSize; }

void HBTreeItemKey(const HTimeStampItem* item, HValue& out) { out.SetTimeStamp(item->key); }

HTimeStampNode::~HTimeStampNode() = default;

const char* HTimeStampNode::GetClassName() { return "TimeStampNode"; }

// An empty node has no head item, so the parent's key then stays as it was.
void HTimeStampNode::FillParentItem(HTimeStampItem* parent) {
    const auto* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = head->key;
}

void HTimeStampNode::LowerParentKey(HTimeStampItem* parent, HTimeStampItem* item) {
    if (item->key < parent->key) {
        parent->key = item->key;
        SetModified();
    }
}

int32_t HTimeStampNode::CompareKey(HTimeStampItem* item, const HValue& key) {
    return CompareStamps(item->key, HTimeStampOfKey(key));
}

int32_t HTimeStampNode::CompareItems(HTimeStampItem* a, HTimeStampItem* b) {
    return CompareStamps(a->key, b->key);
}

namespace {

// A signed stamp in unsigned order.
uint64_t StampHint(int32_t stamp) { return static_cast<uint32_t>(stamp) ^ 0x80000000u; }

}  // namespace

// The exact type test denies hints to derived classes, whose overridden comparison could disagree
// with the hint order.
int32_t HTimeStampNode::GetHintKind() {
    return typeid(*this) == typeid(HTimeStampNode) ? hbtree::kPrefixHints : hbtree::kNoHints;
}

// Flipping the sign bit keeps signed order: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000.
// KeyHint must use the same mapping.
uint64_t HTimeStampNode::ItemHint(HTimeStampItem* item) { return StampHint(item->key); }

uint64_t HTimeStampNode::KeyHint(const HValue& key) { return StampHint(HTimeStampOfKey(key)); }

HTimeStampMap::HTimeStampMap(HDatabase* database)
    : HBTreeMap<HTimeStampItem>(database), m_rowSet(this) {}

HTimeStampMap::~HTimeStampMap() = default;

const char* HTimeStampMap::GetClassName() { return "TimeStampMap"; }

HBTreeCollection<HTimeStampItem>* HTimeStampMap::GetRowSet() { return &m_rowSet; }

bool HTimeStampMap::IsValidKey(const HValue& key) {
    return key.GetType() == HValue::TYPE_TIMESTAMP;
}

int32_t HTimeStampMap::CompareKey(HTimeStampItem* item, const HValue& key) {
    return CompareStamps(item->key, HTimeStampOfKey(key));
}

void HTimeStampMap::SetItemKey(HTimeStampItem* item, const HValue& key) {
    item->key = HTimeStampOfKey(key);
}

HTimeStampMap::Node* HTimeStampMap::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("TimeStampNode"));
}

HTimeStampRelation::HTimeStampRelation(HDatabase* database)
    : HTimeStampMap(database), HRelation(this) {}

HTimeStampRelation::~HTimeStampRelation() = default;

// The cast matters because the result travels as void* and AsRelation casts it straight back to
// HRelation*; the HRelation base may lie at another address than the map.
void* HTimeStampRelation::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HTimeStampMap::QueryType(type);
}

const char* HTimeStampRelation::GetClassName() { return "TimeStampRelation"; }

bool HTimeStampRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HTimeStampRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

// The member's kind-5 entry holds a copy of the key, which UnlinkRelation later passes to
// RemoveEntry, so it must follow the change.
bool HTimeStampRelation::OnChangeKey(HTimeStampItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}
