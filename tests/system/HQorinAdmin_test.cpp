// Administrator settings: the settings file (read by its rules, written
// atomically and read back by an independent Python reader), who is let in,
// the administrator password with its session token, and the login's
// system-log entry (read back with Python's csv module).

#include "system/HQorinAdmin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "TestClock.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HSystemLog.h"
#include "VESKTools/internal/HSysCalls.h"
#include "server/HCookie.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"
#include "server/HSession.h"
#include "server/LoginTestSupport.h"
#include "system/HArgs.h"
#include "system/HUsers.h"

using namespace logintest;

namespace {

namespace fs = std::filesystem;

// 2026-12-13 09:00:00 in Tokyo.
constexpr int32_t kRunTime = 1797120000;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a Python program with arguments; its standard output.
std::string Python(const std::string& dir, const std::string& program,
                   const std::vector<std::string>& args) {
    const std::string script = dir + "/oracle.py";
    WriteAll(script, program);
    std::string command = "python3 '" + script + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return test_components::CommandOutput(command);
}

class AdminTest : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        userSpecs = {
            {{{"Account", "member"}}, {0}},  // in group "Team"
            {{{"Account", "outsider"}}, {}},
        };
        groupNames = {"Team", "Empty"};
        HSetCurrentTime(kRunTime);
    }
    void TearDown() override {
        system_.reset();
        LoginFixture::TearDown();
    }

    std::string AdminPath() { return root_ + "vesk5/data/admin"; }
    // The names in the data directory, sorted.
    std::vector<std::string> DataFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ + "vesk5/data"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void AdminFile(const std::string& text) { WriteAll(AdminPath(), text); }

    // A new run: a new system object (keeping the session of the last run
    // when there was one) and a new settings object.
    HQorinAdmin& NewRun(int32_t time = kRunTime) {
        std::unique_ptr<FakeSession> session;
        if (system_) session = std::move(system_->session);
        admin_.reset();
        test_clock::StartRunAt(time, [this] {
            system_.reset();
            system_ = std::make_unique<TestGeneralSystem>();
            return system_->GetRequestTime();
        });
        system_->session = std::move(session);
        admin_ = std::make_unique<HQorinAdmin>();
        return *admin_;
    }

    void SignIn(int index) {
        auto* users =
            static_cast<HCollection*>(system_->GetObject("Users")->QueryType(HTYPE_COLLECTION));
        system_->SetLoginUser(dynamic_cast<HTarget*>(users->Lookup(userIDs.at(index))));
        ASSERT_NE(nullptr, system_->GetLoginUser());
    }

    // The flags of the template interface in one text: Deny, IsValid,
    // CheckPassword; '1' for the integer 1, '-' for the empty value.
    std::string Flags() {
        std::string out;
        for (const char* name : {"Deny", "IsValid", "CheckPassword"}) {
            const HValue& value = admin_->GetValue(name);
            out += value.GetType() == HValue::TYPE_INT && value.GetInt() == 1 ? '1' : '-';
        }
        return out;
    }

    std::unique_ptr<TestGeneralSystem> system_;
    std::unique_ptr<HQorinAdmin> admin_;
};

// The template view of settings without a file lets every visitor pass,
// as the administration pages expect; who administers a request is decided
// apart (DataSystemAdminTest below).
TEST_F(AdminTest, WithoutAFileTheTemplateViewLetsEveryVisitorIn) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    NewRun();
    EXPECT_EQ("--1", Flags());
    EXPECT_EQ(2, admin_->CheckPassword());
    EXPECT_TRUE(admin_->IsLoggedIn());
    EXPECT_FALSE(admin_->IsValid());
    EXPECT_FALSE(admin_->IsDenied());
    EXPECT_EQ(0, admin_->GetPasswordDigest().GetLength());
    EXPECT_EQ(0, admin_->GetPasswordTime());
    // Signed-in users too.
    NewRun();
    SignIn(1);
    EXPECT_FALSE(admin_->IsDenied());
    EXPECT_TRUE(admin_->IsLoggedIn());
}

