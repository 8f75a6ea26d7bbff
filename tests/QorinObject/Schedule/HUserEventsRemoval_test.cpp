// Removing a deleted user's schedule events over a real data tree: five
// users and a group, a Calendar store with 250 one-off and 30 repeating
// events, follow entries in the message pool, a report drafted from an
// event, and the removed user's notices and follow notices. The stored
// result is read back by an independent SQLite reader
// (user_events_check.py); a deadline and a kill between batches must leave
// what a run without them leaves.

#include "QorinObject/Schedule/HUserEventsRemoval.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "QorinObject/Message/HEventFollows.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HFollowNotifyItems.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "system/HQorinException.h"

namespace {

using pool_test::Collection;
using pool_test::Vector;

// Who an event lists besides the removed user (kOther: not the removed user
// alone; half of them list the removed user too).
enum class Members { kAlone, kWithUnknown, kWithGroup, kOther };

struct Planned {
    uint32_t oid = 0;
    Members members = Members::kAlone;
    bool regular = false;
    HDate date;
    bool Goes() const { return members == Members::kAlone || members == Members::kWithUnknown; }
};

constexpr uint32_t kUnknownID = 999999;
constexpr int kSpotEvents = 250;
constexpr int kRegularEvents = 30;
// Events the removed user's alone (unknown IDs not counting): 170 + 10
// one-off, 20 repeating.
constexpr int kAloneEvents = 200;

class UserEventsRemovalTest : public pool_test::PoolMessageTest {
protected:
    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"},
                {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"},
                {"Saburo", "saburo@example.jp"},
                {"Shiro", "shiro@example.jp"}};
    }

    void SetUp() override {
        PoolMessageTest::SetUp();
        if (HasFatalFailure()) return;
        MakeStore("calendar.odbx", "Calendar");
        MakeStore("report.odbx", "Report");
        Writable();
        MakeEvents();
    }
    void TearDown() override {
        UserEventsRemovalProbe() = nullptr;
        HSetCurrentTime(0);
        PoolMessageTest::TearDown();
    }

