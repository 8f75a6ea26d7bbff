// Database templates: making one from a database or an imported file,
// naming, making a database from one, removing one. Row counts of the files
// are read with the sqlite3 shell.

#include "db/HDBTemplate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "TestComponents.h"
#include "db/HDBAccess.h"
#include "db/HDBCustomize.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBMailRecordConf.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "server/HServerException.h"
#include "system/HDataSystemServices.h"

namespace db_test {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that make, change and remove templates as signed-in user 0. Its helpers fetch
// objects by ID when called, so a test can close a file and look the object up again instead of
// keeping an old pointer.
class DBTemplateTest : public ConverterFixture {
protected:
    void SetUp() override {
        ConverterFixture::SetUp();
        RegisterIndexUpkeepServices();
        SignIn(0);
    }
    // The record services sit behind a reference that outlives one test. Putting a default-made
    // value back keeps what was registered there from reaching the next test, and it happens
    // before the base fixture is torn down.
    void TearDown() override {
        GetDBRecordServices() = HDBRecordServices();
        ConverterFixture::TearDown();
    }
    HObject* Templates() { return GetOrCreateDBTemplates(); }
    HDBTemplate* Template(uint32_t tid) { return FindDBTemplateIn(Templates(), tid); }
    // Counts the rows of the whole object table, not just records. The path stands in single
    // quotes, so it must hold none itself, and output that does not begin with a number reads as
    // 0.
    static int64_t Rows(const std::string& path) {
        const std::string out = test_components::CommandOutput(
            "sqlite3 -readonly '" + path + "' 'SELECT count(*) FROM vesk_main;'");
        return std::strtoll(out.c_str(), nullptr, 10);
    }
    // A database with two fields, a list view, count records, a creator
    // index and mail-import settings; committed and closed.
    uint32_t FilledDatabase(const char* name, int32_t count) {
        const uint32_t did = NewDatabase(name);
        HObject* inner = Inner(did);
        inner->SetString("Name", name);
        AddField(inner, "String");
        AddField(inner, "Number");
        HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "DBViews");
        NewIn(views, "DBView")->SetString("Name", "List");
        // The 200-byte filler gives the records weight: 300 of them carry 60,000 bytes of text,
        // which the file size comparison between template and source relies on.
        for (int32_t n = 0; n < count; ++n) {
            HDBRecord* record = CreateDBRecordInDatabase(inner, 0);
            record->SetString("Filler", std::string(200, 'x').c_str());
        }
        // The index and the mail settings are made so that a test can see them gone from the
        // template.
        GetOrCreateChild(inner, "CreatorIndex", HTYPE_MAP, "DBIndexMap");
        GetOrCreateDBMailRecordConf(inner);
        CloseDatabaseByID(did);
        return did;
    }
    // Answers for both kinds of container: a collection by its member count, another object by its
    // "Count" value. A missing child gives -1, so an expected 0 also proves that the container is
    // there.
    static int32_t Count(HObject* owner, const char* name) {
        HCollection* members = AsCollection(owner->GetObject(name));
        if (members != nullptr) return members->GetCount();
        HObject* map = owner->GetObject(name);
        return map != nullptr ? map->GetValue("Count").GetInt() : -1;
    }
};

