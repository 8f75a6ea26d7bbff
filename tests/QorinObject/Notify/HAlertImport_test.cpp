// The alert import end to end on a temporary installation: files written by
// the alert writers for the login user, imported through the handler table
// into the private store; the directory checked with Python's os.listdir
// after the commit, stored alerts with the independent SQLite reader.

#include "QorinObject/Notify/HAlertImport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "NotifyStoreSupport.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"

namespace {

using notify_test::NotifyStoreTest;
using notify_test::Source;
using notify_test::Users;
using notify_test::WriteAll;
namespace fs = std::filesystem;

struct Seen {
    int32_t calls = 0;
    int32_t row = -1;
    std::string application;
};
Seen g_seen;

int32_t Consume(HAlertData* record, HProperties*, int32_t, int32_t row) {
    ++g_seen.calls;
    g_seen.row = row;
    g_seen.application = record->application.GetText();
    return 1;
}

int32_t Annotate(HAlertData*, HProperties* properties, int32_t, int32_t row) {
    ++g_seen.calls;
    g_seen.row = row;
    properties->Add("Mark")->value = HValue("set by handler");
    return 0;
}

class AlertImportTest : public NotifyStoreTest {
protected:
    void SetUp() override {
        NotifyStoreTest::SetUp();
        g_seen = Seen();
        // Nothing of the other modules: each test fills the rows it needs.
        SetAlertRowInit(0, nullptr);
    }

    // Queues and commits one alert file of the kind for the login user.
    void Write(int32_t kind, const char* application, int32_t oid, int32_t time = 1000) {
        HInternalAlertData record;
        record.application = application;
        record.id.Format("%d", oid);
        record.creatorID = 5;
        record.creator = "Writer";
        record.time = time;
        record.modifiedTime = time;
        record.subject = "Subject";
        record.data = "Data";
        HDWordArray users;
        ASSERT_EQ(WriteAlertFile(kind, 0, &record, *Users(users, {users_[0]})), 1);
    }
    void Commit() { GetAlertManager().Commit(); }

    std::string Dir() const { return NotifyPath(users_[0]); }
    // The names in the user's directory as Python lists them, sorted.
    std::string PyList() const {
        return test_components::CommandOutput(
            "python3 -c \"import os,sys; print(' '.join(sorted(os.listdir(sys.argv[1]))))\" '" +
            Dir() + "'");
    }
    int PyCount() const {
        return std::stoi(test_components::CommandOutput(
            "python3 -c \"import os,sys; print(len(os.listdir(sys.argv[1])))\" '" + Dir() + "'"));
    }
};

TEST_F(AlertImportTest, ReadsAtMostOneHundredFilesPerImport) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    for (int i = 1; i <= 150; ++i) Write(0, "Message", i);
    Commit();
    ASSERT_EQ(PyCount(), 150);
    ImportAlertFiles("message");
    EXPECT_EQ(GetImportedAlertCount(), 100);
    EXPECT_FALSE(CanProcessMoreAlerts());
    EXPECT_EQ(GetAlertManager().GetRemovalQueue().GetCount(), 100);
    EXPECT_EQ(PyCount(), 150) << "removed only at commit";
    Commit();
    EXPECT_EQ(PyCount(), 50);
    ImportAlertFiles(nullptr);
    Commit();
    EXPECT_EQ(PyCount(), 0);
}

TEST_F(AlertImportTest, GroupsInOrderFillTheLimitFirst) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    for (int i = 1; i <= 100; ++i) Write(i % 2 == 0 ? 0 : 1, "Message", i);
    for (int i = 1; i <= 10; ++i) Write(4, "Calendar", i);
    Commit();
    ImportAlertFiles(nullptr);
    Commit();
    EXPECT_EQ(PyCount(), 10);
    EXPECT_NE(PyList().find("ee-Calendar-1.msg"), std::string::npos);
    ImportAlertFiles("Mail");
    EXPECT_EQ(GetImportedAlertCount(), 0);
    ImportAlertFiles("CALENDAR");
    EXPECT_EQ(GetImportedAlertCount(), 10);
}