    void Writable() {
        for (const char* name : {"Calendar", "Report"}) {
            System().SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite);
        }
    }
    // A new run of the command line (nobody logged in), or of a user.
    void NextRun(int user = -1) {
        CommitAll(user);
        Writable();
    }
    uint32_t Removed() const { return UserID(2); }

    HCalendarMap* Shared() { return dynamic_cast<HCalendarMap*>(GetSharedCalendarMap()); }

    HObject* NewEvent(const std::vector<uint32_t>& users) {
        HObject* event = NewObjectOfClass("CalendarEvent", GetSharedCalendarMap());
        EXPECT_EQ(static_cast<HPersist*>(event->QueryType(HTYPE_PERSIST))->Attach(), 1);
        HVector* list = Vector(GetOrCreateChild(event, "Users", HTYPE_VECTOR, "Items"));
        for (uint32_t id : users) list->Add(Int(static_cast<int32_t>(id)));
        return event;
    }
    std::vector<uint32_t> MembersOf(Members m, int i) const {
        switch (m) {
            case Members::kAlone: return {Removed()};
            case Members::kWithUnknown: return {kUnknownID, Removed()};
            case Members::kWithGroup: return {Removed(), m_groups[0]};
            case Members::kOther:
                return i % 2 == 0 ? std::vector<uint32_t>{UserID(0)}
                                  : std::vector<uint32_t>{UserID(0), Removed()};
        }
        return {};
    }
    HObject* NewNotice(HObject* relation, uint32_t eventID) {
        HObject* notice = NewObjectOfClass("Object", relation);
        EXPECT_EQ(static_cast<HPersist*>(notice->QueryType(HTYPE_PERSIST))->Attach(), 1);
        EXPECT_EQ(Collection(relation)->Add(notice), 1);
        notice->SetValue("EID", Int(static_cast<int32_t>(eventID)));
        return notice;
    }

    // The installation's schedule data; committed.
    void MakeEvents() {
        HCalendarMap* shared = Shared();
        ASSERT_NE(shared, nullptr);
        const HDate base(2030, 1, 1);
        // One-off events on distinct days, filed out of day order: of every
        // 25, 17 the removed user's alone, 1 with an unknown ID, 2 with a
        // group, 5 of others.
        for (int i = 0; i < kSpotEvents; ++i) {
            Planned p;
            const int slot = i % 25;
            p.members = slot < 17    ? Members::kAlone
                        : slot == 17 ? Members::kWithUnknown
                        : slot < 20  ? Members::kWithGroup
                                     : Members::kOther;
            p.date = base;
            for (int d = 0; d < (i * 7) % kSpotEvents; ++d) p.date.NextDay();
            HObject* event = NewEvent(MembersOf(p.members, i));
            HDateTime start{p.date, HTime(9, 0, 0, 0)};
            HDateTime end{p.date, HTime(10, 0, 0, 0)};
            shared->AddSpotItem(start, end, event);
            p.oid = event->GetOID();
            m_planned.push_back(p);
        }
        // Repeating events: a third with a group, the others the user's.
        for (int i = 0; i < kRegularEvents; ++i) {
            Planned p;
            p.regular = true;
            p.members = i % 3 == 0 ? Members::kWithGroup : Members::kAlone;
            p.date = base;
            for (int d = 0; d < i; ++d) p.date.NextDay();
            HObject* event = NewEvent(MembersOf(p.members, i));
            HDate end = p.date;
            for (int d = 0; d < 10; ++d) end.NextDay();
            shared->AddRegularItem(p.date, end, HTime(8, 0, 0, 0), HTime(9, 0, 0, 0), 0, 0, event);
            p.oid = event->GetOID();
            m_planned.push_back(p);
        }
        // Follow entries of every tenth event, whoever it belongs to.
        // One pool file for all: the pool picks a file not tried in the run
        // for every new follow object made without one.
        int32_t file = 0;
        for (size_t i = 0; i < m_planned.size(); i += 10) {
            HObject* event = Lookup(m_planned[i].oid);
            ASSERT_NE(CreateEventFollowObject(event, file), nullptr);
            file = event->GetValue("FollowDBID").GetInt();
            m_follows.push_back({i, event->GetValue("FollowDBID").GetInt(),
                                 event->GetValue("EventFollowID").GetDWord()});
        }
        // Reports drafted from a removed event and from a kept one.
        HObject* reports = GetReports();
        for (size_t i : {size_t{0}, size_t{18}}) {
            HObject* report = NewObjectOfClass("Object", reports);
            ASSERT_EQ(Collection(reports)->Add(report), 1);
            Lookup(m_planned[i].oid)->SetValue("ReportID", Int(static_cast<int32_t>(report->GetOID())));
            m_reports.push_back(report->GetOID());
        }
        // The removed user's notices: of a removed event and of a kept one.
        HObject* notices = GetOrCreateRelation(GetUserCalendar(Removed()), "NotifyEvents", 2,
                                               "Profile", "CalendarNotifyList");
        m_notices = {NewNotice(notices, m_planned[1].oid)->GetOID(),
                     NewNotice(notices, m_planned[18].oid)->GetOID()};
        NextRun(2);
        // The removed user's follow notices, in the user's personal store.
        for (size_t i : {size_t{1}, size_t{2}, size_t{18}}) {
            HObject* item = TakeFreeFollowItem(GetFollowNotifyItems(), GetFollowNotifyRecycles());
            item->SetValue("EID", Int(static_cast<int32_t>(m_planned[i].oid)));
            ASSERT_EQ(Collection(GetFollowNotifyEvents())->Add(item), 1);
        }
        NextRun();
    }

    HObject* Lookup(uint32_t oid) {
        HObject* wrapper = Shared()->LookupItem(HValue(AnyDate()), oid);
        return wrapper == nullptr ? nullptr : wrapper->GetObject("Inner");
    }
    static HDate AnyDate() {
        HDate any;
        any.year = HDate::kUnsetYear;
        any.month = 255;
        any.day = 255;
        return any;
    }

    // The independent reader's lines for the committed Calendar store.
    std::string Check() {
        if (!test_components::HavePython()) return "(no python3)";
        std::string command = "python3 " +
                              Quote(message_test::Source() +
                                    "/tests/QorinObject/Schedule/user_events_check.py") +
                              " " + Quote(DataDirectory() + "/calendar.odbx") + " " +
                              std::to_string(Removed());
        for (size_t i = 0; i < Users().size(); ++i) command += " " + std::to_string(UserID(i));
        for (uint32_t g : m_groups) command += " " + std::to_string(g);
        return test_components::CommandOutput(command + " 2>&1");
    }
    static std::string CheckLines(int events, int alone = 0) {
        return "events " + std::to_string(events) + "\nitems " + std::to_string(events) +
               "\nalone " + std::to_string(alone) + "\ndangling 0\nunfiled 0\n";
    }
    int Kept() const {
        return static_cast<int>(std::count_if(m_planned.begin(), m_planned.end(),
                                              [](const Planned& p) { return !p.Goes(); }));
    }

    // Everything a finished removal leaves, checked in a run of user 0.
    void ExpectRemoved() {
        EXPECT_EQ(Check(), CheckLines(Kept()));
        NextRun(0);
        for (const Planned& p : m_planned) {
            EXPECT_EQ(Lookup(p.oid) == nullptr, p.Goes()) << p.oid;
        }
        for (const auto& f : m_follows) {
            HObject* calendar = GetFollowCalendar(f.dbid);
            ASSERT_NE(calendar, nullptr);
            HObject* entry = Collection(GetEventFollows(calendar))->Lookup(f.id);
            EXPECT_EQ(entry == nullptr, m_planned[f.index].Goes()) << f.index;
        }
        EXPECT_EQ(FindReport(m_reports[0])->GetValue("NoEvent").GetInt(), 1);
        EXPECT_TRUE(FindReport(m_reports[1])->GetValue("NoEvent").IsEmpty());
        NextRun(2);
        HRecord* read = AsRecord(GetPersonalCalendar()->GetObject("Read"));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetItem(m_notices[0]).GetType(), HValue::TYPE_TIMESTAMP);
        EXPECT_EQ(read->HasItem(m_notices[1]), 0);
        std::vector<uint32_t> live;
        HIterator* it = Collection(GetFollowNotifyEvents())->GetIterator();
        while (it->HasNext()) live.push_back(it->GetNext()->GetValue("EID").GetDWord());
        EXPECT_EQ(live, std::vector<uint32_t>{m_planned[18].oid});
        EXPECT_EQ(Collection(GetFollowNotifyRecycles())->GetCount(), 2);
    }

    // Steps from the start until both phases are done; the number of steps.
    int RunSteps(int32_t& phase) {
        uint32_t resumeEvent = 0;
        HValue resumeKey;
        bool finished = false;
        int steps = 0;
        while (!finished && steps < 20) {
            EXPECT_EQ(RemoveUserEventsStep(Removed(), phase, resumeEvent, resumeKey, &finished),
                      finished ? 0u : resumeEvent);
            ++steps;
        }
        return steps;
    }

    struct Follow {
        size_t index;
        int32_t dbid;
        uint32_t id;
    };
    std::vector<Planned> m_planned;
    std::vector<Follow> m_follows;
    std::vector<uint32_t> m_reports;
    std::vector<uint32_t> m_notices;
};

