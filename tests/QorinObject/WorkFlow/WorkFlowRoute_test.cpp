// Sending a request, its status and current handlers, withdrawal and
// deletion.

#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/WorkFlowFormFixture.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HItems.h"

using namespace workflow_test;

namespace {

// The requester stays logged in after SetUp, so requests are sent in that name; a test that logs
// in as a handler has to switch back before it sends again.
class WorkFlowRouteTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_requester = AddUser("requester");
        m_a = AddUser("A");
        m_b = AddUser("B");
        m_c = AddUser("C");
        Login(m_requester);
    }
    // Starts a draft from the form and sends it; the new request.
    HObject* Send(HObject* form, const std::string& savedDraft = "") {
        // Arguments of an earlier call would otherwise remain, and a leftover wDID would name a
        // saved draft that this request did not come from.
        GetCGIArgs().RemoveAll();
        GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(form->GetOID()));
        GetCGIArgs().Add("Omission")->value.SetText("(omitted)");
        if (!savedDraft.empty()) GetCGIArgs().Add("wDID")->value.SetText(savedDraft.c_str());
        // SendWork takes no argument: it sends the draft that StartDraftFromForm has just made, so
        // the two calls cannot be swapped.
        StartDraftFromForm(GetCGIArgs());
        SendWork();
        // The new request is found through the requester's own "Sent" list. Sent requests add up
        // there within a test, so the one with the highest object ID is taken as the one just
        // sent.
        HCollection* sent = AsCollection(
            static_cast<HTarget*>(GetWorkBox(m_requester))->GetRelationOfKind("Sent", 2));
        HObject* newest = nullptr;
        HIterator* it = sent->GetIterator();
        while (it->HasNext()) {
            HObject* work = it->GetNext();
            if (newest == nullptr || work->GetOID() > newest->GetOID()) newest = work;
        }
        return newest;
    }
    // Object IDs in the order of the user's "Handle" list, which the tests compare as well as the
    // contents. A box without that relation yet gives an empty vector.
    std::vector<uint32_t> Handle(uint32_t user) {
        std::vector<uint32_t> ids;
        HTarget* box = static_cast<HTarget*>(GetWorkBox(user));
        HCollection* handle = AsCollection(box->GetRelationOfKind("Handle", 3));
        if (handle == nullptr) return ids;
        HIterator* it = handle->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
    bool Received(uint32_t user, HObject* work) {
        HTarget* box = static_cast<HTarget*>(GetWorkBox(user));
        HCollection* recept = AsCollection(box->GetRelationOfKind("Recept", 3));
        // A missing "Recept" relation counts as not received.
        return recept != nullptr && recept->ContainsOID(work->GetOID()) != 0;
    }
    uint32_t m_requester = 0, m_a = 0, m_b = 0, m_c = 0;
};

// A has the first step and B the deciding one, so everything that depends on whose turn it is must
// show A and not yet B.
TEST_F(WorkFlowRouteTest, SendingNumbersLinksAndDelivers) {
    HObject* form = WriteForm("F", {{"First", 0, false, {m_a}}, {"Decide", 0, true, {m_b}}});
    HObject* work = Send(form);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->GetValue("SerialNo").GetInt(), 1);
    // The root holds the last number given out, and the request gets its own copy. The second
    // request below therefore becomes 2.
    EXPECT_EQ(Root()->GetValue("SerialNo").GetInt(), 1);
    EXPECT_STREQ(work->GetValue("Status").GetText(), "WorkSend");
    EXPECT_STREQ(work->GetValue("DecisionUser").GetText(), "B");
    EXPECT_STREQ(work->GetValue("LastUser").GetText(), "B");
    EXPECT_EQ(Handle(m_a), std::vector<uint32_t>{work->GetOID()});
    EXPECT_TRUE(Received(m_a, work));
    EXPECT_TRUE(Handle(m_b).empty());
    // 0 is the answer for a handler whose ordinary step is current; -1 is the answer for B, whose
    // step has not been reached.
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_a), 0);
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_b), -1);
    HCollection* works = AsCollection(static_cast<HTarget*>(form)->GetRelationOfKind("Works", 2));
    ASSERT_NE(works, nullptr);
    EXPECT_EQ(works->ContainsOID(work->GetOID()), 1);
    // Sending uses up the draft, so nothing is left that could be sent twice.
    EXPECT_EQ(FindDraftRequest(), nullptr);
    HObject* second = Send(form);
    EXPECT_EQ(second->GetValue("SerialNo").GetInt(), 2);
    // Both requests wait for A, the lower serial number first.
    EXPECT_EQ(Handle(m_a), (std::vector<uint32_t>{work->GetOID(), second->GetOID()}));
}

