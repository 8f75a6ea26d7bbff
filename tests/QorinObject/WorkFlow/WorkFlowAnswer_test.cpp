// Handling a request: answers along routes of every step kind, acting for
// another handler, route changes and the login user's boxes.

#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowAnswer.h"
#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/WorkFlowFormFixture.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HItems.h"
#include "odb/HRecord.h"

using namespace workflow_test;

namespace {

// Sends requests along small routes and answers them as different users, then reads the result
// from the request's status, its steps and members, and the users' boxes. Send creates a request
// as the requester; Answer logs in as a given user, turns an Action into the flags of AnswerWork
// and returns the error code, 0 when accepted. The login user is shared state: both helpers leave
// it changed, so a direct call after them runs as whoever acted last unless the test logs in
// again.
enum Action { kApprove, kReject, kConfirm };

class WorkFlowAnswerTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        // The one-letter names matter: tests compare them with the stored "LastUser",
        // "DecisionUser" and "AgentUser" texts.
        m_requester = AddUser("R");
        m_a = AddUser("A");
        m_b = AddUser("B");
        m_c = AddUser("C");
        m_manager = AddUser("M");
        Login(m_requester);
    }
    // Each step lists its name, its kind, whether it decides, and its handlers. The requester
    // stays logged in afterwards, which the tests rely on when they change the route right after
    // sending.
    HObject* Send(const std::vector<FormStep>& steps) {
        Login(m_requester);
        HObject* form = WriteForm("F", steps);
        // Arguments left by an earlier call are dropped first, so the draft starts from the form
        // ID alone. The draft has to exist before SendWork.
        GetCGIArgs().RemoveAll();
        GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(form->GetOID()));
        StartDraftFromForm(GetCGIArgs());
        SendWork();
        const uint32_t last = AsCollection(GetWorkCollection())->GetCount();
        (void)last;
        // The request just sent is taken to be the one with the highest object ID in the
        // requester's collection; an empty collection gives null.
        HObject* newest = nullptr;
        HIterator* it = AsCollection(GetWorkCollection())->GetIterator();
        while (it->HasNext()) {
            HObject* w = it->GetNext();
            if (newest == nullptr || w->GetOID() > newest->GetOID()) newest = w;
        }
        return newest;
    }
    // Exactly one of the three flags is set, and the comment is always "ok". A forUser of 0 means
    // the user answers on their own behalf; another ID means acting for that handler.
    int32_t Answer(uint32_t user, HObject* work, Action action, uint32_t forUser = 0) {
        Login(user);
        return CodeOf([&] {
            AnswerWork(work->GetOID(), action == kApprove, action == kReject, action == kConfirm,
                       HValue("ok"), forUser);
        });
    }
    // Reads the box of the given user whoever is logged in. A relation that does not exist counts
    // as an empty list.
    std::vector<uint32_t> List(uint32_t user, const char* name, int32_t kind) {
        std::vector<uint32_t> ids;
        HCollection* list =
            AsCollection(static_cast<HTarget*>(GetWorkBox(user))->GetRelationOfKind(name, kind));
        if (list == nullptr) return ids;
        HIterator* it = list->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
    bool InHandle(uint32_t user, HObject* work) {
        for (uint32_t id : List(user, "Handle", 3)) {
            if (id == work->GetOID()) return true;
        }
        return false;
    }
    bool InVerify(HObject* work) {
        for (uint32_t id : List(m_requester, "Verify", 2)) {
            if (id == work->GetOID()) return true;
        }
        return false;
    }
    // Returned as a string so that EXPECT_EQ compares the text and not a pointer.
    std::string Status(HObject* work) { return work->GetValue("Status").GetText(); }
    uint32_t m_requester = 0, m_a = 0, m_b = 0, m_c = 0, m_manager = 0;
};

TEST_F(WorkFlowAnswerTest, SerialRouteToTheDecision) {
    HObject* work = Send({{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}});
    EXPECT_EQ(Answer(m_b, work, kApprove), 16319);  // not B's turn
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    EXPECT_FALSE(InHandle(m_a, work));
    EXPECT_TRUE(InHandle(m_b, work));
    EXPECT_EQ(Status(work), "WorkSend");
    // The type tells what a user can do now: -1 nothing, 0 answer an ordinary step, 1 decide, 2
    // only confirm. The later tests use the same values.
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_a), -1);
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_b), 1);
    EXPECT_STREQ(StepAt(work, 0)->GetValue("Result").GetText(), "Done");
    EXPECT_EQ(Answer(m_a, work, kApprove), 16319);  // answered already, nothing pending
    EXPECT_EQ(Answer(m_b, work, kApprove), 0);
    EXPECT_EQ(Status(work), "WorkApprove");  // the last step decides directly
    EXPECT_EQ(work->GetValue("Decision").GetInt(), 1);
    EXPECT_TRUE(InVerify(work));
    EXPECT_STREQ(MemberAt(StepAt(work, 1), 0)->GetValue("Comment").GetText(), "ok");
    Login(m_b);
    // Called directly because Action cannot express an answer with no flag set. B has nothing
    // pending any more, yet the code is 10201 and not 16319, so the flags are checked first.
    EXPECT_EQ(CodeOf([&] { AnswerWork(work->GetOID(), 0, 0, 0, HValue(), 0); }), 10201);
}