TEST_F(AdminTest, FileReadingRules) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    const struct Case {
        const char* text;
        const char* digest;
        int32_t time;
        bool all, user, guest;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"", "", 0, false, false, false, {}},
        {":\nAll\n", "", 0, true, false, false, {}},
        {"abc:123\n All\n12a\n0\n5\nuser\nGUEST\n7\n", "abc", 123, false, true, true, {5, 7}},
        {"nocolon\n9\n", "nocolon", 0, false, false, false, {9}},
        {"d:\nAll \n", "d", 0, false, false, false, {}},
        {"d:42:x\r\nAll\r\n8\r\n", "d", 42, true, false, false, {8}},
        {"d:1\n4294967296\n4294967295\n-3\n+4\n", "d", 1, false, false, false, {4294967295u}},
        {"d:1\nAll", "d", 1, true, false, false, {}},  // no final line feed
        // A damaged digest ending in a Shift_JIS lead byte keeps its colon.
        {"ab\xe1:5\n", "ab\xe1", 5, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AdminFile(c.text);
        HQorinAdmin& admin = NewRun();
        EXPECT_EQ(c.digest, std::string(admin.GetPasswordDigest().GetText()));
        EXPECT_EQ(c.time, admin.GetPasswordTime());
        EXPECT_EQ(c.all, admin.GetAll());
        EXPECT_EQ(c.user, admin.GetUser());
        EXPECT_EQ(c.guest, admin.GetGuest());
        std::vector<uint32_t> ids;
        for (int32_t i = 0; i < admin.GetAdminIDs().GetSize(); ++i)
            ids.push_back(admin.GetAdminIDs().GetAt(i));
        EXPECT_EQ(c.ids, ids);
        EXPECT_FALSE(admin.IsAdminID(0));
    }
}

TEST_F(AdminTest, AnEmptyFirstLineFollowedByAllLetsEverybodyIn) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile("\nAll\n");
    NewRun();
    EXPECT_EQ("-11", Flags());
    EXPECT_EQ(100, admin_->GetValue("all").GetInt());
    SignIn(1);
    EXPECT_TRUE(admin_->IsLoggedIn());
}

TEST_F(AdminTest, FlagsAndIDsReadAsOneHundred) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile("d:1\nUser\n" + std::to_string(groupIDs[0]) + "\n");
    NewRun();
    EXPECT_EQ(100, admin_->GetValue("User").GetInt());
    EXPECT_EQ(HValue::TYPE_INT, admin_->GetValue("USER").GetType());
    EXPECT_TRUE(admin_->GetValue("All").IsEmpty());
    EXPECT_TRUE(admin_->GetValue("Guest").IsEmpty());
    EXPECT_EQ(100, admin_->GetValue(std::to_string(groupIDs[0]).c_str()).GetInt());
    EXPECT_TRUE(admin_->GetValue(std::to_string(groupIDs[1]).c_str()).IsEmpty());
    EXPECT_TRUE(admin_->GetValue("0").IsEmpty());
    EXPECT_TRUE(admin_->GetValue("Password").IsEmpty());
    EXPECT_TRUE(admin_->GetValue("_Admin").IsEmpty());
    EXPECT_EQ(nullptr, admin_->GetObject("Users"));
}

TEST_F(AdminTest, AUserListedThroughAGroupIsLetIn) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile("d:1\n" + std::to_string(groupIDs[0]) + "\n");
    NewRun();
    SignIn(0);  // member of "Team"
    EXPECT_TRUE(admin_->IsValid());
    EXPECT_FALSE(admin_->IsDenied());
    NewRun();
    SignIn(1);
    EXPECT_TRUE(admin_->IsDenied());
    EXPECT_FALSE(admin_->IsLoggedIn());
    // A guest is denied while users exist and "Guest" is not set.
    NewRun();
    EXPECT_EQ("11-", Flags());
    // Listed by own ID.
    AdminFile("d:1\n" + std::to_string(userIDs[1]) + "\n");
    NewRun();
    SignIn(1);
    EXPECT_FALSE(admin_->IsDenied());
}

TEST_F(AdminTest, AGroupWithoutUsersDoesNotMakeTheSettingsValid) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    const std::string empty = std::to_string(groupIDs[1]);
    const struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"d:1\n" + empty + "\n", false},
        {"d:1\n" + empty + "\n999999\n", false},  // names nobody
        {"d:1\n" + empty + "\nUser\n", true},
        {"d:1\nGuest\n", true},
        {"d:1\n" + std::to_string(userIDs[0]) + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AdminFile(c.text);
        NewRun();
        EXPECT_EQ(c.valid, admin_->IsValid());
        // Settings that let nobody in deny nobody.
        if (!c.valid) {
            EXPECT_FALSE(admin_->IsDenied());
        }
    }
}

