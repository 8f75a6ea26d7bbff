#ifndef ODB_HDWORDMAP_H_
#define ODB_HDWORDMAP_H_

// The B-tree on 32-bit keys: its item HDWordItem, its node HDWordNode
// (stored class "DWordNode") and the maps built on them:
//   HDWordMap      "DWordMap"       unique 32-bit key -> stored object; owns
//                                   its members
//   HDWordRelation "DWordRelation"  the same map as a relation container:
//                                   keeps back links, owns nothing
//   HTreeSet       "TreeSet"        set of stored objects keyed by their own
//                                   object IDs; owns its members; answers the
//                                   collection interface
//   HRelationSet   "RelationSet"    the same set as a relation container
// Keys order by their wrapped 32-bit difference read as signed, which is
// numeric order for keys up to 2^31 - 1 (2^31 orders before 0).
// All five map classes store the same record: int32 entry count, uint32
// object ID of the root node; only the stored class name differs. The
// database's object cache owns the maps, their nodes and their members.

#include <cstdint>

#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollection.h"
#include "odb/HRelation.h"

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

// The item's key as a row set pages with it: an integer value.
void HBTreeItemKey(const HDWordItem* item, HValue& out);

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

protected:
    // The key itself as a 32-bit hint, for this class's order only.
    int32_t GetHintKind() override;
    uint64_t ItemHint(HDWordItem* item) override;
    uint64_t KeyHint(const HValue& key) override;
};

// The template on 32-bit items is compiled once, in HDWordMap.cpp.
extern template class HBTreeNode<HDWordItem>;
extern template class HBTreeMap<HDWordItem>;
extern template class HBTreeCollection<HDWordItem>;
extern template class HBTreeSearch<HDWordItem>;

// Map from a unique 32-bit key (an integer value) to a stored object. Add
// refuses a key that is taken; Link and ChangeKey do not look at the key, so
// they can still put a second entry under one.
class HDWordMap : public HBTreeMap<HDWordItem> {
public:
    explicit HDWordMap(HDatabase* database);
    ~HDWordMap() override;

    const char* GetClassName() override;
    // The map's own row set (also the script object "RowSet").
    HObject* GetRowSet() override;
    // 0 when the key is taken; otherwise the template's Add.
    int32_t Add(const HValue& key, HObject* object) override;
    // The object stored under key, loaded; null when there is none.
    HObject* Lookup(const HValue& key) override;
    // Only integer values are keys.
    bool IsValidKey(const HValue& key) override;
    // The item's key minus the value's integer, wrapped (any value type: a
    // string holding 5 positions at 5).
    int32_t CompareKey(HDWordItem* item, const HValue& key) override;
    void SetItemKey(HDWordItem* item, const HValue& key) override;
    // A new "DWordNode" of the map's database, or null.
    Node* CreateNode() override;
    // Removes the entry under key (its object through OnRemove); 0 when
    // there is none.
    int32_t RemoveKey(const HValue& key) override;

protected:
    // Files a member under its own object ID: 1 when filed; 0 when the map
    // is not stored yet, the object is no member of this database or the
    // add hook refuses it. The hook attaches a member that has no object ID
    // yet, so the key is taken after it. Does not test whether the map
    // already holds it.
    int32_t AddUnderOwnOID(HObject* object);

private:
    // The paged view of this map; destroyed with it.
    HBTreeCollection<HDWordItem> m_rowSet;
};

// HDWordMap as a relation container: adding, removing and re-keying keep the
// member's back link to the owner; members are neither attached nor deleted.
// The binding to the owner is made at run time and not stored.
class HDWordRelation : public HDWordMap, public HRelation {
public:
    explicit HDWordRelation(HDatabase* database);
    ~HDWordRelation() override;

    // 6 the HRelation part, 7 the map-interface part, else as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HDWordItem* item, const HValue& newKey) override;
};

// A set of stored objects, each keyed by its own object ID, answered through
// the collection interface (5), not the map interface. Its iterator walks by
// the node cursors, so no "CanIterate" is needed; members whose record does
// not load come back as null.
class HTreeSet : public HDWordMap, public HCollection {
public:
    explicit HTreeSet(HDatabase* database);
    ~HTreeSet() override;

    // 5 the HCollection part, else as HPersist (7 answers null).
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    // The template's RemoveAll.
    void RemoveAll() override;
    // Positions the root at the first member of the walk; answers the
    // HIterator part.
    HIterator* GetIterator() override;
    // The member at the cursor (null when it does not load), moving on;
    // HToolsException 1 without a loaded root.
    HObject* GetNext() override;

    using HDWordMap::Add;
    using HDWordMap::Contains;
    using HDWordMap::Link;
    using HDWordMap::Lookup;
    using HDWordMap::Unlink;
    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // Enters an object accepted by OnAdd (a plain set: one not yet stored,
    // which is attached) under its object ID. Does not test whether the set
    // already holds it.
    int32_t Add(HObject* object) override;
    int32_t RemoveMember(HObject* object) override;
    // Removes the member (through OnRemove: a plain set deletes it).
    int32_t RemoveByOID(uint32_t oid) override;
    int32_t Contains(HObject* object) override;
    int32_t ContainsOID(uint32_t oid) override;
    // The member of that object ID, loaded; null when absent.
    HObject* Lookup(uint32_t oid) override;
    // Enters / drops an already stored object without ownership (refused by
    // relation sets).
    int32_t Link(HObject* object) override;
    int32_t Unlink(HObject* object) override;
};

// HTreeSet as a relation container: members must already be stored and the
// set bound to its owner; it keeps their back links and owns nothing.
class HRelationSet : public HTreeSet, public HRelation {
public:
    explicit HRelationSet(HDatabase* database);
    ~HRelationSet() override;

    // 6 the HRelation part, else as HTreeSet.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
};

#endif  // ODB_HDWORDMAP_H_
