#ifndef QORINOBJECT_SCHEDULE_HCALENDARMAP_H_
#define QORINOBJECT_SCHEDULE_HCALENDARMAP_H_

// HCalendarMap ("CalendarMap"): one calendar, the events of one owner in two
// embedded trees (one-off events in HSpotMap, repeating events in
// HRegularMap), seen by the system through the HCalendar map interface (keys
// are dates, entries are events) and by page templates through the name
// interface. It opens a day as its embedded HCalendarCollection and shows
// every item through its one embedded HCalendarWrapper. Stored objects of a
// database, owned by its object cache; the shared calendar of users and
// facilities derives from it.
//
// Stored record (after the object header), little-endian:
//   int32  one-off tree: number of events
//   uint32 one-off tree: object ID of the root node ("SpotNode"), 0 = none
//   int32  repeating tree: number of events
//   uint32 repeating tree: object ID of the root node ("RegularNode")
// Nothing else is stored: "Days", "SID", the day list and the wrapper are
// rebuilt empty on load. A negative count is HDatabaseException; a root that
// loads as another class raises it when the tree is first used.

#include <cstdint>

#include "QorinObject/Schedule/HCalendarCollection.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeMap.h"
#include "odb/HPersist.h"

class HVector;

class HCalendarMap : public HPersist, public HCalendar {
public:
    explicit HCalendarMap(HDatabase* database);
    ~HCalendarMap() override;

    // 7 and 8: the HCalendar part; others as HPersist.
    void* QueryType(int32_t type) override;
    // "Spot": the one-off tree; "Regular": the repeating tree.
    HObject* GetObject(const char* name) override;
    // "SID": kept as the calendar's user ID; "Days": the window of
    // "DateSpan".
    void SetValue(const char* name, const HValue& value) override;
    int32_t SetObject(const char* name, HObject* object) override;

    const char* GetClassName() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    // Header + the two trees' header sizes + 16.
    int32_t GetSize() override;

    // --- HCalendar: the map part -------------------------------------------
    // The one-off tree first, the repeating tree when the first removed
    // nothing; the event object is deleted.
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override;
    // Removes both trees with all their nodes and events.
    void RemoveAll() override;
    int32_t ContainsKey(const HValue& key) override;
    int32_t Contains(const HValue& key, uint32_t oid) override;
    // A date value of a valid date: the day collection filled with the
    // day's one-off items, then its repeating occurrences merged by time;
    // null for any other value.
    HObject* Lookup(const HValue& key) override;
    // The wrapper pointed at the item of event oid at the key's date, when
    // the event loads; else null.
    HObject* LookupItem(const HValue& key, uint32_t oid) override;
    // Not supported: HToolsException 1.
    HIterator* GetIterator() override;
    // Takes the first item of the event out of a tree (one-off first)
    // without deleting the event; 1 when one was taken out.
    int32_t Unlink(const HValue& key, HObject* event) override;

    // --- HCalendar: the calendar operations ---------------------------------
    // Argument lists (HArgs) by length: 2 values, one-off from a start to an
    // end date-time (HServerException 10407 / 10408 for values that are not
    // date-times); 3-5, one-off on one day: date, start time, end time
    // (10401, 10405, 10406; later values ignored); 6 or more, repeating:
    // repeat start date (10402), repeat end date (any other type: open),
    // start time (10405), end time (10406), kind name (10409), value
    // (integer, 10410). A list of fewer than 2 values adds nothing (1).
    //
    // Attaches event (the calendar stored, the event of its database and
    // without an ID; else 0) and files it; 1. An unknown kind name is 10401.
    int32_t AddEvent(HVector* args, HObject* event) override;
    // Moves the event oid at date (the any-date key: anywhere) to the list's
    // dates: one-off tree first (2 values or 3 and more), then repeating (6
    // and more); 1 when moved. A move the new dates or CanMoveEvent refuse
    // leaves the event under its old item, unchanged (the exception of the
    // check reaches the caller; a refusal of CanMoveEvent answers 0).
    int32_t MoveEvent(const HDate& date, uint32_t oid, HVector* args) override;
    // Gives the repeating event oid occurring at date the repeat end end:
    // 1 when shortened, or removed (event deleted) when no occurrence is
    // left. 10401 for dates that are not valid; 0 when not found.
    int32_t EndRepeat(const HDate& date, uint32_t oid, const HDate& end) override;
    // Adds date to the "Exception" list of the repeating event oid occurring
    // on date (the list made on first use; HServerException 101 when it
    // cannot be). 0 when not found or the date is listed already; 10401 for
    // dates that are not valid.
    int32_t AddException(const HDate& date, uint32_t oid, const HDate& exception) override;
    // Deletes events that lie wholly before date (one-off events by their
    // end date, repeating ones by their repeat end), at most 151 a call,
    // except those KeepOnPurge keeps (a kept event is asked once a call).
    // Only days with something to decide are visited: the days one-off
    // events start, the days repetitions that ended before date occur on;
    // at most kMaxPurgeDays such days a tree and call. 0 for a date that is
    // not valid, else 1. Calls that stopped early with nothing changed since
    // resume where they stopped.
    int32_t PurgeBefore(const HDate& date) override;
    // Files a stored event of this calendar's database from the list when
    // the calendar does not hold it at value 0's date; else 0.
    int32_t LinkEvent(HVector* args, HObject* event) override;
    // Appends to values the exception dates of the event oid at date that
    // lie from..to, both narrowed to the event's period (from: its start
    // when not valid or earlier; to: its end when not valid or later). 0
    // when the event is not found or no start is left; 1 otherwise.
    int32_t CopyExceptions(const HValue& date, uint32_t oid, const HDate& from, const HDate& to,
                           HVector* values) override;
    // Removes the exception dates outside the event's period; 0 when the
    // event is not found.
    int32_t PruneExceptions(const HValue& date, uint32_t oid) override;

