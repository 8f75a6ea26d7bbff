// The version conversion driver, request by request: cookies written by
// one request are read back by the next (the Set-Cookie lines are parsed
// by Python's http.cookiejar), the marker file that names the owning
// browser session, the shared 30-second budget (program clock hook), who
// may convert, and the move of the standalone product's per-user settings.

#include "db/HDBConversionState.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "../system/SystemTestSupport.h"
#include "ConverterTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPageOutput.h"
#include "db/HDBConverter.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HCookie.h"
#include "server/HEnv.h"
#include "server/HSystem.h"

namespace db_test {
namespace {

namespace fs = std::filesystem;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kOtherToken[] = "fedcba9876543210fedcba9876543210fedcba9876543210";

class ConversionDriverTest : public ConverterFixture {
protected:
    void SetUp() override {
        ConverterFixture::SetUp();
        RegisterIndexUpkeepServices();
        DBRoot()->SetInt("ConnectTamvik", 1);
        DBRoot()->SetString("Version", "8.0");
        Root("Config")->SetInt("Ver", 8000);
        CommitRun();
        jarPath_ = root_ + "cookies.txt";
    }
    void TearDown() override {
        SetConversionBusyTimeout(0);
        for (const char* name :
             {"REQUEST_METHOD", "HTTP_COOKIE", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT"}) {
            unsetenv(name);
        }
        ResetCookieState();
        ResetEnvironmentCache();
        HPageOutput::Instance().Reset();
        GetDBRecordServices() = HDBRecordServices();
        ConverterFixture::TearDown();
    }

    // Administrator settings: user 0 administers; nobody has a password.
    void AdminFile() { std::ofstream(root_ + "vesk5/data/admin") << "\n" << userIDs[0] << "\n"; }
    // One web request with the jar's cookies (plus extra), as user index
    // (-1 a guest); answers RunStep and stores the answer's cookies in the
    // jar through Python's cookie jar. Cut off (cutOff), the run ends
    // without its commit and its answer never reaches the jar.
    int32_t Request(int user, const std::string& extra = "",
                    const std::function<void()>& before = nullptr, bool cutOff = false) {
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("SCRIPT_NAME", "/cgi-bin/qorin.cgi", 1);
        setenv("SERVER_NAME", "www.example.jp", 1);
        setenv("SERVER_PORT", "80", 1);
        std::string header = extra;
        for (const auto& [name, value] : jar_) {
            header += (header.empty() ? "" : "; ") + name + "=" + value;
        }
        setenv("HTTP_COOKIE", header.c_str(), 1);
        ResetCookieState();
        ResetEnvironmentCache();
        if (user >= 0)
            SignIn(static_cast<size_t>(user));
        else
            SignOut();
        if (before) before();
        HPageOutput::Instance().Reset();
        HPageOutput::Instance().SetCapture(true);
        HDBConversionState state;
        const int32_t result = state.RunStep();
        const std::string lines = HPageOutput::Instance().GetCaptured().GetText();
        HPageOutput::Instance().Reset();
        state_ = state;
        if (cutOff) {
            Restart();
            return result;
        }
        ReadCookies(lines);
        CommitRun();
        return result;
    }
    // The answer's Set-Cookie lines applied to the jar by http.cookiejar.
    void ReadCookies(const std::string& lines) {
        std::ofstream(root_ + "lines", std::ios::binary) << lines;
        std::ofstream jar(jarPath_);
        for (const auto& [name, value] : jar_) jar << name << "=" << value << "\n";
        jar.close();
        std::ofstream(root_ + "jar.py") << R"PY(
import email.message, http.cookiejar, sys, urllib.request
msg = email.message.Message()
for line in open(sys.argv[1], 'rb').read().decode('latin-1').split('\r\n'):
    if line:
        name, _, value = line.partition(': ')
        msg[name] = value
class Response:
    def info(self):
        return msg
request = urllib.request.Request('http://www.example.jp/cgi-bin/qorin.cgi')
jar = http.cookiejar.CookieJar()
for line in open(sys.argv[2]).read().splitlines():
    name, _, value = line.partition('=')
    jar.set_cookie(http.cookiejar.Cookie(0, name, value, None, False, 'www.example.jp', False,
        False, '/cgi-bin/', True, False, None, True, None, None, {}))
jar.extract_cookies(Response(), request)
for c in jar:
    print('%s=%s' % (c.name, c.value))
)PY";
        const std::string out = test_components::CommandOutput("python3 '" + root_ + "jar.py' '" +
                                                               root_ + "lines' '" + jarPath_ + "'");
        jar_.clear();
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) jar_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    std::string ConvertDir() { return root_ + "vesk5/data/convert"; }
    // From here on a command-line run: no request method, no cookies.
    static void CommandLine() {
        for (const char* name : {"REQUEST_METHOD", "HTTP_COOKIE"}) unsetenv(name);
        ResetCookieState();
        ResetEnvironmentCache();
    }
    // The marker every command-line run owns the conversion by.
    std::string CommandLineMarker() {
        HString token;
        EXPECT_TRUE(GetConversionToken(token));
        return ConvertDir() + "/" + token.GetText();
    }
    // A clock that answers the given times in turn, then the last one.
    void Clock(std::vector<int32_t> times) {
        auto calls = std::make_shared<size_t>(0);
        SetDBConverterClock([times, calls] {
            const size_t at = std::min(*calls, times.size() - 1);
            ++*calls;
            return times[at];
        });
    }
    uint32_t OldDatabase(const char* name) {
        const uint32_t did = NewDatabase(name);
        SetVersion(Inner(did), "8.0");
        CloseDatabaseByID(did);
        return did;
    }
    // A browser's first slice over two old databases: its budget ends
    // after the first. The second's ID.
    uint32_t BrowserConvertsFirstOfTwo() {
        AdminFile();
        const uint32_t first = OldDatabase("First");
        const uint32_t second = OldDatabase("Second");
        CommitRun();
        jar_ = {{"SSID", kToken}};
        Clock({1000, 1000, 1000 + 31});
        EXPECT_EQ(1, Request(0));
        EXPECT_EQ("9.0", Version(first));
        EXPECT_EQ("8.0", Version(second));
        return second;
    }
    // "<data>/users/<oldID>.odbx" with a root "Profile" that fill sets up.
    void OldProfile(uint32_t oldID, const std::function<void(HObject*)>& fill) {
        fs::create_directories(root_ + "vesk5/data/users");
        system_->CreateDatabaseFile("users", static_cast<int32_t>(oldID), nullptr, "Profile");
        const std::string path = root_ + "vesk5/data/users/" + std::to_string(oldID) + ".odbx";
        HSQLiteDatabase file;
        ASSERT_TRUE(HSystem::GetSystem()->OpenDatabase(
            &file, path.c_str(), HQorinDataSystem::kKindReadWrite, 0, nullptr, true, 1000, false));
        fill(file.GetRootChild("Profile"));
        ASSERT_EQ(1, file.Commit(0));
        file.Close();
    }
    std::string OldFile(uint32_t oldID) {
        return root_ + "vesk5/data/users/" + std::to_string(oldID) + ".odbx";
    }
    // Reads the user's personal file: its "Personal" root given to look.
    void Personal(uint32_t userID, const std::function<void(HObject*)>& look) {
        const std::string path = root_ + "vesk5/data/personal/" + std::to_string(userID) + ".odbx";
        HSQLiteDatabase file;
        ASSERT_TRUE(HSystem::GetSystem()->OpenDatabase(
            &file, path.c_str(), HQorinDataSystem::kKindReadOnly, 0, nullptr, true, 1000, false));
        look(file.GetRootChild("Personal"));
        file.Close();
    }

