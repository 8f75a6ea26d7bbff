// The personal tools the schedule uses: the time-card map, and the time-card
// and whereabouts marker files, queued in a run and written by the data
// system's commit (the directories read back with Python's os.listdir).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HTimeCard.h"
#include "QorinObject/PersonalTools/PersonalToolsTestSupport.h"
#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "TestComponents.h"
#include "system/HDataSystemServices.h"

namespace {

// Fixture for both kinds of marker file. A test seeds a user's directory with Files, queues
// changes through the managers, commits, and reads the names back with Listing or ListOf. The
// managers come from global getters, so TearDown resets the personal tools objects before the next
// test.
class MarkerFileTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        // The driver is set up before the personal tools services register, and TearDown undoes
        // the two in reverse order.
        ModuleTest::SetUp();
        RegisterPersonalToolsServices();
    }
    void TearDown() override {
        ResetPersonalToolsObjects();
        ModuleTest::TearDown();
    }
    std::string Dir(const char* kind, uint32_t user) {
        // Each user has one directory per kind: Dir("TimeCard", 5) is "TimeCard/5" under the file
        // directory.
        return FileDirectory() + "/" + kind + "/" + std::to_string(user);
    }
    // The directory's names, sorted, by Python's os.listdir.
    std::string Listing(const char* kind, uint32_t user) {
        // A separate process reads the directory, so the check does not rest on the code under
        // test. A missing directory prints "-" while an empty one prints an empty line. Python's
        // print ends the line, hence the "\n" in the expected strings.
        return test_components::CommandOutput(
            "python3 -c 'import os,sys; d=sys.argv[1]; "
            "print(\" \".join(sorted(os.listdir(d))) if os.path.isdir(d) else \"-\")' '" +
            Dir(kind, user) + "'");
    }
    // The directory's names, sorted (none for a missing directory).
    std::vector<std::string> ListOf(const char* kind, uint32_t user) {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code overload a missing directory gives an empty range instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(Dir(kind, user), ec)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Files made by hand, as an earlier run would have left them.
    void Files(const char* kind, uint32_t user, const std::vector<std::string>& names) {
        std::filesystem::create_directories(Dir(kind, user));
        // Each temporary stream creates an empty file and closes it at once. The name alone
        // carries the time and the code.
        for (const std::string& name : names) std::ofstream(Dir(kind, user) + "/" + name);
    }
};

// Follows both managers through three runs. A result of 1 means the change was queued; the
// directories stay as they were until CommitRun. The names show the format: the time card writes
// the time to the minute, whereabouts to the second, and the suffix is the code, 01 for "PIn" in
// either case and 03 for "Out".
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
    // An action the time card does not know returns 0 and queues nothing, so the listing below
    // gains just the 12:00 file.
    EXPECT_EQ(card.Punch(5, "Lunch", may1, HTime(12, 0, 0), 4), 0);
    CommitRun();
    EXPECT_EQ(Listing("TimeCard", 5), "201305010905.01 201305011200.03\n");
    // Whereabouts keep the current state alone: the 09:05:07 file gives way to the new one,
    // whereas the time card above still holds its arrival.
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
    // With day-change hour 4, working day 1 May runs until 2 May 04:00. The arrival at 02:30
    // clears the files before that limit, even the 03:00 one that is later than the punch itself,
    // and leaves the 05:00 one.
    Files("TimeCard", 7, {"201304301000.01", "201304301800.02", "201305020300.03",
                          "201305020500.01"});
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    // Hour 2 is below 4, so the name carries the next calendar day: 1 May 02:30 becomes 2 May
    // 02:30.
    EXPECT_EQ(MakeTimeCardFileName(HDate(2013, 5, 1), HTime(2, 30, 0), 4, "01"),
              "201305020230.01");
    card.Punch(7, "PIn", HDate(2013, 5, 1), HTime(2, 30, 0), 4);
    // The manager's own Commit writes its queue directly, without a run of the data system around
    // it.
    card.Commit();
    EXPECT_EQ(Listing("TimeCard", 7), "201305020230.01 201305020500.01\n");
    // A leaving punch replaces only the earlier leaving file.
    Files("TimeCard", 8, {"201305010900.01", "201305011700.02"});
    card.Punch(8, "POut", HDate(2013, 5, 1), HTime(18, 0, 0), 4);
    card.Commit();
    EXPECT_EQ(Listing("TimeCard", 8), "201305010900.01 201305011800.02\n");
}

