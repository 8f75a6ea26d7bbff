#ifndef ODB_HBTREERECORD_H_
#define ODB_HBTREERECORD_H_

// The large record: HBTreeRecord ("LargeRecord"), a record whose value items
// live in a B-tree of HBTreeRecordNode ("LargeRecordNode") nodes instead of
// in its own stored record, so that a record of thousands of items rewrites
// one leaf per change. HBTreeObject<T, Base> joins a base class (here
// HRecord) with the tree state; HBTreeObjectNode<T> is its node. Nodes, like
// the record, belong to the database's object cache.
//
// The record's stored data is the item count and the root node's object ID
// only: its properties, owned objects and relations (the HTarget part) live
// in memory until the record is unloaded. Nothing walks a large record's
// items: GetNext raises HToolsException 1.

#include <cstdint>
#include <new>

#include "VESKTools/HValue.h"
#include "odb/HBTreeMap.h"
#include "odb/HRecord.h"

// One value item: object ID (0 in a leaf; in an inner node the child's),
// loaded object (none in a leaf), item ID and value. Stored form,
// little-endian: uint32 object ID, int32 item ID, the value (int32 type,
// then its payload); 8 + the value's size bytes.
class HRecordValueItem : public HCollectionItem {
public:
    // Object ID, item ID and an empty value's type word.
    static constexpr int32_t kMinStoredSize = 12;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // In an inner node, the smallest item ID of the child's subtree.
    int32_t id = 0;
    // Empty in an inner node.
    HValue value;
};

// The node of a tree hosted in a record: the B-tree node on the record's
// tree state, whose leaf items hold values rather than objects.
template <class T>
class HBTreeObjectNode : public HBTreeNode<T> {
public:
    explicit HBTreeObjectNode(HDatabase* database) : HBTreeNode<T>(database) {}
    ~HBTreeObjectNode() override = default;

    // Children remove themselves; a leaf hands each item to ReleaseItem;
    // then the node leaves the database.
    int32_t Remove() override;
    // Loads nothing (*object becomes null): the item is taken out and freed.
    void DeleteItem(T* item, HPosition position, HPersist** object) override;
    // Called by Remove for every leaf item; nothing to release here.
    virtual void ReleaseItem(T* /*item*/) {}
};

// A Base (a stored class) that carries a B-tree of T items. Stored data
// after the object header: int32 item count, uint32 root node object ID
// (0 = none); nothing of Base is stored.
template <class T, class Base>
class HBTreeObject : public Base, public HBTreeBase, public HIterator {
public:
    using Node = HBTreeObjectNode<T>;

    explicit HBTreeObject(HDatabase* database) : Base(database) {}
    // The nodes are the cache's; nothing is released here.
    ~HBTreeObject() override = default;

    // "Count": the item count in the shared result value; other names as
    // Base answers them.
    const HValue& GetValue(const char* name) override;
    // "Reverse", "CanIterate", "CanDeactivate": the flag := integer not 0;
    // other names as Base handles them (in memory only, never stored).
    void SetValue(const char* name, const HValue& value) override;
    // Removes every node, then the record as Base removes itself.
    int32_t Remove() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    virtual HObject* GetItemObject(T* item) { return item == nullptr ? nullptr : item->object; }
    // The cursor protocol over the loaded root (no iteration is ever
    // started on a record).
    int32_t HasNext() override;
    // Always HToolsException 1: a record offers no iteration of its items.
    HObject* GetNext() override;
    virtual int32_t HasPrevItem();
    virtual T* FindFirst(const HValue& key, HBTreeNode<T>** leaf = nullptr);
    virtual T* Find(const HValue& key, uint32_t oid, HBTreeNode<T>** leaf = nullptr);
    virtual bool IsValidKey(const HValue& /*key*/) { return true; }
    virtual int32_t CompareKey(T* /*item*/, const HValue& /*key*/) { return -1; }
    virtual void SetItemKey(T* item, const HValue& key) = 0;
    // False when there is no root (root OID 0) or it cannot be loaded.
    virtual bool LoadRoot();
    // The map hooks, with the map's meanings: OnAdd attaches an object that
    // has no object ID yet (false for one that has), OnRemove removes a
    // given object from its database, OnChangeKey agrees. Value items hold
    // no objects, so the record's own operations never call them.
    virtual bool OnAdd(HPersist* object, const HValue& key);
    virtual bool OnRemove(HPersist* object);
    virtual bool OnChangeKey(T* item, const HValue& newKey);
    // A new node of the record's node class, or null.
    virtual Node* CreateNode() = 0;

    int32_t GetCount() const { return m_count; }
    uint32_t GetRootOID() const { return m_rootOID; }
    Node* GetRoot() const { return m_root; }
    int32_t GetCanIterate() const { return m_canIterate; }

protected:
    // A new node (HToolsException 1 when none is made), attached.
    Node* NewNode(int32_t level);
    // A blank item (HToolsException 2 when out of memory).
    T* NewItem();
    // Places a new item, making the root or a new level on top as needed.
    void InsertItem(T* item);
    // Drops the cursor path before the items change.
    void EndWalks();
    // Removes every node and forgets the root.
    void RemoveTree();

    int32_t m_count = 0;
    uint32_t m_rootOID = 0;
    Node* m_root = nullptr;
    int32_t m_canIterate = 0;
    int32_t m_iterating = 0;
};

class HBTreeRecordNode : public HBTreeObjectNode<HRecordValueItem> {
public:
    explicit HBTreeRecordNode(HDatabase* database) : HBTreeObjectNode<HRecordValueItem>(database) {}
    ~HBTreeRecordNode() override;

    const char* GetClassName() override;
    void FillParentItem(HRecordValueItem* parent) override;
    void LowerParentKey(HRecordValueItem* parent, HRecordValueItem* item) override;
    // Item ID minus the key's 32 bits, wrapped and read as signed.
    int32_t CompareKey(HRecordValueItem* item, const HValue& key) override;
    int32_t CompareItems(HRecordValueItem* a, HRecordValueItem* b) override;

protected:
    // The item ID as a 32-bit hint, for this class's order only.
    int32_t GetHintKind() override;
    uint64_t ItemHint(HRecordValueItem* item) override;
    uint64_t KeyHint(const HValue& key) override;
};

class HBTreeRecord : public HBTreeObject<HRecordValueItem, HRecord> {
public:
    explicit HBTreeRecord(HDatabase* database);
    ~HBTreeRecord() override;

    const char* GetClassName() override;
    int32_t GetItemCount() override;
    int32_t IsItemsEmpty() override;
    // Sets or adds the item; the empty value is stored like any other (it
    // never removes the item). An object reference is refused (0): it
    // cannot be stored. 1 otherwise.
    int32_t SetItem(uint32_t id, const HValue& value) override;
    int32_t RemoveItem(uint32_t id) override;
    void RemoveAllItems() override;
    // The item's value (a reference into the item), or HValue::Empty.
    const HValue& GetItem(uint32_t id) override;
    int32_t HasItem(uint32_t id) override;

    // Only an integer value.
    bool IsValidKey(const HValue& key) override;
    int32_t CompareKey(HRecordValueItem* item, const HValue& key) override;
    void SetItemKey(HRecordValueItem* item, const HValue& key) override;
    // A new "LargeRecordNode" of the record's database, or null.
    Node* CreateNode() override;

private:
    HRecordValueItem* FindItemOf(uint32_t id, HBTreeNode<HRecordValueItem>** leaf);
};

#include "odb/internal/HBTreeObjectImpl.h"

#endif  // ODB_HBTREERECORD_H_