    std::string PersonalFile(uint32_t userID) {
        return root_ + "vesk5/data/personal/" + std::to_string(userID) + ".odbx";
    }
    // Python's sqlite3 and the record layout (tests/odb/odb_records.py):
    // one line per row, "OID CLASS" and, for targets, their properties and
    // owned objects.
    std::string Rows(const std::string& path) {
        std::ofstream(root_ + "rows.py") << R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from odb_records import RecordReader, open_record, store_rows
class Reader(RecordReader):
    def value(self):
        return self.plain_value()
for oid, blob in store_rows(sys.argv[2], True):
    name, r = open_record(blob, oid, Reader)
    if name in ('Object', 'User'):
        props, objects, _ = r.target()
        print(oid, name, props, objects)
    else:
        print(oid, name)
)PY";
        return test_components::CommandOutput("python3 '" + root_ + "rows.py' '" + SourceDir() +
                                               "/tests/odb' '" + path + "' 2>&1");
    }
    // The entries of the large record oid of the store, as
    // tests/odb/btree_reader.py reads them.
    std::string LargeRecord(const std::string& path, uint32_t oid) {
        return test_components::CommandOutput("python3 '" + SourceDir() +
                                               "/tests/odb/btree_reader.py' '" + path + "' " +
                                               std::to_string(oid) + " 2>&1");
    }
    // Sets the stored item count of a large record (a damaged tree: the
    // count promises items that no node holds).
    void SetStoredCount(const std::string& path, uint32_t oid, int32_t count) {
        std::ofstream(root_ + "count.py") << R"PY(
import sqlite3, struct, sys
c = sqlite3.connect(sys.argv[1])
oid, n = int(sys.argv[2]), int(sys.argv[3])
b = bytearray(c.execute('SELECT object_data FROM vesk_main WHERE oid=?', (oid,)).fetchone()[0])
name = struct.unpack_from('<i', b, 8)[0]
struct.pack_into('<i', b, 12 + name, n)
c.execute('UPDATE vesk_main SET object_data=? WHERE oid=?', (bytes(b), oid))
c.commit()
)PY";
        EXPECT_EQ("", test_components::CommandOutput("python3 '" + root_ + "count.py' '" + path +
                                                      "' " + std::to_string(oid) + " " +
                                                      std::to_string(count) + " 2>&1"));
    }
    // The OID of the first row of that class in a Rows() text, 0 when none.
    static uint32_t FirstOfClass(const std::string& rows, const std::string& name) {
        std::istringstream in(rows);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            uint32_t oid = 0;
            std::string found;
            if (fields >> oid >> found && found == name) return oid;
        }
        return 0;
    }

    std::map<std::string, std::string> jar_;
    std::string jarPath_;
    HDBConversionState state_;
};

