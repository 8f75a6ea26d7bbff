/*
 * Tests the system object that logs users in and guards access: password digests, login tokens,
 * sessions, password changes and the opening of the main database. The fixture writes a small
 * database with three users and one group, and each test builds a server and then a system on top
 * of it. HandleLogin finds the user from the request's arguments, checks the password, starts a
 * new session and stores a token there, from which RestoreLogin logs the user in again on a later
 * request. The test system notes its hook and session calls in steps, so tests can check their
 * order.
 */
#include "server/HGeneralSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LoginTestSupport.h"
#include "VESKTools/HVector.h"

using namespace logintest;

namespace {

// Python's hashlib as the reference for the digests.
std::string PythonDigest(const char* algorithm, const std::string& hexBytes) {
    // The input travels as hex digits, so quotes or bytes outside ASCII in a password cannot
    // disturb the shell command or the Python literal.
    std::string command = "python3 -c \"import hashlib,sys; print(hashlib." +
                          std::string(algorithm) + "(bytes.fromhex('" + hexBytes +
                          "')).hexdigest())\"";
    // Stays empty if the command cannot be run, and the comparison with a real digest then fails.
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), f) != nullptr) out += buffer;
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    // The byte must be unsigned: as a signed char, 0x83 would be negative and index in front of
    // the digit table. Unsigned, it gives "83".
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::string Upper(std::string text) {
    // toupper is defined only for EOF and values of an unsigned char, hence the inner cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A template argument vector.
class Args : public HVector, public HVectorIterator {
public:
    explicit Args(std::vector<HValue> v) : values(std::move(v)) {}
    int32_t GetCount() override { return static_cast<int32_t>(values.size()); }
    const HValue& GetAt(int32_t i) override {
        // An index outside the list gives the shared empty value, so reading an argument that was
        // not passed is allowed.
        return i >= 0 && i < GetCount() ? values[i] : HValue::Empty;
    }
    // The list acts as its own iterator, and that iterator is always at its end. The arguments can
    // be read only through GetCount and GetAt.
    HVectorIterator* GetIterator() override { return this; }
    bool HasNext() override { return false; }
    const HValue& GetNext() override { return HValue::Empty; }
    std::vector<HValue> values;
};

class GeneralSystemTest : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        // Each entry holds a user's properties and then the indexes of the groups the user belongs
        // to: alice is in group 0, "Sales", while bob and carol are in none. The IDs appear in the
        // same order, so userIDs[0] is alice, userIDs[1] bob and userIDs[2] carol.
        userSpecs = {
            {{{"Account", "alice"}, {"Mail", "alice@example.jp"}, {"_md5", Md5Hex("secret")}}, {0}},
            {{{"Account", "bob"}}, {}},  // no password
            {{{"Account", "carol"}, {"_md5", Md5Hex("carol-pw")}}, {}},
        };
        groupNames = {"Sales"};
        // Comes last because the database is built from the users and groups listed above.
        MakeMainDatabase("List", "Object", "Object");
    }

    // The plain text of the session's login token.
    std::string SessionTokenText(TestGeneralSystem& system) {
        HString token, plain;
        EXPECT_TRUE(system.GetLoginToken(token));
        // The result 1 stands for success. The plain text is the user's ID, a colon and, for a
        // user with a password, the digest and another colon.
        EXPECT_EQ(plain.DecodeScrambledHex(token.GetText(), nullptr), 1);
        return plain.GetText();
    }
};

// By default the digest is MD5 in lower-case hex; mode 1 makes it SHA-256 in upper-case hex, which
// is why only the second reference goes through Upper.
TEST_F(GeneralSystemTest, DigestsMatchPythonHashlib) {
    TestGeneralServer server;
    TestGeneralSystem system;
    // The samples include bytes above 0x7F, which must be hashed unchanged, and a text of 64
    // bytes. That is exactly one block of both algorithms, so the padding needs a second block.
    const std::string samples[] = {"secret", "a", std::string("\x83\x70\x83\x58", 4),
                                   std::string(64, 'x')};
    for (const std::string& password : samples) {
        HString md5;
        ASSERT_TRUE(system.HashPassword(password.c_str(), md5));
        EXPECT_EQ(std::string(md5.GetText()), PythonDigest("md5", Hex(password)));
    }
    system.SetPasswordHashMode(1);
    for (const std::string& password : samples) {
        HString sha;
        ASSERT_TRUE(system.HashPassword(password.c_str(), sha));
        EXPECT_EQ(std::string(sha.GetText()), Upper(PythonDigest("sha256", Hex(password))));
    }
    HString untouched("keep");
    // An empty password has no digest: the call reports false and leaves the caller's string
    // alone.
    EXPECT_FALSE(system.HashPassword("", untouched));
    EXPECT_STREQ(untouched.GetText(), "keep");
}

