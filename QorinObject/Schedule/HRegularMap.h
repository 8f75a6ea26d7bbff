#ifndef QORINOBJECT_SCHEDULE_HREGULARMAP_H_
#define QORINOBJECT_SCHEDULE_HREGULARMAP_H_

// The tree of a calendar's repeating events: HRegularNode ("RegularNode")
// and HRegularMap ("RegularMap"), embedded in its calendar like HSpotMap.
//
// An item of an inner node stands for one child: its object ID is the
// child's, its repeat start the earliest repeat start among the child's
// items and its repeat end that of the child's last item (the latest, or
// unset when the child holds an open-ended item); its other fields are not
// used. An item is visited for a date when its repeat start is not after the
// date and, when its repeat end is a valid date, that end is not before it.
//
// Removal mark: "Direct" on the map sets it on the root; a removal by date
// that passes a marked node gives every item it visits the first-day mark
// (the repeat start date then counts as an occurrence whatever the rule and
// the exceptions say) and passes the mark to the node's current child. Marks
// live in memory only.

#include <cstdint>

#include "QorinObject/Schedule/HBTreeCalendar.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "VESKTools/HPtrList.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"

// The repeat start date as the paged view would key it.
void HBTreeItemKey(const HRegularItem* item, HValue& out);

extern template class HBTreeNode<HRegularItem>;
extern template class HBTreeMap<HRegularItem>;
extern template class HBTreeCollection<HRegularItem>;

class HRegularNode : public HBTreeNode<HRegularItem> {
public:
    explicit HRegularNode(HDatabase* database) : HBTreeNode<HRegularItem>(database) {}
    ~HRegularNode() override;

    const char* GetClassName() override;
    // Stored record (after the object header), little-endian:
    //   int32 item count n (0..100), n items of 36 bytes (HRegularItem),
    //   int32 level (0 = leaf)
    // A count or level that the record cannot hold is HDatabaseException.
    void Read(HDatabaseBuffer& buffer) override;

    // Removes the repeating event oid from the children covering date; a
    // leaf item goes only where it occurs on date (any-date key: wherever it
    // is). *event receives it. 1 when removed.
    virtual int32_t RemoveAtDate(const HDate& date, uint32_t oid, HPersist** event);
    // The item of event oid (0: any event) occurring on date; *leaf receives
    // its node. Positions the cursors on the path found. Null when none.
    virtual HRegularItem* FindAtDate(const HDate& date, uint32_t oid, HRegularNode** leaf);
    virtual void GetBounds(HRegularItem* inner);
    // Widens inner to cover item too; marks this node (inner's) changed.
    virtual void ExtendBounds(HRegularItem* inner, HRegularItem* item);

    void FillParentItem(HRegularItem* parent) override { GetBounds(parent); }
    void LowerParentKey(HRegularItem* parent, HRegularItem* item) override {
        ExtendBounds(parent, item);
    }
    // Leaves: the key order. Inner nodes: the child's lowest key (its first
    // item) against the item, since an inner item's bounds are not a key of
    // the child; against the child's own first item, the inner item itself
    // (whether its bounds must be taken again).
    int32_t CompareItems(HRegularItem* a, HRegularItem* b) override;

    // AddOccurrence for every leaf item whose repeat period covers date;
    // every leaf that gave an item is pinned and appended to leaves (when
    // given).
    void CollectDay(HPtrList& list, const HDate& date, int32_t sorted,
                    HPtrList* leaves = nullptr);
    // Adds item to the day list when it occurs on date: at the tail when not
    // sorted or the list is empty; otherwise in front of the first entry that
    // is not a one-off item of an earlier date and starts later, or starts at
    // the same time and either is a one-off item ending after date or ends
    // not before item.
    void AddOccurrence(HPtrList& list, const HDate& date, HRegularItem* item, int32_t sorted);
    HRegularNode* LoadChild(HRegularItem* inner);

    int32_t GetRemovalMark() const { return m_removalMark; }
    void SetRemovalMark(int32_t mark) { m_removalMark = mark; }

private:
    int32_t m_removalMark = 0;
};

class HRegularMap : public HBTreeCalendar<HRegularItem> {
public:
    explicit HRegularMap(HDatabase* database, HCalendarMap* owner = nullptr);
    ~HRegularMap() override;

    const char* GetClassName() override;
    // "Direct": when the tree has a root, the root's removal mark becomes the
    // value's integer. Other names as the generic map.
    void SetValue(const char* name, const HValue& value) override;
    // Takes the item of event oid at date out of the tree (as RemoveEntry)
    // without deleting the event, which *event receives. 1 when removed.
    int32_t TakeOut(const HDate& date, uint32_t oid, HPersist** event);
    HObject* GetItemObject(HRegularItem* item) override;
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override;
    // A new "RegularNode" of the map's database, or null.
    Node* CreateNode() override;
    HRegularItem* FindItem(const HDate& date, uint32_t oid, Node** leaf) override;

    // Adds the day's occurrences to list (sorted: merged by time); leaves
    // as HRegularNode::CollectDay.
    void CollectDay(HPtrList& list, const HDate& date, int32_t sorted,
                    HPtrList* leaves = nullptr);

private:
    // Built and destroyed with the map; never linked to it or handed out.
    HBTreeCollection<HRegularItem> m_rowSet;
};

#endif  // QORINOBJECT_SCHEDULE_HREGULARMAP_H_