TEST_F(ConversionDriverTest, WithoutATokenOrWithCurrentDataNothingHappens) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    OldDatabase("Old");
    CommitRun();
    jar_ = {{"NextStep", "1"}, {"NextID", "7"}, {"ConvertPersonal", "1"}};
    EXPECT_EQ(0, Request(0));
    EXPECT_TRUE(jar_.empty());
    EXPECT_FALSE(fs::exists(ConvertDir()));

    // A token that is no session ID never names a file.
    jar_ = {{"SSID", "..%2F..%2Fadmin"}};
    EXPECT_EQ(0, Request(0, "SSID=../x"));
    EXPECT_FALSE(fs::exists(ConvertDir()));

    DBRoot()->SetString("Version", "9.0");
    Root("Config")->SetInt("Ver", 9000);
    CommitRun();
    jar_ = {{"SSID", kToken}};
    EXPECT_EQ(0, Request(0));
    EXPECT_FALSE(fs::exists(ConvertDir()));
    EXPECT_TRUE(jar_.empty());
}

TEST_F(ConversionDriverTest, OnlyTheAdministratorDrivesAndTheCommandLineConverts) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    const uint32_t did = OldDatabase("Old");
    CommitRun();
    for (int user : {1, -1}) {
        SCOPED_TRACE(user);
        jar_ = {{"SSID", kToken}};
        EXPECT_EQ(0, Request(user));
        EXPECT_FALSE(fs::exists(ConvertDir()));
        EXPECT_EQ("8.0", Version(did));
    }
    // A command-line run (no request method, no cookies) converts, slice
    // after slice, keeping its state in the process.
    const uint32_t second = OldDatabase("Second");
    CommitRun();
    for (const char* name : {"REQUEST_METHOD", "HTTP_COOKIE"}) unsetenv(name);
    ResetCookieState();
    ResetEnvironmentCache();
    Clock({1000, 1000, 1000 + 31});
    EXPECT_EQ(1, HDBConversionState().RunStep());
    EXPECT_EQ("9.0", Version(did));
    EXPECT_EQ("8.0", Version(second));
    EXPECT_TRUE(fs::exists(ConvertDir()));
    Clock({2000});
    EXPECT_EQ(0, HDBConversionState().RunStep());
    EXPECT_EQ("9.0", Version(second));
    EXPECT_FALSE(fs::exists(ConvertDir()));
}

