// The last conversion step: the standalone modes, the renumbering of user
// and group IDs, the folding of signed-in and guest rights, and the take-over
// of the standalone product's files and settings.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ConverterTestSupport.h"
#include "server/HServerContext.h"
#include "system/HQorinAdmin.h"

namespace db_test {
namespace {

constexpr int32_t kStart = 1000;

// Shared ground for the conversion tests. A test writes old-style settings into the data root and
// the main database, calls CommitRun() so the files hold them, runs Convert(), and then reads the
// results back. The mode is computed once per process, so a test that converts a second time or
// tries several configurations must call ResetStandaloneMode() in between, or it gets the earlier
// mode again.
class StandaloneTest : public ConverterFixture {
protected:
    void SetConfigVersion(int32_t version) { Root("Config")->SetInt("Ver", version); }
    HObject* SuiteUser(size_t index) { return User(index); }
    // The clock handed to the converter returns the same value as the start time passed in, so no
    // time passes during a run as this clock tells it, and the test does not depend on how fast
    // the machine is.
    uint32_t Convert() {
        SetDBConverterClock([] { return kStart; });
        return HDBJuvet80ToTamvik90::Instance()->Convert(0, kStart, 30);
    }
    HObject* ConvertChild(const char* name) {
        HObject* convert = DBRoot()->GetObject("Convert");
        return convert != nullptr ? convert->GetObject(name) : nullptr;
    }
    // Gives 0 both when the entry holds 0 and when the "Result" object does not exist. A test that
    // expects 0 therefore shows that the takeover was not marked as done, not that a zero was
    // written.
    int32_t Result(const char* name) {
        HObject* result = ConvertChild("Result");
        return result != nullptr ? result->GetValue(name).GetInt() : 0;
    }
    // Keeps the order in which ValuesOf() yields the entries and does not sort, so comparing with
    // a literal vector checks the order of the surviving IDs as well as their values.
    std::vector<uint32_t> IDs(HObject* list) {
        std::vector<uint32_t> ids;
        for (const HValue& value : ValuesOf(list)) ids.push_back(value.GetDWord());
        return ids;
    }
    // Reads an access list as pairs of ID and right. The pairs are sorted by ID because the tests
    // do not care about the stored order; an expected list with more than one pair must be sorted
    // the same way before the comparison.
    std::vector<std::pair<uint32_t, int32_t>> ItemsOf(HObject* list) {
        std::vector<std::pair<uint32_t, int32_t>> items;
        HPersistItems<HValueItem>& stored = AsRecord(list)->GetItems();
        for (HPosition pos = stored.GetHeadPosition(); pos != nullptr;) {
            HValueItem* item = stored.GetNext(pos);
            items.emplace_back(item->id, item->value.GetInt());
        }
        std::sort(items.begin(), items.end());
        return items;
    }

