// Mobile access accounts, terminal IDs and login keys: the stored records
// read back after commit by an independent decoder (smart_records.py over
// Python's sqlite3), the system-log lines, and the administrator checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/MailLogicTestSupport.h"
#include "QorinObject/PersonalTools/HSmartAccounts.h"
#include "QorinObject/PersonalTools/HSmartException.h"
#include "QorinObject/PersonalTools/HSmartLinks.h"
#include "QorinObject/PersonalTools/SmartTestSupport.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"

namespace {

using mail_logic_test::Raised;
using smart_test::SmartTest;

// Given as the password and its repetition, these two masks mean "leave the password as it is".
// They differ from each other, so they have to be recognised before the two entries are compared;
// otherwise the call would end in error 10203.
constexpr const char* kKeep = "***************";
constexpr const char* kKeep2 = "---------------";

// Tests change accounts through the HSmartAccounts functions, call NextRun(true), and then read
// the rows with StoredSmart(). A row is looked up by user index and field name, and its value
// begins with its type, as in "int 1". A missing row means the field is not stored. LogLines()
// gives the log lines in the order they were written.
class SmartAccountTest : public SmartTest {};

TEST_F(SmartAccountTest, TerminalIDBelongsToOneUserAndNeedsUseUtnToLogIn) {
    // After the name come the address and its repetition, the password and its repetition, the
    // forbid flag and the flag that asks for a terminal ID.
    SetSmartAccount(UserID(0), "taro-m", "t@phone.jp", "t@phone.jp", "", "", false, true);
    SetSmartAccount(UserID(1), "hana-m", "h@phone.jp", "h@phone.jp", "", "", false, true);
    SetSmartAccount(UserID(2), "jiro-m", "j@phone.jp", "j@phone.jp", "", "", false, false);
    SetTerminalIDByID(UserID(0), "T-1");
    SetTerminalIDByID(UserID(1), "T-1");  // moves from the first user
    SetTerminalIDByID(UserID(2), "T-2");  // registered, but "UseUtn" is clear
    ASSERT_NE(nullptr, FindUserByTerminalID("T-1"));
    EXPECT_EQ(UserID(1), FindUserByTerminalID("T-1")->GetOID());
    EXPECT_EQ(nullptr, FindUserByTerminalID("T-2"));
    EXPECT_EQ(nullptr, FindUserByTerminalID("T-9"));
    // An empty ID is an error, not a search, so it can never be matched with a user who has no ID.
    EXPECT_EQ("ServerException 501", Raised([] { FindUserByTerminalID(""); }));
    ASSERT_NE(nullptr, FindUserBySmartName("jiro-m"));
    EXPECT_EQ(UserID(2), FindUserBySmartName("jiro-m")->GetOID());
    EXPECT_EQ(nullptr, FindUserBySmartName("JIRO-M"));  // exact comparison
    // Registering an ID also stamps the time. Moving "T-1" takes both from the first user, whose
    // time then reads 0.
    EXPECT_EQ(kRunTime, GetTerminalTimeByID(UserID(1)));
    EXPECT_EQ(0, GetTerminalTimeByID(UserID(0)));
    EXPECT_TRUE(IsTerminalIDRequired(User(1)));
    EXPECT_FALSE(IsTerminalIDRequired(User(2)));
    // A null user asks for the system-wide setting instead of one user's.
    EXPECT_TRUE(IsTerminalIDRequired(nullptr));
    NextRun(true);

    std::map<std::string, std::string> rows = StoredSmart();
    // The ID that moved must leave no row behind for its former owner, not even an empty one.
    EXPECT_EQ(0u, rows.count(Key(0, "UtnId")));
    EXPECT_EQ(0u, rows.count(Key(0, "UTime")));
    EXPECT_EQ("string T-1", rows[Key(1, "UtnId")]);
    EXPECT_EQ("ts " + std::to_string(kRunTime), rows[Key(1, "UTime")]);
    EXPECT_EQ("int 1", rows[Key(1, "UseUtn")]);
    EXPECT_EQ("string T-2", rows[Key(2, "UtnId")]);
    // A cleared flag is stored as no row at all, not as "int 0".
    EXPECT_EQ(0u, rows.count(Key(2, "UseUtn")));

    // Clearing by a null ID without a record does nothing; with an ID it
    // is an error.
    EXPECT_EQ("none", Raised([this] { SetTerminalID(User(3), nullptr); }));
    EXPECT_EQ("ServerException 501", Raised([this] { SetTerminalID(User(3), "T-3"); }));
}

TEST_F(SmartAccountTest, TerminalIDsOffClearsEveryIDAndOnRestoresNone) {
    // The names have to differ because a login name belongs to one user; the addresses may stay
    // empty.
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = "m" + std::to_string(i);
        SetSmartAccount(UserID(i), name.c_str(), "", "", "", "", false, true);
        SetTerminalIDByID(UserID(i), ("T" + std::to_string(i)).c_str());
    }
    // The system switch overrides the users' own: user 0 still has "UseUtn" set, yet no ID is
    // required of him while it is off.
    SetTerminalIDsInUse(false);
    EXPECT_FALSE(IsTerminalIDRequired(nullptr));
    EXPECT_FALSE(IsTerminalIDRequired(User(0)));
    SetTerminalIDsInUse(true);
    // The requirement returns at once because "UseUtn" was left alone, but the IDs are gone. These
    // users have to register their terminals again.
    EXPECT_TRUE(IsTerminalIDRequired(User(0)));
    NextRun(true);
    std::map<std::string, std::string> rows = StoredSmart();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, rows.count(Key(i, "UtnId"))) << i;
        EXPECT_EQ("int 1", rows[Key(i, "UseUtn")]) << i;
    }
    // Switching terminal IDs back on leaves the field empty rather than storing a 0.
    EXPECT_TRUE(GetSystemSmart(false)->GetValue("NotUseUtn").IsEmpty());

    // A user's own switch off clears his ID too.
    SetTerminalIDByID(UserID(0), "T0");
    // Needs the ID registered just above, as the earlier ones were wiped by the system switch.
    SetUserUsesTerminalID(User(0), false);
    HString id;
    GetTerminalIDByID(UserID(0), id);
    EXPECT_STREQ("", id.GetText());
    EXPECT_FALSE(IsTerminalIDRequired(User(0)));
}

