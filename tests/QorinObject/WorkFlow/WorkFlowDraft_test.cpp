// Drafts: starting from a form, editing the route, saving, clearing, and
// the personal route default.

#include <filesystem>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/HWorkFlowItems.h"
#include "QorinObject/WorkFlow/WorkFlowFormFixture.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"

using namespace workflow_test;

namespace {

// Drives the draft request that the login user builds from a stored form, from its start through
// route edits and updates to saving or clearing it. The tests write a form, put input into the
// request arguments and uploads, call the draft functions and read the result back through
// FindDraftRequest, which answers null once the draft is saved or cleared. Arguments and draft
// last from one call to the next within a test, so the arguments are emptied before input that
// must not carry over. Refusals are checked by their exception codes, with 0 from CodeOf meaning
// that nothing was thrown.
struct IDs : HDWordArray {
    IDs(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) Add(id);
    }
};

// Takes a fresh iterator on each call, so it shows the list as it is now. An empty list gives null
// instead of a step past the end.
HObject* First(HCollection* collection) {
    HIterator* it = collection->GetIterator();
    return it->HasNext() ? it->GetNext() : nullptr;
}

// The requester is logged in because the draft belongs to the login user: with nobody logged in,
// GetWorkFlowDraft fails with 10102. A, B and C serve as handlers in the routes.
class WorkFlowDraftTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_requester = AddUser("requester");
        m_a = AddUser("A");
        m_b = AddUser("B");
        m_c = AddUser("C");
        Login(m_requester);
    }
    // Goes through Add, so a test that needs another value under the same name empties the
    // arguments first.
    void Arg(const std::string& name, const std::string& text) {
        GetCGIArgs().Add(name.c_str())->value.SetText(text.c_str());
    }
    // Adds the form's ID to whatever arguments are already there, so item values, subject and the
    // like have to be put in before this call.
    void Start(HObject* form) {
        Arg("ID", std::to_string(form->GetOID()));
        StartDraftFromForm(GetCGIArgs());
    }
    // (UID, User) of each member of each draft step.
    std::vector<std::vector<std::pair<int32_t, std::string>>> Route() {
        std::vector<std::vector<std::pair<int32_t, std::string>>> out;
        HCollection* steps = AsCollection(FindDraftRequest()->GetObject("Titles"));
        HIterator* s = steps->GetIterator();
        while (s->HasNext()) {
            HObject* step = s->GetNext();
            // The step gets its entry before its members are read. A step without members thus
            // shows as an empty vector, and the indexes still match the steps.
            out.emplace_back();
            HIterator* m = AsCollection(step->GetObject("Members"))->GetIterator();
            while (m->HasNext()) {
                HObject* member = m->GetNext();
                out.back().emplace_back(member->GetValue("UID").GetInt(),
                                        member->GetValue("User").GetText());
            }
        }
        return out;
    }
    // Counts from 0 and advances index + 1 times, so Step(2) is the third step. HasNext is not
    // asked, so the index must lie within the route.
    HObject* Step(int index) {
        HIterator* s = AsCollection(FindDraftRequest()->GetObject("Titles"))->GetIterator();
        HObject* step = nullptr;
        for (int i = 0; i <= index; ++i) step = s->GetNext();
        return step;
    }
    uint32_t m_requester = 0, m_a = 0, m_b = 0, m_c = 0;
};

