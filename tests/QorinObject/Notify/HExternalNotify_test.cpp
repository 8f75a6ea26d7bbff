// The external notification settings and the per-user store: the key and
// replacement rule, reuse of retired objects, the clean-up limits, the
// settings' defaults and the allowed-domain rules; the stored notice read
// back from the SQLite file by the independent reader.

#include "QorinObject/Notify/HExternalNotify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NotifyStoreSupport.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "VESKTools/HDate.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using notify_test::CodeOf;
using notify_test::NotifyStoreTest;
using notify_test::QorinCodeOf;
using notify_test::Source;

// The fixed current time of these tests. Arrival and clean-up times are given relative to it, so
// the results do not depend on the real clock.
constexpr int32_t kNow = 1800000000;
constexpr int32_t kDay = 86400;

// The two times have different jobs: date decides whether a repeated notice replaces the stored
// one, while received is the arrival time that the index and the clean-up go by.
NotifyMailData Notice(const char* app, const char* unique, const char* url, int32_t date,
                      int32_t received, const char* subject = "S") {
    NotifyMailData data;
    data.AppName = app;
    data.AppVer = "1.0";
    data.AppUniqueID = unique;
    data.AppURL = url;
    data.Name = "Who";
    data.Subject = subject;
    data.Abstract = "Abstract";
    data.Date = date;
    data.ReceivedTime = received;
    data.IconURL = "icon.gif";
    return data;
}

// A collection that does not exist yet counts as empty, so tests can ask before anything has
// created it.
int32_t Count(HObject* object) {
    return object == nullptr ? 0 : AsCollection(object)->GetCount();
}

// Finds a retired notice by OID. It has no null check, unlike Count, so use it only once something
// has been retired.
HObject* LookupOld(uint32_t oid) { return AsCollection(GetOldNotifys())->Lookup(oid); }

class ExternalNotifyTest : public NotifyStoreTest {
protected:
    void SetUp() override {
        NotifyStoreTest::SetUp();
        HSetCurrentTime(kNow);
    }
    // n notices of application "A" that arrived days ago, unique IDs from
    // `first` on; the clean-up is kept from running while they are added.
    void AddOld(int32_t n, int32_t first, int32_t daysAgo) {
        for (int32_t i = 0; i < n; ++i) {
            // Marks a clean-up as just done. Another one within 300 seconds does nothing, so the
            // number of live notices stays exactly what the test asked for.
            SetCleanUpTime(HGetCurrentTime());
            const std::string id = "u" + std::to_string(first + i);
            // A higher ID arrives one second later, so ID order is age order: with 30 days, "u0"
            // arrives at kNow - 2592000 and "u999" 999 seconds after it. The clean-up tests rely
            // on this to know which notices go first.
            const int32_t t = kNow - daysAgo * kDay + first + i;
            ASSERT_NE(AddExternalNotify(Notice("A", id.c_str(), "", t, t)), 0u);
        }
    }
};

