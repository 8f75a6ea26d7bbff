// The database application's files kept by the data system: the empty file
// of a new database (read back with Python's sqlite3 and the row reader),
// the open-file map, closing files, the removal at commit, and the drafts'
// hour-group buckets under a set clock.

#include "system/HDBApplicationFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "SettingsTestSupport.h"
#include "odb/HObjectPath.h"
#include "server/HServerException.h"

using namespace settings_test;
using logintest::CodeOf;

namespace {

namespace fs = std::filesystem;

// Creates, opens, closes and removes application files through the data system, then checks the
// result from outside with the sqlite3 shell, a Python row reader and the file system. Shell runs
// those tools and returns what they print, so an empty result can also mean that a tool did not
// start. The fixture's hooks know the databases 7 and 8 and count how often they are asked. Tests
// that must prove that something reached the disk close the system and start a new run before
// reading it back. The last test leaves the files and follows the drafts through the hours.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // The exit status is dropped; the tests judge a command by its output.
    pclose(pipe);
    return out;
}

std::string SourceDir() {
    const std::string self = __FILE__;
    // Cuts the compiled path of this source before its test directory: "/src/tests/system/X.cpp"
    // gives "/src". The path has to contain "/tests/system/" for this.
    return self.substr(0, self.rfind("/tests/system/"));
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DBApplicationFilesTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        server_ = std::make_unique<logintest::TestGeneralServer>();
        // The request method matters here: opening with kind 0 under GET gives a read-only file.
        server_->SetMethod(HServer::kMethodGet);
        userSpecs = {{{{"Name", "Taro"}}, {}}};
        MakeSystem();
        HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
        // Counting the calls lets a test show that an ID was not even looked up.
        hooks.findDBDatabase = [this](uint32_t id) -> HObject* {
            ++lookups_;
            return id == 7 || id == 8 ? Root("Tamvik") : nullptr;
        };
        hooks.forgetDBDatabaseInner = [this](HObject*) { ++forgotten_; };
    }
    void TearDown() override {
        // Files still open are closed while the system and its server exist; the check covers a
        // SetUp that ended before the system was made.
        if (system_) system_->Close();
        system_.reset();
        server_.reset();
        SettingsFixture::TearDown();
    }
    std::string FilePath(uint32_t id) {
        return root_ + "vesk5/data/db/" + std::to_string(id) + ".dbmx";
    }
    // The root children of a file as the row reader decodes them.
    std::string RootChildren(const std::string& path) {
        // Row 1 of the main table is the root object. The names of its children are printed as a
        // sorted Python list, which is why the expected text has brackets and a line end.
        return Shell(
            "python3 -c 'import sys,sqlite3; sys.path.insert(0, sys.argv[1]); "
            "import sample_reader as r; db = sqlite3.connect(sys.argv[2]); "
            "rows = {o: bytes(b) for o, b in db.execute(\"SELECT oid, object_data FROM "
            "vesk_main\")}; print(sorted(r.target(rows[1])[2]))' " +
            SourceDir() + "/tests/e2e " + path);
    }

    std::unique_ptr<logintest::TestGeneralServer> server_;
    int lookups_ = 0;
    int forgotten_ = 0;
};

TEST_F(DBApplicationFilesTest, EmptyFileKeepsTheOldOneAsBackup) {
    // 0 is no database ID, and no file is made for it.
    EXPECT_EQ(0, CreateEmptyDatabaseFile(0));
    fs::create_directories(root_ + "vesk5/data/db");
    // The old file need not be a database: it is kept byte for byte under a name ending in the
    // process ID, for example "7.dbmx-bak1234".
    std::ofstream(FilePath(7), std::ios::binary) << "old contents";
    ASSERT_EQ(1, CreateEmptyDatabaseFile(7));
    const std::string backup = FilePath(7) + "-bak" + std::to_string(getpid());
    EXPECT_EQ("old contents", ReadAll(backup));
    EXPECT_EQ("['Database']\n", RootChildren(FilePath(7)));
    EXPECT_EQ("ok\n", Shell("sqlite3 " + FilePath(7) + " 'PRAGMA integrity_check'"));
    // A fresh tree without the directory, and no temporary file left.
    ASSERT_EQ(1, CreateEmptyDatabaseFile(9));
    EXPECT_EQ("['Database']\n", RootChildren(FilePath(9)));
    for (const auto& entry : fs::directory_iterator(root_ + "vesk5/data/db")) {
        EXPECT_EQ(std::string::npos, entry.path().string().find(".tmp")) << entry.path();
    }
}

