// The calendar map: the checks of filing events, the day look-up, the map
// operations, the name interface and corrupt calendar records.

#include "QorinObject/Schedule/HCalendarMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "odb/HValues.h"

namespace {

// An unset time, which makes an event untimed or a rule without hours.
const HTime kNoTime;

// Two codes are told apart: 10411 when the end lies before the start or an end time has no start
// time, and 10401 for an invalid date, rule or repeat range. All cases file into the same
// calendar.
TEST_F(CalendarTest, FilingChecksAsOneTable) {
    const HDate mar10(2013, 3, 10), mar9(2013, 3, 9);
    // The inner lambdas copy their arguments, since they run after these helpers have returned.
    // Filing is put off so that its exception is raised inside the try block of the loop.
    auto spot = [&](HDateTime s, HDateTime e) { return [=, this] { Spot(s, e); }; };
    auto regular = [&](HDate from, HDate to, HTime s, HTime e, int32_t kind, int32_t value) {
        return [=, this] { Regular(from, to, s, e, kind, value); };
    };
    struct Case {
        const char* what;
        std::function<void()> add;
        int32_t code;  // 0: filed
    } cases[] = {
        {"same start and end", spot({mar10, HTime(9, 0, 0)}, {mar10, HTime(9, 0, 0)}), 0},
        {"start after end", spot({mar10, HTime(10, 0, 0)}, {mar10, HTime(9, 0, 0)}), 10411},
        {"untimed, start date after end date", spot({mar10, kNoTime}, {mar9, kNoTime}), 10411},
        {"end time without start time", spot({mar10, kNoTime}, {mar10, HTime(12, 0, 0)}), 10411},
        {"untimed one day", spot({mar10, kNoTime}, {mar10, kNoTime}), 0},
        {"start time only", spot({mar10, HTime(9, 0, 0)}, {mar10, kNoTime}), 0},
        {"30 February", spot({HDate(2013, 2, 30), kNoTime}, {mar10, kNoTime}), 10401},
        {"unset end date", spot({mar10, kNoTime}, {HDate(), kNoTime}), 10401},
        {"weekly on day 7", regular(mar10, HDate(), kNoTime, kNoTime, 1, 7), 10401},
        {"weekly on day -1", regular(mar10, HDate(), kNoTime, kNoTime, 1, -1), 10401},
        {"last-week Saturday", regular(mar10, HDate(), kNoTime, kNoTime, 7, 6), 0},
        {"monthly on the last day", regular(mar10, HDate(), kNoTime, kNoTime, 8, 0), 0},
        {"monthly on day 32", regular(mar10, HDate(), kNoTime, kNoTime, 8, 32), 10401},
        {"kind 10", regular(mar10, HDate(), kNoTime, kNoTime, 10, 0), 10401},
        {"kind -1", regular(mar10, HDate(), kNoTime, kNoTime, -1, 0), 10401},
        {"daily, any value", regular(mar10, HDate(), kNoTime, kNoTime, 0, 99), 0},
        {"repeat start after end", regular(mar10, mar9, kNoTime, kNoTime, 0, 0), 10401},
        {"unset repeat start", regular(HDate(), mar10, kNoTime, kNoTime, 0, 0), 0},
        {"start time after end time",
         regular(mar10, HDate(), HTime(10, 0, 0), HTime(9, 0, 0), 0, 0), 10411},
        {"end time only", regular(mar10, HDate(), kNoTime, HTime(9, 0, 0), 0, 0), 10411},
    };
    int32_t filed = 0;
    for (const Case& c : cases) {
        int32_t code = 0;
        try {
            c.add();
        } catch (const HServerException& e) {
            code = e.GetCode();
        }
        // A filing that raises nothing leaves the code at 0, so success and refusal are checked by
        // the same line.
        EXPECT_EQ(code, c.code) << c.what;
        if (code == 0) ++filed;
    }
    // Seven of the cases are accepted, 3 one-off and 4 repeating. A refused event that had still
    // been counted would make the sum too high.
    EXPECT_EQ(cal->GetSpotMap().GetCount() + cal->GetRegularMap().GetCount(), filed);
    EXPECT_TRUE(cal->IsModified());
}

TEST_F(CalendarTest, TimesThatAreNotSetStayUnset) {
    HCalendarEvent* event = Event();
    // Fields of a time that is not valid (25:00) are never copied.
    HSpotItem* item = cal->AddSpotItem({HDate(2013, 3, 10), HTime(25, 0, 0)},
                                       {HDate(2013, 3, 11), HTime(25, 0, 0)}, event);
    // An invalid time is not refused but stored as unset, unlike an invalid date of a one-off
    // event, which raises 10401.
    EXPECT_EQ(item->start.time, HTime());
    EXPECT_EQ(item->end.time, HTime());
    EXPECT_EQ(item->oid, event->GetOID());
    HRegularItem* regular = cal->AddRegularItem(HDate(2013, 3, 1), HDate(2013, 2, 30),
                                                HTime(8, 0, 0), kNoTime, 0, 0, Event());
    EXPECT_EQ(regular->start.time, HTime(8, 0, 0));
    // A repeating item keeps its dates in the repeat range, so the date part of its start stays
    // unset.
    EXPECT_EQ(regular->start.date, HDate());
    // 30 February as repeat end is dropped, which leaves the rule open-ended.
    EXPECT_EQ(regular->repeatEnd, HDate());
}

TEST_F(CalendarTest, MonthlyOnTheLastDayOccursOnEveryMonthsLastDay) {
    // Kind 8 with value 0 stands for the last day of the month, whatever its length.
    const uint32_t oid = Regular(HDate(2013, 1, 1), HDate(), kNoTime, kNoTime, 8, 0);
    // Month lengths written out, not computed: 2016 is a leap year.
    const int32_t lengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
    const int32_t years[2] = {2013, 2016};
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t m = 1; m <= 12; ++m) {
            for (int32_t d = 1; d <= lengths[y][m - 1]; ++d) {
                HCalendarCollection* day = Day(HDate(years[y], m, d));
                ASSERT_NE(day, nullptr);
                // The event must be there on the last day and absent on all others: 28 February
                // counts in 2013, but in 2016 the 29th does.
                EXPECT_EQ(day->ContainsOID(oid), d == lengths[y][m - 1] ? 1 : 0)
                    << years[y] << "/" << m << "/" << d;
            }
        }
    }
}

