// Follow data of schedule events in the message pool, with the tentative
// candidates of the schedule sharing one follow object.

#include "QorinObject/Message/HEventFollows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HTemporaryEvents.h"

namespace {

using pool_test::Collection;
using pool_test::Vector;

class EventFollowsTest : public pool_test::PoolMessageTest {
protected:
    void SetUp() override {
        PoolMessageTest::SetUp();
        if (HasFatalFailure()) return;
        MakeStore("calendar.odbx", "Calendar");
        System().SetDatabaseKind("Calendar", HQorinDataSystem::kKindReadWrite);
    }
    // Three candidates of one temporary booking in the Calendar root's
    // "EventList", and one ordinary event.
    void MakeEvents() {
        HObject* root = GetCalendarRoot();
        HObject* list = GetOrCreateRelation(root, "EventList", 2, "Calendar", "RelationSet");
        // The events are owned elsewhere (the shared calendar); the relation
        // takes only stored ones.
        HObject* owner = GetOrCreateChild(root, "Owner", HTYPE_COLLECTION, "TreeSet");
        for (HObject*& event : m_events) {
            event = NewObjectOfClass("Object", owner);
            ASSERT_EQ(Collection(owner)->Add(event), 1);
            ASSERT_EQ(Collection(list)->Add(event), 1);
        }
        for (int i = 0; i < 3; ++i) {
            m_events[i]->SetValue("Temporary", Int(1));
            HVector* ids = Vector(GetOrCreateChild(m_events[i], "TempEvents", HTYPE_VECTOR, "Items"));
            for (int j : {1, 0, 2}) ids->Add(Int(static_cast<int32_t>(m_events[j]->GetOID())));
        }
    }
    std::vector<uint32_t> IDs(const std::vector<HObject*>& events) {
        std::vector<uint32_t> out;
        for (HObject* e : events) out.push_back(e->GetOID());
        return out;
    }
    HObject* m_events[4] = {};
};

TEST_F(EventFollowsTest, TemporaryCandidates) {
    MakeEvents();
    std::vector<HObject*> out = {m_events[3]};
    CollectTemporaryEvents(m_events[0], out, false);
    EXPECT_EQ(IDs(out), (std::vector<uint32_t>{m_events[1]->GetOID(), m_events[0]->GetOID(),
                                               m_events[2]->GetOID()}));
    CollectTemporaryEvents(m_events[0], out, true);
    EXPECT_EQ(IDs(out), (std::vector<uint32_t>{m_events[2]->GetOID(), m_events[1]->GetOID(),
                                               m_events[0]->GetOID()}));
    CollectTemporaryEvents(m_events[3], out, false);
    EXPECT_TRUE(out.empty());
}

TEST_F(EventFollowsTest, OneFollowObjectForAllCandidates) {
    MakeEvents();
    HObject* follow = CreateEventFollowObject(m_events[0], 0);
    const int32_t id = static_cast<int32_t>(follow->GetOID());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_events[i]->GetValue("FollowDBID").GetInt(), 10) << i;
        EXPECT_EQ(m_events[i]->GetValue("EventFollowID").GetInt(), id) << i;
    }
    EXPECT_TRUE(m_events[3]->GetValue("FollowDBID").IsEmpty());
    EXPECT_EQ(GetEventFollowObject(m_events[1], 0), follow);
    EXPECT_EQ(FindEventFollowObject(m_events[2]), follow);
    ASSERT_NE(GetOrCreateFollows(follow), nullptr);
    EXPECT_NE(GetFollows(follow), nullptr);
    // An event without follow data gets its own object on first use.
    HObject* own = GetEventFollowObject(m_events[3], 0);
    EXPECT_NE(own, follow);
    EXPECT_EQ(m_events[3]->GetValue("EventFollowID").GetDWord(), own->GetOID());
    EXPECT_EQ(RemoveEventFollowObject(m_events[0]), 1);
    EXPECT_EQ(FindEventFollowObject(m_events[1]), nullptr);
    EXPECT_EQ(m_events[0]->GetValue("EventFollowID").GetInt(), id);
    CommitAll();
}

// Once all ten pool files exist, one request that reads file 1 and then
// adds follows to eleven events gets a file for each (the eleventh reuses a
// file it holds open for writing), and every follow reads back in the next
// run.
TEST_F(EventFollowsTest, ElevenFollowsInOneRequest) {
    // Each run a process of its own: a new pool that lists the files anew.
    auto nextProcess = [&] {
        CommitAll();
        System().SetDatabaseKind("Calendar", HQorinDataSystem::kKindReadWrite);
        DestroyMessageDatabaseManager();
        OpenPool();
    };
    int32_t dbid = 0;
    for (int run = 0; run < 10; ++run) {
        NewPoolMessage(0, {1}, dbid);
        nextProcess();
    }
    for (int key = 1; key <= 10; ++key) {
        ASSERT_TRUE(std::filesystem::exists(DataDirectory() + "/message/message" + std::to_string(key) +
                                            ".odbx"))
            << key;
    }
    ASSERT_NE(FindMessageDatabaseRoot(1), nullptr);
    HObject* owner = GetOrCreateChild(GetCalendarRoot(), "Owner", HTYPE_COLLECTION, "TreeSet");
    std::vector<uint32_t> events;
    std::set<int32_t> files;
    for (int i = 0; i < 11; ++i) {
        HObject* event = NewObjectOfClass("Object", owner);
        ASSERT_EQ(Collection(owner)->Add(event), 1);
        HObject* follow = CreateEventFollowObject(event, 0);
        ASSERT_NE(follow, nullptr) << i;
        follow->SetValue("Note", Int(i));
        events.push_back(event->GetOID());
        files.insert(event->GetValue("FollowDBID").GetInt());
    }
    EXPECT_GE(files.size(), 9u) << "the nine files not yet tried take new data first";
    EXPECT_TRUE(*files.begin() >= 1 && *files.rbegin() <= 10);
    nextProcess();
    owner = GetCalendarRoot()->GetObject("Owner");
    ASSERT_NE(owner, nullptr);
    for (int i = 0; i < 11; ++i) {
        HObject* event = Collection(owner)->Lookup(events[i]);
        ASSERT_NE(event, nullptr) << i;
        HObject* follow = FindEventFollowObject(event);
        ASSERT_NE(follow, nullptr) << i;
        EXPECT_EQ(follow->GetValue("Note").GetInt(), i);
    }
}

TEST_F(EventFollowsTest, LookUpsCreateNothing) {
    int32_t dbid = 0;
    NewPoolMessage(0, {1}, dbid);  // a file without "Calendar"
    HObject* event = NewObjectOfClass("Object", GetCalendarRoot());
    GetCalendarRoot()->SetObject("Event", event);
    EXPECT_EQ(RemoveEventFollowObject(event), 1);
    EXPECT_EQ(FindEventFollowObject(event), nullptr);
    event->SetValue("FollowDBID", Int(dbid));
    event->SetValue("EventFollowID", Int(5));
    EXPECT_EQ(FindEventFollowObject(event), nullptr);
    EXPECT_EQ(RemoveEventFollowObject(event), 1);
    EXPECT_EQ(GetMessageDatabaseRoot(dbid)->GetObject("Calendar"), nullptr);
    // A number outside the pool names no file.
    event->SetValue("FollowDBID", Int(99));
    EXPECT_EQ(FindEventFollowObject(event), nullptr);
}

}  // namespace
