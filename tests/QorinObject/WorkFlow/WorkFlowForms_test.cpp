// Form folders, forms, form items and routes as the administration pages
// change them, with the stored rows read back by Python's sqlite3 and the
// stored-record decoder after a commit.

#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowForms.h"
#include "QorinObject/WorkFlow/HWorkFlowRouteSteps.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"

using namespace workflow_test;

namespace {

// "ここに管理者用のメモを入力できます", "省略", "、", "（", "）" in Shift_JIS.
const char kNewFormDetail[] =
    "\x82\xb1\x82\xb1\x82\xc9\x8a\xc7\x97\x9d\x8e\xd2\x97\x70\x82\xcc\x83\x81\x83\x82"
    "\x82\xf0\x93\xfc\x97\xcd\x82\xc5\x82\xab\x82\xdc\x82\xb7";
const std::string kOmitted = "\x8f\xc8\x97\xaa";
const std::string kComma = "\x81\x41";

// Appends to the caller's array and returns it, so a list can be built inside the call that uses
// it. Nothing is cleared first: reusing an array would carry the earlier IDs along, which is why
// the tests declare a fresh one such as forms2 for each list.
HDWordArray& Ids(HDWordArray& out, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) out.Add(id);
    return out;
}

// Gives the object IDs in list order, so a comparison checks order as well as membership. A list
// that is not available as a collection counts as empty.
std::vector<uint32_t> MemberIDs(HObject* list) {
    std::vector<uint32_t> ids;
    HCollection* collection = AsCollection(list);
    if (collection == nullptr) return ids;
    HIterator* it = collection->GetIterator();
    while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
    return ids;
}

// Unlike MemberIDs this has no null check, so the list must exist.
std::vector<std::string> Names(HObject* list) {
    std::vector<std::string> names;
    HIterator* it = AsCollection(list)->GetIterator();
    while (it->HasNext()) names.emplace_back(it->GetNext()->GetValue("Name").GetText());
    return names;
}

// Every test starts logged in as the administrator, with five further users and four step titles
// in place. Tests that need another user or nobody call Login again themselves.
class WorkFlowFormsTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_admin = AddUser("admin");
        for (const char* name : {"U1", "U2", "U3", "U4", "U5"}) m_users.push_back(AddUser(name));
        Login(m_admin);
        // Route steps name their title by its index in this vector: 0 Check, 1 Approve, 2 Decide,
        // 3 Confirm. Changing the order here changes the meaning of the title argument in every
        // Step call.
        HVector* titles = AsVector(GetStepTitles());
        for (const char* title : {"Check", "Approve", "Decide", "Confirm"}) {
            titles->Add(HValue(title));
        }
    }
    // The CGI arguments are one shared object, so each new set has to begin here; otherwise values
    // from the previous call would still be present.
    HCGIArgs& Args() {
        GetCGIArgs().RemoveAll();
        return GetCGIArgs();
    }
    // Adds without replacing, so calling it again with the same name builds a list of values, as
    // the "Term" and "IID" arguments need.
    void Arg(const char* name, const char* text) { GetCGIArgs().Add(name)->value.SetText(text); }
    // Looks the form up anew on each call, so after a deletion it shows null instead of a stale
    // pointer.
    HObject* Form(uint32_t id) { return AsCollection(GetWorkFlowForms())->Lookup(id); }
    // Clears the shared arguments before setting the name, so anything prepared with Arg
    // beforehand is lost. Items that need more than a name are added with AddWorkFlowFormItem
    // directly.
    uint32_t Item(uint32_t form, const char* type, const char* name) {
        Args();
        Arg("Name", name);
        return AddWorkFlowFormItem(form, type, GetCGIArgs());
    }
    // An empty ID list goes through as a count of 0, in which case the pointer may be null.
    uint32_t Step(uint32_t form, const char* kind, int32_t title, int32_t type,
                  std::vector<uint32_t> ids) {
        return AddWorkFlowRouteStep(form, kind, title, type, ids.data(),
                                    static_cast<int32_t>(ids.size()));
    }
    // The route as (name, type, decision) texts.
    std::vector<std::string> Route(uint32_t form) {
        std::vector<std::string> out;
        HIterator* it = AsCollection(Form(form)->GetObject("Titles"))->GetIterator();
        while (it->HasNext()) {
            HObject* step = it->GetNext();
            // A "D" at the end marks the decision step: title Decide with type 0 and the decision
            // flag set reads "Decide/0D", the same step without the flag "Decide/0".
            out.push_back(std::string(step->GetValue("Name").GetText()) + "/" +
                          std::to_string(step->GetValue("ParallelType").GetInt()) +
                          (step->GetValue("Decision").GetInt() != 0 ? "D" : ""));
        }
        return out;
    }
    // Reads the "Default" value of each member of a step, in member order. These are the user IDs
    // given to Step, and a 0 given there shows up as 0. The step must exist in the form.
    std::vector<int32_t> Defaults(uint32_t form, uint32_t step) {
        std::vector<int32_t> out;
        HObject* object = AsCollection(Form(form)->GetObject("Titles"))->Lookup(step);
        HIterator* it = AsCollection(object->GetObject("Members"))->GetIterator();
        while (it->HasNext()) out.push_back(it->GetNext()->GetValue("Default").GetInt());
        return out;
    }

    uint32_t m_admin = 0;
    // Index i holds the user named U(i+1), so m_users[0] is U1.
    std::vector<uint32_t> m_users;
};