TEST_F(DBApplicationFilesTest, OpenFilesAreKeptByIDAndClosedOnRequest) {
    ASSERT_EQ(1, CreateEmptyDatabaseFile(7));
    ASSERT_EQ(1, CreateEmptyDatabaseFile(8));
    EXPECT_EQ(nullptr, system_->OpenDBApplication(0, 0));
    EXPECT_EQ(nullptr, system_->OpenDBApplication(5, 0)) << "no file";
    // A reference to the system's own map, so the sizes checked below follow each opening and
    // closing.
    auto& files = system_->GetOpenApplicationFiles();
    EXPECT_TRUE(files.empty());

    system_->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
    HObject* first = system_->OpenDBApplication(7, -1);
    ASSERT_NE(nullptr, first);
    // The file is found by its ID and the asked kind no longer matters: it stays writable although
    // this call asks for reading only.
    EXPECT_EQ(first, system_->OpenDBApplication(7, HQorinDataSystem::kKindReadOnly));
    ASSERT_EQ(1u, files.size());
    EXPECT_GE(files[7]->GetMode(), HDatabase::kReadWrite) << "kind -1 is the application's kind";
    HObject* other = system_->OpenDBApplication(8, 0);
    EXPECT_EQ(HDatabase::kReadOnly, files[8]->GetMode()) << "a GET request reads";
    EXPECT_EQ(7u, system_->FindDBIDByObject(first));
    EXPECT_EQ(8u, system_->FindDBIDByObject(other));
    // An object that lies in no open application file belongs to ID 0.
    EXPECT_EQ(0u, system_->FindDBIDByObject(Root("Tamvik")));

    EXPECT_EQ(0, system_->CloseDBApplication(5));
    EXPECT_EQ(0, lookups_) << "a file not open is not looked up";
    // Closing looks the database up and has its cached inner object forgotten, once for the one
    // file closed.
    EXPECT_EQ(1, system_->CloseDBApplication(7));
    EXPECT_EQ(1, forgotten_);
    EXPECT_EQ(1u, files.size());
    // The result tells whether a template was found, not whether the file was closed: it is 0
    // here, yet the map is empty afterwards.
    EXPECT_EQ(0, system_->CloseDBTemplateFile(8)) << "no template list";
    EXPECT_TRUE(files.empty());

    // A file without the root child "Database" is closed again.
    {
        // The block makes a valid database file that has nothing under its root, and closes it
        // before the system tries to open it.
        HSQLiteDatabase db;
        ASSERT_EQ(1, db.Create((root_ + "vesk5/data/db/6.dbmx").c_str(), 3));
        db.Close();
    }
    EXPECT_EQ(nullptr, system_->OpenDBApplication(6, 0));
    EXPECT_TRUE(files.empty());
    // A database the application does not know.
    HDataSystemContext::Instance().Hooks().findDBDatabase = [](uint32_t) { return nullptr; };
    // Opening does not ask the hook, so it succeeds for an unknown database; closing does ask, and
    // reports 501.
    ASSERT_NE(nullptr, system_->OpenDBApplication(7, 0));
    EXPECT_EQ(501, CodeOf([&] { system_->CloseDBApplication(7); }));
}

TEST_F(DBApplicationFilesTest, TemplateFilesForgetTheirTemplate) {
    ASSERT_EQ(1, CreateEmptyDatabaseFile(8));
    // Any stored object will do as the template, because the hooks compare it by identity alone.
    HObject* templateObject = Root("Config");
    int forgot = 0;
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.getDBTemplates = [this] { return Root("Tamvik"); };
    hooks.findDBTemplate = [&](HObject*, uint32_t id) {
        return id == 8 ? templateObject : nullptr;
    };
    hooks.forgetDBTemplateInner = [&](HObject* object) { forgot += object == templateObject; };
    EXPECT_EQ(0, system_->CloseDBTemplateFile(8)) << "not open";
    ASSERT_NE(nullptr, system_->OpenDBApplication(8, 0));
    EXPECT_EQ(1, system_->CloseDBTemplateFile(8));
    EXPECT_EQ(1, forgot);
}