TEST_F(AdminTest, IDsViewWalksTheFileOrderAndCountsZero) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile("d:1\n30\n10\n20\n");
    NewRun();
    HObject* view = admin_->GetObject("ids");
    ASSERT_NE(nullptr, view);
    auto* vector = static_cast<HVector*>(view->QueryType(HTYPE_VECTOR));
    ASSERT_NE(nullptr, vector);
    EXPECT_EQ(nullptr, view->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(0, vector->GetCount());
    EXPECT_TRUE(vector->IsEmpty());
    std::vector<int32_t> seen;
    for (int pass = 0; pass < 2; ++pass) {  // a new walk starts again
        seen.clear();
        HVectorIterator* it = vector->GetIterator();
        while (it->HasNext()) seen.push_back(it->GetNext().GetInt());
        EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    }
    EXPECT_EQ((std::vector<int32_t>{30, 10, 20}), seen);
}

// The digests are those of Python's hashlib: MD5 in lower-case hex, SHA-256
// in upper case, as the general system's password mode says.
TEST_F(AdminTest, PasswordDigestsEqualPythonHashlib) {
    REQUIRE_COMPONENT(test_components::PythonHas("hashlib"), "python3 with hashlib");
    MakeMainDatabase("Users", "User", "Group", "Groups");
    const std::string password = "p\xe4ss w\x83\x5cord";  // bytes as given
    const std::string md5 = Python(root_,
                                   "import hashlib,sys\n"
                                   "p=sys.argv[1].encode('utf-8','surrogateescape')\n"
                                   "print(hashlib.md5(p).hexdigest())\n"
                                   "print(hashlib.sha256(p).hexdigest().upper())\n",
                                   {password});
    std::istringstream lines(md5);
    std::string expectedMd5, expectedSha;
    std::getline(lines, expectedMd5);
    std::getline(lines, expectedSha);
    ASSERT_EQ(32u, expectedMd5.size());

    NewRun();
    EXPECT_TRUE(admin_->SetPassword(password.c_str()));
    EXPECT_EQ(expectedMd5, std::string(admin_->GetPasswordDigest().GetText()));
    EXPECT_EQ(kRunTime, admin_->GetPasswordTime());
    NewRun();
    system_->SetPasswordHashMode(1);
    EXPECT_TRUE(admin_->SetPassword(password.c_str()));
    EXPECT_EQ(expectedSha, std::string(admin_->GetPasswordDigest().GetText()));
    // The same password again changes nothing.
    EXPECT_FALSE(admin_->SetPassword(password.c_str()));
}

