// The alert lists of page templates over a logged-in user's stores: sort
// keys and their tie rules, "Reverse", the external list's unread filter,
// "Index" and "NotifyRows" limit, the logged-out run, and both lists
// rendered by a page template and shown by headless chromium.

#include "QorinObject/Notify/HPrivateAlerts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "NotifyStoreSupport.h"
#include "TestComponents.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPageOutput.h"
#include "db/HDBLibraryEntries.h"
#include "script/HScript.h"
#include "script/HScriptVariables.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

using notify_test::NotifyStoreTest;

// Stores one internal alert for "Library" and looks it up again in the alerts list by the object
// ID that storing gave it. In an empty store the alerts get the IDs 1, 2, 3 in the order of the
// calls, which is how the expected lists below name them.
HObject* Alert(const char* id, const char* subject, const char* creator, int32_t ctime,
               int32_t mtime) {
    HInternalAlertData record;
    record.application = "Library";
    record.id = id;
    record.creator = creator;
    record.time = ctime;
    record.modifiedTime = mtime;
    record.subject = subject;
    const uint32_t oid = StoreAlertDataObject(&record);
    HObject* alert = LookupInCollection(GetAlertsList(), oid);
    // An mtime of 0 means an alert without the property, not one changed at time 0: "MTime" is
    // taken off after storing, so a sort by it has to use "CTime" instead.
    if (mtime == 0) alert->RemoveValue("MTime");
    return alert;
}

// The listed values of one property, in iteration order.
std::vector<std::string> Walk(HPrivateAlerts* list, const char* property) {
    std::vector<std::string> out;
    HIterator* it = list->GetIterator();
    while (it->HasNext()) {
        HObject* item = it->GetNext();
        // A null item becomes "(gone)", so a listed alert that no longer exists shows as a
        // difference in the compared vector instead of ending the test with a null dereference.
        out.push_back(item == nullptr ? "(gone)" : item->GetValue(property).GetText());
    }
    return out;
}

using Texts = std::vector<std::string>;

class PrivateAlertsTest : public NotifyStoreTest {};

TEST_F(PrivateAlertsTest, AlertsSortByKeyWithTheirTieRules) {
    // The values are picked per key: the times are all different, alerts 1 and 2 share a creator,
    // and alert 3 has an empty subject and no "MTime".
    Alert("1", "beta", "Same", 50, 100);
    Alert("2", "Alpha", "Same", 60, 300);
    Alert("3", "", "Other", 200, 0);
    HPrivateAlerts* list = GetPrivateAlerts("Library");
    EXPECT_EQ(list->GetSortKey(), 4);
    // Property names match in any case: "count" here and "Count" further down read the same value.
    EXPECT_EQ(list->GetValue("count").GetInt(), 3);
    EXPECT_EQ(Walk(list, "OID"), (Texts{"2", "3", "1"})) << "MTime, CTime fallback: 300, 200, 100";
    list->SetInt("Reverse", 1);
    EXPECT_EQ(Walk(list, "OID"), (Texts{"1", "3", "2"}));
    // The flag stays on the list until it is set back; left at 1 it would turn round the
    // descending orders expected below.
    list->SetValue("Reverse", HValue(0));

    list->SetValue("Sort", HValue("subject"));
    EXPECT_EQ(list->GetSortKey(), 6);
    EXPECT_EQ(Walk(list, "Subject"), (Texts{"beta", "Alpha", ""})) << "descending, empty last";
    // Descending, "Same" comes before "Other", so 3 is last. Alerts 1 and 2 tie and stay 1, 2,
    // although 2 is the newer one: the time does not break this tie.
    list->SetValue("Sort", HValue("Creator"));
    EXPECT_EQ(Walk(list, "OID"), (Texts{"1", "2", "3"})) << "equal creators keep store order";
    // A name that is no sort key is accepted without an error; the key becomes 0 and the list
    // keeps store order.
    list->SetValue("Sort", HValue("Title"));
    EXPECT_EQ(list->GetSortKey(), 0);
    EXPECT_EQ(Walk(list, "OID"), (Texts{"1", "2", "3"}));

    // The getter hands out one shared list, so asking for "Calendar" also changes what `list`
    // shows. The empty iterator below depends on this call.
    EXPECT_EQ(GetPrivateAlerts("Calendar")->GetValue("Count").GetInt(), 0);
    EXPECT_TRUE(list->GetValue("Other").IsEmpty());
    HIterator* it = list->GetIterator();
    EXPECT_EQ(it->HasNext(), 0);
    // Past the end GetNext throws instead of returning null, so a caller has to ask HasNext first.
    EXPECT_THROW(it->GetNext(), HToolsException);
    EXPECT_EQ(list->QueryType(HTYPE_COLLECTION), static_cast<HCollection*>(list));
    EXPECT_EQ(list->QueryType(HTYPE_TARGET), nullptr);

    // Nobody logged in: nothing, whatever the application.
    GetPrivateAlerts("Library");
    // The user is taken away after the list was fetched, so a count of 0 shows that the login
    // matters when the list is read, not just when it is asked for.
    GetGeneralSystem()->SetLoginUser(nullptr);
    EXPECT_EQ(list->GetValue("Count").GetInt(), 0);
}

