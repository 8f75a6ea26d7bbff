/*
 * Implements a record that keeps its value items in a B-tree, keyed by item ID. HBTreeRecord turns
 * each uint32 ID into an HValue key and searches from the root, while HBTreeRecordNode supplies
 * the ordering used inside the nodes; both compare through IdDifference, so they must keep
 * agreeing. Overwriting a value touches only its leaf, whereas adding or removing an item also
 * changes the record's stored count. Cursor walks are ended before the set of items changes.
 */
#include "odb/HBTreeRecord.h"

#include <cstdint>
#include <typeinfo>

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HObjectRegister.h"

// The names must equal what GetClassName returns, and CreateNode asks the database for
// "LargeRecordNode" by the same string.
static HObjectRegister<HBTreeRecord> s_registerLargeRecord("LargeRecord");
static HObjectRegister<HBTreeRecordNode> s_registerLargeRecordNode("LargeRecordNode");

namespace {

// The key order: the wrapped 32-bit difference read as signed.
int32_t IdDifference(int32_t a, int32_t b) {
    // Subtracting as unsigned avoids signed overflow. IDs 0x80000000 and 0x7FFFFFFF differ by 1,
    // so the first sorts after the second although it is negative as int32. The order is
    // consistent only among IDs less than 2^31 apart.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

HValue KeyOf(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

}  // namespace

// Item: uint32 object ID, int32 item ID, the value (int32 type + payload).
void HRecordValueItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    id = buffer.ReadI32();
    value.Read(buffer);
}

void HRecordValueItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    buffer.WriteI32(id);
    value.Write(buffer);
}

// The 8 covers the two 4-byte IDs and must stay in step with Write.
int32_t HRecordValueItem::GetSize() { return 8 + value.GetSize(); }

HBTreeRecordNode::~HBTreeRecordNode() = default;

const char* HBTreeRecordNode::GetClassName() { return "LargeRecordNode"; }

void HBTreeRecordNode::FillParentItem(HRecordValueItem* parent) {
    const auto* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    // With no head item the parent keeps the ID it had.
    if (head != nullptr) parent->id = head->id;
}

void HBTreeRecordNode::LowerParentKey(HRecordValueItem* parent, HRecordValueItem* item) {
    if (IdDifference(item->id, parent->id) < 0) {
        parent->id = item->id;
        SetModified();
    }
}

int32_t HBTreeRecordNode::CompareKey(HRecordValueItem* item, const HValue& key) {
    return IdDifference(item->id, static_cast<int32_t>(key.GetDWord()));
}

int32_t HBTreeRecordNode::CompareItems(HRecordValueItem* a, HRecordValueItem* b) {
    return IdDifference(a->id, b->id);
}

int32_t HBTreeRecordNode::GetHintKind() {
    // A derived class may override the comparison, and hints built for this order would then
    // mislead the search, so it gets none.
    return typeid(*this) == typeid(HBTreeRecordNode) ? hbtree::kWrappedHints : hbtree::kNoHints;
}

uint64_t HBTreeRecordNode::ItemHint(HRecordValueItem* item) {
    return static_cast<uint32_t>(item->id);
}

uint64_t HBTreeRecordNode::KeyHint(const HValue& key) {
    // Must yield the same bits as ItemHint for an equal ID.
    return static_cast<uint32_t>(static_cast<int32_t>(key.GetDWord()));
}

HBTreeRecord::HBTreeRecord(HDatabase* database)
    : HBTreeObject<HRecordValueItem, HRecord>(database) {}

HBTreeRecord::~HBTreeRecord() = default;

const char* HBTreeRecord::GetClassName() { return "LargeRecord"; }

HRecordValueItem* HBTreeRecord::FindItemOf(uint32_t id, HBTreeNode<HRecordValueItem>** leaf) {
    return FindFirst(KeyOf(id), leaf);
}

int32_t HBTreeRecord::GetItemCount() { return m_count; }

int32_t HBTreeRecord::IsItemsEmpty() { return m_count == 0 ? 1 : 0; }

int32_t HBTreeRecord::SetItem(uint32_t id, const HValue& value) {
    // An object reference has no stored form (its type word would make the
    // leaf unreadable); record items never hold one.
    if (value.GetType() == HValue::TYPE_OBJECT) return 0;
    HBTreeNode<HRecordValueItem>* leaf = nullptr;
    HRecordValueItem* found = FindItemOf(id, &leaf);
    if (found != nullptr) {
        found->value = value;
        // The count and tree shape are unchanged here, so the record itself is not marked.
        leaf->SetModified();
        return 1;
    }
    HRecordValueItem* item = NewItem();
    item->id = static_cast<int32_t>(id);
    item->value = value;
    EndWalks();
    InsertItem(item);
    // The count is a stored field: a damaged record can hold any number,
    // and stepping past the ends of int32 is undefined.
    if (m_count < INT32_MAX) ++m_count;
    SetModified();
    return 1;
}

int32_t HBTreeRecord::RemoveItem(uint32_t id) {
    if (!LoadRoot()) return 0;
    EndWalks();
    if (!m_root->RemoveItem(KeyOf(id), 0, nullptr)) return 0;
    // Stops at zero because the count read from storage may be lower than the real number of
    // items.
    if (m_count > 0) --m_count;
    SetModified();
    return 1;
}

void HBTreeRecord::RemoveAllItems() {
    EndWalks();
    RemoveTree();
    m_count = 0;
    // With root OID 0, LoadRoot reports false, so RemoveItem returns 0 until an insertion makes a
    // new root.
    m_rootOID = 0;
    m_root = nullptr;
    SetModified();
}

// A stored empty value looks the same as a missing item; HasItem tells them apart. The reference
// must not be used after the item is removed.
const HValue& HBTreeRecord::GetItem(uint32_t id) {
    HRecordValueItem* item = FindItemOf(id, nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

int32_t HBTreeRecord::HasItem(uint32_t id) { return FindItemOf(id, nullptr) != nullptr ? 1 : 0; }

bool HBTreeRecord::IsValidKey(const HValue& key) { return key.GetType() == HValue::TYPE_INT; }

int32_t HBTreeRecord::CompareKey(HRecordValueItem* item, const HValue& key) {
    return IdDifference(item->id, static_cast<int32_t>(key.GetDWord()));
}

void HBTreeRecord::SetItemKey(HRecordValueItem* item, const HValue& key) {
    item->id = static_cast<int32_t>(key.GetDWord());
}

HBTreeRecord::Node* HBTreeRecord::CreateNode() {
    HDatabase* database = GetDatabase();
    // The cast gives null if the created object is not a node of this tree's type.
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("LargeRecordNode"));
}