// The file that Save writes is read back by an independent reader of the
// format; it is created 0600 and no temporary file stays behind.
TEST_F(AdminTest, SavedFileReadsBackWithAPythonReader) {
    REQUIRE_COMPONENT(test_components::PythonHas("sys"), "python3");
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile("old:1\nAll\n");
    NewRun();
    admin_->SetAll(false);
    admin_->SetUser(true);
    admin_->SetGuest(true);
    admin_->GetAdminIDs().Add(12);
    admin_->GetAdminIDs().Add(3000000000u);
    admin_->Save();
    const std::string parsed =
        Python(root_,
               "import sys\n"
               "lines=open(sys.argv[1],'rb').read().split(b'\\n')\n"
               "assert lines[-1]==b''\n"
               "d,_,t=lines[0].partition(b':')\n"
               "print(d.decode(),int(t),[l.decode() for l in lines[1:-1]])\n",
               {AdminPath()});
    EXPECT_EQ("old 1 ['User', 'Guest', '12', '3000000000']\n", parsed);
    struct stat info {};
    ASSERT_EQ(0, stat(AdminPath().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ((std::vector<std::string>{"admin", "tamvik.odbx"}), DataFiles());
    NewRun();
    EXPECT_EQ(2, admin_->GetAdminIDs().GetSize());
    EXPECT_TRUE(admin_->IsAdminID(3000000000u));
}

TEST_F(AdminTest, AFailedSaveLeavesTheOldFileWholeAndRaisesThree) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile("old:1\n5\n");
    NewRun();
    admin_->SetGuest(true);
    // A full disk while the new file is written.
    HSys().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    int32_t code = 0;
    try {
        admin_->Save();
    } catch (const HToolsException& e) {
        code = e.GetCode();
    }
    HSysReset();
    EXPECT_EQ(3, code);
    EXPECT_EQ("old:1\n5\n", ReadAll(AdminPath()));
    EXPECT_EQ((std::vector<std::string>{"admin", "tamvik.odbx"}), DataFiles());
    // No directory to write into.
    fs::remove_all(root_ + "vesk5/data");
    code = 0;
    try {
        admin_->Save();
    } catch (const HToolsException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(3, code);
}

TEST_F(AdminTest, LoginRefusalsAndTheSessionToken) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile(Md5Hex("secret") + ":100\n" + std::to_string(userIDs[0]) + "\n");
    // A denied visitor: 10104 before the password is looked at.
    NewRun();
    SignIn(1);
    Arg("Password", "secret");
    EXPECT_EQ(10104, CodeOf([&] { admin_->Login(); }));
    EXPECT_FALSE(admin_->IsLoggedIn());
    GetCGIArgs().RemoveAll();
    // Missing or wrong password: 10202, no session made.
    NewRun();
    SignIn(0);
    EXPECT_EQ(10202, CodeOf([&] { admin_->Login(); }));
    Arg("Password", "wrong");
    EXPECT_EQ(10202, CodeOf([&] { admin_->Login(); }));
    EXPECT_EQ(nullptr, system_->session);
    EXPECT_EQ(0, admin_->CheckPassword());
    GetCGIArgs().RemoveAll();
    // The right one (the argument's name without case).
    NewRun();
    SignIn(0);
    Arg("PASSWORD", "secret");
    EXPECT_EQ(0, CodeOf([&] { admin_->Login(); }));
    EXPECT_TRUE(admin_->IsLoggedIn());
    ASSERT_NE(nullptr, system_->session);
    const HValue& token = system_->session->GetValue("_Admin");
    ASSERT_EQ(HValue::TYPE_STRING, token.GetType());
    EXPECT_EQ(std::string::npos, std::string(token.GetText()).find(Md5Hex("secret")));
    HString plain;
    ASSERT_TRUE(plain.DecodeScrambledHex(token.GetText(), nullptr));
    EXPECT_EQ(std::to_string(kRunTime) + ":" + Md5Hex("secret"), std::string(plain.GetText()));
    // The next run of the same session passes the password step.
    GetCGIArgs().RemoveAll();
    NewRun(kRunTime + 60);
    SignIn(0);
    EXPECT_EQ(1, admin_->CheckPassword());
    EXPECT_EQ("-11", Flags());
    // No session could be made: 101.
    NewRun();
    SignIn(0);
    system_->session.reset();
    system_->refuseSession = true;
    Arg("Password", "secret");
    EXPECT_EQ(101, CodeOf([&] { admin_->Login(); }));
}

TEST_F(AdminTest, TokenOfAnEarlierPasswordIsRefusedInTheNextRun) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile(Md5Hex("first") + ":100\nAll\n");
    NewRun();
    Arg("Password", "first");
    admin_->Login();
    GetCGIArgs().RemoveAll();
    // Another session's holder changes the password: the file changes, the
    // old session keeps its token.
    std::unique_ptr<FakeSession> oldSession = std::move(system_->session);
    NewRun();
    // The program clock runs on from the run's time: the stamp is taken
    // between these two readings.
    const int32_t before = HGetCurrentTime();
    EXPECT_TRUE(admin_->SetPassword("second"));
    const int32_t after = HGetCurrentTime();
    EXPECT_EQ(1, admin_->CheckPassword());  // this run's cache
    system_->session = std::move(oldSession);
    NewRun();
    EXPECT_EQ(0, admin_->CheckPassword());
    EXPECT_FALSE(admin_->IsLoggedIn());
    const std::string text = ReadAll(AdminPath());
    const std::string head = Md5Hex("second") + ":";
    ASSERT_EQ(head, text.substr(0, head.size()));
    const size_t end = text.find('\n');
    ASSERT_NE(std::string::npos, end);
    const int64_t stamp = std::stoll(text.substr(head.size(), end - head.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ("\nAll\n", text.substr(end));
}

TEST_F(AdminTest, TokenLastsAsLongAsTheSession) {
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile(Md5Hex("pw") + ":100\nAll\n");
    NewRun();
    Arg("Password", "pw");
    admin_->Login();
    GetCGIArgs().RemoveAll();
    const struct {
        int32_t later;
        int32_t expected;
    } cases[] = {{86400, 1}, {86401, 0}, {-5, 1}};
    std::unique_ptr<FakeSession> session = std::move(system_->session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        auto copy = std::make_unique<FakeSession>();
        copy->values = session->values;
        system_->session = std::move(copy);
        NewRun(kRunTime + c.later);
        EXPECT_EQ(c.expected, admin_->CheckPassword());
    }
    // A damaged token or one without a digest is refused.
    for (const char* plain : {"", "100:", "100", "x"}) {
        HString token;
        token.EncodeScrambledHex(plain, 3);
        system_->session = std::make_unique<FakeSession>();
        system_->session->values["_Admin"] = HValue(*plain ? token.GetText() : "ZZZZ");
        NewRun();
        EXPECT_EQ(0, admin_->CheckPassword()) << plain;
    }
}

// The login writes "BaseSystem" / "AdminLogin" with the catalogue's text; the
// line holds neither the password nor its digest.
TEST_F(AdminTest, LoginLogLineCarriesTheCatalogueText) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    MakeMainDatabase("Users", "User", "Group", "Groups");
    AdminFile(Md5Hex("pw") + ":100\nAll\n");
    WriteAll(root_ + "vesk5/data/log/logger.ini",
             "[Global]\nStoreLimit=00\n[BaseSystem]\nAdminLogin=1\n");
    WriteAll(root_ + "res/logger/basesystem.ini", "AdminLogin=Administrator, \"signed\" in\n");
    DestroyMessageCatalog();
    ASSERT_TRUE(SetMessageCatalogDirs((root_ + "res").c_str(), nullptr));
    HLogger::Reset();
    HSystemLogWriter previous = HSetSystemLogWriter(nullptr);
    RegisterSystemLogWriter();
    NewRun();
    Arg("Password", "pw");
    admin_->Login();
    ASSERT_TRUE(HLogger::Instance()->Flush());
    HSetSystemLogWriter(previous);
    std::string dayFile;
    for (const auto& entry : fs::directory_iterator(root_ + "vesk5/log/system"))
        dayFile = entry.path().string();
    ASSERT_FALSE(dayFile.empty());
    const std::string line = ReadAll(dayFile);
    EXPECT_EQ(std::string::npos, line.find("pw"));
    EXPECT_EQ(std::string::npos, line.find(Md5Hex("pw")));
    const std::string parsed = Python(root_,
                                      "import csv,sys\n"
                                      "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                                      "print(len(rows))\n"
                                      "print(rows[0][0]);print(rows[0][1]);print(rows[0][2])\n"
                                      "print(rows[0][-1])\n",
                                      {dayFile});
    EXPECT_EQ("1\nNOTIFY\nBaseSystem\nAdminLogin\nAdministrator, \"signed\" in\n", parsed);
    HLogger::Reset();
    DestroyMessageCatalog();
}

using DataSystemAdminTest = settings_test::SettingsFixture;

TEST_F(DataSystemAdminTest, TheDataSystemOwnsAndAnswersTheSettings) {
    WriteAll(root_ + "vesk5/data/admin", "d:1\nGuest\n");
    MakeSystem();
    HQorinAdmin* admin = system_->GetAdministratorSettings();
    ASSERT_NE(nullptr, admin);
    EXPECT_EQ(admin, system_->GetObject("qorinadmin"));
    EXPECT_EQ(100, system_->GetObject("QorinAdmin")->GetValue("Guest").GetInt());
}

// The token travels in a real session: stored at the login, committed with
// the run, found again by the session cookie in the next run, and refused
// once older than the session store's expiry.
TEST_F(DataSystemAdminTest, LoginIsRememberedInTheSessionStore) {
    WriteAll(root_ + "vesk5/data/admin", Md5Hex("pw") + ":1\nAll\n");
    HSessionStore::Reset();
    HSessionStore::SetExpires(600);
    MakeSystem();
    Arg("Password", "pw");
    system_->GetAdministratorSettings()->Login();
    GetCGIArgs().RemoveAll();
    ASSERT_NE(nullptr, system_->GetSession());
    const std::string id = system_->GetSession()->GetID().GetText();
    EXPECT_TRUE(HSessionStore::IsValidSessionID(id.c_str()));
    system_->Commit();
    system_->Close();

    setenv("HTTP_COOKIE", ("VIROZIDERIV=" + id).c_str(), 1);
    const struct {
        int32_t later;
        int32_t expected;
    } cases[] = {{600, 1}, {601, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        NewRun(kRunTime + c.later);
        ResetCookieState();
        EXPECT_NE(nullptr, system_->GetSession());
        EXPECT_EQ(c.expected, system_->GetAdministratorSettings()->CheckPassword());
        system_->Close();
    }
    unsetenv("HTTP_COOKIE");
    HSessionStore::Reset();
}

// Who administers a request without settings: the command line, and a web
// request only from the installation's own host (REMOTE_ADDR; never a
// forwarded-for header). The template view stays open as before.
TEST_F(DataSystemAdminTest, WithoutSettingsOnlyTheCommandLineAndTheOwnHostAdminister) {
    MakeSystem();
    const struct {
        const char* method;
        const char* remote;
        bool granted;
    } cases[] = {
        {nullptr, nullptr, true},          {"GET", nullptr, false},
        {"GET", "192.0.2.10", false},      {"POST", "10.0.0.1", false},
        {"GET", "128.0.0.1", false},       {"GET", "localhost", false},
        {"GET", "::2", false},             {"GET", "::ffff:10.0.0.1", false},
        {"GET", "127.0.0.1", true},        {"POST", "127.254.3.4", true},
        {"GET", "::1", true},              {"GET", "::ffff:127.0.0.1", true},
    };
    setenv("HTTP_X_FORWARDED_FOR", "127.0.0.1", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method ? c.method : "command line") + " " +
                     (c.remote ? c.remote : "-"));
        if (c.method != nullptr) {
            setenv("REQUEST_METHOD", c.method, 1);
        } else {
            unsetenv("REQUEST_METHOD");
        }
        if (c.remote != nullptr) {
            setenv("REMOTE_ADDR", c.remote, 1);
        } else {
            unsetenv("REMOTE_ADDR");
        }
        NewRun();
        EXPECT_EQ(c.granted, IsAdministratorRequest());
        // A command-line run keeps the general system's answer; its callers
        // let it pass themselves.
        EXPECT_EQ(c.granted && c.method != nullptr, system_->IsAdministrator());
        HArgs args;
        args.Add(HValue("Admin"));
        EXPECT_EQ(c.granted && c.method != nullptr ? 0 : 10104,
                  CodeOf([&] { system_->Invoke("Access", &args); }));
        EXPECT_TRUE(system_->GetAdministratorSettings()->IsLoggedIn());
    }
    for (const char* name : {"REQUEST_METHOD", "REMOTE_ADDR", "HTTP_X_FORWARDED_FOR"}) unsetenv(name);
}

