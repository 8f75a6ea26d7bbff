// The shared calendar: the day view with the private-event rules, the event
// link, the keyword search and the banner lines.

#include "QorinObject/Schedule/HSharedCalendarMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HEventExport.h"
#include "QorinObject/Schedule/HScheduleAccess.h"
#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "TestComponents.h"
#include <fstream>
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "VESKTools/HFile.h"
#include "script/HScript.h"
#include "script/HScriptVariables.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A group whose "Users" relation holds the given IDs.
class FakeMembers : public HObject, public HCollection, public HIterator {
public:
    // The cast to HCollection has to come before the conversion to void*. With several base
    // classes the collection part lies at another address than the object, and the caller gets no
    // type to correct it by.
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t ContainsOID(uint32_t oid) override {
        return std::find(ids.begin(), ids.end(), oid) != ids.end() ? 1 : 0;
    }
    // The object is its own iterator, so two walks at once would share one state.
    HIterator* GetIterator() override { return this; }
    std::vector<uint32_t> ids;
};

class FakeGroup : public HTarget {
public:
    FakeGroup() : HTarget(nullptr) {}
    // Answers the one relation the group tests need, with the name in any case; other names give
    // null.
    HObject* GetRelation(const char* name) override {
        return HStrCmpNoCase(name, "Users") == 0 ? &members : nullptr;
    }
    FakeMembers members;
};

class FakeGroups : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    // Knows a single group, the one whose ID SetUp puts in gid. Other IDs, such as a plain user's,
    // are no group here.
    HObject* Lookup(uint32_t oid) override { return oid == gid ? &group : nullptr; }
    HIterator* GetIterator() override { return this; }
    uint32_t gid = 0;
    FakeGroup group;
};

// Stands in for the server's system object: it holds the logged-in user and hands out the "Groups"
// and "Users" collections, with no database, cookies of its own or temporary files to look after.
class TestSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "SCHEDULETEST"; }
    // The null check comes first because the name is compared right after it. Names other than the
    // two collections give null.
    HObject* GetObject(const char* name) override {
        if (name != nullptr && HStrCmpNoCase(name, "Groups") == 0) return &groups;
        if (name != nullptr && HStrCmpNoCase(name, "Users") == 0) return &userList;
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    FakeGroups groups;
    struct Users : HObject, HCollection, HIterator {
        void* QueryType(int32_t type) override {
            return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
        }
        HObject* Lookup(uint32_t oid) override {
            // A linear search over borrowed pointers. The targets belong to the test's store, so
            // this list must be filled again when the store is reloaded.
            for (HTarget* u : list) {
                if (u->GetOID() == oid) return u;
            }
            return nullptr;
        }
        HIterator* GetIterator() override { return this; }
        std::vector<HTarget*> list;
    } userList;
};

const HDate kDay(2012, 3, 1);

// Each test gets a memory store with a shared calendar under the root, four users A to D, and two
// made-up IDs: G, a group with members A and C, and F, a facility. Tests choose whose day is shown
// with "SID" and who is looking with Login, then read the result through map->Lookup, which
// answers a day, a search or a banner collection depending on the settings.
class SharedCalendarTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        // Server context and general objects are process-wide, so they are cleared before the
        // store and the system are set up, or state from an earlier test could leak in.
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        MemoryStoreTest::SetUp();
        system = std::make_unique<TestSystem>();
        map = static_cast<HSharedCalendarMap*>(db.CreateObject("SharedCalendarMap"));
        ASSERT_NE(map, nullptr);
        // The map hangs under the root by name, which lets the reload test fetch it again after
        // the store has been cleared.
        ASSERT_EQ(db.GetRoot()->SetObject("SharedCalendar", map), 1);
        // The IDs come from the store through NewEvent. Only the OID and a few fields of these
        // objects matter, so plain targets do as users.
        for (uint32_t* id : {&A, &B, &C, &D}) {
            HTarget* user = NewEvent();
            *id = user->GetOID();
            users.push_back(user);
        }
        // This copies the vector. A test that replaces the entries of users has to assign the list
        // again.
        system->userList.list = users;
        // No object is stored under G or F. G is known through FakeGroups and F only through the
        // "Facilities" lists of events.
        G = 9000;
        F = 9100;
        system->groups.gid = G;
        system->groups.group.members.ids = {A, C};
    }
    void TearDown() override {
        // Undoes the process-wide settings a test may have changed, also when an ASSERT ended it
        // early: the clock, the output capture and the address card provider, which in one test
        // refers to a local object.
        HSetCurrentTime(0);
        HPageOutput::Instance().SetCapture(false);
        SetAddressCardsProvider(nullptr);
        // The system holds pointers to users of the store, so it goes before the store is torn
        // down.
        system.reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        MemoryStoreTest::TearDown();
    }

    // Logs in the user with this OID. An ID that matches none leaves user null, which means nobody
    // is logged in.
    void Login(uint32_t id) {
        HTarget* user = nullptr;
        for (HTarget* u : users) {
            if (u->GetOID() == id) user = u;
        }
        system->SetLoginUser(user);
    }
    // Stores the IDs as an "Items" list under the given name. A failing ASSERT here leaves only
    // this helper, not the test that called it.
    void List(HCalendarEvent* event, const char* name, std::vector<uint32_t> ids) {
        auto* list = static_cast<HValues*>(db.CreateObject("Items"));
        ASSERT_EQ(event->SetObject(name, list), 1);
        for (uint32_t id : ids) list->Add(HValue(static_cast<int32_t>(id)));
    }
    // Creates a one-off event and files it in the calendar. priv, uid and facilities are written
    // only when given, so an ordinary event has no such fields. "Users" is stored even when
    // members is empty, which differs from an event with no list at all. The returned pointer
    // belongs to the store.
    HCalendarEvent* Spot(const char* detail, const HDateTime& start, const HDateTime& end,
                         std::vector<uint32_t> members, int priv = 0, uint32_t uid = 0,
                         std::vector<uint32_t> facilities = {}) {
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->Attach();
        event->SetString("Detail", detail);
        if (priv) event->SetInt("Private", 1);
        if (uid) event->SetInt("UID", static_cast<int32_t>(uid));
        List(event, "Users", members);
        if (!facilities.empty()) List(event, "Facilities", facilities);
        // Filed as stored, past the facility reservation checks: the views
        // list whatever the trees hold.
        map->HCalendarMap::AddSpotItem(start, end, event);
        return event;
    }
    // The titles the day view lists, sorted.
    std::set<std::string> Titles(const HDate& date) {
        // The cast is unchecked: it holds only while no search and no banner setting is active,
        // since those make Lookup return other collections.
        auto* day = static_cast<HCalendarCollection*>(map->Lookup(DateValue(date)));
        std::set<std::string> out;
        if (day == nullptr) return out;
        HIterator* it = day->GetIterator();
        while (it->HasNext()) out.insert(it->GetNext()->GetValue("Title").GetText());
        return out;
    }
    // Four events on kDay for the visibility table: a private one of A with times, a private one
    // of A without, a public one that also books facility F, and an untimed private one for group
    // G that B registered.
    void Standard() {
        const HTime ten(10, 0, 0, 0), eleven(11, 0, 0, 0), noon(12, 0, 0, 0), one(13, 0, 0, 0);
        Spot("p-timed", HDateTime(kDay, ten), HDateTime(kDay, eleven), {A}, 1, A);
        Spot("p-untimed", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A}, 1, A);
        Spot("public", HDateTime(kDay, noon), HDateTime(kDay, one), {A}, 0, A, {F});
        Spot("g-private", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {G}, 1, B);
    }

    std::unique_ptr<TestSystem> system;
    HSharedCalendarMap* map = nullptr;
    std::vector<HTarget*> users;
    uint32_t A = 0, B = 0, C = 0, D = 0, G = 0, F = 0;
};