TEST_F(ConversionDriverTest, SlicesResumeAndAnotherBrowserWaits) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    // The budget ends before the second database.
    const uint32_t second = BrowserConvertsFirstOfTwo();
    EXPECT_EQ("1", jar_["NextStep"]);
    EXPECT_EQ(std::to_string(second), jar_["NextID"]);
    EXPECT_EQ("1", jar_["ConvertPersonal"]);
    EXPECT_EQ(kToken, jar_["SSID"]);
    HObject* convert = DBRoot()->GetObject("Convert");
    ASSERT_NE(nullptr, convert);
    EXPECT_EQ(static_cast<int32_t>(second), convert->GetValue("NextID").GetInt());
    EXPECT_TRUE(fs::exists(ConvertDir() + "/" + kToken));

    // Another browser with its own token does nothing while this one owns it.
    std::map<std::string, std::string> mine = jar_;
    jar_ = {{"SSID", kOtherToken}, {"NextStep", "1"}};
    EXPECT_EQ(0, Request(0));
    EXPECT_EQ("8.0", Version(second));
    EXPECT_TRUE(fs::exists(ConvertDir()));
    jar_ = mine;

    // The next request resumes; step 1 ends inside it and step 2 (no user
    // has old files) finishes in the same request.
    Clock({2000});
    EXPECT_EQ(0, Request(0));
    EXPECT_EQ("9.0", Version(second));
    EXPECT_EQ("9.0", std::string(DBRoot()->GetValue("Version").GetText()));
    EXPECT_FALSE(fs::exists(ConvertDir()));
    EXPECT_TRUE(jar_.empty());
}

// Requests cut off by a crash. The answer of the request that started the
// conversion never reached the browser (cut off after its first database
// was committed): the browser asks for a new conversion with its token
// alone, and its own conversion goes on instead of being reported
// finished half done. The request that finishes is cut off before the
// run's commit: the directory went only with the finish in the file.
TEST_F(ConversionDriverTest, ACutOffRequestNeitherStopsNorFinishesTheConversion) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    const uint32_t second = BrowserConvertsFirstOfTwo();

    jar_ = {{"SSID", kToken}};
    Clock({2000});
    EXPECT_EQ(0, Request(0));
    EXPECT_EQ("9.0", Version(second));
    EXPECT_EQ("9.0", std::string(DBRoot()->GetValue("Version").GetText()));
    EXPECT_FALSE(fs::exists(ConvertDir()));
    EXPECT_TRUE(jar_.empty());

    // The request that finishes is cut off before the run's commit: the
    // finish it reported is in the file all the same.
    const uint32_t third = OldDatabase("Third");
    DBRoot()->SetString("Version", "8.0");
    CommitRun();
    jar_ = {{"SSID", kToken}};
    Clock({3000});
    EXPECT_EQ(0, Request(0, "", nullptr, true));
    EXPECT_EQ("9.0", Version(third));
    EXPECT_EQ("9.0", std::string(DBRoot()->GetValue("Version").GetText()));
    EXPECT_FALSE(fs::exists(ConvertDir()));

    // Finished by a request whose answer was lost: the next one finds
    // nothing to convert and takes the directory away.
    fs::create_directories(ConvertDir());
    std::ofstream(ConvertDir() + "/" + kToken).close();
    jar_ = {{"SSID", kToken}};
    EXPECT_EQ(0, Request(0));
    EXPECT_FALSE(fs::exists(ConvertDir()));
}

// The request that finishes a standalone adoption (mode 2) is cut off
// before the run's commit: the directory is gone, so no later request comes
// back to the standalone files; they must be gone with it.
TEST_F(ConversionDriverTest, AFinishCutOffBeforeItsCommitLeavesNoStandaloneFileBehind) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    DBRoot()->SetInt("ConnectTamvik", 0);
    Root("Config")->SetInt("Ver", 9001);
    CommitRun();
    const std::string data = root_ + "vesk5/data/";
    {
        HSQLiteDatabase users;
        ASSERT_EQ(1, users.Create((data + "dbuser.odbx").c_str(), 2));
        HObject* list = users.CreateObject("List");
        ASSERT_EQ(1, users.SetRootChild(list, "Users"));
        ASSERT_EQ(1, Collection(list)->Add(users.CreateObject("Object")));
        ASSERT_EQ(1, users.SetRootChild(users.CreateObject("List"), "Groups"));
        ASSERT_EQ(1, users.Commit(0));
        users.Close();
    }
    std::ofstream(data + "dbadmin") << "digest:1\nAll\n";

    jar_ = {{"SSID", kToken}};
    Clock({1000});
    EXPECT_EQ(0, Request(0, "", nullptr, true));
    EXPECT_EQ(2, GetStandaloneMode());
    EXPECT_EQ("9.0", std::string(DBRoot()->GetValue("Version").GetText()));
    EXPECT_FALSE(fs::exists(ConvertDir()));
    for (const char* name : {"dbuser.odbx", "dbadmin", "tamvik.odbx.adopt", "tamvik.odbx.adopted"}) {
        EXPECT_FALSE(fs::exists(data + name)) << name;
    }
    EXPECT_TRUE(fs::exists(data + "dbuser.odbx.bak"));
}