TEST_F(WorkFlowFormsTest, FoldersKeepTheirFormsAndManagers) {
    const uint32_t a = AddWorkFlowForm("A", 0, "");
    const uint32_t b = AddWorkFlowForm("B", 0, "");
    HDWordArray forms, users;
    // 4242 serves throughout as an ID that nothing has. Here it is dropped from the form list
    // without an error, and the remaining forms keep the order of the argument, B before A, not
    // the order in which they were made.
    const uint32_t folder =
        AddWorkFlowFolder("Folder", Ids(forms, {b, 4242, a}), Ids(users, {m_users[0], m_users[0]}));
    HObject* folderObject = AsCollection(GetWorkFlowFolders())->Lookup(folder);
    EXPECT_EQ(MemberIDs(static_cast<HTarget*>(folderObject)->GetRelation("Forms")),
              (std::vector<uint32_t>{b, a}));
    // Add lists a repeated manager twice, Modify once.
    EXPECT_EQ(Ints(folderObject->GetObject("Managers")),
              (std::vector<int32_t>{int32_t(m_users[0]), int32_t(m_users[0])}));
    // The link is checked from both ends: the folder lists the form and the form points back to
    // its folder.
    EXPECT_EQ(static_cast<HTarget*>(Form(a))->GetRelation("Folder")->GetOID(), folder);
    HDWordArray forms2, users2;
    // The new lists replace the old ones. B is no longer listed, so its link to the folder must go
    // too, while the managers U2, U1, U2 shrink to U2, U1 with the first occurrence deciding the
    // place.
    ModifyWorkFlowFolder(folder, "Renamed", Ids(forms2, {a}),
                         Ids(users2, {m_users[1], m_users[0], m_users[1]}));
    EXPECT_EQ(MemberIDs(static_cast<HTarget*>(folderObject)->GetRelation("Forms")),
              std::vector<uint32_t>{a});
    EXPECT_EQ(static_cast<HTarget*>(Form(b))->GetRelation("Folder"), nullptr);
    EXPECT_EQ(Ints(folderObject->GetObject("Managers")),
              (std::vector<int32_t>{int32_t(m_users[1]), int32_t(m_users[0])}));
    HDWordArray none;
    // An empty name is reported as 10204 and an ID that is not found as 501; the form, item and
    // step calls below use the same two codes.
    EXPECT_EQ(CodeOf([&] { AddWorkFlowFolder("", none, none); }), 10204);
    EXPECT_EQ(CodeOf([&] { ModifyWorkFlowFolder(4242, "X", none, none); }), 501);
    // A form moves between folders and out of them.
    const uint32_t other = AddWorkFlowFolder("Other", none, none);
    // Setting a new folder also has to take the form out of the old one, or it would be listed in
    // both.
    SetWorkFlowFormFolder(Form(a), other);
    EXPECT_TRUE(MemberIDs(static_cast<HTarget*>(folderObject)->GetRelation("Forms")).empty());
    EXPECT_EQ(static_cast<HTarget*>(Form(a))->GetRelation("Folder")->GetOID(), other);
    // Deleting a folder only releases its forms: A stays in the form list with no folder.
    EXPECT_EQ(DeleteWorkFlowFolder(other), 1);
    EXPECT_EQ(static_cast<HTarget*>(Form(a))->GetRelation("Folder"), nullptr);
    EXPECT_NE(Form(a), nullptr);
}

