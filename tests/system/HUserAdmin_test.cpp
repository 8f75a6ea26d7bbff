// User and group administration over the main database's "Users" and
// "Groups": profiles and their checks, memberships and top groups (read back
// after commit by an independent Python reader of the stored rows), the
// account log entries with catalogue labels, group bookmarks, imported rows,
// lookups and the expansion of user and group IDs.

#include "system/HUserAdmin.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SettingsTestSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

using namespace settings_test;
using logintest::CodeOf;

namespace {

// The password form's texts that leave a password as it is.
constexpr const char kKeep[] = "***************";
// ModifyUserLogsOnlyAccountChanges passes kKeep and kConfirm together as password and
// confirmation. The two differ, yet they raise no 10203 as the unequal pair "x" and "y" does in
// ProfileChecksRaiseTheirCodes, and they cause no password entry in the log.
constexpr const char kConfirm[] = "---------------";

// Collects the standard output of a command through a pipe, in blocks of up to 4096 bytes and with
// NUL bytes kept. The exit status is dropped, so a command that fails shows only as empty or short
// output. A pipe that cannot be opened gives an empty string too.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Cuts this source's own path at the last "/tests/system/", so
// "/work/tests/system/HUserAdmin_test.cpp" gives "/work". Moving the source to another directory
// breaks this, and with it the path of the Python reader.
std::string SourceDir() {
    const std::string self = __FILE__;
    return self.substr(0, self.rfind("/tests/system/"));
}

// Sets up three groups and two users for every test and wraps the lookups by ID. The helpers go
// back to "Users" and "Groups" on each call, so a check sees the present state of those lists.
class UserAdminTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // Both lists must be filled before MakeSystem() builds the accounts from them. The numbers
        // after a user's fields are indexes into groupNames: Taro is in Sales, Hanako in Sales and
        // Dev, and Ops starts empty. groupIDs and userIDs follow the same order.
        groupNames = {"Sales", "Dev", "Ops"};
        userSpecs = {{{{"Name", "Taro"}, {"Account", "taro"}}, {0}},
                     {{{"Name", "Hanako"}, {"Account", "hanako"}}, {0, 1}}};
        MakeSystem();
        // These labels appear in parentheses in the expected log entries: "UID=id" is why an entry
        // starts with "(id)". Changing a text here means changing the expected entries below.
        Catalogue("logger/system.ini", "UID=id\nName=name\nAccount=account\n");
        Catalogue("logger/system/userpassword.ini", "User=password of\n");
        Catalogue("logger/system/userdelete.ini", "DeleteAll=all users deleted\n");
    }

    HObject* User(uint32_t id) { return GetChildByOID(Root("Users"), id, 0); }
    HObject* Group(uint32_t id) { return GetChildByOID(Root("Groups"), id, 0); }
    std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }
    // The object IDs of a relation in stored order. A relation that was never made gives an empty
    // list, just like one without members, so the tests cannot tell the two apart.
    std::vector<uint32_t> Members(HObject* object, const char* relation) {
        std::vector<uint32_t> out;
        HObject* container =
            static_cast<HTarget*>(object->QueryType(HTYPE_TARGET))->GetRelation(relation);
        if (container == nullptr) return out;
        auto* list = static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
        HIterator* it = list->GetIterator();
        while (it->HasNext()) out.push_back(it->GetNext()->GetOID());
        return out;
    }
    // "Group" relates to a single object, not a list, and 0 stands for no top group. The other end
    // is the "Tops" list of the group.
    uint32_t Top(HObject* user) {
        HObject* group = static_cast<HTarget*>(user->QueryType(HTYPE_TARGET))->GetRelation("Group");
        return group != nullptr ? group->GetOID() : 0;
    }
    // Commits, then reads the stored users and groups with Python.
    std::string StoredAccounts() {
        // The commit comes first so that the separate Python process finds the changes in the
        // stored rows. Both callers use only IDs afterwards, no object fetched before the close.
        system_->Commit();
        system_->Close();
        return Shell("python3 " + SourceDir() + "/tests/e2e/sample_reader.py " + root_ +
                     " --accounts");
    }
    // A user with just a name and an account, added with the account check on. The password stays
    // empty, which the last part of ProfileChecksRaiseTheirCodes relies on to get 14201.
    uint32_t Add(const char* name, const char* account, uint32_t top = 0,
                 std::vector<uint32_t> groups = {}) {
        return AddUser(name, account, "", "", "", "", "", "", top, groups.data(),
                       static_cast<int32_t>(groups.size()), true, nullptr);
    }
};