// The unique ID wins over the address, and the address is cut at "#". Without an application, or
// without both ID and address, the key is empty, which means that the notice cannot be stored.
TEST_F(ExternalNotifyTest, KeysFollowApplicationUniqueIDOrAddressWithoutFragment) {
    struct Case {
        const char* app;
        const char* unique;
        const char* url;
        const char* key;
    } cases[] = {
        {"App", "U1", "http://h/x#a", "App-U1"},
        {"App", "", "http://h/x#a", "App-http://h/x"},
        {"App", "", "http://h/x#b", "App-http://h/x"},
        {"App", "", "", ""},
        {"", "U1", "http://h/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(MakeExternalNotifyKey(Notice(c.app, c.unique, c.url, 1, 1)).GetText(), c.key)
            << c.app << "/" << c.unique << "/" << c.url;
    }
}

// A notice with a known key updates the existing object, and only if its date is strictly later.
// Arrival time does not count: all three repeats arrive after the first notice, but 999 and 1000
// leave the stored 1000 in place and only 1001 replaces it.
TEST_F(ExternalNotifyTest, RepeatedNoticesReplaceOnlyWhenNewer) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3") && !Source().empty(), "python3");
    const uint32_t oid = AddExternalNotify(Notice("App", "U1", "http://h/", 1000, kNow - 50, "First"));
    ASSERT_NE(oid, 0u);
    struct Case {
        int32_t date;
        const char* subject;
        const char* expected;
    } cases[] = {
        {999, "Older", "First"},
        {1000, "Equal", "First"},
        {1001, "Newer", "Newer"},
    };
    for (const Case& c : cases) {
        // The OID of the stored notice comes back even when the repeat is ignored, so the result
        // does not tell whether anything was replaced.
        EXPECT_EQ(AddExternalNotify(Notice("App", "U1", "http://h/", c.date, kNow - 10, c.subject)),
                  oid);
        EXPECT_STREQ(FindExternalNotify(oid)->GetValue("Subject").GetText(), c.expected) << c.subject;
    }
    EXPECT_EQ(Count(GetNotifys()), 1);
    // Re-indexed by the new arrival time, once.
    HObject* notice = FindExternalNotify(oid);
    // The index entry has to move with the arrival time. If the old entry stayed, the same notice
    // would be listed twice and the count would be 2.
    EXPECT_TRUE(ContainsNewNotify(kNow - 10, notice));
    EXPECT_FALSE(ContainsNewNotify(kNow - 50, notice));
    EXPECT_EQ(GetNewNotifys()->GetValue("Count").GetInt(), 1);
    EXPECT_TRUE(ContainsAppNewNotify("App", kNow - 10, notice));
    EXPECT_EQ(FindNamedNotify("App-U1"), notice);
    HString app, unique;
    GetExternalNotifyAppKey(notice, app, unique);
    EXPECT_STREQ(app.GetText(), "App");
    EXPECT_STREQ(unique.GetText(), "U1");

    // Fragments share a key: one notice for both addresses.
    const uint32_t a = AddExternalNotify(Notice("App", "", "http://h/p#1", 10, kNow - 5));
    // The second date is later, so its full address is stored with the fragment, while the key
    // part read back below stays without it.
    const uint32_t b = AddExternalNotify(Notice("App", "", "http://h/p#2", 20, kNow - 4));
    EXPECT_EQ(a, b);
    EXPECT_STREQ(FindExternalNotify(a)->GetValue("URL").GetText(), "http://h/p#2");
    GetExternalNotifyAppKey(FindExternalNotify(a), app, unique);
    EXPECT_STREQ(unique.GetText(), "http://h/p");
    // No key, no notice.
    EXPECT_EQ(CodeOf([] { AddExternalNotify(Notice("", "U", "http://h/", 1, kNow)); }), 502);

    // Read from the SQLite file, not from the objects in memory. CTime and MTime both hold the
    // notice's date, 1001, and RTime holds the arrival time.
    EXPECT_EQ(Stored({oid}), "oid " + std::to_string(oid) +
                                 "\nAppName=string App\nAppVer=string 1.0\nAppUniqueID=string U1\n"
                                 "URL=string http://h/\nName=string Who\nSubject=string Newer\n"
                                 "Data=string Abstract\nCTime=timestamp 1001\nMTime=timestamp 1001\n"
                                 "RTime=timestamp " + std::to_string(kNow - 10) +
                                 "\nIconURL=string icon.gif\nDelay=int 0\nKey=string App-U1\n");
}

