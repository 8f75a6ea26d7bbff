// The event record's computed names.

#include "QorinObject/Schedule/HCalendarEvent.h"

#include <gtest/gtest.h>

#include <string>

#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "odb/HValues.h"

namespace {

// Adds two builders to the store fixture: an attached event record, and a list member filled with
// the numbers 1 to n, where only the length matters to the tests.
class CalendarEventTest : public MemoryStoreTest {
protected:
    HCalendarEvent* NewCalendarEvent() {
        // The cast is unchecked, so the class name given here must be the one that creates an
        // HCalendarEvent.
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->Attach();
        return event;
    }
    // A value list of n integers under name.
    void Members(HCalendarEvent* event, const char* name, int32_t n) {
        // With n at 0 an empty list is still stored, and the event tells that apart from having no
        // list at all.
        auto* list = static_cast<HValues*>(db.CreateObject("Items"));
        ASSERT_EQ(event->SetObject(name, list), 1);
        for (int32_t i = 0; i < n; ++i) list->Add(HValue(i + 1));
    }
};

TEST_F(CalendarEventTest, TitleAndLineMemo) {
    struct Case {
        const char* event;
        const char* detail;
        const char* title;
    } titles[] = {
        {"Meeting", "", "Meeting"},
        {"", "a<b", "a&lt;b"},
        {"", "", "--"},
        {nullptr, nullptr, "--"},
        {"Meeting", "Budget", "Meeting:Budget"},
        {"<i>", "x>y", "&lt;i&gt;:x&gt;y"},
        // A Shift_JIS title whose second bytes are not touched.
        {"\x89\xEF\x8B\x63", "\x95\x5C", "\x89\xEF\x8B\x63:\x95\x5C"},
    };
    // A fresh event for each case keeps a null entry truly unset, rather than holding the text of
    // the case before.
    for (const Case& c : titles) {
        HCalendarEvent* event = NewCalendarEvent();
        if (c.event != nullptr) event->SetString("Event", c.event);
        if (c.detail != nullptr) event->SetString("Detail", c.detail);
        // Each part is escaped by itself and the colon appears when both have text; with neither,
        // the title is "--".
        EXPECT_STREQ(event->GetValue("title").GetText(), c.title) << c.title;
        // The stored texts stay raw.
        if (c.detail != nullptr) {
            EXPECT_STREQ(event->GetValue("Detail").GetText(), c.detail);
        }
    }
    struct Memo {
        const char* memo;
        const char* line;
    } memos[] = {
        {"one\r\ntwo", "one two"},
        {"one\ntwo\rthree", "one two three"},
        {"\r\n\r\n", "  "},
        {"a\n\r\nb", "a  b"},
        {"", ""},
    };
    for (const Memo& m : memos) {
        HCalendarEvent* event = NewCalendarEvent();
        event->SetString("Memo", m.memo);
        // A CR LF pair becomes one space and a lone CR or LF one each: "a\n\r\nb" has an LF and
        // then a pair, so two spaces.
        EXPECT_STREQ(event->GetValue("LineMemo").GetText(), m.line);
    }
}

TEST_F(CalendarEventTest, MembersAndMarks) {
    struct Case {
        int32_t users;  // -1: no "Users" list
        int32_t facilities;
        const char* shared;
        const char* count;
    } cases[] = {
        {1, 1, "+", "2"}, {1, -1, "", "1"}, {-1, 2, "", ""}, {3, 0, "+", "3"}, {0, 0, "", "0"},
    };
    for (const Case& c : cases) {
        HCalendarEvent* event = NewCalendarEvent();
        if (c.users >= 0) Members(event, "Users", c.users);
        if (c.facilities >= 0) Members(event, "Facilities", c.facilities);
        // Both values hang on the "Users" list: without it they are empty even with 2 facilities.
        // With it the two lengths are added, 3 + 0 giving "3", and "+" appears once the sum passes
        // 1.
        EXPECT_STREQ(event->GetValue("Shared").GetText(), c.shared) << c.users << c.facilities;
        EXPECT_STREQ(event->GetValue("MembersCount").GetText(), c.count);
    }
    HCalendarEvent* event = NewCalendarEvent();
    EXPECT_TRUE(event->GetValue("TempMark").IsEmpty());
    // A stored 0 must read the same as a field that was never set, while 2 below shows that the
    // mark does not need exactly 1.
    event->SetInt("Temporary", 0);
    EXPECT_TRUE(event->GetValue("TempMark").IsEmpty());
    event->SetInt("Temporary", 2);
    EXPECT_EQ(std::string(event->GetValue("TempMark").GetText()),
              "\x81\x79\x89\xBC\x81\x7A");  // 【仮】
    event->SetInt("CompanyID", 12);
    EXPECT_EQ(event->GetValue("CompanyID").GetInt(), 12);
    EXPECT_TRUE(event->GetValue("Unknown").IsEmpty());
    EXPECT_STREQ(event->GetClassName(), "CalendarEvent");
}

}  // namespace
