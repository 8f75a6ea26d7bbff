#ifndef ODB_HTIMESTAMPMAP_H_
#define ODB_HTIMESTAMPMAP_H_

// The B-tree on time stamps (signed 32-bit seconds since 1970-01-01 UTC): its
// item HTimeStampItem, its node HTimeStampNode ("TimeStampNode"), the
// multimap HTimeStampMap ("TimeStampMap", owns its members), the same map
// as a relation, HTimeStampRelation ("TimeStampRelation"), and
// HUniqueTimeStampMap ("UniqueTimeStampMap"), which Add keeps to one entry
// per time stamp.
//
// Keys: only a time-stamp value (type 4) is accepted where the map checks
// keys; where it compares without checking (row-set Lookup, RemoveEntry,
// Unlink, positioning) a value of another type counts as time stamp 0.
// Equal time stamps keep the order in which they were added.

#include <cstdint>

#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HRelation.h"

// One entry: object ID, loaded object, time stamp. Stored form, 8 bytes,
// little-endian: uint32 object ID, int32 time stamp. A blank item has 0.
class HTimeStampItem : public HCollectionItem {
public:
    static constexpr int32_t kStoredSize = 8;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // In an inner node, the earliest time stamp of the child's subtree.
    int32_t key = 0;
};

// The item's key as a row set pages with it: a time-stamp value.
void HBTreeItemKey(const HTimeStampItem* item, HValue& out);

// The time stamp a key value stands for: its own when it is a time stamp,
// else 0.
int32_t HTimeStampOfKey(const HValue& key);

class HTimeStampNode : public HBTreeNode<HTimeStampItem> {
public:
    explicit HTimeStampNode(HDatabase* database) : HBTreeNode<HTimeStampItem>(database) {}
    ~HTimeStampNode() override;

    const char* GetClassName() override;
    void FillParentItem(HTimeStampItem* parent) override;
    void LowerParentKey(HTimeStampItem* parent, HTimeStampItem* item) override;
    // -1, 0 or 1 as signed 32-bit numbers.
    int32_t CompareKey(HTimeStampItem* item, const HValue& key) override;
    int32_t CompareItems(HTimeStampItem* a, HTimeStampItem* b) override;

protected:
    // The stamp moved to unsigned order as a prefix hint, for this class's
    // order only.
    int32_t GetHintKind() override;
    uint64_t ItemHint(HTimeStampItem* item) override;
    uint64_t KeyHint(const HValue& key) override;
};

// The template on time-stamp items is compiled once, in HTimeStampMap.cpp.
extern template class HBTreeNode<HTimeStampItem>;
extern template class HBTreeMap<HTimeStampItem>;
extern template class HBTreeCollection<HTimeStampItem>;
extern template class HBTreeSearch<HTimeStampItem>;

// Multimap from time stamps to stored objects; owns its members. Its row
// set (GetRowSet, "RowSet") is bound to it and destroyed with it.
class HTimeStampMap : public HBTreeMap<HTimeStampItem> {
public:
    explicit HTimeStampMap(HDatabase* database);
    ~HTimeStampMap() override;

    const char* GetClassName() override;
    // The embedded row set.
    HBTreeCollection<HTimeStampItem>* GetRowSet() override;
    bool IsValidKey(const HValue& key) override;
    int32_t CompareKey(HTimeStampItem* item, const HValue& key) override;
    void SetItemKey(HTimeStampItem* item, const HValue& key) override;
    // A new "TimeStampNode" of the map's database, or null.
    Node* CreateNode() override;

private:
    HBTreeCollection<HTimeStampItem> m_rowSet;
};

// The time-stamp map as a relation container (see HDateRelation): members
// carry a kind-5 back link with their time stamp; Link and Unlink refused.
class HTimeStampRelation : public HTimeStampMap, public HRelation {
public:
    explicit HTimeStampRelation(HDatabase* database);
    ~HTimeStampRelation() override;

    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HTimeStampItem* item, const HValue& newKey) override;
};

// A time-stamp map whose Add refuses a time stamp already present. Link and
// ChangeKey are the template's and do not look for one.
class HUniqueTimeStampMap : public HTimeStampMap {
public:
    explicit HUniqueTimeStampMap(HDatabase* database);
    ~HUniqueTimeStampMap() override;

    const char* GetClassName() override;
    // 0 when the time stamp is taken (checked first), the key is not a time
    // stamp, the map has no object ID, or the object is not a new object of
    // this database; otherwise the object is attached and entered: 1.
    int32_t Add(const HValue& key, HObject* object) override;
    // The object stored under the time stamp (loaded), or null; a key of
    // another type finds nothing.
    HObject* Lookup(const HValue& key) override;
    // Removes the entry of the time stamp and deletes its object; 1, or 0
    // when there is none.
    int32_t RemoveKey(const HValue& key) override;
};

#endif  // ODB_HTIMESTAMPMAP_H_
