// The catalogue of user-defined databases: a new database's file read back
// with the sqlite3 shell and the record reader, the values of an entry, the
// inner object's cache, and deleting databases in passes with their files
// and system-log lines (read with Python's csv module).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"
#include "VESKTools/HSystemLog.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

namespace fs = std::filesystem;

using CatalogueTest = DBFixture;

TEST_F(CatalogueTest, NewDatabaseFileHoldsOnlyItsRootAndVersion) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    REQUIRE_COMPONENT(std::system("sqlite3 -version >/dev/null 2>&1") == 0, "sqlite3 shell");
    HDBDatabase* entry = AddDatabaseToFolder(Folder());
    const uint32_t did = entry->GetOID();
    ASSERT_NE(0u, did);
    entry->CreateInner();
    // The entry and the folder know each other.
    EXPECT_EQ(Folder(), GetDBParent(did));
    EXPECT_TRUE(Collection(static_cast<HTarget*>(Folder()->QueryType(HTYPE_TARGET))
                               ->GetRelationOfKind("Databases", 2))
                    ->ContainsOID(did));
    EXPECT_EQ(entry, HDBApplication::FindDatabase(did));
    EXPECT_EQ(nullptr, HDBApplication::FindDatabase(did + 1000));
    HString path;
    EXPECT_EQ(DatabaseFile(did), HDBDatabase::GetFilePath(path, did));
    CommitRun();

    EXPECT_EQ("ok\n", CommandOutput("sqlite3 '" + DatabaseFile(did) + "' 'PRAGMA integrity_check'"));
    // Every row through the record reader.
    const std::string rows = CommandOutput(
        "python3 -c \"import sqlite3,subprocess,sys,tempfile\n"
        "d=sqlite3.connect(sys.argv[1])\n"
        "for oid,blob in d.execute('SELECT oid, object_data FROM vesk_main ORDER BY oid'):\n"
        "  f=tempfile.NamedTemporaryFile(delete=False); f.write(bytes(blob)); f.close()\n"
        "  print(subprocess.run(['python3',sys.argv[2],f.name],capture_output=True,text=True)"
        ".stdout,end='')\n\" '" +
        DatabaseFile(did) + "' '" + SourceDir() + "/tests/odb/record_reader.py'");
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = rows.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = rows.substr(start, end - start);
        if (line.rfind("capacity", 0) == 0) {
            lines.push_back(line.substr(line.find(" oid")));
        } else if (line.rfind("filler", 0) != 0) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ((std::vector<std::string>{" oid 1 class Object", "object Database 2", "relations 0",
                                        " oid 2 class Object", "property Version string 9.0",
                                        "relations 0"}),
              lines)
        << rows;
}

TEST_F(CatalogueTest, SizesAndRecordWord) {
    const uint32_t did = NewDatabase("Sizes");
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    EXPECT_EQ(HValue::TYPE_INT, entry->GetValue("Size").GetType());
    EXPECT_EQ(entry->GetFileSize(), entry->GetValue("size").GetInt());
    EXPECT_EQ(1, entry->Close().GetInt());

    // 1,572,864 bytes are 1.5 MiB exactly.
    fs::resize_file(DatabaseFile(did), 1572864);
    EXPECT_EQ(1572864, entry->GetValue("Size").GetInt());
    EXPECT_EQ(HValue::TYPE_REAL, entry->GetValue("SizeMB").GetType());
    EXPECT_EQ(1.5, entry->GetValue("SizeMB").GetReal());
    fs::remove(DatabaseFile(did));
    EXPECT_EQ(HValue::TYPE_EMPTY, entry->GetValue("Size").GetType());
    EXPECT_EQ(HValue::TYPE_EMPTY, entry->GetValue("SizeMB").GetType());
    EXPECT_EQ(-1, entry->GetFileSize());
    EXPECT_EQ(401, logintest::CodeOf([&] { entry->GetObject("Inner"); }));

    const uint32_t other = NewDatabase("Units");
    HDBDatabase* units = HDBApplication::GetDatabaseOrThrow(other);
    HObject* inner = units->GetObject("Inner");
    struct Case {
        const char* option;
        const char* string;
        std::string unit;
    };
    const std::string record = "\x83\x8c\x83\x52\x81\x5b\x83\x68";  // "レコード"
    const Case cases[] = {
        {"Item", "Row", "Item"},
        {nullptr, "Row", "Row"},
        {"", "", record},
        {nullptr, nullptr, record},
    };
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> values[] = {{"UnitOption", c.option},
                                                              {"UnitString", c.string}};
        for (const auto& [key, text] : values) {
            if (text != nullptr) {
                inner->SetString(key, text);
            } else {
                inner->RemoveValue(key);
            }
        }
        EXPECT_EQ(c.unit, units->GetValue("Unit").GetText());
        EXPECT_EQ(c.unit + "\x94\xd4\x8d\x86", units->GetValue("UnitNumber").GetText());  // "番号"
    }
    units->SetString("Memo", "kept");
    EXPECT_STREQ("kept", units->GetValue("Memo").GetText());
    EXPECT_EQ(501, logintest::CodeOf([] { HDBDatabase::GetInner(999999, 0); }));
}

