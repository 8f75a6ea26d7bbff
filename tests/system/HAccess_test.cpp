/*
 * Checks how access records turn levels for everybody, guests, logged-in users, single users and
 * groups into denials, and when a record counts as valid. Each test describes its records as
 * RecordSpec values, and Make writes them to the main database together with the fixture's users
 * and groups. The test then creates a general system and fetches the records by root name. Make
 * has to come first, because it also fills the ID lists used by Resolve and the expectations.
 */
#include "system/HAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "server/LoginTestSupport.h"
#include "system/HUsers.h"

using namespace logintest;

namespace {

// One stored access record: properties and items (item keys name users or
// groups by their index: "u0", "g1", or a raw ID).
struct RecordSpec {
    std::map<std::string, int32_t> levels;
    // A vector keeps the order in which items are set, which the test of the "ids" view compares.
    std::vector<std::pair<std::string, int32_t>> items;
};

class AccessTest : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        // User 0 belongs to group 0 and user 1 to no group, so "Team" has one member and "Empty"
        // has none.
        userSpecs = {
            {{{"Account", "member"}, {"_md5", Md5Hex("m")}}, {0}},
            {{{"Account", "outsider"}, {"_md5", Md5Hex("o")}}, {}},
        };
        groupNames = {"Team", "Empty"};
    }

    // Makes the records as root children "A0", "A1", ... of the main
    // database. Item keys are resolved after the users and groups exist.
    void Make(const std::vector<RecordSpec>& records) {
        // MakeMainDatabase calls this once userIDs and groupIDs are filled and before it commits.
        extraObjects = [this, records](HSQLiteDatabase& db) {
            for (size_t i = 0; i < records.size(); ++i) {
                auto* access = dynamic_cast<HAccess*>(db.CreateObject("Access"));
                ASSERT_NE(access, nullptr);
                for (const auto& [name, level] : records[i].levels) {
                    access->SetInt(name.c_str(), level);
                }
                for (const auto& [key, level] : records[i].items) {
                    access->SetItem(Resolve(key), HValue(level));
                }
                ASSERT_EQ(db.SetRootChild(access, ("A" + std::to_string(i)).c_str()), 1);
            }
        };
        MakeMainDatabase("Users", "User", "Group", "Groups");
    }

    // "u1" gives userIDs[1] and "g0" gives groupIDs[0], while "999999" is taken as the ID itself.
    // An index beyond the list throws.
    uint32_t Resolve(const std::string& key) {
        if (key[0] == 'u') return userIDs.at(std::stoi(key.substr(1)));
        if (key[0] == 'g') return groupIDs.at(std::stoi(key.substr(1)));
        return static_cast<uint32_t>(std::stoul(key));
    }

    // Null when the root child is absent or is not an access record.
    HAccess* Record(TestGeneralSystem& system, int i) {
        return dynamic_cast<HAccess*>(system.GetObject(("A" + std::to_string(i)).c_str()));
    }

    // Writes '1' for a name whose value is an integer and '-' for any other type; the number
    // itself is not looked at.
    static std::string Flags(HAccess* access) {
        std::string out;
        for (const char* name :
             {"DenyRead", "DenyWrite", "DenyCreate", "DenyFull", "Deny", "LoginDeny", "IsValid"}) {
            out += access->GetValue(name).GetType() == HValue::TYPE_INT ? '1' : '-';
        }
        return out;
    }
};

// The expected flags show the steps: level 10 lifts DenyRead, 20 also DenyWrite, 30 also
// DenyCreate, and 100 also DenyFull and Deny. In A1 a guest has 10 from "All", giving "-111111",
// while a logged-in user has 20 from "User", giving "--11111". LoginDeny goes only in A5, where
// the user's own item holds 100.
TEST_F(AccessTest, LevelsForGuestsUsersAndGroups) {
    Make({
        {},                                 // A0 empty
        {{{"All", 10}, {"User", 20}}, {}},  // A1
        {{{"Guest", 20}}, {}},              // A2
        {{}, {{"g0", 30}}},                 // A3 through the group only
        {{{"All", 100}}, {}},               // A4
        {{}, {{"u1", 100}}},                // A5 own item
    });
    TestGeneralServer server;
    TestGeneralSystem system;
    // Flags: DenyRead DenyWrite DenyCreate DenyFull Deny LoginDeny IsValid.
    struct Case {
        int record;
        int loginUser;  // -1 guest
        // Some values are written as two adjacent literals that the compiler joins: "-11111" and
        // "1" make the seven characters "-111111".
        const char* flags;
    } cases[] = {
        {0, -1, "111111-"},
        {0, 0, "111111-"},
        {1, -1,
         "-11111"
         "1"},
        {1, 0,
         "--1111"
         "1"},
        {2, -1,
         "--1111"
         "1"},
        {2, 1, "1111111"},
        {3, -1, "1111111"},
        {3, 0, "---1111"},
        {3, 1,
         "111111"
         "1"},
        {4, -1, "-----11"},
        {4, 1, "-----11"},
        {5, 1, "------1"},
        {5, 0,
         "111111"
         "1"},
    };
    const char* passwords[] = {"m", "o"};
    for (const Case& c : cases) {
        // One system serves all cases, so the login of the previous case must go first.
        system.ClearLogin();
        if (c.loginUser >= 0) {
            // The digest passed here equals the stored "_md5" text, as both come from Md5Hex of
            // the same password.
            ASSERT_TRUE(system.LoginByPassword(userIDs[c.loginUser],
                                               HString(Md5Hex(passwords[c.loginUser]).c_str())));
        }
        HAccess* access = Record(system, c.record);
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(Flags(access), c.flags) << "A" << c.record << " user " << c.loginUser;
    }
}

