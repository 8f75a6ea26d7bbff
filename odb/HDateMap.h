#ifndef ODB_HDATEMAP_H_
#define ODB_HDATEMAP_H_

// The B-tree on calendar dates: its item HDateItem, its node HDateNode
// ("DateNode"), the multimap HDateMap ("DateMap", owns its members) and the
// same map as a relation, HDateRelation ("DateRelation", keeps back links in
// members it does not own). Any number of entries may share a date; they
// keep the order in which they were added.
//
// Keys: only a date value (type 5) is accepted where the map checks keys
// (Add, Link, ChangeKey, ContainsKey, Contains, LookupItem, FindFirst,
// Find). Every comparison takes HValue::GetDate of the value: a date, the
// date part of a date-time, the local date of a time stamp, else the unset
// date. Dates order by signed year, then month and day read as signed bytes
// (so 255 orders as -1); they are stored unchanged, never validated.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HRelation.h"

// One entry: object ID, loaded object, date. Stored form, 8 bytes,
// little-endian: uint32 object ID, int16 year, uint8 month, uint8 day. A
// blank item has the unset date (year -32768, month and day 255).
class HDateItem : public HCollectionItem {
public:
    static constexpr int32_t kStoredSize = 8;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // In an inner node, the earliest date of the child's subtree.
    HDate key;
};

// The item's key as a row set pages with it: a date value (time part zero).
void HBTreeItemKey(const HDateItem* item, HValue& out);

class HDateNode : public HBTreeNode<HDateItem> {
public:
    explicit HDateNode(HDatabase* database) : HBTreeNode<HDateItem>(database) {}
    ~HDateNode() override;

    const char* GetClassName() override;
    void FillParentItem(HDateItem* parent) override;
    void LowerParentKey(HDateItem* parent, HDateItem* item) override;
    // The item's date against HValue::GetDate of key: -1, 0 or 1.
    int32_t CompareKey(HDateItem* item, const HValue& key) override;
    int32_t CompareItems(HDateItem* a, HDateItem* b) override;
};

// The template on date items is compiled once, in HDateMap.cpp.
extern template class HBTreeNode<HDateItem>;
extern template class HBTreeMap<HDateItem>;
extern template class HBTreeCollection<HDateItem>;
extern template class HBTreeSearch<HDateItem>;

// Multimap from dates to stored objects; owns its members. Its row set
// (GetRowSet, "RowSet") is bound to it and destroyed with it.
class HDateMap : public HBTreeMap<HDateItem> {
public:
    explicit HDateMap(HDatabase* database);
    ~HDateMap() override;

    const char* GetClassName() override;
    // The embedded row set.
    HBTreeCollection<HDateItem>* GetRowSet() override;
    // Only a date value (an unset date included).
    bool IsValidKey(const HValue& key) override;
    int32_t CompareKey(HDateItem* item, const HValue& key) override;
    void SetItemKey(HDateItem* item, const HValue& key) override;
    // A new "DateNode" of the map's database, or null.
    Node* CreateNode() override;

private:
    HBTreeCollection<HDateItem> m_rowSet;
};

// The date map as a relation container: adding sets a kind-5 back link
// carrying the date in the member, removing drops only the back link, a new
// key moves it. Link and Unlink are refused.
class HDateRelation : public HDateMap, public HRelation {
public:
    explicit HDateRelation(HDatabase* database);
    ~HDateRelation() override;

    // 6: the relation part; 7: the map part; others as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HDateItem* item, const HValue& newKey) override;
};

#endif  // ODB_HDATEMAP_H_