TEST_F(MarkerFileTest, ReadersAsOneTable) {
    // Unlike Punch, GetStatus takes the calendar date: user 1's file of 2 May 03:30 is found by
    // asking for 2 May at 03:45, though that hour still belongs to working day 1 May. User 3 shows
    // that a leaving file (02) outranks a later "Out" (03): at 20:00 the answer is "Quit" at
    // 18:00, not "Out" at 19:00.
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
        // Starts from a time no case expects, so the "Pre" rows prove that GetStatus resets it to
        // an empty time.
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
    // At 03:00 on 2 May the working day is still 1 May, so setting 2 May is refused and setting 1
    // May is accepted.
    EXPECT_EQ(card.SetDayAt(now, 5, HDate(2013, 5, 2), HTime(9, 0, 0), HTime(), HTime(), HTime(),
                            4),
              0);
    // The first time is the arrival and the last the "Out" time; empty times stand for events that
    // are not set. The status at 14:00 therefore reads "Out" since 11:00.
    EXPECT_EQ(card.SetDayAt(now, 5, HDate(2013, 5, 1), HTime(8, 0, 0), HTime(), HTime(),
                            HTime(11, 0, 0), 4),
              1);
    card.Commit();
    card.GetStatus(5, HDate(2013, 5, 1), HTime(14, 0, 0), 4, state, at);
    EXPECT_STREQ(state.GetText(), "Out");
    EXPECT_EQ(at, HTime(11, 0, 0, 0));

    HWhereStatusFileManager& where = GetWhereStatusFiles();
    // Leaving outranks a later "Out" here too: 09:00 with code 02 wins over 10:00 with code 03.
    Files("Where", 1, {"20130501090000.02", "20130501100000.03"});
    HDateTime when;
    where.GetStatus(1, state, when);
    EXPECT_STREQ(state.GetText(), "Quit");
    EXPECT_EQ(when, HDateTime(HDate(2013, 5, 1), HTime(9, 0, 0, 0)));
    where.GetStatus(2, state, when);
    // A user without a directory reads as an empty state, not as the time card's "Pre". The
    // variables still held user 1's answer, so this also shows that they are overwritten.
    EXPECT_STREQ(state.GetText(), "");
    EXPECT_EQ(when.date, HDate());
    where.SetStatus(3, HDateTime(HDate(2013, 5, 1), HTime(8, 0, 0)), "Meeting");
    where.Commit();
    where.GetStatus(3, state, when);
    // SetStatus accepts a word it does not know and it reads back as "Come", where Punch would
    // return 0.
    EXPECT_STREQ(state.GetText(), "Come");
}

