// Request items made from form items and request arguments, item values
// stored from a request, and copies of a request's content.

#include <filesystem>
#include <string>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/HWorkFlowItems.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HItems.h"
#include "server/HServerContext.h"

using namespace workflow_test;

namespace {

// Checks how request items are made from form items and request arguments, how a later request
// changes their values, and how a draft's content is copied into a request. The setup logs a
// requester in and gives each test a stored form item list and a draft. Tests put item definitions
// into the form, name arguments and uploads after an item's number, and then call the functions
// with a submit flag. With the flag at 0 incomplete or malformed input is accepted; with 1 the
// same input raises an error code. The login, the request arguments, the uploads and the web
// switch are shared state, so the order of steps within a test matters.
class WorkFlowItemsTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_user = AddUser("requester");
        Login(m_user);
        HTarget* form = NewObject();
        // The form is attached to the root before its "Items" list is made, so the list and its
        // items hang on a stored object. A failed ASSERT here also keeps the test body from
        // running with null members.
        ASSERT_EQ(db.GetRoot()->SetObject("Form", form), 1);
        m_formItems = GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
        m_draft = NewObjectOfClass("WorkFlowWork", GetDraftWorks());
        ASSERT_EQ(AsCollection(GetDraftWorks())->Add(m_draft), 1);
    }
    HObject* NewIn(HObject* list) {
        HObject* object = NewObjectOfClass("Object", list);
        EXPECT_EQ(AsCollection(list)->Add(object), 1);
        return object;
    }
    // The type text serves as the name too. It is not checked here, so a test can pass a kind that
    // does not exist, such as "Memo".
    HObject* FormItem(const char* type) {
        HObject* item = NewIn(m_formItems);
        item->SetValue("Type", HValue(type));
        item->SetValue("Name", HValue(type));
        return item;
    }
    // The draft's list is created by the first call and found again by later ones, so items stand
    // in it in the order of the calls. The copy test relies on that order.
    HObject* DraftItem() {
        return NewIn(GetOrCreateChild(m_draft, "Items", HTYPE_COLLECTION, "List"));
    }
    // Adds an argument and does not look for one of the same name. Tests that give a name a second
    // value call RemoveAll first.
    void Arg(const std::string& name, const char* text) {
        GetCGIArgs().Add(name.c_str())->value.SetText(text);
    }
    static std::string Number(HObject* object) { return std::to_string(object->GetOID()); }
    // Returns the item's kind number, for example 5 for a select or 7 for a number. The draft is
    // passed as the request, which is what makes the arguments count; the form copy test passes
    // null there instead.
    int32_t Make(HObject* item, HObject* formItem, int32_t submit, uint32_t draftID = 0) {
        return NewWorkItemFromFormItem(item, formItem, GetCGIArgs(), m_draft, submit, draftID);
    }

    uint32_t m_user = 0;
    HObject* m_formItems = nullptr;
    HObject* m_draft = nullptr;
};