// Each row picks an owner, a viewer and the "NoPrivate" setting and names the titles that must be
// listed. To someone else, a private event with times is listed as busy time, while one without
// times is left out. That is why B gets "p-timed" but not "p-untimed" on A's day.
TEST_F(SharedCalendarTest, DayViewVisibilityTable) {
    Standard();
    struct Row {
        const char* what;
        // Pointers let a row tell "nobody logged in" (null) from a user, and let the empty SID be
        // written as a pointer to none.
        uint32_t* sid;
        uint32_t* login;  // null: nobody logged in
        int noPrivate;
        std::set<std::string> titles;
    };
    uint32_t none = 0;
    // For G's untimed private event, C is let in as a group member and B as its registrant, while
    // D is neither and gets nothing. C sharing a group with A does not help on A's own day,
    // because those events list A and not G.
    const std::vector<Row> rows = {
        {"owner sees all", &A, &A, 0, {"p-timed", "p-untimed", "public"}},
        {"other user: busy time only", &A, &B, 0, {"p-timed", "public"}},
        {"group mate: not listed in the event", &A, &C, 0, {"p-timed", "public"}},
        {"nobody logged in", &A, nullptr, 0, {"p-timed", "public"}},
        {"NoPrivate hides timed private", &A, &B, 1, {"public"}},
        {"NoPrivate, owner", &A, &A, 1, {"p-timed", "p-untimed", "public"}},
        {"facility lists its events", &F, &B, 0, {"public"}},
        {"group member of a listed group", &G, &C, 0, {"g-private"}},
        {"registrant", &G, &B, 0, {"g-private"}},
        {"not in the group", &G, &D, 0, {}},
        {"empty SID lists every event", &none, &D, 0,
         {"p-timed", "p-untimed", "public", "g-private"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The value stays empty when the row's ID is 0, which is the case that lists every event.
        HValue sid;
        if (*row.sid != 0) sid.SetInt(static_cast<int32_t>(*row.sid));
        map->SetValue("SID", sid);
        // Settings stay on the map from row to row, so each row sets SID, "NoPrivate" and the
        // login anew.
        map->SetValue("NoPrivate", HValue(row.noPrivate));
        if (row.login == nullptr) {
            system->SetLoginUser(nullptr);
        } else {
            Login(*row.login);
        }
        EXPECT_EQ(Titles(kDay), row.titles);
    }
}

TEST_F(SharedCalendarTest, SettingsAndLookupModes) {
    // The viewer given as "LID" counts only together with "NoPrivate": after a 0 it reads empty,
    // and after it is given again and followed by a 1 it reads 5.
    map->SetValue("LID", HValue(5));
    map->SetValue("NoPrivate", HValue(0));
    EXPECT_TRUE(map->GetViewer().IsEmpty());
    map->SetValue("LID", HValue(5));
    map->SetValue("NoPrivate", HValue(1));
    EXPECT_EQ(map->GetViewer().GetInt(), 5);
    // A key that is a plain number instead of a date finds no day.
    EXPECT_EQ(map->Lookup(HValue(3)), nullptr);
    // A search text turns the same Lookup into a search. It needs a period, and none has been set
    // yet, so it is refused.
    map->SetValue("SearchText", HValue("x"));
    EXPECT_THROW(map->Lookup(DateValue(kDay)), HServerException);
    // From 2000-01-01 to 2020-01-01 is 7305 days, more than the 3660 a search may cover, so this
    // period is refused as well.
    map->SetValue("SearchSetDate", DateValue(HDate(2000, 1, 1)));
    map->SetValue("SearchEndDate", DateValue(HDate(2020, 1, 1)));
    EXPECT_THROW(map->Lookup(DateValue(kDay)), HServerException);
    EXPECT_EQ(map->GetObject("SearchItems"), &map->GetSearch().GetSearchItems());
    auto* list = static_cast<HValues*>(db.CreateObject("Items"));
    // A list is accepted as the "Users" filter and handed back as the same object, while a null
    // "Facilities" is answered with 0.
    EXPECT_EQ(map->SetObject("Users", list), 1);
    EXPECT_EQ(map->GetUsersFilter(), list);
    EXPECT_EQ(map->SetObject("Facilities", nullptr), 0);
}

// The arguments a page template would pass to "View", by position. at() throws on an index past
// the end, so a read beyond the given arguments shows up as a test failure.
class ViewArgs : public HVector {
public:
    std::vector<HValue> values;
    int32_t GetCount() override { return static_cast<int32_t>(values.size()); }
    const HValue& GetAt(int32_t i) override { return values.at(i); }
};

TEST_F(SharedCalendarTest, ViewItemOutput) {
    const HTime ten(10, 0, 0, 0), eleven(11, 0, 0, 0);
    // The title holds markup, so the output shows whether it is escaped.
    HCalendarEvent* priv = Spot("<b>&", HDateTime(kDay, ten), HDateTime(kDay, eleven), {A}, 1, A);
    HCalendarEvent* untimed =
        Spot("untimed", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A}, 1, A);
    map->SetValue("SID", HValue(static_cast<int32_t>(A)));
    Login(B);
    // Renders the day and returns one string for each listed item. The day is looked up again on
    // each call, so a changed login or setting takes effect.
    auto view = [&](const std::vector<HValue>& args) {
        auto* day = static_cast<HCalendarCollection*>(map->Lookup(DateValue(kDay)));
        ViewArgs vargs;
        vargs.values = args;
        std::vector<std::string> out;
        HIterator* it = day->GetIterator();
        while (it->HasNext()) {
            HObject* w = it->GetNext();
            // Capture is turned on and emptied before each item, which keeps the output of one
            // item out of the next one's string.
            HPageOutput::Instance().SetCapture(true);
            HPageOutput::Instance().ClearCaptured();
            w->Invoke("View", &vargs);
            out.push_back(HPageOutput::Instance().TakeCaptured().GetText());
        }
        return out;
    };
    const std::string id = std::to_string(A);
    // By position these are id, gid, date and bdate, then tp, bp and sp. Here tp and sp are empty,
    // and bp holds a quote and angle brackets to test the encoding in the link.
    std::vector<HValue> args = {HValue(id.c_str()), HValue("3"), HValue("da.2012.3.1"),
                                HValue("da.2012.3.1"), HValue(""), HValue("x\"><s>"),
                                HValue(""), HValue(1)};
    // B sees only busy time: no link, no title; the untimed one is not listed.
    EXPECT_EQ(view(args), std::vector<std::string>{"10:00<font size=\"-1\">\x81\x69\x94\xF1\x8C\xF6\x8A\x4A\x81\x6A</font><br>"});
    // The private mark is a setting (named in any case).
    map->SetValue("privatestring", HValue("(p)"));
    // The mark was set as "privatestring" and is still found, and the next line puts the usual
    // mark back under "PrivateString" for the checks that follow.
    EXPECT_EQ(view(args), std::vector<std::string>{"10:00<font size=\"-1\">(p)</font><br>"});
    map->SetValue("PrivateString", HValue("\x81\x69\x94\xF1\x8C\xF6\x8A\x4A\x81\x6A"));
    // As owner A gets both events in full, so the day now has two entries and each carries a link.
    Login(A);
    const std::string eid = std::to_string(priv->GetOID());
    auto out = view(args);
    // An ASSERT, because out[0] and out[1] are read next.
    ASSERT_EQ(out.size(), 2u);
    // The untimed event comes first. The link leaves out the empty tp and sp, percent-encodes the
    // quote and brackets in bp, and ends with bdate.
    EXPECT_EQ(out[0], "<li><a href=\"qorin.cgi?page=CalendarView&id=" + id +
                          "&gid=3&date=da.2012.3.1&eid=" + std::to_string(untimed->GetOID()) +
                          "&bp=x%22%3E%3Cs%3E&bdate=da.2012.3.1\" class=event>untimed"
                          "<font size=\"-1\">\x81\x69\x94\xF1\x8C\xF6\x8A\x4A\x81\x6A</font></a><br>");
    EXPECT_NE(out[1].find("eid=" + eid), std::string::npos);
    // The title's tag appears as entities after the time, and the check below makes sure no real
    // tag gets through.
    EXPECT_NE(out[1].find(">10:00&lt;b&gt;&<font"), std::string::npos) << out[1];
    EXPECT_EQ(out[1].find("<b>"), std::string::npos);
    // Fewer than four arguments: nothing.
    args.resize(3);
    // Both items are still walked, so the result is two empty strings and not an empty vector.
    EXPECT_EQ(view(args), (std::vector<std::string>{"", ""}));
}

// The attribute text is rebuilt from the names it knows, with each value in double quotes. onclick
// is dropped, reading ends at the ">" that would close the tag, and a double quote inside a value
// becomes &quot;.
TEST_F(SharedCalendarTest, SafeAttributesKeepsKnownOnes) {
    EXPECT_EQ(schedule_access::SafeAttributes("color=red size=\"2\" onclick=alert(1)"),
              "color=\"red\" size=\"2\"");
    EXPECT_EQ(schedule_access::SafeAttributes("class=\"a\"><script>"), "class=\"a\"");
    EXPECT_EQ(schedule_access::SafeAttributes("style='x\"y'"), "style=\"x&quot;y\"");
}

// Nine public meetings, three on each of 1 to 3 March, are searched with a row limit and then
// without one.
TEST_F(SharedCalendarTest, SearchPagesAndStops) {
    const HTime t(9, 0, 0, 0);
    for (int d = 1; d <= 3; ++d) {
        for (int i = 0; i < 3; ++i) {
            Spot("meeting", HDateTime(HDate(2012, 3, d), t), HDateTime(HDate(2012, 3, d), t), {A});
        }
    }
    // The title also contains the search word, but the event is private, has no times and belongs
    // to B, so A's search must not return it.
    Spot("secret meeting", HDateTime(HDate(2012, 3, 1), HTime()),
         HDateTime(HDate(2012, 3, 1), HTime()), {B}, 1, B);
    Login(A);
    // Upper case against lower-case titles: the search ignores case.
    map->SetValue("SearchText", HValue("MEETING"));
    map->GetSearch().GetSearchItems().Add(HValue("Title"));
    map->SetValue("SearchSetDate", DateValue(HDate(2012, 3, 1)));
    map->SetValue("SearchEndDate", DateValue(HDate(2012, 3, 3)));
    map->SetValue("Rows", HValue(5));
    map->SetValue("Position", HValue(0));
    auto* search = static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)));
    // With 5 rows from position 0 the search takes three meetings of 1 March and two of 2 March,
    // then stops. "IsNext" says that more follow, and the last date is the day where it stopped.
    EXPECT_EQ(search->GetValue("ItemCount").GetInt(), 5);
    EXPECT_EQ(search->GetValue("IsNext").GetInt(), 1);
    EXPECT_EQ(search->GetLastDate(), HDate(2012, 3, 2));
    int n = 0;
    HIterator* it = search->GetIterator();
    while (it->HasNext()) {
        HObject* w = it->GetNext();
        // Results come in date order: numbers 0 to 2 are on 1 March, 3 and 4 on 2 March.
        EXPECT_EQ(w->GetValue("SetDate").GetDate(), HDate(2012, 3, n < 3 ? 1 : 2));
        ++n;
    }
    EXPECT_EQ(n, 5);
    // All of it: 9 found (the other user's private event never), no more flag.
    map->SetValue("Rows", HValue(0));
    search = static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)));
    EXPECT_EQ(search->GetCount(), 9);
    EXPECT_EQ(search->GetValue("IsNext").GetInt(), 0);
    // A search that ran through the whole period leaves the last date one day past its end, 4
    // March for an end of 3 March.
    EXPECT_EQ(search->GetLastDate(), HDate(2012, 3, 4));
    // The position is read when the iterator is asked for, so the existing collection can be used
    // without another Lookup. A position equal to the count, 9, gives an empty walk; 10 lies
    // beyond it and throws.
    map->SetValue("Position", HValue(9));
    EXPECT_EQ(search->GetIterator()->HasNext(), 0);
    map->SetValue("Position", HValue(10));
    EXPECT_THROW(search->GetIterator(), HInvalidArgumentException);
}

