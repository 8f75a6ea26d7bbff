/*
 * Exercises the system object, the general accessors built on it and the hooks it installs, all
 * against a scratch root directory. A system declared as a local becomes the current one until its
 * block ends, and static and free functions find it that way without being handed a pointer. The
 * fixture clears the process-wide state around each test: server context, general objects, output
 * flags and clock. The test system takes databases and children from maps the test fills, and
 * writes down its session steps so that their order can be compared.
 */
#include "server/HSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PathTestSupport.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HServerException.h"
#include "odb/HMemoryDatabase.h"
#include "server/HGeneralServer.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

// Only HServerException is turned into a number; another exception type passes through and fails
// the test. 0 stands for "nothing was thrown", so a test that expects an error must compare with a
// nonzero code.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// A general system whose databases, created objects and session steps the
// tests control and record.
class TestSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return transaction; }
    const char* GetSessionCookieName() override { return "TESTSESSION"; }
    // Keys are compared exactly, so a database registered as "Message" is not found as "message".
    // The name becomes a std::string for the lookup and must not be null.
    HDatabase* GetDatabase(const char* name) override {
        auto it = databases.find(name);
        return it == databases.end() ? nullptr : it->second;
    }
    // An unknown database gives null here and no exception, so the 502 that NewObjectInDatabase
    // raises for "NoSuchDatabase" does not start in this method.
    HObject* CreateObject(const char* className, const char* databaseName) override {
        HDatabase* database = GetDatabase(databaseName);
        return database != nullptr ? database->CreateObject(className) : nullptr;
    }
    // The test's own children come first and can stand in for a framework object of the same name;
    // other names go on to the base class.
    HObject* GetObject(const char* name) override {
        auto it = children.find(name);
        if (it != children.end()) return it->second;
        return HGeneralSystem::GetObject(name);
    }
    // The three steps are recorded without calling the base class, so nothing is committed, closed
    // or purged and the list alone shows the order.
    void CommitSession() override { steps.push_back("commitSession"); }
    void CloseSession() override { steps.push_back("closeSession"); }
    void PurgeTempFiles() override { steps.push_back("purge"); }

    HDatabase* transaction = nullptr;
    // Both maps borrow their pointers. A test therefore declares its databases before the system,
    // so that they are destroyed after it.
    std::map<std::string, HDatabase*> databases;
    std::map<std::string, HObject*> children;
    std::vector<std::string> steps;
};

// A system object that is not a general one.
class BaseOnlySystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "X"; }
};

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        HSystem::ResetFlags();
        // mkdtemp overwrites the X characters in place, which needs a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qorin_system_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // The trailing slash matters: paths below are made by plain joining, as in root_ + "page".
        root_ = std::string(dir) + "/";
        RootDirectory() = root_.c_str();
    }
    void TearDown() override {
        // The TimeStamp option moves a clock that outlives the system object, so it is set again
        // here and not left to the next test.
        HSetCurrentTime(0);
        HSystem::ResetFlags();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    std::string root_;
};

TEST_F(SystemTest, GetSystemWithoutInstanceIs501) {
    EXPECT_EQ(CodeOf([] { HSystem::GetSystem(); }), 501);
    {
        TestSystem system;
        EXPECT_EQ(HSystem::GetSystem(), &system);
    }
    // The block above has destroyed the system, and the lookup must fail again and not return the
    // dead object.
    EXPECT_EQ(CodeOf([] { HSystem::GetSystem(); }), 501);
}

TEST_F(SystemTest, IsPostAnswersByRequestMethodInAnyCase) {
    HGeneralServer server;
    TestSystem system;
    server.SetRequestMethod(HServer::kMethodGet);
    for (const char* name : {"IsPost", "ISPOST", "ispost"}) {
        const HValue& value = system.GetValue(name);
        EXPECT_EQ(value.GetType(), HValue::TYPE_INT);
        EXPECT_EQ(value.GetInt(), 0) << name;
    }
    // The same system answered 0 under GET, so the property follows the server's current request
    // method and is not fixed at construction.
    server.SetRequestMethod(HServer::kMethodPost);
    EXPECT_EQ(system.GetValue("isPost").GetInt(), 1);
}