TEST_F(CatalogueTest, InnerIsCachedUntilCommitOrClose) {
    const uint32_t did = NewDatabase("Cache");
    CommitRun();
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    // The first mode asked for holds for both names.
    HObject* read = entry->GetObject("InnerRead");
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(read, entry->GetObject("Inner"));
    EXPECT_EQ(read, HDBDatabase::GetInner(did, 0));
    auto& files = system_->GetOpenApplicationFiles();
    ASSERT_EQ(1u, files.count(did));
    EXPECT_EQ(HDatabase::kReadOnly, files[did]->GetMode());
    EXPECT_STREQ("9.0", read->GetValue("Version").GetText());
    EXPECT_EQ(read, GetDBInnerOf(read));
    EXPECT_EQ(Folder(), GetDBFolderOfObject(read));
    EXPECT_EQ(nullptr, GetDBFolderOfObject(Folder())) << "not in a database file";

    // Closing drops the cache; the next "Inner" opens the file again, now
    // writable.
    EXPECT_EQ(1, entry->Invoke("close", nullptr).GetInt());
    EXPECT_TRUE(entry->Invoke("Close", nullptr).IsEmpty()) << "nothing open";
    EXPECT_EQ(0u, files.count(did));
    HObject* inner = entry->GetObject("Inner");
    ASSERT_NE(nullptr, inner);
    EXPECT_GE(files[did]->GetMode(), HDatabase::kReadWrite);
    inner->SetString("Name", "changed");

    // A commit with reload forgets the inner; the next one is the reloaded
    // root and holds the change.
    CommitDatabaseByID(did);
    HObject* again = entry->GetObject("Inner");
    ASSERT_NE(nullptr, again);
    EXPECT_STREQ("changed", again->GetValue("Name").GetText());
    EXPECT_EQ(again, HDBDatabase::GetInner(did, 1));
    CloseDatabaseByID(did);
    EXPECT_EQ(0u, files.count(did));
    EXPECT_TRUE(entry->Close().IsEmpty());
}

// A notifier's read view is closed when it ends, so the next "Inner" of the
// request is the writable file; a change that no commit can store (made on
// a read-only inner) is refused by the close that would drop it.
TEST_F(CatalogueTest, ReadViewsEndClosedAndUnstorableChangesAreRefused) {
    const uint32_t did = NewDatabase("Views");
    CommitRun();
    // The data system's open files (a new data system after each commit).
    auto files = [&]() -> auto& { return system_->GetOpenApplicationFiles(); };
    {
        HDBReadView view(did, false);
        ASSERT_NE(nullptr, view.GetInner());
        EXPECT_EQ(view.GetInner(), HDBDatabase::GetInner(did, 0)) << "one cache while it lasts";
        EXPECT_EQ(HDatabase::kReadOnly, files().at(did)->GetMode());
        // What a read path makes on first access goes with the view.
        GetOrCreateChild(view.GetInner(), "Made", HTYPE_TARGET, "Object");
    }
    EXPECT_EQ(0u, files().count(did));
    HDBDatabase::GetInner(did, 0)->SetString("Memo", "stored");
    EXPECT_GE(files().at(did)->GetMode(), HDatabase::kReadWrite);
    {
        // The mail import's view is the writable file and stays open.
        HDBReadView view(did, true);
        EXPECT_STREQ("stored", view.GetInner()->GetValue("Memo").GetText());
    }
    EXPECT_GE(files().at(did)->GetMode(), HDatabase::kReadWrite);
    CommitRun();
    EXPECT_STREQ("stored", HDBDatabase::GetInner(did, 0)->GetValue("Memo").GetText());
    EXPECT_EQ(nullptr, HDBDatabase::GetInner(did, 0)->GetObject("Made"));
    CommitRun();

    // "InnerRead" first keeps the read-only inner for "Inner"; a change on it
    // is refused by the close that would drop it.
    HObject* read = HDBDatabase::GetInner(did, 1);
    ASSERT_EQ(read, HDBDatabase::GetInner(did, 0));
    read->SetString("Memo", "read-only");
    EXPECT_EQ(403, logintest::CodeOf([&] { CloseDatabaseByID(did); }));
    EXPECT_EQ(403, logintest::CodeOf([&] { HDBReadView view(did, false); }));
    HDBApplication::GetDatabaseOrThrow(did)->Close();
    CommitRun();
    EXPECT_STREQ("stored", HDBDatabase::GetInner(did, 0)->GetValue("Memo").GetText());
    // Without changes a read-only inner closes as before.
    CommitRun();
    HDBDatabase::GetInner(did, 1);
    CloseDatabaseByID(did);
    EXPECT_EQ(0u, files().count(did));
}