TEST_F(SmartAccountTest, ForbiddingClearsTheIDAndTheSystemListForbidsWithoutOwnForbid) {
    SetSmartAccount(UserID(0), "a", "", "", "", "", false, true);
    SetSmartAccount(UserID(1), "b", "", "", "", "", false, true);
    SetTerminalIDByID(UserID(0), "T0");
    SetTerminalIDByID(UserID(1), "T1");
    EXPECT_FALSE(IsMobileUseForbidden(UserID(0)));
    EXPECT_TRUE(IsMobileUseForbidden(UserID(2)));  // no record

    // The same account again, now with the forbid flag. "T0" is lost although the terminal flag
    // stays set.
    SetSmartAccount(UserID(0), "a", "", "", "", "", true, true);
    EXPECT_TRUE(IsMobileUseForbidden(UserID(0)));
    HString id;
    GetTerminalIDByID(UserID(0), id);
    EXPECT_STREQ("", id.GetText());

    // One real user and one ID that belongs to nobody.
    const uint32_t ids[] = {UserID(1), 99999};
    SetForbiddenUsers(ids, 2);
    EXPECT_TRUE(IsMobileUseForbidden(UserID(1)));
    // Being on the list does not touch the user's own "Forbid", so the two ways of barring stay
    // independent. That is why emptying the list below is enough to let him in again.
    EXPECT_TRUE(GetUserSmartByID(UserID(1), false)->GetValue("Forbid").IsEmpty());
    GetTerminalIDByID(UserID(1), id);
    EXPECT_STREQ("", id.GetText());
    HVector* list = AsVector(GetSystemSmart(false)->GetObject("Users"));
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1, list->GetCount());  // the unknown ID is dropped
    EXPECT_EQ(static_cast<int32_t>(UserID(1)), list->GetAt(0).GetInt());
    // Null with a count of 0 empties the list.
    SetForbiddenUsers(nullptr, 0);
    EXPECT_FALSE(IsMobileUseForbidden(UserID(1)));

    const std::vector<std::string> log = LogLines();
    const std::string taken = "Mobile/SetForbid/(System)(User ID)" + std::to_string(UserID(1)) +
                              ":Hanako";
    // Each change of the list is logged with the user's ID and name. The line for the emptied list
    // is the last one because nothing that logs runs after it.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), taken));
    EXPECT_EQ("Mobile/SetForbid/(System)No barred users", log.back());
    // A changed setting is logged as the old value in brackets followed by the new one.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "Mobile/SetForbid/(Personal)[Allowed]Forbidden"));
}