TEST_F(WorkFlowRouteTest, OmittedAndParallelFirstSteps) {
    // The first step has user 0 as its sole handler and is passed over. The next step has type 1,
    // so A and B both receive the request at once, while C waits for them.
    HObject* omitted = WriteForm("O", {{"Skip", 0, false, {0}},
                                       {"Both", 1, false, {m_a, m_b}},
                                       {"Decide", 0, true, {m_c}}});
    HObject* work = Send(omitted);
    EXPECT_EQ(Handle(m_a), std::vector<uint32_t>{work->GetOID()});
    EXPECT_EQ(Handle(m_b), std::vector<uint32_t>{work->GetOID()});
    EXPECT_TRUE(Handle(m_c).empty());
    // When the deciding step comes first, its handlers get type 1 instead of the 0 of an ordinary
    // step. Below, a confirmation step (type 4) in first place gives its handler type 2.
    HObject* decide = WriteForm("D", {{"Decide", 1, true, {m_a, m_b}}});
    HObject* decided = Send(decide);
    EXPECT_EQ(GetWorkFlowCurrentType(decided, m_a), 1);
    EXPECT_EQ(GetWorkFlowCurrentType(decided, m_b), 1);
    HObject* confirm = WriteForm("C", {{"Look", 4, false, {m_c}}, {"Decide", 0, true, {m_a}}});
    HObject* looked = Send(confirm);
    EXPECT_EQ(GetWorkFlowCurrentType(looked, m_c), 2);
}

// The requests are added with serial numbers 3, 9 and 6 and must be listed as 3, 6, 9, so the
// third one goes between the other two instead of at the end.
TEST_F(WorkFlowRouteTest, HandleListKeepsSerialOrder) {
    std::vector<HTarget*> works;
    for (int serial : {3, 9, 6}) {
        HTarget* work = NewWork(m_requester);
        work->SetValue("SerialNo", HValue(serial));
        works.push_back(work);
    }
    HObject* box = GetWorkBox(m_a);
    EXPECT_EQ(AddToHandleList(box, works[0], m_a, 0, 0, 0), 1);
    AddToHandleList(box, works[1], m_a, 0, 0, 0);
    AddToHandleList(box, works[2], m_a, 1, 1, 0);
    EXPECT_EQ(Handle(m_a), (std::vector<uint32_t>{works[0]->GetOID(), works[2]->GetOID(),
                                                  works[1]->GetOID()}));
    EXPECT_EQ(GetWorkFlowCurrentType(works[2], m_a), 1);
    // The lower-case spelling must still be read as a rejection. With the same arguments as
    // before, the entry's type then changes from 1 to 2.
    works[2]->SetValue("Status", HValue("workreject"));
    AddToHandleList(box, works[2], m_a, 1, 1, 0);  // already listed: the type only
    EXPECT_EQ(Handle(m_a).size(), 3u);
    EXPECT_EQ(GetWorkFlowCurrentType(works[2], m_a), 2);
}