TEST_F(UserEventsRemovalTest, RemovesTheUsersOwnEventsInCommittedBatches) {
    ASSERT_EQ(Check(), CheckLines(kSpotEvents + kRegularEvents, kAloneEvents));
    // The one-off count while events are examined: one value per batch
    // (three one-off batches of at most 101 events, then the repeating one).
    std::set<int> seen;
    int examined = 0;
    UserEventsRemovalProbe() = [&] {
        ++examined;
        seen.insert(Shared()->GetSpotMap().GetCount());
    };
    int32_t phase = 0;
    EXPECT_EQ(RunSteps(phase), 1);
    EXPECT_EQ(phase, 1);
    EXPECT_EQ(examined, kSpotEvents + kRegularEvents);
    EXPECT_EQ(seen.size(), 4u);
    // A later step starts from its cursor in the repeating phase and finds
    // nothing more to do.
    uint32_t resumeEvent = 0;
    HValue resumeKey;
    bool finished = false;
    EXPECT_EQ(RemoveUserEventsStep(Removed(), phase, resumeEvent, resumeKey, &finished), 0u);
    EXPECT_TRUE(finished);
    EXPECT_EQ(phase, 1);
    UserEventsRemovalProbe() = nullptr;
    NextRun();
    ExpectRemoved();
}