TEST_F(WorkFlowFormsTest, NewFormsCarryTheirStampsAndMemo) {
    const uint32_t id = AddWorkFlowForm("Leave", 0, "explain");
    HObject* form = Form(id);
    EXPECT_STREQ(form->GetValue("Detail").GetText(), kNewFormDetail);
    EXPECT_EQ(form->GetValue("MakeUID").GetDWord(), m_admin);
    EXPECT_EQ(form->GetValue("MakeTime").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(form->GetValue("TimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    // The renewal stamp stays empty until the first change; SetWorkFlowFormSubject below then
    // fills it with the current user.
    EXPECT_TRUE(form->GetValue("RenewUID").IsEmpty());
    SetWorkFlowFormSubject(id, "Subject", "Comment", 1);
    EXPECT_STREQ(form->GetValue("SubjectDefault").GetText(), "Subject");
    EXPECT_EQ(form->GetValue("SubjectNecessary").GetInt(), 1);
    EXPECT_EQ(form->GetValue("RenewUID").GetDWord(), m_admin);
    EXPECT_EQ(CodeOf([] { AddWorkFlowForm("", 0, ""); }), 10204);
    EXPECT_EQ(CodeOf([] { ModifyWorkFlowForm(4242, "X", 0, ""); }), 501);
}

TEST_F(WorkFlowFormsTest, DeletingKeepsAFormWithRequestsAndMovesStepOverIt) {
    HDWordArray none;
    const uint32_t folder = AddWorkFlowFolder("F", none, none);
    const uint32_t a = AddWorkFlowForm("A", folder, "");
    const uint32_t b = AddWorkFlowForm("B", folder, "");
    const uint32_t c = AddWorkFlowForm("C", folder, "");
    // A request linked to B is what turns its deletion into a mere mark: the call returns 0 and
    // the form stays in the lists with "Deleted" set.
    LinkForm(NewWork(m_admin), static_cast<HTarget*>(Form(b)));
    EXPECT_EQ(DeleteWorkFlowForm(b), 0);
    EXPECT_EQ(Form(b)->GetValue("Deleted").GetInt(), 1);
    EXPECT_EQ(Form(b)->GetValue("DeleteUID").GetDWord(), m_admin);
    EXPECT_EQ(MoveWorkFlowForm(1, b, folder), 0);  // a deleted form stays put
    // Direction 1 moves towards the head and 0 towards the end. C steps over the deleted B and
    // past A in one move, so A, B, C becomes C, A, B.
    EXPECT_EQ(MoveWorkFlowForm(1, c, folder), 1);
    HObject* list = static_cast<HTarget*>(AsCollection(GetWorkFlowFolders())->Lookup(folder))
                        ->GetRelation("Forms");
    EXPECT_EQ(MemberIDs(list), (std::vector<uint32_t>{c, a, b}));
    // C is already at the head, so nothing moves and the result is 0.
    EXPECT_EQ(MoveWorkFlowForm(1, c, folder), 0);
    EXPECT_EQ(MoveWorkFlowForm(0, a, folder), 1);  // past the deleted B to the end
    EXPECT_EQ(MemberIDs(list), (std::vector<uint32_t>{c, b, a}));
    // In "Forms" (A, B deleted, C) A passes B and C, and is then last.
    EXPECT_EQ(MoveWorkFlowForm(0, a, 0), 1);
    EXPECT_EQ(MemberIDs(GetWorkFlowForms()), (std::vector<uint32_t>{b, c, a}));
    EXPECT_EQ(MoveWorkFlowForm(0, a, 0), 0);
    // A folder that does not exist gives 0 here, not the 501 of the other calls.
    EXPECT_EQ(MoveWorkFlowForm(1, c, 4242), 0);
    // Without requests the form goes.
    EXPECT_EQ(DeleteWorkFlowForm(a), 1);
    EXPECT_EQ(Form(a), nullptr);
    EXPECT_EQ(MemberIDs(list), (std::vector<uint32_t>{c, b}));  // its folder lost it too
    EXPECT_EQ(CodeOf([&] { DeleteWorkFlowForm(a); }), 501);
    // With nobody logged in the call ends with 10102, although C itself could be found.
    Login(0);
    EXPECT_EQ(CodeOf([&] { DeleteWorkFlowForm(c); }), 10102);
}

TEST_F(WorkFlowFormsTest, AdministrationNeedsTheManagementRightOnTheWeb) {
    HDWordArray managers, none;
    // The administrator becomes a workflow manager, but the folder below gets no managers of its
    // own. That separates the two rights: the forms "Free" and "InFolder" must be treated
    // differently for the same user.
    SetWorkFlowManagers(1, Ids(managers, {m_admin}));
    const uint32_t folder = AddWorkFlowFolder("F", none, none);  // without folder managers
    const uint32_t free = AddWorkFlowForm("Free", 0, "");
    const uint32_t inFolder = AddWorkFlowForm("InFolder", folder, "");
    Web(true);
    auto refused = [&](uint32_t form) {
        // The braces run the five calls in order and collect their codes. The deletion is among
        // them, so the form survives for the later checks only because each call is refused.
        return std::vector<int32_t>{
            CodeOf([&] { ModifyWorkFlowForm(form, "X", 0, ""); }),
            CodeOf([&] { SetWorkFlowFormDetail(form, "memo"); }),
            CodeOf([&] { Item(form, "String", "Name"); }),
            CodeOf([&] { Step(form, "", 0, 0, {}); }),
            CodeOf([&] { DeleteWorkFlowForm(form); }),
        };
    };
    // Five copies of the code, one for each call in the lambda; the count must follow when a call
    // is added there.
    const std::vector<int32_t> denied(5, kWorkFlowNotAllowed);
    EXPECT_EQ(refused(inFolder), denied);  // not a manager of its folder
    Login(m_users[0]);
    EXPECT_EQ(refused(free), denied);  // not a workflow manager
    EXPECT_EQ(CodeOf([&] { AddWorkFlowFolder("G", none, none); }), kWorkFlowNotAllowed);
    Login(0);
    // A missing login is reported as 10102, distinct from the refusal a logged-in user without the
    // right receives.
    EXPECT_EQ(CodeOf([&] { AddWorkFlowForm("G", 0, ""); }), 10102);
    Login(m_admin);
    // CodeOf gives 0 when nothing was thrown. The manager may change a form outside any folder.
    EXPECT_EQ(CodeOf([&] { SetWorkFlowFormDetail(free, "memo"); }), 0);
    Web(false);
    // The very call that was refused for this form in web mode goes through once web mode is off.
    EXPECT_EQ(CodeOf([&] { SetWorkFlowFormDetail(inFolder, "memo"); }), 0);
}

TEST_F(WorkFlowFormsTest, ItemDefinitionsFollowTheirType) {
    const uint32_t form = AddWorkFlowForm("F", 0, "");
    // One row per item type and argument set; code is the expected exception code, with 0 for
    // success.
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, const char*>> args;
        const char* value;     // checked value name
        std::string expected;  // its text ("" : absent)
        int32_t code;
    };
    // The type name is accepted in lower case. A number keeps its integer form when it has no
    // fraction, so "7" stays "7" while "12.5" reads back as "12.500000". Text that is no number
    // leaves the default absent, whereas text that is no date is refused with 10401.
    const std::vector<Case> cases = {
        {"String", {{"Size", "20"}, {"Default", "x"}}, "Size", "20", 0},
        {"text", {{"Cols", "40"}, {"Rows", "3"}}, "Rows", "3", 0},
        {"Number", {{"Default", "12.5"}}, "Default", "12.500000", 0},
        {"Number", {{"Default", "7"}}, "Default", "7", 0},
        {"Number", {{"Default", "abc"}}, "Default", "", 0},
        {"Date", {{"Current", "1"}}, "Current", "1", 0},
        {"Date", {{"Default", "da.2026.12.13"}}, "Default", "da.2026.12.13", 0},
        {"Date", {{"Default", "tomorrow"}}, "Default", "", 10401},
        {"Calculation", {{"CalcType", "operation"}, {"Number1", "2"}, {"Operand2", "5"}},
         "Number1", "2", 0},
        {"Unknown", {}, "Type", "", 10201},
    };
    for (const Case& c : cases) {
        Args();
        Arg("Name", "item");
        for (const auto& [name, value] : c.args) Arg(name, value);
        uint32_t id = 0;
        EXPECT_EQ(CodeOf([&] { id = AddWorkFlowFormItem(form, c.type, GetCGIArgs()); }), c.code)
            << c.type;
        // A refused definition leaves id at 0 and makes no item, so there is nothing to look up.
        if (c.code != 0) continue;
        HObject* item = AsCollection(Form(form)->GetObject("Items"))->Lookup(id);
        EXPECT_EQ(std::string(item->GetValue(c.value).GetText()), c.expected) << c.type;
    }
    // Options are the non-empty lines; Sum terms the integer "Term" values.
    Args();
    Arg("Name", "choice");
    // Splitting gives "one", an empty line, "two" and an empty end. Both empty pieces are dropped
    // and the carriage return is not counted as an option, which leaves two.
    Arg("Items", "one\r\n\ntwo\n");
    Arg("Default", "two");
    const uint32_t select = AddWorkFlowFormItem(form, "Select", GetCGIArgs());
    HObject* item = AsCollection(Form(form)->GetObject("Items"))->Lookup(select);
    HVector* options = AsVector(item->GetObject("Items"));
    ASSERT_EQ(options->GetCount(), 2);
    EXPECT_STREQ(options->GetAt(1).GetText(), "two");
    Args();
    Arg("Name", "sum");
    Arg("CalcType", "Sum");
    // The three spellings of the argument name all count as the same one. "x" is no integer and is
    // skipped, leaving 3 and 5.
    Arg("Term", "3");
    Arg("term", "x");
    Arg("TERM", "5");
    const uint32_t sum = AddWorkFlowFormItem(form, "Calculation", GetCGIArgs());
    EXPECT_EQ(Ints(AsCollection(Form(form)->GetObject("Items"))->Lookup(sum)->GetObject("SumTerms")),
              (std::vector<int32_t>{3, 5}));
    // Modify keeps the type when none is given and refuses an empty name.
    Args();
    Arg("Name", "");
    EXPECT_EQ(CodeOf([&] { ModifyWorkFlowFormItem(form, select, nullptr, GetCGIArgs()); }), 10204);
    // The arguments still hold the empty name, yet the result is 501: the item is looked up before
    // its name is checked.
    EXPECT_EQ(CodeOf([&] { ModifyWorkFlowFormItem(form, 4242, nullptr, GetCGIArgs()); }), 501);
}

TEST_F(WorkFlowFormsTest, CopiedItemsAndMovedItems) {
    const uint32_t form = AddWorkFlowForm("F", 0, "");
    const uint32_t a = Item(form, "String", "A");
    const uint32_t b = Item(form, "String", "B (copy)");
    const uint32_t c = Item(form, "String", "C");
    Args();
    // The selection is made of repeated "IID" arguments, again without regard to case.
    Arg("IID", std::to_string(a).c_str());
    Arg("iid", std::to_string(b).c_str());
    // Returns the ID of the first copy, which is the fourth item because copies go to the end. "B
    // (copy)" already ends in the suffix, so its copy does not get a second one.
    const uint32_t first = CopyWorkFlowFormItems(form, " (copy)", GetCGIArgs());
    HObject* items = Form(form)->GetObject("Items");
    EXPECT_EQ(first, MemberIDs(items)[3]);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"A", "B (copy)", "C", "A (copy)", "B (copy)"}));
    Args();
    // With no item selected nothing is copied and the result is 0.
    EXPECT_EQ(CopyWorkFlowFormItems(form, "x", GetCGIArgs()), 0u);
    const std::vector<uint32_t> before = MemberIDs(items);
    // The first item selected: nothing moves up, not even the others.
    Args();
    Arg("IID", std::to_string(a).c_str());
    Arg("IID", std::to_string(c).c_str());
    MoveWorkFlowFormItems(1, form, GetCGIArgs());
    EXPECT_EQ(MemberIDs(items), before);
    // Adjacent selected items move together.
    Args();
    // B and C each move up one place past A, turning A, B, C into B, C, A, with their own order
    // unchanged.
    Arg("IID", std::to_string(b).c_str());
    Arg("IID", std::to_string(c).c_str());
    MoveWorkFlowFormItems(1, form, GetCGIArgs());
    EXPECT_EQ(Names(items), (std::vector<std::string>{"B (copy)", "C", "A", "A (copy)", "B (copy)"}));
    Args();
    // before[4] is the copy of B, still at the end of the list. As with the first item on the way
    // up, it blocks the whole selection, so A does not move either.
    Arg("IID", std::to_string(before[4]).c_str());
    Arg("IID", std::to_string(a).c_str());
    MoveWorkFlowFormItems(0, form, GetCGIArgs());  // the last one is selected
    EXPECT_EQ(Names(items), (std::vector<std::string>{"B (copy)", "C", "A", "A (copy)", "B (copy)"}));
    Args();
    Arg("IID", std::to_string(a).c_str());
    // With only A selected it changes places with the item after it, "A (copy)".
    MoveWorkFlowFormItems(0, form, GetCGIArgs());
    EXPECT_EQ(Names(items), (std::vector<std::string>{"B (copy)", "C", "A (copy)", "A", "B (copy)"}));
}