TEST_F(CalendarTest, LookupListsOneOffItemsThenMergesOccurrencesByTime) {
    const HDate sunday(2013, 3, 10);
    const uint32_t nine = Spot({sunday, HTime(9, 0, 0)}, {sunday, HTime(10, 0, 0)});
    const uint32_t allDay = Spot({sunday, kNoTime}, {sunday, kNoTime});
    // Starts the evening before and ends at 2:00 the day after, so it must be found on three days
    // although its start is on just one of them.
    const uint32_t night = Spot({HDate(2013, 3, 9), HTime(22, 0, 0)},
                                {HDate(2013, 3, 11), HTime(2, 0, 0)});
    const uint32_t weekly =
        Regular(HDate(2013, 1, 1), HDate(), HTime(8, 0, 0), HTime(8, 30, 0), 1, 0);
    HCalendarCollection* day = Day(sunday);
    ASSERT_NE(day, nullptr);
    std::vector<uint32_t> order;
    for (HIterator* it = day->GetIterator(); it->HasNext();) order.push_back(it->GetNext()->GetOID());
    // The night event started on the 9th and comes first. The all-day event has an unset time,
    // which sorts before any set one, and the weekly 8:00 occurrence is merged in ahead of 9:00.
    EXPECT_EQ(order, (std::vector<uint32_t>{night, allDay, weekly, nine}));
    for (int32_t d : {9, 10, 11}) EXPECT_EQ(Day(HDate(2013, 3, d))->ContainsOID(night), 1) << d;
    EXPECT_EQ(Day(HDate(2013, 3, 12))->ContainsOID(night), 0);
    // A valid day without events gives an empty collection, not null.
    EXPECT_EQ(Day(HDate(2013, 3, 12))->GetCount(), 0);
    // 17 March is the next Sunday, with nothing but the weekly event.
    EXPECT_EQ(Day(HDate(2013, 3, 17))->GetCount(), 1);

    HValue text;
    text.SetCString("2013/3/10");
    HValue stamp;
    stamp.SetDateTime({sunday, HTime(9, 0, 0)});
    for (const HValue& bad : {text, stamp, HValue(1), DateValue(HDate(2013, 2, 30))}) {
        // Null is the answer to a key that is no valid plain date: text, a date with a time, a
        // number and 30 February all fail.
        EXPECT_EQ(cal->Lookup(bad), nullptr) << bad.GetText();
    }
}

