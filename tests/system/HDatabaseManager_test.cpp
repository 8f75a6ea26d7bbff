// The database-file pool: paths, the maximum, the pick order, busy files held
// by another process, and the object-location value.

#include "system/HDatabaseManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "VESKTools/HFileSystem.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "SystemTestSupport.h"

namespace {

using system_test::CodeOf;
using system_test::ForeignLock;

namespace fs = std::filesystem;

class PoolSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "S"; }
};

class PoolTest : public system_test::InstallationTest {
protected:
    void SetUp() override {
        InstallationTest::SetUp();
        // An ASSERT that fails in the base SetUp ends just that function, so the failure has to be
        // asked for here before root_ is used.
        if (HasFatalFailure()) return;
        data_ = root_ + "/vesk5/data";
        fs::create_directories(data_);
    }

    // The message module's names; files writable.
    static void Name(HDistDatabaseManager& pool) {
        pool.SetManagerNames("MessageMgr", "Message", "MessageMgr");
        pool.SetFileNames("Message", "Message", "Message");
        // A new pool has accessKind 1 for its manager file, as the Paths test shows; the pools
        // here store values in that file and set 2.
        pool.GetManagerFile().accessKind = 2;
    }
    std::string File(int key) const {
        return data_ + "/message/message" + std::to_string(key) + ".odbx";
    }
    // Stores "DatabaseMax" in a new manager database.
    void StoreMax(int32_t max) {
        HDistDatabaseManager pool;
        Name(pool);
        // Asking for the root creates the manager database when there is none, so this works in a
        // fresh installation as well as over an earlier number. The pool is closed before
        // returning, so the next pool reads the number from the file.
        HObject* root = pool.GetManagerRoot();
        ASSERT_NE(root, nullptr);
        root->SetInt("DatabaseMax", max);
        ASSERT_EQ(pool.CommitAll(), 1);
        pool.CloseAll();
    }
    // Makes the files 1..max through a pool.
    void MakeFiles(int32_t max) {
        HDistDatabaseManager pool;
        Name(pool);
        pool.LoadFileList();
        for (int32_t key = 1; key <= max; ++key) {
            // FindFileByKey answers from the list built by LoadFileList, which ends at the stored
            // maximum. A larger max gives null here and stops the helper, so StoreMax has to come
            // first when the default of 10 does not fit.
            HDatabaseFileInfo* file = pool.FindFileByKey(HValue(key));
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(pool.OpenFile(file), HDatabaseManager::kOpened);
        }
        pool.CloseAll();
    }

    PoolSystem system_;
    std::string data_;
};

TEST_F(PoolTest, Paths) {
    HDistDatabaseManager pool;
    HString path;
    // The path is the directory, then the name with the key's number behind it, in lower case and
    // without the .odbx ending. An empty directory adds no slash, and an empty key adds no number.
    pool.MakeDatabasePath(path, "Message", "Message", HValue(3));
    EXPECT_STREQ(path.GetText(), "message/message3");
    pool.MakeDatabasePath(path, "", "MessageMgr", HValue());
    EXPECT_STREQ(path.GetText(), "messagemgr");
    EXPECT_STREQ(pool.GetManagerName().GetText(), "DatabaseMgr");
    EXPECT_STREQ(pool.GetManagerRootName().GetText(), "DatabaseMgr");
    EXPECT_EQ(pool.GetManagerFile().accessKind, 1);
    // A null name leaves the present one in place, so the manager name stays as it was while the
    // directory changes.
    pool.SetManagerNames(nullptr, "Dir", nullptr);
    EXPECT_STREQ(pool.GetManagerName().GetText(), "DatabaseMgr");
    EXPECT_STREQ(pool.GetManagerDirectory().GetText(), "Dir");
    EXPECT_NE(pool.QueryType(7), nullptr);
    EXPECT_EQ(pool.QueryType(5), nullptr);
    EXPECT_EQ(pool.QueryType(1), nullptr);
}

TEST_F(PoolTest, ManagerDatabaseIsMadeWithItsRoot) {
    HDistDatabaseManager pool;
    Name(pool);
    EXPECT_EQ(pool.GetDatabaseMax(), 10) << "nothing stored";
    EXPECT_TRUE(fs::exists(data_ + "/message/messagemgr.odbx"));
    EXPECT_EQ(pool.CommitAll(), 1);
    pool.CloseAll();
    EXPECT_EQ(pool.CommitAll(), 0) << "closed: its open state";
}