// One punch per run, each committed; the listings after every run agree
// with a model of the punch table written in Python from its rules alone.
TEST_F(MarkerFileTest, PunchTableAgainstTheModel) {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    REQUIRE_COMPONENT(source != nullptr, "QORIN_SOURCE_DIR");
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    // AddMainConfig opens the main database itself, so the current run has to end first; the Login
    // after it starts a run that sees "Config".
    AbortRun();
    personal_tools_test::AddMainConfig(DataDirectory());
    Login(0);
    System().GetObject("Config")->SetInt("DateHour", 4);
    EXPECT_EQ(GetDateHour(), 4);
    System().GetObject("Config")->RemoveValue("DateHour");
    EXPECT_EQ(GetDateHour(), 4);  // empty: the default
    struct Punch {
        const char* action;
        HDate day;
        HTime time;
    };
    struct Case {
        std::vector<std::string> files;
        std::vector<Punch> punches;
    };
    const HDate may1(2026, 5, 1);
    const std::vector<Case> cases = {
        // Before the day-change hour: named 2 May, clears all before 2 May 04:00.
        {{"202604301000.01", "202604301800.02", "202605020300.03", "202605020500.01"},
         {{"PIn", may1, HTime(2, 30, 0)}}},
        {{"202605010900.01", "202605011700.02"}, {{"POut", may1, HTime(18, 0, 0)}}},
        {{"202605010900.01"}, {{"Out", may1, HTime(12, 0, 0)}, {"In", may1, HTime(13, 0, 0)}}},
        {{"202605010900.01", "202605011700.02"}, {{"Out", may1, HTime(18, 30, 0)}}},
        {{"202605010900.01"}, {{"Lunch", may1, HTime(12, 0, 0)}, {"pout", may1, HTime(3, 59, 0)}}},
        {{}, {{"pin", may1, HTime(4, 0, 0)}, {"PIN", may1, HTime(23, 59, 0)},
              {"OUT", HDate(2026, 5, 2), HTime(9, 0, 0)}}},
        {{"202612310400.03"}, {{"PIn", HDate(2026, 12, 31), HTime(0, 15, 0)}}},
    };
    // One line per case for the model: the starting files joined by commas, or "-" for none, then
    // each punch. The second case reads "202605010900.01,202605011700.02 | POut 2026-05-01 18:00
    // 4". The closing 4 is the day-change hour and must agree with GetDateHour(), which the
    // punches below pass.
    std::string input;
    size_t steps = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string line;
        for (const std::string& name : cases[i].files) line += (line.empty() ? "" : ",") + name;
        input += line.empty() ? "-" : line;
        for (const Punch& p : cases[i].punches) {
            char step[64];
            std::snprintf(step, sizeof step, " | %s %04d-%02d-%02d %02d:%02d 4", p.action,
                          p.day.year, p.day.month, p.day.day, p.time.hour, p.time.minute);
            input += step;
        }
        input += "\n";
        // Each case has its own user, from 200 up, so cases can share a run without touching each
        // other's files. A case without files still gets an empty directory.
        Files("TimeCard", 200 + i, cases[i].files);
        steps = std::max(steps, cases[i].punches.size());
    }
    const std::string inputPath = DataDirectory() + "/timecard_cases.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // Python opens it.
    std::ofstream(inputPath) << input;

    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    // The loop goes by step, not by case: the first run takes every case's first punch, the next
    // run the second ones. A later punch thus meets the committed files of the earlier one. The
    // longest case has three punches, so there are three runs, and shorter cases sit out the rest.
    for (size_t step = 0; step < steps; ++step) {
        Login(0);
        for (size_t i = 0; i < cases.size(); ++i) {
            if (step >= cases[i].punches.size()) continue;
            const Punch& p = cases[i].punches[step];
            // A nonzero comparison means the words differ; "Lunch" is the one unknown action in
            // the table.
            const bool known = HStrCmpNoCase(p.action, "Lunch") != 0;
            EXPECT_EQ(card.Punch(200 + i, p.action, p.day, p.time, GetDateHour()),
                      known ? 1 : 0);
        }
        CommitRun();
    }
    // One Python run: the model's listings, then os.listdir of each directory.
    std::string command = std::string("python3 '") + source +
                          "/tests/QorinObject/PersonalTools/timecard_model.py' '" + inputPath + "'";
    for (size_t i = 0; i < cases.size(); ++i) command += " '" + Dir("TimeCard", 200 + i) + "'";
    std::istringstream lines(test_components::CommandOutput(command));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    // The model's seven lines come first and the seven real listings after them, so case i
    // compares out[i] with out[7 + i]. A wrong count has to stop the test before the indexing
    // below.
    ASSERT_EQ(out.size(), 2 * cases.size());
    // The two worked examples of the rules, as written there.
    EXPECT_EQ(out[0], "202605020230.01 202605020500.01");
    EXPECT_EQ(out[1], "202605010900.01 202605011800.02");
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(out[cases.size() + i], out[i]) << "case " << i;
    }
}

