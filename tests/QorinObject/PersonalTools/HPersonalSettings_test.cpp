// My groups, the profile and the personal settings of the login user, run
// through the module test driver (its request time, uploads and commit).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HMyGroups.h"
#include "QorinObject/PersonalTools/HPersonalSettings.h"
#include "QorinObject/PersonalTools/PersonalToolsTestSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"

namespace {

// Tests my groups, the user profile and the personal settings against a real data directory. The
// fixture writes facilities and system groups into the database file while no run is open, then
// starts a run as the first user at a fixed time. Tests call the module's functions, look at the
// objects in the same run, and often commit and look again in the next one. CodeOf turns a thrown
// exception into a number so that refusals can be compared in one line; 0 means nothing was
// thrown, and the call's own return value is dropped.
int32_t CodeOf(const std::function<void()>& call) {
    // Module rules answer negative codes, request-level failures positive.
    try {
        call();
    } catch (const HQorinException& e) {
        return -e.GetCode();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, which fails against expected content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives the member IDs in list order. Anything that is not a collection reads as an empty list, so
// callers can pass a relation that may be absent; where absent and empty must be told apart, the
// tests look at the relation itself.
std::vector<uint32_t> IDsOf(HObject* relation) {
    std::vector<uint32_t> ids;
    HCollection* list = AsCollection(relation);
    HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        if (HObject* member = it->GetNext()) ids.push_back(member->GetOID());
    }
    return ids;
}

class PersonalSettingsTest : public module_test::ModuleTest {
protected:
    // The order fixes the indexes used by UserID, User and Login: 0 is Taro, 1 Hanako, 2 Jiro.
    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"}, {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"}};
    }
    void SetUp() override {
        ModuleTest::SetUp();
        // The base fixture leaves a run open. It is aborted before the data files are changed
        // directly, and StartRun opens the view that includes those changes.
        AbortRun();
        personal_tools_test::AddMainConfig(DataDirectory());
        AddFacilities();
        StartRun();
    }
    // Sets up what a run needs before the module is called: a writable database, the request time
    // and the login of Taro. It is repeated after a commit or abort, since the next run starts
    // without them.
    void StartRun(int32_t now = kNow) {
        System().SetDatabaseKind("Tamvik", HQorinDataSystem::kKindReadWrite);
        // The request time is passed as text, for example "ts.1700000000", and comes back as the
        // number in the Version and MTime values checked below.
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
        Login(0);
    }
    // The system's "Facilities" with two facilities, and empty "Groups".
    void AddFacilities() {
        HSQLiteDatabase db;
        // Opens the same database file the module uses, so this has to happen between AbortRun and
        // StartRun.
        ASSERT_TRUE(db.Open((DataDirectory() + "/tamvik.odbx").c_str(), HDatabase::kReadWrite));
        HObject* list = db.CreateObject("List");
        ASSERT_TRUE(db.SetRootChild(list, "Facilities"));
        for (uint32_t& id : m_facilities) {
            HObject* facility = db.CreateObject("Object");
            ASSERT_EQ(AsCollection(list)->Add(facility), 1);
            // The database hands out the IDs, so they are noted here for the tests to use.
            id = facility->GetOID();
        }
        // The system groups, which top groups are looked up in first.
        HObject* groups = db.CreateObject("Groups");
        ASSERT_NE(groups, nullptr);
        ASSERT_TRUE(db.SetRootChild(groups, "Groups"));
        ASSERT_TRUE(db.Commit(0));
        // Committed and closed before the run starts, so that the run finds the new root children.
        ASSERT_TRUE(db.Close());
    }
    HObject* User(size_t index) {
        // Looked up anew on each call, so the object belongs to the run now open. Tests that keep
        // the pointer must fetch it again after Commit.
        return AsCollection(System().GetObject("Users"))->Lookup(UserID(index));
    }
    HObject* Facility(size_t index) {
        return AsCollection(System().GetObject("Facilities"))->Lookup(m_facilities[index]);
    }
    // Lists the groups that point back at a user or facility. A member without the relation gives
    // an empty list.
    std::vector<uint32_t> BackLinks(HObject* member, const char* name) {
        return IDsOf(AsTarget(member)->GetRelationOfKind(name, 3));
    }
    // Ends the run and opens the next one as Taro at kNow. A login as somebody else or a later
    // request time does not carry over, and object pointers from before must be fetched again.
    void Commit() {
        CommitRun();
        StartRun();
    }

    static constexpr int32_t kNow = 1700000000;
    // Filled by AddFacilities during SetUp, before the test body runs.
    uint32_t m_facilities[2] = {};
};

