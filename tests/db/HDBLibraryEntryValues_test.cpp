// The values of the signed-in user's per-database entries: memo choice,
// access times, record notices recycled through the pool, the display
// settings, and the personal-tools services while that module is absent.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QorinObject/PersonalTools/HSmartLinks.h"
#include "DBTestSupport.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HRecord.h"
#include "server/HSystem.h"

using namespace db_test;

namespace {

// Entries belong to whoever is signed in, so each test body begins as user 0. A test that needs
// another point of view calls SignIn(1) or SignOut itself.
class LibraryEntryValuesTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        SignIn(0);
    }
    // Looks the object up anew on every call, so no pointer is kept across CommitRun. It gives
    // null until an entry function has made "DB".
    HObject* PersonalDB() { return GetPersonalRoot()->GetObject("DB"); }
};

TEST_F(LibraryEntryValuesTest, EntryValues) {
    EXPECT_EQ(nullptr, GetPersonalRoot()->GetObject("DB"));
    // The second argument is the answer when nothing is stored. This read also creates the
    // personal "DB" object, which is why the null check has to come before it.
    EXPECT_EQ(1, GetVisibleMemo(7, 1));
    ASSERT_NE(nullptr, PersonalDB());
    EXPECT_NE(nullptr, PersonalDB()->GetObject("Libraries"));
    SetVisibleMemo(7, 0);
    // A stored 0 wins over the default 1, so zero is told apart from a missing value.
    EXPECT_EQ(0, GetVisibleMemo(7, 1));
    EXPECT_TRUE(GetViewAccessTime(7).IsEmpty());
    TouchViewAccessTime(7);
    EXPECT_EQ(system_->GetRequestTime(), GetViewAccessTime(7).GetInt());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, GetViewAccessTime(7).GetType());
    EXPECT_TRUE(GetRecordAccessTime(7, 42).IsEmpty());
    TouchRecordAccessTime(7, 42);
    EXPECT_EQ(system_->GetRequestTime(), GetRecordAccessTime(7, 42).GetInt());
    // GetObject returns an HObject, and the cast is needed to reach GetClassName.
    EXPECT_STREQ("LargeRecord", static_cast<HPersist*>(GetLibraryEntry(7)->GetObject(
                                    "RecordAccessTimes"))->GetClassName());
    SetSmartViewField(7, HValue("12,13"));
    EXPECT_STREQ("12,13", GetSmartViewField(7).GetText());
    SetAlreadyAccess(7);
    EXPECT_EQ(1, GetLibraryEntry(7)->GetValue("AlreadyAccess").GetInt());
    EXPECT_EQ(7, GetLibraryEntry(7)->GetValue("DID").GetInt());
    SetLibraryImageView(3);
    EXPECT_EQ(3, GetLibraryImageView());
    EXPECT_EQ(3, GetPersonalRoot()->GetObject("Config")->GetValue("LibraryImageView").GetInt());
    // Ending the run and signing in again makes the reads below depend on what was committed. The
    // time check still compares with the request time, so it needs the new run to have the same
    // one.
    CommitRun();
    SignIn(0);
    EXPECT_EQ(0, GetVisibleMemo(7, 1));
    EXPECT_EQ(system_->GetRequestTime(), GetRecordAccessTime(7, 42).GetInt());
    EXPECT_EQ(3, GetLibraryImageView());
    // Another user's run reaches that user's own entries.
    CommitRun();
    SignIn(1);
    EXPECT_EQ(1, GetVisibleMemo(7, 1));
}

TEST_F(LibraryEntryValuesTest, NoticesAreRecycledThroughThePool) {
    EXPECT_EQ(nullptr, FindRecordNotice(5, 9));
    HObject* notice = NewRecordNotice(5);
    ASSERT_NE(nullptr, notice);
    // The caller fills in RNumber. Library 5 and this number are together the key FindRecordNotice
    // matches.
    notice->SetDWord("RNumber", 9);
    notice->SetString("CondType", "x");
    const uint32_t oid = notice->GetOID();
    EXPECT_EQ(notice, FindRecordNotice(5, 9));
    RemoveRecordNotice(5, 8);  // no notice: nothing
    EXPECT_EQ(notice, FindRecordNotice(5, 9));
    RemoveRecordNotice(5, 9);
    EXPECT_EQ(nullptr, FindRecordNotice(5, 9));
    CommitRun();
    SignIn(0);
    HObject* again = NewRecordNotice(6);
    // The object released by library 5 serves library 6 under its old OID, so the pool is shared
    // between libraries, and the old values must be gone.
    EXPECT_EQ(oid, again->GetOID());
    EXPECT_TRUE(again->GetValue("RNumber").IsEmpty());
    EXPECT_TRUE(again->GetValue("CondType").IsEmpty());
    auto* all = static_cast<HCollection*>(
        PersonalDB()->GetObject("RecordNoticesAll")->QueryType(HTYPE_COLLECTION));
    // Reuse adds nothing to the collection: it still holds the one object, and grows to 2 when the
    // pool has run dry.
    EXPECT_EQ(1, all->GetCount());
    // A second notice while the pool is empty is a new object.
    EXPECT_NE(oid, NewRecordNotice(6)->GetOID());
    EXPECT_EQ(2, all->GetCount());
}

// Removing the notice of a record that has none leaves the personal file
// byte for byte as it was.
TEST_F(LibraryEntryValuesTest, RemovingAMissingNoticeWritesNothing) {
    NewRecordNotice(5)->SetDWord("RNumber", 9);
    CommitRun();
    const std::string path =
        root_ + "vesk5/data/personal/" + std::to_string(User(0)->GetOID()) + ".odbx";
    auto bytes = [&path] {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    const std::string before = bytes();
    // A file that can't be opened would read as empty both times and compare equal, so an empty
    // first reading has to stop the test.
    ASSERT_FALSE(before.empty());
    SignIn(0);
    RemoveRecordNotice(5, 8);
    EXPECT_NE(nullptr, FindRecordNotice(5, 9));
    CommitRun();
    EXPECT_EQ(before, bytes());
}

TEST_F(LibraryEntryValuesTest, PersonalServicesWithoutMobileRecords) {
    // Starting from "old" makes it visible that a failed call clears the address.
    HString address("old");
    EXPECT_FALSE(BuildMobileLoginURL(User(0), address, 0));
    EXPECT_STREQ("", address.GetText());
    EXPECT_TRUE(GetSmartMailAddress(User(0)).IsEmpty());
    GetDBPersonalServices().smartMail = [](HObject*) { return HValue("m@example.jp"); };
    EXPECT_STREQ("m@example.jp", GetSmartMailAddress(User(0)).GetText());
    // Empty slots answer nothing; the mobile module fills them again.
    GetDBPersonalServices() = HDBPersonalServices();
    EXPECT_FALSE(BuildMobileLoginURL(User(0), address, 0));
    EXPECT_TRUE(GetSmartMailAddress(User(0)).IsEmpty());
    RegisterSmartServices();
}

TEST_F(LibraryEntryValuesTest, VisitorHasNoPersonalRoot) {
    SignOut();
    try {
        GetLibraryEntry(3);
        // Reached when the call returns without throwing, which would otherwise let the test pass.
        ADD_FAILURE() << "a visitor got an entry";
    } catch (const HServerException& e) {
        EXPECT_EQ(501, e.GetCode());
    }
}

}  // namespace