TEST_F(ConversionDriverTest, AKilledCommandLineRunIsTakenOverAndALiveOneKeepsOthersOut) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    const uint32_t first = OldDatabase("First");
    const uint32_t second = OldDatabase("Second");
    CommitRun();
    // A command-line run was killed after it had started the conversion:
    // its marker stays, and so would the lock on it while it lived.
    CommandLine();
    const std::string marker = CommandLineMarker();
    EXPECT_EQ(std::string::npos, marker.find("/" + std::string(kToken)));
    fs::create_directories(ConvertDir());
    std::ofstream(marker).close();
    HFile holder;
    ASSERT_TRUE(holder.Open(marker.c_str(), HFile::ModeRead | HFile::ModeWrite |
                                                HFile::ShareExclusive));

    // While its holder lives, neither another command-line run nor a browser
    // touches the conversion.
    Clock({1000});
    EXPECT_EQ(0, HDBConversionState().RunStep());
    jar_ = {{"SSID", kToken}};
    EXPECT_EQ(0, Request(0));
    CommandLine();
    for (uint32_t did : {first, second}) EXPECT_EQ("8.0", Version(did));
    EXPECT_TRUE(fs::exists(marker));

    // Killed, the holder has lost its lock: the next command-line run goes
    // on with that conversion, slice after slice, to the end.
    holder.Close();
    Clock({2000, 2000, 2000 + 31});
    EXPECT_EQ(1, HDBConversionState().RunStep());
    EXPECT_EQ("9.0", Version(first));
    EXPECT_EQ("8.0", Version(second));
    Clock({3000});
    EXPECT_EQ(0, HDBConversionState().RunStep());
    EXPECT_EQ("9.0", Version(second));
    EXPECT_EQ("9.0", std::string(DBRoot()->GetValue("Version").GetText()));
    EXPECT_FALSE(fs::exists(ConvertDir()));
}

TEST_F(ConversionDriverTest, ACommandLineRunKilledInStepTwoIsFinishedByTheNext) {
    AdminFile();
    // Killed in step 2: the data is "9.0", one user's old profile is left.
    DBRoot()->SetString("Version", "9.0");
    CommitRun();
    const uint32_t taro = userIDs[0];
    OldProfile(taro, [](HObject* profile) {
        GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object")->SetInt("Rows", 40);
    });
    CommandLine();
    fs::create_directories(ConvertDir());
    std::ofstream(CommandLineMarker()).close();

    Clock({1000});
    EXPECT_EQ(0, HDBConversionState().RunStep());
    EXPECT_FALSE(fs::exists(OldFile(taro)));
    Personal(taro, [](HObject* personal) {
        ASSERT_NE(nullptr, personal);
        EXPECT_NE(nullptr, personal->GetObject("DB"));
    });
    EXPECT_FALSE(fs::exists(ConvertDir()));

    // Data of a current build whose databases were older: only the data
    // root's copy of the state still says that step 2 has work.
    Root("Config")->SetInt("Ver", 9000);
    GetOrCreateChild(DBRoot(), "Convert", HTYPE_TARGET, "Object")->SetInt("ConvertPersonal", 1);
    CommitRun();
    const uint32_t hanako = userIDs[1];
    OldProfile(hanako, [](HObject* profile) {
        GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object")->SetInt("Rows", 99);
    });
    fs::create_directories(ConvertDir());
    std::ofstream(CommandLineMarker()).close();
    Clock({2000});
    EXPECT_EQ(0, HDBConversionState().RunStep());
    EXPECT_FALSE(fs::exists(OldFile(hanako)));
    EXPECT_FALSE(fs::exists(ConvertDir()));
}