// --- My groups ----------------------------------------------------------------------

TEST_F(PersonalSettingsTest, MyGroupRelationsFollowAddModifyAndRemove) {
    // The unknown ID stands between two real ones, which shows that it is skipped without ending
    // the list.
    const uint32_t users[] = {UserID(1), 999999, UserID(2)};
    const uint32_t facilities[] = {m_facilities[0]};
    const uint32_t group = AddMyGroup("Team", users, 3, facilities, 1, false);
    ASSERT_NE(group, 0u);
    // The group can be found under the login user before the commit, within the same run.
    HObject* added = AsCollection(User(0)->GetObject("MyGroups"))->Lookup(group);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(dynamic_cast<HPersist*>(added)->GetClassName(), "MyGroup");
    EXPECT_EQ(added->GetValue("Version").GetInt(), kNow);
    Commit();

    // Read back from the committed store: members in the order given, the
    // unknown ID skipped, back links on every member.
    HObject* stored = AsCollection(User(0)->GetObject("MyGroups"))->Lookup(group);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(IDsOf(AsTarget(stored)->GetRelationOfKind("Users", 3)),
              (std::vector<uint32_t>{UserID(1), UserID(2)}));
    EXPECT_EQ(BackLinks(User(1), "UserGroups"), std::vector<uint32_t>{group});
    EXPECT_EQ(BackLinks(User(2), "UserGroups"), std::vector<uint32_t>{group});
    EXPECT_EQ(BackLinks(Facility(0), "FacilityGroups"), std::vector<uint32_t>{group});

    // Jiro is no longer listed: he loses the group; facilities emptied and
    // kept; make-top sets the login user's "Group".
    const uint32_t now[] = {UserID(1)};
    // The arrays replace the old members: one user is left, and a null array with count 0 takes
    // out the facility.
    EXPECT_EQ(ModifyMyGroup(group, "Team B", now, 1, nullptr, 0, true), 1);
    Commit();
    stored = AsCollection(User(0)->GetObject("MyGroups"))->Lookup(group);
    EXPECT_STREQ(stored->GetValue("Name").GetText(), "Team B");
    EXPECT_EQ(BackLinks(User(1), "UserGroups"), std::vector<uint32_t>{group});
    EXPECT_TRUE(BackLinks(User(2), "UserGroups").empty());
    EXPECT_TRUE(BackLinks(Facility(0), "FacilityGroups").empty());
    // Emptying keeps the relation as an empty list, unlike a group added with count 0, which gets
    // no relation at first.
    ASSERT_NE(AsTarget(stored)->GetRelationOfKind("Facilities", 3), nullptr);
    HObject* top = AsTarget(User(0))->GetRelation("Group");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetOID(), group);

    EXPECT_EQ(RemoveMyGroup(group), 1);
    Commit();
    EXPECT_EQ(AsCollection(User(0)->GetObject("MyGroups"))->GetCount(), 0);
    // Only the group's ID was passed, so removing it must also clear the links held by its
    // members.
    EXPECT_TRUE(BackLinks(User(1), "UserGroups").empty());
}

TEST_F(PersonalSettingsTest, MyGroupEdgeCasesAndFailures) {
    // Count 0: no relation; make-top at once.
    const uint32_t group = AddMyGroup("Empty", nullptr, 0, nullptr, 0, true);
    HObject* added = AsCollection(User(0)->GetObject("MyGroups"))->Lookup(group);
    EXPECT_EQ(AsTarget(added)->GetRelationOfKind("Users", 3), nullptr);
    EXPECT_EQ(AsTarget(added)->GetRelationOfKind("Facilities", 3), nullptr);
    EXPECT_EQ(AsTarget(User(0))->GetRelation("Group")->GetOID(), group);
    // "IsMyGroup" in any case, shadowing a stored property.
    added->SetInt("ismygroup", 7);
    for (const char* name : {"IsMyGroup", "ISMYGROUP", "ismygroup"}) {
        EXPECT_EQ(added->GetValue(name).GetInt(), 1) << name;
    }
    // A name made of blanks counts as no name.
    EXPECT_EQ(CodeOf([] { AddMyGroup("  ", nullptr, 0, nullptr, 0, false); }), 10204);
    Commit();

    // Another user's group and a user without a list: 501.
    EXPECT_EQ(CodeOf([] { RemoveMyGroup(1); }), 0);  // a missing ID is the list's 0
    // Hanako has no group list yet, which is the first way to reach 501.
    Login(1);
    EXPECT_EQ(CodeOf([&] { ModifyMyGroup(group, "x", nullptr, 0, nullptr, 0, false); }), 501);
    EXPECT_EQ(CodeOf([&] { RemoveMyGroup(group); }), 501);
    // This gives Hanako a list of her own, so the next call reaches 501 the second way: the list
    // exists but does not hold Taro's group.
    AddMyGroup("Mine", nullptr, 0, nullptr, 0, false);
    EXPECT_EQ(CodeOf([&] { ModifyMyGroup(group, "x", nullptr, 0, nullptr, 0, false); }), 501);
    Logout();
    EXPECT_EQ(CodeOf([] { AddMyGroup("x", nullptr, 0, nullptr, 0, false); }), 10102);
}