TEST_F(UserAdminTest, AddUserWithoutLoginStoresRelationsTimesAndTheLogEntry) {
    const uint32_t sales = groupIDs[0], dev = groupIDs[1];
    // The vector is a temporary that lives until the end of this statement, so data() stays valid
    // for the whole call. Dev is passed both as top group and as a member group, to fill both
    // relations.
    const uint32_t id =
        AddUser("Jiro", "jiro", "jiro", "jiro@example.jp", "  http://example.jp/ ", "03", "", "",
                dev, std::vector<uint32_t>{sales, dev}.data(), 2, true, nullptr);
    HObject* user = User(id);
    // The blanks around the address are gone from the stored value.
    EXPECT_EQ("http://example.jp/", Text(user, "URL"));
    EXPECT_EQ(kRunTime, user->GetValue("CTime").GetInt());
    EXPECT_EQ(kRunTime, user->GetValue("MTime").GetInt());
    EXPECT_EQ(kRunTime, user->GetValue("_PasswordTimeStamp").GetInt());
    // With nobody logged in there is no user to record, so these values stay empty while the time
    // stamps above are set.
    EXPECT_TRUE(user->GetValue("UID").IsEmpty());
    EXPECT_TRUE(user->GetValue("Creator").IsEmpty());
    EXPECT_EQ(kRunTime, user->GetObject("MailAccount")->GetValue("Version").GetInt());
    ASSERT_EQ(1u, LogEntries().size());
    EXPECT_EQ("System/UserAdd/(id)" + std::to_string(id) + "(name)Jiro(account)jiro",
              LogEntries()[0]);

    const std::string stored = StoredAccounts();
    const std::string u = std::to_string(id), s = std::to_string(sales), d = std::to_string(dev);
    // The reader lists the member groups in the order of the array given to AddUser, and Dev once
    // more as the top group.
    EXPECT_NE(std::string::npos,
              stored.find("user " + u + " Jiro groups=" + s + "," + d + " top=" + d + "\n"))
        << stored;
    // The call named groups for a user; this checks the opposite ends on Dev. Hanako was a member
    // from the start, so she stands before the new user, and only the new user is among the
    // "Tops".
    EXPECT_NE(std::string::npos, stored.find("group " + d + " Dev users=" +
                                             std::to_string(userIDs[1]) + "," + u + " tops=" + u))
        << stored;
}

TEST_F(UserAdminTest, ProfileChecksRaiseTheirCodes) {
    // Only the file name is set, with no content, and that is enough for the 14002 expected below.
    HFileItem* program = GetMultiPart().Add("Image");
    program->value.SetCString("photo.exe");
    // Apart from "taro", which is meant to clash, and the empty one, the accounts differ from row
    // to row. A user left behind by one row therefore cannot turn the code of a later row into
    // 14101. CodeOf gives 0 when nothing is raised.
    const struct {
        const char *name, *account, *yomi, *url, *password, *confirmation;
        HFileItem* photo;
        int32_t code;
    } cases[] = {
        {"A", "a1", "", "javascript:alert(1)", "", "", nullptr, 14005},
        {" \x81\x40", "a2", "", "", "", "", nullptr, 10204},
        {"A", "a3", "\x8A\xBF", "", "", "", nullptr, 14003},
        {"A", "taro", "", "", "", "", nullptr, 14101},
        {"A", "a5", "", "", "x", "y", nullptr, 10203},
        {"A", "a6", "", "", "", "", program, 14002},
        {"A", "", "", "", "", "", nullptr, 0},  // an empty account is never a duplicate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, CodeOf([&] {
                      AddUser(c.name, c.account, c.yomi, "", c.url, "", c.password, c.confirmation,
                              0, nullptr, 0, true, c.photo);
                  }))
            << c.account;
    }
    // A new user without a password while the rules demand one.
    GetConfigObject()->SetInt("PasswordLength", 4);
    // The empty password is refused once PasswordLength is 4; "secret" with its six characters
    // passes below. The second add uses the account "b2", so it cannot clash with the refused "b".
    EXPECT_EQ(14201, CodeOf([&] { Add("B", "b"); }));
    EXPECT_EQ(0, CodeOf([&] {
                  AddUser("B", "b2", "", "", "", "", "secret", "secret", 0, nullptr, 0, true,
                          nullptr);
              }));
    // The table above points at the item made by GetMultiPart(), so the list is emptied only after
    // the last use of that pointer.
    GetMultiPart().RemoveAll();
}