TEST_F(WorkFlowRouteTest, SendingRemovesTheSavedDraftAndRefusesBadRoutes) {
    HObject* form = WriteForm("F", {{"Decide", 0, true, {m_a}}});
    GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(form->GetOID()));
    StartDraftFromForm(GetCGIArgs());
    SaveDraftAsDraftWork();
    HIterator* it = AsCollection(GetDraftWorks())->GetIterator();
    const uint32_t saved = it->GetNext()->GetOID();
    // The saved draft's ID travels as wDID, which is how sending knows which entry of the draft
    // list to remove.
    Send(form, std::to_string(saved));
    EXPECT_EQ(AsCollection(GetDraftWorks())->GetCount(), 0);
    // A handler entry without a user.
    GetCGIArgs().RemoveAll();
    GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(form->GetOID()));
    StartDraftFromForm(GetCGIArgs());
    // Takes the user away from the first member of the first step, after the draft was built from
    // a valid form.
    AsCollection(AsCollection(FindDraftRequest()->GetObject("Titles"))->GetHead()->GetObject("Members"))
        ->GetHead()
        ->RemoveValue("UID");
    EXPECT_EQ(CodeOf([] { SendWork(); }), 16302);
    EXPECT_NE(FindDraftRequest(), nullptr);  // the draft stays
    ClearWorkFlowDraft();
    // With the draft cleared there is nothing to send, which has a code of its own.
    EXPECT_EQ(CodeOf([] { SendWork(); }), 501);
    Login(0);
    // There is still no draft here, yet the code is not 501: the missing login is reported ahead
    // of the missing draft.
    EXPECT_EQ(CodeOf([] { SendWork(); }), 10102);
}

// The status of routes with answers set on the members.
TEST_F(WorkFlowRouteTest, StatusFromTheMembersAnswers) {
    // results[s][m] is the answer of member m in step s, so the lists must have the same shape as
    // the handlers in steps. An empty text means the member has not answered.
    struct Row {
        std::vector<FormStep> steps;
        std::vector<std::vector<const char*>> results;  // per step, per member
        const char* status;
    };
    // The rows come in pairs that differ in one detail. An approved decision with an open
    // confirmation is WorkDecision, and the confirmation turns it into WorkApprove. An open member
    // of a parallel step gives WorkDecision after the decision, but WorkSend when that step is
    // itself the deciding one. A rejection outweighs a later approval, and a step for user 0 holds
    // nothing up.
    const std::vector<Row> rows = {
        {{{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}}, {{""}, {""}}, "WorkSend"},
        {{{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}}, {{"Approve"}, {""}}, "WorkSend"},
        {{{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}}, {{"Approve"}, {"Approve"}}, "WorkApprove"},
        {{{"D", 0, true, {m_a}}, {"C", 4, false, {m_b}}}, {{"Approve"}, {""}}, "WorkDecision"},
        {{{"D", 0, true, {m_a}}, {"C", 4, false, {m_b}}}, {{"Approve"}, {"Confirm"}}, "WorkApprove"},
        {{{"D", 0, true, {m_a}}, {"P", 1, false, {m_b, m_c}}}, {{"Approve"}, {"Approve", ""}},
         "WorkDecision"},
        {{{"S", 0, false, {m_a}}, {"P", 1, true, {m_b, m_c}}}, {{"Approve"}, {"Approve", ""}},
         "WorkSend"},
        {{{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}}, {{"Reject"}, {"Approve"}}, "WorkReject"},
        {{{"S", 0, false, {0}}, {"D", 0, true, {m_b}}}, {{""}, {"Approve"}}, "WorkApprove"},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        HObject* work = Send(WriteForm("F", rows[r].steps));
        for (size_t s = 0; s < rows[r].results.size(); ++s) {
            for (size_t m = 0; m < rows[r].results[s].size(); ++m) {
                // An open answer stays unset, as it is after sending, instead of being stored as
                // empty text.
                if (*rows[r].results[s][m] != '\0') {
                    MemberAt(StepAt(work, s), m)->SetValue("Result", HValue(rows[r].results[s][m]));
                }
            }
        }
        // This call also stores the status on the request, so it has to run before the next line
        // reads the stored value.
        EXPECT_STREQ(ComputeWorkStatus(work).GetText(), rows[r].status) << "row " << r;
        EXPECT_STREQ(work->GetValue("Status").GetText(), rows[r].status) << "row " << r;
    }
}