// The guest level of 100 must not reach named users: user 0 passes at 10 through the item but
// fails at 20, and user 1, who has no item, fails at 20.
TEST_F(AccessTest, NamedUsersIgnoreGuestLevel) {
    Make({{{{"Guest", 100}}, {{"u0", 10}}}});
    TestGeneralServer server;
    TestGeneralSystem system;
    HAccess* access = Record(system, 0);
    EXPECT_FALSE(access->IsDenied(100, 0));  // a guest
    EXPECT_TRUE(access->IsDenied(20, userIDs[1]));
    EXPECT_TRUE(access->IsDenied(20, userIDs[0]));
    EXPECT_FALSE(access->IsDenied(10, userIDs[0]));
    EXPECT_TRUE(access->IsDenied(10, 999999));  // no such user
}

// A record is valid when it reaches at least one existing user or the guests. An unknown ID or a
// group without members reaches nobody, so A0 and A2 are expected to be invalid.
TEST_F(AccessTest, Validity) {
    Make({
        {{}, {{"999999", 10}}},  // A0 names a user that does not exist
        {{}, {{"u1", 10}}},      // A1 an existing user
        {{}, {{"g1", 10}}},      // A2 a group without members
        {{}, {{"g0", 10}}},      // A3 a group with a member
        {{{"User", 10}}, {}},    // A4
        {{{"Guest", 10}}, {}},   // A5
    });
    TestGeneralServer server;
    TestGeneralSystem system;
    bool expected[] = {false, true, false, true, true, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Record(system, i)->IsValid(), expected[i]) << i;
    // Computed once per loaded record.
    Record(system, 0)->SetInt("All", 10);
    // "All" at 10 would make a fresh record valid, so false here shows that the earlier result was
    // kept.
    EXPECT_FALSE(Record(system, 0)->IsValid());
}

TEST_F(AccessTest, ValidityNeedsUsers) {
    // Must happen before Make, which writes the users from this list. With none, "User" reaches
    // nobody, while "All" still covers guests.
    userSpecs.clear();
    Make({{{{"User", 10}}, {}}, {{{"All", 10}}, {}}});
    TestGeneralServer server;
    TestGeneralSystem system;
    EXPECT_FALSE(Record(system, 0)->IsValid());
    EXPECT_TRUE(Record(system, 1)->IsValid());
}

TEST_F(AccessTest, IDsViewWalksItemKeys) {
    Make({{{{"All", 10}}, {{"u0", 10}, {"g0", 20}, {"u1", 30}}}});
    TestGeneralServer server;
    TestGeneralSystem system;
    HAccess* access = Record(system, 0);
    HObject* ids = access->GetObject("ids");
    ASSERT_NE(ids, nullptr);
    auto* vector = static_cast<HVector*>(ids->QueryType(HTYPE_VECTOR));
    ASSERT_NE(vector, nullptr);
    // The view reports zero although it has three keys, so callers must rely on HasNext and not on
    // the count.
    EXPECT_EQ(vector->GetCount(), 0);
    std::vector<uint32_t> keys;
    for (HVectorIterator* it = vector->GetIterator(); it->HasNext();) {
        keys.push_back(it->GetNext().GetDWord());
    }
    // Users and groups come mixed, in the order the items were set.
    EXPECT_EQ(keys, (std::vector<uint32_t>{userIDs[0], groupIDs[0], userIDs[1]}));
    HVectorIterator* it = vector->GetIterator();
    for (int i = 0; i < 3; ++i) it->GetNext();
    // Three calls use up the keys, and the fourth must throw instead of returning an empty value.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    // Counts the items only; the "All" level is a property and is not included.
    EXPECT_EQ(access->GetItemCount(), 3);
    EXPECT_EQ(access->GetValue("All").GetInt(), 10);
    EXPECT_STREQ(access->GetClassName(), "Access");
}

}  // namespace