// An answer of 1 means the change is to be stored and 0 that there is nothing to change, as for
// the form's untouched placeholders or the password already in use. A password of 64 characters is
// accepted and one of 65 raises 10201, as does a null in either field; two different entries raise
// 10203.
TEST_F(GeneralSystemTest, ValidateNewPasswordCases) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HTarget* alice =
        dynamic_cast<HTarget*>(GetChildByOID(system.GetObject("Users"), userIDs[0], 0));
    ASSERT_NE(alice, nullptr);
    std::string longest(64, 'p'), tooLong(65, 'p');
    struct Case {
        const char* password;
        const char* confirmation;
        int32_t code;    // raised code, 0 when none
        int32_t answer;  // when none was raised
        bool digestSet;
    } cases[] = {
        {"***************", "---------------", 0, 0, false},
        {"new-pw", "new-pw", 0, 1, true},
        {"new-pw", "new-pX", 10203, 0, false},
        {tooLong.c_str(), tooLong.c_str(), 10201, 0, false},
        {longest.c_str(), longest.c_str(), 0, 1, true},
        {nullptr, "x", 10201, 0, false},
        {"x", nullptr, 10201, 0, false},
        {"secret", "secret", 0, 0, false},  // the same password as stored
        {"", "", 0, 1, false},              // removes the password
    };
    for (const Case& c : cases) {
        // Starts with text so that the check below can tell whether it was cleared. It ends up
        // empty unless a new digest was made, even when a code is raised.
        HString digest("old");
        int32_t answer = -1;
        int32_t code = CodeOf([&] {
            answer = system.ValidateNewPassword(alice, c.password, c.confirmation, digest);
        });
        EXPECT_EQ(code, c.code) << (c.password ? c.password : "(null)");
        // A raised code leaves answer at -1, so it is compared only when the call returned.
        if (code == 0) {
            EXPECT_EQ(answer, c.answer) << c.password;
        }
        EXPECT_EQ(!digest.IsEmpty(), c.digestSet) << (c.password ? c.password : "(null)");
    }
    // A refused change leaves the stored digest as it was.
    EXPECT_EQ(CodeOf([&] { system.ChangePassword(alice, tooLong.c_str(), tooLong.c_str()); }),
              10201);
    EXPECT_STREQ(alice->GetValue("_md5").GetText(), Md5Hex("secret").c_str());
}

// The session held before the login is deleted and a new one created with its cookie, so the login
// does not go on in the old session. The attempt is noted before that and the success after it.
TEST_F(GeneralSystemTest, LoginByAccountStartsNewSessionWithToken) {
    TestGeneralServer server;
    TestGeneralSystem system;
    system.GiveSessionToken("stale");  // a session from before the login
    Arg("_Login", "1");
    Arg("_Account", "alice");
    Arg("Password", "secret");
    system.HandleLogin();
    ASSERT_TRUE(system.IsLoggedIn());
    EXPECT_EQ(system.GetLoginUser()->GetOID(), userIDs[0]);
    EXPECT_EQ(system.GetObject("LOGIN"), system.GetLoginUser());
    std::vector<std::string> expected = {"attempt:" + std::to_string(userIDs[0]), "delete",
                                         "create+cookie", "ok:" + std::to_string(userIDs[0])};
    EXPECT_EQ(system.steps, expected);
    EXPECT_EQ(system.session->values["_UID"].GetInt(), static_cast<int32_t>(userIDs[0]));
    // The token carries the digest next to the ID, which ties it to the password in force at
    // login.
    EXPECT_EQ(SessionTokenText(system), std::to_string(userIDs[0]) + ":" + Md5Hex("secret") + ":");
    // Without SaveAccount the account cookie is deleted.
    ASSERT_EQ(cookies_.size(), 1u);
    EXPECT_EQ(cookies_[0].name, "VESKAccount");
    EXPECT_EQ(cookies_[0].value, "");
    EXPECT_EQ(cookies_[0].expires, 0);
    EXPECT_FALSE(cookies_[0].pathGiven || cookies_[0].domainGiven || cookies_[0].httpOnly);
}