TEST_F(CalendarTest, LookupItemAnswersTheWrapperOfAnOccurrence) {
    const HDate monday(2013, 3, 11);
    const uint32_t weekly =
        Regular(HDate(2013, 3, 4), HDate(), HTime(8, 0, 0), HTime(9, 0, 0), 1, 1);
    HCalendarEvent* event = static_cast<HCalendarEvent*>(db.Load(weekly));
    HValues* exceptions = static_cast<HValues*>(db.CreateObject("Items"));
    ASSERT_EQ(event->SetObject("Exception", exceptions), 1);
    exceptions->Add(DateValue(HDate(2013, 3, 18)));

    HObject* wrapper = cal->LookupItem(DateValue(monday), weekly);
    // The answer is the calendar's own wrapper and not the event itself. It reports the event's
    // oid, and the look-up leaves the day in the calendar's collection.
    ASSERT_EQ(wrapper, &cal->GetWrapper());
    EXPECT_EQ(wrapper->GetOID(), weekly);
    EXPECT_EQ(cal->GetCollection().GetDate(), monday);
    // Three ways to find nothing: an excepted Monday, a Tuesday that the rule does not cover, and
    // an oid that is not filed.
    EXPECT_EQ(cal->LookupItem(DateValue(HDate(2013, 3, 18)), weekly), nullptr);
    EXPECT_EQ(cal->LookupItem(DateValue(HDate(2013, 3, 12)), weekly), nullptr);
    EXPECT_EQ(cal->LookupItem(DateValue(monday), weekly + 100), nullptr);
    EXPECT_EQ(cal->Contains(DateValue(monday), weekly), 1);
    // Contains honours the exceptions too, so it agrees with LookupItem about the 18th.
    EXPECT_EQ(cal->Contains(DateValue(HDate(2013, 3, 18)), weekly), 0);
    // A date-only look-up finds any event occurring that day.
    EXPECT_EQ(cal->ContainsKey(DateValue(monday)), 1);
    EXPECT_EQ(cal->ContainsKey(DateValue(HDate(2013, 3, 12))), 0);

    // An event that no longer loads is not answered.
    const HDate day(2013, 3, 20);
    const uint32_t gone = Spot({day, HTime(9, 0, 0)}, {day, HTime(10, 0, 0)});
    ASSERT_NE(cal->LookupItem(DateValue(day), gone), nullptr);
    // The event is removed behind the calendar's back, so its item stays filed and the look-up has
    // to notice that the event no longer loads.
    db.Load(gone)->Remove();
    EXPECT_EQ(cal->LookupItem(DateValue(day), gone), nullptr);
}