TEST_F(WorkFlowItemsTest, FormCopiesTakeTheDefinitionOnly) {
    HObject* select = FormItem("Select");
    select->SetValue("Necessary", HValue(1));
    select->SetValue("Default", HValue("b"));
    HVector* choices = AsVector(GetOrCreateChild(select, "Items", HTYPE_VECTOR, "Items"));
    choices->Add(HValue("a"));
    choices->Add(HValue("b"));
    // The lower case type and the upper case "OPERATION" are deliberate input: the copy must still
    // come out as kind 8 with its operands.
    HObject* operation = FormItem("calculation");
    operation->SetValue("CalcType", HValue("OPERATION"));
    operation->SetValue("Operator", HValue("Plus"));
    // The first operand is given twice, as an item reference (4) and as a constant (9), and the
    // second only as a constant. The copy keeps Operand1 = 4, drops the 9 and keeps Number2 = 1.5.
    operation->SetValue("Operand1", HValue(4));
    operation->SetValue("Number1", HValue(9));
    operation->SetValue("Number2", HValue(1.5));
    operation->SetValue("Decimal", HValue(2));
    HObject* sum = FormItem("Calculation");
    sum->SetValue("CalcType", HValue("Sum"));
    HVector* terms = AsVector(GetOrCreateChild(sum, "SumTerms", HTYPE_VECTOR, "Items"));
    terms->Add(HValue(4));
    terms->Add(HValue(5));
    // An argument under the select's own number, together with submit 1 below, would be a value
    // for a request item. With a null request it must leave "Value" and "IID" empty.
    Arg(Number(select), "b");
    HObject* form = NewObject();
    ASSERT_EQ(db.GetRoot()->SetObject("Copy", form), 1);
    HObject* copies = GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
    HObject* a = NewIn(copies);
    EXPECT_EQ(NewWorkItemFromFormItem(a, select, GetCGIArgs(), nullptr, 1, 0), 5);
    EXPECT_EQ(Ints(a->GetObject("Items")).size(), 2u);
    EXPECT_STREQ(a->GetValue("Default").GetText(), "b");
    EXPECT_TRUE(a->GetValue("Value").IsEmpty());
    EXPECT_TRUE(a->GetValue("IID").IsEmpty());
    HObject* b = NewIn(copies);
    EXPECT_EQ(NewWorkItemFromFormItem(b, operation, GetCGIArgs(), nullptr, 0, 0), 8);
    EXPECT_EQ(b->GetValue("Operand1").GetInt(), 4);
    EXPECT_TRUE(b->GetValue("Number1").IsEmpty());  // Operand1 given
    EXPECT_EQ(b->GetValue("Number2").GetReal(), 1.5);
    EXPECT_EQ(b->GetValue("Decimal").GetInt(), 2);
    EXPECT_STREQ(b->GetValue("Operator").GetText(), "Plus");
    HObject* c = NewIn(copies);
    EXPECT_EQ(NewWorkItemFromFormItem(c, sum, GetCGIArgs(), nullptr, 0, 0), 8);
    EXPECT_EQ(Ints(c->GetObject("SumTerms")), (std::vector<int32_t>{4, 5}));
    HObject* d = NewIn(copies);
    // "Memo" is no item kind, so the call throws 10201 instead of returning a kind.
    EXPECT_EQ(CodeOf([&] { NewWorkItemFromFormItem(d, FormItem("Memo"), GetCGIArgs(), nullptr, 0, 0); }),
              10201);
}

TEST_F(WorkFlowItemsTest, RequestItemsFromArguments) {
    HObject* text = FormItem("String");
    text->SetValue("Size", HValue(20));
    Arg(Number(text), "hello");
    HObject* item = DraftItem();
    EXPECT_EQ(Make(item, text, 1), 0);
    EXPECT_STREQ(item->GetValue("Value").GetText(), "hello");
    EXPECT_EQ(item->GetValue("Size").GetInt(), 20);
    // "IID" ties the request item to its form item. GetWorkItemValue later finds values by this
    // number, not by the request item's own.
    EXPECT_EQ(item->GetValue("IID").GetDWord(), text->GetOID());
    // A select takes the request's "Default".
    HObject* select = FormItem("Select");
    select->SetValue("Default", HValue("old"));
    Arg("Default", "new");
    HObject* chosen = DraftItem();
    // The argument is called "Default", without an item number. The form's "old" gives way to
    // "new" even though this is no submit.
    EXPECT_EQ(Make(chosen, select, 0), 5);
    EXPECT_STREQ(chosen->GetValue("Default").GetText(), "new");
    // Number: "12a" is refused only on submit.
    HObject* number = FormItem("Number");
    Arg(Number(number), "12a");
    EXPECT_EQ(Make(DraftItem(), number, 0), 7);
    // Catching by type pins the exception's class as well as its code; any other exception would
    // leave the test body and fail it.
    try {
        Make(DraftItem(), number, 1);
        ADD_FAILURE() << "12a passed as a number";
    } catch (const HWorkFlowException& e) {
        EXPECT_EQ(e.GetCode(), 16307);
    }
    // A required value, checked only on submit.
    HObject* required = FormItem("Text");
    required->SetValue("Necessary", HValue(1));
    // The same item and the same missing argument give kind 1 without submit and error 10204 with
    // it.
    EXPECT_EQ(Make(DraftItem(), required, 0), 1);
    EXPECT_EQ(CodeOf([&] { Make(DraftItem(), required, 1); }), 10204);
}