TEST_F(WorkFlowAnswerTest, ParallelStepWaitsForEveryHandler) {
    HObject* work = Send({{"P", 1, false, {m_a, m_b}}, {"D", 0, true, {m_c}}});
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    EXPECT_FALSE(InHandle(m_c, work));
    // One approval of two leaves the step's result empty, and the request does not reach C until B
    // has answered too.
    EXPECT_TRUE(StepAt(work, 0)->GetValue("Result").IsEmpty());
    EXPECT_EQ(Answer(m_b, work, kApprove), 0);
    EXPECT_TRUE(InHandle(m_c, work));
    EXPECT_EQ(Status(work), "WorkSend");
}

TEST_F(WorkFlowAnswerTest, DecisionThenConfirmation) {
    HObject* work = Send({{"D", 0, true, {m_a}}, {"Look", 4, false, {m_b}}});
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    // A step still follows the decision, so the status stops at "WorkDecision"; the confirmation
    // below moves it on to "WorkApprove".
    EXPECT_EQ(Status(work), "WorkDecision");
    EXPECT_EQ(work->GetValue("Decision").GetInt(), 1);
    EXPECT_TRUE(InVerify(work));
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_b), 2);
    EXPECT_EQ(Answer(m_b, work, kApprove), 16319);  // a confirm-only step
    EXPECT_EQ(Answer(m_b, work, kConfirm), 0);
    EXPECT_EQ(Status(work), "WorkApprove");
    // The request entered the list at the decision already; closing it must not add a second
    // entry.
    EXPECT_EQ(List(m_requester, "Verify", 2).size(), 1u);
}

TEST_F(WorkFlowAnswerTest, RejectionClosesTheRequestForEveryone) {
    HObject* work = Send({{"P", 1, false, {m_a, m_b}}, {"D", 0, true, {m_c}}});
    EXPECT_EQ(Answer(m_b, work, kApprove), 0);
    // A single rejection ends the route, even though B has approved the same step and C's step was
    // never reached.
    EXPECT_EQ(Answer(m_a, work, kReject), 0);
    EXPECT_EQ(Status(work), "WorkReject");
    EXPECT_STREQ(work->GetValue("LastUser").GetText(), "A");
    EXPECT_TRUE(InVerify(work));
    EXPECT_FALSE(InHandle(m_c, work));
    // The rejection came from a step that does not decide, so no decision is recorded.
    EXPECT_TRUE(work->GetValue("Decision").IsEmpty());
    HRecord* types = static_cast<HRecord*>(work->GetObject("CurrentTypes")->QueryType(HTYPE_RECORD));
    // GetNext moves the position on, which is why the loop header has no step of its own. Every
    // user in the record is down to type 2.
    for (HPosition pos = types->GetItems().GetHeadPosition(); pos != nullptr;) {
        EXPECT_EQ(types->GetItems().GetNext(pos)->value.GetInt(), 2);
    }
}

TEST_F(WorkFlowAnswerTest, GroupStepPassesAtItsFirstApproval) {
    HObject* work = Send({{"G", 2, false, {m_a, m_b}}, {"D", 0, true, {m_c}}});
    // Handlers of a kind-2 step have no answer mode of their own.
    EXPECT_EQ(GetAnswerMode(work, StepAt(work, 0), m_a), -1);
    // The result is set on the member directly, as these handlers have no answer mode;
    // CompleteStep and DeliverCurrentStep then have to be called by hand.
    MemberAt(StepAt(work, 0), 0)->SetValue("Result", HValue("Approve"));
    // Starts at 9 so that the 0 expected below can only come from CompleteStep writing it.
    int32_t rejected = 9;
    EXPECT_EQ(CompleteStep(StepAt(work, 0), &rejected), 0);
    EXPECT_EQ(rejected, 0);
    EXPECT_STREQ(StepAt(work, 0)->GetValue("Result").GetText(), "Next");
    DeliverCurrentStep(work);
    EXPECT_TRUE(InHandle(m_c, work));
    // The search for a user's step still stops at the kind-2 step's pending
    // handler: such a step holds its request for answering.
    EXPECT_EQ(FindStepForUser(work->GetObject("Titles"), m_c), nullptr);
    MemberAt(StepAt(work, 0), 1)->SetValue("Result", HValue("Approve"));
    EXPECT_EQ(FindStepForUser(work->GetObject("Titles"), m_c), StepAt(work, 1));
}