TEST_F(ConversionDriverTest, ABrowsersLiveConversionKeepsTheCommandLineOut) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    const uint32_t second = BrowserConvertsFirstOfTwo();
    const std::map<std::string, std::string> browser = jar_;

    CommandLine();
    Clock({2000});
    EXPECT_EQ(0, HDBConversionState().RunStep());
    EXPECT_EQ("8.0", Version(second));
    EXPECT_TRUE(fs::exists(ConvertDir() + "/" + kToken));
    EXPECT_FALSE(fs::exists(CommandLineMarker()));

    jar_ = browser;
    Clock({3000});
    EXPECT_EQ(0, Request(0));
    EXPECT_EQ("9.0", Version(second));
    EXPECT_FALSE(fs::exists(ConvertDir()));
}

TEST_F(ConversionDriverTest, StepTwoMovesTheOldProfilesIntoPersonalFiles) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    const uint32_t kept = OldDatabase("Kept");
    const uint32_t removed = OldDatabase("Removed");
    DeleteDatabase(DBRoot()->GetObject("Databases"), removed);
    CommitRun();
    const uint32_t taro = userIDs[0];
    const uint32_t hanako = userIDs[1];
    OldProfile(taro, [&](HObject* profile) {
        HObject* db = GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object");
        db->SetInt("Rows", 40);
        HObject* comments = GetOrCreateChild(db, "CommentAccessTime", HTYPE_TARGET, "Object");
        HObject* times =
            GetOrCreateChild(comments, std::to_string(kept).c_str(), HTYPE_RECORD, "Record");
        AsRecord(times)->SetItem(3, HValue(123456));
        HObject* visible = GetOrCreateChild(profile, "Databases", HTYPE_MAP, "DWordMap");
        HObject* memo = NewObjectOfClass("Object", profile);
        ASSERT_EQ(1, AsMap(visible)->Add(HValue(static_cast<int32_t>(kept)), memo));
        memo->SetInt("VisibleMemo", 2);
        HObject* links = GetOrCreateChild(profile, "MyLinks", HTYPE_COLLECTION, "List");
        HObject* toKept = NewIn(links, "Object");
        toKept->SetDWord("DID", kept);
        HObject* toRemoved = NewIn(links, "Object");
        toRemoved->SetDWord("DID", removed);
        HObject* address = NewIn(links, "Object");
        address->SetString("Alias", "Site");
        address->SetString("URL", "https://example.com/");
    });
    // Hanako's personal file was converted before; the main database of
    // that run lost her list rows.
    OldProfile(hanako, [](HObject* profile) {
        GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object")->SetInt("Rows", 99);
    });
    fs::create_directories(root_ + "vesk5/data/personal");
    system_->CreatePersonalDatabase(User(1));
    system_->GetApplicationDatabase(HQorinDataSystem::kPersonal).database.Close();
    {
        const std::string path = root_ + "vesk5/data/personal/" + std::to_string(hanako) + ".odbx";
        HSQLiteDatabase file;
        ASSERT_TRUE(HSystem::GetSystem()->OpenDatabase(
            &file, path.c_str(), HQorinDataSystem::kKindReadWrite, 0, nullptr, true, 1000, false));
        GetOrCreateChild(file.GetRootChild("Personal"), "DB", HTYPE_TARGET, "Object");
        ASSERT_EQ(1, file.Commit(0));
        file.Close();
    }
    CommitRun();

    jar_ = {{"SSID", kToken}};
    EXPECT_EQ(0, Request(0));
    EXPECT_FALSE(fs::exists(OldFile(taro)));
    EXPECT_FALSE(fs::exists(OldFile(hanako)));
    EXPECT_EQ(40, User(0)->GetObject("Config")->GetValue("ListRows").GetInt());
    // Her personal file is not converted again; only her list rows, which
    // the earlier run's main database never got (a run cut off between the
    // two commits), are taken over before her old file goes.
    HObject* hanakoConfig = User(1)->GetObject("Config");
    ASSERT_NE(nullptr, hanakoConfig);
    EXPECT_EQ(99, hanakoConfig->GetValue("ListRows").GetInt());
    EXPECT_EQ(1,
              DBRoot()->GetObject("Convert")->GetObject("Result")->GetValue("Personal").GetInt());
    Personal(taro, [&](HObject* personal) {
        ASSERT_NE(nullptr, personal);
        HCollection* links = AsCollection(personal->GetObject("Bookmark")->GetObject("Links"));
        ASSERT_NE(nullptr, links);
        std::vector<std::string> shown;
        for (HIterator* it = links->GetIterator(); it->HasNext();) {
            HObject* link = it->GetNext();
            shown.push_back(std::string(link->GetValue("Name").GetText()) + "|" +
                            link->GetValue("URL").GetText());
        }
        EXPECT_EQ(
            (std::vector<std::string>{"Kept|qorin.cgi?page=DBView&did=" + std::to_string(kept), "|",
                                      "Site|https://example.com/"}),
            shown);
        HMap* libraries = AsMap(personal->GetObject("DB")->GetObject("Libraries"));
        ASSERT_NE(nullptr, libraries);
        HObject* entry = libraries->Lookup(HValue(static_cast<int32_t>(kept)));
        ASSERT_NE(nullptr, entry);
        // The entry carries its own ID, as the repair command expects.
        EXPECT_EQ(kept, entry->GetValue("DID").GetDWord());
        EXPECT_EQ(123456, AsRecord(entry->GetObject("RecordAccessTimes"))->GetItem(3).GetInt());
        EXPECT_EQ(2, entry->GetValue("VisibleMemo").GetInt());
        // The repair command's own walk finds nothing to repair.
        EXPECT_FALSE(RepairLibraryEntryIDs(dynamic_cast<HDWordKeyedMap*>(libraries)));
    });
}