// --- Profile ------------------------------------------------------------------------

TEST_F(PersonalSettingsTest, ProfileURLsAreCheckedAgainstTheBuiltInSchemes) {
    // An extra scheme the administrator allows for his own links.
    HObject* extra = GetOrCreateChild(System().GetObject("Config"), "ExtraWhiteList",
                                      HTYPE_COLLECTION, "List");
    for (const char* scheme : {"javascript:", "notes:"}) {
        HObject* entry = NewObjectOfClass("Object", extra);
        ASSERT_EQ(AsCollection(extra)->Add(entry), 1);
        entry->SetString("Name", scheme);
    }
    struct Case {
        const char* url;
        int32_t code;
        const char* stored;
    } cases[] = {
        {"javascript:x", 14005, nullptr},
        {"JavaScript:alert(1)", 14005, nullptr},
        {"notes:x", 14005, nullptr},
        {"  vbscript:x", 14005, nullptr},
        {" http://a ", 0, "http://a"},
        {"\thttps://b/c\r\n", 0, "https://b/c"},
        {"MAILTO:a@b", 0, "MAILTO:a@b"},
        {"abc", 0, "abc"},
        {"", 0, ""},
    };
    HObject* user = User(0);
    for (const Case& c : cases) {
        // Both fields are reset for each case, otherwise a value left by the case before could
        // satisfy the check.
        user->SetString("URL", "before");
        user->SetString("Yomi", "before");
        EXPECT_EQ(CodeOf([&] { personal::SetUserProfile("taro", "", c.url, "", 0, nullptr, false); }),
                  c.code == 0 ? 0 : -c.code)
            << c.url;
        if (c.stored != nullptr) {
            EXPECT_STREQ(user->GetValue("URL").GetText(), c.stored) << c.url;
        } else {
            // Refused before anything is written.
            EXPECT_STREQ(user->GetValue("URL").GetText(), "before") << c.url;
            // The reading "taro" is valid by itself, so finding the old one shows that the URL is
            // checked before the other fields are written.
            EXPECT_STREQ(user->GetValue("Yomi").GetText(), "before") << c.url;
        }
    }
}