TEST_F(GeneralSystemTest, SaveAccountWritesCookieForFiveDays) {
    // Fixes the start of the expiry calculation; the cookie's time is absolute.
    HSetCurrentTime(1300000000);
    TestGeneralServer server;
    TestGeneralSystem system;
    Arg("_Login", "1");
    Arg("_Account", "alice");
    Arg("Password", "secret");
    Arg("SaveAccount", "1");
    system.HandleLogin();
    ASSERT_EQ(cookies_.size(), 1u);
    EXPECT_EQ(cookies_[0].value, "alice");
    EXPECT_GE(cookies_[0].expires, 1300000000 + 432000);
    // 432000 seconds are 5 days of 86400. The few seconds of slack allow for the clock running on
    // between the start of the test and the writing of the cookie.
    EXPECT_LE(cookies_[0].expires, 1300000000 + 432000 + 5);
}

// A wrong password, an unknown, empty or missing account and a missing password all raise the same
// code, so the code does not tell which part was wrong.
TEST_F(GeneralSystemTest, FailedLoginsRaise10101AndLeaveNobodyLoggedIn) {
    const std::string aliceDigest = Md5Hex("secret");
    struct Case {
        std::vector<std::pair<const char*, const char*>> args;
        // The hooks run only when a user was found and a password was sent. Alice without a
        // "Password" argument therefore leaves no steps.
        bool hooksCalled;
    } cases[] = {
        {{{"_Account", "alice"}, {"Password", "wrong"}}, true},
        {{{"_Account", "nobody"}, {"Password", "secret"}}, false},
        {{{"_Account", ""}, {"Password", "secret"}}, false},
        {{{"Password", "secret"}}, false},
        {{{"_Account", "alice"}}, false},  // no Password argument
        // Hidden values are never matched from the request.
        {{{"_Account", aliceDigest.c_str()}, {"_PropName", "_md5"}, {"Password", "secret"}}, false},
    };
    for (const Case& c : cases) {
        HServerContext::Instance().Args().RemoveAll();
        TestGeneralServer server;
        TestGeneralSystem system;
        Arg("_Login", "1");
        for (const auto& [name, value] : c.args) Arg(name, value);
        EXPECT_EQ(CodeOf([&] { system.HandleLogin(); }), 10101);
        EXPECT_FALSE(system.IsLoggedIn());
        EXPECT_EQ(!system.steps.empty(), c.hooksCalled);
        if (c.hooksCalled) {
            EXPECT_EQ(system.steps.back(), "fail:" + std::to_string(userIDs[0]));
        }
        // A failed login creates no session.
        EXPECT_EQ(system.session, nullptr);
    }
}

// "_Account" is compared with the property named by "_PropName", "_ID" picks the user directly,
// and "_GID" narrows the search to the members of one group.
TEST_F(GeneralSystemTest, PropNameAndIDSelectTheUser) {
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        Arg("_Account", "alice@example.jp");
        Arg("_PropName", "Mail");
        EXPECT_EQ(system.GetLoginUserID(), userIDs[0]);
    }
    HServerContext::Instance().Args().RemoveAll();
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        Arg("_ID", std::to_string(userIDs[2]).c_str());
        EXPECT_EQ(system.GetLoginUserID(), userIDs[2]);
    }
    HServerContext::Instance().Args().RemoveAll();
    {
        // Candidates limited to a group's members.
        TestGeneralServer server;
        TestGeneralSystem system;
        Arg("_GID", std::to_string(groupIDs[0]).c_str());
        Arg("_Account", "alice");
        EXPECT_EQ(system.GetLoginUserID(), userIDs[0]);
        // Both arguments are set anew, since alice's "_Account" would otherwise stay in the list
        // beside carol's.
        HServerContext::Instance().Args().RemoveAll();
        Arg("_GID", std::to_string(groupIDs[0]).c_str());
        Arg("_Account", "carol");
        // Carol exists but is not in Sales, so she counts as not found.
        EXPECT_EQ(CodeOf([&] { system.GetLoginUserID(); }), 10101);
    }
}