TEST_F(UserAdminTest, ModifyUserLogsOnlyAccountChanges) {
    const uint32_t taro = userIDs[0];
    const std::string id = std::to_string(taro);
    struct Case {
        const char *name, *account;
        std::string entry;  // empty: no entry
    };
    // The rows build on one another, so their order matters. A changed value is written as
    // "[old]new" and an unchanged one plainly. Going from "taro" to an empty account gives
    // "[taro]"; going from empty to "ty" gives just "ty", as there is no old text to show. The
    // last row proves that a change of case alone counts. A change of the name alone, as in the
    // first row, writes no entry.
    const Case cases[] = {
        {"Taro Y", "taro", ""},
        {"Taro Y", "", "(id)" + id + "(name)Taro Y(account)[taro]"},
        {"Taro Y", "ty", "(id)" + id + "(name)Taro Y(account)ty"},
        {"Taro Z", "tz", "(id)" + id + "(name)[Taro Y]Taro Z(account)[ty]tz"},
        {"Taro Z", "TZ", "(id)" + id + "(name)Taro Z(account)[tz]TZ"},
    };
    for (const Case& c : cases) {
        // Cleared per row, so that the count of one below covers this call alone.
        LogEntries().clear();
        EXPECT_TRUE(ModifyUser(taro, c.name, c.account, "", "", "", "", kKeep, kConfirm, 0, nullptr,
                               0, true, nullptr, false));
        if (c.entry.empty()) {
            EXPECT_TRUE(LogEntries().empty()) << c.name;
        } else {
            ASSERT_EQ(1u, LogEntries().size());
            EXPECT_EQ("System/UserAccount/" + c.entry, LogEntries()[0]);
        }
    }
    // Without a login the change stamp is the time alone.
    HObject* user = User(taro);
    EXPECT_EQ(kRunTime, user->GetValue("MTime").GetInt());
    EXPECT_TRUE(user->GetValue("MID").IsEmpty());
    // The values equal those the last row stored, and the flag before the photo is false here
    // where the loop passes true. Nothing is left to change, and the answer is false.
    EXPECT_FALSE(ModifyUser(taro, "Taro Z", "TZ", "", "", "", "", kKeep, kConfirm, 0, nullptr, 0,
                            false, nullptr, false));

    // A password change is logged with the ID and the name only.
    LogEntries().clear();
    EXPECT_TRUE(ModifyUser(taro, "Taro Z", "TZ", "", "", "", "", "pw1234", "pw1234", 0, nullptr, 0,
                           false, nullptr, false));
    ASSERT_EQ(1u, LogEntries().size());
    // The label comes from the "User" key of userpassword.ini, not from the field labels of
    // system.ini, and neither the account nor the password is part of the entry.
    EXPECT_EQ("System/UserPassword/(password of)" + id + ":Taro Z", LogEntries()[0]);
}

TEST_F(UserAdminTest, GroupsAndTopGroupFollowTheArrays) {
    const uint32_t hanako = userIDs[1];
    const uint32_t sales = groupIDs[0], dev = groupIDs[1], ops = groupIDs[2];
    HObject* user = User(hanako);
    const uint32_t wanted[] = {ops, 999999, sales};
    // Hanako starts in Sales and Dev. The unknown ID is skipped without an error, Dev is dropped,
    // Sales keeps its place and Ops is appended. The result is thus Sales, Ops and not the order
    // of the array.
    SetUserGroups(user, wanted, 3);
    EXPECT_EQ((std::vector<uint32_t>{sales, ops}), Members(user, "Groups"));
    EXPECT_TRUE(Members(Group(dev), "Users").empty());

    SetUserTopGroup(user, ops);
    EXPECT_EQ(ops, Top(user));
    EXPECT_EQ((std::vector<uint32_t>{hanako}), Members(Group(ops), "Tops"));
    // An ID of 0 clears the top group, and the user must vanish from the group's "Tops" as well.
    SetUserTopGroup(user, 0);
    EXPECT_EQ(0u, Top(user));
    EXPECT_TRUE(Members(Group(ops), "Tops").empty());

    // A personal group of another user is no group of this one.
    HObject* other = User(userIDs[0]);
    // The personal group hangs under Taro's "MyGroups" and not under the system's "Groups". Its ID
    // is therefore accepted as top group for Taro and raises 501 for Hanako.
    HObject* myGroups = GetOrCreateChild(other, "MyGroups", 0, "List");
    HObject* personal = NewObjectOfClass("Group", myGroups);
    ASSERT_EQ(1, static_cast<HCollection*>(myGroups->QueryType(HTYPE_COLLECTION))->Add(personal));
    EXPECT_EQ(501, CodeOf([&] { SetUserTopGroup(user, personal->GetOID()); }));
    SetUserTopGroup(other, personal->GetOID());
    EXPECT_EQ(personal->GetOID(), Top(other));

    // The empty array removes the memberships, yet Dev becomes the top group: a top group need not
    // be among the user's groups.
    EXPECT_EQ(1, SetUserGroupsAndTop(hanako, dev, nullptr, 0));
    EXPECT_TRUE(Members(user, "Groups").empty());
    EXPECT_EQ(dev, Top(user));
}