TEST_F(WorkFlowDraftTest, StartingBuildsItemsRouteAndHeader) {
    // The second step's defaults mix three cases: 0 is an omitted handler and stays as an entry
    // with the "Omission" text, 999 is no user and is dropped, B is kept. Three defaults so become
    // two members. The last step has a step default and no member entries, so WriteForm leaves out
    // its "Members" list.
    HObject* form = WriteForm("Leave", {{"First", 0, false, {m_a}},
                                        {"Second", 1, false, {0, 999, m_b}},
                                        {"Decide", 0, true, {}, static_cast<int64_t>(m_c)}});
    HObject* subject = AddFormItem(form, "String", "Reason");
    HObject* days = AddFormItem(form, "Number", "Days");
    HObject* total = AddFormItem(form, "Calculation", "Twice");
    // Operand1 holds the ID of the Days item and Number2 a constant, so this item gets its value
    // from another item and needs no argument of its own.
    total->SetValue("CalcType", HValue("Operation"));
    total->SetValue("Operator", HValue("Multi"));
    total->SetValue("Operand1", HValue(static_cast<int32_t>(days->GetOID())));
    total->SetValue("Number2", HValue(2));
    // At the start of a draft, item values arrive under the IDs of the form's items.
    Arg(std::to_string(subject->GetOID()), "rest");
    Arg(std::to_string(days->GetOID()), "3");
    Arg("Subject", "Holiday");
    Arg("Omission", "(none)");
    Arg("WID", "12");
    Start(form);
    HObject* draft = GetWorkFlowDraft();
    HObject* work = FindDraftRequest();
    ASSERT_NE(work, nullptr);
    EXPECT_STREQ(work->GetValue("Name").GetText(), "Leave");
    EXPECT_EQ(work->GetValue("UID").GetDWord(), m_requester);
    EXPECT_STREQ(work->GetValue("User").GetText(), "requester");
    EXPECT_STREQ(work->GetValue("Subject").GetText(), "Holiday");
    EXPECT_EQ(work->GetValue("FID").GetDWord(), form->GetOID());
    EXPECT_EQ(work->GetValue("FileItem").GetInt(), 1);  // the form takes no files
    EXPECT_EQ(draft->GetValue("BaseWID").GetInt(), 12);
    // No "wDID" argument was given, so the draft is not tied to a saved one.
    EXPECT_TRUE(draft->GetValue("wDID").IsEmpty());
    HIterator* items = AsCollection(work->GetObject("Items"))->GetIterator();
    EXPECT_STREQ(items->GetNext()->GetValue("Value").GetText(), "rest");
    // Steps over Days; the third item is the calculation, 3 times 2.
    items->GetNext();
    EXPECT_EQ(items->GetNext()->GetValue("Value").GetInt(), 6);
    const std::vector<std::vector<std::pair<int32_t, std::string>>> expected = {
        {{static_cast<int32_t>(m_a), "A"}},
        {{0, "(none)"}, {static_cast<int32_t>(m_b), "B"}},
        {{static_cast<int32_t>(m_c), "C"}}};
    EXPECT_EQ(Route(), expected);
    EXPECT_EQ(Step(2)->GetValue("Decision").GetInt(), 1);
    EXPECT_EQ(Step(1)->GetValue("ParallelType").GetInt(), 1);
    // "TID" ties a draft step to the form step it was built from.
    EXPECT_EQ(Step(0)->GetValue("TID").GetDWord(),
              AsCollection(form->GetObject("Titles"))->GetHead()->GetOID());
    // The form's older step gained its member entry.
    HObject* formDecision = AsCollection(form->GetObject("Titles"))->GetTail();
    // WriteForm made no such list for this step, so it can only come from starting the draft. Its
    // entry takes over the step's own default, C.
    ASSERT_NE(formDecision->GetObject("Members"), nullptr);
    EXPECT_EQ(AsCollection(formDecision->GetObject("Members"))->GetHead()->GetValue("Default").GetDWord(),
              m_c);
}

TEST_F(WorkFlowDraftTest, StartingRefusesBrokenForms) {
    Arg("ID", "4242");
    EXPECT_EQ(CodeOf([] { StartDraftFromForm(GetCGIArgs()); }), 501);
    GetCGIArgs().RemoveAll();
    HObject* form = WriteForm("F", {{"S", 0, true, {m_a}}});
    form->SetValue("SubjectNecessary", HValue(1));
    // The form demands a subject and the arguments hold none.
    EXPECT_EQ(CodeOf([&] { Start(form); }), 10204);
    GetCGIArgs().RemoveAll();
    // With "Submit2" the same form starts although the subject is still missing.
    Arg("Submit2", "1");
    Start(form);
    form->SetValue("Deleted", HValue(1));
    // "Submit2" is still among the arguments, so it is the deleted mark and not the missing
    // subject that answers here.
    EXPECT_EQ(CodeOf([&] { Start(form); }), 16310);
    GetCGIArgs().RemoveAll();
    EXPECT_EQ(CodeOf([&] { Start(WriteForm("Empty", {})); }), 16301);
    GetCGIArgs().RemoveAll();
    // A route with steps but no deciding one has a code of its own, apart from the empty route
    // above.
    EXPECT_EQ(CodeOf([&] { Start(WriteForm("NoDecision", {{"S", 0, false, {m_a}}})); }), 16316);
    Login(0);
    EXPECT_EQ(CodeOf([] { GetWorkFlowDraft(); }), 10102);
    EXPECT_EQ(CodeOf([] { GetDraftWorks(); }), 10102);
}

