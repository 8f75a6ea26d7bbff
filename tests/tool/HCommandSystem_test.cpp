// The command server and command system in one process: values, template
// methods, accessors, user-data removal and the class registrations.

#include "server/HMimeTypes.h"
#include "tool/HCommandSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPageOutput.h"
#include "odb/HContainerList.h"
#include "odb/HObjectRegister.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "system/HArgs.h"
#include "system/HUsers.h"
#include "tool/HClassRegistrations.h"
#include "tool/HCommandServer.h"

namespace {

// Checks the command tool's server and system objects from outside, mostly by calling them through
// names, as a page script would, and reading back what changed. The fixture points the
// process-wide directories at a scratch tree. A test first writes the main database if it needs
// one, then calls System(), which builds the server on first use. Calls such as ChangeOrder take
// their input partly from HArgs and partly from the shared CGI arguments, so tests clear those
// before filling them. Hooks, logger, catalogue and page output are process-wide too, and the
// tests that change them put them back or reset them.
class CommandSystemTest : public ::testing::Test {
protected:
    // The environment variable and the process-wide objects outlive a single test, so they are
    // cleared before the new directories are set.
    void SetUp() override {
        unsetenv("REQUEST_METHOD");
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/qorin_cmdsys_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Paths in these tests are built by plain concatenation, as in root_ + "vesk5/data", so
        // root_ has to keep its trailing slash.
        root_ = std::string(dir) + "/";
        ASSERT_EQ(0, std::system(("mkdir -p " + root_ + "vesk5/data/personal").c_str()));
        ProgramDirectory().AssignChars(root_.c_str(), -1);
        RootDirectory().AssignChars(root_.c_str(), -1);
    }

