// The database file store: slots by the epoch clock, generated names, the
// removal of the next slot's directory at the end of the request, and the
// refusal of names that are not of the generated form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DBTestSupport.h"
#include "db/HDBFileStore.h"
#include "server/HSystem.h"

namespace {

namespace fs = std::filesystem;

// Midnight on the epoch's clock, day 20000 (the clock cannot be set to 0).
constexpr int32_t kDay = 20000 * 86400;

// Pins down what a generated file name is built from: the request time, the process ID, and the
// client address or signed-in user. RunAt opens a request at a chosen time, and InitDBTempFileName
// then yields slot, second within the hour, process ID and owner, joined by hyphens. Store() is
// the directory above the slot directories 1 to 3. Removal of an old slot is only scheduled when a
// name is generated, so tests of it must commit and close the request before they look at the
// disk.
class DBFileStoreTest : public db_test::DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        SetDBFileProcessIDSource([] { return 4321; });
        setenv("REMOTE_ADDR", "192.168.0.17", 1);
    }
    void TearDown() override {
        SetDBFileProcessIDSource(nullptr);
        unsetenv("REMOTE_ADDR");
        DBFixture::TearDown();
    }
    // A new request at that time stamp.
    void RunAt(int32_t time) {
        // The previous request is closed before the next one starts. The pointer may be null,
        // since some tests drop it themselves. Database kinds and hooks are then set again for the
        // new run.
        if (system_) system_->Close();
        NewRun(time);
        ASSERT_EQ(1, system_->SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite));
        system_->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        RegisterDBApplicationHooks();
        // Slots are derived from this time, so a request that did not take it would make the later
        // checks meaningless.
        ASSERT_EQ(time, HSystem::FindSystem()->GetRequestTime());
        fs::create_directories(GetFileDirectory());
    }
    std::string Store() { return std::string(GetFileDirectory()) + "/DB/File"; }
};

TEST_F(DBFileStoreTest, SlotFollowsTheEpochHour) {
    // The slot is the epoch hour modulo 3, plus 1. kDay is hour 480000, which divides by 3 and
    // gives slot 1; 19800 seconds later it is hour 480005, remainder 2, slot 3. At 1700000000 the
    // hour is 472222, remainder 1, slot 2.
    const struct {
        int32_t time;
        int32_t slot;
    } cases[] = {{kDay, 1},          {kDay + 3599, 1},   {kDay + 3600, 2},
                 {kDay + 7200, 3},   {kDay + 19800, 3},  {kDay + 86400 + 10800, 1},
                 {kDay + 86399, 3},  {1700000000, 2}};
    for (const auto& c : cases) {
        RunAt(c.time);
        EXPECT_EQ(c.slot, GetDBFileSlot()) << c.time;
    }
}

TEST_F(DBFileStoreTest, SlotDoesNotDependOnTheZone) {
    const char* old = std::getenv("TZ");
    // The text is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    RunAt(kDay + 5 * 3600 + 1800);
    const int32_t utc = GetDBFileSlot();
    // The request stands at 05:30 UTC, which is 03:00 in this zone on that October day. Counting
    // local hours would give slot 1 instead of 3.
    setenv("TZ", "America/St_Johns", 1);  // a half-hour offset
    tzset();
    const int32_t other = GetDBFileSlot();
    // The zone is restored before the expectations, and unset again if it was not set, so later
    // tests see the original state.
    if (old != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(3, utc);
    EXPECT_EQ(3, other);
}

TEST_F(DBFileStoreTest, NewNameSchedulesNextSlotForRemovalAtClose) {
    RunAt(kDay + 5 * 3600 + 1800);
    // Slots run in a ring: at half past five the current one is 3, so the next is 1 and its old
    // contents are due for removal.
    const std::string next = Store() + "/1";
    const std::string current = Store() + "/3";
    fs::create_directories(next);
    fs::create_directories(current);
    std::ofstream(next + "/planted") << "x";
    std::ofstream(current + "/kept") << "y";
    DBTempFile file;
    InitDBTempFileName(file, nullptr);
    EXPECT_EQ(3, file.slot);
    EXPECT_EQ(0, std::string(file.name.GetText()).rfind("3-1800-4321-", 0));
    EXPECT_TRUE(fs::exists(next + "/planted")) << "removed only at the end of the request";
    system_->Commit();
    system_->Close();
    system_.reset();
    EXPECT_FALSE(fs::exists(next));
    EXPECT_TRUE(fs::exists(current + "/kept"));
}

TEST_F(DBFileStoreTest, RemovalAtCloseDoesNotFollowALinkedSlot) {
    RunAt(kDay + 5 * 3600 + 1800);
    const std::string outside = root_ + "outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/precious") << "z";
    fs::create_directories(Store());
    // The next slot's directory is a symbolic link here. The removal may deal with the link, but
    // must not delete what lies in the directory it points to.
    fs::create_directory_symlink(outside, Store() + "/1");
    DBTempFile file;
    InitDBTempFileName(file, nullptr);
    system_->Commit();
    system_->Close();
    system_.reset();
    EXPECT_TRUE(fs::exists(outside + "/precious"));
}

