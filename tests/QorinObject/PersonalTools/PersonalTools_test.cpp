// The personal tools the schedule uses: the time-card map, and the time-card
// and whereabouts marker files, queued in a run and written by the data
// system's commit (the directories read back with Python's os.listdir).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HTimeCard.h"
#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "TestComponents.h"
#include "system/HDataSystemServices.h"

namespace {

class MarkerFileTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        RegisterPersonalToolsServices();
    }
    void TearDown() override {
        ResetPersonalToolsObjects();
        ModuleTest::TearDown();
    }
    std::string Dir(const char* kind, uint32_t user) {
        return FileDirectory() + "/" + kind + "/" + std::to_string(user);
    }
    // The directory's names, sorted, by Python's os.listdir.
    std::string Listing(const char* kind, uint32_t user) {
        return test_components::CommandOutput(
            "python3 -c 'import os,sys; d=sys.argv[1]; "
            "print(\" \".join(sorted(os.listdir(d))) if os.path.isdir(d) else \"-\")' '" +
            Dir(kind, user) + "'");
    }
    // Files made by hand, as an earlier run would have left them.
    void Files(const char* kind, uint32_t user, const std::vector<std::string>& names) {
        std::filesystem::create_directories(Dir(kind, user));
        for (const std::string& name : names) std::ofstream(Dir(kind, user) + "/" + name);
    }
};

TEST_F(MarkerFileTest, PunchesAreWrittenOnlyByTheCommit) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    Login(0);
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    HWhereStatusFileManager& where = GetWhereStatusFiles();
    const HDate may1(2013, 5, 1);
    EXPECT_EQ(card.Punch(5, "pin", may1, HTime(9, 5, 0), 4), 1);
    EXPECT_EQ(where.SetStatus(5, HDateTime(may1, HTime(9, 5, 7)), "PIn"), 1);
    EXPECT_EQ(Listing("TimeCard", 5), "-\n");
    EXPECT_EQ(Listing("Where", 5), "-\n");
    CommitRun();
    EXPECT_EQ(Listing("TimeCard", 5), "201305010905.01\n");
    EXPECT_EQ(Listing("Where", 5), "20130501090507.01\n");

    Login(0);
    EXPECT_EQ(card.Punch(5, "Out", may1, HTime(12, 0, 0), 4), 1);
    EXPECT_EQ(where.SetStatus(5, HDateTime(may1, HTime(12, 0, 30)), "Out"), 1);
    EXPECT_EQ(card.Punch(5, "Lunch", may1, HTime(12, 0, 0), 4), 0);
    CommitRun();
    EXPECT_EQ(Listing("TimeCard", 5), "201305010905.01 201305011200.03\n");
    EXPECT_EQ(Listing("Where", 5), "20130501120030.03\n");

    // Removing a user's data takes both directories at commit.
    Login(0);
    ClearTimeCardUser(5);
    ClearWhereUser(5);
    EXPECT_EQ(Listing("TimeCard", 5), "201305010905.01 201305011200.03\n");
    CommitRun();
    EXPECT_EQ(Listing("TimeCard", 5), "-\n");
    EXPECT_EQ(Listing("Where", 5), "-\n");
}

TEST_F(MarkerFileTest, ArrivalBeforeTheDayChangeHourClearsEverythingOlder) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    Files("TimeCard", 7, {"201304301000.01", "201304301800.02", "201305020300.03",
                          "201305020500.01"});
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    EXPECT_EQ(MakeTimeCardFileName(HDate(2013, 5, 1), HTime(2, 30, 0), 4, "01"),
              "201305020230.01");
    card.Punch(7, "PIn", HDate(2013, 5, 1), HTime(2, 30, 0), 4);
    card.Commit();
    EXPECT_EQ(Listing("TimeCard", 7), "201305020230.01 201305020500.01\n");
    // A leaving punch replaces only the earlier leaving file.
    Files("TimeCard", 8, {"201305010900.01", "201305011700.02"});
    card.Punch(8, "POut", HDate(2013, 5, 1), HTime(18, 0, 0), 4);
    card.Commit();
    EXPECT_EQ(Listing("TimeCard", 8), "201305010900.01 201305011800.02\n");
}