TEST_F(UserAdminTest, DeletedGroupKeepsItsPlaceInConfigAndLosesItsMembers) {
    const uint32_t taro = userIDs[0], hanako = userIDs[1], sales = groupIDs[0];
    // Gives the deletion two relations to undo for Taro, his membership and his top group.
    SetUserTopGroup(User(taro), sales);
    EXPECT_EQ(1, DeleteGroup(sales));
    EXPECT_EQ(
        0,
        static_cast<HCollection*>(Root("Groups")->QueryType(HTYPE_COLLECTION))->ContainsOID(sales));
    EXPECT_TRUE(Members(User(taro), "Groups").empty());
    EXPECT_EQ(0u, Top(User(taro)));
    // Hanako loses Sales and keeps Dev.
    EXPECT_EQ(1u, Members(User(hanako), "Groups").size());
    // The group has left "Groups", so a second deletion no longer finds it.
    EXPECT_EQ(501, CodeOf([&] { DeleteGroup(sales); }));

    const std::string stored = StoredAccounts();
    const std::string s = std::to_string(sales);
    // The deleted group keeps its ID and name in the store, but both of its relations are empty,
    // which the reader prints as "-".
    EXPECT_NE(std::string::npos, stored.find("deleted " + s + " Sales users=- tops=-")) << stored;
    EXPECT_NE(std::string::npos,
              stored.find("user " + std::to_string(taro) + " Taro groups=- top=-"))
        << stored;
}

TEST_F(UserAdminTest, GroupProfilesMembersAndDeletion) {
    const uint32_t id = AddGroup("QA", "qa", "qa@example.jp", " https://qa/ ", "1", "2");
    HObject* group = Group(id);
    EXPECT_EQ("https://qa/", Text(group, "URL"));
    EXPECT_EQ("2", Text(group, "Fax"));
    EXPECT_EQ(kRunTime, group->GetValue("Version").GetInt());
    // The address is checked before the profile is written. The new name "QB" in the same call
    // must not reach the group, which the next line verifies.
    EXPECT_EQ(14005, CodeOf([&] { ModifyGroup(id, "QB", "", "", "vbscript:x", "", ""); }));
    EXPECT_EQ("QA", Text(group, "Name")) << "a refused address changes nothing";
    EXPECT_EQ(10204, CodeOf([&] { ModifyGroup(id, "", "", "", "", "", ""); }));
    EXPECT_EQ(14003, CodeOf([&] { ModifyGroup(id, "QA", "ab1", "", "", "", ""); }));

    const uint32_t members[] = {userIDs[1], userIDs[0]};
    EXPECT_EQ(1, SetGroupMembers(id, members, 2));
    // The group was empty, so the members stand in the order of the array, Hanako before Taro.
    EXPECT_EQ((std::vector<uint32_t>{userIDs[1], userIDs[0]}), Members(group, "Users"));
    // An unknown user raises 501 here, unlike SetUserGroups, which passes over an unknown group.
    EXPECT_EQ(501, CodeOf([&] {
                  const uint32_t missing[] = {userIDs[0], 999999};
                  SetGroupMembers(id, missing, 2);
              }));
    // A null array with count 0 empties the group. The answer is then 0, where the call with two
    // members gave 1, so 0 does not mean that the call failed.
    EXPECT_EQ(0, SetGroupMembers(id, nullptr, 0));
    EXPECT_TRUE(Members(group, "Users").empty());
    // Taro lost QA and still has Sales, so emptying one group leaves his other membership alone.
    EXPECT_TRUE(Members(User(userIDs[0]), "Groups").size() == 1);

    EXPECT_EQ(1, DeleteAllGroups());
    EXPECT_EQ(1, static_cast<HCollection*>(Root("Groups")->QueryType(HTYPE_COLLECTION))->IsEmpty());
    // The three groups of the fixture and QA make four, now held under "DeleteGroups" in the
    // configuration object.
    EXPECT_EQ(4, static_cast<HCollection*>(
                     GetConfigObject()->GetObject("DeleteGroups")->QueryType(HTYPE_COLLECTION))
                     ->GetCount());
}

