// Input form views in a temporary database: creation with the required
// fields, the item order with dividers, removal and apposition rules, the
// column count and row ends, the label layout switch, copies with their
// dividers, formats and rules, and deletion of the default form view.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBViewSupport.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBLibraryLog.h"
#include "system/HArgs.h"

using namespace db_test;

namespace {

// Exercises form views through the database functions that take a database ID and a form view ID,
// then reads the result back from the stored object. The fixture gives the tests two required
// fields and a plain one between them, and each test creates its own form view on top of these.
// Item order lives in "FIDs", which mixes field IDs with divider IDs; "ApposeFIDs" names the items
// that share a row with the one before, and "Dividers" owns the divider objects. Refusals are
// compared as code strings from Raised, where an empty string means nothing was raised. Fill
// appends to the caller's array and returns it, so a named array can be filled inside a call.
HDWordArray& Fill(HDWordArray& array, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) array.Add(id);
    return array;
}

class FormViewTest : public ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        // The flag true makes a field required, so a new form view starts with a_ and c_ and
        // leaves b_ out. Many expectations below depend on this pattern.
        a_ = NewField("String", true);
        b_ = NewField("Number");
        c_ = NewField("Date", true);
    }
    uint32_t a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(FormViewTest, NewFormViewHoldsTheRequiredFieldsAndShowsAllRecordItems) {
    const uint32_t fvid = CreateDBFormView(did_, "Entry");
    HDBFormView* view = FormView(fvid);
    EXPECT_EQ((std::vector<uint32_t>{a_, c_}), IDs(view, "FIDs"));
    // The apposition list exists from the start, even when it is empty.
    ASSERT_NE(nullptr, view->GetObject("ApposeFIDs"));
    EXPECT_TRUE(IDs(view, "ApposeFIDs").empty());
    for (const char* item : {"RNumber", "CTime", "Creator", "MTime", "Modifier"}) {
        EXPECT_EQ(1, view->GetValue(item).GetInt()) << item;
    }
    EXPECT_STREQ("DBFormView", view->GetClassName());
    EXPECT_STREQ("DBFormViews", GetDBFormViews(Inner())->GetClassName());

    EXPECT_EQ("S10204", Raised([&] { CreateDBFormView(did_, " \x81\x40"); }));
    EXPECT_EQ("Q13850", Raised([&] { CreateDBFormView(did_, "Entry"); }));
    // The form view's own name is not a duplicate of itself, so renaming to the same name passes,
    // while the same name on another form view is refused.
    EXPECT_EQ("", Raised([&] { RenameDBFormView(did_, fvid, "Entry"); })) << "own name";
    const uint32_t other = CreateDBFormView(did_, "Other");
    EXPECT_EQ("Q13850", Raised([&] { RenameDBFormView(did_, other, "Entry"); }));
    RenameDBFormView(did_, other, "Renamed");
    EXPECT_STREQ("Renamed", FormView(other)->GetValue("Name").GetText());

    // The operation log names the form view through its slot.
    ASSERT_TRUE(GetDBLibraryLogServices().findFormView);
    EXPECT_EQ(view, GetDBLibraryLogServices().findFormView(did_, fvid));
    // An unknown ID gives null here instead of raising an error.
    EXPECT_EQ(nullptr, GetDBLibraryLogServices().findFormView(did_, 999999));
}