TEST_F(MarkerFileTest, ReadersAsOneTable) {
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    Files("TimeCard", 1, {"201305020330.01"});
    Files("TimeCard", 2, {"201305010900.01"});
    Files("TimeCard", 3, {"201305010900.01", "201305011800.02", "201305011900.03"});
    Files("TimeCard", 4, {"201304300900.01", "201304301200.03"});
    struct Case {
        uint32_t user;
        HDate date;
        HTime time;
        const char* state;
        HTime at;
    } cases[] = {
        {1, HDate(2013, 5, 2), HTime(3, 0, 0), "Pre", HTime()},  // 03:30 not yet
        {1, HDate(2013, 5, 2), HTime(3, 45, 0), "Come", HTime(3, 30, 0, 0)},
        {2, HDate(2013, 5, 1), HTime(10, 0, 0), "Come", HTime(9, 0, 0, 0)},
        {3, HDate(2013, 5, 1), HTime(20, 0, 0), "Quit", HTime(18, 0, 0, 0)},
        {4, HDate(2013, 5, 1), HTime(10, 0, 0), "Pre", HTime()},  // another day
        {4, HDate(2013, 4, 30), HTime(13, 0, 0), "Out", HTime(12, 0, 0, 0)},
        {9, HDate(2013, 5, 1), HTime(10, 0, 0), "Pre", HTime()},  // no directory
    };
    for (const Case& c : cases) {
        HString state;
        HTime at(1, 1, 1);
        card.GetStatus(c.user, c.date, c.time, 4, state, at);
        EXPECT_STREQ(state.GetText(), c.state) << c.user << " " << int(c.time.hour);
        EXPECT_EQ(at, c.at) << c.user;
    }
    // "In" after "Out" reads "Come"; "Out" after "POut" still "Quit".
    Files("TimeCard", 5, {"201305010900.01", "201305011200.03"});
    card.Punch(5, "In", HDate(2013, 5, 1), HTime(13, 0, 0), 4);
    Files("TimeCard", 6, {"201305010900.01", "201305011700.02"});
    card.Punch(6, "Out", HDate(2013, 5, 1), HTime(18, 0, 0), 4);
    card.Commit();
    HString state;
    HTime at;
    card.GetStatus(5, HDate(2013, 5, 1), HTime(14, 0, 0), 4, state, at);
    EXPECT_STREQ(state.GetText(), "Come");
    card.GetStatus(6, HDate(2013, 5, 1), HTime(19, 0, 0), 4, state, at);
    EXPECT_STREQ(state.GetText(), "Quit");

    // SetDay only for the current working day.
    const HDateTime now(HDate(2013, 5, 2), HTime(3, 0, 0));
    EXPECT_EQ(card.SetDayAt(now, 5, HDate(2013, 5, 2), HTime(9, 0, 0), HTime(), HTime(), HTime(),
                            4),
              0);
    EXPECT_EQ(card.SetDayAt(now, 5, HDate(2013, 5, 1), HTime(8, 0, 0), HTime(), HTime(),
                            HTime(11, 0, 0), 4),
              1);
    card.Commit();
    card.GetStatus(5, HDate(2013, 5, 1), HTime(14, 0, 0), 4, state, at);
    EXPECT_STREQ(state.GetText(), "Out");
    EXPECT_EQ(at, HTime(11, 0, 0, 0));

    HWhereStatusFileManager& where = GetWhereStatusFiles();
    Files("Where", 1, {"20130501090000.02", "20130501100000.03"});
    HDateTime when;
    where.GetStatus(1, state, when);
    EXPECT_STREQ(state.GetText(), "Quit");
    EXPECT_EQ(when, HDateTime(HDate(2013, 5, 1), HTime(9, 0, 0, 0)));
    where.GetStatus(2, state, when);
    EXPECT_STREQ(state.GetText(), "");
    EXPECT_EQ(when.date, HDate());
    where.SetStatus(3, HDateTime(HDate(2013, 5, 1), HTime(8, 0, 0)), "Meeting");
    where.Commit();
    where.GetStatus(3, state, when);
    EXPECT_STREQ(state.GetText(), "Come");
}

TEST_F(MarkerFileTest, PersonalDraftIsMadeOnce) {
    Login(0);
    HObject* draft = GetPersonalDraft();
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(GetPersonalDraft(), draft);
    EXPECT_EQ(Personal()->GetObject("Draft"), draft);
}

class TimeCardMapTest : public MemoryStoreTest {};

TEST_F(TimeCardMapTest, OneRecordPerDate) {
    auto* map = static_cast<HTimeCardMap*>(db.CreateObject("TimeCardMap"));
    ASSERT_EQ(db.GetRoot()->SetObject("TimeCard", map), 1);
    HValue day;
    day.SetDate(HDate(2013, 5, 1));
    HObject* first = db.CreateObject("TimeCard");
    EXPECT_EQ(map->Add(day, first), 1);
    EXPECT_EQ(map->Add(day, db.CreateObject("TimeCard")), 0);
    EXPECT_EQ(map->Lookup(day), first);
    HValue bad;
    bad.SetDate(HDate(2013, 2, 30));
    EXPECT_EQ(map->Add(bad, db.CreateObject("TimeCard")), 0);
    EXPECT_EQ(map->Add(HValue(3), db.CreateObject("TimeCard")), 0);
    const uint32_t oid = first->GetOID();
    EXPECT_EQ(map->RemoveKey(day), 1);
    EXPECT_EQ(db.Load(oid), nullptr);
    EXPECT_EQ(map->RemoveKey(day), 0);
    EXPECT_EQ(map->Lookup(day), nullptr);
    EXPECT_STREQ(map->GetClassName(), "TimeCardMap");
}

}  // namespace