// The comment times of a database kept as a large record reach the new
// file whole (the record's own item list shows none of them). A record
// whose tree does not hold what its count says cannot be copied whole: the
// old file stays, nothing is written and the conversion stays unfinished
// at that user until the record reads whole.
TEST_F(ConversionDriverTest, CommentTimesKeptAsALargeRecordAreCopiedWhole) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    const uint32_t kept = OldDatabase("Kept");
    CommitRun();
    const uint32_t taro = userIDs[0];
    uint32_t times = 0;
    OldProfile(taro, [&](HObject* profile) {
        HObject* db = GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object");
        HObject* comments = GetOrCreateChild(db, "CommentAccessTime", HTYPE_TARGET, "Object");
        HObject* large =
            GetOrCreateChild(comments, std::to_string(kept).c_str(), HTYPE_RECORD, "LargeRecord");
        ASSERT_EQ(1, AsRecord(large)->SetItem(3, HValue(111)));
        ASSERT_EQ(1, AsRecord(large)->SetItem(9, HValue(222)));
        times = large->GetOID();
        HObject* visible = GetOrCreateChild(profile, "Databases", HTYPE_MAP, "DWordMap");
        HObject* memo = NewObjectOfClass("Object", profile);
        ASSERT_EQ(1, AsMap(visible)->Add(HValue(static_cast<int32_t>(kept)), memo));
        memo->SetInt("VisibleMemo", 2);
    });
    ASSERT_NE(0u, times);

    SetStoredCount(OldFile(taro), times, 3);
    jar_ = {{"SSID", kToken}};
    EXPECT_EQ(1, Request(0));
    EXPECT_TRUE(fs::exists(OldFile(taro)));
    EXPECT_FALSE(fs::exists(PersonalFile(taro)));
    EXPECT_EQ("2", jar_["NextStep"]);
    EXPECT_EQ(std::to_string(taro), jar_["NextID"]);
    EXPECT_EQ(static_cast<int32_t>(taro), DBRoot()->GetObject("Convert")->GetValue("NextID").GetInt());

    SetStoredCount(OldFile(taro), times, 2);
    EXPECT_EQ(0, Request(0));
    EXPECT_FALSE(fs::exists(OldFile(taro)));
    const std::string rows = Rows(PersonalFile(taro));
    const uint32_t copied = FirstOfClass(rows, "LargeRecord");
    ASSERT_NE(0u, copied) << rows;
    const std::string tree = LargeRecord(PersonalFile(taro), copied);
    // Item 3 = 111 and item 9 = 222 (int32 values, type 1), nothing else.
    EXPECT_EQ(0u, tree.rfind("map LargeRecord 2 ", 0)) << tree;
    EXPECT_NE(std::string::npos, tree.find("entry 0 3 0000000003000000010000006f000000\n"))
        << tree;
    EXPECT_NE(std::string::npos, tree.find("entry 0 9 000000000900000001000000de000000\n"))
        << tree;
    EXPECT_EQ(std::string::npos, tree.find("error")) << tree;
    EXPECT_NE(std::string::npos, rows.find("('VisibleMemo', 2)")) << rows;
    EXPECT_NE(std::string::npos, rows.find("('DID', " + std::to_string(kept) + ")")) << rows;
}

