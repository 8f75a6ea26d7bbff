#ifndef QORINOBJECT_SCHEDULE_HSPOTMAP_H_
#define QORINOBJECT_SCHEDULE_HSPOTMAP_H_

// The tree of a calendar's one-off events: HSpotNode ("SpotNode") and
// HSpotMap ("SpotMap"). The map is embedded in its calendar, which stores
// the map's count and root node ID in its own record; the nodes are stored
// objects of the calendar's database, owned by its object cache.
//
// An item of an inner node stands for one child: its object ID is the
// child's, its start the start of the child's first item (the earliest) and
// its end the latest end among the child's items. Bounds may be wider than
// the child's items after removals, never narrower; walks by date visit only
// the children whose bounds cover the date.

#include <cstdint>

#include "QorinObject/Schedule/HBTreeCalendar.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "VESKTools/HPtrList.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"

// The start date-time as the paged view would key it.
void HBTreeItemKey(const HSpotItem* item, HValue& out);

extern template class HBTreeNode<HSpotItem>;
extern template class HBTreeMap<HSpotItem>;
extern template class HBTreeCollection<HSpotItem>;

class HSpotNode : public HBTreeNode<HSpotItem> {
public:
    explicit HSpotNode(HDatabase* database) : HBTreeNode<HSpotItem>(database) {}
    ~HSpotNode() override;

    const char* GetClassName() override;
    // Stored record (after the object header), little-endian:
    //   int32 item count n (0..100), n items of 20 bytes (HSpotItem),
    //   int32 level (0 = leaf)
    // A count or level that the record cannot hold is HDatabaseException.
    void Read(HDatabaseBuffer& buffer) override;

    // Removes the one-off event oid from the children covering date (the
    // any-date key: every item); *event receives it. Emptied children go,
    // an inner item whose child now starts later takes its bounds again.
    // 1 when removed.
    virtual int32_t RemoveAtDate(const HDate& date, uint32_t oid, HPersist** event);
    // The item of event oid (0: any event) covering date, walking from the
    // last item to the first; *leaf receives its node. Positions the cursors
    // on the path found. Null when none.
    virtual HSpotItem* FindAtDate(const HDate& date, uint32_t oid, HSpotNode** leaf);
    // The item of event oid whose start date lies from low to high (an
    // invalid bound does not limit), walking from the last item toward the
    // first: children starting after high are passed over, and the walk
    // ends (*below set) at the first item starting before low, since starts
    // only fall from there. Cursors are left as they are. Null when none.
    HSpotItem* FindStartWithin(const HDate& low, const HDate& high, uint32_t oid, bool* below);
    // inner becomes this node's inner item: object ID, this node, bounds.
    virtual void GetBounds(HSpotItem* inner);
    // Widens inner to cover item too; marks this node (inner's) changed.
    virtual void ExtendBounds(HSpotItem* inner, HSpotItem* item);

    void FillParentItem(HSpotItem* parent) override { GetBounds(parent); }
    void LowerParentKey(HSpotItem* parent, HSpotItem* item) override { ExtendBounds(parent, item); }
    // Leaves: the key order. Inner nodes: an inner item against an item by
    // start only, since an inner start is exactly its child's lowest start
    // while its end is the child's latest end.
    int32_t CompareItems(HSpotItem* a, HSpotItem* b) override;

    // Puts every leaf item covering date at the head of list (HCalendarItem
    // pointers, owned by the nodes); the list ends in key order. With
    // leaves, every leaf that gave an item is pinned (AddPin) and appended
    // there, so that it stays in memory while the list is held.
    void CollectDay(HPtrList& list, const HDate& date, HPtrList* leaves = nullptr);
    HSpotNode* LoadChild(HSpotItem* inner);
};

class HSpotMap : public HBTreeCalendar<HSpotItem> {
public:
    explicit HSpotMap(HDatabase* database, HCalendarMap* owner = nullptr);
    ~HSpotMap() override;

    const char* GetClassName() override;
    // The owner's wrapper pointed at item; without an owner, the item's
    // object.
    // Takes the item of event oid at date out of the tree (as RemoveEntry)
    // without deleting the event, which *event receives. 1 when removed.
    int32_t TakeOut(const HDate& date, uint32_t oid, HPersist** event);
    HObject* GetItemObject(HSpotItem* item) override;
    // The root's RemoveAtDate at the key's date; the event goes through
    // OnRemove. 1 when removed.
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override;
    // Deletes event when the owner agrees (CanRemoveEvent); 1 then, else 0.
    bool OnRemove(HPersist* event) override;
    // A new "SpotNode" of the map's database, or null.
    Node* CreateNode() override;
    HSpotItem* FindItem(const HDate& date, uint32_t oid, Node** leaf) override;
    // HSpotNode::FindStartWithin from the root; null without a root.
    HSpotItem* FindStartWithin(const HDate& low, const HDate& high, uint32_t oid);

    // Adds the day's one-off items to list in key order (nothing without a
    // root); leaves as HSpotNode::CollectDay.
    void CollectDay(HPtrList& list, const HDate& date, HPtrList* leaves = nullptr);

private:
    // Built and destroyed with the map; never linked to it or handed out.
    HBTreeCollection<HSpotItem> m_rowSet;
};

#endif  // QORINOBJECT_SCHEDULE_HSPOTMAP_H_