class SharedBannerTest : public SharedCalendarTest {
protected:
    // A banner is an untimed event over several days of March 2012 with the "Banner" flag on the
    // event itself.
    void Banner(const char* detail, int from, int to) {
        HCalendarEvent* e = Spot(detail, HDateTime(HDate(2012, 3, from), HTime()),
                                 HDateTime(HDate(2012, 3, to), HTime()), {A});
        e->SetInt("Banner", 1);
    }
    // (title, "SetDate" day, "IsParagraph") of every banner.
    std::vector<std::string> Walk(int from, int to, int lineMode) {
        // Switches Lookup to banners. lineMode 1 packs banners that don't overlap onto shared
        // lines, and 0 gives each its own line.
        map->SetValue("GetBanners", HValue(1));
        map->SetValue("BannersSort", HValue(lineMode));
        map->SetValue("BannerSetDate", DateValue(HDate(2012, 3, from)));
        map->SetValue("BannerEndDate", DateValue(HDate(2012, 3, to)));
        auto* banners = static_cast<HBannerCalendarCollection*>(map->Lookup(DateValue(kDay)));
        std::vector<std::string> out;
        HIterator* it = banners->GetIterator();
        while (it->HasNext()) {
            HObject* w = it->GetNext();
            // "IsParagraph" belongs to the item GetNext has just returned, so it has to be read
            // before the next step. A 1 marks the last banner on its line.
            out.push_back(std::string(w->GetValue("Title").GetText()) + "@" +
                          std::to_string(w->GetValue("SetDate").GetDate().day) + "/" +
                          std::to_string(banners->GetValue("IsParagraph").GetInt()));
        }
        // Read once the walk is over and kept in the fixture, so a test can check it after Walk
        // returns.
        lineCount = banners->GetValue("LineCount").GetInt();
        return out;
    }
    int lineCount = 0;
};

