#ifndef QORINOBJECT_SCHEDULE_HBANNERMAP_H_
#define QORINOBJECT_SCHEDULE_HBANNERMAP_H_

// Banners: entries covering a range of whole days (holidays, anniversaries),
// kept by HBannerMap ("BannerMap") in a B-tree of HBannerNode
// ("BannerNode") nodes keyed by the date range, and shown to templates
// through the map's one HBannerWrapper. No day is covered by two banners of
// one map. The map and its nodes are stored objects owned by their
// database's object cache; the map embeds the wrapper.
//
// Stored forms, little-endian:
//   HBannerItem (inside a node record, 12 bytes): uint32 object ID; start:
//     int16 year, month byte, day byte; end: the same 4 bytes
//   "BannerNode" (after the object header): int32 item count n (0..100),
//     n items, int32 level (0 = leaf)
//   "BannerMap" (after the object header): int32 entry count, uint32 root
//     node ID (0 = none)
// An item of an inner node stands for one child: the child's object ID, the
// start of its first item and the latest end among its items.

#include <cstdint>

#include "QorinObject/Schedule/HBTreeCalendar.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollectionItem.h"

class HBannerMap;

class HBannerItem : public HCollectionItem {
public:
    static constexpr int32_t kStoredSize = 12;

    ~HBannerItem() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // Key order: start, then end (the unset date first). -1, 0 or 1.
    int32_t Compare(const HBannerItem& other) const;
    // The start is not after date and the end not before it.
    bool Covers(const HDate& date) const {
        return start.Compare(date) <= 0 && end.Compare(date) >= 0;
    }

    HDate start;
    HDate end;
};

// The start date as the paged view would key it.
void HBTreeItemKey(const HBannerItem* item, HValue& out);

extern template class HBTreeNode<HBannerItem>;
extern template class HBTreeMap<HBannerItem>;
extern template class HBTreeCollection<HBannerItem>;

class HBannerNode : public HBTreeNode<HBannerItem> {
public:
    explicit HBannerNode(HDatabase* database) : HBTreeNode<HBannerItem>(database) {}
    ~HBannerNode() override;

    const char* GetClassName() override;
    // A count or level that the record cannot hold is HDatabaseException.
    void Read(HDatabaseBuffer& buffer) override;

    // Removes the banner oid (0 matches only 0) covering date; *object
    // receives its object. Emptied children go; an inner item whose child
    // now starts later takes its bounds again. 1 when removed.
    virtual int32_t RemoveAtDate(const HDate& date, uint32_t oid, HPersist** object);
    // The banner oid (0: any) covering date. An inner node follows only its
    // last covering item (banners do not overlap). *leaf receives the node.
    virtual HBannerItem* FindAtDate(const HDate& date, uint32_t oid, HBannerNode** leaf);
    virtual void GetBounds(HBannerItem* inner);
    virtual void ExtendBounds(HBannerItem* inner, HBannerItem* item);

    void FillParentItem(HBannerItem* parent) override { GetBounds(parent); }
    void LowerParentKey(HBannerItem* parent, HBannerItem* item) override {
        ExtendBounds(parent, item);
    }
    // Leaves: the key order; inner items against an item by start only.
    int32_t CompareItems(HBannerItem* a, HBannerItem* b) override;
    HBannerNode* LoadChild(HBannerItem* inner);
};

// The one view object of a banner map: the banner's dates, its span in the
// map's window of days, and every other name from the banner's object.
class HBannerWrapper : public HObject {
public:
    explicit HBannerWrapper(HBannerMap* map = nullptr) : m_map(map) {}
    HBannerWrapper(const HBannerWrapper&) = delete;
    HBannerWrapper& operator=(const HBannerWrapper&) = delete;
    ~HBannerWrapper() override;

    // The banner object's ID; 0 without an item or a loaded object.
    uint32_t GetOID() override;
    // "SetDate", "EndDate", "Span"; other names from the banner object.
    // Empty without an item or a loaded object.
    const HValue& GetValue(const char* name) override;
    // Forwarded to the banner object when loaded.
    void SetValue(const char* name, const HValue& value) override;

