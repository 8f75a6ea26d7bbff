// Whereabouts values, the places menu, the "SyncWhere" switches and the
// event a member is in at a given moment.

#include "QorinObject/Schedule/HWhereabouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "odb/HObjectCasts.h"
#include "odb/HValues.h"

namespace {

using schedule_test::CalendarAccessTest;


// Adds to the base fixture the shared calendar map, a "Unit" of 30 and a login as B. The lookups
// ask about A, so a test sees A's events through another user's eyes until it calls Login(A).
class WhereaboutsTest : public CalendarAccessTest {
protected:
    void SetUp() override {
        // Has to come first: it creates db, system and people, which the lines below and Login
        // rely on.
        CalendarAccessTest::SetUp();
        map = static_cast<HSharedCalendarMap*>(GetSharedCalendarMap());
        ASSERT_NE(map, nullptr);
        // CurrentEventTable depends on this value: an event without an end time is expected to be
        // current for 30 minutes.
        db.GetRoot()->SetValue("Unit", HValue(30));
        Login(B);
    }
    HCalendarEvent* Spot(const char* detail, const HDateTime& start, const HDateTime& end,
                         int priv = 0) {
        HCalendarEvent* event = Event({A}, {}, A, priv);
        event->SetString("Detail", detail);
        // The qualified name calls HCalendarMap's version without virtual dispatch, so nothing
        // that HSharedCalendarMap may declare under this name runs while the test data is filed.
        map->HCalendarMap::AddSpotItem(start, end, event);
        return event;
    }
    // The "Detail" of the current event of A, or "-".
    std::string Current(int h, int mi, bool untimed = false) {
        HObject* found = FindCurrentEvent(A, kDay, HTime(h, mi, 0, 0), false, untimed, false);
        return found == nullptr ? "-" : found->GetValue("Detail").GetText();
    }
    static constexpr HDate kDay{2030, 4, 8};
    HSharedCalendarMap* map = nullptr;
};

TEST_F(WhereaboutsTest, CurrentEventTable) {
    Spot("ten", HDateTime(kDay, HTime(10, 0, 0)), HDateTime(kDay, HTime(11, 0, 0)));
    // An invalid HTime() as end means an open event. With "Unit" 30 it runs from 10:45 up to, not
    // including, 11:15, so 11:14 finds it and 11:15 does not.
    Spot("open", HDateTime(kDay, HTime(10, 45, 0)), HDateTime(kDay, HTime()));
    struct Case {
        int h, mi;
        const char* expected;
    } cases[] = {
        {9, 59, "-"},     {10, 0, "ten"},    {10, 59, "ten"},  // overlap: the first wins
        {11, 0, "open"},  {11, 14, "open"},  {11, 15, "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(Current(c.h, c.mi), c.expected) << c.h << ":" << c.mi;
    // An invalid date or an invalid time finds nothing, even though "ten" is running at 10:00 on
    // kDay.
    EXPECT_EQ(FindCurrentEvent(A, HDate(), HTime(10, 0, 0), false, false, false), nullptr);
    EXPECT_EQ(FindCurrentEvent(A, kDay, HTime(), false, false, false), nullptr);
}

TEST_F(WhereaboutsTest, UntimedPrivateEventsOfOthersAreSkipped) {
    Spot("all day", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), 1);
    EXPECT_EQ(Current(15, 0, true), "-");  // B looks at A's private day
    Login(A);
    EXPECT_EQ(Current(15, 0, true), "all day");
    // Even the owner gets an event without times only when the untimed argument is true.
    EXPECT_EQ(Current(15, 0, false), "-");
}

TEST_F(WhereaboutsTest, ViewerSettingsAreKept) {
    Spot("ten", HDateTime(kDay, HTime(10, 0, 0)), HDateTime(kDay, HTime(11, 0, 0)));
    // Both values differ from what a lookup might set while it runs, so the checks in the loop
    // show that they are unchanged or put back on both ways out.
    map->SetValue("NoPrivate", HValue(0));
    map->SetValue("LID", HValue(77));
    for (int h : {10, 12}) {  // found and not found
        FindCurrentEvent(A, kDay, HTime(h, 0, 0, 0), true, true, true);
        EXPECT_EQ(map->GetNoPrivate(), 0);
        EXPECT_EQ(map->GetViewer().GetInt(), 77);
    }
}

TEST_F(WhereaboutsTest, WhereValuesPlacesAndSwitches) {
    ASSERT_EQ(SetWhereAndContact(A, "Osaka", "visit", "090"), 1);
    // Setting the place alone empties "Detail", so "visit" is gone below, while "Contact" on the
    // calendar keeps "090".
    ASSERT_EQ(SetWherePlace(A, "Kobe"), 1);
    HObject* calendar = GetUserCalendar(A);
    HObject* where = calendar->GetObject("Where");
    ASSERT_NE(where, nullptr);
    EXPECT_STREQ(where->GetValue("Place").GetText(), "Kobe");
    EXPECT_STREQ(where->GetValue("Detail").GetText(), "");
    EXPECT_EQ(where->GetValue("MTime").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_STREQ(calendar->GetValue("Contact").GetText(), "090");
    // Only an administrator switches the system's link of punches.
    int32_t code = 0;
    try {
        // B is logged in and the administrator flag is still false, hence 10104.
        SetSystemSyncWhere(1);
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 10104);
    system->administrator = true;
    EXPECT_EQ(SetSystemSyncWhere(1), db.GetRoot());
    EXPECT_EQ(db.GetRoot()->GetValue("SyncWhere").GetInt(), 1);
    SetSystemSyncWhere(0);
    // Switching off removes the value from the root instead of storing 0.
    EXPECT_TRUE(db.GetRoot()->GetValue("SyncWhere").IsEmpty());
    // Nobody logged in.
    system->SetLoginUser(nullptr);
    // Cleared so that the 10104 caught above cannot stay behind when the next call raises nothing.
    code = 0;
    try {
        SetWherePlace(A, "x");
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 10102);
}

}  // namespace