TEST_F(SharedBannerTest, LinesAndRanges) {
    Banner("1-3", 1, 3);
    Banner("2-5", 2, 5);
    Banner("4-6", 4, 6);
    // 4-6 starts after 1-3 has ended, so both fit on the first line, and 1-3 has a 0 because
    // another banner follows it there. 2-5 overlaps both and takes the second line, which makes
    // two lines in all.
    EXPECT_EQ(Walk(1, 8, 1), (std::vector<std::string>{"1-3@1/0", "4-6@4/1", "2-5@2/1"}));
    EXPECT_EQ(lineCount, 2);
    // Without packing the banners come by start date, each ending its own line, so three lines are
    // counted.
    EXPECT_EQ(Walk(1, 8, 0), (std::vector<std::string>{"1-3@1/1", "2-5@2/1", "4-6@4/1"}));
    EXPECT_EQ(lineCount, 3);
    // The end date is not included; a banner met first inside the range is
    // shown from that day.
    EXPECT_EQ(Walk(1, 3, 0), (std::vector<std::string>{"1-3@1/1", "2-5@2/1"}));
    // Only 3 March is in this range. Both banners began earlier and are shown from the 3rd, and
    // 4-6 has not started yet.
    EXPECT_EQ(Walk(3, 4, 0), (std::vector<std::string>{"1-3@3/1", "2-5@3/1"}));
}

// Search and banner periods of up to 3660 days are walked; one day more is
// refused (search: 10404) or left empty (banners). Day counts from Python's
// datetime: 2012-03-01 + 3660 days = 2022-03-09.
TEST_F(SharedBannerTest, PeriodsLongerThan3660DaysAreNotWalked) {
    Banner("first", 1, 2);
    Login(A);
    map->SetValue("SearchText", HValue("first"));
    map->GetSearch().GetSearchItems().Add(HValue("Title"));
    map->SetValue("SearchSetDate", DateValue(HDate(2012, 3, 1)));
    map->SetValue("Rows", HValue(0));
    map->SetValue("Position", HValue(0));
    map->SetValue("SearchEndDate", DateValue(HDate(2022, 3, 9)));
    auto* search = static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)));
    // An event of two days gives two results, one for each day the search walks.
    EXPECT_EQ(search->GetCount(), 2);  // found on each of its two days
    map->SetValue("SearchEndDate", DateValue(HDate(2022, 3, 10)));
    try {
        // Called inside try, and not through EXPECT_THROW, because the code of the exception is
        // checked as well. ADD_FAILURE reports the case where nothing is thrown.
        map->Lookup(DateValue(kDay));
        ADD_FAILURE() << "a search over 3661 days was walked";
    } catch (const HServerException& x) {
        EXPECT_EQ(x.GetCode(), 10404);
    }
    map->SetValue("SearchText", HValue(""));
    // From here the same map answers banners, with their own pair of dates.
    map->SetValue("GetBanners", HValue(1));
    map->SetValue("BannersSort", HValue(0));
    map->SetValue("BannerSetDate", DateValue(HDate(2012, 3, 1)));
    const auto bannersUpTo = [&](const HDate& end) {
        map->SetValue("BannerEndDate", DateValue(end));
        auto* banners = static_cast<HBannerCalendarCollection*>(map->Lookup(DateValue(kDay)));
        int n = 0;
        // Walks to the end just to count; GetNext in the loop head moves on and its result is not
        // used.
        for (HIterator* it = banners->GetIterator(); it->HasNext(); it->GetNext()) ++n;
        return n;
    };
    // The banner is counted once although it covers two days, unlike in the search above. One day
    // more and the collection is empty, with no exception.
    EXPECT_EQ(bannersUpTo(HDate(2022, 3, 9)), 1);
    EXPECT_EQ(bannersUpTo(HDate(2022, 3, 10)), 0);
}

// Both banners cover 3 March, so the second can't follow the first on its line even in packed
// mode. A banner's last day counts as taken; compare 4-6 after 1-3 in LinesAndRanges, which do
// share a line.
TEST_F(SharedBannerTest, TouchingBannersTakeTwoLines) {
    Banner("1-3", 1, 3);
    Banner("3-4", 3, 4);
    EXPECT_EQ(Walk(1, 8, 1), (std::vector<std::string>{"1-3@1/1", "3-4@3/1"}));
    EXPECT_EQ(lineCount, 2);
}

TEST_F(SharedBannerTest, WrapperDateSpanAndTimeSpanKeepTheTreeItem) {
    Banner("3-9", 3, 9);
    map->SetValue("Days", HValue(7));
    // The banner runs from 3 to 9 March, but the range starts on the 5th, so it is met in the
    // middle.
    EXPECT_EQ(Walk(5, 12, 0).size(), 1u);
    // The map has one banner wrapper, and after the walk it still shows the last banner returned.
    HBannersEventWrapper& w = map->GetBannerWrapper();
    EXPECT_EQ(w.GetValue("SetDate").GetDate(), HDate(2012, 3, 5));
    // Counted from the shown start: 5, 6, 7, 8 and 9 March make five days.
    EXPECT_EQ(w.GetValue("DateSpan").GetInt(), 5);
    char text[32];
    // The return value is the length of the text; "3/5-3/9" has seven characters.
    EXPECT_EQ(w.FormatTimeSpan(text, sizeof text), 7);
    EXPECT_STREQ(text, "3/5-3/9");
    // The tree item keeps its own start date.
    ASSERT_NE(w.GetItem(), nullptr);
    // The later start is kept by the wrapper alone. Written into the tree item, it would change
    // the calendar itself, and the next view from 1 March would start the banner on the wrong day.
    EXPECT_EQ(w.GetItem()->start.date, HDate(2012, 3, 3));
    EXPECT_TRUE(w.GetTimeSpanValue().IsEmpty());
}

// The answer is 0 when the given day holds an event with this ID, and 1 for an unknown ID or for a
// day on which the event does not take place.
TEST_F(SharedCalendarTest, KeepOnPurge) {
    HCalendarEvent* e = Spot("x", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A});
    EXPECT_EQ(map->KeepOnPurge(DateValue(kDay), e->GetOID()), 0);
    EXPECT_EQ(map->KeepOnPurge(DateValue(kDay), e->GetOID() + 1000), 1);
    EXPECT_EQ(map->KeepOnPurge(DateValue(HDate(2012, 3, 2)), e->GetOID()), 1);
}

