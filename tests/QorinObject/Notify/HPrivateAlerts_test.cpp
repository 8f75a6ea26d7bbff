// The alert lists of page templates over a logged-in user's stores: sort
// keys and their tie rules, "Reverse", the external list's unread filter,
// "Index" and "NotifyRows" limit, and the logged-out run.

#include "QorinObject/Notify/HPrivateAlerts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NotifyStoreSupport.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "db/HDBLibraryEntries.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

using notify_test::NotifyStoreTest;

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
    if (mtime == 0) alert->RemoveValue("MTime");
    return alert;
}

// The listed values of one property, in iteration order.
std::vector<std::string> Walk(HPrivateAlerts* list, const char* property) {
    std::vector<std::string> out;
    HIterator* it = list->GetIterator();
    while (it->HasNext()) {
        HObject* item = it->GetNext();
        out.push_back(item == nullptr ? "(gone)" : item->GetValue(property).GetText());
    }
    return out;
}

using Texts = std::vector<std::string>;

class PrivateAlertsTest : public NotifyStoreTest {};

TEST_F(PrivateAlertsTest, AlertsSortByKeyWithTheirTieRules) {
    Alert("1", "beta", "Same", 50, 100);
    Alert("2", "Alpha", "Same", 60, 300);
    Alert("3", "", "Other", 200, 0);
    HPrivateAlerts* list = GetPrivateAlerts("Library");
    EXPECT_EQ(list->GetSortKey(), 4);
    EXPECT_EQ(list->GetValue("count").GetInt(), 3);
    EXPECT_EQ(Walk(list, "OID"), (Texts{"2", "3", "1"})) << "MTime, CTime fallback: 300, 200, 100";
    list->SetInt("Reverse", 1);
    EXPECT_EQ(Walk(list, "OID"), (Texts{"1", "3", "2"}));
    list->SetValue("Reverse", HValue(0));

    list->SetValue("Sort", HValue("subject"));
    EXPECT_EQ(list->GetSortKey(), 6);
    EXPECT_EQ(Walk(list, "Subject"), (Texts{"beta", "Alpha", ""})) << "descending, empty last";
    list->SetValue("Sort", HValue("Creator"));
    EXPECT_EQ(Walk(list, "OID"), (Texts{"1", "2", "3"})) << "equal creators keep store order";
    list->SetValue("Sort", HValue("Title"));
    EXPECT_EQ(list->GetSortKey(), 0);
    EXPECT_EQ(Walk(list, "OID"), (Texts{"1", "2", "3"}));

    EXPECT_EQ(GetPrivateAlerts("Calendar")->GetValue("Count").GetInt(), 0);
    EXPECT_TRUE(list->GetValue("Other").IsEmpty());
    HIterator* it = list->GetIterator();
    EXPECT_EQ(it->HasNext(), 0);
    EXPECT_THROW(it->GetNext(), HToolsException);
    EXPECT_EQ(list->QueryType(HTYPE_COLLECTION), static_cast<HCollection*>(list));
    EXPECT_EQ(list->QueryType(HTYPE_TARGET), nullptr);

    // Nobody logged in: nothing, whatever the application.
    GetPrivateAlerts("Library");
    GetGeneralSystem()->SetLoginUser(nullptr);
    EXPECT_EQ(list->GetValue("Count").GetInt(), 0);
}

class PrivateExternalAlertsTest : public NotifyStoreTest {
protected:
    void Add(int n, const char* app = "App") {
        for (int i = 0; i < n; ++i) {
            NotifyMailData data;
            data.AppName = app;
            data.AppUniqueID.Format("%s%d", app, next_);
            data.Name.Format("N%d", next_ % 2);
            data.Date = 1000;
            data.ReceivedTime = 1700000000 + next_;
            ++next_;
            SetCleanUpTime(HGetCurrentTime());
            ASSERT_NE(AddExternalNotify(data), 0u);
        }
    }
    int next_ = 0;
};

TEST_F(PrivateExternalAlertsTest, UnreadNewestFirstWithinTheRowLimit) {
    Add(120);
    Add(2, "Other");
    FindNamedNotify("Other-Other121")->SetInt("Read", 1);
    HPrivateExternalAlerts* list = GetPrivateExternalAlerts("");
    EXPECT_EQ(list->GetSortKey(), 5);
    EXPECT_EQ(Walk(list, "AppUniqueID"), (Texts{"Other120", "App119", "App118", "App117", "App116"}))
        << "no TopPage: 5; read notices skipped";
    EXPECT_EQ(FindNamedNotify("Other-Other120")->GetValue("Index").GetInt(), 0);
    EXPECT_EQ(FindNamedNotify("App-App116")->GetValue("Index").GetInt(), 4);

    HObject* topPage = GetOrCreateChild(GetPersonalRoot(), "TopPage", HTYPE_TARGET, "Object");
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
    EXPECT_EQ(Walk(list, "AppUniqueID"), (Texts{"App119", "App117", "App118"}));
    list->SetValue("Sort", HValue("RTime"));

    GetGeneralSystem()->SetLoginUser(nullptr);
    EXPECT_EQ(GetPrivateExternalAlerts("")->GetValue("Count").GetInt(), 0);
}

}  // namespace