    // The standalone product's user database: users by "Account", groups
    // by "Name", with IDs well above the suite's.
    struct OldUsers {
        uint32_t taro = 0, ghost = 0, sales = 0, nobody = 0;
    };
    // Writes "dbuser.odbx" and returns the IDs that old access lists and ID lists would refer to.
    // The extra callback runs after the four entries exist and before the commit, so what it
    // changes ends up in the same file.
    OldUsers WriteStandaloneUsers(const std::function<void(HSQLiteDatabase&)>& extra = nullptr) {
        OldUsers old;
        HSQLiteDatabase db;
        EXPECT_EQ(1, db.Create(DataFile("dbuser.odbx").c_str(), 2));
        HObject* padding = db.CreateObject("List");
        EXPECT_EQ(1, db.SetRootChild(padding, "Padding"));
        // These objects use up the low object IDs. Without them an old ID could equal one of the
        // suite's, and a test could not tell a renumbered ID from one left untouched.
        for (int i = 0; i < 100; ++i) Collection(padding)->Add(db.CreateObject("Object"));
        HObject* users = db.CreateObject("List");
        HObject* groups = db.CreateObject("List");
        EXPECT_EQ(1, db.SetRootChild(users, "Users"));
        EXPECT_EQ(1, db.SetRootChild(groups, "Groups"));
        auto add = [&](HObject* list, const char* key, const char* text) {
            HObject* object = db.CreateObject("Object");
            EXPECT_EQ(1, Collection(list)->Add(object));
            object->SetString(key, text);
            return object->GetOID();
        };
        old.taro = add(users, "Account", "taro");
        old.ghost = add(users, "Account", "ghost");
        old.sales = add(groups, "Name", "Sales");
        old.nobody = add(groups, "Name", "Nobody");
        if (extra) extra(db);
        EXPECT_EQ(1, db.Commit(0));
        // Committed and closed before returning, so that callers can hash, copy, remove or convert
        // the finished file.
        db.Close();
        return old;
    }
};

// The pairs differ in letter case and in the number and kind of trailing separators. "c:/suite2"
// begins with "c:/suite" and must still count as another directory, so a prefix comparison would
// not do. The empty path equals "/", because nothing is left of "/" once its trailing separator is
// gone.
TEST_F(StandaloneTest, InstallDirectoriesCompareWithoutCaseAndTrailingSeparators) {
    EXPECT_TRUE(IsSameInstallDirectory("C:/suite//", "c:/suite/"));
    EXPECT_TRUE(IsSameInstallDirectory("C:\\suite\\/", "c:\\SUITE"));
    EXPECT_FALSE(IsSameInstallDirectory("c:/suite2", "c:/suite"));
    EXPECT_TRUE(IsSameInstallDirectory("", "/"));
}

// With config version 9000 or 9001 a connected product gives mode 1 and an unconnected one mode 2.
// With the older versions in the table, a connection to an empty or identical directory gives 3, a
// connection to another directory gives 4, and no connection gives 5, whatever the directory says.
TEST_F(StandaloneTest, TheModeFollowsTheConfigVersionAndTheConnection) {
    struct Case {
        int32_t ver;
        int32_t connect;
        const char* dir;
        int32_t mode;
    };
    // This installation's directory, upper-cased with extra separators.
    HString here(RootDirectory());
    here.MakeUpper();
    // Needs a named string because the table below keeps a raw pointer into it; a temporary would
    // be gone before the loop reads the row.
    const std::string same = std::string(here.GetText()) + "//\\";
    const Case cases[] = {
        {9000, 1, "", 1},           {9001, 0, "", 2},         {8000, 1, "", 3},
        {8000, 1, same.c_str(), 3}, {8000, 1, "/other", 4},  {8000, 0, "/other", 5},
        {0, -1, "", 5},
    };
    for (const Case& c : cases) {
        SetConfigVersion(c.ver);
        DBRoot()->SetInt("ConnectTamvik", c.connect);
        DBRoot()->SetString("ConnectDir", c.dir);
        // Drops the mode kept from the previous row. Without this, the rows after the first would
        // be compared with the first row's mode.
        ResetStandaloneMode();
        EXPECT_EQ(c.mode, GetStandaloneMode()) << c.ver << " " << c.connect << " " << c.dir;
        // Fixed for the process once computed.
        DBRoot()->SetInt("ConnectTamvik", c.connect > 0 ? 0 : 1);
        // The connection has just been flipped, and the answer must not follow it. For the row
        // with version 8000, connection 1 and "/other", a fresh computation would now see the
        // inputs of the next row and give 5, while the kept mode is still 4.
        EXPECT_EQ(c.mode, GetStandaloneMode());
    }
}

// All 1, User 3 and Guest 1 end as All 3: the wider right of signed-in users is carried over into
// the common entry, and the two separate entries are removed.
TEST_F(StandaloneTest, GuestAndUserRightsFoldIntoAll) {
    const uint32_t did = NewDatabase("Rights");
    HDBAccess* list = Access(Inner(did));
    list->SetInt("All", 1);
    list->SetInt("User", 3);
    list->SetInt("Guest", 1);
    MergeGuestAndUserRights(list);
    EXPECT_EQ(3, list->GetValue("All").GetInt());
    EXPECT_TRUE(list->GetValue("User").IsEmpty());
    EXPECT_TRUE(list->GetValue("Guest").IsEmpty());
    // Not an access list: left alone; none: nothing.
    HObject* plain = GetOrCreateChild(Inner(did), "Plain", 0, "Object");
    plain->SetInt("User", 3);
    MergeGuestAndUserRights(plain);
    EXPECT_EQ(3, plain->GetValue("User").GetInt());
    MergeGuestAndUserRights(nullptr);
}

// Places old IDs wherever a database or its entry stores them: access list, field, notification
// condition, default map, mail members and edit rights. "taro" and "Sales" have a counterpart in
// the suite, "ghost" and "Nobody" have none. Matched IDs must be replaced in place, with the data
// attached to them, and unmatched ones must vanish from the lists and be recorded under "Convert".
TEST_F(StandaloneTest, ModeFiveRenumbersEveryStoredIDAndDropsUnmatchedOnes) {
    // Users are matched by their account name, so this line is what gives the old "taro" a
    // partner. No suite user is named "ghost" here, which is why that one maps to 0.
    SuiteUser(0)->SetString("Account", "taro");
    const uint32_t taro = userIDs.at(0);
    const uint32_t sales = groupIDs.at(0);
    const OldUsers old = WriteStandaloneUsers();
    DBRoot()->SetString("Version", "8.0");

    const uint32_t did = NewDatabase("Renumbered");
    HObject* inner = Inner(did);
    inner->SetString("Version", "8.0");
    HDBAccess* access = Access(inner);
    access->SetInt("All", 1);
    // Three different rights, so the check after the run shows that a right stayed with its owner
    // and did not slip to a neighbour when the entry between them was dropped.
    access->SetItem(old.taro, Int(7));
    access->SetItem(old.ghost, Int(3));
    access->SetItem(old.sales, Int(1));
    const uint32_t fid = AddField(inner, "User");
    HObject* field = Collection(inner->GetObject("Fields"))->Lookup(fid);
    // User and group IDs share this list, so both maps are needed to convert it. An unmatched ID
    // stands at the front and another at the end: ghost, taro, sales, nobody must become taro,
    // sales.
    Items(field, "UIDs", {Int(old.ghost), Int(old.taro), Int(old.sales), Int(old.nobody)});
    auto* condition = dynamic_cast<HDBNotificationCondition*>(
        NewIn(GetOrCreateNotificationConditions(inner), "DBNotificationCondition"));
    Items(condition, "UIDs", {Int(old.taro), Int(old.ghost)});
    HObject* defaults = GetOrCreateChild(inner, "Default", 0, "DBDefault");
    HMap* map = AsMap(GetOrCreateChild(defaults, "Map", HTYPE_MAP, "DWordMap"));
    HObject* taroDefaults = NewObjectOfClass("Object", defaults);
    // The user ID is the key of the map here, not a value in it. Conversion has to move the object
    // to a new key and keep its contents, which the VID of 5 makes visible.
    ASSERT_EQ(1, map->Add(Int(old.taro), taroDefaults));
    taroDefaults->SetInt("VID", 5);
    ASSERT_EQ(1, map->Add(Int(old.ghost), NewObjectOfClass("Object", defaults)));
    HObject* mail = GetOrCreateChild(inner, "MailRecord", 0, "Object");
    HObject* admitted = GetOrCreateChild(mail, "Admitted", HTYPE_COLLECTION, "List");
    NewIn(admitted, "Object")->SetDWord("UID", old.taro);
    NewIn(admitted, "Object")->SetDWord("UID", old.ghost);
    // A member known by mail address has no user ID to look up. It must stay, although a member
    // whose ID has no match is removed.
    NewIn(admitted, "Object")->SetString("Address", "x@example.com");
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HDBAccess* edit = Access(entry, "EditAccess");
    edit->SetItem(old.taro, Int(15));
    edit->SetItem(old.ghost, Int(15));
    CloseDatabaseByID(did);
    CommitRun();

    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(5, GetStandaloneMode());
    EXPECT_EQ(taro, MapOldUserID(old.taro));
    EXPECT_EQ(0u, MapOldUserID(old.ghost));
    EXPECT_EQ(sales, MapOldGroupID(old.sales));
    // IDs without a match are listed, users and groups apart, so that what was dropped can still
    // be looked up after the run.
    EXPECT_EQ(std::vector<uint32_t>{old.ghost}, IDs(ConvertChild("ConvertInvalidUsers")));
    EXPECT_EQ(std::vector<uint32_t>{old.nobody}, IDs(ConvertChild("ConvertInvalidGroups")));

    // Fetched again because the database was closed before the conversion; the pointers taken
    // during the setup belong to the earlier opening and must not be used any more.
    inner = Inner(did);
    using ItemList = std::vector<std::pair<uint32_t, int32_t>>;
    ItemList expected = {{taro, 7}, {sales, 1}};
    // Whether taro or sales has the lower new ID depends on the fixture, so the expected pairs are
    // put in the same order as those from ItemsOf().
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ItemsOf(inner->GetObject("Access")));
    field = Collection(inner->GetObject("Fields"))->Lookup(fid);
    EXPECT_EQ((std::vector<uint32_t>{taro, sales}), IDs(field->GetObject("UIDs")));
    HObject* converted = Collection(GetNotificationConditions(inner))->GetHead();
    EXPECT_EQ(std::vector<uint32_t>{taro}, IDs(converted->GetObject("UIDs")));
    map = AsMap(inner->GetObject("Default")->GetObject("Map"));
    ASSERT_NE(nullptr, map->Lookup(Int(taro)));
    EXPECT_EQ(5, map->Lookup(Int(taro))->GetValue("VID").GetInt());
    EXPECT_EQ(nullptr, map->Lookup(Int(old.ghost)));
    EXPECT_EQ(nullptr, map->Lookup(Int(old.taro)));
    mail = inner->GetObject("MailRecord");
    std::vector<std::string> admittedEntries;
    for (HIterator* it = Collection(mail->GetObject("Admitted"))->GetIterator(); it->HasNext();) {
        HObject* member = it->GetNext();
        // Turns both kinds of member into text, the ID where there is one and the address
        // otherwise, so that a single comparison checks content, order and count.
        admittedEntries.push_back(member->GetValue("UID").IsEmpty()
                                      ? member->GetValue("Address").GetText()
                                      : std::to_string(member->GetValue("UID").GetDWord()));
    }
    EXPECT_EQ((std::vector<std::string>{std::to_string(taro), "x@example.com"}), admittedEntries);
    // The setup gave the mail settings no access list, so this one was added by the conversion.
    EXPECT_STREQ("DBAccess", static_cast<HPersist*>(mail->GetObject("Access")->QueryType(
                                                        HTYPE_PERSIST))->GetClassName());
    EXPECT_EQ((ItemList{{taro, 15}}),
              ItemsOf(HDBApplication::GetDatabaseOrThrow(did)->GetObject("EditAccess")));
    // The user database goes only once the maps and the data root built
    // from it are in their files.
    EXPECT_TRUE(HFileExists(DataFile("dbuser.odbx").c_str()));
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
    CloseDatabaseByID(did);
    EXPECT_EQ("ok\n", Integrity(did));
    CommitRun();
    EXPECT_FALSE(HFileExists(DataFile("dbuser.odbx").c_str()));
}

// A run that ends without its commit (killed after its last database was
// closed) loses the maps and the data root it built; the rerun builds them
// again from the user database, which must still be there.
TEST_F(StandaloneTest, ModeFiveRunStoppedBeforeItsCommitIsRedoneFromTheUserDatabase) {
    SuiteUser(0)->SetString("Account", "taro");
    const uint32_t taro = userIDs.at(0);
    const OldUsers old = WriteStandaloneUsers();
    DBRoot()->SetString("Version", "8.0");
    const uint32_t did = NewDatabase("Renumbered");
    Inner(did)->SetString("Version", "8.0");
    HDBAccess* edit = Access(HDBApplication::GetDatabaseOrThrow(did), "EditAccess");
    edit->SetItem(old.taro, Int(15));
    edit->SetItem(old.ghost, Int(15));
    CloseDatabaseByID(did);
    CommitRun();

    EXPECT_EQ(0u, Convert());
    Restart();  // no commit: the kill at the end of the request
    EXPECT_TRUE(HFileExists(DataFile("dbuser.odbx").c_str()));
    // The new version number was lost with the rest of the data root. This is what makes the rerun
    // treat the step as still to be done.
    EXPECT_STREQ("8.0", DBRoot()->GetValue("Version").GetText());

    // Restart() stands for a new process, but the mode is kept per process and this is still the
    // same one, so it has to be cleared by hand.
    ResetStandaloneMode();
    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(5, GetStandaloneMode());
    CommitRun();
    // The same result as after a single complete run. Had the first run's new IDs been stored, the
    // rerun would look them up as old ones, find no match and lose taro's right.
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{taro, 15}}),
              ItemsOf(HDBApplication::GetDatabaseOrThrow(did)->GetObject("EditAccess")));
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
    EXPECT_FALSE(HFileExists(DataFile("dbuser.odbx").c_str()));
}