TEST_F(UserAdminTest, GroupBookmarksNeedMembership) {
    const uint32_t sales = groupIDs[0], dev = groupIDs[1];
    HCGIArgs args;
    auto arg = [&](const char* name, const char* text) {
        HProperty* item = args.NewItem();
        item->name.AssignChars(name, -1);
        item->value.SetCString(text);
    };
    arg("Name", "Wiki");
    arg("URL", " http://wiki/ ");
    arg("Memo", "team");
    EXPECT_EQ(10103, CodeOf([&] { AddGroupBookmark(sales, args); })) << "nobody logged in";
    // Taro is a member of Sales but not of Dev. The refusal for Dev uses the same code as the one
    // for a missing login.
    system_->SetLoginUser(static_cast<HTarget*>(User(userIDs[0])->QueryType(HTYPE_TARGET)));
    EXPECT_EQ(10103, CodeOf([&] { AddGroupBookmark(dev, args); }));
    const uint32_t link = AddGroupBookmark(sales, args);
    // The link is stored in the group itself, under "Bookmark" > "Links".
    HObject* stored =
        GetChildByOID(Group(sales)->GetObject("Bookmark")->GetObject("Links"), link, 0);
    EXPECT_EQ("http://wiki/", Text(stored, "URL"));
    EXPECT_EQ("team", Text(stored, "Memo"));
    // No "LinkType" was sent, so the stored "Type" stays empty. The separator below shows that the
    // argument "LinkType" ends up in the value "Type".
    EXPECT_TRUE(stored->GetValue("Type").IsEmpty());
    EXPECT_EQ(501, CodeOf([&] { ModifyGroupBookmark(sales, 999999, args); }));

    HCGIArgs separator;
    HProperty* type = separator.NewItem();
    type->name.AssignChars("LinkType", -1);
    type->value.SetCString("SEPARATOR");
    // Neither name nor address is sent, and still no 10204 is raised: a separator skips the checks
    // of an ordinary link.
    EXPECT_EQ(1, ModifyGroupBookmark(sales, link, separator));
    EXPECT_EQ("SEPARATOR", Text(stored, "Type"));
    EXPECT_EQ("Wiki", Text(stored, "Name")) << "a separator changes nothing else";

    HCGIArgs blankURL;
    HProperty* name = blankURL.NewItem();
    name->name.AssignChars("Name", -1);
    name->value.SetCString("x");
    // A name without an address is refused for an ordinary link.
    EXPECT_EQ(10204, CodeOf([&] { ModifyGroupBookmark(sales, link, blankURL); }));
    system_->SetLoginUser(nullptr);
}

// Replaces the whole row, since the imports read fields by position. The texts pass through
// c_str() and so end at a NUL byte; the test with an embedded NUL adds its fields with a length
// instead.
void Fill(HStringList& row, std::initializer_list<std::string> fields) {
    row.RemoveAll();
    for (const std::string& field : fields) row.AddTail(HString(field.c_str()));
}