TEST_F(GeneralSystemTest, UserWithoutPasswordLogsInWithEmptyPassword) {
    TestGeneralServer server;
    TestGeneralSystem system;
    Arg("_Login", "1");
    Arg("_Account", "bob");
    Arg("Password", "");
    system.HandleLogin();
    ASSERT_TRUE(system.IsLoggedIn());
    // No digest is stored for bob, so his token ends after the ID and its colon.
    EXPECT_EQ(SessionTokenText(system), std::to_string(userIDs[1]) + ":");
}

// A token is accepted only while its digest agrees with the one stored for the user. Broken tokens
// give false and raise nothing, so the request simply goes on without a login.
TEST_F(GeneralSystemTest, RestoreLoginFromSessionToken) {
    HString good, otherDigest;
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        // The plain password goes in here, and the token still matches a record that holds only
        // the digest, so the hashing happens inside the call.
        ASSERT_TRUE(system.EncodeLoginToken(userIDs[0], "secret", false, good));
        ASSERT_TRUE(system.EncodeLoginToken(userIDs[0], "old-password", false, otherDigest));
    }
    struct Case {
        std::string token;
        bool loggedIn;
    } cases[] = {
        {good.GetText(), true},
        {otherDigest.GetText(), false},  // the password changed since
        {"", false},
        {"ab", false},
        {"not a token", false},
        {std::string(good.GetText()).substr(1), false},
    };
    // A token whose payload was altered in one letter.
    std::string altered = good.GetText();
    // Two letters to choose from, so the first one changes even if it was 'k' already.
    altered[0] = altered[0] == 'k' ? 'r' : 'k';
    for (const Case& c : cases) {
        // New objects for each token, so a login restored in one case cannot show up in the next.
        TestGeneralServer server;
        TestGeneralSystem system;
        system.GiveSessionToken(c.token);
        EXPECT_EQ(system.RestoreLogin(), c.loggedIn) << c.token;
        EXPECT_EQ(system.IsLoggedIn(), c.loggedIn);
    }
    TestGeneralServer server;
    TestGeneralSystem system;
    system.GiveSessionToken(altered);
    EXPECT_FALSE(system.RestoreLogin());
}