    // Days one PurgeBefore call visits in each tree at most.
    static constexpr int32_t kMaxPurgeDays = 3660;
    // Events one PurgeBefore call deletes at most.
    static constexpr int32_t kMaxPurgeRemovals = 151;

    // Two hooks without behaviour here; kept for derived calendars.
    virtual void OnHookFirst() {}
    virtual void OnHookSecond() {}
    // Nonzero keeps the event during PurgeBefore; 0 here.
    virtual int32_t KeepOnPurge(const HValue& date, uint32_t oid);
    // Files a one-off event from start to end. HServerException 10401 for a
    // date that is not valid; 10411 for a start after the end (date and
    // time when both times are set, dates when neither is) and for an end
    // time without a start time. Times that are not set stay unset.
    virtual HSpotItem* AddSpotItem(const HDateTime& start, const HDateTime& end, HObject* event);
    // Files a repeating event. HServerException 10401 for a repeat start
    // after the repeat end (both valid) and for a kind outside 0-9 or a
    // value that does not fit it (kinds 1-7: weekday 0-6; kind 8: day
    // 0-31); 10411 for a start time after the end time or an end time
    // without a start time.
    virtual HRegularItem* AddRegularItem(const HDate& repeatStart, const HDate& repeatEnd,
                                         const HTime& startTime, const HTime& endTime, int32_t kind,
                                         int32_t value, HObject* event);
    // Writes the four fields into item and marks node changed; no checks.
    virtual void SetRegularTimes(HRegularItem* item, HPersist* node, const HTime& startTime,
                                 const HTime& endTime, int32_t kind, int32_t value);
    // The template text of an item (the wrapper's "View"); empty here.
    virtual const HValue& ViewItem(HCalendarItem* item, HCalendarWrapper* wrapper, HVector* args);
    // 1: the one-off tree may delete the event object.
    virtual int32_t CanRemoveEvent(HObject* event);
    // 1: a moved one-off event may be re-added.
    virtual int32_t CanMoveEvent(const HDate& date, const HDateTime& start, const HDateTime& end,
                                 HObject* event);

    HSpotMap& GetSpotMap() { return m_spot; }
    HRegularMap& GetRegularMap() { return m_regular; }
    HCalendarCollection& GetCollection() { return m_collection; }
    HCalendarWrapper& GetWrapper() { return m_wrapper; }
    int32_t GetDays() const { return m_days; }
    const HValue& GetSID() const { return m_sid; }
    // Grows with every change of either tree's entries: a holder of items
    // (the day list, the wrapper) compares it to know they still exist.
    uint64_t GetTreeStamp() const {
        return static_cast<uint64_t>(m_spot.GetChangeCount()) << 32 | m_regular.GetChangeCount();
    }

private:
    // Adding from an argument list; link: the event is stored already.
    int32_t AddFromArgs(HVector* args, HObject* event, bool link);
    // The two phases of PurgeBefore; at: the day to resume at (unset: the
    // first item), then the day the walk stopped at (the purge date when
    // the tree is done). 1 when the call's removals are used up. The
    // repeating phase takes the repetitions that ended before date and
    // visits, earliest first, the next day each of them may occur on.
    int32_t PurgeSpot(const HDate& date, int32_t& removed, HDate& at);
    int32_t PurgeRegular(const HDate& date, int32_t& removed, HDate& at);
    // Where a purge call stopped, for the next call with the same purge
    // date: while nothing changed since (trees and stored objects), the
    // days before hold nothing left to remove, so the walk resumes there.
    struct PurgeResume {
        HDate date;
        HDate spotDay;
        HDate regularDay;
        uint64_t treeStamp = 0;
        uint64_t changes = 0;
    };
    // The resume day of a tree for date, or an unset date.
    HDate ResumeDay(const HDate& date, bool regular) const;
    void NoteResume(const HDate& date, const HDate& spotDay, const HDate& regularDay);

    HSpotMap m_spot;
    HRegularMap m_regular;
    HCalendarCollection m_collection;
    HCalendarWrapper m_wrapper;
    int32_t m_days = 7;
    HValue m_sid;
    PurgeResume m_purgeResume;
};

#endif  // QORINOBJECT_SCHEDULE_HCALENDARMAP_H_