TEST_F(CalendarTest, RemoveEntryDeletesTheEventAndUnlinkKeepsIt) {
    const HDate day(2013, 3, 10);
    const uint32_t a = Spot({day, HTime(9, 0, 0)}, {day, HTime(10, 0, 0)});
    const uint32_t b = Spot({day, HTime(11, 0, 0)}, {day, HTime(12, 0, 0)});
    const uint32_t r = Regular(HDate(2013, 3, 1), HDate(2013, 3, 31), kNoTime, kNoTime, 0, 0);
    // The day must be one on which the event takes place. With the wrong day nothing is removed,
    // and the next call still finds the event.
    EXPECT_EQ(cal->RemoveEntry(DateValue(HDate(2013, 3, 11)), a), 0);
    EXPECT_EQ(cal->RemoveEntry(DateValue(day), a), 1);
    EXPECT_EQ(db.Load(a), nullptr);
    // Removing a repeating event through one of its days takes out the whole rule, not just that
    // occurrence.
    EXPECT_EQ(cal->RemoveEntry(DateValue(day), r), 1);
    EXPECT_EQ(cal->GetRegularMap().GetCount(), 0);

    HPersist* event = db.Load(b);
    EXPECT_EQ(cal->Unlink(DateValue(day), event), 1);
    // The same pointer still loads, so Unlink dropped the calendar's entry and left the event
    // alone.
    EXPECT_EQ(db.Load(b), event);
    EXPECT_EQ(cal->GetSpotMap().GetCount(), 0);
    // A second Unlink finds no entry and answers 0.
    EXPECT_EQ(cal->Unlink(DateValue(day), event), 0);
    EXPECT_EQ(Day(day)->GetCount(), 0);

    // The steps above emptied both trees, so each gets one event again for RemoveAll to clear.
    Spot({day, kNoTime}, {day, kNoTime});
    Regular(HDate(2013, 3, 1), HDate(), kNoTime, kNoTime, 0, 0);
    cal->RemoveAll();
    // A root of 0 means that no tree is left, not merely an empty node.
    EXPECT_EQ(cal->GetSpotMap().GetRootOID(), 0u);
    EXPECT_EQ(cal->GetRegularMap().GetRootOID(), 0u);
    EXPECT_EQ(Day(day)->GetCount(), 0);
}

TEST_F(CalendarTest, NameInterface) {
    EXPECT_EQ(cal->GetObject("spot"), &cal->GetSpotMap());
    EXPECT_EQ(cal->GetObject("REGULAR"), &cal->GetRegularMap());
    // Names are matched without regard to case, but the wrapper is not among the objects offered
    // by name.
    EXPECT_EQ(cal->GetObject("Wrapper"), nullptr);
    // The two trees cannot be replaced from outside.
    EXPECT_EQ(cal->SetObject("Spot", Event()), 0);
    EXPECT_EQ(cal->GetDays(), 7);
    cal->SetValue("days", HValue(14));
    EXPECT_EQ(cal->GetDays(), 14);
    cal->SetValue("SID", HValue(42));
    EXPECT_EQ(cal->GetSID().GetInt(), 42);
    // "Days" can be set by name but not read back by name; GetDays is the way to read it.
    EXPECT_TRUE(cal->GetValue("Days").IsEmpty());
    // Each type must be answered with the pointer to its own base part, as the bases of one object
    // may lie at different addresses.
    EXPECT_EQ(cal->QueryType(HTYPE_MAP), static_cast<HCalendar*>(cal));
    EXPECT_EQ(cal->QueryType(HTYPE_CALENDAR), static_cast<HCalendar*>(cal));
    EXPECT_EQ(cal->QueryType(HTYPE_PERSIST), static_cast<HPersist*>(cal));
    EXPECT_EQ(cal->QueryType(HTYPE_COLLECTION), nullptr);
    EXPECT_STREQ(cal->GetClassName(), "CalendarMap");
    // The first part is 12 bytes plus the 11 letters of "CalendarMap", and the last 16 are the
    // four header fields. The total is 80.
    EXPECT_EQ(cal->GetSize(), (12 + 11) + (12 + 7) + (12 + 10) + 16);
    EXPECT_THROW(cal->GetIterator(), HToolsException);
    // An empty argument list adds nothing; a purge of an empty calendar
    // has nothing to do.
    EXPECT_EQ(cal->AddEvent(nullptr, Event()), 1);
    EXPECT_EQ(cal->GetSpotMap().GetCount() + cal->GetRegularMap().GetCount(), 0);
    EXPECT_EQ(cal->PurgeBefore(HDate(2013, 1, 1)), 1);
    // An unset date gives no limit to purge by, so the call answers 0.
    EXPECT_EQ(cal->PurgeBefore(HDate()), 0);
    EXPECT_EQ(cal->KeepOnPurge(DateValue(HDate(2013, 1, 1)), 1), 0);
    EXPECT_EQ(cal->CanRemoveEvent(nullptr), 1);
    EXPECT_TRUE(cal->ViewItem(nullptr, &cal->GetWrapper(), nullptr).IsEmpty());
}