TEST_F(FormViewTest, ItemOrderMakesAndDropsDividersAndKeepsRequiredFields) {
    // With no field required, the item order can be set freely; c_ is made required again further
    // down to bring the refusal back.
    Field(a_)->RemoveValue("Necessary");
    Field(c_)->RemoveValue("Necessary");
    const uint32_t fvid = CreateDBFormView(did_, "Form");
    HDBFormView* view = FormView(fvid);
    // This divider is stored in "Dividers" but never listed in the order, so setting the order
    // must drop it.
    const uint32_t old = NewDBDivider(GetOrCreateDBDividers(view))->GetOID();
    HArgs values;
    // The order mixes three kinds of value: a number is an existing item, the text "d" asks for a
    // new divider, and 0 is skipped. Four values therefore give three items: a_, the new divider's
    // ID, c_.
    values.Add(HValue(static_cast<int32_t>(a_)));
    values.Add(HValue("d"));
    values.Add(HValue(0));
    values.Add(HValue(static_cast<int32_t>(c_)));
    SetDBFormViewItems(did_, fvid, &values);
    const std::vector<uint32_t> items = IDs(view, "FIDs");
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(a_, items[0]);
    EXPECT_EQ(c_, items[2]);
    HCollection* dividers = Collection(view->GetObject("Dividers"));
    ASSERT_EQ(1, dividers->GetCount()) << "the unlisted divider is gone";
    EXPECT_EQ(items[1], dividers->GetHead()->GetOID());
    EXPECT_NE(old, dividers->GetHead()->GetOID());

    // A required field missing from the new order is refused.
    Field(c_)->SetInt("Necessary", 1);
    HArgs without;
    without.Add(HValue(static_cast<int32_t>(a_)));
    EXPECT_EQ("Q13851", Raised([&] { SetDBFormViewItems(did_, fvid, &without); }));

    // Removing: a required field is refused and nothing changes; an ID that
    // names no field is passed over.
    SetDBFormViewItems(did_, fvid, &values);
    const std::vector<uint32_t> before = IDs(view, "FIDs");
    HDWordArray ids;
    // a_ alone could be removed, but c_ is required, so the whole request is refused and a_ stays
    // too.
    EXPECT_EQ("Q13851", Raised([&] { RemoveDBFormViewFields(did_, fvid, Fill(ids, {a_, c_})); }));
    EXPECT_EQ(before, IDs(view, "FIDs"));
    HDWordArray gone;
    RemoveDBFormViewFields(did_, fvid, Fill(gone, {424242, a_}));
    // Only a_ goes; the divider that followed it moves up to the first place.
    EXPECT_EQ((std::vector<uint32_t>{before[1], c_}), IDs(view, "FIDs"));
}

TEST_F(FormViewTest, AppositionRulesAndColumnCount) {
    const uint32_t d = NewField("Text");
    const uint32_t e = NewField("String");
    const uint32_t fvid = CreateDBFormView(did_, "Wide");
    HDBFormView* view = FormView(fvid);
    HObject* divider = NewDBDivider(GetOrCreateDBDividers(view));
    const uint32_t div = divider->GetOID();
    HArgs values;
    for (uint32_t id : {a_, b_, c_, d, e}) values.Add(HValue(static_cast<int32_t>(id)));
    SetDBFormViewItems(did_, fvid, &values);
    EXPECT_EQ(nullptr, Collection(view->GetObject("Dividers"))->GetHead()) << "not listed";

    HDWordArray none;
    SetDBFormViewApposeFields(did_, fvid, none);
    // Without apposition each row holds one item, and an item takes two columns, so the count is
    // 2.
    EXPECT_EQ(2, GetDBFormViewColumnCount(did_, fvid));
    HDWordArray apposed;
    // a_ is refused because the first item has no row before it to join, and the second b_ is
    // dropped as a duplicate. The accepted IDs are b_, d and e.
    SetDBFormViewApposeFields(did_, fvid, Fill(apposed, {b_, d, e, a_, b_}));
    EXPECT_EQ((std::vector<uint32_t>{b_, d, e}), IDs(view, "ApposeFIDs")) << "first item refused";
    // The rows are a_ b_ and c_ d e. The longest has three items at two columns each, which gives
    // 6.
    EXPECT_EQ(6, GetDBFormViewColumnCount(did_, fvid));
    // An item ends its row when the next item is not apposed or when there is no next item: b_
    // ends the first row because c_ starts a new one, and e ends the second because it is last.
    struct RowEnd {
        uint32_t item;
        bool end;
    } ends[] = {{a_, false}, {b_, true}, {c_, false}, {d, false}, {e, true}};
    for (const RowEnd& r : ends) {
        EXPECT_EQ(r.end, IsDBFormViewRowEnd(did_, r.item, fvid, false)) << r.item;
    }
    // An item that is not in the form view raises an error instead of counting as a row end.
    EXPECT_EQ("S501", Raised([&] { IsDBFormViewRowEnd(did_, 4242, fvid, false); }));

    // A divider is never apposed, nor is the item after it.
    HArgs withDivider;
    withDivider.Add(HValue(static_cast<int32_t>(a_)));
    withDivider.Add(HValue("d"));
    withDivider.Add(HValue(static_cast<int32_t>(b_)));
    withDivider.Add(HValue(static_cast<int32_t>(c_)));
    // The new order must still list a_ and c_, since both are required here; d and e can be left
    // out.
    SetDBFormViewItems(did_, fvid, &withDivider);
    const uint32_t newDivider = IDs(view, "FIDs")[1];
    HDWordArray tries;
    // The divider is refused, b_ is refused because it follows the divider, and c_ is accepted.
    // The longest row is then b_ c_, two items and 4 columns.
    SetDBFormViewApposeFields(did_, fvid, Fill(tries, {newDivider, b_, c_}));
    EXPECT_EQ((std::vector<uint32_t>{c_}), IDs(view, "ApposeFIDs"));
    EXPECT_EQ(4, GetDBFormViewColumnCount(did_, fvid));
    (void)div;

    // Form view 0 without a default: all fields, one per row.
    EXPECT_EQ(2, GetDBFormViewColumnCount(did_, 0));
    // Form view 0 stands for the default named by "FVID", so the same call now counts the columns
    // of this form view.
    Inner()->SetDWord("FVID", fvid);
    EXPECT_EQ(4, GetDBFormViewColumnCount(did_, 0));
    // The count covers the calls above, including the one that raised an error, so iterators must
    // be released on that path as well.
    EXPECT_EQ(0, GetLiveDBViewFieldIteratorCount()) << "every iterator freed";
}