TEST_F(UserAdminTest, ImportedRowsAndLookups) {
    // The first field decides the case: "0" makes a new group, an ID changes the group that has
    // it. ImportGroup returns the code of a refusal instead of raising it.
    struct {
        std::vector<const char*> row;
        int32_t answer;
    } groups[] = {
        {{"0", " "}, 10204},
        {{"0", "X", "ab1"}, 14003},
        {{"0", "X", "", "", "javascript:x"}, 14005},
        {{"0", "Support"}, 0},
        {{std::to_string(groupIDs[2]).c_str(), "Operations", "", "", "", "", "F"}, 0},
    };
    const std::string opsID = std::to_string(groupIDs[2]);
    // The pointer placed in the table came from a temporary string that is gone by now. It is
    // replaced before the loop reads it, and opsID lives until the end of the test.
    groups[4].row[0] = opsID.c_str();
    for (const auto& g : groups) {
        HStringList row;
        for (const char* field : g.row) row.AddTail(HString(field));
        EXPECT_EQ(g.answer, ImportGroup(row));
    }
    // This lookup ignores case and the blanks around the name. It also finds Ops under the new
    // name its row gave it.
    EXPECT_EQ(groupIDs[2], FindGroupByName(" operations "));
    EXPECT_NE(0u, FindGroupByName("SUPPORT"));
    // Two rows with the name "X" were refused, and neither left a group behind.
    EXPECT_EQ(0u, FindGroupByName("X"));

    EXPECT_EQ(userIDs[1], FindUserIDByName("  HANAKO\t"));
    // The exact lookup neither trims nor folds case: only "Hanako" as stored finds her.
    EXPECT_EQ(0u, FindUserIDByExactName("  HANAKO\t"));
    EXPECT_EQ(0u, FindUserIDByExactName("hanako"));
    EXPECT_EQ(userIDs[1], FindUserIDByExactName("Hanako"));
    EXPECT_EQ(0u, FindUserIDByName("   "));

    HObject* hanako = User(userIDs[1]);
    const std::string id = std::to_string(userIDs[1]);
    HStringList row;
    // With "0" as ID the second field picks the user. By position, the fifth field is the mail
    // address, the seventh the password, the eighth the SMTP name and the ninth the SMTP password.
    // The third is a mail server ID, dropped here because no server has it.
    Fill(row, {"0", "hanako", "7", "", "h@example.jp", "h", "pw", "smtp", "spw"});
    ImportUserMailAccount(row);
    HObject* account = hanako->GetObject("MailAccount");
    EXPECT_EQ("h@example.jp", Text(hanako, "Mail"));
    EXPECT_EQ("pw", Text(account, "_Password"));
    EXPECT_EQ("spw", Text(account, "_SMTPPassword"));
    EXPECT_TRUE(account->GetValue("MailServerID").IsEmpty()) << "no such mail server";
    // A password field of asterisks alone, four or just one, keeps the stored password, while the
    // SMTP name beside it is replaced.
    Fill(row, {id, "", "0", "", "h@example.jp", "h2", "****", "smtp2", "*"});
    ImportUserMailAccount(row);
    EXPECT_EQ("pw", Text(account, "_Password"));
    EXPECT_EQ("spw", Text(account, "_SMTPPassword"));
    EXPECT_EQ("smtp2", Text(account, "SMTPName"));
    // A short row: the missing fields read as empty, the empty SMTP name
    // ends it.
    Fill(row, {id, "", "0", "", "h@x", "h3"});
    ImportUserMailAccount(row);
    // A missing password is not the same as a masked one: it reads as empty and overwrites "pw".
    EXPECT_EQ("", Text(account, "_Password"));
    EXPECT_EQ("smtp2", Text(account, "SMTPName"));
}

// A name that is blank up to a NUL byte is stored as that blank text: the
// row is refused with its code and leaves no group behind (found by
// fuzzing: the group was made, then its profile check raised 10204).
TEST_F(UserAdminTest, ImportedGroupNameBlankBeforeANulIsRefused) {
    const int32_t before = AsCollection(Root("Groups"))->GetCount();
    HStringList row;
    row.AddTailChars("0", 1);
    // The literal is in two parts because "\00" would be read as one octal escape. The length of 3
    // covers the blank, the NUL and the "0" behind it, which a plain C string would lose.
    row.AddTailChars(" \0" "0", 3);
    int32_t code = -1;
    // Two results are checked: the outer 0 shows that nothing was raised, and code holds what
    // ImportGroup returned. The start value of -1 would show if the call never got that far.
    EXPECT_EQ(0, CodeOf([&] { code = ImportGroup(row); }));
    EXPECT_EQ(10204, code);
    EXPECT_EQ(before, AsCollection(Root("Groups"))->GetCount());

    // The same for a group that exists: its profile stays as it was.
    const std::string id = std::to_string(groupIDs[0]);
    row.RemoveAll();
    row.AddTailChars(id.c_str());
    row.AddTailChars(" \0" "0", 3);
    EXPECT_EQ(0, CodeOf([&] { code = ImportGroup(row); }));
    EXPECT_EQ(10204, code);
    EXPECT_EQ("Sales", Text(Group(groupIDs[0]), "Name"));
}

TEST_F(UserAdminTest, ExpansionGivesEachUserOnceInFirstOrder) {
    HDWordArray ids, out;
    ids.Add(userIDs[1]);
    ids.Add(groupIDs[0]);  // Taro and Hanako
    ids.Add(999999);
    ids.Add(groupIDs[1]);  // Hanako
    // Hanako comes first by her own ID. Sales then adds only Taro, the unknown ID adds nothing,
    // and Dev holds just Hanako, who is already there. The result is Hanako, Taro.
    ExpandUserAndGroupIDs(ids, out);
    ASSERT_EQ(2, out.GetCount());
    EXPECT_EQ(userIDs[1], out.GetAt(0));
    EXPECT_EQ(userIDs[0], out.GetAt(1));
}