// Searches first for a repeated event, with and without "IDCheck", and then by company name
// through a fake address book in which one of the two books denies reading.
TEST_F(SharedCalendarTest, SearchIDCheckAndCompanyRule) {
    HCalendarEvent* daily = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
    daily->Attach();
    daily->SetString("Detail", "standup");
    List(daily, "Users", {A});
    // A repeating item, daily from 1 to 31 March at 9:00 to 9:15, so it takes place on each day of
    // the search period below.
    map->AddRegularItem(HDate(2012, 3, 1), HDate(2012, 3, 31), HTime(9, 0, 0, 0),
                        HTime(9, 15, 0, 0), kRepeatDay, 0, daily);
    HCalendarEvent* visit = Spot("visit", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A});
    visit->SetInt("CompanyID", 77);
    HCalendarEvent* open = Spot("call", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A});
    open->SetInt("CompanyID", 78);
    Login(A);
    map->SetValue("SearchSetDate", DateValue(HDate(2012, 3, 1)));
    map->SetValue("SearchEndDate", DateValue(HDate(2012, 3, 3)));
    // Adds a field to search in. The setting adds to the list, so "Title" is still searched when
    // "CompanyID" is added further down.
    map->SetValue("AddSearchItem", HValue("Title"));
    map->SetValue("SearchText", HValue("standup"));
    map->SetValue("IDCheck", HValue(1));
    auto* search = static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)));
    // With "IDCheck" an event counts once however many days it is found on. Without it the standup
    // is found on 1, 2 and 3 March, which gives the 3 below.
    EXPECT_EQ(search->GetCount(), 1);
    map->SetValue("IDCheck", HValue(0));
    EXPECT_EQ(static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)))->GetCount(), 3);

    // A fake address book: company 77 in a book that denies reading, 78 in
    // an open one; both named "Acme".
    std::vector<HTarget*> cards;
    // The order matters: the first card's book denies reading and the second's does not, and
    // Lookup below gives list[0] for company 77 and list[1] for 78.
    for (int deny : {1, 0}) {
        HTarget* book = NewEvent();
        HTarget* access = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(book->SetObject("Access", access), 1);
        access->SetInt("DenyRead", deny);
        HTarget* card = NewEvent();
        card->SetString("Name", "ACME Trading");
        ASSERT_EQ(card->SetRelation("Book", book, "Cards", 0), 1);
        cards.push_back(card);
    }
    struct Cards : HObject, HCollection, HIterator {
        void* QueryType(int32_t type) override {
            return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
        }
        HObject* Lookup(uint32_t oid) override {
            // Resolves just the two company IDs the events carry.
            return oid == 77 ? list[0] : oid == 78 ? list[1] : nullptr;
        }
        HIterator* GetIterator() override { return this; }
        std::vector<HTarget*> list;
    } fake;
    fake.list = cards;
    // The lambda refers to the local fake, so the provider must not be used after this test;
    // TearDown removes it. The cast fixes the return type to HObject*.
    SetAddressCardsProvider([&] { return static_cast<HObject*>(&fake); });
    map->SetValue("AddSearchItem", HValue("CompanyID"));
    // The text is compared with the name on the company's card, again without case: "acme" matches
    // "ACME Trading", while the titles "visit" and "call" do not contain it.
    map->SetValue("SearchText", HValue("acme"));
    search = static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)));
    // Both companies match by name, but the one in the book that denies reading gives no result,
    // so only the event of company 78 is left.
    ASSERT_EQ(search->GetCount(), 1);
    EXPECT_EQ(search->GetResults()[0].oid, open->GetOID());
}
// Covers what the export reads from an event and the codes it is refused with, for a private
// event, a repeating one, one with an empty member list and one without any list.
TEST_F(SharedCalendarTest, ExportGathersFieldsAndRefuses) {
    const HTime ten(10, 0, 0, 0), eleven(11, 0, 0, 0);
    // Private to A, with a group and an ID that belongs to nobody among the members, to show which
    // of them reach the export.
    HCalendarEvent* e = Spot("talk", HDateTime(kDay, ten), HDateTime(HDate(2012, 3, 2), eleven),
                             {A, G, 4242}, 1, A);
    e->SetString("Event", "Mtg");
    e->SetString("Memo", "m");
    HCalendarEvent* repeating = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
    repeating->Attach();
    List(repeating, "Users", {B});
    // Repeats every two weeks with value 4, from 1 March to 1 April.
    map->AddRegularItem(HDate(2012, 3, 1), HDate(2012, 4, 1), ten, eleven, kRepeatTwoWeek, 4,
                        repeating);
    HCalendarEvent* empty = Spot("nobody", HDateTime(kDay, ten), HDateTime(kDay, ten), {});
    // No "Users" list is set at all, which is refused with another code than the empty list of the
    // event above.
    HCalendarEvent* bare = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
    bare->Attach();
    map->AddSpotItem(HDateTime(kDay, ten), HDateTime(kDay, ten), bare);

    HEventExportFields f;
    Login(B);
    // B may see A's private event as busy time only, so the export is refused. The call is made
    // twice, first for the exception type and then for its code.
    EXPECT_THROW(GatherEventFields(map, 7, e->GetOID(), kDay, f), HServerException);
    try {
        GatherEventFields(map, 7, e->GetOID(), kDay, f);
    } catch (const HServerException& x) {
        EXPECT_EQ(x.GetCode(), 14304);
    }
    Login(A);
    GatherEventFields(map, 7, e->GetOID(), kDay, f);
    // The ID in the export is the number the caller passes, 7, and not the event's OID.
    EXPECT_EQ(f.eventID, 7u);
    EXPECT_EQ(f.eventWord, "Mtg");
    EXPECT_EQ(f.detail, "talk");
    EXPECT_EQ(f.memo, "m");
    EXPECT_EQ(f.startDate, kDay);
    EXPECT_EQ(f.startTime, ten);
    EXPECT_EQ(f.endDate, HDate(2012, 3, 2));
    EXPECT_EQ(f.endTime, eleven);
    EXPECT_EQ(f.repeating, 0);
    EXPECT_EQ(f.isPrivate, 1);
    // Group and unknown IDs are left out.
    ASSERT_EQ(f.members.size(), 1u);
    EXPECT_EQ(f.members[0]->GetOID(), A);

    // The same field record is used again, so values of the first event must be overwritten, such
    // as repeating going from 0 to 1.
    GatherEventFields(map, 8, repeating->GetOID(), HDate(2012, 3, 15), f);
    EXPECT_EQ(f.repeating, 1);
    EXPECT_EQ(f.repeatKind, -1);  // "twoweek" has no vCalendar rule
    EXPECT_EQ(f.repeatValue, 4);
    EXPECT_EQ(f.hasRepeatEnd, 1);
    EXPECT_EQ(f.repeatEnd, HDate(2012, 4, 1));
    // The day asked for was 15 March, yet the start date is that of the repeat rule, 1 March.
    EXPECT_EQ(f.startDate, HDate(2012, 3, 1));

    // Returns the code of the refusal, or 0 when the export goes through, so a missing exception
    // also shows as a wrong number.
    auto code = [&](uint32_t oid) {
        try {
            GatherEventFields(map, 1, oid, kDay, f);
        } catch (const HServerException& x) {
            return x.GetCode();
        }
        return 0;
    };
    // An empty member list gives 14309. An event without a list and an OID that is not in the
    // calendar both give 501.
    EXPECT_EQ(code(empty->GetOID()), 14309);
    EXPECT_EQ(code(bare->GetOID()), 501);
    EXPECT_EQ(code(e->GetOID() + 5000), 501);
    // The numbers are the kinds' positions in stored order, with "twoweek", position 2, left out
    // as -1. Names are compared with case here, so "Day" is unknown, unlike in RepeatRuleText.
    for (auto [type, kind] : std::vector<std::pair<const char*, int>>{
             {"day", 0}, {"weekday", 9}, {"week", 1}, {"1stweek", 3}, {"2ndweek", 4},
             {"3rdweek", 5}, {"4thweek", 6}, {"lastweek", 7}, {"month", 8}, {"twoweek", -1},
             {"Day", -1}}) {
        EXPECT_EQ(ExportRepeatKind(type), kind) << type;
    }
}