// The ID must be closed by a colon, and so must a digest that follows it: "12:" and "12:abc:"
// decode, "12" and "12:abc" do not. Text after the second colon is ignored.
TEST_F(GeneralSystemTest, TokenDecoding) {
    TestGeneralServer server;
    TestGeneralSystem system;
    struct Case {
        const char* plain;
        bool ok;
        const char* id;
        const char* digest;
    } cases[] = {
        {"12:", true, "12", ""},
        {"12:abc:", true, "12", "abc"},
        {"12:abc:tail", true, "12", "abc"},
        {"12:abc", false, "", ""},
        {"12", false, "", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that a success must overwrite both, the digest of "12:" even with
        // empty text.
        HString token, id("x"), digest("y");
        ASSERT_EQ(token.EncodeScrambledHex(c.plain, 3), 1);
        EXPECT_EQ(system.DecodeLoginToken(token.GetText(), id, digest), c.ok) << c.plain;
        // After a failure the two strings are not checked, so callers should not rely on their
        // content.
        if (c.ok) {
            EXPECT_STREQ(id.GetText(), c.id);
            EXPECT_STREQ(digest.GetText(), c.digest);
        }
    }
}

// Changing one's own password must not end the login. The token holds the digest, so it has to be
// written again with the new one; otherwise RestoreLogin would refuse it on the next request.
TEST_F(GeneralSystemTest, OwnPasswordChangeKeepsSessionAndReplacesToken) {
    TestGeneralServer server;
    TestGeneralSystem system;
    // With mode 1 the digest is stored under "_sha256" in place of the "_md5" the fixture wrote.
    system.SetPasswordHashMode(1);
    // Store a SHA-256 password for alice and log in with it.
    HTarget* alice =
        dynamic_cast<HTarget*>(GetChildByOID(system.GetObject("Users"), userIDs[0], 0));
    ASSERT_TRUE(system.ChangePassword(alice, "first", "first"));
    HString firstDigest;
    system.HashPassword("first", firstDigest);
    EXPECT_STREQ(alice->GetValue("_sha256").GetText(), firstDigest.GetText());
    EXPECT_EQ(alice->GetValue("_PasswordTimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    // LoginByPassword takes the digest and not the password itself.
    ASSERT_TRUE(system.LoginByPassword(userIDs[0], firstDigest));
    // Puts a token with the first digest into the session, so there is one for the change to
    // replace.
    system.RenewLoginToken(firstDigest.GetText(), true, false);
    // Cleared so that the list shows only what the second change does to the session.
    system.steps.clear();

    ASSERT_TRUE(system.ChangePassword(alice, "second", "second"));
    EXPECT_EQ(system.steps, std::vector<std::string>{});  // the session is kept
    HString secondDigest;
    system.HashPassword("second", secondDigest);
    EXPECT_EQ(SessionTokenText(system),
              std::to_string(userIDs[0]) + ":" + secondDigest.GetText() + ":");
    EXPECT_FALSE(system.LoginByPassword(userIDs[0], firstDigest));
    EXPECT_TRUE(system.LoginByPassword(userIDs[0], secondDigest));
    // The placeholder changes nothing.
    EXPECT_FALSE(system.ChangePassword(alice, "***************", "---------------"));
    EXPECT_STREQ(alice->GetValue("_sha256").GetText(), secondDigest.GetText());
}

// The database is checked before the login: while it is set to open read-only the action raises
// 101, and only with a writable one does it send the visitor to the "Login" page. The action's
// name matches in any case, and an unknown action returns false.
TEST_F(GeneralSystemTest, PasswordFormNeedsWritableMainDatabaseAndLogin) {
    TestGeneralServer server;
    TestGeneralSystem system;
    Arg("_System", "Password");
    EXPECT_EQ(CodeOf([&] { system.HandleSystemAction("PASSWORD"); }), 101);
    // Possible here because nothing has opened the database yet.
    system.GetMainDatabase().SetPreset("Tamvik", 2);
    EXPECT_EQ(SwitchOf([&] { system.HandleSystemAction("password"); }), "Login");
    EXPECT_FALSE(system.HandleSystemAction("Other"));
}

// A password change's request opens the main database for writing; only
// before it is open and not in a read-only run.
TEST_F(GeneralSystemTest, MainDatabaseOpensForWritingOnlyWhenAsked) {
    TestGeneralServer server;
    {
        TestGeneralSystem system;
        system.SetReadOnly(true);
        EXPECT_FALSE(system.OpenMainDatabaseForWriting());
        EXPECT_EQ(system.GetMainDatabase().GetPresetKind(), 1);
        system.SetReadOnly(false);
        EXPECT_TRUE(system.OpenMainDatabaseForWriting());
        // Asking for an object is what opens the database, using the preset chosen before.
        ASSERT_NE(system.GetObject("Users"), nullptr);
        EXPECT_GE(system.GetMainDatabase().GetMode(), HDatabase::kReadWrite);
    }
    // Here the database is already open when writing is asked for, so the request is refused and
    // both preset and mode stay read-only.
    TestGeneralSystem system;
    ASSERT_NE(system.GetObject("Users"), nullptr);
    EXPECT_FALSE(system.OpenMainDatabaseForWriting());
    EXPECT_EQ(system.GetMainDatabase().GetPresetKind(), 1);
    EXPECT_EQ(system.GetMainDatabase().GetMode(), HDatabase::kReadOnly);
}

// Without a login, "Admin" raises 10104 while "login" switches to a page. Method names and their
// arguments match in any case.
TEST_F(GeneralSystemTest, AccessChecks) {
    TestGeneralServer server;
    TestGeneralSystem system;
    Args admin({HValue("Admin")});
    Args login({HValue("login")});
    EXPECT_EQ(CodeOf([&] { system.Invoke("Access", &admin); }), 10104);
    EXPECT_EQ(SwitchOf([&] { system.Invoke("ACCESS", &login); }), "Login");
    // The given prefix is put before "Login" to form the page's name.
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginWithPage("Mobile"); }), "MobileLogin");

    // Objects that say whether reading, writing or creating needs a login.
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginToRead("NoSuchObject"); }), "");
    // A missing object and one that asks for no login both let the visitor pass.
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginToRead("Users"); }), "");
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginToRead("Guarded"); }), "Login");
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginToWrite("Guarded"); }), "Login");
    // Each kind of access is asked separately: "Guarded" wants a login for reading and writing but
    // not for creating.
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginToCreate("Guarded"); }), "");

    // From here on the same checks pass, because somebody is logged in.
    ASSERT_TRUE(system.LoginByPassword(userIDs[0], HString(Md5Hex("secret").c_str())));
    EXPECT_EQ(SwitchOf([&] { system.Invoke("Access", &login); }), "");
    EXPECT_EQ(SwitchOf([&] { system.RequireLoginToRead("Guarded"); }), "");
    EXPECT_EQ(system.GetUserCount(), 3);
}