TEST_F(UserAdminTest, DeletingUsersLogsAndAsksForTheirData) {
    const uint32_t taro = userIDs[0];
    EXPECT_TRUE(DeleteUser(taro));
    ASSERT_EQ(1u, LogEntries().size());
    EXPECT_EQ("System/UserDelete/(id)" + std::to_string(taro) + "(name)Taro(account)taro",
              LogEntries()[0]);
    EXPECT_EQ(501, CodeOf([&] { DeleteUser(taro); }));
    // The deletion also takes Taro out of the member list of Sales.
    EXPECT_EQ((std::vector<uint32_t>{userIDs[1]}), Members(Group(groupIDs[0]), "Users"));
    LogEntries().clear();
    // One entry with the "DeleteAll" label covers the whole deletion; there is no entry per user.
    EXPECT_TRUE(DeleteAllUsers());
    ASSERT_EQ(1u, LogEntries().size());
    EXPECT_EQ("System/UserDelete/all users deleted", LogEntries()[0]);

    HObject* user = User(Add("Ken", "ken"));
    SetNotifySmart(user, 1);
    EXPECT_EQ(1, GetNotifySmart(user));
}


// AddUser as it was before "Groups" and the user's relation set were looked
// up once per call: every step of the add, each group found through the
// system's names afresh.
uint32_t StepwiseAddUser(const char* name, const char* account, const char* yomi, const char* url,
                         const char* password, const char* confirmation, uint32_t top,
                         const std::vector<uint32_t>& groups, bool check) {
    auto list = [](const char* what) {
        return GetOrCreateChild(GetGeneralSystem(), what, HTYPE_COLLECTION, nullptr);
    };
    HObject* users = list("Users");
    HObject* user = NewUser(users);
    // The profile must be set before the account check, which gets no account of its own and can
    // only read it from the new user.
    SetUserProfile(user, name, account, yomi, "", url, "", password, confirmation);
    if (check) CheckAccountUnique(users, user);
    SetUserImage(user, nullptr, false);
    // Turns an answer of 0 from a relation into the exception code 101, so that a refused relation
    // ends the add at that point.
    auto require = [](int32_t answer) {
        if (answer == 0) throw HServerException(101);
    };
    if (top != 0) {
        HObject* group = GetChildByOID(list("Groups"), top, 0);
        // Called for its effect: the group's "Tops" must exist before the user's relation names it
        // as the opposite end. Below, "Users" is made in the same way, but with kind 3 instead of
        // 2.
        GetOrCreateRelation(group, "Tops", 2, "Group", "Relation");
        require(RequireTarget(user)->SetRelation("Group", group, "Tops", 1));
    }
    for (uint32_t id : groups) {
        HObject* group = GetChildByOID(list("Groups"), id, 0);
        GetOrCreateRelation(group, "Users", 3, "Groups", "Relation");
        require(RequireCollection(GetOrCreateRelation(user, "Groups", 3, "Users", "Relation"))
                    ->Add(group));
    }
    // Stamps and log entry come last, so an add that raised in an earlier step writes no entry.
    // The seeded comparison checks the logs for this.
    const int32_t now = HSystem::GetSystem()->GetRequestTime();
    user->SetTimeStamp("CTime", now);
    user->SetTimeStamp("MTime", now);
    const std::string entry = "(id)" + std::to_string(user->GetOID()) + "(name)" +
                              user->GetValue("Name").GetText() + "(account)" +
                              user->GetValue("Account").GetText();
    // The entry goes in as an argument to "%s", so a percent sign in a name is not taken as a
    // format.
    WriteSystemLog("System", "UserAdd", "%s", entry.c_str());
    return user->GetOID();
}

// Reads the rows in order of their oid, so two lists can be compared directly. A failed open or
// prepare gives an empty list.
std::vector<std::pair<int64_t, std::string>> StoredRows(const std::string& path) {
    std::vector<std::pair<int64_t, std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1,
                           &select, nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            // SQLite owns this memory only until the next step, so the bytes are copied into a
            // string of the given size, which also keeps NUL bytes.
            const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 1));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(select, 1));
            rows.emplace_back(sqlite3_column_int64(select, 0), std::string(data, size));
        }
    }
    // Runs after a failure too: finalizing a null statement does nothing, and SQLite wants the
    // handle closed even when opening failed.
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

