/*
 * Gives calendar tests an empty HCalendarMap stored under the root and short helpers to fill and
 * read it. Spot and Regular create an event, file it by date or by rule and return its object ID.
 * Day then looks a date up in the same map, and Column turns the elements found into strings to
 * compare.
 */
#ifndef TESTS_QORINOBJECT_SCHEDULE_SCHEDULECALENDARSUPPORT_H_
#define TESTS_QORINOBJECT_SCHEDULE_SCHEDULECALENDARSUPPORT_H_

// Shared by the calendar tests: a calendar stored in an in-memory database,
// events filed through the calendar's own checks, and a day's elements read
// as texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/Schedule/HCalendarCollection.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/ScheduleTestSupport.h"

// The map is looked up by an HValue key, so Day wraps its date here.
inline HValue DateValue(const HDate& d) {
    HValue v;
    v.SetDate(d);
    return v;
}

class CalendarTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        cal = static_cast<HCalendarMap*>(db.CreateObject("CalendarMap"));
        ASSERT_NE(cal, nullptr);
        ASSERT_EQ(db.GetRoot()->SetObject("Calendar", cal), 1);
    }

    // A null detail leaves "Detail" unset, while "" stores an empty text. The event is attached
    // before its first property is set and is not filed in the calendar yet.
    HCalendarEvent* Event(const char* detail = nullptr) {
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->Attach();
        if (detail != nullptr) event->SetString("Detail", detail);
        return event;
    }
    uint32_t Spot(const HDateTime& start, const HDateTime& end, const char* detail = nullptr) {
        HCalendarEvent* event = Event(detail);
        cal->AddSpotItem(start, end, event);
        return event->GetOID();
    }
    uint32_t Regular(const HDate& from, const HDate& to, const HTime& start, const HTime& end,
                     int32_t kind, int32_t value, const char* detail = nullptr) {
        HCalendarEvent* event = Event(detail);
        cal->AddRegularItem(from, to, start, end, kind, value, event);
        return event->GetOID();
    }
    // Stays null when the map has nothing to return for the date, so a test must check that before
    // it calls Column.
    HCalendarCollection* Day(const HDate& date) {
        return static_cast<HCalendarCollection*>(cal->Lookup(DateValue(date)));
    }
    // The text of name at every element of an iteration of day.
    static std::vector<std::string> Column(HCalendarCollection* day, const char* name) {
        std::vector<std::string> out;
        HIterator* it = day->GetIterator();
        while (it->HasNext()) out.push_back(it->GetNext()->GetValue(name).GetText());
        return out;
    }

    HCalendarMap* cal = nullptr;
};

#endif  // TESTS_QORINOBJECT_SCHEDULE_SCHEDULECALENDARSUPPORT_H_