TEST_F(WorkFlowAnswerTest, ManagerConfirmsForAHandler) {
    HObject* work = Send({{"D", 0, true, {m_a}}, {"Look", 4, false, {m_b}}});
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    // The manager's right takes both the "Authorize" setting and an entry in the managers list; C
    // has no entry and is refused below.
    Root()->SetValue("Authorize", HValue(1));
    AsVector(GetWorkFlowManagers())->Add(HValue(static_cast<int32_t>(m_manager)));
    // Not a manager, or not a confirmation: refused before anything changes.
    EXPECT_EQ(Answer(m_c, work, kConfirm, m_b), 16308);
    EXPECT_EQ(Answer(m_manager, work, kApprove, m_b), 16308);
    EXPECT_EQ(Answer(m_manager, work, kReject, m_b), 16308);
    EXPECT_TRUE(MemberAt(StepAt(work, 1), 0)->GetValue("Result").IsEmpty());
    EXPECT_EQ(Answer(m_manager, work, kConfirm, m_b), 0);
    HObject* member = MemberAt(StepAt(work, 1), 0);
    EXPECT_STREQ(member->GetValue("Result").GetText(), "Confirm");
    EXPECT_EQ(member->GetValue("AgentUID").GetDWord(), m_manager);
    EXPECT_STREQ(member->GetValue("AgentUser").GetText(), "M");
    EXPECT_EQ(Status(work), "WorkApprove");
    EXPECT_TRUE(InHandle(m_b, work));  // the handler still holds it
    // B's next action only acknowledges; a further one is refused.
    EXPECT_EQ(Answer(m_b, work, kApprove), 0);
    EXPECT_EQ(member->GetValue("ConfirmAgent").GetInt(), 1);
    EXPECT_FALSE(InHandle(m_b, work));
    EXPECT_EQ(Answer(m_b, work, kConfirm), 16319);
}

TEST_F(WorkFlowAnswerTest, ReplacedHandlerAcknowledges) {
    HObject* work = Send({{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}});
    // Without "AllowChangeRoute" even the requester, still logged in from Send, is refused.
    EXPECT_EQ(CodeOf([&] {
                  ReplaceStepMember(work->GetOID(), StepAt(work, 0)->GetOID(),
                                    MemberAt(StepAt(work, 0), 0)->GetOID(), m_c, HValue("x"));
              }),
              16321);
    Root()->SetValue("AllowChangeRoute", HValue(1));
    ReplaceStepMember(work->GetOID(), StepAt(work, 0)->GetOID(),
                      MemberAt(StepAt(work, 0), 0)->GetOID(), m_c, HValue("swap"));
    // The member object stays in place and only its user changes. The replaced user is kept in its
    // "Histories" entry.
    EXPECT_EQ(MemberAt(StepAt(work, 0), 0)->GetValue("UID").GetDWord(), m_c);
    EXPECT_TRUE(InHandle(m_c, work));
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_c), 0);
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_a), 2);
    Login(m_a);
    EXPECT_EQ(work->GetValue("Readable").GetInt(), 1);  // still a reader
    // As a replaced handler A can no longer approve, only confirm; the confirmation marks the
    // history entry and leaves the step to C.
    EXPECT_EQ(Answer(m_a, work, kApprove), 16319);
    EXPECT_EQ(Answer(m_a, work, kConfirm), 0);
    HObject* entry =
        AsCollection(MemberAt(StepAt(work, 0), 0)->GetObject("Histories"))->GetHead();
    EXPECT_EQ(entry->GetValue("Confirm").GetInt(), 1);
    EXPECT_EQ(entry->GetValue("UID").GetDWord(), m_a);
    EXPECT_EQ(entry->GetValue("NewUID").GetDWord(), m_c);
    EXPECT_STREQ(entry->GetValue("Comment").GetText(), "swap");
    EXPECT_EQ(Answer(m_c, work, kApprove), 0);
    EXPECT_TRUE(InHandle(m_b, work));
    // Replacing the decision handler renames the decision user.
    Login(m_requester);
    ReplaceStepMember(work->GetOID(), StepAt(work, 1)->GetOID(),
                      MemberAt(StepAt(work, 1), 0)->GetOID(), m_a, HValue());
    EXPECT_STREQ(work->GetValue("DecisionUser").GetText(), "A");
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_a), 1);
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_b), 2);
}