// Seeded runs of adds, each made once by AddUser and once step by step over
// the same stored start: damaged groups (a plain object among "Groups", a
// "Tops" that is a text, "Users" of the wrong relation kind), IDs of no
// group, users' IDs, the same group twice, account clashes, blank names,
// refused readings, addresses and passwords. Both give the same answers or
// codes, the same log and the same stored rows and file.
TEST_F(UserAdminTest, AddUserMatchesTheStepwiseAddOverSeededRuns) {
    HObject* groups = Root("Groups");
    // The damage is done before the commit, so that it is part of the start file which both sides
    // load. "Users" of Ops gets kind 2 where the add asks for kind 3.
    HObject* plain = NewObjectOfClass("Object", groups);
    ASSERT_EQ(1, AsCollection(groups)->Add(plain));
    Group(groupIDs[1])->SetString("Tops", "not a relation");
    ASSERT_NE(nullptr, GetOrCreateRelation(Group(groupIDs[2]), "Users", 2, "Group", "Relation"));
    // Sales twice as likely as each of the others.
    std::vector<uint32_t> candidates = groupIDs;
    // Seven candidates in all: Sales has two chances in seven, the others one each.
    candidates.insert(candidates.end(), {groupIDs[0], plain->GetOID(), userIDs[0], 999999});
    // The database is committed and closed before the copy, so that the file holds the complete
    // start state.
    system_->Commit();
    system_->Close();
    const std::string start = root_ + "start.odbx";
    std::filesystem::copy_file(MainDatabasePath(), start);

    // Each add is sound or has one fault of its profile; accounts clash.
    struct Profile {
        const char *name, *yomi, *url, *password, *confirmation;
    };
    // The order matters: the first three profiles are sound and the other five have a fault each.
    // The loop draws from the first three by pick(3) and from the whole table by pick(8), so a new
    // row needs those numbers changed.
    const Profile profiles[] = {
        {"Ken", "", "", "", ""},
        {"Aya", "", " http://example.jp/ ", "pw", "pw"},
        {"Ken", "", "", "", ""},
        {" ", "", "", "", ""},
        {"\x81\x40", "", "", "", ""},
        {"Ken", "\x8A\xBF", "", "", ""},
        {"Ken", "", "javascript:x", "", ""},
        {"Aya", "", "", "x", "y"},
    };
    // "ken" stands here twice to provoke clashes, and "taro" belongs to a user of the start file.
    // The number of entries must match pick(6) below.
    const char* accounts[] = {"", "ken", "aya", "taro", "ken", "mio"};
    struct Run {
        std::vector<std::string> answers, log;
        std::vector<std::pair<int64_t, std::string>> rows;
        std::string file;
    };
    for (const uint32_t seed : {1u, 7u, 42u}) {
        Run runs[2];
        for (int side = 0; side < 2; ++side) {
            // Both sides start from the same file, put back before NewRun(). Without this the
            // second side would meet the users of the first, and IDs and account clashes would
            // differ.
            std::filesystem::copy_file(start, MainDatabasePath(),
                                       std::filesystem::copy_options::overwrite_existing);
            NewRun();
            LogEntries().clear();
            // The same seed gives both sides the same draws. All draws are made outside the call
            // under test, so an add that raises does not shift the values of the following ones.
            std::mt19937 random(seed);
            auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
            for (int i = 0; i < 60; ++i) {
                // About four adds in five get a sound profile: two thirds directly, and three
                // eighths of the remaining third.
                const Profile& p = pick(3) == 0 ? profiles[pick(8)] : profiles[pick(3)];
                const char* account = accounts[pick(6)];
                const uint32_t top = pick(3) == 0 ? 0 : candidates[pick(candidates.size())];
                std::vector<uint32_t> member;
                // Draws zero to three groups, and the same one may come up more than once.
                for (size_t n = pick(4); n > 0; --n) {
                    member.push_back(candidates[pick(candidates.size())]);
                }
                const bool check = pick(2) == 0;
                // Stays 0 when the add raises, so a refused blank name is recorded as "0/10204",
                // and a success as its ID with "/0".
                uint32_t id = 0;
                const int32_t code = CodeOf([&] {
                    id = side == 0 ? AddUser(p.name, account, p.yomi, "", p.url, "", p.password,
                                             p.confirmation, top, member.data(),
                                             static_cast<int32_t>(member.size()), check, nullptr)
                                   : StepwiseAddUser(p.name, account, p.yomi, p.url, p.password,
                                                     p.confirmation, top, member, check);
                });
                runs[side].answers.push_back(std::to_string(id) + "/" + std::to_string(code));
            }
            runs[side].log = LogEntries();
            system_->Commit();
            system_->Close();
            runs[side].rows = StoredRows(MainDatabasePath());
            // The raw bytes of the file are compared as well as the rows, so a difference outside
            // the selected columns is also noticed.
            runs[side].file = Shell("cat '" + MainDatabasePath() + "'");
        }
        // Side 1, the stepwise add, is the expected value; side 0 is AddUser itself.
        EXPECT_EQ(runs[1].answers, runs[0].answers) << seed;
        EXPECT_EQ(runs[1].log, runs[0].log) << seed;
        EXPECT_EQ(runs[1].rows, runs[0].rows) << seed;
        // Compared inside EXPECT_TRUE so that a difference does not print two whole binary files.
        EXPECT_TRUE(runs[1].file == runs[0].file) << seed;
    }
}

}  // namespace