// Moves one request through its steps by writing answers straight into the members, then follows
// what the handler text and IsDecidingUser make of it.
TEST_F(WorkFlowRouteTest, CurrentStepHandlerTextAndDecidingUser) {
    HObject* form = WriteForm("F", {{"S", 0, false, {m_a}},
                                    {"P", 1, false, {m_a, m_b, m_c}},
                                    {"D", 0, true, {m_c}}});
    HObject* work = Send(form);
    EXPECT_EQ(FindCurrentStep(work->GetObject("Titles")), StepAt(work, 0));
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 5).GetText(), "A");
    Login(m_a);
    EXPECT_EQ(IsDecidingUser(work->GetOID()), 1);
    MemberAt(StepAt(work, 0), 0)->SetValue("Result", HValue("Approve"));
    EXPECT_EQ(FindCurrentStep(work->GetObject("Titles")), StepAt(work, 1));
    // The second argument limits the names, and dots show that some were left out: with A, B and C
    // pending, 2 gives "A, B..." and 3 gives all of them without dots. A limit of 0 still names
    // one.
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 2).GetText(), "A, B...");
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 0).GetText(), "A...");
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 3).GetText(), "A, B, C");
    EXPECT_EQ(IsDecidingUser(work->GetOID()), 0);  // three pending
    // A and C answer, which leaves the member in the middle, so B has to be found by the missing
    // answer and not by position.
    MemberAt(StepAt(work, 1), 0)->SetValue("Result", HValue("Approve"));
    MemberAt(StepAt(work, 1), 2)->SetValue("Result", HValue("Approve"));
    Login(m_b);
    EXPECT_EQ(IsDecidingUser(work->GetOID()), 1);  // the one left
    MemberAt(StepAt(work, 1), 1)->SetValue("Result", HValue("Reject"));
    // For a rejected request both functions stop looking at pending members: they go by LastUser,
    // here B.
    work->SetValue("Status", HValue("WorkReject"));
    work->SetValue("LastUser", HValue("B"));
    EXPECT_EQ(IsDecidingUser(work->GetOID()), 1);
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 2).GetText(), "B");
    // With Decision set on the request, the same two answers move from the last user B to C, the
    // handler of the deciding step.
    work->SetValue("Decision", HValue(1));
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 2).GetText(), "C");
    EXPECT_EQ(IsDecidingUser(work->GetOID()), 0);
    Login(m_c);
    EXPECT_EQ(IsDecidingUser(work->GetOID()), 1);
    // On the web only readers are answered.
    const uint32_t stranger = AddUser("stranger");
    // The refusal needs both this setting and web mode; the calls above ran without either.
    Root()->SetValue("Authorize", HValue(1));
    Login(stranger);
    Web(true);
    EXPECT_EQ(CodeOf([&] { GetCurrentHandlerText(work->GetOID(), 2); }), 501);
    EXPECT_EQ(CodeOf([&] { IsDecidingUser(work->GetOID()); }), 501);
    Web(false);
}