// The date selects of a page ("<ID>.Year", ".Month", ".Day") compose the
// date value the engine answers under the item's number.
TEST_F(WorkFlowItemsTest, DateItemsTakeTheDateThePageComposed) {
    HObject* date = FormItem("Date");
    HObject* item = DraftItem();
    // The item is not marked "Necessary", yet a submit without any date parts is refused with
    // 10401. Without submit the value just stays empty.
    EXPECT_EQ(CodeOf([&] { Make(item, date, 1); }), 10401);
    HObject* quiet = DraftItem();
    EXPECT_EQ(Make(quiet, date, 0), 2);
    EXPECT_TRUE(quiet->GetValue("Value").IsEmpty());
    // 29 February exists in 2024 but not in 2025, so the same month and day serve as a valid date
    // here and an impossible one below.
    Arg(Number(date) + ".Year", "2024");
    Arg(Number(date) + ".Month", "2");
    Arg(Number(date) + ".Day", "29");
    HObject* dated = DraftItem();
    EXPECT_EQ(Make(dated, date, 1), 2);
    ASSERT_EQ(dated->GetValue("Value").GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(dated->GetValue("Value").GetDate(), HDate(2024, 2, 29));
    // Updating the draft reads the date under the item's own number.
    Arg(Number(dated) + ".Year", "2025");
    Arg(Number(dated) + ".Month", "2");
    Arg(Number(dated) + ".Day", "29");  // no such day
    EXPECT_EQ(CodeOf([&] { SetItemValuesFromRequest(m_draft, 1, GetCGIArgs()); }), 10401);
    // Without submit the impossible date raises nothing and does not wipe the stored one:
    // 2024-02-29 is still there afterwards.
    SetItemValuesFromRequest(m_draft, 0, GetCGIArgs());
    EXPECT_EQ(dated->GetValue("Value").GetDate(), HDate(2024, 2, 29));
}

TEST_F(WorkFlowItemsTest, FileItemsTakeTheUploadOrReuseAnEarlierFile) {
    HObject* file = FormItem("File");
    // The upload named by the form item's number.
    AddUpload(Number(file).c_str(), "report.pdf", "pdf bytes", "application/pdf");
    Arg(Number(file), "report.pdf");
    HObject* uploaded = DraftItem();
    EXPECT_EQ(Make(uploaded, file, 1), 6);
    // A file item's value is the number of a record, which has to be found in the draft's own
    // "Files".
    HObject* record = AsCollection(m_draft->GetObject("Files"))->Lookup(
        uploaded->GetValue("Value").GetDWord());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetValue("FileName").GetText(), "report.pdf");
    // A file of an earlier request named by "File"<number> and "WID".
    ResetMultiPart();
    // Both the upload and its argument are dropped, so neither can supply the next item's file.
    GetCGIArgs().RemoveAll();
    HTarget* earlier = NewWork(m_user);
    HObject* old = AddUploadedFile(earlier, AddUpload("x", "old.txt", "old bytes"));
    Arg("WID", std::to_string(earlier->GetOID()).c_str());
    Arg("File" + Number(file), std::to_string(old->GetOID()).c_str());
    HObject* reused = DraftItem();
    EXPECT_EQ(Make(reused, file, 0), 6);
    HObject* copy = AsCollection(m_draft->GetObject("Files"))->Lookup(
        reused->GetValue("Value").GetDWord());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetValue("FileName").GetText(), "old.txt");
    // "FC"<number> keeps it out.
    Arg("FC" + Number(file), "1");
    HObject* cleared = DraftItem();
    // "WID" and "File"<number> are still set from the step before, so the empty value shows that
    // "FC" wins over a named earlier file.
    Make(cleared, file, 0);
    EXPECT_TRUE(cleared->GetValue("Value").IsEmpty());
    GetCGIArgs().RemoveAll();
    // On the web a request the user may not read looks missing.
    const uint32_t stranger = AddUser("stranger");
    HTarget* hidden = NewWork(stranger);
    HObject* secret = AddUploadedFile(hidden, AddUpload("y", "secret", "secret bytes"));
    // With "Authorize" at 1 a login alone no longer gives the right to read; the user must have a
    // part in the request or manage the workflow.
    Root()->SetValue("Authorize", HValue(1));
    Arg("WID", std::to_string(hidden->GetOID()).c_str());
    Arg("File" + Number(file), std::to_string(secret->GetOID()).c_str());
    Web(true);
    EXPECT_EQ(CodeOf([&] { Make(DraftItem(), file, 0); }), 501);
    // Reading a value directly gives the same 501 as reusing the file, the code also given for a
    // request number that does not exist.
    EXPECT_EQ(CodeOf([&] { GetWorkItemValue(file->GetOID(), hidden->GetOID()); }), 501);
    Web(false);
}

