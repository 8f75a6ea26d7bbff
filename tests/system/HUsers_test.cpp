/*
 * Checks that users and groups read from a database come back as their own classes, and that a
 * user's "MailAccount" is worked out from "Mail". The fixture writes one database with four users
 * and one group, and the tests that load it create a server and then a system before reaching
 * objects through the "Users" and "Groups" roots. The factory test creates a second database and
 * asks it for new objects by class name.
 */
#include "system/HUsers.h"

#include <gtest/gtest.h>

#include "server/LoginTestSupport.h"

using namespace logintest;

namespace {

class UsersTest : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        // One user per form of address: a normal one with a conflicting stored account, one with
        // two at signs, one with none, and a user without "Mail". MailAccount refers to them by
        // position.
        userSpecs = {
            {{{"Mail", "taro@example.jp"}, {"MailAccount", "stored"}}, {0}},
            {{{"Mail", "a@b@c"}}, {}},
            {{{"Mail", "localonly"}}, {}},
            {{{"Account", "nomail"}}, {}},
        };
        groupNames = {"Dev"};
        MakeMainDatabase("Users", "User", "Group", "Groups");
    }
};

TEST_F(UsersTest, StoredClassesLoadAsUsersAndGroups) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HObject* users = system.GetObject("Users");
    ASSERT_NE(dynamic_cast<HUsers*>(users), nullptr);
    ASSERT_NE(dynamic_cast<HGroups*>(system.GetObject("Groups")), nullptr);
    EXPECT_EQ(system.GetUserCount(), 4);
    // Walked in list order through the collection interface.
    auto* collection = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
    std::vector<uint32_t> walked;
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        HObject* user = it->GetNext();
        EXPECT_NE(dynamic_cast<HUser*>(user), nullptr);
        walked.push_back(user->GetOID());
    }
    // Comparing whole vectors checks the order as well as the membership: a missing, repeated or
    // swapped user fails.
    EXPECT_EQ(walked, userIDs);
    HObject* group = GetChildByOID(system.GetObject("Groups"), groupIDs[0], HTYPE_TARGET);
    EXPECT_NE(dynamic_cast<HGroup*>(group), nullptr);
    EXPECT_STREQ(dynamic_cast<HGroup*>(group)->GetClassName(), "Group");
}

TEST_F(UsersTest, MailAccount) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HObject* users = system.GetObject("Users");
    struct Case {
        int index;
        int32_t type;
        const char* text;
    } cases[] = {
        {0, HValue::TYPE_STRING, "taro"},  // never the stored "MailAccount"
        {1, HValue::TYPE_STRING, "a"},
        {2, HValue::TYPE_STRING, "localonly"},
        {3, HValue::TYPE_EMPTY, ""},
    };
    for (const Case& c : cases) {
        HObject* user = GetChildByOID(users, userIDs[c.index], 0);
        // The account is the part before the first at sign, so "a@b@c" gives "a" and not "a@b".
        // Without an at sign the whole text is kept. Without "Mail" the value has the empty type,
        // not an empty string.
        const HValue& value = user->GetValue("mailaccount");
        EXPECT_EQ(value.GetType(), c.type) << c.index;
        EXPECT_STREQ(value.GetText(), c.text);
    }
    EXPECT_STREQ(GetChildByOID(users, userIDs[0], 0)->GetValue("Mail").GetText(),
                 "taro@example.jp");
}

TEST_F(UsersTest, FactoriesMakeEmptyUnstoredObjects) {
    HSQLiteDatabase db;
    std::string path = root_ + "other.odbx";
    ASSERT_EQ(db.Create(path.c_str(), 2), 1);
    const char* names[] = {"Users", "User", "Groups", "Group"};
    for (const char* name : names) {
        HPersist* object = db.CreateObject(name);
        ASSERT_NE(object, nullptr) << name;
        EXPECT_STREQ(object->GetClassName(), name);
        // An object fresh from the factory has ID 0, as it has not been stored under a parent yet.
        EXPECT_EQ(object->GetOID(), 0u);
    }
    auto* group = dynamic_cast<HGroup*>(db.CreateObject("Group"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetValue("Name").GetType(), HValue::TYPE_EMPTY);
    auto* list = dynamic_cast<HUsers*>(db.CreateObject("Users"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 0);
    db.Close();
}

}  // namespace
