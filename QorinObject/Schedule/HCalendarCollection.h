#ifndef QORINOBJECT_SCHEDULE_HCALENDARCOLLECTION_H_
#define QORINOBJECT_SCHEDULE_HCALENDARCOLLECTION_H_

// HCalendarCollection: the events of one day of a calendar, as page
// templates iterate them. The calendar (HCalendarMap) embeds it and fills
// its day list in Lookup. It runs as a plain list (optionally narrowed by a
// search text) or as an hour grid from "SetHour" to "EndHour" in steps of
// "Unit" minutes, where each step yields an event or a free range; every
// element is the calendar's one wrapper (HCalendarWrapper).
//
// The day list points into the calendar's tree nodes; it owns neither the
// items nor the wrapper. The leaves holding listed items are pinned while
// the list is held, so that no walk unloads them, and the list is dropped
// (the day reads as empty) as soon as either tree changes, since a change
// may free items.

#include <cstdint>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"
#include "odb/HSearch.h"

class HCalendarItem;
class HCalendarMap;
class HCalendarWrapper;
class HPersist;

class HCalendarCollection : public HObject, public HCollection, public HIterator, public HSearch {
public:
    // Conflict numbering states.
    static constexpr int32_t kNumberingOff = -1;
    static constexpr int32_t kNumberingDue = 0;
    static constexpr int32_t kNumberingDone = 1;

    explicit HCalendarCollection(HCalendarMap* owner = nullptr) : m_owner(owner) {}
    HCalendarCollection(const HCalendarCollection&) = delete;
    HCalendarCollection& operator=(const HCalendarCollection&) = delete;
    // Forgets the pins without touching the leaves: the calendar and its
    // nodes may be leaving memory together.
    ~HCalendarCollection() override;

    // 5: the HCollection part; no other interface.
    void* QueryType(int32_t type) override;
    // "HasBanner", "BannersCount" (over the listed items whose event is
    // already loaded); others empty.
    const HValue& GetValue(const char* name) override;
    // "List", "SetHour", "EndHour", "Unit", "EndTime", "AllEvents",
    // "SearchText".
    void SetValue(const char* name, const HValue& value) override;
    // "SetHour" or "EndHour": both hours unset (plain list).
    void RemoveValue(const char* name) override;
    // "SearchItems": the search fields; "Banner": the first listed banner
    // event whose event is already loaded, wrapped.
    HObject* GetObject(const char* name) override;

    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // A stored object of the calendar's database: ContainsOID of its ID.
    int32_t Contains(HObject* object) override;
    int32_t ContainsOID(uint32_t oid) override;
    // The listed item of that event ID, wrapped, when its event loads.
    HObject* Lookup(uint32_t oid) override;
    // Numbers the conflicts when due, starts the list and the hour grid.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The wrapper at the next element; HInvalidArgumentException when the
    // list is used up.
    HObject* GetNext() override;
    // The wrapper pointed at item.
    virtual HObject* WrapItem(HCalendarItem* item);
    virtual HObject* GetWrapper();

    // --- For the calendar ----------------------------------------------
    // Empties the day list (pins released), sets the day.
    void Clear(const HDate& date);
    // The day list to fill, and the leaves pinned for it (spot leaves
    // first list, repeating leaves the second).
    HPtrList& GetDayList() { return m_dayList; }
    HPtrList& GetSpotLeaves() { return m_spotLeaves; }
    HPtrList& GetRegularLeaves() { return m_regularLeaves; }
    // Records the trees' change stamp the list was collected under and the
    // IDs of the leaves just pinned.
    void SetStamp(uint64_t stamp) {
        m_stamp = stamp;
        TakePins();
    }
    const HDate& GetDate() const { return m_date; }
    // SetDate(date) sets the list's day; SetDate(name, date) stays HObject's.
    using HObject::SetDate;
    void SetDate(const HDate& date) { m_date = date; }
    int32_t GetNumbering() const { return m_numbering; }
    void SetNumbering(int32_t state) { m_numbering = state; }
    int32_t GetEndTimeFlag() const { return m_endTime; }
    int32_t GetUnit() const { return m_unit; }
    const HTime& GetStartHour() const { return m_setHour; }
    const HTime& GetEndHour() const { return m_endHour; }

    // Conflict numbering over the day list (O(k^2) over k listed items).
    void NumberConflicts();
    // The next slot of the plain grid / of the AllEvents grid.
    void NextSlot();
    void NextSlotAll();
    // Points the wrapper at item (or at a free range from..to without one)
    // and gives it the span of from..to in grid units.
    HObject* WrapSlot(HCalendarItem* item, const HTime& from, const HTime& to);

private:
    // Drops the list when the trees changed since it was collected.
    void CheckList();
    void TakePins();
    void ReleasePins();
    // The item's event through the calendar's database, or null.
    HPersist* LoadEvent(HCalendarItem* item);
    // The event when the item already holds it (fetched again when the
    // database dropped it meanwhile), else null.
    HPersist* LoadedEvent(HCalendarItem* item);
    bool IsBanner(HCalendarItem* item);
    bool HasSearchText() const { return !m_searchText.IsEmpty(); }
    // Moves the list cursor to the next item whose event loads (and
    // matches the search when one is set); true when there is one.
    bool SeekListItem(bool search);
    bool GridRunning() const;
    // The slot of the next item from the list cursor on that starts before
    // the end hour and ends after the grid cursor (end minutes rounded up,
    // or down for the AllEvents grid); false when the list is used up.
    bool TakeSlot(bool roundEndUp);

    HCalendarMap* m_owner;
    HPtrList m_dayList;
    HPtrList m_spotLeaves;
    HPtrList m_regularLeaves;
    // The object IDs of the pinned leaves, spot leaves first.
    std::vector<uint32_t> m_pinnedOIDs;
    uint64_t m_stamp = 0;
    HDate m_date;
    int32_t m_numbering = kNumberingOff;
    HPosition m_cursor = nullptr;
    HCalendarItem* m_gridItem = nullptr;
    HTime m_setHour;
    HTime m_endHour;
    HTime m_slotStart;
    HTime m_slotEnd;
    HTime m_gridCursor;
    int32_t m_unit = 30;
    int32_t m_endTime = 0;
    int32_t m_allEvents = 0;
    int32_t m_firstSlotPending = 0;
};

#endif  // QORINOBJECT_SCHEDULE_HCALENDARCOLLECTION_H_