TEST_F(WorkFlowItemsTest, SettingValuesFromTheRequest) {
    // These items are built by hand, without a form item, so their arguments go under the items'
    // own numbers.
    HObject* number = DraftItem();
    number->SetValue("Type", HValue("Number"));
    number->SetValue("Necessary", HValue(1));
    HObject* text = DraftItem();
    text->SetValue("Type", HValue("Text"));
    text->SetValue("Value", HValue("old"));
    HObject* file = DraftItem();
    file->SetValue("Type", HValue("File"));
    HObject* stored = AddUploadedFile(m_draft, AddUpload("z", "f", "file"));
    // The number is taken now because clearing the item below removes the record from "Files"; the
    // check afterwards needs no pointer to it.
    const uint32_t storedID = stored->GetOID();
    file->SetValue("Value", HValue(static_cast<int32_t>(storedID)));
    Arg(Number(number), "12");
    SetItemValuesFromRequest(m_draft, 1, GetCGIArgs());
    // The text decides the stored type: "12" becomes an integer, "1.5" a real, and "12a", accepted
    // only without submit, stays text.
    EXPECT_EQ(number->GetValue("Value").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(number->GetValue("Value").GetInt(), 12);
    EXPECT_TRUE(text->GetValue("Value").IsEmpty());  // absent argument
    GetCGIArgs().RemoveAll();
    Arg(Number(number), "1.5");
    Arg("FC" + Number(file), "1");
    SetItemValuesFromRequest(m_draft, 1, GetCGIArgs());
    EXPECT_EQ(number->GetValue("Value").GetReal(), 1.5);
    EXPECT_TRUE(file->GetValue("Value").IsEmpty());
    // Clearing a file item empties its value and also takes the record out of the draft's "Files".
    EXPECT_EQ(AsCollection(m_draft->GetObject("Files"))->ContainsOID(storedID), 0);
    GetCGIArgs().RemoveAll();
    Arg(Number(number), "12a");
    SetItemValuesFromRequest(m_draft, 0, GetCGIArgs());
    EXPECT_STREQ(number->GetValue("Value").GetText(), "12a");
    EXPECT_EQ(CodeOf([&] { SetItemValuesFromRequest(m_draft, 1, GetCGIArgs()); }), 16307);
    GetCGIArgs().RemoveAll();
    EXPECT_EQ(CodeOf([&] { SetItemValuesFromRequest(m_draft, 1, GetCGIArgs()); }), 10204);
    // The required number is still missing, as in the 10204 case just above. With "Submit2" among
    // the arguments the same submit passes.
    Arg("Submit2", "1");
    SetItemValuesFromRequest(m_draft, 1, GetCGIArgs());
    // An upload under the item's own number replaces the value.
    AddUpload(Number(file).c_str(), "new.txt", "new");
    SetItemValuesFromRequest(m_draft, 0, GetCGIArgs());
    HObject* record =
        AsCollection(m_draft->GetObject("Files"))->Lookup(file->GetValue("Value").GetDWord());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetValue("FileName").GetText(), "new.txt");
}