// Version 8.0 data connected to a product with no directory given leads to mode 3. Notify address,
// links and white list move from the data root into the main database, and the per-group defaults
// inside a database fold into one set.
TEST_F(StandaloneTest, ModeThreeTakesOverTheNotifyURLLinksAndDefaults) {
    DBRoot()->SetInt("ConnectTamvik", 1);
    DBRoot()->SetString("Version", "8.0");
    HObject* notify = GetOrCreateChild(DBRoot(), "MailNotifyURL", 0, "Object");
    notify->SetInt("NotifyURL", 1);
    // Holds the old program name twice, so replacing just the first occurrence would show up in
    // the check below.
    notify->SetString("NotifyURLString", "http://host/db.cgi?next=db.cgi");
    HObject* links = GetOrCreateChild(DBRoot(), "AppLinks", HTYPE_COLLECTION, "List");
    HObject* link = NewIn(links, "Object");
    link->SetString("Name", "Portal");
    link->SetString("URL", "http://portal/");
    HObject* system = GetOrCreateChild(DBRoot(), "System", 0, "Object");
    HObject* white = GetOrCreateChild(system, "ExtraWhiteList", HTYPE_COLLECTION, "List");
    NewIn(white, "Object")->SetString("Name", "ok.example");
    ASSERT_NE(nullptr, Root("Config"));  // opens the main database
    // Puts an empty object in place of the bookmark root, so the single link found after the run
    // can have come from nowhere but "AppLinks".
    ASSERT_EQ(1, system_->GetMainDatabase().SetRootChild(
                     system_->GetMainDatabase().CreateObject("Object"), "Bookmark"));

    const uint32_t did = NewDatabase("Defaults");
    HObject* inner = Inner(did);
    inner->SetString("Version", "8.0");
    HObject* defaults = GetOrCreateChild(inner, "Default", 0, "DBDefault");
    // The three levels overlap on purpose. VID is 1 in the common set, 2 for signed-in users and 4
    // for guests, and must end as 2. QID exists just in the common set and stays 9. SID exists
    // just for signed-in users and is taken over as "3". The guest value is discarded.
    defaults->SetInt("VID", 1);
    defaults->SetInt("QID", 9);
    HObject* user = GetOrCreateChild(defaults, "User", 0, "Object");
    user->SetInt("VID", 2);
    user->SetString("SID", "3");
    GetOrCreateChild(defaults, "Guest", 0, "Object")->SetInt("VID", 4);
    CloseDatabaseByID(did);
    CommitRun();

    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(3, GetStandaloneMode());
    HObject* mailConfig = Root("Config")->GetObject("MailConfig");
    ASSERT_NE(nullptr, mailConfig);
    EXPECT_STREQ("http://host/qorin.cgi?next=qorin.cgi", mailConfig->GetValue("URL").GetText());
    HCollection* bookmarks = Collection(Root("Bookmark")->GetObject("Links"));
    ASSERT_NE(nullptr, bookmarks);
    ASSERT_EQ(1, bookmarks->GetCount());
    EXPECT_STREQ("Portal", bookmarks->GetHead()->GetValue("Name").GetText());
    EXPECT_STREQ("http://portal/", bookmarks->GetHead()->GetValue("URL").GetText());
    EXPECT_EQ(1, Collection(Root("Config")->GetObject("ExtraWhiteList"))->GetCount());
    for (const char* flag : {"NotifyURL", "CommonLink", "ExtraWhiteList"}) {
        EXPECT_EQ(1, Result(flag)) << flag;
    }
    EXPECT_EQ(nullptr, DBRoot()->GetObject("AppLinks"));
    // The connection settings have served their purpose once the takeover is done, and the links
    // above are likewise removed from the place they were moved from.
    EXPECT_TRUE(DBRoot()->GetValue("ConnectTamvik").IsEmpty());

    defaults = Inner(did)->GetObject("Default");
    EXPECT_EQ(2, defaults->GetValue("VID").GetInt());
    EXPECT_EQ(9, defaults->GetValue("QID").GetInt());
    EXPECT_STREQ("3", defaults->GetValue("SID").GetText());
    EXPECT_EQ(nullptr, defaults->GetObject("User"));
    EXPECT_EQ(nullptr, defaults->GetObject("Guest"));
}