TEST_F(WorkFlowDraftTest, EditingTheStepHandlers) {
    HObject* form = WriteForm("F", {{"Parallel", 1, false, {m_a}},
                                    {"Serial", 0, false, {m_a}},
                                    {"Decide", 0, true, {m_b}}});
    Start(form);
    const uint32_t parallel = Step(0)->GetOID();
    const uint32_t serial = Step(1)->GetOID();
    const uint32_t decide = Step(2)->GetOID();
    // With 1 as the first argument a parallel step gains handlers: A from the form, then B and C,
    // makes three.
    EXPECT_EQ(SetDraftStepMembers(1, parallel, IDs({m_b, m_c}), "-"), parallel);
    EXPECT_EQ(Route()[0].size(), 3u);
    // A 0 anywhere in the list omits the whole step: neither the handlers it had nor B and C
    // around the 0 remain, just one entry with UID 0 and the given text.
    EXPECT_EQ(SetDraftStepMembers(1, parallel, IDs({m_b, 0, m_c}), "skip"), parallel);
    EXPECT_EQ(Route()[0], (std::vector<std::pair<int32_t, std::string>>{{0, "skip"}}));
    // A real handler replaces the omission entry instead of joining it.
    EXPECT_EQ(SetDraftStepMembers(1, parallel, IDs({m_c}), "-"), parallel);
    EXPECT_EQ(Route()[0], (std::vector<std::pair<int32_t, std::string>>{{m_c, "C"}}));
    // A serial step holds one handler. B, the first ID, replaces A, and C is not used.
    EXPECT_EQ(SetDraftStepMembers(1, serial, IDs({m_b, m_c}), "-"), serial);
    EXPECT_EQ(Route()[1], (std::vector<std::pair<int32_t, std::string>>{{m_b, "B"}}));
    // The unknown 9999 ends the walk before C is reached, so B stays, yet the answer is still the
    // step's ID.
    EXPECT_EQ(SetDraftStepMembers(1, serial, IDs({9999, m_c}), "-"), serial);  // stops
    EXPECT_EQ(Route()[1], (std::vector<std::pair<int32_t, std::string>>{{m_b, "B"}}));
    // The deciding step cannot be omitted.
    EXPECT_EQ(CodeOf([&] { SetDraftStepMembers(1, decide, IDs({0}), "-"); }), 16306);
    // The step held C, so it now has C and A. The next call, with 0 as its first argument, takes C
    // out and leaves A.
    SetDraftStepMembers(1, parallel, IDs({m_a}), "-");
    EXPECT_EQ(SetDraftStepMembers(0, parallel, IDs({m_c}), "-"), parallel);
    EXPECT_EQ(Route()[0], (std::vector<std::pair<int32_t, std::string>>{{m_a, "A"}}));
    // On a serial step removal does not compare IDs: 12345 is not its handler, and B goes all the
    // same.
    EXPECT_EQ(SetDraftStepMembers(0, serial, IDs({12345}), "-"), serial);
    EXPECT_TRUE(Route()[1].empty());
    // An empty list and an unknown step both answer 0 instead of throwing.
    EXPECT_EQ(SetDraftStepMembers(1, serial, IDs({}), "-"), 0u);
    EXPECT_EQ(SetDraftStepMembers(1, 777777, IDs({m_a}), "-"), 0u);
    // The route check: a step without handlers, an omitted decision.
    EXPECT_EQ(CodeOf([] { CheckDraftRoute(); }), 16302);
    // An omitted step counts as handled, so the route passes again.
    SetDraftStepMembers(1, serial, IDs({0}), "-");
    CheckDraftRoute();
    // Written straight into the member because SetDraftStepMembers refuses to omit a decision. UID
    // 0 then reads as an omission (16306), while a member without any UID counts as no handler at
    // all (16302).
    AsCollection(Step(2)->GetObject("Members"))->GetHead()->SetValue("UID", HValue(0));
    EXPECT_EQ(CodeOf([] { CheckDraftRoute(); }), 16306);
    AsCollection(Step(2)->GetObject("Members"))->GetHead()->RemoveValue("UID");
    EXPECT_EQ(CodeOf([] { CheckDraftRoute(); }), 16302);
}

