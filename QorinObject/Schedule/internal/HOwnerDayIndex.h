// The shared calendar's index of days by owner: for each recently listed
// day, the day's items grouped by the IDs their events list in "Users" and
// "Facilities", so that the day of one user or facility is listed without
// loading and testing every event of the day again. Included only by
// HSharedCalendarMap.
//
// An entry holds item pointers; it pins every leaf of its day (so the items
// of a day list filled from it stay in memory while the entry lives; the
// entry goes only in FillDay, which fills the list again), and it is used
// only while the calendar's trees and every stored object are as they
// were when it was built (the trees' change stamp and the process-wide
// object change count). The owner's items are candidates only: the caller
// still applies its whole listing rule to each, so the index may list too
// much, never too little.
#ifndef QORINOBJECT_SCHEDULE_INTERNAL_HOWNERDAYINDEX_H_
#define QORINOBJECT_SCHEDULE_INTERNAL_HOWNERDAYINDEX_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "VESKTools/HDate.h"

class HCalendarItem;
class HCalendarMap;
class HPersist;

class HOwnerDayIndex {
public:
    // Days kept at most: six weeks, a month page of one row per member.
    static constexpr size_t kMaxDays = 42;

    explicit HOwnerDayIndex(HCalendarMap* calendar) : m_calendar(calendar) {}
    HOwnerDayIndex(const HOwnerDayIndex&) = delete;
    HOwnerDayIndex& operator=(const HOwnerDayIndex&) = delete;
    // Forgets the pins without touching the leaves: the calendar and its
    // nodes may be leaving memory together.
    ~HOwnerDayIndex();

    // Fills the calendar's day collection for date with the day's items
    // whose event lists owner, in the order of the whole day list; their
    // leaves are pinned by the entry. A day gets its entry when it is asked
    // for the second time while nothing changed (a single view of a day
    // costs no more than reading it whole); until then, and for a date that
    // is not valid, the collection is left alone and the answer is false.
    bool FillDay(const HDate& date, uint32_t owner);
    // Drops every entry (pins released).
    void Clear();

private:
    struct Leaf {
        HPersist* node;
        uint32_t oid;
        bool regular;
    };
    struct Day {
        HDate date;
        uint64_t lastUse = 0;
        // The day's items whose event loaded, in day-list order, and one
        // (owner ID << 32 | position in items) per ID an event lists,
        // sorted.
        std::vector<HCalendarItem*> items;
        std::vector<uint64_t> owners;
        // Every leaf holding an item of the day, pinned by the entry.
        std::vector<Leaf> leaves;
    };

    bool IsCurrent() const;
    Day* Find(const HDate& date);
    Day* Build(const HDate& date);
    void Release(Day& day);

    HCalendarMap* m_calendar;
    std::vector<std::unique_ptr<Day>> m_days;
    // Days asked for once since the last change, oldest first.
    std::vector<HDate> m_askedOnce;
    uint64_t m_treeStamp = 0;
    uint64_t m_changeCount = 0;
    uint64_t m_uses = 0;
};

#endif  // QORINOBJECT_SCHEDULE_INTERNAL_HOWNERDAYINDEX_H_