// Config version 9001 with a connection gives mode 1. The values differ from one another, so a
// setting that lands under the wrong new key is noticed.
TEST_F(StandaloneTest, ModeOneMovesPasswordAndMailSettingsByTheKeyMap) {
    SetConfigVersion(9001);
    DBRoot()->SetInt("ConnectTamvik", 1);
    DBRoot()->SetString("Version", "8.0");
    DBRoot()->SetInt("DenyChangePassword", 1);
    HObject* system = GetOrCreateChild(DBRoot(), "System", 0, "Object");
    system->SetInt("PasswordLimitLength", 8);
    system->SetInt("PasswordLimitValue", 90);
    system->SetInt("PasswordLimitNoticeValue", 7);
    // Stored as a word here and as a number in the new config, where "group" becomes 1.
    system->SetString("LoginMethod", "group");
    HObject* server = GetOrCreateChild(DBRoot(), "MailServer", 0, "Object");
    server->SetString("SMTP", "smtp.example");
    server->SetInt("SMTPPORT", 587);
    server->SetString("Address", "db@example");
    server->SetString("Account", "pop-user");
    server->SetString("_Password", "pop-secret");
    // "SMTPAccount" changes its meaning on the way. In the old settings it holds the login name;
    // in the new ones the name goes to "SMTPName" and "SMTPAccount" is 1. Copying the key under
    // its old name would put text where the number belongs.
    server->SetString("SMTPAccount", "smtp-user");
    server->SetString("_SMTPPassword", "smtp-secret");
    HObject* tamvik = Root("Tamvik");
    tamvik->SetInt("Disable", 1);
    GetOrCreateChild(tamvik, "Sample", 0, "Object");
    CommitRun();

    EXPECT_EQ(0u, Convert());
    HObject* config = Root("Config");
    HObject* constraint = config->GetObject("PasswordConstraint");
    ASSERT_NE(nullptr, constraint);
    EXPECT_EQ(1, constraint->GetValue("DenyModify").GetInt());
    EXPECT_EQ(8, constraint->GetValue("MinLength").GetInt());
    EXPECT_EQ(90, constraint->GetValue("ExpirationDays").GetInt());
    EXPECT_EQ(7, constraint->GetValue("AlertDays").GetInt());
    EXPECT_EQ(settings_test::kRunTime, constraint->GetValue("CTime").GetInt());
    EXPECT_EQ(1, config->GetValue("LoginMethod").GetInt());
    HObject* mail = config->GetObject("MailConfig");
    const std::pair<const char*, const char*> expected[] = {
        {"SMTP", "smtp.example"}, {"SMTPPort", "587"},         {"Mail", "db@example"},
        {"Name", "pop-user"},     {"_Password", "pop-secret"}, {"SMTPName", "smtp-user"},
        {"_SMTPPassword", "smtp-secret"}, {"SMTPAccount", "1"}};
    for (const auto& [key, text] : expected) {
        EXPECT_STREQ(text, mail->GetValue(key).GetText()) << key;
    }
    EXPECT_EQ(1, Result("System"));
    EXPECT_TRUE(Root("Tamvik")->GetValue("Disable").IsEmpty());
    EXPECT_EQ(nullptr, Root("Tamvik")->GetObject("Sample"));
    EXPECT_EQ(0, Collection(Root("Users"))->GetCount());
    EXPECT_EQ(settings_test::kRunTime, DBRoot()->GetValue("ConnectTime").GetInt());
    EXPECT_EQ(nullptr, DBRoot()->GetObject("MailServer"));
    // Both passwords contain the word "secret", so this one search covers them. Moving the
    // settings must not write either of them to the log.
    for (const std::string& line : settings_test::LogEntries()) {
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
}

// Starts from config version 9001 without a connection, which is mode 2: the standalone user
// database becomes the main database. The setup therefore puts marks on both sides, config entries
// that have to be carried over into the new file and old-style data in the user database that has
// to be converted or removed.
class AdoptionTest : public StandaloneTest {
protected:
    void SetUp() override {
        StandaloneTest::SetUp();
        SetConfigVersion(9001);
        Root("Config")->SetString("Theme", "blue");
        HObject* menus = GetOrCreateChild(Root("Config"), "StartMenus", HTYPE_COLLECTION, "List");
        NewIn(menus, "Object")->SetString("Name", "Mail");
        DBRoot()->SetString("Version", "8.0");
        WriteStandaloneUsers([](HSQLiteDatabase& db) {
            HObject* users = db.GetRootChild("Users");
            HObject* first = Collection(users)->GetHead();
            // An old date under the old name. After the adoption the user must have
            // "_PasswordTimeStamp" of timestamp type instead, and the "DBUser" root added below
            // must be gone.
            first->SetDateTime("PasswordChangeDate", HDateTime(2026, 12, 1, 9, 0, 0));
            EXPECT_EQ(1, db.SetRootChild(db.CreateObject("Object"), "DBUser"));
        });
        // The lines "All" and "Guest" are open rights that must not reach the suite's
        // administrator file; the first line and the 5 must.
        WriteFile(DataFile("dbadmin"), "digest:1\nAll\nGuest\n5\n");
        CommitRun();
    }
};

TEST_F(AdoptionTest, ModeTwoKeepsBackupsAndAnExistingAdministratorFile) {
    WriteFile(DataFile("admin"), "suite:2\n7\n");
    // Hashes are taken before the run, while both files are still in their old state, so the
    // backups can be compared with them byte for byte afterwards.
    const std::string users = Sha256(DataFile("dbuser.odbx"));
    const std::string main = Sha256(DataFile("tamvik.odbx"));

    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(2, GetStandaloneMode());
    EXPECT_EQ(users, Sha256(DataFile("dbuser.odbx.bak")));
    EXPECT_EQ(main, Sha256(DataFile("tamvik.odbx.bak")));
    EXPECT_EQ("suite:2\n7\n", ReadFile(DataFile("admin")));
    // An administrator file was already there, so it wins: its content is unchanged and the
    // takeover of "dbadmin" is not marked as done.
    EXPECT_EQ(0, Result("Admin"));
    EXPECT_EQ(1, Result("UserGroup"));

    // The main database is now the standalone user database.
    HObject* first = Collection(Root("Users"))->GetHead();
    EXPECT_STREQ("taro", first->GetValue("Account").GetText());
    EXPECT_TRUE(first->GetValue("PasswordChangeDate").IsEmpty());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, first->GetValue("_PasswordTimeStamp").GetType());
    EXPECT_EQ(nullptr, Root("DBUser"));
    EXPECT_STREQ("blue", Root("Config")->GetValue("Theme").GetText());
    HCollection* menus = Collection(Root("Config")->GetObject("StartMenus"));
    ASSERT_NE(nullptr, menus);
    EXPECT_STREQ("Mail", menus->GetHead()->GetValue("Name").GetText());
    // The user database had neither of these roots, so they must have been provided during the
    // adoption. Code that expects them would otherwise find null after the switch.
    EXPECT_NE(nullptr, Root("Projects"));
    EXPECT_NE(nullptr, Root("Tamvik"));

    // The standalone files and the adoption's own go after the commit.
    EXPECT_TRUE(HFileExists(DataFile("dbadmin").c_str()));
    CommitRun();
    for (const char* name : {"dbadmin", "dbuser.odbx", "tamvik.odbx.adopt", "tamvik.odbx.adopted",
                             "dbuser.odbx.bak.tmp", "tamvik.odbx.bak.tmp"}) {
        EXPECT_FALSE(HFileExists(DataFile(name).c_str())) << name;
    }
    EXPECT_STREQ("taro", Collection(Root("Users"))->GetHead()->GetValue("Account").GetText());
}