class PrivateExternalAlertsTest : public NotifyStoreTest {
protected:
    // Adds n unread notices numbered on from next_. Later numbers get later received times, so the
    // highest number is the newest across applications too.
    void Add(int n, const char* app = "App") {
        for (int i = 0; i < n; ++i) {
            NotifyMailData data;
            data.AppName = app;
            data.AppUniqueID.Format("%s%d", app, next_);
            // Names alternate between "N0" and "N1", which gives the sort by name many ties to
            // settle.
            data.Name.Format("N%d", next_ % 2);
            data.Date = 1000;
            data.ReceivedTime = 1700000000 + next_;
            ++next_;
            SetCleanUpTime(HGetCurrentTime());
            // A failing ASSERT leaves only this helper; the calling test goes on with fewer
            // notices.
            ASSERT_NE(AddExternalNotify(data), 0u);
        }
    }
    int next_ = 0;
};

TEST_F(PrivateExternalAlertsTest, UnreadNewestFirstWithinTheRowLimit) {
    Add(120);
    Add(2, "Other");
    // Other121 is the newest notice of all and would head the list if read notices were not
    // skipped.
    FindNamedNotify("Other-Other121")->SetInt("Read", 1);
    HPrivateExternalAlerts* list = GetPrivateExternalAlerts("");
    EXPECT_EQ(list->GetSortKey(), 5);
    EXPECT_EQ(Walk(list, "AppUniqueID"), (Texts{"Other120", "App119", "App118", "App117", "App116"}))
        << "no TopPage: 5; read notices skipped";
    // "Index" is the position in the current list, written on the notice itself: 0 for the first
    // and 4 for the last of five.
    EXPECT_EQ(FindNamedNotify("Other-Other120")->GetValue("Index").GetInt(), 0);
    EXPECT_EQ(FindNamedNotify("App-App116")->GetValue("Index").GetInt(), 4);

    HObject* topPage = GetOrCreateChild(GetPersonalRoot(), "TopPage", HTYPE_TARGET, "Object");
    // There are 121 unread notices (120 + 2 - 1), so 250 rows giving 100 shows the upper bound and
    // not a lack of notices. A missing value means 5, while 0 and negative values mean no rows.
    struct Case {
        const char* rows;
        int32_t count;
    } cases[] = {{"3", 3}, {"250", 100}, {nullptr, 5}, {"0", 0}, {"-4", 0}};
    for (const Case& c : cases) {
        if (c.rows == nullptr) {
            topPage->RemoveValue("NotifyRows");
        } else {
            topPage->SetInt("NotifyRows", std::stoi(c.rows));
        }
        EXPECT_EQ(GetPrivateExternalAlerts("")->GetValue("Count").GetInt(), c.count)
            << (c.rows ? c.rows : "absent");
    }
    topPage->SetInt("NotifyRows", 3);
    list = GetPrivateExternalAlerts("Other");
    EXPECT_EQ(Walk(list, "AppUniqueID"), (Texts{"Other120"}));

    // Sorting by name: descending text, then newest, then index.
    list = GetPrivateExternalAlerts("App");
    list->SetValue("Sort", HValue("Name"));
    EXPECT_EQ(list->GetSortKey(), 8);
    // The row limit takes the newest three first (119, 118, 117) and only then are they sorted: N1
    // holds 119 and 117, N0 holds 118. Sorting before cutting would give 119, 117, 115.
    EXPECT_EQ(Walk(list, "AppUniqueID"), (Texts{"App119", "App117", "App118"}));
    // The shared list keeps its key after this test, so the one for the received time is put back.
    list->SetValue("Sort", HValue("RTime"));

    GetGeneralSystem()->SetLoginUser(nullptr);
    EXPECT_EQ(GetPrivateExternalAlerts("")->GetValue("Count").GetInt(), 0);
}