TEST_F(FormViewTest, LayoutSwitchSetsNoWrapOnLabelsOnlyWhenTurnedOn) {
    const uint32_t fvid = CreateDBFormView(did_, "Layout");
    HDBFormView* view = FormView(fvid);
    view->SetLayout(1);
    // b_ is not an item of this form view, yet it gets a format too: the switch covers the
    // database's fields, not just the listed ones.
    for (uint32_t fid : {a_, b_, c_}) {
        HObject* format = GetFormViewFieldFormat(view, Field(fid));
        ASSERT_NE(nullptr, format);
        EXPECT_EQ(1, format->GetObject("FieldName")->GetValue("NoWrap").GetInt());
        format->GetObject("FieldName")->RemoveValue("NoWrap");
    }
    // The stored value stays 1, but the call still runs the label step, which restores the NoWrap
    // values removed in the loop.
    view->SetLayout(5);
    EXPECT_EQ(1, view->GetValue("Layout").GetInt()) << "a non-zero value keeps the stored one";
    view->SetLayout(0);
    EXPECT_EQ(0, view->GetValue("Layout").GetInt());
    HObject* label = GetFormViewFieldFormat(view, Field(a_))->GetObject("FieldName");
    EXPECT_EQ(1, label->GetValue("NoWrap").GetInt()) << "set again by 5";
    label->RemoveValue("NoWrap");
    // The label has lost its NoWrap and the layout is already 0, so a value found afterwards could
    // only come from this call.
    view->SetLayout(0);
    EXPECT_TRUE(label->GetValue("NoWrap").IsEmpty()) << "turning off leaves labels alone";

    // Adding a field under a layout: the field must exist.
    view->SetLayout(1);
    // This field is made after the layout was turned on, so SetLayout has not touched its label;
    // the NoWrap value checked below has to come from a later step.
    const uint32_t d = NewField("Text");
    HDWordArray add;
    EXPECT_EQ(1, AddDBFormViewFields(did_, fvid, Fill(add, {d})));
    EXPECT_EQ(1, GetFormViewFieldFormat(view, Field(d))->GetObject("FieldName")
                     ->GetValue("NoWrap").GetInt());
    HDWordArray missing;
    EXPECT_EQ("S501", Raised([&] { AddDBFormViewFields(did_, fvid, Fill(missing, {99999})); }));
}