TEST_F(AdoptionTest, ModeTwoAdoptsTheAdministratorFileWithoutOpenRights) {
    std::remove(DataFile("admin").c_str());
    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(1, Result("Admin"));
    // Gone even before the commit, unlike in the test above: here the file was renamed to "admin",
    // while there it was left over and had to wait for the cleanup.
    EXPECT_FALSE(HFileExists(DataFile("dbadmin").c_str()));
    const std::string admin = ReadFile(DataFile("admin"));
    // A reverse search from position 0 can match just at the very start, so this checks that the
    // file begins with that line.
    EXPECT_EQ(0u, admin.rfind("digest:1\n", 0)) << admin;
    EXPECT_EQ(std::string::npos, admin.find("All")) << admin;
    EXPECT_EQ(std::string::npos, admin.find("Guest")) << admin;
    EXPECT_NE(std::string::npos, admin.find("5\n")) << admin;
}

// Without the user database there is nothing to adopt. The main database must keep its bytes, no
// backup of it may appear, and the step as a whole still completes and raises the version.
TEST_F(AdoptionTest, AFailedCopyLeavesTheMainDatabaseFileAsItWas) {
    std::remove(DataFile("dbuser.odbx").c_str());
    const std::string main = Sha256(DataFile("tamvik.odbx"));
    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(main, Sha256(DataFile("tamvik.odbx")));
    EXPECT_EQ(0, Result("UserGroup"));
    EXPECT_FALSE(HFileExists(DataFile("tamvik.odbx.bak").c_str()));
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
}

