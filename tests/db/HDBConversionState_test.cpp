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
#include <map>
#include <sstream>
#include <string>

#include "ConverterTestSupport.h"
#include "TestComponents.h"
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
    // jar through Python's cookie jar.
    int32_t Request(int user, const std::string& extra = "") {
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
        HPageOutput::Instance().Reset();
        HPageOutput::Instance().SetCapture(true);
        HDBConversionState state;
        const int32_t result = state.RunStep();
        const std::string lines = HPageOutput::Instance().GetCaptured().GetText();
        HPageOutput::Instance().Reset();
        state_ = state;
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
    AdminFile();
    const uint32_t first = OldDatabase("First");
    const uint32_t second = OldDatabase("Second");
    CommitRun();
    jar_ = {{"SSID", kToken}};

    // The budget ends before the second database.
    Clock({1000, 1000, 1000 + 31});
    EXPECT_EQ(1, Request(0));
    EXPECT_EQ("9.0", Version(first));
    EXPECT_EQ("8.0", Version(second));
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
    // Hanako was converted before: only her old file goes.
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
    EXPECT_EQ(nullptr, User(1)->GetObject("Config") != nullptr
                           ? User(1)->GetObject("Config")->GetObject("ListRows")
                           : nullptr);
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

}  // namespace
}  // namespace db_test
