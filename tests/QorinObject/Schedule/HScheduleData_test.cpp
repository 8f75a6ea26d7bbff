// The schedule's data paths over a real data tree: the per-user calendar
// objects, nodes of the wrong kind, and the personal calendars of the login
// user and of others.

#include "QorinObject/Schedule/HScheduleData.h"

#include <gtest/gtest.h>

#include "QorinObject/ModuleTestDriver.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"

namespace {

// The Calendar module database as an installation holds it, opened
// read-write by every run of the test.
class ScheduleDataTest : public module_test::ModuleTest {
protected:
    // The base set-up has to come first, since the file is made inside its data directory. The
    // maker is committed and closed before any login, so the runs open a finished file by
    // themselves.
    void SetUp() override {
        ModuleTest::SetUp();
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((DataDirectory() + "/calendar.odbx").c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Calendar"));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }
    // Hides the base class's Login so that a run started by a test also has the preset for the
    // "Calendar" node before a data path is asked for.
    HTarget* Login(size_t index) {
        HTarget* user = ModuleTest::Login(index);
        System().GetDatabase("Calendar")->SetPreset("Calendar", 2);
        return user;
    }
};

// Takes a plain function pointer, so only lambdas without captures fit. 0 stands for "nothing
// thrown"; exceptions of other classes pass through and fail the test.
int32_t CodeOf(void (*step)()) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(ScheduleDataTest, UserCalendarsAreMadeOnceWithTheirID) {
    Login(0);
    HObject* first = GetUserCalendar(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetValue("UID").GetInt(), 7);
    // A second request returns the very same object, so asking repeatedly does not add calendars.
    EXPECT_EQ(GetUserCalendar(7), first);
    EXPECT_NE(GetUserCalendar(8), first);
    // The ID is kept as a number because it has to be compared in the next run, where the calendar
    // is fetched anew.
    const uint32_t oid = first->GetOID();
    ASSERT_NE(oid, 0u);
    CommitRun();
    Login(1);
    EXPECT_EQ(GetUserCalendar(7)->GetOID(), oid);
    // Users 7 and 8 make two entries; the repeated requests, one of them from another login, added
    // none.
    EXPECT_EQ(GetCalendarUsersMap()->GetValue("Count").GetInt(), 2);

    // The module's other nodes, each of its kind.
    EXPECT_NE(GetHolidayMap()->QueryType(schedule_data::kMap), nullptr);
    EXPECT_NE(GetCalendarEventMenu()->QueryType(schedule_data::kValueList), nullptr);
    EXPECT_STREQ(static_cast<HPersist*>(GetHolidayMap()->QueryType(HTYPE_PERSIST))->GetClassName(),
                 "BannerMap");
}

TEST_F(ScheduleDataTest, ANodeOfTheWrongKindIsRefused) {
    Login(0);
    HObject* root = GetCalendarRoot();
    // A node that exists but has the wrong class must be refused with 501 and not replaced or
    // cast: a plain object where a value list belongs, then a list where a map belongs.
    ASSERT_EQ(root->SetObject("Events", NewObjectOfClass("Object", root)), 1);
    EXPECT_EQ(CodeOf([] { GetCalendarEventMenu(); }), 501);
    ASSERT_EQ(root->SetObject("Users", NewObjectOfClass("Items", root)), 1);
    EXPECT_EQ(CodeOf([] { GetUserCalendar(3); }), 501);
    HObject* personal = GetPersonalCalendar();
    ASSERT_EQ(personal->SetObject("EventMark", NewObjectOfClass("Items", personal)), 1);
    EXPECT_EQ(CodeOf([] { GetMarkDateMap(); }), 501);
}

TEST_F(ScheduleDataTest, PersonalCalendarsOfTheLoginUserAndOfOthers) {
    // The second user's personal database, made in a run of its own.
    Login(1);
    HObject* theirs = GetPersonalCalendar();
    ASSERT_NE(theirs, nullptr);
    theirs->SetString("Mark", "second");
    CommitRun();

    Login(0);
    HSQLiteDatabase handle;
    // For the login user the function returns the calendar already open and leaves the caller's
    // handle untouched.
    EXPECT_EQ(GetUserPersonalCalendar(UserID(0), &handle), GetPersonalCalendar());
    EXPECT_FALSE(handle.IsOpen());
    // For another user the handle is opened, and the object returned belongs to it, so it may be
    // used only until the handle is closed.
    HObject* other = GetUserPersonalCalendar(UserID(1), &handle);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(handle.IsOpen());
    EXPECT_STREQ(other->GetValue("Mark").GetText(), "second");
    HDatabase* before = &handle;
    // With the handle already open, further calls give the same object back, which shows that the
    // database is not opened again.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(GetUserPersonalCalendar(UserID(1), &handle), other);
    EXPECT_EQ(before, &handle);
    handle.Close();
    HSQLiteDatabase none;
    // An unknown user gives null and a handle that stays closed, with no exception.
    EXPECT_EQ(GetUserPersonalCalendar(99999, &none), nullptr);
    EXPECT_FALSE(none.IsOpen());

    EXPECT_NE(GetMarkDateMap()->QueryType(schedule_data::kMap), nullptr);
    EXPECT_NE(GetMarkEventMap()->QueryType(schedule_data::kMap), nullptr);
    EXPECT_NE(GetMarkRecord(), nullptr);
    EXPECT_NE(GetPersonalEventMenu()->QueryType(schedule_data::kValueList), nullptr);
    EXPECT_EQ(GetEventMarkRoot()->GetObject("DateMap"), GetMarkDateMap());
}

}  // namespace