// With no user database to adopt the main database stays closed, so the
// mail server, password limits and links cannot be taken over: the old
// settings stay where they were instead of going with nothing in their
// place. The rest of the step runs as before.
TEST_F(AdoptionTest, AFailedAdoptionKeepsTheSettingsItCouldNotMove) {
    std::remove(DataFile("dbuser.odbx").c_str());
    DBRoot()->SetInt("DenyChangePassword", 1);
    HObject* system = GetOrCreateChild(DBRoot(), "System", 0, "Object");
    system->SetInt("PasswordLimitLength", 8);
    HObject* server = GetOrCreateChild(DBRoot(), "MailServer", 0, "Object");
    const std::pair<const char*, const char*> settings[] = {
        {"SMTP", "smtp.example"}, {"SMTPPORT", "587"},      {"Address", "db@example"},
        {"Account", "pop-user"},  {"_Password", "pop-secret"}};
    for (const auto& [key, text] : settings) server->SetString(key, text);
    HObject* links = GetOrCreateChild(DBRoot(), "AppLinks", HTYPE_COLLECTION, "List");
    NewIn(links, "Object")->SetString("URL", "http://intra/");
    // Written explicitly, although an absent entry gives mode 2 as well, so that the check at the
    // end can show that it is removed even when the adoption fails.
    DBRoot()->SetInt("ConnectTamvik", 0);
    CommitRun();

    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(0, Result("UserGroup"));
    EXPECT_EQ(0, Result("System"));
    CommitRun();
    // Checked after the commit, so the old settings below are those that stay for good and not a
    // state a later cleanup would still remove.
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
    server = DBRoot()->GetObject("MailServer");
    ASSERT_NE(nullptr, server);
    for (const auto& [key, text] : settings) {
        EXPECT_STREQ(text, server->GetValue(key).GetText()) << key;
    }
    EXPECT_EQ(1, DBRoot()->GetValue("DenyChangePassword").GetInt());
    EXPECT_EQ(8, DBRoot()->GetObject("System")->GetValue("PasswordLimitLength").GetInt());
    HCollection* kept = Collection(DBRoot()->GetObject("AppLinks"));
    ASSERT_NE(nullptr, kept);
    EXPECT_STREQ("http://intra/", kept->GetHead()->GetValue("URL").GetText());
    EXPECT_TRUE(DBRoot()->GetValue("ConnectTamvik").IsEmpty());
    EXPECT_EQ(nullptr, Root("Config")->GetObject("MailConfig"));
}