TEST_F(WorkFlowDraftTest, SavingInPlaceKeepsTheSavedDraftsID) {
    HObject* form = WriteForm("F", {{"Decide", 0, true, {m_a}}});
    form->SetValue("Files", HValue(1));
    HObject* text = AddFormItem(form, "String", "T");
    Arg(std::to_string(text->GetOID()), "first");
    Arg("Subject", "one");
    AddUpload("upload", "a.txt", "first file");
    Start(form);
    // The upload's name matches no File item, so its record hangs loose in the draft's "Files".
    HObject* firstFile = AsCollection(FindDraftRequest()->GetObject("Files"))->GetHead();
    ASSERT_NE(firstFile, nullptr);
    SaveDraftAsDraftWork();
    EXPECT_EQ(FindDraftRequest(), nullptr);
    HCollection* drafts = AsCollection(GetDraftWorks());
    ASSERT_EQ(drafts->GetCount(), 1);
    HObject* saved = First(drafts);
    const uint32_t savedID = saved->GetOID();
    EXPECT_EQ(saved->GetValue("DraftWork").GetInt(), 1);
    EXPECT_EQ(saved->GetObject("Titles"), nullptr);  // no route
    // Only files of File items move along; the loose upload is deleted with
    // the draft.
    EXPECT_EQ(saved->GetObject("Files"), nullptr);
    CommitRun();
    // Reopened and saved again: the same saved draft, new content.
    ResetMultiPart();
    GetCGIArgs().RemoveAll();
    Arg(std::to_string(text->GetOID()), "second");
    Arg("Subject", "two");
    // Names the saved draft that this one replaces, which keeps the count at 1 and the ID
    // unchanged below.
    Arg("wDID", std::to_string(savedID));
    Start(form);
    EXPECT_EQ(GetWorkFlowDraft()->GetValue("wDID").GetDWord(), savedID);
    SaveDraftAsDraftWork();
    ASSERT_EQ(drafts->GetCount(), 1);
    saved = First(drafts);
    EXPECT_EQ(saved->GetOID(), savedID);
    EXPECT_STREQ(saved->GetValue("Subject").GetText(), "two");
    EXPECT_STREQ(GetDraftWorkItemValue(text->GetOID(), savedID).GetText(), "second");
    EXPECT_EQ(saved->GetObject("Files"), nullptr);
    CommitRun();
    // No data file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(FilePath("Personal")),
                            std::filesystem::recursive_directory_iterator()),
              1);  // only the user's (empty) directory
    RemoveDraftWork(savedID);
    EXPECT_EQ(drafts->GetCount(), 0);
    RemoveDraftWork(savedID);  // nothing left: nothing happens
    // A deleted form cannot be saved into.
    GetCGIArgs().RemoveAll();
    Start(form);
    // Marked after the start, so the refusal shows that saving looks at the form again.
    form->SetValue("Deleted", HValue(1));
    EXPECT_EQ(CodeOf([] { SaveDraftAsDraftWork(); }), 16310);
}

