// The data version upgrade over a data tree of an older version: which
// steps run for which stored version, what each step moves, and that a
// second run changes nothing but the time stamp.

#include "system/HDataUpgrade.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "odb/HRecord.h"
#include "server/HLogger.h"
#include "system/HDataSystemServices.h"
#include "system/HSystemSettings.h"

using namespace settings_test;

namespace {

// Shift_JIS texts of the defaults and labels.
const std::string kTrip = "\x8F" "o" "\x92\xA3";
const std::string kVisitOut = "\x89\x9D\x96" "K";
const std::string kVisitIn = "\x97\x88\x96" "K";
const std::string kCompany = "\x89\xEF\x8E\xD0";
const std::string kMeeting = "\x89\xEF\x8B\x63";  // a kind of the users' own

class DataUpgradeTest : public SettingsFixture {
protected:
    using Filler = std::function<void(HSQLiteDatabase&, HObject* root)>;

    // The logger is reset on both sides of a test, so its settings come from the logger.ini
    // written here. The log directory has to exist before that file is opened, since std::ofstream
    // does not create directories and a failed open would go unnoticed.
    void SetUp() override {
        SettingsFixture::SetUp();
        HLogger::Reset();
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/data/log'").c_str()));
        std::ofstream(LoggerIni()) << "[Global]\nStoreLimit=00\n[Cabinet]\nFileDownload=1\nFileUpload=1\n";
        // The hook just counts its calls, so a test can tell whether the workflow step ran without
        // needing real workflow data.
        HDataSystemContext::Instance().Hooks().convertWorkFlowManagers = [this] { ++conversions_; };
    }
    void TearDown() override {
        HLogger::Reset();
        SettingsFixture::TearDown();
    }

    std::string LoggerIni() { return root_ + "vesk5/data/log/logger.ini"; }

    // An application database file with its root child, filled by `fill`.
    void MakeStore(const char* file, const char* child, const Filler& fill) {
        // The data is committed and the file closed before the helper returns, so the system
        // opened later finds a finished file on disk. A failing ASSERT ends just this helper, and
        // one inside fill ends just the lambda; the calling test goes on after either.
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((root_ + "vesk5/data/" + file).c_str(), 3));
        HObject* root = maker.CreateObject("Object");
        ASSERT_TRUE(maker.SetRootChild(root, child));
        if (fill) fill(maker, root);
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    // Biz "Suspend" 1; Calendar "Events" ["来訪", own kind]; a WorkFlow root
    // never converted.
    void MakeStores() {
        MakeStore("biz.odbx", "Biz", [](HSQLiteDatabase& db, HObject* root) {
            HObject* config = db.CreateObject("Object");
            ASSERT_EQ(1, root->SetObject("Config", config));
            config->SetInt("Suspend", 1);
        });
        MakeStore("calendar.odbx", "Calendar", [](HSQLiteDatabase& db, HObject* root) {
            HObject* events = db.CreateObject("Items");
            ASSERT_EQ(1, root->SetObject("Events", events));
            auto* list = static_cast<HVector*>(events->QueryType(HTYPE_VECTOR));
            list->Add(HValue(kVisitIn.c_str()));
            list->Add(HValue(kMeeting.c_str()));
        });
        MakeStore("workflow.odbx", "WorkFlow", nullptr);
    }

    // "Config" "Ver" (none for a negative version).
    void MakeSystemAt(int32_t version) {
        // The store files are made first, so they are already in the data directory when the
        // system is set up. Version 0 is written as a real value, while -1 leaves Config without
        // Ver; the tests treat these as two separate inputs.
        MakeStores();
        MakeSystem();
        if (version >= 0) Root("Config")->SetInt("Ver", version);
    }