// The first run has already switched the files but lost its data root. The second must recognise
// the adopted main database, skip the copying, redo what was lost and finish the cleanup.
TEST_F(AdoptionTest, ARunStoppedBeforeItsCommitIsFinishedByTheRerunInModeTwo) {
    const std::string users = Sha256(DataFile("dbuser.odbx"));
    const std::string main = Sha256(DataFile("tamvik.odbx"));
    EXPECT_EQ(0u, Convert());
    Restart();  // no commit: the kill at the end of the request

    // The main database is whole (here the adopted one, its roots in the
    // file), the data root still the old one, the standalone files there.
    ResetStandaloneMode();
    // The config was carried into the adopted file, so the rerun reaches the same mode from it.
    // Another mode here would send the half-finished takeover down a different path.
    EXPECT_EQ(2, GetStandaloneMode());
    EXPECT_STREQ("blue", Root("Config")->GetValue("Theme").GetText());
    EXPECT_NE(nullptr, Root("Projects"));
    EXPECT_EQ(nullptr, Root("DBUser"));
    EXPECT_STREQ("8.0", DBRoot()->GetValue("Version").GetText());
    EXPECT_TRUE(HFileExists(DataFile("dbuser.odbx").c_str()));
    // The administrator file as a kill right after its rename leaves it:
    // the standalone product's open rights still in it.
    EXPECT_FALSE(HFileExists(DataFile("dbadmin").c_str()));
    WriteFile(DataFile("admin"), "digest:1\nAll\nGuest\n5\n");

    EXPECT_EQ(0u, Convert());
    CommitRun();
    const std::string admin = ReadFile(DataFile("admin"));
    EXPECT_EQ(std::string::npos, admin.find("All")) << admin;
    EXPECT_EQ(std::string::npos, admin.find("Guest")) << admin;
    // "dbadmin" no longer exists at this point, so the rerun has to clean the "admin" file itself
    // and still count the takeover as done.
    EXPECT_EQ(1, Result("Admin"));
    // Nothing was copied again: the backups are those of the old files.
    EXPECT_EQ(users, Sha256(DataFile("dbuser.odbx.bak")));
    EXPECT_EQ(main, Sha256(DataFile("tamvik.odbx.bak")));
    EXPECT_EQ(1, Result("UserGroup"));
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
    HObject* first = Collection(Root("Users"))->GetHead();
    EXPECT_STREQ("taro", first->GetValue("Account").GetText());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, first->GetValue("_PasswordTimeStamp").GetType());
    // One entry, not two: the start menus were already in the adopted file and must not be added
    // to it a second time.
    EXPECT_EQ(1, Collection(Root("Config")->GetObject("StartMenus"))->GetCount());
    for (const char* name : {"dbadmin", "dbuser.odbx", "tamvik.odbx.adopt", "tamvik.odbx.adopted"}) {
        EXPECT_FALSE(HFileExists(DataFile(name).c_str())) << name;
    }
}