TEST_F(UserEventsRemovalTest, AStepOutOfTimeResumesWhereItStopped) {
    int examined = 0;
    UserEventsRemovalProbe() = [&] {
        // The run's clock passes the step's 180 seconds at the 50th event.
        if (++examined == 50) HSetCurrentTime(HGetCurrentTime() + kUserEventsStepSeconds + 1);
    };
    int32_t phase = 0;
    uint32_t resumeEvent = 0;
    HValue resumeKey;
    bool finished = false;
    const uint32_t answer = RemoveUserEventsStep(Removed(), phase, resumeEvent, resumeKey, &finished);
    EXPECT_FALSE(finished);
    EXPECT_EQ(phase, 0);
    EXPECT_NE(answer, 0u);
    EXPECT_EQ(answer, resumeEvent);
    EXPECT_EQ(resumeKey.GetType(), HValue::TYPE_DATETIME);
    EXPECT_EQ(examined, 50);
    // The last event kept among the first 50 in day order is the cursor.
    std::vector<Planned> order(m_planned.begin(), m_planned.begin() + kSpotEvents);
    std::sort(order.begin(), order.end(),
              [](const Planned& a, const Planned& b) { return a.date < b.date; });
    uint32_t lastKept = 0;
    for (int i = 0; i < 50; ++i) {
        if (!order[i].Goes()) lastKept = order[i].oid;
    }
    EXPECT_EQ(resumeEvent, lastKept);

    while (!finished) RemoveUserEventsStep(Removed(), phase, resumeEvent, resumeKey, &finished);
    EXPECT_EQ(examined, kSpotEvents + kRegularEvents);
    UserEventsRemovalProbe() = nullptr;
    NextRun();
    ExpectRemoved();
}

TEST_F(UserEventsRemovalTest, AKillBetweenBatchesLeavesWholeBatchesAndANewRunFinishes) {
    // The removal runs in a child killed as it examines the first event of
    // its second batch; nothing is open in this process meanwhile.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int examined = 0;
        UserEventsRemovalProbe() = [&] {
            if (++examined == kUserEventsBatch + 1) kill(getpid(), SIGKILL);
        };
        try {
            RemoveUserEvents(Removed());
        } catch (...) {
            _exit(3);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // The first batch (101 events in day order) is gone whole, the rest is
    // untouched.
    std::vector<Planned> order(m_planned.begin(), m_planned.begin() + kSpotEvents);
    std::sort(order.begin(), order.end(),
              [](const Planned& a, const Planned& b) { return a.date < b.date; });
    int gone = 0;
    for (int i = 0; i < kUserEventsBatch; ++i) gone += order[i].Goes() ? 1 : 0;
    const int total = kSpotEvents + kRegularEvents;
    EXPECT_EQ(Check(), CheckLines(total - gone, kAloneEvents - gone));

    RemoveUserEvents(Removed());
    NextRun();
    ExpectRemoved();
}

TEST_F(UserEventsRemovalTest, UnknownUsersAndZeroIDs) {
    int32_t phase = 0;
    uint32_t resumeEvent = 0;
    HValue resumeKey;
    for (uint32_t user : {0u, kUnknownID, m_groups[0]}) {
        SCOPED_TRACE(user);
        try {
            RemoveUserEventsStep(user, phase, resumeEvent, resumeKey);
            ADD_FAILURE() << "no exception";
        } catch (const HQorinException& e) {
            EXPECT_EQ(e.GetCode(), 14307);
        }
    }
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(RemoveUserEventLinks(0, m_planned[0].oid, nullptr), 0);
    EXPECT_EQ(RemoveUserEventLinks(Removed(), 0, nullptr), 0);
    // Without a personal database only the notices are looked at.
    EXPECT_EQ(RemoveUserEventLinks(Removed(), m_planned[0].oid, nullptr), 1);
    NextRun();
    EXPECT_EQ(Check(), CheckLines(kSpotEvents + kRegularEvents, kAloneEvents));
}

}  // namespace