    // Teardown goes in reverse: the server goes first, while the general objects and the server
    // context are still there, and the directory is deleted last.
    void TearDown() override {
        server_.reset();
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        if (std::system(("rm -rf '" + root_ + "'").c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    // The main database with "Config" (when ver >= 0) and two users.
    void MakeMainDatabase(int ver) {
        // Everything is committed and the database closed before returning, so the server later
        // opens a finished file. Call this before the test's first use of System(). A negative ver
        // leaves "Config" out altogether, which differs from storing a version of 0.
        HSQLiteDatabase db;
        std::string path = root_ + "vesk5/data/tamvik.odbx";
        ASSERT_EQ(1, db.Create(path.c_str(), 3));
        if (ver >= 0) {
            HObject* config = db.CreateObject("Object");
            config->SetInt("Ver", ver);
            ASSERT_EQ(1, db.SetRootChild(config, "Config"));
        }
        HObject* users = db.CreateObject("Users");
        ASSERT_EQ(1, db.SetRootChild(users, "Users"));
        // "Users" is created as a plain HObject, and QueryType yields its collection side, through
        // which members are added.
        auto* list = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(1, list->Add(db.CreateObject("User")));
        ASSERT_EQ(1, db.Commit(0));
        db.Close();
    }

    // Creation is delayed until the first call so that a test can prepare files and databases
    // beforehand. Later calls return the same system until server_ is reset.
    HCommandSystem& System() {
        if (!server_) server_ = std::make_unique<HCommandServer>();
        return server_->GetSystem();
    }

    std::string Text(const char* name) { return System().GetValue(name).GetText(); }

    std::string root_;
    std::unique_ptr<HCommandServer> server_;
};

// With 9000 stored in "Ver", IsVersionUp answers 1 and ODBVersion gives the stored number back as
// an integer. The names that are off differ in kind: IsASP and IsCloud answer 0, while ASPVersion
// is an empty value.
TEST_F(CommandSystemTest, ValuesOfTheTool) {
    MakeMainDatabase(9000);
    EXPECT_EQ("qorin.cgi", Text("QorinServer"));
    EXPECT_EQ("qorin.cgi", Text("workflowserver"));
    EXPECT_EQ("900120111116185527", Text("BuildVersion"));
    EXPECT_EQ(18u, Text("BuildVersion").size());
    EXPECT_EQ(1, System().GetValue("IsVersionUp").GetInt());
    EXPECT_EQ(9000, System().GetValue("ODBVersion").GetInt());
    EXPECT_EQ(HValue::TYPE_INT, System().GetValue("ODBVersion").GetType());
    EXPECT_EQ(0, System().GetValue("IsASP").GetInt());
    EXPECT_EQ(0, System().GetValue("IsCloud").GetInt());
    EXPECT_TRUE(System().GetValue("ASPVersion").IsEmpty());
    EXPECT_STREQ("9.0", System().GetVersion());
    EXPECT_STREQ("0", System().GetBuild());
}

// One step higher, at 9001, IsVersionUp is no longer 1 but an empty value, so a caller must not
// expect an integer 0 here.
TEST_F(CommandSystemTest, VersionUpOnlyBelowTheDataVersion) {
    MakeMainDatabase(9001);
    EXPECT_TRUE(System().GetValue("IsVersionUp").IsEmpty());
    EXPECT_EQ(9001, System().GetValue("ODBVersion").GetInt());
}

// The database exists but has no "Config" root child; both version values are then empty and
// nothing is thrown.
TEST_F(CommandSystemTest, NoConfigGivesEmptyVersions) {
    MakeMainDatabase(-1);
    EXPECT_TRUE(System().GetValue("ODBVersion").IsEmpty());
    EXPECT_TRUE(System().GetValue("IsVersionUp").IsEmpty());
}

// AddParameter appends and never replaces: "Color"=7 and "color"="red" both stay, which with
// "Size" makes three. Find ignores case and returns the earlier entry, hence 7. Removing "COLOR"
// drops both spellings at once and leaves only "Size".
TEST_F(CommandSystemTest, AddAndRemoveParameters) {
    HCGIArgs& args = GetCGIArgs();
    HArgs call;
    call.Add(HValue("Color"));
    call.Add(HValue(7));
    EXPECT_TRUE(System().Invoke("AddParameter", &call).IsEmpty());
    call.RemoveAll();
    call.Add(HValue("color"));
    call.Add(HValue("red"));
    System().Invoke("addparameter", &call);
    // The qualified name picks the Add of HProperties, which returns the new entry so that its
    // value can be set directly.
    args.HProperties::Add("Size")->value = HValue(3);
    ASSERT_EQ(3, args.GetCount());
    EXPECT_EQ(7, args.Find("Color", nullptr)->value.GetInt());

    HArgs one;
    one.Add(HValue("Missing"));
    System().Invoke("AddParameter", &one);  // too few: nothing
    EXPECT_EQ(3, args.GetCount());

    // The same one-element list now names a parameter that was never added, so the removal must
    // leave the count at 3.
    System().Invoke("RemoveParameter", &one);
    EXPECT_EQ(3, args.GetCount());
    HArgs name;
    name.Add(HValue("COLOR"));
    System().Invoke("RemoveParameter", &name);
    ASSERT_EQ(1, args.GetCount());
    EXPECT_STREQ("Size", args.GetAt(args.GetHeadPosition())->name.GetText());
}

class StoredListTest : public CommandSystemTest {
protected:
    // The base SetUp has to run first, because it creates the root_ directory in which lists.odbx
    // is placed.
    void SetUp() override {
        CommandSystemTest::SetUp();
        std::string path = root_ + "lists.odbx";
        ASSERT_EQ(1, db_.Create(path.c_str(), 3));
        values_ = static_cast<HValues*>(db_.CreateObject("Items"));
        ASSERT_EQ(1, db_.SetRootChild(values_, "Values"));
        list_ = static_cast<HContainerList*>(db_.CreateObject("List"));
        ASSERT_EQ(1, db_.SetRootChild(list_, "List"));
        for (int i = 0; i < 3; ++i) {
            HObject* member = db_.CreateObject("Object");
            ASSERT_EQ(1, list_->Add(member));
            // The IDs are kept in insertion order, so oids_[0] to oids_[2] stand for the starting
            // order in the expectations below.
            oids_.push_back(static_cast<HPersist*>(member)->GetOID());
        }
    }
    // The database is closed before the base class deletes the directory that holds its file.
    void TearDown() override {
        db_.Close();
        CommandSystemTest::TearDown();
    }

    std::vector<std::string> Values() {
        std::vector<std::string> out;
        for (int i = 0; i < values_->GetCount(); ++i) out.push_back(values_->GetAt(i).GetText());
        return out;
    }
    std::vector<uint32_t> Members() {
        std::vector<uint32_t> out;
        HIterator* it = list_->GetIterator();
        while (it->HasNext()) out.push_back(static_cast<HPersist*>(it->GetNext())->GetOID());
        return out;
    }
    // The wanted order travels as repeated CGI arguments called "Order", while the call itself
    // passes only the list and the argument name. That name is given as "order" on purpose, to
    // show that the lookup ignores case.
    void Order(const std::vector<const char*>& names) {
        GetCGIArgs().RemoveAll();
        for (const char* n : names) GetCGIArgs().HProperties::Add("Order")->value = HValue(n);
        HArgs call;
        call.Add(HValue(static_cast<HObject*>(values_)));
        call.Add(HValue("order"));
        System().Invoke("ChangeOrderAll", &call);
    }

    HSQLiteDatabase db_;
    HValues* values_ = nullptr;
    HContainerList* list_ = nullptr;
    std::vector<uint32_t> oids_;
};

// Named values come first in the order of the request, and the rest follow in their old order. For
// {"C", "C", "A"} the first C is taken, the second finds no C left, A is taken next and B is
// appended, giving C, A, B. An unknown name such as Z is skipped.
TEST_F(StoredListTest, ChangeOrderAllFollowsTheArgumentsAndLosesNoValue) {
    struct Case {
        std::vector<const char*> request;
        std::vector<std::string> result;
    };
    const Case cases[] = {
        {{"C", "A", "B"}, {"C", "A", "B"}},
        {{"A", "B", "C"}, {"A", "B", "C"}},
        {{"B"}, {"B", "A", "C"}},            // only some: the rest follow
        {{"C", "C", "A"}, {"C", "A", "B"}},  // named twice
        {{"Z", "B"}, {"B", "A", "C"}},       // not in the list
        {{}, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        values_->RemoveAll();
        for (const char* v : {"A", "B", "C"}) values_->Add(HValue(v));
        Order(c.request);
        EXPECT_EQ(c.result, Values());
    }
}

// A collection behaves the other way round from a value list: named members go behind the unnamed
// ones. From 0, 1, 2 the request 1, 0 first gives 0, 2, 1 and then 2, 1, 0.
TEST_F(StoredListTest, ChangeOrderAllOnACollectionMovesNamedMembersToTheTail) {
    GetCGIArgs().RemoveAll();
    for (uint32_t oid : {oids_[1], oids_[0]}) {
        GetCGIArgs().HProperties::Add("id")->value = HValue(static_cast<int32_t>(oid));
    }
    HArgs call;
    call.Add(HValue(static_cast<HObject*>(list_)));
    call.Add(HValue("ID"));
    System().Invoke("ChangeOrderAll", &call);
    EXPECT_EQ((std::vector<uint32_t>{oids_[2], oids_[1], oids_[0]}), Members());
}

TEST_F(StoredListTest, ChangeOrderByArguments) {
    // The flags are positional after the list and the ID: up, down, top, bottom. Each call works
    // on the order left by the one before, so the expectations below form a chain and cannot be
    // rearranged separately.
    auto call = [&](uint32_t oid, std::vector<const char*> flags) {
        HArgs args;
        args.Add(HValue(static_cast<HObject*>(list_)));
        args.Add(HValue(static_cast<int32_t>(oid)));
        for (const char* f : flags) args.Add(HValue(f));
        System().Invoke("ChangeOrder", &args);
    };
    call(oids_[1], {"1"});  // up
    EXPECT_EQ((std::vector<uint32_t>{oids_[1], oids_[0], oids_[2]}), Members());
    call(oids_[1], {"", "1"});  // down
    EXPECT_EQ((std::vector<uint32_t>{oids_[0], oids_[1], oids_[2]}), Members());
    call(oids_[2], {"", "", "1"});  // top
    EXPECT_EQ((std::vector<uint32_t>{oids_[2], oids_[0], oids_[1]}), Members());
    call(oids_[2], {"", "", "", "1"});  // bottom
    EXPECT_EQ((std::vector<uint32_t>{oids_[0], oids_[1], oids_[2]}), Members());
    call(0, {"1"});  // ID 0 does nothing
    call(oids_[2], {"", "", "", ""});
    EXPECT_EQ((std::vector<uint32_t>{oids_[0], oids_[1], oids_[2]}), Members());

    // Two arguments: the direction comes from the names Up, Down, Top, Bottom.
    GetCGIArgs().RemoveAll();
    // With no flags passed, the name of the CGI argument alone selects the move; member 2 goes
    // from the end to the front.
    GetCGIArgs().HProperties::Add("Top")->value = HValue(1);
    call(oids_[2], {});
    EXPECT_EQ((std::vector<uint32_t>{oids_[2], oids_[0], oids_[1]}), Members());
}

TEST_F(CommandSystemTest, AccessorsAnswerTheProcessObjects) {
    HCommandSystem& system = System();
    EXPECT_EQ(&system, GetCommandSystem());
    EXPECT_EQ(server_.get(), GetCommandServer());
    EXPECT_STREQ("qorin.cgi", server_->GetScriptName());
    EXPECT_STREQ("QorinIndex", server_->GetDefaultPageName());
    EXPECT_STREQ("vesk5/page/", server_->GetPageDirectory());
    EXPECT_STREQ("vesk5/page/binary/", server_->GetBinaryDirectory());
    EXPECT_EQ(&system.GetInstalledModules(), system.GetObject("modules"));
    // The MIME object works through its values: setting FileName makes Type answer for that name's
    // extension.
    HObject* mime = system.GetObject("MIME");
    ASSERT_NE(nullptr, dynamic_cast<HMIMEFile*>(mime));
    mime->SetValue("FileName", HValue("a.txt"));
    EXPECT_STREQ("text/plain", mime->GetValue("Type").GetText());
    // Once the server is destroyed, GetCommandSystem throws instead of returning null.
    server_.reset();
    EXPECT_THROW(GetCommandSystem(), HServerException);
}

TEST_F(CommandSystemTest, FooterNamesVersionAndBuild) {
    // Called only to create server_, which WriteFooter needs below.
    System();
    FILE* out = std::tmpfile();
    ASSERT_NE(nullptr, out);
    HPageOutput::Instance().SetStream(out);
    server_->WriteFooter();
    // The stream is flushed and rewound because the same FILE is written and then read.
    std::fflush(out);
    std::rewind(out);
    char text[256] = {};
    size_t n = std::fread(text, 1, sizeof(text) - 1, out);
    // The shared page output lets go of the stream before fclose, so it never holds a closed FILE.
    HPageOutput::Instance().Reset();
    std::fclose(out);
    const std::string written(text, n);
    // Position 0 means the output starts with this text. The trailing "9.0.0" is version "9.0" and
    // build "0" joined by a dot.
    EXPECT_EQ(0u, written.find("Brenla Tamvik command line tool for 9.0.0")) << written;
}

TEST_F(CommandSystemTest, RemoveUserDataLogsTheUserOutFirst) {
    MakeMainDatabase(9001);
    HCommandSystem& system = System();
    auto* users = static_cast<HCollection*>(system.GetObject("Users")->QueryType(HTYPE_COLLECTION));
    auto* user = dynamic_cast<HTarget*>(users->GetHead());
    ASSERT_NE(nullptr, user);
    // Someone must be logged in first, otherwise the hooks' checks that nobody is logged in would
    // prove nothing.
    system.SetLoginUser(user);
    std::vector<uint32_t> cleared;
    // The modules' registrations come back afterwards: later tests of this
    // program rely on them.
    const HCommandSystemHooks registered = HCommandSystem::Hooks();
    // Hooks() is shared by the whole process and these lambdas capture locals by reference, so
    // they must be replaced again before this test returns.
    HCommandSystem::Hooks().removeUserAddressCards = [&](uint32_t id) {
        EXPECT_FALSE(GetCommandSystem()->IsLoggedIn());
        cleared.push_back(id);
    };
    // The schedule's removal runs while "Users" still lists the user, and
    // only for a user removed alone.
    std::vector<uint32_t> events;
    HCommandSystem::Hooks().removeUserEvents = [&](uint32_t id) {
        EXPECT_FALSE(GetCommandSystem()->IsLoggedIn());
        EXPECT_NE(0, users->ContainsOID(id));
        events.push_back(id);
    };
    system.RemoveUserData(user->GetOID());
    EXPECT_FALSE(system.IsLoggedIn());
    EXPECT_EQ(std::vector<uint32_t>{user->GetOID()}, cleared);
    EXPECT_EQ(std::vector<uint32_t>{user->GetOID()}, events);
    EXPECT_TRUE(system.GetRemoveSideFile());
    // The user's data files are deleted only at commit.
    ASSERT_EQ(1, system.GetFileActions().GetCount());
    EXPECT_EQ(HServerFileAction::kDelete,
              system.GetFileActions().GetAt(system.GetFileActions().GetHeadPosition())->kind);

    cleared.clear();
    // Both users reach the address card hook, hence 2. The events list was not cleared, so its
    // size of 1 is still the single removal above and shows that the event hook did not run here.
    system.RemoveAllUserData();
    EXPECT_EQ(2u, cleared.size());
    EXPECT_EQ(1u, events.size());
    HCommandSystem::Hooks() = registered;
}

// Needs no fixture, since the objects are created without a database. The expected count and the
// last index, 60 and 59, have to change together when the table grows.
TEST(ClassRegistrations, TableMatchesTheRegistry) {
    int32_t count = 0;
    const HClassRegistration* table = GetToolClassRegistrations(&count);
    ASSERT_EQ(60, count);
    EXPECT_STREQ("Access", table[0].storedClassName);
    EXPECT_STREQ("NoticeHistory", table[59].storedClassName);
    int32_t missing = 0;
    for (int32_t i = 0; i < count; ++i) {
        HPersist* made = HObjectRegisterBase::CreateByName(nullptr, table[i].storedClassName);
        // A registration the table calls missing must really be missing, and
        // one it names must exist, so the list stays true as modules land.
        EXPECT_EQ(table[i].registeredIn != nullptr, made != nullptr) << table[i].className;
        if (made != nullptr) {
            EXPECT_STREQ(table[i].storedClassName, made->GetClassName());
        }
        // The test owns what CreateByName returned; deleting null for an unregistered class has no
        // effect.
        delete made;
        if (table[i].registeredIn == nullptr) ++missing;
    }
    EXPECT_EQ(missing, CountMissingClassRegistrations());
}

}  // namespace

namespace {

// Before anything else the command server switches the system log off, and
// it gives the message catalogue the resource directory of the root.
TEST_F(CommandSystemTest, RunSwitchesTheSystemLogOffAndSetsTheCatalogueDirectories) {
    // Logger and catalogue may survive from an earlier test, so both are dropped here to be set up
    // again from this test's directories.
    HLogger::Reset();
    DestroyMessageCatalog();
    ASSERT_EQ(0,
              std::system(("mkdir -p " + root_ + "vesk5/res " + root_ + "vesk5/data/log").c_str()));
    ASSERT_EQ(0,
              std::system(("printf 'Name=Tool\\n' > " + root_ + "vesk5/res/logger.ini").c_str()));
    // The settings turn the UserDelete entry on, so a missing log below comes from the server's
    // switch and not from the configuration.
    ASSERT_EQ(0, std::system(("printf '[Global]\\nStoreLimit=00\\n[System]\\nUserDelete=1\\n' > " +
                              root_ + "vesk5/data/log/logger.ini")
                                 .c_str()));
    setenv("REQUEST_METHOD", "GET", 1);  // the run ends after its set-up
    server_ = std::make_unique<HCommandServer>();
    // argv[0] points into this string, so it has to live until Run returns.
    std::string program = root_ + "RepairDBNotification";
    char* argv[] = {program.data(), nullptr};
    server_->Run(1, argv);
    unsetenv("REQUEST_METHOD");

    EXPECT_FALSE(HLogger::Instance()->IsOpen());
    WriteSystemLog("System", "UserDelete", "%s", "x");
    EXPECT_FALSE(HLogger::Instance()->Flush());
    struct stat info {};
    // A failing stat shows that not even the log directory was created, although an entry was
    // written and flushed.
    EXPECT_NE(0, stat((root_ + "vesk5/log").c_str(), &info));

    EXPECT_EQ(std::string(RootDirectory().GetText()) + "vesk5/res",
              GetMessageCatalog()->GetPrimaryDirectory().GetText());
    EXPECT_STREQ("", GetMessageCatalog()->GetSecondaryDirectory().GetText());
    // The resource file holds a single Name line without a section, and the longer dotted key is
    // still answered from it.
    EXPECT_STREQ("Tool", GetMessageText("Logger.System.UserDelete.Name"));
    // Dropped again so that later tests do not keep a logger or catalogue tied to a directory that
    // TearDown deletes.
    HLogger::Reset();
    DestroyMessageCatalog();
}

}  // namespace