TEST_F(AlertImportTest, DispatchStoreAndRemoval) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3") && !Source().empty(), "python3");
    // Row 0 consumes kind "m" (code 2); row 2 annotates "ra" (code 1).
    SetAlertRowInit(0, [](AlertHandlerRow* row) {
        row->name = "Message";
        row->handlers[1] = Consume;
    });
    SetDBAlertHandlersInit([](AlertHandlerRow* row) { row->handlers[0] = Annotate; });
    Write(1, "message", 7);   // "m", consumed through row 0 (case ignored)
    Write(9, "Other", 8);     // "ra" of an application no row names: stored
    Write(9, "Library", 9);   // "ra" through row 2: stored with the handler's pair
    Write(0, "Message", 10);  // "c": row 0 has no code-1 handler: stored
    Commit();
    ImportAlertFiles(nullptr);
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(GetImportedAlertCount(), 4);
    HObject* applications = GetAlertApplications();
    EXPECT_EQ(FindAlertByKey("message", "7"), nullptr) << "consumed";
    HObject* other = FindAlertByKey("Other", "8");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(FindAlertApplication(applications, "Other"), nullptr);
    HObject* library = FindAlertByKey("Library", "9");
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(library->GetValue("Mark").GetText(), "set by handler");
    ASSERT_NE(FindAlertByKey("Message", "10"), nullptr);
    const uint32_t otherID = other->GetOID();
    const uint32_t libraryID = library->GetOID();

    // A "d" (code 3) retires the stored alert unless the alert is newer.
    Write(2, "Message", 10, 999);
    Write(11, "Other", 8, 2000);
    Commit();
    ImportAlertFiles(nullptr);
    EXPECT_NE(FindAlertByKey("Message", "10"), nullptr) << "the removal is older";
    EXPECT_EQ(FindAlertByKey("Other", "8"), nullptr);
    Commit();
    EXPECT_EQ(PyCount(), 0);

    const std::string stored = Stored({otherID, libraryID});
    const std::string library_ = stored.substr(stored.find("oid " + std::to_string(libraryID)));
    EXPECT_NE(library_.find("AppName=string Library\n"), std::string::npos) << stored;
    EXPECT_NE(library_.find("Mark=string set by handler\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("AppName=string Other"), std::string::npos) << "retired: values cleared";
}

TEST_F(AlertImportTest, ScanTakesOnlyPlainAlertFilesOfTheKind) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    Write(0, "Message", 1);
    Commit();
    std::string full;
    for (int i = 0; i < 16; ++i) full += "x\n";
    WriteAll(Dir() + "c.msg.bak", std::string(Dir().empty() ? "" : "") + full);
    WriteAll(Dir() + "cx.txt", full);
    WriteAll(Dir() + "NA-App-1.msg", "notify_add\n");
    WriteAll(Dir() + "ND-App-1.msg", "notify_del\n");
    WriteAll(Dir() + "c-short.msg", "c\nMessage\n");
    fs::create_directory(Dir() + "c-dir.msg");
    WriteAll(root_ + "/outside.txt", full);
    ASSERT_EQ(symlink((root_ + "/outside.txt").c_str(), (Dir() + "c-link.msg").c_str()), 0);

    HStringList names;
    ASSERT_TRUE(ScanAlertFiles(Dir().c_str(), 0, names));
    std::vector<std::string> found;
    for (HPosition p = names.GetHeadPosition(); p != nullptr;) found.push_back(names.GetNext(p).GetText());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"c-Message-1.msg", "c-short.msg", "c.msg.bak"}));
    HStringList none;
    EXPECT_FALSE(ScanAlertFiles((Dir() + "missing/").c_str(), 0, none));
    EXPECT_EQ(ProcessAlertFiles(Dir().c_str(), 14, names), 0);

    ImportAlertFiles(nullptr);
    EXPECT_EQ(GetImportedAlertCount(), 3) << "the short file is read, not stored";
    EXPECT_EQ(FindAlertByKey("Message", "1")->GetValue("Subject").GetText(), std::string("Subject"));
    Commit();
    EXPECT_EQ(PyList(), "NA-App-1.msg ND-App-1.msg c-dir.msg c-link.msg cx.txt\n");
    EXPECT_TRUE(fs::exists(root_ + "/outside.txt"));
}

TEST_F(AlertImportTest, DirectoryAndSeams) {
    HString dir;
    EXPECT_EQ(GetUserAlertDirectory(dir), 1);
    EXPECT_EQ(std::string(dir.GetText()),
              root_ + "//vesk5/data/notify/" + std::to_string(users_[0]) + "/");
    // No directory yet: nothing imported, nothing raised.
    ImportAlertFiles(nullptr);
    EXPECT_EQ(GetImportedAlertCount(), 0);

    EXPECT_EQ(HandleOwnNotifyMail(nullptr), 0);
    // By default the notice history's own entry point: "Agent" gets a new
    // empty entry at the tail of the login user's notice list.
    HObject* agent = ForwardNoticeHistory("Agent", 1, 2, 3, 4);
    ASSERT_NE(agent, nullptr);
    EXPECT_STREQ(static_cast<HPersist*>(agent->QueryType(HTYPE_PERSIST))->GetClassName(),
                 "NoticeHistory");
    SetNoticeHistoryAdder([this](const char* module, uint32_t a, uint32_t, uint32_t, int32_t) {
        return std::string(module) == "Calendar" && a == 1 ? GetAlertsList() : nullptr;
    });
    EXPECT_EQ(ForwardNoticeHistory("Calendar", 1, 2, 3, 4), GetAlertsList());
    SetNoticeHistoryAdder(nullptr);
    HObject* again = ForwardNoticeHistory("Agent", 1, 2, 3, 4);
    EXPECT_NE(again, nullptr);
    EXPECT_NE(again, agent);
    // Row 2 stays empty without the database application's initialiser.
    SetDBAlertHandlersInit(nullptr);
    InitAlertHandlers();
    for (HAlertHandler handler : GetAlertHandlerRow(2)->handlers) EXPECT_EQ(handler, nullptr);
    ResetAlertRowInits();
    InitAlertHandlers();
    EXPECT_STREQ(GetAlertHandlerRow(0)->name.GetText(), "Message");
}

}  // namespace
