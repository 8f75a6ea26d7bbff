/*
 * Supplies the date-specific parts of the generic B-tree: how an entry is stored, how its date is
 * compared with a key or another entry, and how a parent entry follows its child node. The map
 * creates its nodes by class name through the database, and the relation variant adds back-link
 * upkeep through the add, remove and change-key hooks.
 */
#include "odb/HDateMap.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HObjectRegister.h"

// These instantiations match the extern template declarations in the header; without them, users
// of the header would not link.
template class HBTreeNode<HDateItem>;
template class HBTreeMap<HDateItem>;
template class HBTreeCollection<HDateItem>;
template class HBTreeSearch<HDateItem>;

// The names must agree with GetClassName and with the name CreateNode passes to CreateObject.
static HObjectRegister<HDateMap> s_registerDateMap("DateMap");
static HObjectRegister<HDateNode> s_registerDateNode("DateNode");
static HObjectRegister<HDateRelation> s_registerDateRelation("DateRelation");

namespace {

int32_t Sign(int32_t c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

}  // namespace

// Item: uint32 object ID, then the four bytes of the date as held in memory
// (int16 year, uint8 month, uint8 day), copied unchanged.
void HDateItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    key.year = static_cast<int16_t>(buffer.ReadI16());
    uint8_t monthDay[2] = {0, 0};
    buffer.ReadBytes(monthDay, 2);
    key.month = monthDay[0];
    key.day = monthDay[1];
}

void HDateItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    buffer.WriteI16(key.year);
    const uint8_t monthDay[2] = {key.month, key.day};
    buffer.WriteBytes(monthDay, 2);
}

int32_t HDateItem::GetSize() { return kStoredSize; }

void HBTreeItemKey(const HDateItem* item, HValue& out) { out.SetDate(item->key); }

HDateNode::~HDateNode() = default;

const char* HDateNode::GetClassName() { return "DateNode"; }

// An empty node has no first date to offer, so the parent entry then keeps the key it had.
void HDateNode::FillParentItem(HDateItem* parent) {
    const auto* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = head->key;
}

// Moves the parent's key only downwards: with a key of 2024/5/10, an item of 2024/5/3 replaces it,
// while 2024/5/20 changes nothing and leaves the node unmodified.
void HDateNode::LowerParentKey(HDateItem* parent, HDateItem* item) {
    if (item->key.Compare(parent->key) < 0) {
        parent->key = item->key;
        SetModified();
    }
}

int32_t HDateNode::CompareKey(HDateItem* item, const HValue& key) {
    return Sign(item->key.Compare(key.GetDate()));
}

int32_t HDateNode::CompareItems(HDateItem* a, HDateItem* b) { return a->key.Compare(b->key); }

HDateMap::HDateMap(HDatabase* database) : HBTreeMap<HDateItem>(database), m_rowSet(this) {}

HDateMap::~HDateMap() = default;

const char* HDateMap::GetClassName() { return "DateMap"; }

HBTreeCollection<HDateItem>* HDateMap::GetRowSet() { return &m_rowSet; }

bool HDateMap::IsValidKey(const HValue& key) { return key.GetType() == HValue::TYPE_DATE; }

int32_t HDateMap::CompareKey(HDateItem* item, const HValue& key) {
    return Sign(item->key.Compare(key.GetDate()));
}

void HDateMap::SetItemKey(HDateItem* item, const HValue& key) {
    // GetDate of a time stamp answers a shared conversion: copied at once.
    item->key = key.GetDate();
}

HDateMap::Node* HDateMap::CreateNode() {
    HDatabase* database = GetDatabase();
    // A null result covers a map without a database, an unregistered class and an object of
    // another type.
    return database == nullptr ? nullptr : dynamic_cast<Node*>(database->CreateObject("DateNode"));
}

HDateRelation::HDateRelation(HDatabase* database) : HDateMap(database), HRelation(this) {}

HDateRelation::~HDateRelation() = default;

void* HDateRelation::QueryType(int32_t type) {
    // The cast comes before the conversion to void*, since HRelation is a second base and its part
    // may lie at another address than the object.
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HDateMap::QueryType(type);
}

const char* HDateRelation::GetClassName() { return "DateRelation"; }

bool HDateRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HDateRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

bool HDateRelation::OnChangeKey(HDateItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}