// Of several files of one code the latest valid name counts; names that do
// not read as a time and subdirectories are passed over.
TEST_F(MarkerFileTest, LatestValidFileOfACodeCounts) {
    // The names are deliberately out of time order, and hour 99 is no valid time. At 13:30 the
    // 14:00 file still lies ahead, so the 13:00 one counts; at 23:00 the 14:00 one does.
    Files("TimeCard", 11, {"201305011000.01", "201305010900.01", "201305011400.03",
                           "201305011300.03", "201305019900.03", "notes.txt", "2013.03"});
    // A directory with a well-formed leaving name: if it counted, the 23:00 case would read "Quit"
    // at 15:00.
    std::filesystem::create_directories(Dir("TimeCard", 11) + "/201305011500.02");
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    struct Case {
        HTime time;
        const char* state;
        HTime at;
    } cases[] = {
        {HTime(9, 30, 0), "Come", HTime(9, 0, 0, 0)},
        {HTime(13, 30, 0), "Out", HTime(13, 0, 0, 0)},
        {HTime(23, 0, 0), "Out", HTime(14, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        HString state;
        HTime at;
        card.GetStatus(11, HDate(2013, 5, 1), c.time, 4, state, at);
        EXPECT_STREQ(state.GetText(), c.state) << int(c.time.hour);
        EXPECT_EQ(at, c.at) << int(c.time.hour);
    }
    // Day 32 is not a date. Were that name accepted, it would be the latest and the state would be
    // "Out".
    Files("Where", 11, {"20130501090000.01", "20130502080000.01", "20130532080000.03"});
    HString state;
    HDateTime when;
    GetWhereStatusFiles().GetStatus(11, state, when);
    EXPECT_STREQ(state.GetText(), "Come");
    EXPECT_EQ(when, HDateTime(HDate(2013, 5, 2), HTime(8, 0, 0, 0)));
}

TEST_F(MarkerFileTest, SetDayOnlyForTheRequestsWorkingDay) {
    Login(0);
    // The request's own clock: the working day is the request's date, one
    // day earlier before the day-change hour.
    const HDateTime now = System().GetRequestDateTime();
    HDate today = now.date;
    // PrevDay changes the date in place. A request at 02:00 on 2 May gives 1 May as today and 30
    // April as yesterday.
    if (now.time.hour < 4) today.PrevDay();
    HDate yesterday = today;
    yesterday.PrevDay();
    const std::string yesterdayFile = MakeTimeCardFileName(yesterday, HTime(9, 0, 0), 4, "01");
    Files("TimeCard", 3, {yesterdayFile});
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    EXPECT_EQ(card.SetDay(3, yesterday, HTime(8, 0, 0), HTime(17, 0, 0), HTime(), HTime(), 4), 0);
    // A refused call must leave both queues empty, or the commit below would still change
    // yesterday's file.
    EXPECT_EQ(card.GetCreateQueue().GetCount() + card.GetRemoveQueue().GetCount(), 0);
    EXPECT_EQ(card.SetDay(3, today, HTime(8, 0, 0), HTime(), HTime(), HTime(12, 0, 0), 4), 1);
    CommitRun();
    // Code 01 comes from the first time and 03 from the last; the two empty times make no file.
    // The expected names stand in sorted order, as ListOf returns them.
    EXPECT_EQ(ListOf("TimeCard", 3),
              (std::vector<std::string>{yesterdayFile,
                                        MakeTimeCardFileName(today, HTime(8, 0, 0), 4, "01"),
                                        MakeTimeCardFileName(today, HTime(12, 0, 0), 4, "03")}));
}

TEST_F(MarkerFileTest, UserIDsThatNameNoUserAreRefused) {
    HTimeCardStatusFileManager& card = GetTimeCardStatusFiles();
    HWhereStatusFileManager& where = GetWhereStatusFiles();
    const HDateTime when(HDate(2026, 5, 1), HTime(9, 0, 0));
    // Zero, the first value with the top bit set, and the largest value. Every changing call
    // returns 0 for them, and reading gives "Pre", as for a user without files.
    for (uint32_t user : {0u, 0x80000000u, 0xffffffffu}) {
        EXPECT_EQ(card.Punch(user, "PIn", when.date, when.time, 4), 0) << user;
        EXPECT_EQ(card.SetDayAt(when, user, when.date, when.time, HTime(), HTime(), HTime(), 4),
                  0);
        EXPECT_EQ(card.ClearUser(user), 0);
        EXPECT_EQ(where.SetStatus(user, when, "Out"), 0);
        EXPECT_EQ(where.RemoveAll(user), 0);
        EXPECT_EQ(where.ClearUser(user), 0);
        HString state;
        HTime at;
        card.GetStatus(user, when.date, when.time, 4, state, at);
        EXPECT_STREQ(state.GetText(), "Pre");
    }
    // The casts give both managers their common base type, which the list needs in order to hold
    // them together.
    for (HStatusFileManager* manager : {static_cast<HStatusFileManager*>(&card),
                                        static_cast<HStatusFileManager*>(&where)}) {
        // Anything left in one of the three queues would be carried out on such an ID's directory
        // by a later commit.
        EXPECT_EQ(manager->GetCreateQueue().GetCount(), 0);
        EXPECT_EQ(manager->GetRemoveQueue().GetCount(), 0);
        EXPECT_EQ(manager->GetRemoveTreeQueue().GetCount(), 0);
    }
}

// The data system removes a user's marker directories when the run that
// removed the user commits; a run that fails leaves every file in place,
// also for the process's next run.
TEST_F(MarkerFileTest, UserRemovalOnlyWithTheCommit) {
    for (uint32_t user : {5u, 6u}) {
        Files("TimeCard", user, {"202605010900.01"});
        Files("Where", user, {"20260501090000.01"});
    }
    Login(0);
    ClearTimeCardUser(5);
    ClearWhereUser(5);
    GetTimeCardStatusFiles().Punch(6, "PIn", HDate(2026, 5, 2), HTime(9, 0, 0), 4);
    AbortRun();
    // An empty run that commits: had the aborted run left its queues filled, this commit would
    // remove user 5's directories and write user 6's punch of 2 May.
    Login(0);
    CommitRun();
    for (uint32_t user : {5u, 6u}) {
        EXPECT_EQ(ListOf("TimeCard", user), std::vector<std::string>{"202605010900.01"});
        EXPECT_EQ(ListOf("Where", user), std::vector<std::string>{"20260501090000.01"});
    }
    Login(0);
    ClearTimeCardUser(5);
    ClearWhereUser(5);
    CommitRun();
    EXPECT_FALSE(std::filesystem::exists(Dir("TimeCard", 5)));
    EXPECT_FALSE(std::filesystem::exists(Dir("Where", 5)));
    EXPECT_EQ(ListOf("TimeCard", 6), std::vector<std::string>{"202605010900.01"});
    EXPECT_EQ(ListOf("Where", 6), std::vector<std::string>{"20260501090000.01"});
}

TEST_F(MarkerFileTest, PersonalDraftIsMadeOnce) {
    Login(0);
    HObject* draft = GetPersonalDraft();
    ASSERT_NE(draft, nullptr);
    // The first call creates the draft and stores it under the personal object as "Draft"; the
    // second returns that same object.
    EXPECT_EQ(GetPersonalDraft(), draft);
    EXPECT_EQ(Personal()->GetObject("Draft"), draft);
}

// Tests the map on the in-memory store alone, with no run and no marker files.
class TimeCardMapTest : public MemoryStoreTest {};

TEST_F(TimeCardMapTest, OneRecordPerDate) {
    auto* map = static_cast<HTimeCardMap*>(db.CreateObject("TimeCardMap"));
    ASSERT_EQ(db.GetRoot()->SetObject("TimeCard", map), 1);
    HValue day;
    day.SetDate(HDate(2013, 5, 1));
    HObject* first = db.CreateObject("TimeCard");
    EXPECT_EQ(map->Add(day, first), 1);
    // A second record for a date is refused and the first one stays in place.
    EXPECT_EQ(map->Add(day, db.CreateObject("TimeCard")), 0);
    EXPECT_EQ(map->Lookup(day), first);
    HValue bad;
    // 30 February is no valid date, so it cannot be a key; nor can the plain number below.
    bad.SetDate(HDate(2013, 2, 30));
    EXPECT_EQ(map->Add(bad, db.CreateObject("TimeCard")), 0);
    EXPECT_EQ(map->Add(HValue(3), db.CreateObject("TimeCard")), 0);
    // The ID is taken while the record still exists. RemoveKey deletes the record itself along
    // with the map entry, so loading the ID afterwards gives null and the old pointer must not be
    // used.
    const uint32_t oid = first->GetOID();
    EXPECT_EQ(map->RemoveKey(day), 1);
    EXPECT_EQ(db.Load(oid), nullptr);
    EXPECT_EQ(map->RemoveKey(day), 0);
    EXPECT_EQ(map->Lookup(day), nullptr);
    EXPECT_STREQ(map->GetClassName(), "TimeCardMap");
}

}  // namespace
