// The stored calendar record, read back by an independent reader of the
// SQLite row, and by the calendar itself after the store was reopened.

#include <gtest/gtest.h>

#include <string>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "TestComponents.h"
#include "odb/StoredTreeSupport.h"

namespace {

// Checks that adding and removing calendar items survives a commit and a reopen of an SQLite
// store. Event makes attached events, which the test files as two one-off items and one repeating
// item before it removes a one-off. The reopened calendar is checked first, then the database is
// closed and a Python script reads the row by the calendar's object ID.
class CalendarRecordTest : public SQLiteStoreTest {
protected:
    HCalendarEvent* Event() {
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->Attach();
        return event;
    }
};

TEST_F(CalendarRecordTest, ThreeAddedOneRemovedReadByAnIndependentReader) {
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas("sqlite3"),
                      "python3 with sqlite3");
    auto* cal = AddChild<HCalendarMap>("CalendarMap", "Calendar");
    const HDate day(2013, 3, 10);
    HCalendarEvent* first = Event();
    cal->AddSpotItem({day, HTime(9, 0, 0)}, {day, HTime(10, 0, 0)}, first);
    cal->AddSpotItem({day, HTime(11, 0, 0)}, {day, HTime(12, 0, 0)}, Event());
    cal->AddRegularItem(HDate(2013, 3, 1), HDate(), HTime(8, 0, 0), HTime(9, 0, 0), 1, 0,
                        Event());
    // The ID is noted before RemoveEntry, because the event object is deleted along with its item.
    const uint32_t removed = first->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(cal->RemoveEntry(DateValue(day), removed), 1);
    const uint32_t oid = cal->GetOID();

    // The old pointer belongs to the database before the reopen, so cal is replaced.
    cal = Reopen<HCalendarMap>("Calendar");
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->GetSpotMap().GetCount(), 1);
    EXPECT_EQ(cal->GetRegularMap().GetCount(), 1);
    EXPECT_EQ(cal->GetDays(), 7);
    EXPECT_EQ(db.Load(removed), nullptr);
    // The 11:00 event plus the series begun on 1 March, which has no end.
    EXPECT_EQ(static_cast<HCalendarCollection*>(cal->Lookup(DateValue(day)))->GetCount(), 2);
    ASSERT_EQ(db.Close(), 1);

    const std::string out = RunCommand("python3 '" + SourceDir() +
                                       "/tests/QorinObject/Schedule/calendar_header_reader.py' '" +
                                       m_path + "' " + std::to_string(oid));
    EXPECT_EQ(out, "class CalendarMap\nspot 1 SpotNode\nregular 1 RegularNode");
}

}  // namespace