TEST_F(FormViewTest, FormatsCheckStyleTextsAndCopiesCarryDividersFormatsAndRules) {
    const uint32_t fvid = CreateDBFormView(did_, "Source");
    HDBFormView* view = FormView(fvid);
    HArgs values;
    values.Add(HValue(static_cast<int32_t>(a_)));
    values.Add(HValue("d"));
    values.Add(HValue(static_cast<int32_t>(c_)));
    SetDBFormViewItems(did_, fvid, &values);
    const uint32_t divider = IDs(view, "FIDs")[1];
    // Type, memo and HTML are set on the source so that the copy's divider can be checked for its
    // content and not just its presence.
    SetDBDivider(Collection(view->GetObject("Dividers"))->Lookup(divider), 2, "memo", "<b>m</b>");

    // Label, value, thumbnail (given: on, width 0, height 1), date-time
    // type (given) and comment.
    auto settings = [](const char* color, const char* align) {
        // The settings are read by position, so no value may be inserted or left out. Only the
        // value's color and alignment vary between calls. The caller owns the returned object, and
        // the tests hold it in a unique_ptr.
        auto* s = new HArgs;
        const HValue values[] = {
            HValue("left"), HValue("top"), HValue(1), HValue(12), HValue("red"), HValue("#fff"),
            HValue("#123456"), HValue(align), HValue("middle"), HValue(1), HValue(12),
            HValue(color), HValue(1), HValue(1), HValue(1),
            HValue(1), HValue(1), HValue(0), HValue(1),
            HValue(1), HValue("ymd"),
            HValue("bottom"), HValue(12), HValue("blue")};
        for (const HValue& v : values) s->Add(v);
        return s;
    };
    std::unique_ptr<HArgs> good(settings("navy", "center"));
    SetFormViewFieldFormat(view, Field(a_), good.get());
    HObject* format = GetFormViewFieldFormat(view, Field(a_));
    EXPECT_STREQ("navy", format->GetValue("Color").GetText());
    EXPECT_STREQ("", format->GetValue("Width").GetText()) << "width 0 stores the empty value";
    EXPECT_STREQ("1", format->GetValue("Height").GetText());
    EXPECT_STREQ("ymd", format->GetValue("DateTimeType").GetText());
    EXPECT_STREQ("red", format->GetObject("FieldName")->GetValue("Color").GetText());
    EXPECT_STREQ("blue", format->GetObject("Comment")->GetValue("Color").GetText());
    // Each pair spoils one value and keeps the other valid: text after a color name, text after an
    // alignment, and a hash color of five digits, where the good settings use three and six.
    // std::pair deduces pointers from the literals, so texts of different lengths still share one
    // type in the list.
    for (auto [color, align] : {std::pair{"red;background:url(javascript:alert(1))", "center"},
                                std::pair{"navy", "justify;x"}, std::pair{"#12345", "left"}}) {
        std::unique_ptr<HArgs> bad(settings(color, align));
        EXPECT_EQ("S101", Raised([&] { SetFormViewFieldFormat(view, Field(a_), bad.get()); }))
            << color << " " << align;
        EXPECT_STREQ("navy", format->GetValue("Color").GetText()) << "nothing written";
    }
    // Item number 6 is out of range and is refused even by the call that creates missing formats.
    EXPECT_EQ("S502", Raised([&] { GetOrCreateFormViewItemFormat(view, 6); }));
    SetFormViewItemFormat(view, 2, good.get());
    auto* rules = dynamic_cast<HDBConditionFormats*>(GetOrCreateFormViewFieldConditions(view, Field(a_)));
    ASSERT_NE(nullptr, rules);
    // Two rules with different names let the copy be checked for count and for order.
    rules->NewFormat()->SetName("one");
    rules->NewFormat()->SetName("two");
    GetOrCreateDBAccess(view)->SetInt("All", 15);

    const uint32_t copyID = DuplicateDBFormView(did_, fvid);
    HDBFormView* copy = FormView(copyID);
    EXPECT_STREQ("Source - 1", copy->GetValue("Name").GetText());
    // The copied order cannot simply repeat the source's IDs: the field IDs stay, but the
    // divider's entry must name the copy's own divider, or the lookup below would find nothing.
    const std::vector<uint32_t> items = IDs(copy, "FIDs");
    ASSERT_EQ(3u, items.size());
    EXPECT_NE(divider, items[1]) << "the copy has its own divider";
    HObject* copied = Collection(copy->GetObject("Dividers"))->Lookup(items[1]);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(2, copied->GetValue("DividerType").GetInt());
    EXPECT_STREQ("<b>m</b>", copied->GetValue("MemoHtml").GetText());
    EXPECT_STREQ("navy", GetFormViewFieldFormat(copy, Field(a_))->GetValue("Color").GetText());
    EXPECT_NE(nullptr, GetFormViewItemFormat(copy, 2));
    auto* copiedRules = dynamic_cast<HDBConditionFormats*>(GetFormViewFieldConditions(copy, Field(a_)));
    ASSERT_NE(nullptr, copiedRules);
    ASSERT_EQ(2, copiedRules->GetCount());
    EXPECT_STREQ("one", dynamic_cast<HDBConditionFormat*>(copiedRules->GetHead())->GetName());
    EXPECT_NE(nullptr, FindDBAccessChild(copy, "Access"));
    // A second copy of the same source finds " - 1" taken and gets the next number.
    EXPECT_STREQ("Source - 2", FormView(DuplicateDBFormView(did_, fvid))->GetValue("Name").GetText());
    // A source ID of 0 gives 0 back and raises nothing.
    EXPECT_EQ(0u, DuplicateDBFormView(did_, 0));
}