TEST_F(GeneralSystemTest, CloseDatabaseOfTamvik) {
    {
        TestGeneralServer server;
        server.SetMethod(HServer::kMethodPost);
        TestGeneralSystem system;
        // Opens the database first; without this, IsOpen below would say nothing about the ignored
        // call.
        ASSERT_NE(system.GetObject("Users"), nullptr);
        Args tamvik({HValue("tamvik")});
        system.Invoke("CloseDatabase", &tamvik);  // nothing on a POST request
        EXPECT_TRUE(system.GetMainDatabase().IsOpen());
    }
    {
        TestGeneralServer server;
        server.SetMethod(HServer::kMethodGet);
        TestGeneralSystem system;
        ASSERT_TRUE(system.LoginByPassword(userIDs[0], HString(Md5Hex("secret").c_str())));
        Args tamvik({HValue("Tamvik")});
        system.Invoke("CloseDatabase", &tamvik);
        EXPECT_FALSE(system.GetMainDatabase().IsOpen());
        // The logged-in user is an object of the closed database, so the login ends with it.
        EXPECT_FALSE(system.IsLoggedIn());
        // Asking for an object after the close does not open the database again.
        EXPECT_EQ(system.GetObject("Users"), nullptr);
        Args session({HValue("Session")});
        system.Invoke("CloseDatabase", &session);
        EXPECT_EQ(system.steps.back(), "closeSession");
    }
}

// A main database that is marked closed or missing on disk is no error: objects come back as null,
// the user count is 0 and a login is refused.
TEST_F(GeneralSystemTest, MainDatabaseClosedFlagAndMissingFile) {
    {
        TestGeneralServer server;
        TestGeneralSystem system;
        system.SetMainDatabaseClosed(true);
        EXPECT_EQ(system.GetObject("Users"), nullptr);
        EXPECT_EQ(system.GetUserCount(), 0);
    }
    // Harmless to other tests, since SetUp writes the database again for each one.
    std::remove(MainDatabasePath().c_str());
    TestGeneralServer server;
    TestGeneralSystem system;
    EXPECT_EQ(system.GetObject("Users"), nullptr);
    EXPECT_FALSE(system.LoginByPassword(userIDs[0], HString("")));
}

TEST_F(GeneralSystemTest, LogoutAndSwitchLoginUser) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HTarget* carol =
        dynamic_cast<HTarget*>(GetChildByOID(system.GetObject("Users"), userIDs[2], 0));
    // Logs carol in without a password and records her in the session, as a normal login does.
    system.SwitchLoginUser(carol);
    ASSERT_TRUE(system.IsLoggedIn());
    EXPECT_EQ(system.GetLoginUser(), carol);
    EXPECT_EQ(system.session->values["_UID"].GetInt(), static_cast<int32_t>(userIDs[2]));
    Arg("_Logout", "1");
    system.HandleLogin();
    EXPECT_FALSE(system.IsLoggedIn());
    // Logging out deletes the session and creates no new one.
    EXPECT_EQ(system.steps.back(), "delete+clear");
    EXPECT_EQ(system.session, nullptr);
    // A token can be renewed only for a logged-in user; otherwise 10102 is raised.
    EXPECT_EQ(CodeOf([&] { system.RenewLoginToken("", true, true); }), 10102);
}