TEST_F(DBTemplateTest, ATemplateKeepsTheDefinitionAndADatabaseFromItNumbersFromOne) {
    REQUIRE_COMPONENT(std::system("command -v sqlite3 >/dev/null 2>&1") == 0, "sqlite3");
    const uint32_t source = FilledDatabase("Orders", 300);
    // Taken before the template is made, as the baseline for the row comparison below.
    const int64_t sourceRows = Rows(DatabaseFile(source));

    HDBTemplate* made =
        CreateTemplateFromDatabase(Templates(), source, "Orders form", "memo", "<b>memo</b>");
    const uint32_t tid = made->GetOID();
    EXPECT_STREQ("Orders form", made->GetValue("Name").GetText());
    EXPECT_STREQ("memo", made->GetValue("Memo").GetText());
    // Committed and optimized: fewer rows, a smaller file, the source intact.
    EXPECT_LE(Rows(DatabaseFile(tid)), sourceRows - 300);
    // In SQLite, deleting rows normally leaves the file at its old size, so the row count alone
    // would not show that the space was given back.
    EXPECT_LT(fs::file_size(DatabaseFile(tid)), fs::file_size(DatabaseFile(source)) / 2);
    EXPECT_EQ(300, Count(Inner(source), "Records"));

    // This read-only opening of the template's own root stays in use for the checks below and has
    // to be released before the template is changed.
    HObject* inner = Template(tid)->GetObject("InnerRead");
    EXPECT_EQ(1, inner->GetValue("Template").GetInt());
    EXPECT_STREQ("Orders form", inner->GetValue("Name").GetText());
    EXPECT_STREQ("<b>memo</b>", inner->GetValue("MemoHtml").GetText());
    EXPECT_EQ(1, inner->GetValue("RepairedCreateTimeIndex").GetInt());
    // Owner and creation time come from the signed-in user and the current request.
    EXPECT_EQ(userIDs[0], inner->GetValue("UID").GetDWord());
    EXPECT_EQ(system_->GetRequestTime(), inner->GetValue("CTime").GetInt());
    EXPECT_EQ(2, Count(inner, "Fields"));
    EXPECT_EQ(1, Count(inner, "Views"));
    EXPECT_EQ(0, Count(inner, "Records"));
    EXPECT_EQ(nullptr, inner->GetObject("CreatorIndex"));
    EXPECT_EQ(nullptr, inner->GetObject("MailRecord"));
    // The 300 source records used up numbers. With no last number kept, the first record of the
    // new database gets RNumber 1, as checked further down.
    EXPECT_TRUE(inner->GetValue("LastNumber").IsEmpty());
    // An address a page would run, stored in the template, never arrives.
    ReleaseTemplateFile(Template(tid));  // the read-only opening above
    // The write goes through GetInner(-1), after the read-only opening is released, and the file
    // is closed before a database is made from it.
    GetOrCreateDBCustomize(Template(tid)->GetInner(-1))->SetString("LogoURL", "javascript:x");
    CloseTemplateFile(Template(tid));

    // The null folder places the database in none, and the last null means that no HTML memo is
    // given.
    const uint32_t did =
        CreateDatabaseFromTemplate(Template(tid), nullptr, "New orders", "m2", nullptr);
    HObject* copy = Inner(did);
    EXPECT_TRUE(copy->GetValue("Template").IsEmpty());
    EXPECT_STREQ("New orders", copy->GetValue("Name").GetText());
    // The template still holds "<b>memo</b>", which must not show through when the caller gives a
    // plain memo alone.
    EXPECT_TRUE(copy->GetValue("MemoHtml").IsEmpty());
    EXPECT_EQ(2, Count(copy, "Fields"));
    EXPECT_TRUE(copy->GetObject("Customize")->GetValue("LogoURL").IsEmpty());
    EXPECT_EQ(1, CreateDBRecordInDatabase(copy, 0)->GetValue("RNumber").GetInt());
    // The name is kept twice, in the database's own root and in the application's entry for it,
    // and both must carry the new one.
    EXPECT_STREQ("New orders", HDBApplication::GetDatabaseOrThrow(did)->GetValue("Name").GetText());
    // Closing first puts the new record into the file, where the sqlite3 shell can count it.
    CloseDatabaseByID(did);
    // The new record and its bookkeeping, no record of the source.
    EXPECT_LT(Rows(DatabaseFile(did)), Rows(DatabaseFile(tid)) + 5);
}