TEST_F(WorkFlowFormsTest, CopyingAFormRemapsCalculationsAndKeepsTheRoute) {
    HDWordArray none;
    const uint32_t folder = AddWorkFlowFolder("F", none, none);
    const uint32_t source = AddWorkFlowForm("Source", 0, "");
    const uint32_t n1 = Item(source, "Number", "n1");
    // A calculation over n1 and a later item n2.
    Args();
    Arg("Name", "calc");
    Arg("CalcType", "Operation");
    Arg("Operand1", std::to_string(n1).c_str());
    Arg("Operator", "+");
    Arg("Operand2", "999999");  // set below to n2's ID
    const uint32_t calc = AddWorkFlowFormItem(source, "Calculation", GetCGIArgs());
    const uint32_t n2 = Item(source, "Number", "n2");
    // The operand can only be set now, because n2 had to be added after the calculation to be a
    // later item and its ID was not known before.
    AsCollection(Form(source)->GetObject("Items"))->Lookup(calc)->SetInt("Operand2", int32_t(n2));
    Args();
    Arg("Name", "total");
    Arg("CalcType", "Sum");
    Arg("Term", std::to_string(n1).c_str());
    Arg("Term", std::to_string(calc).c_str());
    Arg("Term", std::to_string(n2).c_str());
    AddWorkFlowFormItem(source, "Calculation", GetCGIArgs());
    const uint32_t serial = Step(source, "", 0, 0, {m_users[0]});
    Step(source, "Decision", 2, 0, {m_users[1]});
    Step(source, "Confirm", 3, 1, {0, m_users[2]});
    SetWorkFlowFormSubject(source, "S", "C", 1);
    // Empties the type of a step in the source to show that the copy stores an integer 0 in its
    // place.
    AsCollection(Form(source)->GetObject("Titles"))->Lookup(serial)->SetValue("ParallelType", HValue());
    // The mark must not pass to the copy, which is checked first below.
    Form(source)->SetInt("Deleted", 1);

    const uint32_t copy = CopyWorkFlowForm(source, "Copy", folder, "e", Args());
    HObject* form = Form(copy);
    EXPECT_TRUE(form->GetValue("Deleted").IsEmpty());
    EXPECT_STREQ(form->GetValue("SubjectDefault").GetText(), "S");
    EXPECT_EQ(static_cast<HTarget*>(form)->GetRelation("Folder")->GetOID(), folder);
    // The copies keep the source order: ids[0] is n1, ids[1] calc, ids[2] n2 and ids[3] total.
    const std::vector<uint32_t> ids = MemberIDs(form->GetObject("Items"));
    ASSERT_EQ(ids.size(), 4u);
    HCollection* items = AsCollection(form->GetObject("Items"));
    // A reference must point to the copied item, not to the source. Operand1 refers to n1, which
    // was copied before calc, so its new ID is known; n2 comes after calc and its reference
    // becomes 0. The total stands last, so all three of its terms are translated.
    EXPECT_EQ(items->Lookup(ids[1])->GetValue("Operand1").GetDWord(), ids[0]);
    EXPECT_EQ(items->Lookup(ids[1])->GetValue("Operand2").GetInt(), 0);  // a later item
    EXPECT_EQ(Ints(items->Lookup(ids[3])->GetObject("SumTerms")),
              (std::vector<int32_t>{int32_t(ids[0]), int32_t(ids[1]), int32_t(ids[2])}));
    EXPECT_EQ(Route(copy), (std::vector<std::string>{"Check/0", "Decide/0D", "Confirm/1"}));
    const std::vector<uint32_t> steps = MemberIDs(form->GetObject("Titles"));
    EXPECT_EQ(form->GetObject("Titles")->GetObject("x"), nullptr);
    EXPECT_EQ(AsCollection(form->GetObject("Titles"))->Lookup(steps[0])->GetValue("ParallelType").GetType(),
              HValue::TYPE_INT);
    // Handlers are users, not items, so their IDs are carried over unchanged, including the 0.
    EXPECT_EQ(Defaults(copy, steps[2]), (std::vector<int32_t>{0, int32_t(m_users[2])}));
    // Copying the copy keeps one suffix in the item names.
    Args();
    Arg("IID", std::to_string(ids[0]).c_str());
    CopyWorkFlowFormItems(copy, "-2", GetCGIArgs());
    Args();
    // Index 4 is the copy just made, "n1-2". Copying it with the same suffix gives "n1-2" again
    // and not "n1-2-2".
    Arg("IID", std::to_string(MemberIDs(form->GetObject("Items"))[4]).c_str());
    CopyWorkFlowFormItems(copy, "-2", GetCGIArgs());
    EXPECT_EQ(Names(form->GetObject("Items")).back(), "n1-2");
}