TEST_F(SharedCalendarTest, EventLinkQueryUsesTheShiftedClock) {
    int32_t stamp = 0;
    ASSERT_EQ(HMakeTime(stamp, 2012, 3, 1, 12, 0, 0), 1);
    // Sets the process clock to noon on 1 March 2012, from which bdate in the link is taken.
    // TearDown sets it back.
    HSetCurrentTime(stamp);
    // Stands in for reading an event's fields and sets the start date alone, so RP and bn come out
    // as 0.
    auto reader = [](HEventExportFields& f) {
        f.startDate = HDate(2012, 4, 2);
        return true;
    };
    HString out;
    system->SetLoginUser(nullptr);
    // The link needs a user for its id, so without a login the result is 0.
    EXPECT_EQ(BuildEventLinkQuery(reader, out), 0);
    Login(A);
    ASSERT_EQ(BuildEventLinkQuery(reader, out), 1);
    // date is the event's start and bdate the current day. gid is 0 because A has no "Group"
    // relation yet.
    EXPECT_STREQ(out.GetText(), ("id=" + std::to_string(A) +
                                 "&gid=0&date=da.2012.4.2&bdate=da.2012.3.1&RP=0&bn=0").c_str());
    HTarget* group = NewEvent();
    // Now that A has a group, its OID appears as gid.
    ASSERT_EQ(users[0]->SetRelation("Group", group, "Members", 0), 1);
    auto banner = [](HEventExportFields& f) {
        f.startDate = HDate(2012, 4, 2);
        f.repeating = 1;
        f.banner = 1;
        return true;
    };
    ASSERT_EQ(BuildEventLinkQuery(banner, out), 1);
    EXPECT_NE(std::string(out.GetText()).find("&gid=" + std::to_string(group->GetOID()) + "&"),
              std::string::npos);
    EXPECT_NE(std::string(out.GetText()).find("RP=1&bn=1"), std::string::npos);
    // The reader reports success but leaves the start date empty, and no link is built without
    // one.
    EXPECT_EQ(BuildEventLinkQuery([](HEventExportFields&) { return true; }, out), 0);
}