// Retired notices move to "OldNotifys" with their values intact, and later notices take over those
// objects instead of creating new ones.
TEST_F(ExternalNotifyTest, CleanUpRetiresOldestAboveTheThresholdAndReusesObjects) {
    AddOld(999, 0, 30);
    // 301 seconds back is just beyond the 300-second pause, so the next run is allowed to work.
    SetCleanUpTime(kNow - 301);
    EXPECT_EQ(CleanUpExternalNotifys(), 0) << "999 live notices are never trimmed";
    // The time is recorded even though the run retired nothing.
    EXPECT_GE(GetCleanUpTime().GetInt(), kNow);

    // The thousandth live notice reaches the default limit, so the run below retires one and
    // leaves 999.
    AddOld(1, 999, 30);
    SetCleanUpTime(kNow - 301);
    HObject* oldest = FindNamedNotify("A-u0");
    ASSERT_NE(oldest, nullptr);
    // Taken before the run, because afterwards neither the key nor the live lookup finds this
    // notice.
    const uint32_t oldestID = oldest->GetOID();
    EXPECT_EQ(CleanUpExternalNotifys(), 1);
    EXPECT_EQ(FindNamedNotify("A-u0"), nullptr);
    EXPECT_EQ(FindExternalNotify(oldestID), nullptr);
    EXPECT_EQ(Count(GetOldNotifys()), 1);
    EXPECT_EQ(GetNewNotifys()->GetValue("Count").GetInt(), 999);
    EXPECT_EQ(AsTarget(LookupOld(oldestID))->GetRelation("NewNotifys"), nullptr);
    EXPECT_STREQ(LookupOld(oldestID)->GetValue("AppUniqueID").GetText(), "u0")
        << "values stay until reuse";

    // The next new notice takes the head of "OldNotifys".
    AddOld(21, 1000, 30);
    EXPECT_EQ(FindNamedNotify("A-u1000")->GetOID(), oldestID);
    EXPECT_EQ(Count(GetOldNotifys()), 0);
    const uint32_t nextOldest = FindNamedNotify("A-u1")->GetOID();
    SetCleanUpTime(kNow - 301);
    // Ten retirements take "u1" to "u10" and leave 1010, still above the limit; the rest has to
    // wait for later runs.
    EXPECT_EQ(CleanUpExternalNotifys(), 10) << "1020 live: at most 10 per run";
    EXPECT_EQ(CleanUpExternalNotifys(), 0) << "again within 300 seconds";
    EXPECT_EQ(GetNewNotifys()->GetValue("Count").GetInt(), 1010);
    EXPECT_EQ(Count(GetOldNotifys()), 10);
    EXPECT_EQ(FindNamedNotify("A-u10"), nullptr);
    EXPECT_NE(FindNamedNotify("A-u11"), nullptr);

    SetCleanUpTime(HGetCurrentTime());
    const uint32_t reused = AddExternalNotify(Notice("B", "n", "", kNow, kNow));
    // Retired objects are reused in the order they were retired, so the one that held "u1" comes
    // first and nine remain.
    EXPECT_EQ(reused, nextOldest);
    EXPECT_EQ(Count(GetOldNotifys()), 9);
    EXPECT_STREQ(FindExternalNotify(reused)->GetValue("AppName").GetText(), "B");
}

// Being over the limit is not enough: 1005 notices are live, but at two days old they are inside
// the three save days, so none may go.
TEST_F(ExternalNotifyTest, CleanUpKeepsNoticesWithinTheSaveDays) {
    SetNotifySaveDays(3);
    AddOld(1005, 0, 2);
    SetCleanUpTime(kNow - 301);
    EXPECT_EQ(CleanUpExternalNotifys(), 0) << "arrived within the save days";
}

TEST_F(ExternalNotifyTest, PersonalSettingsDefaults) {
    EXPECT_TRUE(IsUserNotifyOn());
    SetUserNotifyOn(false);
    EXPECT_FALSE(IsUserNotifyOn());
    // The switch is stored inverted, as a "do not use" flag. A user with no stored value therefore
    // counts as switched on.
    EXPECT_EQ(GetPersonalNotifyConfig()->GetValue("NoUseNotify").GetInt(), 1);
    SetUserNotifyOn(true);
    EXPECT_TRUE(IsUserNotifyOn());

    // A stored 0 for the days reads as 5 and a stored -1 for the number reads as 1000, while
    // usable values pass through unchanged.
    struct Case {
        const char* name;
        int32_t stored;
        int32_t read;
    } cases[] = {{"NotifySaveDays", 0, 5},      {"NotifySaveDays", 7, 7},
                 {"NotifySaveMaxNum", -1, 1000}, {"NotifySaveMaxNum", 20, 20}};
    for (const Case& c : cases) {
        GetPersonalNotifyConfig()->SetInt(c.name, c.stored);
        const int32_t read = std::string(c.name) == "NotifySaveDays" ? GetNotifySaveDays()
                                                                      : GetNotifySaveMaxNum();
        EXPECT_EQ(read, c.read) << c.name << " " << c.stored;
        // Reading has a side effect: the getter writes the corrected value back into the settings
        // object.
        EXPECT_EQ(GetPersonalNotifyConfig()->GetValue(c.name).GetInt(), c.read) << "stored";
    }
    GetPersonalNotifyConfig()->RemoveValue("NotifySaveDays");
    EXPECT_EQ(GetNotifySaveDays(), 5);
    // The setters apply the same correction before storing, so the unusable value never gets into
    // the object.
    SetNotifySaveDays(0);
    EXPECT_EQ(GetPersonalNotifyConfig()->GetValue("NotifySaveDays").GetInt(), 5);
    SetNotifySaveMaxNum(-1);
    EXPECT_EQ(GetPersonalNotifyConfig()->GetValue("NotifySaveMaxNum").GetInt(), 1000);

    // An empty value, not zero, stands for a clean-up time that was never set.
    EXPECT_TRUE(GetCleanUpTime().IsEmpty());
    SetCleanUpTime(1234);
    EXPECT_EQ(GetCleanUpTime().GetInt(), 1234);
}