TEST_F(FormViewTest, FieldSlotsDeletionAndEnabling) {
    const uint32_t fvid = CreateDBFormView(did_, "Main");
    HDBFormView* view = FormView(fvid);
    // A new required field is offered to every form; a plain one is not.
    HCGIArgs args;
    args.Add("Type")->value.SetString(HString("String"));
    args.Add("Name")->value.SetString(HString("Extra"));
    args.Add("Necessary")->value.SetInt(1);
    const uint32_t extra = ::AddField(did_, args);
    HCGIArgs plainArgs;
    plainArgs.Add("Type")->value.SetString(HString("String"));
    plainArgs.Add("Name")->value.SetString(HString("Plain"));
    const uint32_t plain = ::AddField(did_, plainArgs);
    // The new required field is appended at the end of the existing order.
    EXPECT_EQ((std::vector<uint32_t>{a_, c_, extra}), IDs(view, "FIDs"));
    EXPECT_TRUE(IsFieldInDBFormView(view, Field(extra)));
    EXPECT_FALSE(IsFieldInDBFormView(view, Field(plain)));
    HDWordArray appose;
    // The field is apposed first so that its deletion has to clear both lists.
    SetDBFormViewApposeFields(did_, fvid, Fill(appose, {extra}));
    Field(extra)->RemoveValue("Necessary");
    ::DeleteField(did_, extra);
    EXPECT_EQ((std::vector<uint32_t>{a_, c_}), IDs(view, "FIDs"));
    EXPECT_TRUE(IDs(view, "ApposeFIDs").empty());

    // The last argument decides what an unknown ID does: true raises an error, false answers
    // false.
    EXPECT_TRUE(IsDBFormViewEnabled(did_, fvid, true));
    EXPECT_FALSE(IsDBFormViewEnabled(did_, 4242, false));
    EXPECT_EQ("S501", Raised([&] { IsDBFormViewEnabled(did_, 4242, true); }));
    SignIn(1);
    GetOrCreateDBAccess(view)->SetInt("All", 7);
    EXPECT_NE(0, view->IsDenied());
    // Denied access is an answer and not an error, so this gives false although the last argument
    // is true.
    EXPECT_FALSE(IsDBFormViewEnabled(did_, fvid, true));
    SignOut();

    // Deleting the default form view removes "FVID"; forms show all fields.
    Inner()->SetDWord("FVID", fvid);
    DeleteDBFormView(did_, fvid);
    EXPECT_TRUE(Inner()->GetValue("FVID").IsEmpty());
    EXPECT_EQ(nullptr, FindDBFormView(GetDBFormViews(Inner()), fvid));
    // With "FVID" gone, form view 0 falls back to one field per row, which is two columns again.
    EXPECT_EQ(2, GetDBFormViewColumnCount(did_, 0));
    // With the whole container missing, deletion raises an error as well and does not pass
    // silently.
    Inner()->RemoveObject("FormViews");
    EXPECT_EQ("S501", Raised([&] { DeleteDBFormView(did_, fvid); }));
}

}  // namespace