// With an administrator password nobody is an administrator by address:
// the login with "_System=Admin" (HandleAdminLogin) and the password makes
// the session's holder one; a wrong password makes nobody one.
TEST_F(DataSystemAdminTest, WithAPasswordTheAdminLoginMakesTheSessionAnAdministrators) {
    WriteAll(root_ + "vesk5/data/admin", Md5Hex("pw") + ":1\n");
    HSessionStore::Reset();
    HSessionStore::SetExpires(600);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("REMOTE_ADDR", "127.0.0.1", 1);
    MakeSystem();
    EXPECT_FALSE(IsAdministratorRequest());
    EXPECT_FALSE(system_->IsAdministrator());
    Arg("Password", "wrong");
    EXPECT_EQ(10202, CodeOf([&] { system_->HandleSystemAction("Admin"); }));
    EXPECT_FALSE(system_->IsAdministrator());
    GetCGIArgs().RemoveAll();
    NewRun();
    Arg("Password", "pw");
    EXPECT_TRUE(system_->HandleSystemAction("admin"));
    GetCGIArgs().RemoveAll();
    EXPECT_TRUE(system_->IsAdministrator());
    EXPECT_TRUE(IsAdministratorRequest());
    ASSERT_NE(nullptr, system_->GetSession());
    const std::string id = system_->GetSession()->GetID().GetText();
    system_->Commit();
    system_->Close();

    // The next runs of the session, from another address too, until the
    // session's life has passed since the login.
    setenv("REMOTE_ADDR", "192.0.2.10", 1);
    setenv("HTTP_COOKIE", ("VIROZIDERIV=" + id).c_str(), 1);
    const struct {
        int32_t later;
        bool granted;
    } cases[] = {{600, true}, {601, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        NewRun(kRunTime + c.later);
        ResetCookieState();
        EXPECT_EQ(c.granted, system_->IsAdministrator());
        EXPECT_EQ(c.granted, IsAdministratorRequest());
        system_->Close();
    }
    for (const char* name : {"REQUEST_METHOD", "REMOTE_ADDR", "HTTP_COOKIE"}) unsetenv(name);
    HSessionStore::Reset();
}

}  // namespace