TEST_F(SystemTest, PropertiesAndSettableProperties) {
    HGeneralServer server;
    TestSystem system;
    system.SetVersionTexts("9.0", "0", "20111116185527");
    EXPECT_STREQ(system.GetValue("Version").GetText(), "9.0");
    EXPECT_STREQ(system.GetValue("build").GetText(), "0");
    EXPECT_STREQ(system.GetValue("BuildTimestamp").GetText(), "20111116185527");
    EXPECT_EQ(system.GetValue("Release").GetInt(), 1);
    EXPECT_EQ(system.GetValue("ErrorLine").GetInt(), -1);
    EXPECT_STREQ(system.GetValue("Server").GetText(), "");
    EXPECT_STREQ(system.GetValue("ExternalFilePath").GetText(), "");
    // An unknown property reads as an empty value; nothing is thrown.
    EXPECT_EQ(system.GetValue("NoSuchProperty").GetType(), HValue::TYPE_EMPTY);

    const HValue& stamp = system.GetValue("TimeStamp");
    EXPECT_EQ(stamp.GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(stamp.GetInt(), system.GetRequestTime());
    EXPECT_EQ(system.GetValue("DateTime").GetType(), HValue::TYPE_DATETIME);

    HValue value;
    value.SetInt(10105);
    // Setting the property writes through to the server: 10105 shows up in the server's error code
    // and is read back by the property under another spelling.
    system.SetValue("error", value);
    EXPECT_EQ(server.GetErrorCode(), 10105);
    EXPECT_EQ(system.GetValue("Error").GetInt(), 10105);
    value.SetInt(0);
    system.SetValue("Holiday", value);
    EXPECT_EQ(system.GetHoliday(), 0);
    value.SetInt(1);
    // These two flags are read through static functions and so outlive this system, which is why
    // the fixture calls ResetFlags on both sides of a test.
    system.SetValue("CSV", value);
    system.SetValue("file", value);
    EXPECT_TRUE(HSystem::IsCsvOutput());
    EXPECT_TRUE(HSystem::IsFileOutput());
}

TEST_F(SystemTest, SubObjects) {
    HGeneralServer server;
    TestSystem system;
    EXPECT_EQ(system.GetObject("Session"), nullptr);
    EXPECT_EQ(system.GetObject("Nothing"), nullptr);
    EXPECT_EQ(system.GetObject("_Cookie"), nullptr);
    // The qualified call goes around the TestSystem override, which would build a std::string from
    // the null name.
    EXPECT_EQ(system.HSystem::GetObject(nullptr), nullptr);
    // The framework's objects, made by the constructor, by name in any case.
    for (const char* name : {"Cookie", "env", "WEEK", "Month", "Year", "HttpService", "Sanitize"}) {
        EXPECT_NE(system.GetObject(name), nullptr) << name;
    }
    HObject* pages = system.GetObject("pages");
    ASSERT_NE(pages, nullptr);
    // The value tells whether a page file exists: "Here" answers 1 once page/Here.html is under
    // the root, while a name without a file answers 0.
    EXPECT_EQ(pages->GetValue("NoSuchPage").GetInt(), 0);
    std::system(("mkdir -p '" + root_ + "page' && touch '" + root_ + "page/Here.html'").c_str());
    EXPECT_EQ(pages->GetValue("Here").GetInt(), 1);

    HObject* perf = system.GetObject("Perf");
    ASSERT_NE(perf, nullptr);
    EXPECT_EQ(perf->Invoke("Start", nullptr).GetType(), HValue::TYPE_EMPTY);
    const HValue& elapsed = perf->Invoke("elapse", nullptr);
    EXPECT_EQ(elapsed.GetType(), HValue::TYPE_REAL);
    // An exact 0.0 straight after Start shows that "elapse" does not measure at the moment of the
    // call. "Update" may give any figure from zero up.
    EXPECT_EQ(elapsed.GetReal(), 0.0);
    EXPECT_GE(perf->Invoke("Update", nullptr).GetReal(), 0.0);
}

// Units are 1024-based, in any case, with or without a space: "1.5 GB" is 1.5 * 1073741824 =
// 1610612736 and "20000 kb" is 20000 * 1024 = 20480000. The floor is 10 * 1048576 = 10485760,
// which also replaces negative and unreadable values.
TEST_F(SystemTest, MinimumDiskFreeSpaceKeepsOnlyReservesAboveTenMegabytes) {
    struct Case {
        const char* value;
        uint64_t reserve;
    } cases[] = {
        {"5MB", 10485760},      {"1.5 GB", 1610612736}, {"20000000", 20000000},
        {"11mb", 11534336},     {"20000 kb", 20480000}, {"10485760", 10485760},
        {"nonsense", 10485760}, {"-30GB", 10485760},    {"12 TB", 12},
    };
    for (const Case& c : cases) {
        // A fresh system for each row keeps one row's reserve from showing up in the next.
        TestSystem system;
        EXPECT_EQ(system.SetOption("MinimumDiskFreeSpace", c.value), 1);
        // Only the "12 TB" row needs this: the unit is not recognised, the number is taken as 12
        // bytes, and the floor lifts it to 10485760.
        uint64_t expected = c.reserve < 10485760 ? 10485760 : c.reserve;
        EXPECT_EQ(system.GetDiskReserveBytes(), expected) << c.value;
    }
    TestSystem system;
    system.SetOption("minimumdiskfreespace", "3 GB");
    // 3 * 1073741824 does not fit a signed 32-bit integer, so the byte count has to be wider or
    // unsigned.
    EXPECT_EQ(system.GetDiskReserveBytes(), 3221225472u);
    EXPECT_EQ(system.GetDiskReserve(), -1);
}

TEST_F(SystemTest, CheckDiskSpaceRaises103BelowTheReserve) {
    TestSystem system;
    EXPECT_NO_THROW(system.CheckDiskSpace());
    // About 4.3e15 bytes, chosen far above the free space of an ordinary disk yet well within 64
    // bits.
    system.SetOption("MinimumDiskFreeSpace", "4000000 GB");
    EXPECT_EQ(CodeOf([&] { system.CheckDiskSpace(); }), 103);
    // Only the global root changes. TearDown deletes by root_, so the scratch directory is still
    // removed.
    RootDirectory() = "/no/such/root/";
    EXPECT_NO_THROW(system.CheckDiskSpace()) << "an unreadable file system passes";
    EXPECT_EQ(system.GetValue("DiskFreeSpace").GetType(), HValue::TYPE_EMPTY);
}

// The prefix selects what is replaced: "ts." takes seconds, "da." the date alone, "tm." the time
// alone and "dt." both. Each step builds on the moment the previous one left, so their order
// matters.
TEST_F(SystemTest, TimeStampOptionMovesTheRequestTimeAndTheClock) {
    TestSystem system;
    EXPECT_EQ(system.SetOption("TimeStamp", "ts.1300000000"), 1);
    EXPECT_EQ(system.GetRequestTime(), 1300000000);
    // The moved clock keeps running, so up to two seconds may pass between setting and reading it.
    EXPECT_LE(HGetCurrentTime() - 1300000000, 2);
    HDateTime moment = system.GetRequestDateTime();

    EXPECT_EQ(system.SetOption("timestamp", "da.2011.2.3"), 1);
    EXPECT_EQ(system.GetRequestDateTime().date, HDate(2011, 2, 3));
    EXPECT_EQ(system.GetRequestDateTime().time, moment.time) << "the time of day stays";
    int32_t expected = 0;
    ASSERT_TRUE(
        HMakeTime(expected, 2011, 2, 3, moment.time.hour, moment.time.minute, moment.time.second));
    EXPECT_EQ(system.GetRequestTime(), expected);

    EXPECT_EQ(system.SetOption("TimeStamp", "tm.9.30.0"), 1);
    EXPECT_EQ(system.GetRequestDateTime().date, HDate(2011, 2, 3));
    ASSERT_TRUE(HMakeTime(expected, 2011, 2, 3, 9, 30, 0));
    EXPECT_EQ(system.GetRequestTime(), expected);

    EXPECT_EQ(system.SetOption("TimeStamp", "dt.2012.5.6.7.8.9"), 1);
    ASSERT_TRUE(HMakeTime(expected, 2012, 5, 6, 7, 8, 9));
    EXPECT_EQ(system.GetRequestTime(), expected);

    // Text without a known prefix is refused with 0, and the request time keeps its last value.
    EXPECT_EQ(system.SetOption("TimeStamp", "tomorrow"), 0);
    EXPECT_EQ(system.GetRequestTime(), expected);
    // The answer is 0 although the flag is switched on, so 0 from SetOption does not prove that an
    // option was ignored.
    EXPECT_EQ(system.SetOption("PerformanceCount", "1"), 0);
    EXPECT_TRUE(HSystem::IsPerformanceCount());
    EXPECT_EQ(system.SetOption("Unknown", "1"), 0);
}

TEST_F(SystemTest, ServerRunSeamsReachTheSystemWhileItExists) {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    {
        TestSystem system;
        ASSERT_TRUE(hooks.commitSystem && hooks.closeSystem && hooks.requestTime);
        hooks.commitSystem();
        hooks.closeSystem();
        // Commit is called before close, and the recorded steps must come in that order, with the
        // temporary files purged last.
        EXPECT_EQ(system.steps,
                  (std::vector<std::string>{"commitSession", "closeSession", "purge"}));
        EXPECT_EQ(hooks.requestTime(), system.GetRequestTime());
        hooks.setSystemOption("MinimumDiskFreeSpace", "1GB");
        EXPECT_EQ(system.GetDiskReserveBytes(), 1073741824u);
        EXPECT_EQ(std::string(hooks.baseDirectory(3).GetText()), root_ + "vesk5/tmp");
        EXPECT_TRUE(hooks.prepareTransactionDatabase && hooks.closeTransactionDatabase);
    }
    // The destructor has to empty the hooks; one left behind would call into a destroyed system.
    EXPECT_FALSE(hooks.commitSystem);
    EXPECT_FALSE(hooks.closeSystem);
    EXPECT_FALSE(hooks.requestTime);
}

TEST_F(SystemTest, GeneralAccessorsCheckTheClassAndKeepTheResult) {
    EXPECT_EQ(CodeOf([] { GetGeneralSystem(); }), 501);
    {
        BaseOnlySystem base;
        // A system exists here but has the wrong class, which gives 101, as opposed to 501 for no
        // system at all.
        EXPECT_EQ(CodeOf([] { GetGeneralSystem(); }), 101);
    }
    {
        HServer plain;
        EXPECT_EQ(CodeOf([] { GetGeneralServer(); }), 101);
    }
    HGeneralServer server;
    TestSystem system;
    EXPECT_EQ(GetGeneralSystem(), &system);
    EXPECT_EQ(GetGeneralSystem(), &system);
    EXPECT_EQ(GetGeneralServer(), &server);
}

TEST_F(SystemTest, NewObjectInDatabaseAndUsersAndGroups) {
    // The stores are static and outlive each database object, so leftovers of earlier tests are
    // dropped first.
    HMemoryDatabase::Stores().clear();
    HMemoryDatabase db;
    ASSERT_TRUE(db.Create("main", 3));
    TestSystem system;
    system.databases["Tamvik"] = &db;

    EXPECT_EQ(CodeOf([] { NewObjectInDatabase("Object", "NoSuchDatabase"); }), 502);
    HObject* created = NewObjectInDatabase("Object", "Tamvik");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetOID(), 0u);

    EXPECT_EQ(CodeOf([] { GetUserOrGroup(0, 0); }), 501) << "no Users collection";
    HTarget* root = db.GetRoot();
    auto* users = static_cast<PathTestList*>(GetOrCreateChild(root, "Users", 5, "PathTestList"));
    auto* groups = static_cast<PathTestList*>(GetOrCreateChild(root, "Groups", 5, "PathTestList"));
    // GetUserOrGroup finds its lists as children of the current system; until they are registered
    // the same call ends in 501.
    system.children["Users"] = users;
    system.children["Groups"] = groups;
    HObject* user = GetOrCreateChild(root, "U", 0, "Object");
    HObject* group = GetOrCreateChild(root, "G", 0, "Object");
    users->Add(user);
    groups->Add(group);

    EXPECT_EQ(GetUserOrGroup(user->GetOID(), 0), user);
    EXPECT_EQ(GetUserOrGroup(user->GetOID(), group->GetOID()), user) << "a user ID wins";
    EXPECT_EQ(GetUserOrGroup(0, group->GetOID()), group);
    // A group is looked up only when its ID is nonzero. With both at 0 the call searches the users
    // for 0 and fails.
    EXPECT_EQ(CodeOf([] { GetUserOrGroup(0, 0); }), 501) << "user 0 is looked for";
    EXPECT_EQ(CodeOf([&] { GetUserOrGroup(group->GetOID() + 100, 0); }), 501);
}