TEST_F(DBApplicationFilesTest, RemovedFilesGoAtCommit) {
    ASSERT_EQ(1, CreateEmptyDatabaseFile(7));
    // A file beside the database, with the same name plus ".mrr", has to go together with it.
    const std::string side = FilePath(7) + ".mrr";
    std::ofstream(side) << "x";
    const std::string directory = root_ + "vesk5/file/DB/7";
    fs::create_directories(directory + "/sub");
    std::ofstream(directory + "/sub/a.txt") << "a";
    // A link inside the directory is removed, never followed.
    fs::create_directories(root_ + "keep");
    std::ofstream(root_ + "keep/b.txt") << "b";
    fs::create_directory_symlink(root_ + "keep", directory + "/link");

    // A second database deleted in the same run goes too, not only the last.
    ASSERT_EQ(1, CreateEmptyDatabaseFile(8));
    fs::create_directories(root_ + "vesk5/file/DB/8");

    system_->RemoveDBApplicationFiles(7);
    system_->RemoveDBApplicationFiles(8);
    // Asking again for 7 must not list it twice; the pending IDs keep the order of the first
    // requests.
    system_->RemoveDBApplicationFiles(7);
    EXPECT_EQ((std::vector<uint32_t>{7, 8}), system_->GetPendingDBApplicationRemovals());
    EXPECT_TRUE(fs::exists(FilePath(7))) << "nothing before the commit";
    system_->Commit();
    EXPECT_FALSE(fs::exists(FilePath(7)));
    EXPECT_FALSE(fs::exists(side));
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_FALSE(fs::exists(FilePath(8)));
    EXPECT_FALSE(fs::exists(root_ + "vesk5/file/DB/8"));
    EXPECT_TRUE(fs::exists(root_ + "keep/b.txt"));
    EXPECT_TRUE(system_->GetPendingDBApplicationRemovals().empty());

    // A file made again under a removed ID survives the next commit; a
    // directory that is a link is not followed.
    ASSERT_EQ(1, CreateEmptyDatabaseFile(7));
    // Shows that the first commit emptied the pending list: a 7 left in it would delete the new
    // file.
    system_->Commit();
    EXPECT_TRUE(fs::exists(FilePath(7)));
    fs::create_directories(root_ + "vesk5/file/DB");
    // Here the database's directory itself is the link, whereas above the link lay inside it.
    fs::create_directory_symlink(root_ + "keep", root_ + "vesk5/file/DB/9");
    system_->RemoveDBApplicationFiles(9);
    system_->Commit();
    EXPECT_TRUE(fs::exists(root_ + "keep/b.txt"));
}