TEST_F(DBTemplateTest, NamesAreCheckedAndImportsTakeTheFirstFreeNumber) {
    const uint32_t source = FilledDatabase("N", 1);
    const uint32_t first =
        CreateTemplateFromDatabase(Templates(), source, "N", "", nullptr)->GetOID();
    CreateTemplateFromDatabase(Templates(), source, "N - 1", "", nullptr);

    struct Case {
        const char* name;
        // ID of a template whose own name does not count as taken, as when it keeps its name; 0
        // leaves none out.
        uint32_t ignore;
        int code;  // 0 passes
    };
    // The last case shows that names are compared with regard to case: "n" is free although "N" is
    // taken.
    const Case cases[] = {{"N", 0, 13920}, {"N", first, 0}, {"  ", 0, 10204}, {"n", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HString name(c.name);
        int code = 0;
        // The two refusals arrive differently: a taken name as a bare int, a blank one as a server
        // exception. Another server code becomes -1, which matches no case.
        try {
            CheckTemplateName(Templates(), name, true, c.ignore);
        } catch (int bare) {
            code = bare;
        } catch (const HServerException& error) {
            code = error.GetCode() == 10204 ? 10204 : -1;
        }
        EXPECT_EQ(c.code, code);
        // With the throwing flag off, a refused name is reported by emptying the string passed in,
        // so this check needs its own copy.
        HString quiet(c.name);
        CheckTemplateName(Templates(), quiet, false, c.ignore);
        EXPECT_EQ(c.code == 0 ? c.name : "", std::string(quiet.GetText()));
    }

    // The imported file's root is named "N": "N" and "N - 1" are taken.
    HDBTemplate* imported = ImportTemplateFile(Templates(), DatabaseFile(source).c_str());
    EXPECT_STREQ("N - 2", imported->GetValue("Name").GetText());
}

TEST_F(DBTemplateTest, AnImportedOldDatabaseArrivesCurrentWithoutThisInstallationsSettings) {
    DBRoot()->SetInt("ConnectTamvik", 1);
    DBRoot()->SetString("Version", "8.0");
    const OldDatabase old = BuildOldDatabase("Old", "8.0");
    HObject* inner = Inner(old.did);
    // The database starts at 8.0, so the 9.0 read from the template's root shows that the import
    // brought it up to date.
    SetVersion(inner, "8.0");
    inner->SetString("Name", "Old");
    // A right for user 1 means something in this installation alone; the template's access record
    // must not have it.
    SetDBAccessRight(old.did, HValue(static_cast<int32_t>(userIDs[1])), true, false, false, false);
    GetOrCreateDBMailRecordConf(Inner(old.did))->SetString("_Password", "secret");
    HObject* customize = GetOrCreateDBCustomize(Inner(old.did));
    // The three values show that filtering works value by value: the script address and the color
    // with a second declaration behind the semicolon are dropped, while the plain https address
    // stays.
    customize->SetString("LogoURL", "javascript:alert(1)");
    customize->SetString("bgURL", "https://example.com/bg.png");
    customize->SetString("Color", "red;background:url(x)");
    HObject* notification =
        GetOrCreateChild(Inner(old.did), "Notification", HTYPE_TARGET, "Object");
    notification->SetInt("Exec", 1);
    GetOrCreateChild(Inner(old.did), "FieldRelations", HTYPE_COLLECTION, "List");
    CreateDBRecordInDatabase(Inner(old.did), 0);
    // The import reads the file by its path, so the changes have to be in it by then.
    CloseDatabaseByID(old.did);

    const uint32_t tid = ImportTemplateFile(Templates(), DatabaseFile(old.did).c_str())->GetOID();
    HObject* root = Template(tid)->GetInner(1);
    EXPECT_STREQ("9.0", root->GetValue("Version").GetText());
    EXPECT_EQ(1, root->GetValue("Template").GetInt());
    EXPECT_EQ(0, Count(root, "Records"));
    EXPECT_EQ(nullptr, root->GetObject("MailRecord"));
    EXPECT_EQ(nullptr, root->GetObject("Notification"));
    // 0 and not -1: the list itself is kept, unlike the mail settings and the notification, which
    // are gone altogether.
    EXPECT_EQ(0, Count(root, "FieldRelations"));
    EXPECT_EQ(0, AsRecord(root->GetObject("Access"))->HasItem(userIDs[1]));
    HObject* kept = root->GetObject("Customize");
    EXPECT_TRUE(kept->GetValue("LogoURL").IsEmpty());
    EXPECT_TRUE(kept->GetValue("Color").IsEmpty());
    EXPECT_STREQ("https://example.com/bg.png", kept->GetValue("bgURL").GetText());
    EXPECT_EQ(userIDs[0], root->GetValue("UID").GetDWord());
    EXPECT_STREQ("Old", Template(tid)->GetValue("Name").GetText());
}

// An uploaded database whose record map names a root that is missing,
// with a count (found by fuzzing: count 5 over root 0x0700000f): the
// template made from it has no records, not a count of five unreachable
// ones.
TEST_F(DBTemplateTest, AnImportedRecordMapWithAMissingRootIsEmptied) {
    const uint32_t source = FilledDatabase("Damaged", 5);
    HObject* records = Inner(source)->GetObject("Records");
    ASSERT_NE(records, nullptr);
    const uint32_t recordsID = records->GetOID();
    // The file is changed below through a separate SQLite connection, so the database must be
    // closed first.
    CloseDatabaseByID(source);
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(DatabaseFile(source).c_str(), &raw));
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(raw, "SELECT object_data FROM vesk_main WHERE oid = ?", -1, &read, nullptr);
    sqlite3_bind_int64(read, 1, recordsID);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(read));
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(read, 0));
    // Copied because the blob pointer ends with the statement, which is finalized next.
    std::vector<uint8_t> record(bytes, bytes + sqlite3_column_bytes(read, 0));
    sqlite3_finalize(read);
    // "DBRecords" has 9 characters, so the header takes 12 + 9 = 21 bytes and the eight bytes to
    // replace are 21 to 28. The size check keeps the copy inside the vector.
    const size_t header = 12 + std::string("DBRecords").size();
    ASSERT_GE(record.size(), header + 8);
    // Two little-endian 32-bit numbers: the count 5, then 0f 00 00 07, which reads as the root
    // 0x0700000f.
    const uint8_t damaged[8] = {5, 0, 0, 0, 0x0f, 0, 0, 0x07};
    std::copy(damaged, damaged + 8, record.begin() + static_cast<std::ptrdiff_t>(header));
    sqlite3_stmt* write = nullptr;
    sqlite3_prepare_v2(raw, "UPDATE vesk_main SET object_data = ? WHERE oid = ?", -1, &write, nullptr);
    // SQLITE_STATIC makes SQLite use the vector's memory without a copy, so the vector must stay
    // unchanged until the step has run.
    sqlite3_bind_blob(write, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_bind_int64(write, 2, recordsID);
    ASSERT_EQ(SQLITE_DONE, sqlite3_step(write));
    sqlite3_finalize(write);
    sqlite3_close(raw);

    const uint32_t tid = ImportTemplateFile(Templates(), DatabaseFile(source).c_str())->GetOID();
    HObject* root = Template(tid)->GetInner(1);
    EXPECT_EQ(1, root->GetValue("Template").GetInt());
    EXPECT_EQ(0, Count(root, "Records"));
}