// The account and password are right, but without a session there is no place to keep the login,
// so it fails with the same code as a wrong password.
TEST_F(GeneralSystemTest, NoSessionMeansFailedLogin) {
    TestGeneralServer server;
    TestGeneralSystem system;
    system.refuseSession = true;
    Arg("_Login", "1");
    Arg("_Account", "alice");
    Arg("Password", "secret");
    EXPECT_EQ(CodeOf([&] { system.HandleLogin(); }), 10101);
}

// Only objects asked about as "Group", in any case, are checked; under another name even a private
// one is readable. A private group is open to its members alone, and one without a "GID" has none,
// so even alice is refused.
TEST_F(GeneralSystemTest, GroupReadability) {
    TestGeneralServer server;
    TestGeneralSystem system;
    // These serve only as holders of properties, standing in for group objects.
    FakeSession open, privateOfSales, privateNoGroup;
    privateOfSales.SetInt("Private", 1);
    privateOfSales.SetInt("GID", static_cast<int32_t>(groupIDs[0]));
    privateNoGroup.SetInt("Private", 1);
    EXPECT_TRUE(system.IsReadable(&open, "Group"));
    EXPECT_TRUE(system.IsReadable(&privateOfSales, "Other"));
    EXPECT_FALSE(system.IsReadable(&privateOfSales, "group"));  // nobody logged in
    ASSERT_TRUE(system.LoginByPassword(userIDs[2], HString(Md5Hex("carol-pw").c_str())));
    EXPECT_FALSE(system.IsGroupReadable(&privateOfSales));  // carol is not in Sales
    // A second login replaces carol as the current user.
    ASSERT_TRUE(system.LoginByPassword(userIDs[0], HString(Md5Hex("secret").c_str())));
    EXPECT_TRUE(system.IsGroupReadable(&privateOfSales));
    EXPECT_FALSE(system.IsGroupReadable(&privateNoGroup));
    // The cast hands the value over as a general object pointer, the form "Readable" expects.
    Args readable({HValue(static_cast<HObject*>(&privateOfSales))});
    EXPECT_EQ(system.Invoke("Readable", &readable).GetInt(), 1);
    Args notObject({HValue(1)});
    // An argument that is not an object gives an empty value, which differs from the number 0.
    EXPECT_EQ(system.Invoke("readable", &notObject).GetType(), HValue::TYPE_EMPTY);
}

// Times are taken only from values of the time stamp type: the integer 5 counts as no time and
// gives 0, while a stamp of 1234 gives 1234.
TEST_F(GeneralSystemTest, SaltAndTimes) {
    TestGeneralServer server;
    TestGeneralSystem system;
    FakeSession user;
    user.SetInt("MTime", 5);  // an integer is not a time stamp
    EXPECT_EQ(system.GetModifiedTime(&user), 0);
    user.SetValue("MTime", HValue("ts.1234"));
    HValue stamp;
    stamp.SetTimeStamp(1234);
    user.SetValue("MTime", stamp);
    EXPECT_EQ(system.GetModifiedTime(&user), 1234);
    HTarget* alice =
        dynamic_cast<HTarget*>(GetChildByOID(system.GetObject("Users"), userIDs[0], 0));
    alice->SetString("_Salt", "pepper");
    HString text("abc");
    system.AppendSalt(alice, text);
    // The salt is joined to the text with a colon: "abc" and "pepper" become "abc:pepper".
    EXPECT_STREQ(text.GetText(), "abc:pepper");
    // Alice's password came from the fixture and not from ChangePassword, so no time of change is
    // stored and the result is 0.
    EXPECT_EQ(system.GetPasswordTimeStamp(alice), 0);
}

}  // namespace