TEST_F(SharedCalendarTest, SearchPositionsOverManyResults) {
    const HTime t(9, 0, 0, 0);
    // Three events on each of 15 days, 45 in all.
    for (int d = 1; d <= 15; ++d) {
        for (int i = 0; i < 3; ++i) {
            Spot("review", HDateTime(HDate(2012, 3, d), t), HDateTime(HDate(2012, 3, d), t), {A});
        }
    }
    Login(A);
    map->SetValue("AddSearchItem", HValue("Title"));
    map->SetValue("SearchText", HValue("review"));
    map->SetValue("SearchSetDate", DateValue(HDate(2012, 3, 1)));
    map->SetValue("SearchEndDate", DateValue(HDate(2012, 3, 31)));
    map->SetValue("Rows", HValue(20));
    // Rows 40 to 59 are asked for and only 45 exist, so the search runs to the end, "IsNext" is 0
    // and the walk returns the last five.
    map->SetValue("Position", HValue(40));
    auto* search = static_cast<HCalendarSearchCollection*>(map->Lookup(DateValue(kDay)));
    EXPECT_EQ(search->GetCount(), 45);
    EXPECT_EQ(search->GetValue("IsNext").GetInt(), 0);
    int n = 0;
    for (HIterator* it = search->GetIterator(); it->HasNext(); it->GetNext()) ++n;
    EXPECT_EQ(n, 5);
    // One past the count of 45 is refused; a position of 45 would still be accepted, as
    // SearchPagesAndStops shows with 9 of 9.
    map->SetValue("Position", HValue(46));
    EXPECT_THROW(search->GetIterator(), HInvalidArgumentException);
}
TEST_F(SharedCalendarTest, ViewItemAsAnHtmlParserReadsIt) {
    // Checked before any event is made, since the page can't be judged without the parser.
    if (!test_components::HavePython("html.parser,urllib.parse")) GTEST_SKIP() << "python3 with html.parser and urllib.parse missing";
    const HTime ten(10, 0, 0, 0), eleven(11, 0, 0, 0), noon(12, 0, 0, 0);
    HCalendarEvent* open =
        Spot("a<b>&c", HDateTime(kDay, ten), HDateTime(kDay, eleven), {A, B});
    Spot("hidden", HDateTime(kDay, noon), HDateTime(kDay, noon), {A}, 1, A);
    // Same hours as the first event and the same user A, which brings up the conflict mark.
    Spot("overlap", HDateTime(kDay, ten), HDateTime(kDay, eleven), {A});
    map->SetValue("SID", HValue(static_cast<int32_t>(A)));
    Login(B);
    ViewArgs args;
    // Each argument holds a character that matters in a URL or in HTML: a space, "&" and "=", a
    // quote, "<". The last one mixes a known attribute with an event handler, and only the handler
    // must vanish.
    args.values = {HValue("1 2"),        HValue("g&x=1"), HValue("da.2012.3.1"),
                   HValue("da.2012.3.1"), HValue("t\"p"), HValue(""),
                   HValue("s<"),          HValue(1),       HValue("color=red onclick=x()")};
    auto* day = static_cast<HCalendarCollection*>(map->Lookup(DateValue(kDay)));
    HPageOutput::Instance().SetCapture(true);
    HPageOutput::Instance().ClearCaptured();
    // All items go into one capture here, because the parser reads them as a single page.
    for (HIterator* it = day->GetIterator(); it->HasNext();) it->GetNext()->Invoke("View", &args);
    const std::string page = HPageOutput::Instance().TakeCaptured().GetText();
    HPageOutput::Instance().SetCapture(false);
    // The process ID in the name keeps test programs that run at the same time from overwriting
    // each other's file.
    const std::string file = "/tmp/view_item_" + std::to_string(getpid()) + ".html";
    std::ofstream(file, std::ios::binary) << page;
    const std::string parsed = RunCommand("python3 " + SourceDir() +
                                          "/tests/QorinObject/Schedule/view_item_parse.py " + file);
    // Deleted before the checks, so a failing one leaves no file behind.
    std::remove(file.c_str());
    const std::string eid = std::to_string(open->GetOID());
    const std::string x = "\xC3\x97";  // "×" after decoding, as UTF-8
    // The private mark in UTF-8, as the parser prints it; the page itself carries it in CP932.
    const std::string priv = "\xEF\xBC\x88\xE9\x9D\x9E\xE5\x85\xAC\xE9\x96\x8B\xEF\xBC\x89";
    // Parameters in their order, values decoded back to what the template
    // passed; "bp" is left out while empty.
    EXPECT_NE(parsed.find("A event qorin.cgi page=CalendarView id=1 2 gid=g&x=1 "
                          "date=da.2012.3.1 eid=" + eid + " tp=t\"p sp=s< bdate=da.2012.3.1\n"),
              std::string::npos)
        << parsed;
    // The overlapping event is preceded by the conflict mark; the hidden one
    // shows busy time only, with no anchor.
    EXPECT_NE(parsed.find("IN 10:00a<b>&c+"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("OUT " + x), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("OUT 12:00\nOUT " + priv), std::string::npos) << parsed;
    // The title of the private event must not reach B in any form, not even as text.
    EXPECT_EQ(parsed.find("hidden"), std::string::npos) << parsed;
    EXPECT_EQ(parsed.find("TAG"), std::string::npos) << parsed;
    EXPECT_EQ(page.find("onclick"), std::string::npos) << page;
}

// The day of one owner is read from the map's index of recent days once a
// day was asked for twice; every listing must equal the plain reading of the
// day (every item of the day, in order, tested by the listing rule), also
// after members, private flags and tree entries change.
TEST_F(SharedCalendarTest, IndexedDaysListWhatAPlainReadingLists) {
    // Compares two ways of listing a day, plain and viewed, for many owners and viewers, and does
    // so again after each kind of change, so an index that misses a change shows up as a
    // difference.
    const HTime t9(9, 0, 0, 0), t10(10, 0, 0, 0), t11(11, 0, 0, 0);
    const HDate next(2012, 3, 2);
    std::vector<HCalendarEvent*> events;
    // A spread of owners, times and flags, one-off and weekly (Thursday,
    // 1 March 2012 is one).
    const std::vector<std::vector<uint32_t>> owners = {{A}, {B}, {A, B}, {C}, {G}, {A, A}, {}, {D, A}};
    // The remainders by 8, 3, 5 and 2 mix owners, times, filing and privacy. An owner list can be
    // empty, name A twice, or hold the group.
    for (size_t i = 0; i < 24; ++i) {
        const auto& who = owners[i % owners.size()];
        const HTime start = i % 3 == 0 ? HTime() : (i % 3 == 1 ? t9 : t10);
        const HTime end = i % 3 == 0 ? HTime() : t11;
        const std::string name = "e" + std::to_string(i);
        // Holds for i = 4, 9, 14 and 19: these four are filed as repeating items with no end date,
        // and the other twenty are one-off events.
        if (i % 5 == 4) {
            auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
            event->Attach();
            event->SetString("Detail", name.c_str());
            List(event, "Users", who);
            if (i % 2 == 0) event->SetInt("Private", 1);
            map->AddRegularItem(HDate(2012, 2, 1), HDate(), start, end, 4, 4, event);
            events.push_back(event);
        } else {
            // Events 0, 7 and 21 start on 28 February and every fourth one ends on 2 March, so
            // several reach into kDay from outside or run on past it.
            events.push_back(Spot(name.c_str(), HDateTime(i % 7 == 0 ? HDate(2012, 2, 28) : kDay, start),
                                  HDateTime(i % 4 == 0 ? next : kDay, end), who, i % 2, 0,
                                  i % 6 == 0 ? std::vector<uint32_t>{F} : std::vector<uint32_t>{}));
        }
    }
    // The plain reading: the calendar's whole day, each item by the rule.
    auto plain = [&](uint32_t sid, const HDate& date) {
        map->SetValue("SID", HValue(static_cast<int32_t>(sid)));
        // The base class Lookup is called by name to get the whole day, past the shared map's own
        // listing and its index.
        auto* day = static_cast<HCalendarCollection*>(map->HCalendarMap::Lookup(DateValue(date)));
        std::vector<uint32_t> out;
        HPtrList& list = day->GetDayList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HCalendarItem*>(list.GetNext(pos));
            HPersist* event = hbtree::FetchItemObject(item, &db);
            // IsListed goes by the SID set above and the current login, so both must be the same
            // when viewed is called for the comparison.
            if (event != nullptr && map->IsListed(item, event)) out.push_back(item->oid);
        }
        return out;
    };
    // The listing under test, through the shared map's own Lookup. It returns the OIDs in list
    // order, so a wrong order fails as well as a wrong set.
    auto viewed = [&](uint32_t sid, const HDate& date) {
        map->SetValue("SID", HValue(static_cast<int32_t>(sid)));
        auto* day = static_cast<HCalendarCollection*>(map->Lookup(DateValue(date)));
        std::vector<uint32_t> out;
        for (HPosition pos = day->GetDayList().GetHeadPosition(); pos != nullptr;) {
            out.push_back(static_cast<HCalendarItem*>(day->GetDayList().GetNext(pos))->oid);
        }
        return out;
    };
    auto compareAll = [&](const char* stage) {
        SCOPED_TRACE(stage);
        // Two days, three logins, seven SIDs and three rounds make 126 listings in each stage.
        // 12345 is an ID that no event names.
        for (const HDate& date : {kDay, next}) {
            for (uint32_t login : {A, B, C}) {
                Login(login);
                for (uint32_t sid : {A, B, C, D, G, F, 12345u}) {
                    // Three times: the second and third come from the index.
                    const std::vector<uint32_t> expected = plain(sid, date);
                    for (int round = 0; round < 3; ++round) {
                        ASSERT_EQ(viewed(sid, date), expected)
                            << "sid " << sid << " login " << login << " round " << round;
                    }
                }
            }
        }
    };
    compareAll("as built");
    Login(A);
    map->SetValue("SID", HValue(static_cast<int32_t>(C)));
    // Asked after compareAll, so C's day is already in the index and the change below has to get
    // past it.
    const size_t before = viewed(C, kDay).size();
    // A member added to a stored list in place.
    auto* members = static_cast<HValues*>(events[0]->GetObject("Users"));
    // Added straight to the stored list, without setting "Users" on the event again. Event 0 is
    // public and runs from 28 February to 2 March, so C's list for kDay grows by exactly one.
    members->Add(HValue(static_cast<int32_t>(C)));
    EXPECT_EQ(viewed(C, kDay).size(), before + 1);
    compareAll("member added");
    // A private flag changed, an event removed, an event added.
    events[3]->SetInt("Private", 0);
    compareAll("private flag changed");
    // Event 1 is B's one-off event on kDay, so it must vanish from B's listing.
    ASSERT_EQ(map->RemoveEntry(DateValue(kDay), events[1]->GetOID()), 1);
    compareAll("event removed");
    Spot("late", HDateTime(kDay, t9), HDateTime(kDay, t10), {C});
    compareAll("event added");
    // The store cleared and opened again: the map is loaded anew.
    ASSERT_EQ(db.CommitAndReload(0), 1);
    // The reload leaves the earlier pointers stale, so the map is fetched from the root and the
    // users are loaded by their IDs. The events vector is not used after this.
    map = static_cast<HSharedCalendarMap*>(db.GetRoot()->GetObject("SharedCalendar"));
    ASSERT_NE(map, nullptr);
    users.clear();
    for (uint32_t id : {A, B, C, D}) users.push_back(static_cast<HTarget*>(db.Load(id)));
    // The system has its own copy of the pointers, and Lookup and Login must work with the newly
    // loaded users.
    system->userList.list = users;
    compareAll("reloaded");
}