TEST_F(WorkFlowFormsTest, RouteStepsKeepTheirOrder) {
    const uint32_t form = AddWorkFlowForm("F", 0, "");
    const uint32_t a = Step(form, "", 0, 0, {m_users[0], m_users[1]});
    const uint32_t d = Step(form, "decision", 2, 0, {m_users[1]});
    const uint32_t c = Step(form, "Confirm", 3, 4, {m_users[2]});
    EXPECT_EQ(Defaults(form, a), std::vector<int32_t>{int32_t(m_users[0])});  // type 0: first only
    // Of the four IDs the repeated user and the unknown 4242 are dropped, while 0 is kept as an
    // entry of its own. The step is added last but lands before the decision, since ordinary steps
    // come first, then the decision, then the confirmations.
    const uint32_t b = Step(form, "", 1, 1, {m_users[3], m_users[3], 4242, 0});
    EXPECT_EQ(Defaults(form, b), (std::vector<int32_t>{int32_t(m_users[3]), 0}));
    EXPECT_EQ(Route(form), (std::vector<std::string>{"Check/0", "Approve/1", "Decide/0D", "Confirm/4"}));
    Step(form, "Confirm", 3, 4, {});
    EXPECT_EQ(Route(form).back(), "Confirm/4");
    EXPECT_EQ(Route(form).size(), 5u);
    // A route holds one decision step at most, and a second one has its own code.
    EXPECT_EQ(CodeOf([&] { Step(form, "Decision", 2, 0, {}); }), kWorkFlowSecondDecision);
    // Type 2 is refused for an ordinary step, and in the next line so is title 9, as only the
    // titles 0 to 3 exist.
    EXPECT_EQ(CodeOf([&] { Step(form, "", 0, 2, {}); }), 10204);
    EXPECT_EQ(CodeOf([&] { Step(form, "", 9, 0, {}); }), 10204);
    EXPECT_EQ(Route(form).size(), 5u);  // refused steps were never made
    EXPECT_EQ(IsWorkFlowDecisionStep(form, d), 1);
    EXPECT_EQ(IsWorkFlowDecisionStep(form, a), 0);
    // Moves that would break the order are refused.
    EXPECT_EQ(MoveWorkFlowRouteStep(1, form, c), 0);  // confirmation past the decision
    EXPECT_EQ(MoveWorkFlowRouteStep(0, form, b), 0);  // into the decision's place
    EXPECT_EQ(MoveWorkFlowRouteStep(1, form, d), 0);
    EXPECT_EQ(MoveWorkFlowRouteStep(1, form, b), 1);
    // Both confirmation steps read "Confirm/4", so the route text cannot show this move; the
    // result of 1 is the evidence for it.
    EXPECT_EQ(MoveWorkFlowRouteStep(0, form, c), 1);
    EXPECT_EQ(Route(form), (std::vector<std::string>{"Approve/1", "Check/0", "Decide/0D", "Confirm/4",
                                                     "Confirm/4"}));
    // A route without a decision step: the new one lands before the
    // confirmation steps.
    const uint32_t other = AddWorkFlowForm("G", 0, "");
    Step(other, "", 0, 0, {});
    Step(other, "Confirm", 3, 4, {});
    Step(other, "Confirm", 3, 4, {});
    Step(other, "Decision", 2, 0, {});
    EXPECT_EQ(Route(other), (std::vector<std::string>{"Check/0", "Decide/0D", "Confirm/4", "Confirm/4"}));
    // Reordering with empty lists keeps each group's order.
    HDWordArray none;
    const std::vector<uint32_t> ids = MemberIDs(Form(form)->GetObject("Titles"));
    Form(form)->GetObject("Titles");
    // Puts the decision step at the head, which breaks the group order on purpose. The call with
    // empty lists must bring back exactly the IDs saved above.
    AsCollection(Form(form)->GetObject("Titles"))->MoveToHead(d);
    EXPECT_EQ(SetWorkFlowRouteOrder(none, 0, none, form), 1);
    EXPECT_EQ(MemberIDs(Form(form)->GetObject("Titles")), ids);
    HDWordArray order;
    // Naming a first moves it ahead of b, which had led since the earlier move. The decision step
    // stays third.
    EXPECT_EQ(SetWorkFlowRouteOrder(Ids(order, {a, c}), 0, none, form), 1);
    EXPECT_EQ(MemberIDs(Form(form)->GetObject("Titles"))[0], a);
    EXPECT_EQ(MemberIDs(Form(form)->GetObject("Titles"))[2], d);
    // Modify refills the members and clears the decision for type 1.
    ModifyWorkFlowRouteStep(form, d, 1, 1, std::vector<uint32_t>{m_users[4], m_users[0]}.data(), 2);
    EXPECT_EQ(Defaults(form, d), (std::vector<int32_t>{int32_t(m_users[4]), int32_t(m_users[0])}));
    EXPECT_EQ(IsWorkFlowDecisionStep(form, d), 0);
    // The result is the ID of the deleted step, not a count.
    EXPECT_EQ(DeleteWorkFlowRouteStep(form, d), d);
    EXPECT_EQ(MemberIDs(Form(form)->GetObject("Titles")).size(), 4u);
    // The new form has no steps at all, so step 1 cannot be found.
    EXPECT_EQ(CodeOf([&] { MoveWorkFlowRouteStep(1, AddWorkFlowForm("H", 0, ""), 1); }), 501);
}