    std::vector<std::string> Events() {
        std::vector<std::string> out;
        HObject* calendar = Root("Calendar");
        HObject* list = calendar != nullptr ? calendar->GetObject("Events") : nullptr;
        if (list == nullptr) return out;
        auto* values = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        for (int32_t i = 0; i < values->GetCount(); ++i) {
            EXPECT_EQ(HValue::TYPE_STRING, values->GetAt(i).GetType());
            out.push_back(values->GetAt(i).GetText());
        }
        return out;
    }
    const HValue& UpgradeTime() {
        // The time stamp is an item of a record below Config, filed under the number of the
        // version reached, here 9001. Without that record the shared empty value is returned.
        HObject* child = Root("Config")->GetObject("VersionUpTimeStamp");
        if (child == nullptr) return HValue::Empty;
        return static_cast<HRecord*>(child->QueryType(HTYPE_RECORD))->GetItem(9001);
    }
    void CommitAndReopen(int32_t time) {
        // The log is flushed and the system committed and closed before the new run begins, so
        // what the next checks read has to come from the files and not from objects still in
        // memory.
        HLogger::Instance()->Flush();
        system_->Commit();
        system_->Close();
        HLogger::Reset();
        NewRun(time);
    }
    std::string LoggerSettings() {
        std::ifstream in(LoggerIni(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int32_t conversions_ = 0;
};

TEST_F(DataUpgradeTest, StoreWithoutVersionRunsEveryStep) {
    MakeSystemAt(-1);
    HObject* tamvik = Root("Tamvik");
    tamvik->SetString("Tel", "03-1234-5678");
    tamvik->SetString("Memo", "old memo");
    UpgradeSystemData();

    EXPECT_EQ(1, Root("Config")->GetValue("BizSuspend").GetInt());
    // The stored list was kVisitIn, kMeeting. The three defaults end up in front, kVisitIn is not
    // doubled although it was already there, and the users' own kMeeting is kept behind them,
    // which makes four entries and not five.
    EXPECT_EQ((std::vector<std::string>{kTrip, kVisitOut, kVisitIn, kMeeting}), Events());
    EXPECT_EQ(1, conversions_);
    // The Tel value becomes a labelled line ending in CR LF, and the memo text that was already
    // there follows it. Tel itself is emptied, so a later run has nothing to fold a second time.
    EXPECT_EQ(kCompany + "Tel : 03-1234-5678\r\nold memo", tamvik->GetValue("Memo").GetText());
    EXPECT_EQ(HValue::TYPE_STRING, tamvik->GetValue("Memo").GetType());
    EXPECT_TRUE(tamvik->GetValue("Tel").IsEmpty());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, UpgradeTime().GetType());
    EXPECT_EQ(kRunTime, UpgradeTime().GetInt());
    EXPECT_EQ(9001, Root("Config")->GetValue("Ver").GetInt());

    // Everything is kept by the commit; the log setting is in the file.
    CommitAndReopen(kRunTime + 60);
    EXPECT_EQ(9001, Root("Config")->GetValue("Ver").GetInt());
    EXPECT_EQ(9001, Root("WorkFlow")->GetValue("ConvertVer").GetInt());
    EXPECT_EQ((std::vector<std::string>{kTrip, kVisitOut, kVisitIn, kMeeting}), Events());
    EXPECT_EQ(kCompany + "Tel : 03-1234-5678\r\nold memo", Root("Tamvik")->GetValue("Memo").GetText());
    EXPECT_EQ(kRunTime, UpgradeTime().GetInt());
    const std::string settings = LoggerSettings();
    // SetUp wrote FileDownload under Cabinet. After the upgrade that section is gone and the event
    // answers under General, so the setting has moved and was not copied.
    EXPECT_EQ(std::string::npos, settings.find("[Cabinet]")) << settings;
    EXPECT_NE(std::string::npos, settings.find("[General]")) << settings;
    EXPECT_TRUE(HLogger::Instance()->IsEventEnabled("General", "FileDownload")) << settings;
    EXPECT_FALSE(HLogger::Instance()->IsEventEnabled("Cabinet", "FileDownload")) << settings;
}

TEST_F(DataUpgradeTest, StepsByStoredVersion) {
    MakeSystemAt(0);
    // The rows sit on both sides of three limits: the step for events and BizSuspend runs below
    // 6000, the workflow step below 8000 and the memo step below 9000. So 5999 runs all three,
    // 6000 drops the first, 7999 still converts workflows and 8000 does not, 8999 folds the memo
    // and 9000 leaves it. The higher version 12000 runs none of them, yet Ver is still set to
    // 9001.
    const struct {
        int32_t version;  // -1: no "Ver"
        bool events, workflow, memo;
    } cases[] = {
        {-1, true, true, true},     {0, true, true, true},       {5999, true, true, true},
        {6000, false, true, true},  {7999, false, true, true},   {8000, false, false, true},
        {8500, false, false, true}, {8999, false, false, true},  {9000, false, false, false},
        {9001, false, false, false}, {12000, false, false, false},
    };
    HObject* config = Root("Config");
    HObject* tamvik = Root("Tamvik");
    HObject* workflow = Root("WorkFlow");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        if (c.version < 0) {
            config->RemoveValue("Ver");
        } else {
            config->SetInt("Ver", c.version);
        }
        // The rows share one system, so the results of the row before are wiped first. A
        // BizSuspend or memo left behind would make a skipped step look as if it had run, and a
        // ConvertVer left behind would keep the hook from being called.
        config->RemoveValue("BizSuspend");
        Root("Calendar")->RemoveObject("Events");
        Root("Calendar")->SetObject("Events", NewObjectInDatabase("Items", "Calendar"));
        workflow->RemoveValue("ConvertVer");
        conversions_ = 0;
        tamvik->RemoveValue("Memo");
        tamvik->SetString("Fax", "03-0000");

        UpgradeSystemData();
        EXPECT_EQ(c.events, !config->GetValue("BizSuspend").IsEmpty());
        EXPECT_EQ(c.events ? 3u : 0u, Events().size());
        EXPECT_EQ(c.workflow ? 1 : 0, conversions_);
        EXPECT_EQ(c.workflow ? 9001 : 0, workflow->GetValue("ConvertVer").GetInt());
        EXPECT_EQ(c.memo, tamvik->GetValue("Fax").IsEmpty());
        EXPECT_EQ(c.memo ? kCompany + "Fax : 03-0000\r\n" : "", tamvik->GetValue("Memo").GetText());
        EXPECT_EQ(9001, config->GetValue("Ver").GetInt());  // always
    }
}

TEST_F(DataUpgradeTest, ContactPropertiesFoldInOrder) {
    MakeSystemAt(8500);
    HObject* tamvik = Root("Tamvik");
    // The properties are set in another order than the one expected, so the memo shows the order
    // of the fold itself: Yomi, Mail, then Fax. Tel is present with an empty text and adds no
    // line.
    tamvik->SetString("Fax", "F");
    tamvik->SetString("Mail", "m@example.jp");
    tamvik->SetString("Yomi", "Y");
    tamvik->SetString("Tel", "");
    UpgradeSystemData();
    EXPECT_EQ(kCompany + "\x82\xE6\x82\xDD: Y\r\nE-mail  : m@example.jp\r\n" + kCompany + "Fax : F\r\n",
              tamvik->GetValue("Memo").GetText());
    for (const char* name : {"Yomi", "Mail", "Tel", "Fax"}) EXPECT_TRUE(tamvik->GetValue(name).IsEmpty()) << name;

    // None of the five: no memo at all.
    tamvik->RemoveValue("Memo");
    Root("Config")->SetInt("Ver", 8500);
    UpgradeSystemData();
    EXPECT_TRUE(tamvik->GetValue("Memo").IsEmpty());
    EXPECT_EQ(HValue::TYPE_EMPTY, tamvik->GetValue("Memo").GetType());
}

TEST_F(DataUpgradeTest, ConvertedWorkFlowIsNotConvertedAgain) {
    MakeStores();
    MakeSystem();
    // At 7000 the workflow step is due, so it is the ConvertVer mark alone that keeps the hook
    // from being called.
    Root("Config")->SetInt("Ver", 7000);
    Root("WorkFlow")->SetInt("ConvertVer", 9001);
    UpgradeSystemData();
    EXPECT_EQ(0, conversions_);
    EXPECT_EQ(9001, Root("WorkFlow")->GetValue("ConvertVer").GetInt());
    // Without the workflow module nothing is marked converted.
    HDataSystemContext::Instance().Hooks().convertWorkFlowManagers = nullptr;
    Root("WorkFlow")->RemoveValue("ConvertVer");
    Root("Config")->SetInt("Ver", 7000);
    UpgradeSystemData();
    EXPECT_TRUE(Root("WorkFlow")->GetValue("ConvertVer").IsEmpty());
}

TEST_F(DataUpgradeTest, SecondRunOnlyRenewsTheTimeStamp) {
    MakeSystemAt(-1);
    Root("Tamvik")->SetString("Mail", "m@example.jp");
    UpgradeSystemData();
    // The first upgrade runs at kRunTime, and this reopening moves the clock on by an hour. The
    // second one is therefore stamped kRunTime + 3600; the check below finds that time and not the
    // + 7200 of the last reopening, since opening a store does not stamp it.
    CommitAndReopen(kRunTime + 3600);
    const std::vector<std::string> events = Events();
    const std::string memo = Root("Tamvik")->GetValue("Memo").GetText();
    const std::string settings = LoggerSettings();

    UpgradeSystemData();
    CommitAndReopen(kRunTime + 7200);
    EXPECT_EQ(1, conversions_);
    EXPECT_EQ(events, Events());
    EXPECT_EQ(memo, Root("Tamvik")->GetValue("Memo").GetText());
    EXPECT_EQ(settings, LoggerSettings());
    EXPECT_EQ(kRunTime + 3600, UpgradeTime().GetInt());
    EXPECT_EQ(9001, Root("Config")->GetValue("Ver").GetInt());
}

TEST_F(DataUpgradeTest, NoCalendarOrWorkFlowDatabase) {
    // MakeStores is not called, so the application databases are absent and Root gives null for
    // Calendar. AddDefaultEventKinds is also called directly and has to cope with that. The memo
    // and version steps do not depend on those files and still complete.
    MakeSystem();
    Root("Tamvik")->SetString("Yomi", "Y");
    AddDefaultEventKinds();
    UpgradeSystemData();
    EXPECT_EQ(nullptr, Root("Calendar"));
    EXPECT_EQ(0, conversions_);
    EXPECT_TRUE(Root("Config")->GetValue("BizSuspend").IsEmpty());
    EXPECT_EQ(9001, Root("Config")->GetValue("Ver").GetInt());
    EXPECT_EQ(kCompany + "\x82\xE6\x82\xDD: Y\r\n", Root("Tamvik")->GetValue("Memo").GetText());
}

}  // namespace