// The day of one user rendered by a page template (one link per listed
// event through the wrapper's "View") and loaded in headless chromium: the
// DOM holds one a.event per visible event, none for the private event the
// viewer may not see, and the escaped title as text.
TEST_F(SharedCalendarTest, DayPageShownByChromium) {
    const HTime ten(10, 0, 0, 0), eleven(11, 0, 0, 0), noon(12, 0, 0, 0), one(13, 0, 0, 0);
    // The four events cover the cases for viewer B on A's day: shared with B, private with times,
    // public without times, and private without times.
    Spot("<b>&", HDateTime(kDay, ten), HDateTime(kDay, eleven), {A, B});
    Spot("hidden", HDateTime(kDay, noon), HDateTime(kDay, one), {A}, 1, A);
    Spot("all day", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A});
    Spot("hidden all day", HDateTime(kDay, HTime()), HDateTime(kDay, HTime()), {A}, 1, A);
    map->SetValue("SID", HValue(static_cast<int32_t>(A)));
    Login(B);

    const std::string dir = "/tmp/shared_page_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string id = std::to_string(A);
    // A template whose lines starting with a single quote are script: they go through the day and
    // call "View" for each event inside a div. The page's own script then writes four fields into
    // the title, split by "|": the number of anchors, the number of b elements, the link texts and
    // the row texts. The title is thus all that has to be read from the DOM.
    const std::string text =
        "<html><head><meta charset=\"Shift_JIS\"><title>day</title><script>\n"
        "addEventListener('DOMContentLoaded', () => {\n"
        "  const links = Array.from(document.querySelectorAll('a.event'), a => a.textContent);\n"
        "  const rows = Array.from(document.querySelectorAll('#day div'), d => d.textContent.trim());\n"
        "  document.title = [document.querySelectorAll('a').length,\n"
        "    document.getElementsByTagName('b').length, links.join(';'), rows.join(';')].join('|');\n"
        "});\n"
        "</script></head><body><div id=\"day\">\n"
        "'$d = da.2012.3.1\n"
        "'for each $w in $cal.$d\n"
        "<div>\n"
        "'$w.View " + id + " 3 da.2012.3.1 da.2012.3.1\n"
        "</div>\n"
        "'next\n"
        "</div></body></html>\n";
    const std::string templateFile = dir + "/day.html";
    std::ofstream(templateFile, std::ios::binary) << text;
    // The script object is shared by the whole process, so it is cleared before loading and again
    // after the run.
    HScript::Instance().Reset();
    HStdioFile file;
    ASSERT_TRUE(file.Open(templateFile.c_str(), HFile::ModeRead | HFile::TypeText));
    HScript::Instance().Load(&file);
    file.Close();
    // Gives the template the map as $cal, so "$cal.$d" looks up the day just as Titles does.
    SetVariableObject("cal", map);
    HPageOutput::Instance().SetCapture(true);
    HPageOutput::Instance().ClearCaptured();
    HScript::Instance().Run();
    const std::string page = HPageOutput::Instance().TakeCaptured().GetText();
    HPageOutput::Instance().SetCapture(false);
    HScript::Instance().Reset();
    // Checked on the raw output, so the escaping is tested even where chromium is missing. The "+"
    // follows the title of the event with two users, and "all day" with one user has none.
    ASSERT_NE(page.find("class=event>10:00&lt;b&gt;&+</a>"), std::string::npos) << page;

    const bool have = test_components::HaveChromium();
    // The folder is removed here because the next line may end the test.
    if (!have) std::system(("rm -rf '" + dir + "'").c_str());
    REQUIRE_COMPONENT(have, "chromium");
    const std::string pageFile = dir + "/page.html";
    std::ofstream(pageFile, std::ios::binary) << page;
    std::string shown;
    const bool ended = test_components::ChromiumDom(pageFile, dir, &shown);
    // Removed before the ASSERT, so a browser that did not finish leaves nothing behind; the DOM
    // text is already in shown.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_TRUE(ended) << "chromium did not finish";
    // Two anchors, both a.event (the all-day one first); no <b> element;
    // the hidden timed event as busy time with the private mark (UTF-8 in
    // the DOM), the hidden all-day one not at all.
    const std::string priv = "\xEF\xBC\x88\xE9\x9D\x9E\xE5\x85\xAC\xE9\x96\x8B\xEF\xBC\x89";
    // Two links and no b element. The third row, 12:00 with the mark, is missing among the link
    // texts because busy time has no anchor. The title is read as serialized HTML, so "&" appears
    // as &amp; in it.
    EXPECT_NE(shown.find("<title>2|0|all day;10:00&lt;b&gt;&amp;+|all day;10:00&lt;b&gt;&amp;+;12:00" +
                         priv + "</title>"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("hidden"), std::string::npos) << shown;
}
}  // namespace

// Follows one event through the whole export: gathered from the calendar, turned into a record,
// written as vCalendar text.
TEST_F(SharedCalendarTest, ExportedEventAsVCalendarText) {
    const HTime ten(10, 0, 0, 0), eleven(11, 0, 0, 0);
    // Of the three members G is a group and is left out, so two ATTENDEE lines are expected. The
    // private flag becomes CLASS:PRIVATE.
    HCalendarEvent* e = Spot("talk", HDateTime(kDay, ten), HDateTime(kDay, eleven), {A, G, B}, 1, A);
    e->SetString("Event", "Mtg");
    // Quotes inside a name must be doubled in the quoted CN value.
    users[0]->SetString("Name", "Taro \"T\"");
    users[0]->SetString("Mail", "taro@example.jp");
    // No mail address is set for this user, so the line ends after "RSVP=TRUE:" with no MAILTO.
    users[1]->SetString("Name", "Jiro");
    Login(A);
    HEventExportFields fields;
    GatherEventFields(map, 31, e->GetOID(), kDay, fields);
    HVCalendarRecord record;
    FillVCalendarRecord(fields, record);
    HString out;
    ASSERT_EQ(WriteVCalendar(record, out), 1);
    const std::string text = out.GetText();
    // The line breaks before and after make each entry match whole lines, so extra text at either
    // end would fail. The two attendees are in one entry to fix their order.
    for (const char* line :
         {"\r\nUID:31\r\n", "\r\nX-VK-EVENT;ENCODING=QUOTED-PRINTABLE:Mtg\r\n",
          "\r\nSUMMARY;ENCODING=QUOTED-PRINTABLE:talk\r\n", "\r\nDTSTART:20120301T100000 \r\n",
          "\r\nDTEND:20120301T110000 \r\n", "\r\nCLASS:PRIVATE\r\n",
          "\r\nATTENDEE;CN=\"Taro \"\"T\"\"\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:"
          "MAILTO:taro@example.jp\r\n"
          "ATTENDEE;CN=\"Jiro\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    // The event does not repeat, so no repeat line may be written.
    EXPECT_EQ(text.find("X-VK-DTLOOP"), std::string::npos);
}