TEST_F(DBTemplateTest, LookUpsRefusalsAndRemoval) {
    HObject* templates = Templates();
    // An object of another class inside the templates collection must not be found as a template,
    // even by its right ID.
    HObject* stranger = NewIn(templates, "Object");
    EXPECT_EQ(nullptr, FindDBTemplate(templates, stranger->GetOID()));
    EXPECT_EQ(templates, GetDBTemplates());

    const uint32_t source = FilledDatabase("Taken", 0);
    HDBTemplate* made = CreateTemplateFromDatabase(templates, source, "T", "", nullptr);
    const uint32_t tid = made->GetOID();
    EXPECT_EQ(made, FindDBTemplate(templates, tid));
    // Giving a template the name it already has must not count as a clash with itself.
    SetTemplateName(made, "T");
    made->SetMemo("new memo", nullptr);
    // The memo is set on the template object and read back from the root inside its file, so the
    // two stay in step.
    EXPECT_STREQ("new memo", made->GetInner(-1)->GetValue("Memo").GetText());
    CloseTemplateFile(made);

    // A database name the folder holds is the bare int 13701; nothing made.
    const int32_t before = Count(DBRoot(), "Databases");
    try {
        CreateDatabaseFromTemplate(made, Folder(), "Taken", "", nullptr);
        ADD_FAILURE() << "no refusal";
    } catch (int code) {
        EXPECT_EQ(13701, code);
    }
    EXPECT_EQ(before, Count(DBRoot(), "Databases"));
    // A missing source database is 501 and leaves no template behind.
    const int32_t templatesBefore = Count(DBRoot(), "Templates");
    EXPECT_THROW(CreateTemplateFromDatabase(templates, 999999, "X", "", nullptr), HServerException);
    EXPECT_EQ(templatesBefore, Count(DBRoot(), "Templates"));
    // An imported file that is no database is 401 and leaves nothing.
    const std::string junk = root_ + "junk.dbmx";
    std::system(("echo 'not a database' > '" + junk + "'").c_str());
    EXPECT_THROW(ImportTemplateFile(templates, junk.c_str()), HServerException);
    EXPECT_EQ(templatesBefore, Count(DBRoot(), "Templates"));

    // The look-up fails as soon as the template is removed, while the file's absence is checked
    // after the commit.
    RemoveDBTemplate(GetOrCreateDBTemplates(), tid);
    EXPECT_EQ(nullptr, FindDBTemplate(GetOrCreateDBTemplates(), tid));
    CommitRun();
    EXPECT_FALSE(fs::exists(DatabaseFile(tid)));
}

}  // namespace
}  // namespace db_test