TEST_F(SystemTest, LoadObjectOpensTheNamedDatabaseByItsPreset) {
    HMemoryDatabase::Stores().clear();
    SetStandardBaseDirectories();
    HString path;
    HSystem::GetDatabasePath(path, "message", 0, nullptr);
    {
        // The maker may go out of scope because the store it created stays in the static table,
        // where db opens it by path.
        HMemoryDatabase maker;
        ASSERT_TRUE(maker.Create(path.GetText(), 3));
    }
    HMemoryDatabase db;
    db.SetPreset("Message", 1);
    TestSystem system;
    system.databases["Message"] = &db;
    HObject* root = system.LoadObject(1, "Message", 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetOID(), 1u);
    EXPECT_EQ(db.GetMode(), 1) << "kind 1 opens read-only";
    EXPECT_EQ(system.LoadObject(1, "Other", 0), nullptr);
    EXPECT_EQ(system.LoadObject(77, "Message", 0), nullptr);
    ResetBaseDirectories();
}

TEST_F(SystemTest, ComposeDateArgumentsStopsAtAFailingComposition) {
    TestSystem system;
    HCGIArgs& args = GetCGIArgs();
    // The first argument belongs to prefix "t", so its composition is tried, and fails, before the
    // walk gets to "d".
    args.Add("t.Hour")->value.SetInt(24);
    args.Add("t.Minute")->value.SetInt(30);
    args.Add("t")->value.SetInt(1);
    args.Add("d.year")->value.SetInt(2011);
    std::vector<std::string> composed;
    HSystem::SetDateComposer([&](const char* prefix) {
        composed.push_back(prefix);
        if (std::string(prefix) == "t") throw HServerException(10404);
    });
    system.ComposeDateArguments();
    // The composer is static and captures a local by reference, so it must be removed before this
    // test returns.
    HSystem::SetDateComposer(nullptr);
    EXPECT_EQ(composed, std::vector<std::string>{"t"}) << "the walk ends at the failure";
    // The plain "t" added above is gone although composing it failed, while arguments the walk had
    // not yet reached are kept.
    EXPECT_EQ(args.Find("t", nullptr), nullptr);
    EXPECT_NE(args.Find("t.Minute", nullptr), nullptr);
    EXPECT_NE(args.Find("d.year", nullptr), nullptr);
}

}  // namespace