// The staged main database is whole once the mark is there: a run killed
// before the rename finishes with the rename, building nothing again.
TEST_F(AdoptionTest, AStagedMainDatabaseWithItsMarkIsRenamedIntoPlaceByTheRerun) {
    EXPECT_EQ(0u, Convert());
    Restart();
    // Back to the state before the rename: the adopted file staged, the
    // old main database in place.
    ASSERT_EQ(0, std::rename(DataFile("tamvik.odbx").c_str(), DataFile("tamvik.odbx.adopt").c_str()));
    // Has to come after the rename above. The other way round, the backup would replace the
    // adopted file and the state to be tested would be lost.
    ASSERT_EQ(0, std::rename(DataFile("tamvik.odbx.bak").c_str(), DataFile("tamvik.odbx").c_str()));
    // Taken before the rerun, so that the file found in place later can be recognised as this very
    // one and not a newly built one.
    const std::string staged = Sha256(DataFile("tamvik.odbx.adopt"));
    Restart();

    ResetStandaloneMode();
    EXPECT_EQ(0u, Convert());
    EXPECT_EQ(2, GetStandaloneMode());
    // Read before anything of this run is written into it.
    EXPECT_EQ(staged, Sha256(DataFile("tamvik.odbx")));
    CommitRun();
    // The backup was used up when the old main database was put back. If the rerun had built the
    // file again, it would have made a new backup, so its absence shows that a rename was enough.
    EXPECT_FALSE(HFileExists(DataFile("tamvik.odbx.bak").c_str()));
    EXPECT_STREQ("taro", Collection(Root("Users"))->GetHead()->GetValue("Account").GetText());
    EXPECT_EQ(1, Result("UserGroup"));
    EXPECT_FALSE(HFileExists(DataFile("tamvik.odbx.adopted").c_str()));
    EXPECT_FALSE(HFileExists(DataFile("tamvik.odbx.adopt").c_str()));
}

// A backup appears under its name only whole. The user database is a pipe
// here, so the copy of its first half is caught in the act: a process
// killed then must have left no "dbuser.odbx.bak".
TEST_F(AdoptionTest, ABackupStoppedHalfWayLeavesNoFileUnderTheBackupName) {
    const std::string users = ReadFile(DataFile("dbuser.odbx"));
    // With more than 8192 bytes, half is at least 4096. The size waited for below can then not be
    // confused with that of a file just created and still empty.
    ASSERT_GT(users.size(), 8192u);
    ASSERT_EQ(0, std::remove(DataFile("dbuser.odbx").c_str()));
    // A pipe under the name of the user database lets the test decide how much the copy gets to
    // read. After the first half the reader waits for more as long as the writing end stays open.
    ASSERT_EQ(0, mkfifo(DataFile("dbuser.odbx").c_str(), 0600));
    const size_t half = users.size() / 2;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Convert();
        } catch (...) {
        }
        // Leaves without running the parent's exit handlers or going on with the test in the
        // child. The catch above serves the same end: no exception may climb into the test
        // framework here.
        _exit(0);
    }
    // Gives -1 for a file that does not exist, which can equal no expected size.
    auto sizeOf = [](const std::string& path) -> off_t {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    };
    // One limit for both loops together: waiting for the child to open the pipe and waiting for
    // the half-written copy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fifo = -1;
    while (fifo < 0 && std::chrono::steady_clock::now() < deadline) {
        // No reader yet: ENXIO; never block on a child that does not come.
        fifo = ::open(DataFile("dbuser.odbx").c_str(), O_WRONLY | O_NONBLOCK);
        if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool caught = false;
    if (fifo >= 0) {
        // Half the file fits the pipe: the write does not wait for the reader.
        EXPECT_EQ(static_cast<ssize_t>(half), ::write(fifo, users.data(), half));
        while (!caught && std::chrono::steady_clock::now() < deadline) {
            // Looks under both names on purpose. A copy written straight to the backup name is
            // caught too, and then fails at the check for that name instead of being reported as
            // not seen.
            caught = sizeOf(DataFile("dbuser.odbx.bak")) == static_cast<off_t>(half) ||
                     sizeOf(DataFile("dbuser.odbx.bak.tmp")) == static_cast<off_t>(half);
            if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::kill(child, SIGKILL);
    // Waiting for the killed child makes sure that it is gone before the files are examined and
    // that it does not remain as a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Closed after the child has ended. Closing earlier would look like the end of the file to the
    // reader, which could then finish the half copy as if it were complete.
    if (fifo >= 0) ::close(fifo);
    // Placed after the cleanup, since a failed assertion leaves the test at once and would
    // otherwise leave the child and the open pipe behind.
    ASSERT_TRUE(caught) << "the copy was not seen half way";
    EXPECT_FALSE(HFileExists(DataFile("dbuser.odbx.bak").c_str()));
    // The main database's backup must not have its name yet either while the user database is
    // still being copied.
    EXPECT_FALSE(HFileExists(DataFile("tamvik.odbx.bak").c_str()));
}

}  // namespace
}  // namespace db_test