    void SetItem(HBannerItem* item, const HDate& date);
    // The item; null once the map's entries changed after it was set (it
    // may have been freed).
    HBannerItem* GetItem();
    const HDate& GetDate() const { return m_date; }

private:
    // The loaded banner object, or null.
    HPersist* LoadedObject();

    HBannerMap* m_map;
    HBannerItem* m_item = nullptr;
    HDate m_date;
    uint32_t m_changes = 0;
};

class HBannerMap : public HBTreeCalendar<HBannerItem> {
public:
    // Longest range a banner, a range check or a window may span: ten
    // years of days. Ranges come from requests and are walked day by day.
    static constexpr int32_t kMaxRangeDays = 3660;

    explicit HBannerMap(HDatabase* database);
    ~HBannerMap() override;

    const char* GetClassName() override;
    // "SetDate" (date values only), "Days"; the generic flags.
    void SetValue(const char* name, const HValue& value) override;
    // The wrapper pointed at item with the unset date.
    HObject* GetItemObject(HBannerItem* item) override;
    // A one-day banner on the key's date.
    int32_t Add(const HValue& key, HObject* object) override;
    int32_t RemoveKey(const HValue& key) override;
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override;
    // The banner covering the key's date, as the wrapper carrying the date.
    HObject* Lookup(const HValue& key) override;
    HObject* LookupItem(const HValue& key, uint32_t oid) override;
    // Moves the banner to a one-day range on the new key's date.
    int32_t ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override;
    Node* CreateNode() override;
    HBannerItem* FindItem(const HDate& date, uint32_t oid, Node** leaf) override;

    // HCalendar: AddEvent is AddBanner, MoveEvent MoveBanner.
    int32_t AddEvent(HVector* args, HObject* event) override { return AddBanner(args, event); }
    int32_t MoveEvent(const HDate& date, uint32_t oid, HVector* args) override {
        return MoveBanner(date, oid, args);
    }
    // Removes every banner that ends before date; 0 for an invalid date or
    // an empty map.
    int32_t PurgeBefore(const HDate& date) override;

    // Adds object (not yet stored, of this map's database) as a banner from
    // args[0] to args[1] (date values); 0 for other values, an unstored map
    // or an unfit object. The range is checked before anything changes.
    virtual int32_t AddBanner(HVector* args, HObject* object);
    // Gives the banner oid covering date the range args[0]..args[1]; 1 when
    // moved (or already there). A refused range leaves it where it was.
    virtual int32_t MoveBanner(const HDate& date, uint32_t oid, HVector* args);
    // HServerException 10401 for an invalid start or end or a range longer
    // than kMaxRangeDays, 10411 for a start after the end, 10412 when a day
    // of the range is covered by a banner other than ignore (0: any).
    virtual void CheckRange(const HDate& start, const HDate& end, uint32_t ignore = 0);
    // Checks the range, then makes and files the item.
    virtual HBannerItem* NewBannerItem(const HDate& start, const HDate& end, HPersist* object);
    // The wrapper pointed at item, its object loaded, carrying date.
    HObject* WrapItem(HBannerItem* item, const HDate& date);

    const HDate& GetSetDate() const { return m_setDate; }
    int32_t GetDays() const { return m_days; }
    HBannerWrapper& GetWrapper() { return m_wrapper; }

private:
    // Files item without checks (the root made or grown as needed).
    HBannerItem* FileItem(const HDate& start, const HDate& end, HPersist* object);
    int32_t RemoveAt(const HDate& date, uint32_t oid);

    HDate m_setDate;
    int32_t m_days = 7;
    HBannerWrapper m_wrapper;
    // Built and destroyed with the map; never linked to it or handed out.
    HBTreeCollection<HBannerItem> m_rowSet;
};

#endif  // QORINOBJECT_SCHEDULE_HBANNERMAP_H_