// Both lists rendered by a page template and loaded in headless chromium:
// subjects holding markup and a script element show as text in list order,
// and no script of theirs runs.
TEST_F(PrivateExternalAlertsTest, ListsRenderedByATemplateShowSubjectsAsText) {
    Alert("1", "<script>window.injected = 1</script>", "A", 50, 100);
    Alert("2", "<b>bold</b> & co", "B", 60, 300);
    NotifyMailData data;
    data.AppName = "App";
    data.AppUniqueID = "u1";
    data.Subject = "<img src=x onerror=\"window.injected = 2\">";
    data.Date = 1000;
    data.ReceivedTime = 1700000000;
    SetCleanUpTime(HGetCurrentTime());
    ASSERT_NE(AddExternalNotify(data), 0u);

    // The page reports on itself through its title: the injected value, the number of b and img
    // elements, then the subjects of both lists, parted by "|". Any subject taken as markup would
    // change one of the first three from 0.
    const std::string text =
        "<html><head><title>alerts</title><script>\n"
        "addEventListener('DOMContentLoaded', () => {\n"
        "  const texts = sel => Array.from(document.querySelectorAll(sel), e => e.textContent);\n"
        "  document.title = [window.injected || 0, document.getElementsByTagName('b').length,\n"
        "    document.getElementsByTagName('img').length, texts('#alerts li').join(';'),\n"
        "    texts('#notices li').join(';')].join('|');\n"
        "});\n"
        "</script></head><body><ul id=\"alerts\">\n"
        "'for each $a in $alerts\n"
        "<li>$a.Subject</li>\n"
        "'next\n"
        "</ul><ul id=\"notices\">\n"
        "'for each $n in $notices\n"
        "<li>$n.Subject</li>\n"
        "'next\n"
        "</ul></body></html>\n";
    const std::string templateFile = root_ + "/alerts.html";
    // The temporary stream closes at the end of the statement, so the whole template is on disk
    // before it is opened for loading.
    std::ofstream(templateFile, std::ios::binary) << text;
    HScript::Instance().Reset();
    HStdioFile file;
    ASSERT_TRUE(file.Open(templateFile.c_str(), HFile::ModeRead | HFile::TypeText));
    HScript::Instance().Load(&file);
    file.Close();
    HPrivateAlerts* alerts = GetPrivateAlerts("Library");
    alerts->SetValue("Sort", HValue("MTime"));  // the process-wide list may hold another key
    SetVariableObject("alerts", alerts);
    SetVariableObject("notices", GetPrivateExternalAlerts(""));
    // Capture is switched on and emptied before the run, so the text taken holds this page alone;
    // it is switched off again below so that later output is not held back.
    HPageOutput::Instance().SetCapture(true);
    HPageOutput::Instance().ClearCaptured();
    HScript::Instance().Run();
    const std::string page = HPageOutput::Instance().TakeCaptured().GetText();
    HPageOutput::Instance().SetCapture(false);
    HScript::Instance().Reset();
    // The template's own script tag is followed by a line break, so this text can only come from
    // the first alert's subject.
    EXPECT_EQ(page.find("<script>window"), std::string::npos) << page;

    REQUIRE_COMPONENT(test_components::HaveChromium(), "chromium");
    const std::string pageFile = root_ + "/page.html";
    std::ofstream(pageFile, std::ios::binary) << page;
    std::string dom;
    // Writing out the DOM escapes the title's text, so a subject that stayed plain text appears
    // here with "&lt;" and "&amp;".
    ASSERT_TRUE(test_components::ChromiumDom(pageFile, root_, &dom)) << "chromium did not finish";
    // MTime order: 300 before 100.
    EXPECT_NE(dom.find("<title>0|0|0|&lt;b&gt;bold&lt;/b&gt; &amp; co;"
                       "&lt;script&gt;window.injected = 1&lt;/script&gt;|"
                       "&lt;img src=x onerror=\"window.injected = 2\"&gt;</title>"),
              std::string::npos)
        << dom;
}

}  // namespace