// A personal file that another process holds cannot take the conversion:
// its user keeps his old file, the other users go on, and the conversion
// stays unfinished at him until his file is free.
TEST_F(ConversionDriverTest, AUserWhoseFileIsHeldKeepsTheConversionUnfinished) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    OldDatabase("Old");
    CommitRun();
    SetConversionBusyTimeout(1);
    const uint32_t taro = userIDs[0];
    const uint32_t hanako = userIDs[1];
    for (uint32_t user : {taro, hanako}) {
        OldProfile(user, [](HObject* profile) {
            GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object")->SetInt("Rows", 25);
        });
    }
    system_->CreatePersonalFile(hanako);
    jar_ = {{"SSID", kToken}};
    {
        system_test::ForeignLock held(PersonalFile(hanako));
        ASSERT_TRUE(held.IsReady());
        EXPECT_EQ(1, Request(0));
    }
    EXPECT_FALSE(fs::exists(OldFile(taro)));
    EXPECT_TRUE(fs::exists(OldFile(hanako)));
    EXPECT_EQ("2", jar_["NextStep"]);
    EXPECT_EQ(std::to_string(hanako), jar_["NextID"]);
    EXPECT_TRUE(fs::exists(ConvertDir()));
    EXPECT_EQ(std::string::npos, Rows(PersonalFile(hanako)).find("('DB', "))
        << Rows(PersonalFile(hanako));

    EXPECT_EQ(0, Request(0));
    EXPECT_FALSE(fs::exists(OldFile(hanako)));
    EXPECT_FALSE(fs::exists(ConvertDir()));
    EXPECT_EQ(25, User(1)->GetObject("Config")->GetValue("ListRows").GetInt());
    const std::string rows = Rows(PersonalFile(hanako));
    EXPECT_NE(std::string::npos, rows.find("('DB', ")) << rows;
}

// The request's own "Personal" entry holds the administrator's file with a
// change of this run: his settings are converted into it (a second
// connection would wait for the entry and give up), making another user's
// file does not drop the change, and his old file goes in the next slice,
// once the run committed.
TEST_F(ConversionDriverTest, TheRunsOwnPersonalFileIsConvertedInPlaceAndKeepsItsChanges) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    AdminFile();
    OldDatabase("Old");
    CommitRun();
    SetConversionBusyTimeout(1);
    const uint32_t taro = userIDs[0];
    const uint32_t hanako = userIDs[1];
    for (uint32_t user : {taro, hanako}) {
        OldProfile(user, [](HObject* profile) {
            HObject* links = GetOrCreateChild(profile, "MyLinks", HTYPE_COLLECTION, "List");
            HObject* link = NewIn(links, "Object");
            link->SetString("Alias", "Site");
            link->SetString("URL", "https://example.com/");
        });
    }
    ASSERT_FALSE(fs::exists(PersonalFile(hanako)));
    jar_ = {{"SSID", kToken}};
    EXPECT_EQ(1, Request(0, "", [this] {
                  HObject* personal = system_->GetObject("Personal");
                  ASSERT_NE(nullptr, personal);
                  personal->SetString("Pending", "kept");
              }));
    EXPECT_TRUE(fs::exists(OldFile(taro)));
    EXPECT_FALSE(fs::exists(OldFile(hanako)));
    EXPECT_EQ(std::to_string(taro), jar_["NextID"]);
    for (uint32_t user : {taro, hanako}) {
        const std::string rows = Rows(PersonalFile(user));
        EXPECT_NE(std::string::npos, rows.find("('DB', ")) << rows;
        EXPECT_NE(std::string::npos, rows.find("('Name', 'Site'), ('URL', 'https://example.com/')"))
            << rows;
    }
    EXPECT_NE(std::string::npos, Rows(PersonalFile(taro)).find("('Pending', 'kept')"))
        << Rows(PersonalFile(taro));

    EXPECT_EQ(0, Request(0));
    EXPECT_FALSE(fs::exists(OldFile(taro)));
    EXPECT_FALSE(fs::exists(ConvertDir()));
    const std::string rows = Rows(PersonalFile(taro));
    EXPECT_NE(std::string::npos, rows.find("('Pending', 'kept')")) << rows;
    EXPECT_NE(std::string::npos, rows.find("('Name', 'Site')")) << rows;
}

}  // namespace
}  // namespace db_test
