#ifndef ODB_HDWORDMAP_H_
#define ODB_HDWORDMAP_H_

// The B-tree on 32-bit keys: its item HDWordItem and its node HDWordNode
// (stored class "DWordNode"). Keys order by their wrapped 32-bit difference
// read as signed, which is numeric order for keys up to 2^31 - 1.
//
// Seam: the DWORD map classes (HDWordMap "DWordMap", HDWordRelation,
// HTreeSet, HRelationSet) and their row set join this family.

#include <cstdint>

#include "odb/HBTreeMap.h"

// One entry: object ID, loaded object, key. Stored form, 8 bytes,
// little-endian: uint32 object ID, uint32 key.
class HDWordItem : public HCollectionItem {
public:
    static constexpr int32_t kStoredSize = 8;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // In an inner node, the smallest key of the child's subtree.
    uint32_t key = 0;
};

// a - b as a wrapped 32-bit difference read as signed: the key order.
inline int32_t HDWordKeyDifference(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

class HDWordNode : public HBTreeNode<HDWordItem> {
public:
    explicit HDWordNode(HDatabase* database) : HBTreeNode<HDWordItem>(database) {}
    ~HDWordNode() override;

    const char* GetClassName() override;
    void FillParentItem(HDWordItem* parent) override;
    void LowerParentKey(HDWordItem* parent, HDWordItem* item) override;
    // The item's key minus the value's integer (HValue::GetInt), wrapped.
    int32_t CompareKey(HDWordItem* item, const HValue& key) override;
    int32_t CompareItems(HDWordItem* a, HDWordItem* b) override;
};

#endif  // ODB_HDWORDMAP_H_