TEST_F(ExternalNotifyTest, AllowedDomains) {
    EXPECT_TRUE(IsExternalNotifyAllowed()) << "no \"Notify\" object";
    EXPECT_TRUE(IsAllowDomainUnique("http://", "a.example", 0)) << "no list";
    const uint32_t first = AddAllowDomain("http://", "a.example");
    ASSERT_NE(first, 0u);
    EXPECT_STREQ(GetAllowDomainText(AsCollection(FindAllowDomains())->Lookup(first)).GetText(),
                 "http://a.example");
    // Scheme and host are both compared without regard to case, so this is the entry added above
    // and is refused.
    EXPECT_EQ(QorinCodeOf([] { AddAllowDomain("HTTP://", "A.EXAMPLE"); }), 15201);
    EXPECT_EQ(CodeOf([] { AddAllowDomain("http://", ""); }), 10204);
    EXPECT_EQ(CodeOf([] { AddAllowDomain("", "http://"); }), 10204) << "no host part";
    EXPECT_EQ(CodeOf([] { AddAllowDomain("https://", "/x"); }), 10204) << "no host part";
    const uint32_t second = AddAllowDomain("https://", "b.example");
    EXPECT_FALSE(IsAllowDomainUnique("https://", "B.example", 0));
    // The last argument names an entry to leave out of the comparison; 0 leaves out none. Without
    // it, an entry would collide with itself whenever it is edited.
    EXPECT_TRUE(IsAllowDomainUnique("https://", "B.example", second));
    EXPECT_EQ(QorinCodeOf([&] { ModifyAllowDomain(second, "http://", "a.EXAMPLE"); }), 15201);
    EXPECT_EQ(CodeOf([&] { ModifyAllowDomain(second, "http://", ""); }), 10204);
    EXPECT_EQ(CodeOf([&] { ModifyAllowDomain(second + 1000, "http://", "c"); }), 501);
    // Only the case changes here. It is accepted because the entry is not compared with itself.
    EXPECT_TRUE(ModifyAllowDomain(second, "https://", "B.example"));
    EXPECT_TRUE(RemoveAllowDomain(first));
    // Removing an entry that is already gone reports false and does not throw.
    EXPECT_FALSE(RemoveAllowDomain(first));
    EXPECT_EQ(Count(FindAllowDomains()), 1);

    SetExternalNotifyDenied(true);
    EXPECT_FALSE(IsExternalNotifyAllowed());
    SetExternalNotifyDenied(false);
    EXPECT_TRUE(IsExternalNotifyAllowed());

    // A page request by somebody who is not an administrator changes nothing.
    HServer server;
    // With a server set, the calls below count as page requests and need an administrator. The
    // same calls passed earlier because no server was set.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([] { AddAllowDomain("http://", "c.example"); }), 10104);
    EXPECT_EQ(CodeOf([&] { ModifyAllowDomain(second, "http://", "c.example"); }), 10104);
    EXPECT_EQ(CodeOf([&] { RemoveAllowDomain(second); }), 10104);
    EXPECT_EQ(CodeOf([] { SetExternalNotifyDenied(true); }), 10104);
    // The context holds a pointer to a local object, so it must be cleared before the test ends,
    // or later tests would find a dangling one.
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(Count(FindAllowDomains()), 1);
    EXPECT_TRUE(IsExternalNotifyAllowed());
}

}  // namespace