TEST_F(PersonalSettingsTest, ProfileStoresPortraitMailAndTopGroup) {
    const std::string thumbnails = std::string(GetThumbnailDirectory()) + "/User/" +
                                   std::to_string(UserID(0));
    std::filesystem::create_directories(thumbnails + "/small");
    // A file in a subfolder, so the later check proves that the whole folder goes and not just its
    // top level.
    std::ofstream(thumbnails + "/small/1.png") << "old";
    // The length is given because the data holds a zero byte after the first 8; without it the
    // string would end there and not reach 18 bytes.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\x01portrait", 18);
    HFileItem* part = AddUpload("Image", "../me.PNG", "image/png", bytes);
    const uint32_t group = AddMyGroup("Top", nullptr, 0, nullptr, 0, false);
    // Image and remove flag are passed together: the new image wins, as the stored name and data
    // below show.
    ASSERT_EQ(personal::SetUserProfile("taro", "new@example.jp", " http://a ", "03-1", group,
                                       part, true),
              1);
    HObject* user = User(0);
    EXPECT_STREQ(user->GetValue("Mail").GetText(), "new@example.jp");
    EXPECT_EQ(user->GetObject("MailAccount")->GetValue("Version").GetInt(), kNow);
    // The name is kept as text exactly as uploaded, path and upper case included; the file on disk
    // does not use it.
    EXPECT_STREQ(user->GetValue("ImageFile").GetText(), "../me.PNG");
    EXPECT_EQ(user->GetValue("ImageFileVersion").GetInt(), kNow);
    EXPECT_EQ(user->GetValue("MTime").GetInt(), kNow);
    EXPECT_EQ(AsTarget(user)->GetRelation("Group")->GetOID(), group);
    EXPECT_FALSE(std::filesystem::exists(thumbnails));
    Commit();
    // The data file is named by the user ID, never by the uploaded name.
    const std::string data = FileDirectory() + "/User/" + std::to_string(UserID(0));
    EXPECT_EQ(ReadFile(data), bytes);
    EXPECT_FALSE(std::filesystem::exists(FileDirectory() + "/me.PNG"));

    // A name that is no image: 14002.
    HFileItem* text = AddUpload("Image", "me.txt", "text/plain", "x");
    EXPECT_EQ(CodeOf([&] { personal::SetUserProfile("taro", "", "", "", 0, text, false); }),
              -14002);
    // Throws away the run with the refused upload. The next one starts 60 seconds later, so a
    // Version rewritten by mistake would differ from kNow.
    AbortRun();
    StartRun(kNow + 60);

    // While account changes are denied, "Mail" and the account stay; the
    // remove flag drops the portrait; a bad reading is 14003.
    GetOrCreateChild(System().GetObject("Config"), "Mail", HTYPE_TARGET, "Object")
        ->SetInt("DenyModifyAccount", 1);
    std::filesystem::create_directories(thumbnails);
    // No image with the remove flag set drops the portrait, and group 0 clears the top group set
    // earlier.
    ASSERT_EQ(personal::SetUserProfile("jiro", "other@example.jp", "", "", 0, nullptr, true), 1);
    user = User(0);
    EXPECT_STREQ(user->GetValue("Mail").GetText(), "new@example.jp");
    // Still the time of the first run, so the account was not touched while changes are denied.
    EXPECT_EQ(user->GetObject("MailAccount")->GetValue("Version").GetInt(), kNow);
    EXPECT_TRUE(user->GetValue("ImageFile").IsEmpty());
    EXPECT_EQ(AsTarget(user)->GetRelation("Group"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(thumbnails));
    EXPECT_EQ(CodeOf([] { personal::SetUserProfile("Taro!", "", "", "", 0, nullptr, false); }),
              -14003);
    Commit();
    // Looked at after the commit, the portrait's data file is gone as well.
    EXPECT_FALSE(std::filesystem::exists(data));
    // Neither image nor remove flag: thumbnails stay.
    std::filesystem::create_directories(thumbnails);
    ASSERT_EQ(personal::SetUserProfile("taro", "", "", "", 0, nullptr, false), 1);
    EXPECT_TRUE(std::filesystem::exists(thumbnails));
}

// --- Settings -----------------------------------------------------------------------

TEST_F(PersonalSettingsTest, SearchSettingsFromRequestArguments) {
    struct Arg {
        const char* name;
        const char* value;
    };
    // Builds the request from name and value pairs and stores it with 20 rows and OR set to 1. The
    // count tells how many numbered groups of IID, Text and Expr the call covers.
    auto run = [&](std::vector<Arg> args, int32_t count, const char* sub) {
        HProperties request;
        for (const Arg& a : args) request.Add(a.name)->value.SetText(a.value);
        return SetPersonalSearch(true, "Report", 20, 1, count, request, sub);
    };
    // Count 3, IID1 empty: one condition; a hidden field is stored blank.
    HObject* target = run({{"IID0", "Subject"}, {"Text0", "abc"}, {"Expr0", "1"},
                           {"IID1", ""}, {"IID2", "Name"}, {"Text2", "x"}, {"Expr2", "3"}},
                          3, nullptr);
    HCollection* conditions = AsCollection(target->GetObject("Conditions"));
    ASSERT_NE(conditions, nullptr);
    // The group with IID2 leaves no condition either, although the count of 3 covers it.
    ASSERT_EQ(conditions->GetCount(), 1);
    EXPECT_STREQ(conditions->GetHead()->GetValue("IID").GetText(), "Subject");
    EXPECT_EQ(conditions->GetHead()->GetValue("Expr").GetInt(), 1);
    EXPECT_EQ(target->GetValue("Rows").GetInt(), 20);
    EXPECT_EQ(target->GetValue("OR").GetInt(), 1);
    // Reading the search gives the very object that was written, not a copy.
    EXPECT_EQ(target, GetPersonalSearch("Report", nullptr)->GetObject("Setting"));
    EXPECT_NE(GetModuleSearch("Report")->GetObject("Result"), nullptr);

    target = run({{"IID0", "_Password"}, {"Text0", "a"}, {"Expr0", "1"}, {"IID1", "Subject"},
                  {"Text1", "b"}, {"Expr1", "13"}},
                 2, nullptr);
    conditions = AsCollection(target->GetObject("Conditions"));
    // The two conditions keep their places but are blanked: the first for its field "_Password",
    // the second for its Expr 13 although "Subject" was accepted above.
    ASSERT_EQ(conditions->GetCount(), 2);
    HIterator* it = conditions->GetIterator();
    while (it->HasNext()) {
        HObject* c = it->GetNext();
        EXPECT_TRUE(c->GetValue("IID").IsEmpty());
        EXPECT_EQ(c->GetValue("Expr").GetInt(), 0);
    }
    // Count 0 only empties and sets OR and Rows.
    HProperties none;
    // Rows goes from 20 to 7 and OR from 1 to 0, so a count of 0 skips the conditions but not
    // these two values.
    target = SetPersonalSearch(true, "Report", 7, 0, 0, none, nullptr);
    EXPECT_EQ(AsCollection(target->GetObject("Conditions"))->GetCount(), 0);
    EXPECT_EQ(target->GetValue("Rows").GetInt(), 7);
    EXPECT_EQ(target->GetValue("OR").GetInt(), 0);

    // A sub-view gets its own objects; an empty sub-view name is none.
    HObject* sub = run({{"IID0", "Subject"}, {"Text0", "s"}, {"Expr0", "2"}}, 1, "Box");
    EXPECT_EQ(sub, Personal()->GetObject("Report")->GetObject("Box")->GetObject("Search")
                       ->GetObject("Setting"));
    EXPECT_EQ(GetPersonalSearch("Report", ""), GetModuleSearch("Report"));
    // Clearing empties the condition list and leaves the setting object in place.
    EXPECT_EQ(AsCollection(ClearPersonalSearch(true, "Report", "Box")->GetObject("Conditions"))
                  ->GetCount(),
              0);
}

TEST_F(PersonalSettingsTest, WelcomePageBookmarkAndConfigObjects) {
    EXPECT_TRUE(IsWelcomePageDue());
    EXPECT_EQ(SetWelcomePageSeen(), 1);
    EXPECT_FALSE(IsWelcomePageDue());
    HObject* config = GetPersonalConfig();
    EXPECT_EQ(config->GetValue("WelcomePageLastAccessVer").GetInt(), 9001);
    // A stored version of 1, lower than 9001, still counts as seen, so the page does not come
    // back.
    config->SetInt("WelcomePageLastAccessVer", 1);
    EXPECT_FALSE(IsWelcomePageDue());
    EXPECT_EQ(config, Personal()->GetObject("Config"));

    HProperties hide;
    // Without a "Show" argument the links are hidden. With it the value is removed, not set to 0,
    // hence the check for empty below.
    SetBookmarkShow(hide);
    EXPECT_EQ(Personal()->GetObject("Bookmark")->GetValue("HideSystemLink").GetInt(), 1);
    HProperties show;
    show.Add("Show")->value.SetText("1");
    SetBookmarkShow(show);
    EXPECT_TRUE(Personal()->GetObject("Bookmark")->GetValue("HideSystemLink").IsEmpty());

    // The call makes the path down to "Phone" itself; the lookup after it only confirms where the
    // object sits.
    HObject* sync = GetSyncConfig("Phone");
    EXPECT_EQ(sync, Personal()->GetObject("Sync")->GetObject("Config")->GetObject("Phone"));
    // This one belongs to the user object, while GetPersonalConfig above answers the "Config"
    // under the personal object.
    HObject* userConfig = GetUserConfig();
    EXPECT_EQ(userConfig, User(0)->GetObject("Config"));
    const uint32_t group = AddMyGroup("G", nullptr, 0, nullptr, 0, false);
    EXPECT_EQ(SetLoginUserTopGroup(group), 1);
    EXPECT_EQ(AsTarget(User(0))->GetRelation("Group")->GetOID(), group);
    // Taro has a group list here, so 501 comes from the unknown ID.
    EXPECT_EQ(CodeOf([] { SetLoginUserTopGroup(4242424); }), 501);
}

}  // namespace