TEST_F(CalendarTest, SetRegularTimesWritesTheFieldsAndMarksTheNode) {
    Regular(HDate(2013, 3, 1), HDate(), HTime(8, 0, 0), HTime(9, 0, 0), 0, 0);
    // The commit clears the modified mark of the node, so a mark seen at the end can only come
    // from SetRegularTimes.
    ASSERT_EQ(db.Commit(0), 1);
    HRegularMap::Node* leaf = nullptr;
    // FindItem also hands back the leaf that holds the item. SetRegularTimes needs it, because
    // changed fields are written out only if their node is marked.
    HRegularItem* item = cal->GetRegularMap().FindItem(HDate(2013, 3, 5), 0, &leaf);
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(leaf->IsModified());
    cal->SetRegularTimes(item, leaf, HTime(10, 0, 0), HTime(11, 0, 0), 1, 2);
    EXPECT_EQ(item->start.time, HTime(10, 0, 0));
    EXPECT_EQ(item->end.time, HTime(11, 0, 0));
    EXPECT_EQ(item->kind, 1);
    EXPECT_EQ(item->value, 2);
    EXPECT_TRUE(leaf->IsModified());
}

// The four header fields of a calendar record, ready to be read.
struct HeaderRecord {
    HeaderRecord(int32_t spotCount, uint32_t spotRoot, int32_t regularCount,
                 uint32_t regularRoot) {
        // Four fields of 4 bytes each: a count and a root for the one-off events, then the same
        // for the repeating ones.
        bytes.Allocate(16);
        bytes.WriteI32(spotCount);
        bytes.WriteU32(spotRoot);
        bytes.WriteI32(regularCount);
        bytes.WriteU32(regularRoot);
        // The tests read the record through the view, which covers just the 16 bytes written.
        view.Attach(bytes.GetData(), bytes.GetUsed());
    }
    HDatabaseBuffer bytes;
    HDatabaseBuffer view;
};

TEST_F(CalendarTest, CorruptHeadersRaiseTheDatabaseException) {
    for (int32_t bad : {0, 1}) {
        // One count at a time is negative, so each of the two has to be checked by Read itself.
        HeaderRecord record(bad == 0 ? -1 : 0, 0, bad == 1 ? -5 : 0, 0);
        HCalendarMap loaded(&db);
        EXPECT_THROW(loaded.Read(record.view), HDatabaseException);
    }
    // Roots that are events, not nodes: every use of the tree says so, and
    // nothing is filed.
    const uint32_t event = Event()->GetOID();
    const HDate day(2013, 3, 10);
    for (int32_t which = 0; which < 2; ++which) {
        // One tree is damaged and the other has no root, so an exception can come only from the
        // tree under test.
        HeaderRecord record(1, which == 0 ? event : 0, 1, which == 1 ? event : 0);
        HCalendarMap loaded(&db);
        loaded.Read(record.view);
        try {
            // A day look-up goes through both trees, so a damaged root in either must surface
            // here. The try block is used because the exception's oid is checked as well.
            loaded.Lookup(DateValue(day));
            ADD_FAILURE() << "Lookup of a corrupt calendar answered";
        } catch (const HDatabaseException& e) {
            EXPECT_EQ(e.GetOID(), event);
        }
        EXPECT_THROW(loaded.LookupItem(DateValue(day), event), HDatabaseException);
        // Adding touches just the tree of the event's own kind, so each root is tried with the
        // matching call.
        if (which == 0) {
            EXPECT_THROW(loaded.AddSpotItem({day, kNoTime}, {day, kNoTime}, Event()),
                         HDatabaseException);
            // The count still has the value read from the record, so a failed insertion must not
            // have raised it.
            EXPECT_EQ(loaded.GetSpotMap().GetCount(), 1);
        } else {
            EXPECT_THROW(loaded.AddRegularItem(day, HDate(), kNoTime, kNoTime, 0, 0, Event()),
                         HDatabaseException);
            EXPECT_EQ(loaded.GetRegularMap().GetCount(), 1);
        }
    }
}