TEST_F(WorkFlowDraftTest, UpdatingAndClearingTheDraft) {
    HObject* form = WriteForm("F", {{"Decide", 0, true, {m_a}}});
    form->SetValue("Files", HValue(1));
    form->SetValue("SubjectNecessary", HValue(1));
    HObject* file = AddFormItem(form, "File", "Attachment");
    Arg("Subject", "s");
    ASSERT_EQ(CodeOf([&] { Start(form); }), 0);
    HObject* work = FindDraftRequest();
    HObject* item = AsCollection(work->GetObject("Items"))->GetHead();
    // From here input is keyed by the draft item's ID, not by the form item's ID as at the start.
    GetCGIArgs().RemoveAll();
    AddUpload(std::to_string(item->GetOID()).c_str(), "b.txt", "bytes");
    // The upload is there but the required subject is not, so the update is refused.
    EXPECT_EQ(CodeOf([] { UpdateDraft(GetCGIArgs(), 1); }), 10204);
    Arg("Subject", "t");
    ASSERT_EQ(CodeOf([] { UpdateDraft(GetCGIArgs(), 1); }), 0);
    EXPECT_STREQ(work->GetValue("Subject").GetText(), "t");
    // A File item's value is the ID of its file record, which is also the name of the data file in
    // the login user's directory.
    const uint32_t record = item->GetValue("Value").GetDWord();
    ASSERT_NE(record, 0u);
    CommitRun();
    const std::string path =
        FilePath("Personal/" + std::to_string(m_requester) + "/" + std::to_string(record));
    EXPECT_TRUE(std::filesystem::exists(path));
    ResetMultiPart();
    GetCGIArgs().RemoveAll();
    // "FC" followed by the draft item's ID names the File item to empty. Its value goes at once,
    // the data file at the commit.
    Arg("FC" + std::to_string(item->GetOID()), "1");
    ASSERT_EQ(CodeOf([] { RemoveDraftFileItem(GetCGIArgs()); }), 0);
    EXPECT_TRUE(item->GetValue("Value").IsEmpty());
    CommitRun();
    EXPECT_FALSE(std::filesystem::exists(path));
    (void)file;
    ClearWorkFlowDraft();
    EXPECT_EQ(FindDraftRequest(), nullptr);
    EXPECT_EQ(CodeOf([] { UpdateDraft(GetCGIArgs(), 0); }), 501);
}

TEST_F(WorkFlowDraftTest, PersonalRouteDefault) {
    ResetRouteDefault();
    HObject* title = GetWorkFlowDraft()->GetObject("Title");
    EXPECT_STREQ(title->GetValue("ParallelType").GetText(), "Serial");
    const uint32_t ids[] = {m_a, m_b};
    // The kind is recognized in lower case too. A serial default keeps one member, so of A and B
    // just A is stored.
    SetRouteDefault(HValue("serial"), HValue("Check"), 0, HValue(), ids, 2);
    EXPECT_EQ(Ints(title->GetObject("Defaults")), (std::vector<int32_t>{static_cast<int32_t>(m_a)}));
    EXPECT_STREQ(title->GetValue("Name").GetText(), "Check");
    AsVector(GetStepTitles())->Add(HValue("Manager"));
    AsVector(GetStepTitles())->Add(HValue("Director"));
    // An empty kind keeps both members. With 1 as third and fourth arguments the name comes from
    // the stored titles, counted from 0, so "Director" wins over "x".
    SetRouteDefault(HValue(), HValue("x"), 1, HValue(1), ids, 2);
    EXPECT_EQ(Ints(title->GetObject("Defaults")).size(), 2u);
    EXPECT_STREQ(title->GetValue("Name").GetText(), "Director");
    // With the third argument at 0 and the fourth still 1, neither "x" nor a stored title becomes
    // the name.
    SetRouteDefault(HValue("Parallel"), HValue("x"), 0, HValue(1), ids, 2);
    EXPECT_TRUE(title->GetValue("Name").IsEmpty());
    EXPECT_STREQ(title->GetValue("ParallelType").GetText(), "Parallel");
    // A default decision cannot be an omission either. The same member 0 is accepted for a serial
    // step, where it replaces both earlier entries.
    EXPECT_EQ(CodeOf([] { SetRouteDefaultMember(1, "decision", 0); }), 16306);
    SetRouteDefaultMember(1, "Serial", 0);
    EXPECT_EQ(Ints(title->GetObject("Defaults")), (std::vector<int32_t>{0}));
    SetRouteDefaultMember(0, "Decision", 0);
    EXPECT_TRUE(Ints(title->GetObject("Defaults")).empty());
}

}  // namespace
