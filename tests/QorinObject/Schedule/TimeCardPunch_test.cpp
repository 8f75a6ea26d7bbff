// Time-card punches, edits and states of the schedule over a real data
// tree under a fixed clock; marker directories listed with Python's
// os.listdir and the stored "TimeCard" record read back by the Python
// record reader.

#include "QorinObject/Schedule/HTimeCardPunch.h"
#include "QorinObject/Schedule/HWhereabouts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HTimeCard.h"
#include "QorinObject/PersonalTools/PersonalToolsTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HValues.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"

namespace {

// Checks the same punches on two levels: the card objects of the logged-in user in memory, and the
// marker files and database record on disk. Where a test pins the clock, Clock comes before Login,
// because it aborts the run in progress. Changes reach the disk at CommitRun, so tests list files
// after it, except after AutoPunchIn, which commits by itself. Cards are looked up by work day,
// through the key DateKey builds, and that day can be the one before the calendar date.
HValue DateKey(const HDate& date) {
    HValue v;
    v.SetDate(date);
    return v;
}

class TimeCardPunchTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        RegisterPersonalToolsServices();
        personal_tools_test::AddMainConfig(DataDirectory());
        // Committed and closed here so that the file is complete, with its root child in place,
        // before a login asks System() for the database by name.
        HSQLiteDatabase maker;  // the Calendar module's database
        ASSERT_TRUE(maker.Create((DataDirectory() + "/calendar.odbx").c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Calendar"));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
        AbortRun();
    }
    // Hides the base Login, so each login of these tests also sets the preset; the explicit
    // ModuleTest:: keeps the call from recursing.
    HTarget* Login(size_t index) {
        HTarget* user = ModuleTest::Login(index);
        System().GetDatabase("Calendar")->SetPreset("Calendar", 2);
        return user;
    }
    void TearDown() override {
        // The clock setting lives outside the fixture object and would otherwise carry over into
        // the next test.
        HSetCurrentTime(0);
        ResetPersonalToolsObjects();
        ModuleTest::TearDown();
    }
    // Fixes the clock (local time of the test zone).
    void Clock(int y, int mo, int d, int h, int mi) {
        int32_t stamp = 0;
        // On an invalid date the assertion fails the test and returns from Clock before the clock
        // is touched; it does not end the calling test body.
        ASSERT_TRUE(HDateTime(y, mo, d, h, mi, 0).IsValid());
        HDateTime at(y, mo, d, h, mi, 0);
        stamp = at.GetTimeT();
        HSetCurrentTime(stamp);
        AbortRun();  // a new run at that time
    }
    // Gives the sorted file names joined by blanks, or "-" for a missing directory. Python's print
    // adds the newline that the expected strings carry.
    std::string Listing(const char* kind, uint32_t user) {
        return test_components::CommandOutput(
            "python3 -c 'import os,sys; d=sys.argv[1]; "
            "print(\" \".join(sorted(os.listdir(d))) if os.path.isdir(d) else \"-\")' '" +
            FileDirectory() + "/" + kind + "/" + std::to_string(user) + "'");
    }
    // Null stands for both no map and no card on that date, so a test that goes on to read the
    // card has to know it exists.
    HObject* Card(const HDate& date) {
        HMap* map = AsMap(GetMyTimeCardMap());
        return map == nullptr ? nullptr : map->Lookup(DateKey(date));
    }
    // Renders the four times in a fixed order, which is also the argument order of EditCode. A
    // value that is not a time shows as "-", and a blank follows each entry, the last one
    // included.
    std::string Times(HObject* card) {
        std::string out;
        for (const char* name : {"PIn", "POut", "Out", "In"}) {
            const HValue& v = card->GetValue(name);
            char text[32] = "-";
            if (v.GetType() == HValue::TYPE_TIME) {
                std::snprintf(text, sizeof text, "%02d:%02d", v.GetTime().hour, v.GetTime().minute);
            }
            out += std::string(name) + "=" + text + " ";
        }
        return out;
    }
    // Merges both outcomes into one number: the edit's own result, 1 on success, or the code of
    // the server exception. The day is fixed to kDay.
    int32_t EditCode(uint32_t uid, const HTime& in, const HTime& leave, const HTime& out,
                     const HTime& back, const char* memo = "m") {
        try {
            return EditTimeCard(uid, kDay, in, leave, out, back, memo);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
    }
    static constexpr HDate kDay{2026, 12, 10};
};

TEST_F(TimeCardPunchTest, CompareWorkTimesAndDateHour) {
    struct Case {
        HTime a, b;
        int32_t hour, expected;
    } cases[] = {
        {HTime(1, 0, 0), HTime(23, 0, 0), 4, 1},   // 01:00 belongs to the day's end
        {HTime(5, 0, 0), HTime(23, 0, 0), 4, -1},
        {HTime(23, 0, 0), HTime(3, 59, 0), 4, -1},
        {HTime(9, 0, 0, 5), HTime(9, 0, 0, 5), 4, 0},
        {HTime(9, 0, 1), HTime(9, 0, 0), 4, 1},
        {HTime(1, 0, 0), HTime(23, 0, 0), -1, -1},  // no day change
    };
    // With hour 4, times before 04:00 count as the end of the day: 01:00 ranks as 25:00 and so
    // after 23:00, while 05:00 stays 5 and ranks before it. Hour -1 turns this shift off, which
    // reverses the first result in the last row.
    for (const Case& c : cases) {
        EXPECT_EQ(CompareWorkTimes(c.a, c.b, c.hour), c.expected) << c.a.hour << " " << c.b.hour;
    }
    Login(0);
    EXPECT_EQ(GetDateHour(), 4);  // "Config" without "DateHour"
    System().GetObject("Config")->SetInt("DateHour", 6);
    // The new value shows at once, so the hour is read from "Config" on each call and not kept
    // from the first one.
    EXPECT_EQ(GetDateHour(), 6);
    AbortRun();
}

TEST_F(TimeCardPunchTest, EarlyPunchGoesToThePreviousWorkDay) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    Clock(2026, 12, 11, 2, 30);
    Login(0);
    const uint32_t me = UserID(0);
    HObject* calendar = GetOrCreateChild(Personal(), "Calendar", 2, "Object");
    calendar->SetInt("SyncWhere", 1);  // the user's own choice
    ASSERT_EQ(PunchTimeCard(HDate(2026, 12, 11), "pin", HTime(2, 30, 0)), 1);
    // 02:30 lies before the day change at 04:00, so the punch given for the 11th lands on the card
    // of the 10th.
    EXPECT_EQ(Card(HDate(2026, 12, 11)), nullptr);
    HObject* card = Card(kDay);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(Times(card), "PIn=02:30 POut=- Out=- In=- ");
    // Only the number is carried past CommitRun; the stored record is then fetched by it straight
    // from the database file.
    const uint32_t oid = card->GetOID();
    CommitRun();
    // The file name keeps the calendar date of the punch, the 11th, although the card belongs to
    // the 10th. The "Where" name also has seconds.
    EXPECT_EQ(Listing("TimeCard", me), "202612110230.01\n");
    EXPECT_EQ(Listing("Where", me), "20261211023000.01\n");
    const std::string record = test_components::CommandOutput(
        "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
        "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE "
        "oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
        PersonalPath(0) + "' " + std::to_string(oid) + " '" + DataDirectory() +
        "/card.bin' && python3 '" + std::string(std::getenv("QORIN_SOURCE_DIR") ?: ".") +
        "/tests/odb/record_reader.py' '" + DataDirectory() + "/card.bin'");
    EXPECT_NE(record.find("class TimeCard"), std::string::npos) << record;
    EXPECT_NE(record.find("property Date date 2026-12-10"), std::string::npos) << record;
    EXPECT_NE(record.find("property PIn time 2:30:0.0"), std::string::npos) << record;

    Login(0);
    HString whereState;
    // Two results come back: the state text in the string, and the punch time as a time stamp in
    // the CGI argument "StatusTime".
    SetStatusTimeArgument(me, whereState);
    EXPECT_STREQ(whereState.GetText(), "Come");
    HProperty* statusTime = GetCGIArgs().Find("StatusTime", nullptr);
    ASSERT_NE(statusTime, nullptr);
    HDateTime seen;
    ASSERT_TRUE(seen.SetFromTimeT(statusTime->value.GetInt()));
    EXPECT_EQ(seen, HDateTime(2026, 12, 11, 2, 30, 0));
    // Another action changes no record; "POut" after "Out" also sets "In".
    ASSERT_EQ(PunchTimeCard(HDate(2026, 12, 11), "Lunch", HTime(2, 40, 0)), 1);
    EXPECT_EQ(Times(Card(kDay)), "PIn=02:30 POut=- Out=- In=- ");
    ASSERT_EQ(PunchTimeCard(HDate(2026, 12, 11), "Out", HTime(2, 50, 0)), 1);
    ASSERT_EQ(PunchTimeCard(HDate(2026, 12, 11), "POut", HTime(3, 10, 0)), 1);
    // Leaving at 03:10 ends the outing begun at 02:50, so "In" takes the time of "POut".
    EXPECT_EQ(Times(Card(kDay)), "PIn=02:30 POut=03:10 Out=02:50 In=03:10 ");
    HString state;
    ASSERT_TRUE(GetTimeCardState(Personal(), state));
    EXPECT_STREQ(state.GetText(), "Quit");
    AbortRun();
}

TEST_F(TimeCardPunchTest, EditOrderErrorsAndRights) {
    Clock(2026, 12, 10, 12, 0);
    Login(0);
    const HTime none;
    const HTime t9(9, 0, 0), t11(11, 0, 0), t12(12, 0, 0), t13(13, 0, 0), t18(18, 0, 0);
    // Fields run arrival, leaving, going out, coming back. Out at 12:00 before arrival at 13:00
    // gives 14401, leaving before arrival 14403, a return with nothing else 14405, a return at
    // 11:00 from an outing at 12:00 14402, a return without an outing 14406, a return after
    // leaving 14404, and leaving with the outing still open 14407.
    struct Case {
        HTime in, leave, out, back;
        int32_t code;
    } cases[] = {
        {t13, none, t12, t13, 14401},
        {t13, t12, none, none, 14403},
        {none, none, none, t11, 14405},
        {t9, none, t12, t11, 14402},
        {t9, none, none, t11, 14406},
        {t9, t12, t11, t13, 14404},
        {t9, t18, t12, none, 14407},
        {HTime(22, 0, 0), HTime(2, 0, 0), none, none, 1},  // across midnight (hour 4)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditCode(UserID(0), c.in, c.leave, c.out, c.back), c.code) << c.code;
    }
    // The refused rows left no trace on the card. In the accepted one 02:00 counts as 26:00 and so
    // follows 22:00.
    EXPECT_EQ(Times(Card(kDay)), "PIn=22:00 POut=02:00 Out=- In=- ");
    CommitRun();
    // Leaving at 02:00 falls on the next calendar date, so its file is dated the 11th. Suffix .01
    // goes with arrival, .02 with leaving.
    EXPECT_EQ(Listing("TimeCard", UserID(0)), "202612102200.01 202612110200.02\n");
    // The next edit rewrites the day's files.
    Login(0);
    EXPECT_EQ(EditCode(UserID(0), t9, t18, t12, t13), 1);
    EXPECT_EQ(Times(Card(kDay)), "PIn=09:00 POut=18:00 Out=12:00 In=13:00 ");
    // Another user's card needs an administrator.
    EXPECT_EQ(EditCode(UserID(1), t9, none, none, none), 10104);
    CommitRun();
    // Back in: the files hold arrival and leaving only.
    EXPECT_EQ(Listing("TimeCard", UserID(0)), "202612100900.01 202612101800.02\n");
}

TEST_F(TimeCardPunchTest, AutoPunchInClosesThePreviousDay) {
    Clock(2026, 12, 10, 9, 0);
    Login(0);
    ASSERT_EQ(PunchTimeCard(kDay, "PIn", HTime(9, 0, 0)), 1);
    HObject* config = GetOrCreateChild(Personal(), "Config", 2, "Object");
    // The last access on the 10th, at 19:30, is what AutoPunchIn later uses as the leaving time of
    // that unclosed day.
    HValue last;
    last.SetTimeStamp(HDateTime(2026, 12, 10, 19, 30, 0).GetTimeT());
    config->SetValue("LastAccessTime", last);
    CommitRun();
    Clock(2026, 12, 11, 8, 0);
    Login(0);
    AutoPunchIn();
    EXPECT_EQ(Times(Card(HDate(2026, 12, 11))), "PIn=08:00 POut=- Out=- In=- ");
    EXPECT_EQ(Times(Card(kDay)), "PIn=09:00 POut=19:30 Out=- In=- ");
    // Committed at once (the files hold the current work day only), and
    // no file for the closing punch.
    EXPECT_EQ(Listing("TimeCard", UserID(0)), "202612110800.01\n");
    CommitRun();
    Clock(2026, 12, 11, 10, 0);
    Login(0);
    AutoPunchIn();  // the day already has "PIn"
    EXPECT_EQ(Times(Card(HDate(2026, 12, 11))), "PIn=08:00 POut=- Out=- In=- ");
    AbortRun();
}

TEST_F(TimeCardPunchTest, PlacesMenuKeepsTheNonEmptyLines) {
    Login(0);
    ASSERT_EQ(SetPlacesMenu("Osaka\r\n\r\nKobe\r\n", 1), 1);
    HObject* calendar = Personal()->GetObject("Calendar");
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->GetValue("HideSystemPlacesMenus").GetInt(), 1);
    HVector* places = AsVector(calendar->GetObject("Places"));
    ASSERT_NE(places, nullptr);
    ASSERT_EQ(places->GetCount(), 2);
    EXPECT_STREQ(places->GetAt(0).GetText(), "Osaka");
    EXPECT_STREQ(places->GetAt(1).GetText(), "Kobe");
    ASSERT_EQ(SetPersonalSyncWhere(0), 1);
    // Switching the choice off leaves the value empty and not 0, so a reader has to treat empty as
    // off.
    EXPECT_TRUE(calendar->GetValue("SyncWhere").IsEmpty());
    AbortRun();
}

TEST_F(TimeCardPunchTest, TwLimitsUnprivilegedEditsToTheMemo) {
    Clock(2026, 12, 10, 12, 0);
    Login(0);
    HObject* calendar = System().GetObject("Calendar");
    ASSERT_NE(calendar, nullptr);
    calendar->SetInt("TW", 1);
    ASSERT_EQ(PunchTimeCard(kDay, "PIn", HTime(9, 0, 0)), 1);
    // The result is 1 even though the four times are dropped and only the memo is stored, so the
    // times have to be checked on the card itself.
    EXPECT_EQ(EditCode(UserID(0), HTime(8, 0, 0), HTime(17, 0, 0), HTime(), HTime(), "late"),
              1);
    EXPECT_EQ(Times(Card(kDay)), "PIn=09:00 POut=- Out=- In=- ");
    EXPECT_STREQ(Card(kDay)->GetValue("Memo").GetText(), "late");
    AbortRun();
}

}  // namespace
