// The request purge: which requests go, its limits per call, the commits in
// steps, the deleted forms it takes along, and its refusals. The stored
// rows are read back by a Python reader after the calls.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowPurge.h"
#include "QorinObject/WorkFlow/HWorkFlowSearch.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HDate.h"
#include "system/HDataSystemServices.h"

using namespace workflow_test;

namespace {

HValue Day(int day) {
    HValue value;
    value.SetDate(HDate(2026, 1, day));
    return value;
}

class WorkFlowPurgeTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        RegisterWorkFlowSearchHooks();
        ResetWorkFlowPurgeLimits();
        m_user = AddUser("requester");
    }
    void TearDown() override {
        HSetCurrentTime(0);
        ResetWorkFlowPurgeLimits();
        WorkFlowTest::TearDown();
    }
    // A request of the form written at 10:00 of the day (January 2026);
    // unsent requests carry no "Status".
    HTarget* Request(HTarget* form, int day, bool sent) {
        HTarget* work = NewWork(m_user, sent ? "WorkApprove" : nullptr);
        int32_t stamp = 0;
        EXPECT_EQ(HMakeTime(stamp, 2026, 1, day, 10, 0, 0), 1);
        work->SetTimeStamp("TimeStamp", stamp);
        work->SetInt("FID", static_cast<int32_t>(form->GetOID()));
        LinkForm(work, form);
        return work;
    }
    // The stored requests' IDs, as a second process reads them.
    std::vector<uint32_t> StoredWorks() {
        std::istringstream out(RunCommand("python3 '" + Source() +
                                          "/tests/QorinObject/WorkFlow/purge_rows.py' '" + m_path + "'"));
        std::string word;
        out >> word;
        EXPECT_EQ(word, "works");
        std::vector<uint32_t> ids;
        uint32_t id = 0;
        while (out >> id) ids.push_back(id);
        return ids;
    }
    int32_t Purge(int32_t form, int day, int32_t* more) { return PurgeWorkFlowWorks(form, Day(day), more); }

    uint32_t m_user = 0;
};

TEST_F(WorkFlowPurgeTest, DeletesOnlySentRequestsBeforeTheDay) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    HTarget* form = NewForm(nullptr);
    std::vector<uint32_t> kept;
    for (int day = 1; day <= 30; ++day) {
        const bool sent = day % 4 != 0;
        HTarget* work = Request(form, day, sent);
        if (!sent || day >= 20) kept.push_back(work->GetOID());
    }
    CommitRun();
    int32_t more = -1;
    EXPECT_EQ(Purge(-1, 20, &more), 1);
    EXPECT_EQ(more, 0);
    // Nothing left before day 20: a second call changes nothing, and the
    // form with requests left stays.
    EXPECT_EQ(Purge(static_cast<int32_t>(form->GetOID()), 20, &more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_NE(AsCollection(GetWorkFlowForms())->Lookup(form->GetOID()), nullptr);
    EXPECT_EQ(AsCollection(GetWorkCollection())->GetCount(), static_cast<int32_t>(kept.size()));
    CommitRun();
    ASSERT_EQ(db.Close(), 1);  // the store is locked while it is open
    EXPECT_EQ(StoredWorks(), kept);
}

TEST_F(WorkFlowPurgeTest, CommitsEvery101DeletionsSoACutShortPurgeKeepsThem) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    HTarget* form = NewForm(nullptr);
    for (int i = 0; i < 250; ++i) Request(form, 1 + i % 9, true);
    const uint32_t later = Request(form, 12, true)->GetOID();
    CommitRun();
    int32_t more = -1;
    EXPECT_EQ(Purge(-1, 10, &more), 1);
    EXPECT_EQ(more, 0);
    // The process ends without the request's commit: the two commits of
    // 101 stay, the last 48 deletions are lost.
    ASSERT_EQ(db.Close(), 1);
    const std::vector<uint32_t> left = StoredWorks();
    EXPECT_EQ(left.size(), 251u - 202u);
    EXPECT_EQ(left.back(), later);
}