TEST_F(WorkFlowAnswerTest, AddingHandlersToSteps) {
    // The second step is given user 0, so it starts without a real handler. After C is added its
    // member count is 1, so the 0 does not remain beside C.
    HObject* work = Send({{"S", 0, false, {m_a}}, {"P", 1, false, {0}}, {"D", 0, true, {m_b}}});
    Root()->SetValue("AllowChangeRoute", HValue(1));
    const uint32_t first = StepAt(work, 0)->GetOID();
    const uint32_t omitted = StepAt(work, 1)->GetOID();
    // A already handles this step, and a second entry for the same user is refused.
    EXPECT_EQ(CodeOf([&] { AddStepMember(work->GetOID(), first, m_a, HValue()); }), 16303);
    AddStepMember(work->GetOID(), first, m_c, HValue());
    EXPECT_TRUE(InHandle(m_c, work));  // the current step
    AddStepMember(work->GetOID(), omitted, m_c, HValue());
    EXPECT_EQ(AsCollection(StepAt(work, 1)->GetObject("Members"))->GetCount(), 1);
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    EXPECT_EQ(Answer(m_c, work, kApprove), 0);  // the first step done
    EXPECT_EQ(CodeOf([&] { AddStepMember(work->GetOID(), first, m_b, HValue()); }), 16328);
    // The step is finished, yet the unknown user gives 501 and not 16328, so the user is looked up
    // before the state of the step.
    EXPECT_EQ(CodeOf([&] { AddStepMember(work->GetOID(), first, 999999, HValue()); }), 501);
    // Neither requester nor manager.
    Root()->SetValue("Authorize", HValue(1));
    Login(m_b);
    EXPECT_EQ(CodeOf([&] { AddStepMember(work->GetOID(), omitted, m_a, HValue()); }), 16308);
    uint32_t member = 0;
    int32_t via = 7, ack = 0;
    // The user to answer is passed in, so B being logged in does not matter. The result is the
    // member's object ID, and via starts at 7 to show that the call writes the 0.
    member = FindMemberToAnswer(work->GetOID(), omitted, m_c, &via, &ack);
    EXPECT_EQ(member, MemberAt(StepAt(work, 1), 0)->GetOID());
    EXPECT_EQ(via, 0);
}

TEST_F(WorkFlowAnswerTest, BoxesOfTheLoginUser) {
    HObject* work = Send({{"D", 0, true, {m_a}}});
    Login(m_a);
    EXPECT_EQ(IsInHandleList(work->GetOID()), 1);
    EXPECT_EQ(RemoveFromWorkBox(work->GetOID(), 1), 1);
    // A repeated removal returns 0 without raising an error, while RemoveVerifyEntries below
    // raises 501 for a request that is not in the login user's list.
    EXPECT_EQ(RemoveFromWorkBox(work->GetOID(), 1), 0);
    const uint32_t ids[] = {work->GetOID()};
    EXPECT_EQ(CodeOf([&] { RemoveVerifyEntries(ids, 1); }), 501);
    // A can still answer after the removal above, so the right to answer does not hang on that box
    // entry.
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    EXPECT_EQ(IsInHandleList(work->GetOID()), 0);
    Login(m_requester);
    EXPECT_EQ(RemoveVerifyEntries(ids, 1), 1);
    EXPECT_TRUE(List(m_requester, "Verify", 2).empty());
    EXPECT_EQ(RemoveFromWorkBox(work->GetOID(), 0), 1);
}

// The writer is a plain function pointer and cannot capture anything, so the test hands it the
// object through this variable.
HObject* g_notice = nullptr;
HObject* WriteNotice(const char*, uint32_t, int32_t) { return g_notice; }

TEST_F(WorkFlowAnswerTest, AnswersCompleteTheNoticeEntry) {
    HObject* work = Send({{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}});
    g_notice = NewObject();
    SetWorkFlowNoticeWriter(&WriteNotice);
    EXPECT_EQ(Answer(m_a, work, kApprove), 0);
    EXPECT_EQ(g_notice->GetValue("WID").GetDWord(), work->GetOID());
    EXPECT_STREQ(g_notice->GetValue("Result").GetText(), "Approve");
    // The first step does not decide, so "Decision" stays empty until B's answer. WriteNotice
    // returns the same object each time, which lets both answers be read from it.
    EXPECT_TRUE(g_notice->GetValue("Decision").IsEmpty());
    EXPECT_EQ(Answer(m_b, work, kApprove), 0);
    EXPECT_EQ(g_notice->GetValue("Decision").GetInt(), 1);
    // The writer is set outside the fixture, so it is cleared here to keep later tests from being
    // handed this test's object.
    SetWorkFlowNoticeWriter(nullptr);
    g_notice = nullptr;
}

}  // namespace