TEST_F(SmartAccountTest, AccountRefusals) {
    // Gives the name to user 1, so that the first row, run for user 0, collides with it.
    SetSmartAccount(UserID(1), "taken", "h@phone.jp", "h@phone.jp", "", "", false, false);
    // The table passes this as both password and repetition, so the length is what gets it refused
    // and not a difference between the two. The address with line feeds is doubled for the same
    // reason.
    const std::string big(65, 'p');
    struct Case {
        const char* what;
        std::string name, mail, mail2, password, password2;
        const char* raised;
    } cases[] = {
        {"name of another user", "taken", "", "", "", "", "SmartException 16501"},
        {"addresses differ", "mine", "a@phone.jp", "b@phone.jp", "", "", "SmartException 16503"},
        {"passwords differ", "mine", "", "", "pw1", "pw2", "ServerException 10203"},
        {"password too long", "mine", "", "", big, big, "ServerException 10201"},
        {"line feed in the name", "mi\nne", "", "", "", "", "ServerException 10201"},
        {"line feed in the address", "mine", "a@p.jp\r\nBcc: x@y", "a@p.jp\r\nBcc: x@y", "", "",
         "ServerException 10201"},
        {"no such user", "", "", "", "", "", "ServerException 501"},
    };
    for (const Case& c : cases) {
        // The row is picked out by its description, so rewording "no such user" in the table would
        // run it for a real user. Its other values are empty, which leaves the ID as the one thing
        // wrong.
        const uint32_t user = std::string(c.what) == "no such user" ? 99999 : UserID(0);
        EXPECT_EQ(c.raised, Raised([&] {
                      SetSmartAccount(user, c.name.c_str(), c.mail.c_str(), c.mail2.c_str(),
                                      c.password.c_str(), c.password2.c_str(), false, false);
                  }))
            << c.what;
    }
    EXPECT_STREQ("The two mail addresses differ.", GetSmartErrorText(16503));
    EXPECT_STREQ("No mobile URL is set.", GetSmartErrorText(16506));
    // The taken name may be kept by its own user.
    EXPECT_EQ("none", Raised([this] {
                  SetSmartAccount(UserID(1), "taken", "h@phone.jp", "h@phone.jp", "", "", false,
                                  false);
              }));
}

TEST_F(SmartAccountTest, MasksKeepPasswordAndKeyANewPasswordRenewsTheKey) {
    // The result tells whether the password was changed: true here and for "Secret-2", false for
    // the masks and for the same password given again.
    EXPECT_TRUE(SetSmartAccount(UserID(0), "taro-m", "t@phone.jp", "t@phone.jp", "Secret-1",
                                "Secret-1", false, false));
    HString first;
    // Setting the first password has already made a login key, without a separate call.
    ASSERT_TRUE(GetLoginKey(User(0), first));
    EXPECT_EQ(32, first.GetLength());
    NextRun(true);
    const std::map<std::string, std::string> stored = StoredSmart();
    // The name of the digest field depends on the digest in use. The test takes the one that is
    // stored, and the next line fails if there is neither.
    const char* digestKey = stored.count(Key(0, "_md5")) != 0 ? "_md5" : "_sha256";
    ASSERT_EQ(1u, stored.count(Key(0, digestKey)));

    // The masks, and the same password again, change nothing.
    EXPECT_FALSE(SetSmartAccount(UserID(0), "taro-m", "t@phone.jp", "t@phone.jp", kKeep, kKeep2,
                                 false, false));
    EXPECT_FALSE(SetSmartAccount(UserID(0), "taro-m", "t@phone.jp", "t@phone.jp", "Secret-1",
                                 "Secret-1", false, false));
    NextRun(true);
    std::map<std::string, std::string> after = StoredSmart();
    // Neither the digest nor the key is rewritten. A key renewed on each save of the account form
    // would make the links already sent useless.
    EXPECT_EQ(stored.at(Key(0, digestKey)), after[Key(0, digestKey)]);
    EXPECT_EQ("string " + std::string(first.GetText()), after[Key(0, "_LKey")]);

    // A new password: a new digest and a new key.
    EXPECT_TRUE(SetSmartAccount(UserID(0), "taro-m", "t@phone.jp", "t@phone.jp", "Secret-2",
                                "Secret-2", false, true));
    NextRun(true);
    after = StoredSmart();
    EXPECT_NE(stored.at(Key(0, digestKey)), after[Key(0, digestKey)]);
    // A new password must end the old key as well, or a link mailed earlier would outlive the
    // change.
    EXPECT_NE("string " + std::string(first.GetText()), after[Key(0, "_LKey")]);
    // The address and the name have come through all four calls unchanged.
    EXPECT_EQ("string t@phone.jp", after[Key(0, "Mail")]);
    EXPECT_EQ("string taro-m", after[Key(0, "Name")]);

    // The log tells what changed, never the password.
    const std::vector<std::string> log = LogLines();
    // Two lines from the first call, none from the two calls that change nothing, and two from the
    // last, where the terminal flag is logged before the password. The lists are compared whole,
    // so an extra line fails too.
    const std::vector<std::string> expected = {
        "Mobile/SetAccount/(Mobile login name)taro-m",
        "Mobile/SetPassword/The mobile password was changed.",
        "Mobile/SetUseUtn/(Personal)[Terminal ID not required]Terminal ID required",
        "Mobile/SetPassword/The mobile password was changed."};
    EXPECT_EQ(expected, log);
    // Both passwords contain "Secret", so one search covers them.
    for (const std::string& line : log) {
        EXPECT_EQ(std::string::npos, line.find("Secret")) << line;
    }
    // A renamed account logs old and new name.
    SetSmartAccount(UserID(0), "taro-2", "t@phone.jp", "t@phone.jp", kKeep, kKeep2, false, true);
    EXPECT_EQ("Mobile/SetAccount/(Mobile login name)[taro-m]taro-2", LogLines().back());
}