TEST_F(PoolTest, StoredMaximum) {
    // 0 and -3 can be stored but count as not set, so the pool falls back to 10.
    for (int32_t stored : {0, -3}) {
        StoreMax(stored);
        HDistDatabaseManager pool;
        Name(pool);
        EXPECT_EQ(pool.GetDatabaseMax(), 10) << stored;
    }
    StoreMax(4);
    HDistDatabaseManager pool;
    Name(pool);
    EXPECT_EQ(pool.GetDatabaseMax(), 4);
    // The maximum may stay or grow but not shrink: with 4 stored, 4 is accepted, while 3 and -1
    // raise code 101. The 6 goes into the manager database, but this pool has already read its
    // maximum and goes on with 4 files. A pool opened after the commit sees 6.
    pool.SetDatabaseMax(4);
    EXPECT_EQ(CodeOf([&] { pool.SetDatabaseMax(3); }), 101);
    EXPECT_EQ(CodeOf([&] { pool.SetDatabaseMax(-1); }), 101);
    pool.SetDatabaseMax(6);
    EXPECT_EQ(pool.GetDatabaseMax(), 4) << "this object keeps its number";
    pool.LoadFileList();
    EXPECT_EQ(pool.GetFiles().GetCount(), 4);
    pool.CommitAll();
    pool.CloseAll();

    HDistDatabaseManager later;
    Name(later);
    EXPECT_EQ(later.GetDatabaseMax(), 6);
}

// The file list makes one entry per number: a damaged store's
// "117901076" (found by fuzzing) took every byte of memory before the list
// was done.
TEST_F(PoolTest, StoredMaximumBeyondTheLimitIsDamage) {
    for (const HValue& stored : {HValue("117901076"), HValue(2147483647)}) {
        {
            HDistDatabaseManager maker;
            Name(maker);
            // The value is put on the root directly, since SetDatabaseMax refuses numbers above
            // the limit. One is a text and the other a number, so both stored forms have to meet
            // the same check.
            maker.GetManagerRoot()->SetValue("DatabaseMax", stored);
            ASSERT_EQ(maker.CommitAll(), 1);
            maker.CloseAll();
        }
        HDistDatabaseManager pool;
        Name(pool);
        EXPECT_THROW(pool.GetDatabaseMax(), HDatabaseException) << stored.GetText();
        EXPECT_THROW(pool.LoadFileList(), HDatabaseException);
        EXPECT_EQ(pool.GetFiles().GetCount(), 0);
        pool.CloseAll();
    }
    StoreMax(HDistDatabaseManager::kMaxDatabaseMax);
    HDistDatabaseManager pool;
    Name(pool);
    EXPECT_EQ(pool.GetDatabaseMax(), HDistDatabaseManager::kMaxDatabaseMax);
    EXPECT_EQ(CodeOf([&] { pool.SetDatabaseMax(HDistDatabaseManager::kMaxDatabaseMax + 1); }), 101);
    pool.CloseAll();
}

TEST_F(PoolTest, MissingFilesAreTakenFirstHighestKeyFirst) {
    HDistDatabaseManager pool;
    Name(pool);
    HDatabaseFileInfo* file = nullptr;
    ASSERT_EQ(pool.OpenAnyFile(&file), HDatabaseManager::kOpened);
    // No maximum is stored, so the keys run from 1 to 10, and none of the files exists yet. The
    // search goes down from 10; the next pool finds 10 on disk and gets 9.
    EXPECT_EQ(file->key.GetInt(), 10);
    EXPECT_TRUE(fs::exists(File(10)));
    EXPECT_NE(file->database.GetRootChild("Message"), nullptr);
    pool.CloseAll();
    // The next writer sees 10 made and takes the highest missing key.
    HDistDatabaseManager next;
    Name(next);
    ASSERT_EQ(next.OpenAnyFile(&file), HDatabaseManager::kOpened);
    EXPECT_EQ(file->key.GetInt(), 9);
    next.CloseAll();
}

TEST_F(PoolTest, OldestExistingFileIsChosenFirst) {
    StoreMax(3);
    MakeFiles(3);
    // There are as many files as the maximum allows, because a missing file would be taken before
    // an old one. By time the order is 2, 3, 1. The second call gives 3, since 2 is already open
    // in this pool.
    HSetFileTime(File(1).c_str(), 1700000300);
    HSetFileTime(File(2).c_str(), 1700000100);
    HSetFileTime(File(3).c_str(), 1700000200);
    HDistDatabaseManager pool;
    Name(pool);
    HDatabaseFileInfo* file = nullptr;
    ASSERT_EQ(pool.OpenAnyFile(&file), HDatabaseManager::kOpened);
    EXPECT_EQ(file->key.GetInt(), 2);
    ASSERT_EQ(pool.OpenAnyFile(&file), HDatabaseManager::kOpened);
    EXPECT_EQ(file->key.GetInt(), 3);
    pool.CloseAll();
}