TEST_F(WorkFlowItemsTest, CopyingContentMovesItemFilesAndRoute) {
    m_draft->SetValue("Name", HValue("Leave"));
    m_draft->SetValue("UID", HValue(static_cast<int32_t>(m_user)));
    m_draft->SetValue("Subject", HValue("holiday"));
    m_draft->SetValue("FID", HValue(77));
    HObject* text = DraftItem();
    text->SetValue("Type", HValue("String"));
    text->SetValue("Value", HValue("v"));
    text->SetValue("IID", HValue(31));
    HObject* select = DraftItem();
    select->SetValue("Type", HValue("Select"));
    select->SetValue("Default", HValue("d"));
    AsVector(GetOrCreateChild(select, "Items", HTYPE_VECTOR, "Items"))->Add(HValue("d"));
    HObject* file = DraftItem();
    file->SetValue("Type", HValue("File"));
    HObject* record = AddUploadedFile(m_draft, AddUpload("u", "a.txt", "attached"));
    // The uploaded record moves and goes at the commit: its ID is kept.
    const uint32_t recordOID = record->GetOID();
    file->SetValue("Value", HValue(static_cast<int32_t>(recordOID)));
    // No record in "Files" has the number 99999. The item is still copied, but its value comes out
    // empty.
    HObject* lost = DraftItem();
    lost->SetValue("Type", HValue("File"));
    lost->SetValue("Value", HValue(99999));
    // An item of an unknown kind does not stop the copy: it arrives with its "IID" of 5 and
    // without its value.
    HObject* odd = DraftItem();
    odd->SetValue("Type", HValue("Memo"));
    odd->SetValue("Value", HValue("kept out"));
    odd->SetValue("IID", HValue(5));
    const uint32_t handler = AddUser("handler");
    HTarget* step = AddStep(m_draft, {handler});
    step->SetValue("Name", HValue("Check"));
    step->SetValue("Decision", HValue(1));
    // Neither of these steps has members of its own. In the copy, "Default" 0 yields one member,
    // while 424242, which names no user, yields none.
    HTarget* preset = AddStep(m_draft, {});
    preset->SetValue("Default", HValue(0));
    HTarget* gone = AddStep(m_draft, {});
    gone->SetValue("Default", HValue(424242));
    CommitRun();

    HTarget* work = NewWork(m_user, nullptr);
    CopyWorkContent(work, m_draft, 1);
    HCollection* items = AsCollection(work->GetObject("Items"));
    // The count is asserted first because the loop below calls GetNext five times without asking
    // HasNext.
    ASSERT_EQ(items->GetCount(), 5);
    HIterator* it = items->GetIterator();
    HObject* copied[5];
    for (HObject*& c : copied) c = it->GetNext();
    EXPECT_STREQ(copied[0]->GetValue("Value").GetText(), "v");
    EXPECT_EQ(copied[0]->GetValue("IID").GetInt(), 31);
    EXPECT_STREQ(copied[1]->GetValue("Default").GetText(), "d");
    EXPECT_EQ(Ints(copied[1]->GetObject("Items")).size(), 1u);
    // The copy's value is the number of a record in the new request's "Files"; the file on disk is
    // looked up under that number later.
    const uint32_t moved = copied[2]->GetValue("Value").GetDWord();
    ASSERT_NE(AsCollection(work->GetObject("Files"))->Lookup(moved), nullptr);
    EXPECT_TRUE(copied[3]->GetValue("Value").IsEmpty());
    EXPECT_TRUE(copied[4]->GetValue("Value").IsEmpty());
    EXPECT_EQ(copied[4]->GetValue("IID").GetInt(), 5);
    EXPECT_STREQ(work->GetValue("Subject").GetText(), "holiday");
    EXPECT_EQ(work->GetValue("FID").GetInt(), 77);
    EXPECT_EQ(work->GetValue("Version").GetType(), HValue::TYPE_TIMESTAMP);
    HCollection* steps = AsCollection(work->GetObject("Titles"));
    ASSERT_EQ(steps->GetCount(), 3);
    HIterator* s = steps->GetIterator();
    HObject* first = s->GetNext();
    EXPECT_STREQ(first->GetValue("Name").GetText(), "Check");
    EXPECT_EQ(first->GetValue("Decision").GetInt(), 1);
    EXPECT_EQ(AsCollection(first->GetObject("Members"))->GetHead()->GetValue("UID").GetDWord(),
              handler);
    // Each GetNext moves on to the next step, so these two checks must stay in route order: second
    // step here, third on the next line.
    EXPECT_EQ(AsCollection(s->GetNext()->GetObject("Members"))->GetCount(), 1);  // Default 0
    EXPECT_EQ(AsCollection(s->GetNext()->GetObject("Members"))->GetCount(), 0);  // no such user
    // The disk is examined only after this commit: the bytes then lie under "WorkFlow" and the
    // requester's personal file is gone.
    CommitRun();
    EXPECT_EQ(ReadFileBytes(FilePath("WorkFlow/" + std::to_string(moved))), "attached");
    EXPECT_FALSE(std::filesystem::exists(FilePath("Personal/" + std::to_string(m_user) + "/" +
                                                  std::to_string(recordOID))));
    // Item values read back by form item ID.
    EXPECT_STREQ(GetWorkItemValue(31, work->GetOID()).GetText(), "v");
    // A form item number that no item carries gives an empty value, not an error.
    EXPECT_TRUE(GetWorkItemValue(32, work->GetOID()).IsEmpty());
    EXPECT_TRUE(GetDraftWorkItemValue(31, m_draft->GetOID()).GetText() == std::string("v"));
    // The copied request is no draft, so the draft lookup does not find its number.
    EXPECT_EQ(CodeOf([&] { GetDraftWorkItemValue(31, work->GetOID()); }), 501);
    Login(0);
    // With nobody logged in the refusal is 10102, before any question of which request may be
    // read.
    EXPECT_EQ(CodeOf([&] { GetWorkItemValue(31, work->GetOID()); }), 10102);
}

}  // namespace