TEST_F(DBFileStoreTest, GuestAndUserNames) {
    RunAt(kDay + 754);  // second 754 of the epoch's first hour: slot 1
    DBTempFile file;
    InitDBTempFileName(file, nullptr);
    EXPECT_EQ(1, file.slot);
    EXPECT_STREQ("1-754-4321-g17", file.name.GetText());

    setenv("REMOTE_ADDR", "7", 1);
    InitDBTempFileName(file, nullptr);
    EXPECT_STREQ("1-754-4321-g7", file.name.GetText());
    unsetenv("REMOTE_ADDR");
    InitDBTempFileName(file, nullptr);
    EXPECT_STREQ("1-754-4321-g0", file.name.GetText());

    SignIn(0);
    const uint32_t user = User(0)->GetOID();
    InitDBTempFileName(file, nullptr);
    EXPECT_EQ("1-754-4321-u" + std::to_string(user), std::string(file.name.GetText()));
}

TEST_F(DBFileStoreTest, GivenNamesAndPaths) {
    RunAt(kDay + 3600);
    DBTempFile file;
    // A given name is kept as it is; its first number is the slot and so also the directory in the
    // path.
    InitDBTempFileName(file, "2-1234-567-u12");
    EXPECT_EQ(2, file.slot);
    HString path;
    ASSERT_TRUE(BuildDBFilePath(file, path));
    EXPECT_EQ(Store() + "/2/2-1234-567-u12", std::string(path.GetText()));
    ASSERT_TRUE(BuildDBFileDirPath(file, path));
    EXPECT_EQ(Store() + "/2", std::string(path.GetText()));
    ASSERT_TRUE(EnsureDBFileDir(file));
    EXPECT_TRUE(fs::is_directory(Store() + "/2"));
    EXPECT_EQ(fs::perms(0755), fs::status(Store() + "/2").permissions() & fs::perms(0777));

    // Anything but the generated form gives no slot and no path.
    for (const char* name : {"abc", "", "1/../../x", "2-1234-567-u12/..", "4-1-1-u1",
                             "2-1234-567-x12", "2-1234-567-u", "2--567-u12", "2-1-1-g1 "}) {
        // The same structure is reused, still holding slot 2 from the good name at first, so the 0
        // shows that a bad name clears it. Slot 4 is out of range, "2--567-u12" lacks a number,
        // and even a trailing space spoils a name.
        InitDBTempFileName(file, name);
        EXPECT_EQ(0, file.slot) << name;
        EXPECT_FALSE(BuildDBFilePath(file, path)) << name;
        EXPECT_FALSE(BuildDBFileDirPath(file, path)) << name;
        EXPECT_FALSE(EnsureDBFileDir(file)) << name;
    }
    EXPECT_TRUE(IsDBTempFileName("3-0-1-g0"));
}

TEST_F(DBFileStoreTest, DataSystemServiceUsesTheSameRotation) {
    RunAt(kDay + 2 * 3600);  // slot 3
    HString out;
    InitDBTempFileName(out, nullptr);
    EXPECT_EQ('3', out.GetText()[0]);
    // This overload keeps just the leading slot digit of a given text. It is more lenient than the
    // structure form above, which gives no slot for a name not of the full form.
    InitDBTempFileName(out, "2old");
    EXPECT_STREQ("2", out.GetText());
}

}  // namespace
