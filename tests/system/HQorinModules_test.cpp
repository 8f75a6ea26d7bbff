// Installed modules: marker files under "vesk5/module/", their settings, and
// the cached availability.

#include "system/HQorinModules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SystemTestSupport.h"

namespace {

namespace fs = std::filesystem;

class ModulesTest : public system_test::InstallationTest {
protected:
    void SetUp() override {
        InstallationTest::SetUp();
        fs::create_directories(Dir());
    }

    std::string Dir() { return root_ + "/vesk5/module/"; }
    void Marker(const std::string& name, const std::string& text) {
        std::ofstream(Dir() + name, std::ios::binary) << text;
    }
    static std::string Text(const HValue& value) { return value.GetText(); }
};

TEST_F(ModulesTest, NamesInAnyCaseFindTheSameModule) {
    HQorinModules modules;
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {
        {"Basic", 0},    {"project", 1}, {"WorkFlow", 2},   {"workflow", 2},
        {"WORKFLOW", 2}, {"Report", 3},  {"SMART", 4},      {"library", 5},
        {"Mail", -1},    {"", -1},       {"WorkFlow ", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, HQorinModules::FindModuleID(c.name));
        HObject* module = modules.GetObject(c.name);
        if (c.id < 0) {
            EXPECT_EQ(nullptr, module);
        } else {
            EXPECT_EQ(modules.GetModule(c.id), module);
        }
    }
    EXPECT_EQ(-1, HQorinModules::FindModuleID(nullptr));
    EXPECT_EQ(nullptr, modules.GetObject("../data/admin"));

    Marker("WorkFlow", "");
    EXPECT_EQ(1, modules.GetObject("workflow")->GetValue("available").GetInt());
    EXPECT_EQ(modules.GetObject("WORKFLOW"), modules.GetObject("workflow"));
    EXPECT_TRUE(modules.IsModuleAvailable("WorkFlow"));
    EXPECT_FALSE(modules.IsModuleAvailable("Nothing"));
    EXPECT_TRUE(modules.GetObject("Basic")->GetValue("Available").IsEmpty());
}

TEST_F(ModulesTest, ADirectoryWithAModulesNameIsNoModule) {
    fs::create_directory(Dir() + "Report");
    HQorinModules modules;
    EXPECT_FALSE(modules.IsModuleAvailable("Report"));
    // Making it available cannot create a file where a directory stands.
    HQorinModules other;
    EXPECT_FALSE(other.SetModuleAvailable(3, true));
    EXPECT_FALSE(other.IsModuleAvailable("Report"));
}

TEST_F(ModulesTest, SettingsAreTrimmedCommentsAndBadLinesIgnored) {
    Marker("Smart",
           "; Key=comment\n"
           "  Server  =  mail.example.jp \t\r\n"
           "no equals sign\n"
           "   = empty key\n"
           "Port=110\n"
           "port=995\n"
           "Path=a=b\n"
           "Blank=\n");
    HQorinModules modules;
    HQorinModule* smart = modules.GetModule(4);
    EXPECT_EQ("mail.example.jp", Text(smart->GetValue("server")));
    EXPECT_EQ("995", Text(smart->GetValue("PORT")));  // the later line wins
    EXPECT_EQ("a=b", Text(smart->GetValue("Path")));
    EXPECT_EQ(HValue::TYPE_STRING, smart->GetValue("Path").GetType());
    EXPECT_TRUE(smart->GetValue("; Key").IsEmpty());
    EXPECT_TRUE(smart->GetValue("no equals sign").IsEmpty());
    EXPECT_TRUE(smart->GetValue("").IsEmpty());
    EXPECT_TRUE(smart->GetValue("Missing").IsEmpty());
    HString out("stale");
    EXPECT_TRUE(smart->GetSetting("Blank", out));
    EXPECT_EQ(0, out.GetLength());
    EXPECT_FALSE(smart->GetSetting("Missing", out));

    // Read once: a later change of the file is not seen by this object.
    Marker("Smart", "Server=other\n");
    EXPECT_EQ("mail.example.jp", Text(smart->GetValue("Server")));
    EXPECT_EQ("other", Text(HQorinModules().GetModule(4)->GetValue("Server")));
}

TEST_F(ModulesTest, SettingsOfAModuleThatIsNotAvailableReadEmpty) {
    // The file would hold the setting, but availability was cached as "no"
    // before it appeared.
    HQorinModules modules;
    EXPECT_FALSE(modules.IsModuleAvailable("Library"));
    Marker("Library", "Key=value\n");
    HString out("stale");
    EXPECT_FALSE(modules.GetModule(5)->GetSetting("Key", out));
    EXPECT_EQ(0, out.GetLength());
    EXPECT_TRUE(modules.GetModule(5)->GetValue("Key").IsEmpty());
    // An empty marker file is a valid, available module without settings.
    Marker("Basic", "");
    HQorinModules fresh;
    EXPECT_TRUE(fresh.IsModuleAvailable("Basic"));
    EXPECT_TRUE(fresh.GetModule(0)->GetValue("Key").IsEmpty());
}

TEST_F(ModulesTest, AvailableSetOnAndOffCreatesAndRemovesTheMarker) {
    HQorinModules modules;
    HObject* project = modules.GetObject("Project");
    project->SetValue("Available", HValue(1));
    EXPECT_TRUE(fs::is_regular_file(Dir() + "Project"));
    EXPECT_EQ(0u, fs::file_size(Dir() + "Project"));
    EXPECT_EQ(1, project->GetValue("Available").GetInt());
    // Setting it on again keeps an existing file and its settings.
    Marker("Project", "A=1\n");
    EXPECT_TRUE(modules.SetModuleAvailable(1, true));
    EXPECT_EQ("A=1\n", [&] {
        std::ifstream in(Dir() + "Project");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    project->SetValue("Available", HValue("0"));
    EXPECT_FALSE(fs::exists(Dir() + "Project"));
    EXPECT_TRUE(project->GetValue("Available").IsEmpty());
    // Off without a file is a success too; other names are ignored.
    EXPECT_TRUE(modules.SetModuleAvailable(1, false));
    project->SetValue("Server", HValue(1));
    EXPECT_FALSE(fs::exists(Dir() + "Project"));
    // IDs outside the table do nothing.
    EXPECT_FALSE(modules.SetModuleAvailable(6, true));
    EXPECT_FALSE(modules.SetModuleAvailable(-1, true));
    EXPECT_TRUE(fs::is_empty(Dir()));
    // A module without a table row is never available.
    HQorinModule none;
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_FALSE(none.SetAvailable(true));
}

TEST_F(ModulesTest, FailedRemovalAnswersFalseAndTheNextQuestionReadsTheDisk) {
    Marker("WorkFlow", "");
    HQorinModules modules;
    HObject* workflow = modules.GetObject("WorkFlow");
    EXPECT_EQ(1, workflow->GetValue("Available").GetInt());
    // Tests run as root, so permissions cannot make the removal fail: a
    // non-empty directory in place of the marker file does.
    fs::remove(Dir() + "WorkFlow");
    fs::create_directories(Dir() + "WorkFlow/inside");
    EXPECT_FALSE(modules.SetModuleAvailable(2, false));
    EXPECT_TRUE(fs::is_directory(Dir() + "WorkFlow/inside"));
    // Unknown now: the next question looks at the disk (a directory).
    EXPECT_TRUE(workflow->GetValue("Available").IsEmpty());
    // And once asked, the answer is cached again.
    fs::remove_all(Dir() + "WorkFlow");
    Marker("WorkFlow", "");
    EXPECT_TRUE(workflow->GetValue("Available").IsEmpty());
}

TEST_F(ModulesTest, FailedCreationCachesNotAvailable) {
    fs::remove_all(Dir());  // no module directory: the file cannot be made
    HQorinModules modules;
    EXPECT_FALSE(modules.SetModuleAvailable(0, true));
    fs::create_directories(Dir());
    Marker("Basic", "");
    EXPECT_FALSE(modules.IsModuleAvailable("basic"));
}

}  // namespace
