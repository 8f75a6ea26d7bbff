// Record files, addresses, creators and removing all records, over a
// temporary database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBAccess.h"
#include "db/HDBQuery.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordOperations.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "system/HSystemSettings.h"

using namespace db_test;

namespace {

namespace fs = std::filesystem;

// Checks where a record's files live, how mailed addresses are built, how a creator is set and how
// records are removed together. The tests call the db functions directly on the fixture's
// temporary database did_, then compare paths, texts, record values and files on disk. Request
// state reaches the functions through the global CGI arguments, the signed-in user and the process
// environment, so a test sets these before the call. Refusals arrive as exceptions, which Code
// turns into numbers that fit in a table.
class RecordFilesTest : public RecordsFixture {
protected:
    // The environment belongs to the whole process, so values set for the address test would
    // otherwise reach later tests. Unsetting a name that was not set is no error, so the list can
    // be longer than what one test uses.
    void TearDown() override {
        for (const char* name : {"SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "HTTPS",
                                 "HTTP_REFERER", "HTTP_HOST"}) {
            unsetenv(name);
        }
        RecordsFixture::TearDown();
    }
    // Gives the exception's code, or 0 when the call returns normally, so 0 in a table's code
    // column means success. Other exception types pass through and fail the test.
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // Adds to the arguments already there, so a test that needs a fresh request calls RemoveAll
    // first.
    static void Arg(const char* name, const char* value) {
        GetCGIArgs().Add(name)->value = HValue(value);
    }
};

TEST_F(RecordFilesTest, StagedAndStoredPaths) {
    const std::string store = std::string(GetFileDirectory()) + "/DB/File/1/";
    // The ssid and tail columns are format patterns. With a first user ID of 12, the first row
    // sends 1-754-4321-u12 and k7, and with field 33 expects 1-754-4321-u12.files/k7-33 below the
    // store directory.
    struct Case {
        const char* what;
        int user;  // -1 guest
        const char* ssid;
        const char* key;
        int32_t code;
        const char* tail;  // after the store's slot directory
    } cases[] = {
        {"own name", 0, "1-754-4321-u%d", "k7", 0, "1-754-4321-u%d.files/k7-%d"},
        {"another user's name", 1, "1-754-4321-u%d0", "k7", 101, nullptr},
        {"climbing key", 0, "1-754-4321-u%d", "../x", 101, nullptr},
        {"long key", 0, "1-754-4321-u%d", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", 101, nullptr},
        {"climbing name", 0, "1/../../etc", "k7", 101, nullptr},
        {"visitor", -1, "1-5-6-g17", "a_b-9", 0, "1-5-6-g17.files/a_b-9-%d"},
        {"visitor with a user's name", -1, "1-5-6-u12", "k", 101, nullptr},
    };
    const uint32_t fid = 33;
    for (const Case& c : cases) {
        GetCGIArgs().RemoveAll();
        if (c.user < 0) {
            SignOut();
        } else {
            SignIn(static_cast<size_t>(c.user));
        }
        // The name is built from the first user's ID whoever is signed in; that is what makes the
        // second row somebody else's name.
        const int uid = static_cast<int>(UserID(0));
        HString ssid;
        ssid.Format(c.ssid, uid);
        Arg("SSID", ssid.GetText());
        Arg("DRKey", c.key);
        HString out;
        EXPECT_EQ(c.code, Code([&] { GetRecordFilePath(out, did_, 5, fid, true); })) << c.what;
        // A refused row has no path to compare, and its null tail must not reach Format.
        if (c.tail == nullptr) continue;
        HString tail;
        // The visitor's pattern holds one %d, for the field, while the user's pattern holds two,
        // the user ID and then the field. The arguments have to match in number and order.
        if (c.user < 0) {
            tail.Format(c.tail, static_cast<int>(fid));
        } else {
            tail.Format(c.tail, uid, static_cast<int>(fid));
        }
        EXPECT_EQ(store + tail.GetText(), out.GetText()) << c.what;
    }
    // Without the upload flag, or without both values: the stored form.
    HString out;
    // The last row's SSID and DRKey are still in the request. They were refused with 101 when the
    // upload flag was set; without it they play no part.
    ASSERT_TRUE(GetRecordFilePath(out, did_, 5, fid, false));
    const std::string stored = std::string(GetFileDirectory()) + "/DB/" + std::to_string(did_) + "/33/5";
    EXPECT_EQ(stored, out.GetText());
    GetCGIArgs().RemoveAll();
    // An SSID without a DRKey is not enough for a staged path, even with the upload flag set.
    Arg("SSID", "1-1-1-g1");
    ASSERT_TRUE(GetRecordFilePath(out, did_, 5, fid, true));
    EXPECT_EQ(stored, out.GetText());
    // Record number 0 has no stored path: the call returns false instead of throwing.
    EXPECT_FALSE(GetRecordFilePath(out, did_, 0, fid, false));

    HStringList parts;
    HDBApplication::BuildRecordFilePath(parts, 7, 8, 9);
    std::string joined;
    // GetNext returns the current part and moves p on, until p is null. The bar after each part
    // makes the part boundaries visible in the comparison.
    for (HPosition p = parts.GetHeadPosition(); p != nullptr;) joined += std::string(parts.GetNext(p).GetText()) + "|";
    EXPECT_EQ("DB|7|8|9|", joined);
}

TEST_F(RecordFilesTest, FieldFilesAreFoundAndCopiedAtCommit) {
    const uint32_t fid = AddField("File", false);
    MakeRecords(1, 2, nullptr);
    HObject* one = RecordNumber(1);
    HObject* two = RecordNumber(2);
    EXPECT_FALSE(HasRecordFieldFile(one, Field(fid)));
    // The target comes first and the source second. A source without a file is refused with 10302
    // at the call itself, before any commit.
    EXPECT_EQ(10302, Code([&] { CopyRecordFieldFile(two, one, Field(fid)); }));
    HString path;
    ASSERT_TRUE(GetRecordFilePath(path, did_, 1, fid, false));
    // An output stream creates the file but not its directories, so these have to exist first.
    fs::create_directories(fs::path(path.GetText()).parent_path());
    std::ofstream(path.GetText()) << "content";
    EXPECT_TRUE(HasRecordFieldFile(one, Field(fid)));
    CopyRecordFieldFile(two, one, Field(fid));
    HString target;
    ASSERT_TRUE(GetRecordFilePath(target, did_, 2, fid, false));
    // The copy is only queued so far; the target appears once CommitFileActions has run.
    EXPECT_FALSE(fs::exists(target.GetText()));
    system_->GetFileActions().CommitFileActions();
    EXPECT_TRUE(fs::exists(target.GetText()));
    EXPECT_TRUE(HasRecordFieldFile(two, Field(fid)));
    // A directory in its place is no file.
    ASSERT_TRUE(GetRecordFilePath(path, did_, 3, fid, false));
    fs::create_directories(path.GetText());
    MakeRecords(3, 1, nullptr);
    EXPECT_FALSE(HasRecordFieldFile(RecordNumber(3), Field(fid)));
}

TEST_F(RecordFilesTest, RecordAndViewAddresses) {
    // Nothing to build the script's address from: empty.
    HString out("x");
    MakeRecordURL(did_, 3, out, 0, false);
    // The text was preset to x, so an empty result shows that the call cleared it and did not
    // merely leave it alone.
    EXPECT_STREQ("", out.GetText());
    // The script's file name is dropped from the address: /cgi-bin/q/q.cgi becomes /cgi-bin/q/
    // before the query part. The port 8080 stays in it.
    setenv("SCRIPT_NAME", "/cgi-bin/q/q.cgi", 1);
    setenv("SERVER_NAME", "intra.example.jp", 1);
    setenv("SERVER_PORT", "8080", 1);
    // The Referer never shapes a mailed address.
    setenv("HTTP_REFERER", "http://evil.example/cgi-bin/q/q.cgi", 1);
    // The %d in the expected text is the database number, filled in below. The remote base needs
    // both the flag and a text: with the flag but no remote base, the result comes from the server
    // variables and not from the mail URL. A base that already ends in a question mark gets no
    // second one.
    struct Case {
        const char* what;
        const char* mailURL;
        const char* remoteURL;
        bool remote;
        bool view;
        const char* expected;
    } cases[] = {
        {"script address", "", "", false, false,
         "http://intra.example.jp:8080/cgi-bin/q/?page=DBRecord&did=%d&rid=3"},
        {"view", "", "", false, true, "http://intra.example.jp:8080/cgi-bin/q/?page=DBView&did=%d"},
        {"mail URL base", "https://q.example.jp/q.cgi", "", false, false,
         "https://q.example.jp/q.cgi?page=DBRecord&did=%d&rid=3"},
        {"base ending in ?", "https://q.example.jp/q.cgi?", "", false, true,
         "https://q.example.jp/q.cgi?page=DBView&did=%d"},
        {"remote base", "https://q.example.jp/q.cgi", "https://far.example.jp/q.cgi", true, false,
         "https://far.example.jp/q.cgi?page=DBRecord&did=%d&rid=3"},
        {"remote flag, no remote base", "https://q.example.jp/q.cgi", "", true, false,
         "http://intra.example.jp:8080/cgi-bin/q/?page=DBRecord&did=%d&rid=3"},
    };
    for (const Case& c : cases) {
        SetMailURLs(c.mailURL, c.remoteURL);
        HString got;
        if (c.view) {
            MakeViewURL(did_, got, 0, c.remote);
        } else {
            MakeRecordURL(did_, 3, got, 0, c.remote);
        }
        HString expected;
        expected.Format(c.expected, static_cast<int>(did_));
        EXPECT_STREQ(expected.GetText(), got.GetText()) << c.what;
    }
    // A mobile user without a login address keeps the short form.
    SetMailURLs("", "");
    HString mobile;
    // Here a user ID takes the place of the 0 passed in the table's calls. The mail URLs were
    // emptied first because the last row had left one set.
    MakeRecordURL(did_, 3, mobile, UserID(0), false);
    HString expected;
    expected.Format("http://intra.example.jp:8080/cgi-bin/q/?p=dbRC&did=%d&rid=3", static_cast<int>(did_));
    EXPECT_STREQ(expected.GetText(), mobile.GetText());
}

TEST_F(RecordFilesTest, CreatorsByIDNumberAndName) {
    MakeRecords(1, 2, nullptr);
    HObject* record = RecordNumber(1);
    // One call sets both the ID and the display name, so the two cannot disagree.
    SetRecordCreator(Inner(), record, UserID(1));
    EXPECT_EQ(UserID(1), record->GetValue("UID").GetDWord());
    EXPECT_STREQ("Hanako", record->GetValue("Creater").GetText());
    EXPECT_EQ(501, Code([&] { SetRecordCreator(Inner(), record, 999999); }));
    // A name that matches a user sets that user's ID. One that matches nobody removes the ID and
    // keeps the text as given, as the Nobody case shows.
    SetRecordCreatorByName(Inner(), record, "taro");
    EXPECT_EQ(UserID(0), record->GetValue("UID").GetDWord());
    SetRecordCreatorByName(Inner(), record, "Nobody");
    EXPECT_TRUE(record->GetValue("UID").IsEmpty());
    EXPECT_STREQ("Nobody", record->GetValue("Creater").GetText());
    SetRecordCreatorByNumber(did_, 2, UserID(0));
    EXPECT_EQ(UserID(0), RecordNumber(2)->GetValue("UID").GetDWord());
    // A record number that does not exist gives 501, the same code as an unknown user.
    EXPECT_EQ(501, Code([&] { SetRecordCreatorByNumber(did_, 77, UserID(0)); }));
    SetRecordCreator(Inner(), RecordNumber(2), 0);
    EXPECT_TRUE(RecordNumber(2)->GetValue("Creater").IsEmpty());
}

// The replaced service functions capture nothing and so report through these globals, which the
// test sets back to zero at its start.
int g_notified = 0;
int g_logged = 0;
uint32_t g_loggedQuery = 0;

TEST_F(RecordFilesTest, DeleteAllClearsOrSelectsAndTellsTheSeams) {
    g_notified = g_logged = 0;
    GetDBDeleteAllServices().notifyRecordsDeletedAll = [](uint32_t) { ++g_notified; };
    GetDBDeleteAllServices().logDeleteAll = [](uint32_t, uint32_t query, const char*) {
        ++g_logged;
        g_loggedQuery = query;
    };
    const uint32_t fid = AddField("String", false);
    // Records 1, 3 and 5 get odd, records 2, 4 and 6 get even.
    MakeRecords(1, 6, [&](uint32_t n, HDBRecord* r) { r->SetItem(fid, HValue(n % 2 ? "odd" : "even")); });
    // Set by hand so that the test can tell a deletion that keeps the numbering from one that
    // resets it.
    Inner()->SetInt("LastNumber", 6);
    SetDBAccessRight(did_, HValue("All"), true, true, true, true);

    // A saved query deletes in batches: only the odd records go.
    HDBQuery* query = NewDBQuery(GetOrCreateDBQueries(Inner()));
    HObject* entry = query->AddConditionEntry(1);
    entry->SetDWord("FID", fid);
    entry->SetString("Text", "odd");
    entry->SetString("Expr", "EQ");
    HValue selector;
    selector.SetDWord(query->GetOID());
    DeleteAllRecords(did_, nullptr, nullptr, selector);
    // Three of six records are left. The notification and the log entry come once per call, not
    // once per record, and LastNumber stays 6 although records are gone.
    EXPECT_EQ(3, Count(Records()));
    EXPECT_EQ(nullptr, RecordNumber(1));
    EXPECT_NE(nullptr, RecordNumber(2));
    EXPECT_EQ(6, Inner()->GetValue("LastNumber").GetInt());
    EXPECT_EQ(1, g_notified);
    EXPECT_EQ(1, g_logged);
    EXPECT_EQ(query->GetOID(), g_loggedQuery);

    // "all" with the delete right clears at once, numbering included.
    DeleteAllRecords(did_, nullptr, nullptr, HValue("ALL"));
    EXPECT_EQ(0, Count(Records()));
    EXPECT_TRUE(Inner()->GetValue("LastNumber").IsEmpty());
    EXPECT_EQ(2, g_notified);
    EXPECT_EQ(2, g_logged);
    // The services are global; assigning a default object takes the counting functions out again
    // before other tests run.
    GetDBDeleteAllServices() = HDBDeleteAllServices();
}

TEST_F(RecordFilesTest, AppFieldValuesGo) {
    const uint32_t app = AddField("AppFile", false);
    const uint32_t text = AddField("String", false);
    MakeRecords(1, 3, [&](uint32_t, HDBRecord* r) {
        r->SetItem(app, HValue("x"));
        r->SetItem(text, HValue("y"));
    });
    // The return value is the record collection itself. Values of the AppFile field go from the
    // three records, while the String field beside it keeps its y.
    EXPECT_EQ(static_cast<HObject*>(Records()), RemoveAppFieldValues(Inner()));
    for (uint32_t n = 1; n <= 3; ++n) {
        EXPECT_TRUE(RecordNumber(n)->GetItem(app).IsEmpty());
        EXPECT_STREQ("y", RecordNumber(n)->GetItem(text).GetText());
    }
}

}  // namespace