TEST_F(WorkFlowPurgeTest, LimitsHoldWithinOneRequestAndStartAfreshInTheNext) {
    HTarget* form = NewForm(nullptr);
    std::vector<uint32_t> works;
    for (int day = 1; day <= 10; ++day) works.push_back(Request(form, day, true)->GetOID());
    int32_t more = -1;
    EXPECT_EQ(Purge(-1, 3, &more), 1);  // fixes the limits now
    EXPECT_EQ(more, 0);
    EXPECT_EQ(AsCollection(GetWorkCollection())->GetCount(), 8);
    HSetCurrentTime(HGetCurrentTime() + 70);
    EXPECT_EQ(Purge(-1, 8, &more), 1);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(AsCollection(GetWorkCollection())->GetCount(), 8);
    // The system object closes at the end of the request; the next
    // request's purge has its own minute.
    ResetModuleSearches();
    EXPECT_EQ(Purge(-1, 8, &more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(AsCollection(GetWorkCollection())->GetCount(), 3);
}

TEST_F(WorkFlowPurgeTest, ADeletedFormGoesWithItsLastRequest) {
    HTarget* kept = NewForm(nullptr);
    HTarget* deleted = NewForm(nullptr);
    HTarget* empty = NewForm(nullptr);
    deleted->SetInt("Deleted", 1);
    empty->SetInt("Deleted", 1);
    kept->SetInt("Deleted", 1);
    Request(deleted, 1, true);
    Request(deleted, 2, true);
    Request(kept, 1, true);
    Request(kept, 15, true);
    // IDs only from here: a removed form is gone from memory too.
    const uint32_t keptID = kept->GetOID();
    const uint32_t deletedID = deleted->GetOID();
    const uint32_t emptyID = empty->GetOID();
    HCollection* forms = AsCollection(GetWorkFlowForms());
    int32_t more = 0;
    // A deleted form whose requests are all gone already: its purge finds
    // nothing to walk and leaves it.
    EXPECT_EQ(Purge(static_cast<int32_t>(emptyID), 10, &more), 1);
    EXPECT_NE(forms->Lookup(emptyID), nullptr);
    EXPECT_EQ(Purge(static_cast<int32_t>(deletedID), 2, &more), 1);
    EXPECT_NE(forms->Lookup(deletedID), nullptr);  // one request left
    EXPECT_EQ(Purge(static_cast<int32_t>(deletedID), 10, &more), 1);
    EXPECT_EQ(forms->Lookup(deletedID), nullptr);
    EXPECT_NE(forms->Lookup(emptyID), nullptr);
    // Every form: the emptied deleted form goes too; the one with a
    // request left stays.
    EXPECT_EQ(Purge(-1, 10, &more), 1);
    EXPECT_EQ(forms->Lookup(emptyID), nullptr);
    EXPECT_NE(forms->Lookup(keptID), nullptr);
}

TEST_F(WorkFlowPurgeTest, RefusalsAndBadArguments) {
    HTarget* form = NewForm(nullptr);
    Request(form, 1, true);
    int32_t more = 0;
    auto code = [&](int32_t formID, const HValue& date) {
        try {
            PurgeWorkFlowWorks(formID, date, &more);
        } catch (const HServerException& e) {  // HWorkFlowException too
            return e.GetCode();
        }
        return 0;
    };
    EXPECT_EQ(code(0, Day(5)), kWorkFlowPurgeWithoutForm);
    EXPECT_EQ(code(-1, HValue()), 10204);
    EXPECT_EQ(code(static_cast<int32_t>(form->GetOID()) + 1000, Day(5)), 501);
    // A web request by a user who is no workflow manager.
    Root()->SetInt("Authorize", 1);
    Web(true);
    Login(m_user);
    EXPECT_EQ(code(-1, Day(5)), kWorkFlowNotAllowed);
    EXPECT_EQ(AsCollection(GetWorkCollection())->GetCount(), 1);
}

}  // namespace
