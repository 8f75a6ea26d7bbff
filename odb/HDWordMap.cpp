#include "odb/HDWordMap.h"

#include "odb/HObjectRegister.h"

static HObjectRegister<HDWordNode> s_registerDWordNode("DWordNode");

void HDWordItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    key = buffer.ReadU32();
}

void HDWordItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    buffer.WriteU32(key);
}

int32_t HDWordItem::GetSize() { return kStoredSize; }

HDWordNode::~HDWordNode() = default;

const char* HDWordNode::GetClassName() { return "DWordNode"; }

void HDWordNode::FillParentItem(HDWordItem* parent) {
    HPosition head = GetItems().GetHeadPosition();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = GetItems().GetAt(head)->key;
}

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