TEST_F(WorkFlowRouteTest, WithdrawalByTheRequesterOnly) {
    HObject* form = WriteForm("F", {{"S", 0, false, {m_a}}, {"D", 0, true, {m_b}}});
    HObject* work = Send(form);
    // A is the current handler, but that gives no right to withdraw what somebody else sent.
    Login(m_a);
    EXPECT_EQ(CodeOf([&] { CancelWork(work->GetOID(), HValue("no")); }), 16308);
    Login(m_requester);
    CancelWork(work->GetOID(), HValue("changed my mind"));
    EXPECT_STREQ(work->GetValue("Status").GetText(), "WorkCancel");
    EXPECT_EQ(work->GetValue("Canceled").GetInt(), 1);
    EXPECT_EQ(work->GetValue("CancelUID").GetDWord(), m_requester);
    EXPECT_STREQ(work->GetValue("CancelUser").GetText(), "requester");
    EXPECT_STREQ(work->GetValue("CancelComment").GetText(), "changed my mind");
    EXPECT_EQ(work->GetValue("CancelTimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    // The step that was current is marked as well as the request, and its handler's type changes
    // from 0 to 2.
    EXPECT_EQ(StepAt(work, 0)->GetValue("Canceled").GetInt(), 1);
    EXPECT_EQ(GetWorkFlowCurrentType(work, m_a), 2);
    // No member has answered, which would otherwise compute as WorkSend; a withdrawn request keeps
    // its status when it is computed again.
    EXPECT_STREQ(ComputeWorkStatus(work).GetText(), "WorkCancel");
    EXPECT_EQ(CodeOf([&] { CancelWork(work->GetOID(), HValue()); }), 16319);
    HObject* decided = Send(form);
    // The status is set directly, without answering the steps, because the refusal depends on it:
    // a decided request can no longer be withdrawn, and gets the same code as one already
    // withdrawn.
    decided->SetValue("Status", HValue("WorkDecision"));
    EXPECT_EQ(CodeOf([&] { CancelWork(decided->GetOID(), HValue()); }), 16319);
    EXPECT_TRUE(decided->GetValue("CancelComment").IsEmpty());
}

// A long route is walked step by step, never more often than it has steps.
TEST_F(WorkFlowRouteTest, ThousandStepRoute) {
    std::vector<FormStep> steps;
    for (int i = 0; i < 999; ++i) steps.push_back({"S", 0, false, {m_a}});
    steps.push_back({"D", 0, true, {m_b}});
    HObject* work = Send(WriteForm("Long", steps));
    HCollection* route = AsCollection(work->GetObject("Titles"));
    ASSERT_EQ(route->GetCount(), 1000);
    // One iterator serves the whole loop. StepAt starts from the head each time and would need 999
    // * 1000 / 2 = 499,500 moves for the same work.
    HIterator* it = route->GetIterator();
    for (int i = 0; i < 999; ++i) {
        HObject* step = it->GetNext();
        AsCollection(step->GetObject("Members"))->GetHead()->SetValue("Result", HValue("Approve"));
    }
    // Index 999 is the deciding step, the one without an answer, so the status stays WorkSend and
    // B is the single name, without dots.
    EXPECT_EQ(FindCurrentStep(work->GetObject("Titles")), StepAt(work, 999));
    EXPECT_STREQ(ComputeWorkStatus(work).GetText(), "WorkSend");
    EXPECT_STREQ(GetCurrentHandlerText(work->GetOID(), 3).GetText(), "B");
}

TEST_F(WorkFlowRouteTest, DeletingTheLastRequestOfADeletedForm) {
    HObject* kept = WriteForm("Kept", {{"D", 0, true, {m_a}}});
    HObject* gone = WriteForm("Gone", {{"D", 0, true, {m_a}}});
    HObject* w1 = Send(kept);
    HObject* w2 = Send(gone);
    HObject* w3 = Send(gone);
    // The IDs are taken while the objects still exist; after the deletions the tests look things
    // up by ID instead of using the old pointers.
    const uint32_t keptID = kept->GetOID(), goneID = gone->GetOID();
    const uint32_t id1 = w1->GetOID(), id2 = w2->GetOID(), id3 = w3->GetOID();
    // The form is marked as deleted but stays stored as long as requests were made from it.
    gone->SetValue("Deleted", HValue(1));
    DeleteWork(id1, 1, 1, 1);
    // This form has lost its one request too, but it is not marked as deleted, so it remains.
    EXPECT_NE(AsCollection(GetWorkFlowForms())->Lookup(keptID), nullptr);
    DeleteWork(id2, 1, 1, 1);
    EXPECT_NE(AsCollection(GetWorkFlowForms())->Lookup(goneID), nullptr);  // one request left
    // On the web only a manager who may manage it deletes.
    Root()->SetValue("Authorize", HValue(1));
    Web(true);
    EXPECT_EQ(CodeOf([&] { DeleteWork(id3, 1, 0, 0); }), 16308);
    Web(false);
    DeleteWork(id3, 1, 0, 0);  // the command line is never refused
    // With the second request gone as well, the marked form is removed together with it.
    EXPECT_EQ(AsCollection(GetWorkFlowForms())->Lookup(goneID), nullptr);
    EXPECT_EQ(AsCollection(GetWorkCollection())->ContainsOID(id3), 0);
    DeleteWork(id3, 1, 0, 0);  // no longer there: nothing happens
}

}  // namespace