// A stored count smaller than its tree (found by fuzzing: 1 over a tree of
// several events): removing the events takes the count to 0, not below, so
// the calendar written then still reads (a negative count is refused).
TEST_F(CalendarTest, RemovalsNeverTakeADamagedCountBelowZero) {
    const HDate day(2013, 3, 10);
    std::vector<uint32_t> spots, regulars;
    for (int32_t i = 0; i < 3; ++i) spots.push_back(Spot({day, kNoTime}, {day, kNoTime}));
    for (int32_t i = 0; i < 2; ++i) regulars.push_back(Regular(day, HDate(), kNoTime, kNoTime, 0, 0));
    const uint32_t calendar = cal->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    // This refers to the stored bytes themselves, so the writes below damage the record directly.
    std::vector<uint8_t>& record = db.Store().records[calendar];
    // The header follows 12 bytes and the 11 letters of the class name, so the first count is at
    // offset 23. The second is 8 bytes on, at 31, behind the first count and its root.
    const size_t counts = 12 + std::string("CalendarMap").size();
    // One byte is enough: the counts are little-endian and small, so their upper bytes are already
    // 0.
    record[counts] = 1;      // one-off events: 1 of 3
    record[counts + 8] = 0;  // repeating events: 0 of 2
    // Closing and opening again makes the calendar load from the damaged bytes instead of the
    // object in memory. From here on the test uses loaded in place of cal.
    db.Close();
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    auto* loaded = dynamic_cast<HCalendarMap*>(db.Load(calendar));
    ASSERT_NE(loaded, nullptr);
    // The first removal takes the count from 1 to 0, and the other two must still succeed with the
    // count staying there.
    for (uint32_t oid : spots) EXPECT_EQ(loaded->RemoveEntry(DateValue(day), oid), 1);
    for (uint32_t oid : regulars) EXPECT_EQ(loaded->RemoveEntry(DateValue(day), oid), 1);
    EXPECT_EQ(loaded->GetSpotMap().GetCount(), 0);
    EXPECT_EQ(loaded->GetRegularMap().GetCount(), 0);
    ASSERT_EQ(db.Commit(0), 1);
    db.Close();
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    HCalendarMap* again = nullptr;
    // Read raises an exception on a negative count, so a load without one shows that the counts
    // written were valid.
    EXPECT_NO_THROW(again = dynamic_cast<HCalendarMap*>(db.Load(calendar)));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetSpotMap().GetCount(), 0);
}

// A stored count at the end of int32 (found by fuzzing: 2^31 - 1, then a
// new event) is never stepped past it.
TEST_F(CalendarTest, AStoredCountAtTheEndOfInt32DoesNotOverflow) {
    // Both roots are 0, so the huge counts stand over empty trees and the events below can still
    // be filed.
    HeaderRecord record(INT32_MAX, 0, INT32_MAX, 0);
    cal->Read(record.view);
    const HDate day(2013, 3, 10);
    cal->AddSpotItem({day, kNoTime}, {day, kNoTime}, Event());
    cal->AddRegularItem(day, HDate(), kNoTime, kNoTime, 0, 0, Event());
    // The count stays at its limit although an event was added, as one step more would overflow a
    // signed integer, which C++ leaves undefined.
    EXPECT_EQ(cal->GetSpotMap().GetCount(), INT32_MAX);
    EXPECT_EQ(cal->GetRegularMap().GetCount(), INT32_MAX);
}

}  // namespace