// The system-log writer of the run is the real logger; the daily file is read
// back with Python's csv module.
class DeleteAllTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        fs::create_directories(root_ + "vesk5/data/log");
        std::ofstream(root_ + "vesk5/data/log/logger.ini")
            << "[Global]\nStoreLimit=00\n[CustomApp]\nDelete=1\n";
        Catalogue("logger/customapp/delete.ini", "DID=ID\nCustomAppName=Name\n");
        HLogger::Reset();
        previous_ = HSetSystemLogWriter(nullptr);
        RegisterSystemLogWriter();
    }
    void TearDown() override {
        HSetSystemLogWriter(previous_);
        HLogger::Reset();
        DestroyMessageCatalog();
        DBFixture::TearDown();
    }
    // 25 databases with their files, mirror copies and record directories.
    std::vector<uint32_t> MakeDatabases() {
        std::vector<uint32_t> dids;
        for (int i = 0; i < 25; ++i) {
            const uint32_t did = NewDatabase(("DB" + std::to_string(i)).c_str());
            std::ofstream(DatabaseFile(did) + ".mrr") << "mirror";
            fs::create_directories(RecordDirectory(did) + "/3");
            std::ofstream(RecordDirectory(did) + "/3/1") << "record file";
            dids.push_back(did);
        }
        CommitRun();
        return dids;
    }
    std::string RecordDirectory(uint32_t did) {
        return root_ + "vesk5/file/DB/" + std::to_string(did);
    }
    HSystemLogWriter previous_ = nullptr;
};

TEST_F(DeleteAllTest, PassesOfTenWithACommitEach) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    const std::vector<uint32_t> dids = MakeDatabases();
    // The clock is read after every deletion and after every pass's commit;
    // at each read the test notes what is left and whether anything is
    // still uncommitted.
    std::vector<std::pair<int32_t, int32_t>> seen;
    SetDBApplicationClock([&] {
        HObject* root = Root("DB");
        auto* file = static_cast<HPersist*>(root->QueryType(HTYPE_PERSIST))->GetDatabase();
        seen.emplace_back(Collection(root->GetObject("Databases"))->GetCount(),
                          file->HasChanges());
        return settings_test::kRunTime;
    });
    int32_t timeUp = 0;
    EXPECT_EQ(25, DeleteAllDatabases(&timeUp));
    EXPECT_EQ(0, timeUp);
    std::vector<int32_t> committed;
    for (const auto& [left, changes] : seen) {
        if (changes == 0) committed.push_back(left);
    }
    EXPECT_EQ((std::vector<int32_t>{25, 15, 5}), committed) << "a commit after 10, 10 and 5";
    EXPECT_EQ(0, Collection(Root("DB")->GetObject("Databases"))->GetCount());

    for (uint32_t did : dids) ASSERT_TRUE(fs::exists(DatabaseFile(did))) << "before the commit";
    system_->Commit();
    for (uint32_t did : dids) {
        EXPECT_FALSE(fs::exists(DatabaseFile(did)));
        EXPECT_FALSE(fs::exists(DatabaseFile(did) + ".mrr"));
        EXPECT_FALSE(fs::exists(RecordDirectory(did)));
    }
    ASSERT_TRUE(HLogger::Instance()->Flush());
    std::string dayFile;
    for (const auto& file : fs::directory_iterator(root_ + "vesk5/log/system")) {
        dayFile = file.path().string();
    }
    const std::string parsed = CommandOutput(
        "python3 -c \"import csv,re,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='cp932')))\n"
        "print(len(rows), sum(1 for r in rows if r[1:3]==['CustomApp','Delete'] and "
        "re.fullmatch(r'[(]ID[)][0-9]+[(]Name[)]DB[0-9]+', r[-1])))\n"
        "print(rows[0][-1])\" '" +
        dayFile + "'");
    EXPECT_EQ("25 25\n(ID)" + std::to_string(dids[0]) + "(Name)DB0\n", parsed);
}

TEST_F(DeleteAllTest, DeadlineEndsAfterThePass) {
    MakeDatabases();
    // Past the deadline once the first pass is committed.
    SetDBApplicationClock([&] {
        HObject* root = Root("DB");
        const int32_t left = Collection(root->GetObject("Databases"))->GetCount();
        return settings_test::kRunTime + (left <= 15 ? 181 : 0);
    });
    int32_t timeUp = 0;
    EXPECT_EQ(10, DeleteAllDatabases(&timeUp));
    EXPECT_EQ(1, timeUp);
    EXPECT_EQ(15, Collection(Root("DB")->GetObject("Databases"))->GetCount());
}

TEST_F(CatalogueTest, DeleteDatabaseOfAnUnknownIDStillLogs) {
    HObject* list = GetOrCreateChild(Root("DB"), "Databases", HTYPE_COLLECTION, "List");
    DeleteDatabase(list, 4242);
    ASSERT_EQ(1u, settings_test::LogEntries().size());
    EXPECT_EQ("CustomApp/Delete/()4242()", settings_test::LogEntries()[0]);
    EXPECT_EQ((std::vector<uint32_t>{4242}), system_->GetPendingDBApplicationRemovals());
}

}  // namespace