TEST_F(PoolTest, FileRoots) {
    StoreMax(3);
    // Key 3 is within the maximum but has no file, and key 4 is beyond it. GetFileRoot returns
    // null for both, and unlike OpenAnyFile it does not create the missing file.
    MakeFiles(2);
    HDistDatabaseManager pool;
    Name(pool);
    pool.LoadFileList();
    EXPECT_EQ(pool.GetFileRoot(HValue(4)), nullptr) << "above the maximum";
    EXPECT_EQ(pool.GetFileRoot(HValue(3)), nullptr) << "missing";
    EXPECT_FALSE(fs::exists(File(3))) << "nothing created";
    HObject* root = pool.GetFileRoot(HValue(2));
    ASSERT_NE(root, nullptr);
    auto* map = static_cast<HMap*>(pool.QueryType(7));
    EXPECT_EQ(map->Lookup(HValue(2)), root);
    pool.CloseFile(HValue(2));
    EXPECT_FALSE(pool.FindFileByKey(HValue(2))->database.IsOpen());
    pool.CloseFile(HValue());
    pool.SetAccessMode(HValue(1), 1);
    EXPECT_EQ(pool.FindFileByKey(HValue(1))->accessKind, 1);
    EXPECT_EQ(pool.FindFileByKey(HValue(2))->accessKind, 0);
    pool.SetAccessMode(HValue(), 2);
    EXPECT_EQ(pool.FindFileByKey(HValue(1))->accessKind, 2);
    pool.CloseAll();
}

TEST_F(PoolTest, ABusyFileIsPassedOver) {
    StoreMax(2);
    MakeFiles(2);
    // File 1 is the older one and so the first choice; its lock is what sends the pool on to file
    // 2. The failed attempt stays in the entry of file 1 as kBusy, with the time of the try.
    HSetFileTime(File(1).c_str(), 1700000100);
    HSetFileTime(File(2).c_str(), 1700000200);
    ForeignLock lock(File(1));
    ASSERT_TRUE(lock.IsReady());
    HDistDatabaseManager pool;
    Name(pool);
    HDatabaseFileInfo* file = nullptr;
    ASSERT_EQ(pool.OpenAnyFile(&file), HDatabaseManager::kOpened);
    EXPECT_EQ(file->key.GetInt(), 2);
    HDatabaseFileInfo* first = pool.FindFileByKey(HValue(1));
    EXPECT_EQ(first->lastResult, HDatabaseFileInfo::kBusy);
    EXPECT_NE(first->lastTry, 0);
    pool.CloseAll();
}

TEST_F(PoolTest, EveryFileBusyEndsTheWaitAfterTheLimit) {
    StoreMax(2);
    MakeFiles(2);
    ForeignLock lock1(File(1));
    ForeignLock lock2(File(2));
    ASSERT_TRUE(lock1.IsReady() && lock2.IsReady());
    HDistDatabaseManager pool;
    Name(pool);
    HDatabaseFileInfo* file = nullptr;
    int32_t start = HGetCurrentTime();
    // With both files locked the call does not return before 10 seconds have passed on the clock,
    // so this test takes that long. The file pointer stays null, so callers have to look at the
    // result before using it.
    EXPECT_EQ(pool.OpenAnyFile(&file), HDatabaseManager::kBusy);
    EXPECT_EQ(file, nullptr);
    EXPECT_GE(HGetCurrentTime() - start, 10) << "the wait limit is spent";
    pool.CloseAll();
}

TEST_F(PoolTest, NormalOpenOfABusyFileRaises102AfterItsTimeout) {
    StoreMax(1);
    MakeFiles(1);
    ForeignLock lock(File(1));
    ASSERT_TRUE(lock.IsReady());
    HDistDatabaseManager pool;
    Name(pool);
    pool.LoadFileList();
    HDatabaseFileInfo* file = pool.FindFileByKey(HValue(1));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pool.OpenDatabaseFile(file, "Message", HValue(1), "Message", true),
              HDatabaseManager::kBusy);
}

TEST(HDataObjectInfoTest, TypesAndComparison) {
    EXPECT_EQ(HDataObjectInfo::TypeFromName("distributed"), 1);
    EXPECT_EQ(HDataObjectInfo::TypeFromName("Distributed"), 1);
    EXPECT_EQ(HDataObjectInfo::TypeFromName(""), 0);
    EXPECT_EQ(HDataObjectInfo::TypeFromName("Other"), 0);
    EXPECT_EQ(HDataObjectInfo::TypeFromName(nullptr), 0);

    HDataObjectInfo unset;
    EXPECT_EQ(unset.GetType(), -1);
    HDataObjectInfo info(5, HValue(3), 7);
    // Type 5 is stored as 0, so the comparison with type 0 finds no difference. The three calls
    // after it change one part at a time, the type, the key and the last number, and a single
    // change is enough.
    EXPECT_EQ(info.GetType(), 0) << "outside 0 and 1";
    EXPECT_FALSE(info.Differs(0, HValue(3), 7));
    EXPECT_TRUE(info.Differs(1, HValue(3), 7));
    EXPECT_TRUE(info.Differs(0, HValue(4), 7));
    EXPECT_TRUE(info.Differs(0, HValue(3), 8));
}

}  // namespace