TEST_F(SmartAccountTest, LoginKeysAreRandomHexComparedWhole) {
    // A key is kept in the user's record, so without one it can be neither made nor read. Both
    // calls report this by returning false, not by raising an error.
    EXPECT_FALSE(NewLoginKey(User(0)));  // no record yet
    HString key;
    EXPECT_FALSE(GetLoginKey(User(0), key));
    SetSmartAccount(UserID(0), "k", "", "", "", "", false, false);
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        // Each call replaces the stored key and hands the new one back in "key".
        ASSERT_TRUE(RenewLoginKey(User(0), key));
        const std::string text = key.GetText();
        EXPECT_EQ(32u, text.size());
        EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789abcdef")) << text;
        // Compared with the keys collected so far, which makes all 20 differ from one another.
        EXPECT_EQ(keys.end(), std::find(keys.begin(), keys.end(), text));
        keys.push_back(text);
    }
    // One key is valid at a time: the last of the 20 is accepted and the first is refused.
    EXPECT_TRUE(CheckLoginKey(User(0), keys.back().c_str()));
    EXPECT_FALSE(CheckLoginKey(User(0), keys.front().c_str()));
    // The first 31 of the 32 characters are not enough, and an empty key matches nothing. User 1
    // has no record at all, so another user's key fails for him as well.
    EXPECT_FALSE(CheckLoginKey(User(0), keys.back().substr(0, 31).c_str()));
    EXPECT_FALSE(CheckLoginKey(User(0), ""));
    EXPECT_FALSE(CheckLoginKey(User(1), keys.back().c_str()));
}

TEST_F(SmartAccountTest, AdministrationFromAPageNeedsTheAdministrator) {
    // Must come before the switch to an ordinary user, who could not have forbidden himself and
    // then tested lifting it.
    SetSmartAccount(UserID(1), "hana", "", "", "", "", true, false);
    // From here on the request is user 1's, so rows about his own account may pass while those
    // about others must not.
    BecomeNonAdministratorRequest(1, 0);
    const uint32_t ids[] = {UserID(1)};
    const uint32_t both[] = {UserID(0), UserID(1)};
    // The rows run in order on the same data. "own account" passes the forbid flag as true, just
    // as it is stored; passing false would lift it, which the row before shows to be refused.
    struct Case {
        const char* what;
        std::function<void()> operation;
        const char* raised;
    } cases[] = {
        {"another user's account",
         [&] { SetSmartAccount(UserID(2), "x", "", "", "", "", false, false); },
         "ServerException 10104"},
        {"lifting one's own Forbid",
         [&] { SetSmartAccount(UserID(1), "hana", "", "", "", "", false, false); },
         "ServerException 10104"},
        {"own account", [&] { SetSmartAccount(UserID(1), "hana2", "", "", "", "", true, true); },
         "none"},
        {"modules", [] { SetSmartModules(1, 0, 0, 0, 0); }, "ServerException 10104"},
        {"barred users", [&] { SetForbiddenUsers(ids, 1); }, "ServerException 10104"},
        {"terminal IDs off", [] { SetTerminalIDsInUse(false); }, "ServerException 10104"},
        {"another user's terminal switch", [&] { SetUserUsesTerminalID(User(0), true); },
         "ServerException 10104"},
        {"own terminal switch", [&] { SetUserUsesTerminalID(User(1), false); }, "none"},
        {"base URL", [] { SetMobileURL("http://h/k.cgi"); }, "ServerException 10104"},
        {"links of other users", [&] { SendMobileURLs(both, 2); }, "ServerException 10104"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.raised, Raised(c.operation)) << c.what;
    // Read after the whole table, to look at the system record once all the refused calls have
    // been made.
    EXPECT_EQ(1, GetSystemSmart(false)->GetValue("WorkFlow").GetInt());
}

}  // namespace