// A change the system cannot write (a lowered file-size limit stands in for
// a full disk), whether its COMMIT comes with the run's commit or with the
// close of the file: 403, and the file holds what it held before (read back
// by the sqlite3 shell). Without the limit the same change is stored.
TEST_F(DBApplicationFilesTest, RefusedCommitReports403AndKeepsTheFile) {
    // The two cases differ only in the step that ends the change, so that step is kept as a
    // function and runs both with the limit and without it.
    struct Case {
        const char* name;
        std::function<void(HQorinDataSystem&, HDatabase&)> end;
    };
    const Case cases[] = {
        {"the run's commit", [](HQorinDataSystem& system, HDatabase&) { system.Commit(); }},
        {"the file's close",
         [](HQorinDataSystem& system, HDatabase& file) {
             // This commit has to succeed even under the limit; the refusal must come from closing
             // the file.
             ASSERT_EQ(1, file.Commit(0));
             system.CloseDBApplication(7);
         }},
    };
    // The rows are printed in hexadecimal and in OID order, so that two states of the file can be
    // compared as plain text.
    const std::string dump = "sqlite3 " + FilePath(7) +
                             " 'PRAGMA integrity_check' 'SELECT oid, hex(object_data) FROM "
                             "vesk_main ORDER BY oid'";
    const std::string note(40000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so that the second case starts from an empty file and not from the note
        // stored by the first.
        fs::remove(FilePath(7));
        ASSERT_EQ(1, CreateEmptyDatabaseFile(7));
        const std::string before = Shell(dump);
        // The dump has to start with "ok". Otherwise two empty outputs, as from a missing sqlite3,
        // would count as an unchanged file.
        ASSERT_EQ(0u, before.rfind("ok\n", 0)) << before;
        system_->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        HObject* database = system_->OpenDBApplication(7, -1);
        ASSERT_NE(nullptr, database);
        database->SetString("Note", note.c_str());
        HDatabase& file = *system_->GetOpenApplicationFiles()[7];
        // Neither 0 nor 403, so a block that set no code cannot pass for either outcome.
        int32_t code = -1;
        {
            test_components::LoweredFileSizeLimit limit(1);
            ASSERT_TRUE(limit.IsLowered());
            code = CodeOf([&] { c.end(*system_, file); });
        }
        EXPECT_EQ(403, code);
        // Closing may be refused once more after the failed write. Its code does not matter here;
        // the dump that follows decides.
        CodeOf([&] { system_->Close(); });
        EXPECT_EQ(before, Shell(dump));

        NewRun();
        system_->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        database = system_->OpenDBApplication(7, -1);
        ASSERT_NE(nullptr, database);
        // Read in a new run, so this is the state of the file and not an object left in memory.
        EXPECT_TRUE(database->GetValue("Note").IsEmpty());
        database->SetString("Note", note.c_str());
        EXPECT_EQ(0, CodeOf([&] { c.end(*system_, *system_->GetOpenApplicationFiles()[7]); }));
        system_->Close();
        NewRun();
        // Once more in a new run, and opened for reading, so the note can come only from the file.
        database = system_->OpenDBApplication(7, 0);
        ASSERT_NE(nullptr, database);
        EXPECT_EQ(note, database->GetValue("Note").GetText());
        system_->Close();
        NewRun();
    }
}

TEST_F(DBApplicationFilesTest, DraftsRotateByHourGroup) {
    HObject* user = GetChildByOID(Root("Users"), userIDs[0], 0);
    system_->SetLoginUser(static_cast<HTarget*>(user->QueryType(HTYPE_TARGET)));
    // Being signed in is not enough: the request has to name the draft's "SSID" as well.
    EXPECT_EQ(nullptr, system_->GetDraftObject()) << "no SSID";
    // 10:00 in Tokyo: hour group 10 % 3 + 1 = 2.
    HSetCurrentTime(kRunTime + 3600);
    Arg("SSID", "3old");
    HObject* old = system_->GetDraftObject();
    ASSERT_NE(nullptr, old);
    HObject* draft = Root("Personal")->GetObject("Draft");
    ASSERT_NE(nullptr, draft->GetObject("3"));
    // The bucket follows the first character of the "SSID", not the clock: "3old" lies in bucket
    // "3" although the hour group is 2.
    EXPECT_EQ(old, draft->GetObject("3")->GetObject("3old"));

    GetCGIArgs().RemoveAll();
    Arg("SSID", "2new");
    Arg("DRKey", "k1");
    // With a "DRKey" the draft is a child of the "SSID" object. This SSID belongs to the current
    // group 2, so the call also clears bucket 3, the next one in turn, where "3old" was.
    HObject* keyed = system_->GetDraftObject();
    HObject* ssid = draft->GetObject("2")->GetObject("2new");
    ASSERT_NE(nullptr, ssid);
    EXPECT_EQ(keyed, ssid->GetObject("k1"));
    EXPECT_EQ(nullptr, draft->GetObject("3")) << "the next group's drafts go in the own hour";

    // With the key still in the request just that one draft goes. The second removal, without a
    // key, takes the whole "SSID" object.
    system_->RemoveDraftObject();
    EXPECT_EQ(nullptr, ssid->GetObject("k1"));
    EXPECT_NE(nullptr, draft->GetObject("2")->GetObject("2new"));
    GetCGIArgs().RemoveAll();
    Arg("SSID", "2new");
    system_->RemoveDraftObject();
    EXPECT_EQ(nullptr, draft->GetObject("2")->GetObject("2new"));
    GetCGIArgs().RemoveAll();
    system_->SetLoginUser(nullptr);
}

}  // namespace