TEST_F(WorkFlowFormsTest, HandlerTexts) {
    const uint32_t form = AddWorkFlowForm("F", 0, "");
    // Type 1 keeps all five users as handlers, enough to show the shortened text.
    const uint32_t five = Step(form, "", 1, 1, m_users);
    // The 0 among the handlers makes the text read as omitted, whatever users stand beside it.
    const uint32_t omitted = Step(form, "", 1, 1, {m_users[0], m_users[1], 0, m_users[2]});
    const std::string names = "U1" + kComma + "U2" + kComma + "U3";
    // With the arguments 1, 0 the text stops after three names and adds dots; with 0, 1 it lists
    // all five.
    EXPECT_EQ(std::string(GetWorkFlowRouteStepText(form, five, 1, 0).GetText()), names + "...");
    EXPECT_EQ(std::string(GetWorkFlowRouteStepText(form, five, 0, 1).GetText()),
              names + kComma + "U4" + kComma + "U5");
    EXPECT_EQ(std::string(GetWorkFlowRouteStepText(form, omitted, 1, 0).GetText()), kOmitted);
    // For the omitted step the arguments 0, 1 add full-width parentheses around the word.
    EXPECT_EQ(std::string(GetWorkFlowRouteStepText(form, omitted, 0, 1).GetText()),
              "\x81\x69" + kOmitted + "\x81\x6a");
    // An unknown step gives an empty text here and no exception.
    EXPECT_EQ(std::string(GetWorkFlowRouteStepText(form, 4242, 0, 0).GetText()), "");
    SetDraftRouteStepName(1, 1);
    // Fetches the draft title once and keeps the pointer, so the second SetDraftRouteStepName call
    // must clear the name on this same object.
    HObject* title = GetOrCreateChild(
        GetOrCreateChild(GetPersonalWorkFlow(), "Draft", 0, "Object"), "Title", 0, "Object");
    EXPECT_STREQ(title->GetValue("Name").GetText(), "Approve");
    SetDraftRouteStepName(0, 1);
    EXPECT_TRUE(title->GetValue("Name").IsEmpty());
}

// After a commit, the stored rows read with Python's sqlite3 and the
// stored-record decoder show the forms, items and route.
TEST_F(WorkFlowFormsTest, StoredRowsReadBack) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3");
    const uint32_t form = AddWorkFlowForm("Stored", 0, "");
    Item(form, "Text", "Reason");
    Step(form, "", 0, 0, {m_users[0]});
    Step(form, "Decision", 2, 0, {m_users[1]});
    // The reader is a separate process that sees only what is in the database file, so the changes
    // are committed and the database closed before it starts.
    CommitRun();
    ASSERT_EQ(db.Close(), 1);
    const std::string script = Source() + "/tests/QorinObject/WorkFlow/forms_reader.py";
    const std::string output = RunCommand("python3 '" + script + "' '" + m_path + "' " +
                                          std::to_string(form));
    // Each step reads as title, type and decision flag, then the handler after the colon. The two
    // steps differ in the flag: 0 for Check and 1 for Decide.
    EXPECT_EQ(output, "form Stored items Text:Reason route Check/0/0:" +
                          std::to_string(m_users[0]) + " Decide/0/1:" +
                          std::to_string(m_users[1]) + "\n")
        << output;
}

}  // namespace
