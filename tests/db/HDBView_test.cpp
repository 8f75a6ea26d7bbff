// List views in a temporary database: names, columns, the calendar and
// category settings, the "EnableAccess"/"UseFVID" names and IsDisabled
// with its exceptions, copies, deletion of the default view, field
// deletion, and the field iterator with its list of live iterators.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBViewSupport.h"
#include "db/HDBDefs.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBViewFormat.h"
#include "system/HArgs.h"

using namespace db_test;

namespace {

// The tests drive views through the library's functions and read the result back from the stored
// values, mostly as lists of field IDs, item names or the code of a raised error. Each test starts
// with one text, one date and one number field, created anew in SetUp after the base fixture has
// made the database. Steps within a test build on each other, since settings change the columns
// and deletions change what a view may still do. An empty string from Raised stands for a call
// that raised nothing.
class ViewTest : public ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        text_ = NewField("String");
        date_ = NewField("Date");
        title_ = NewField("Number");
    }
    uint32_t text_ = 0, date_ = 0, title_ = 0;
};

TEST_F(ViewTest, NamesColumnsAndCalendarSettings) {
    const uint32_t vid = CreateDBView(did_, "List");
    HDBView* view = View(vid);
    EXPECT_EQ(1, view->GetValue("ViewIcon").GetInt());
    EXPECT_STREQ("DBView", view->GetClassName());
    EXPECT_EQ("Q13750", Raised([&] { CreateDBView(did_, "List"); }));
    EXPECT_EQ("S10204", Raised([&] { CreateDBView(did_, "  "); }));
    // A view may be renamed to the name it already has; the duplicate check counts only other
    // views, as the next rename shows.
    EXPECT_EQ("", Raised([&] { RenameDBView(did_, vid, "List"); }));
    const uint32_t other = CreateDBView(did_, "Other");
    EXPECT_EQ("Q13750", Raised([&] { RenameDBView(did_, other, "List"); }));

    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(text_)));
    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(date_)));
    // Adding a field twice leaves one entry at its first place. Integers go to "FIDs" and names to
    // "RIs", while the fraction and the empty value below are ignored without an error.
    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(text_)));
    AddDBViewItem(did_, vid, HValue("CTime"));
    AddDBViewItem(did_, vid, HValue(2.5));
    AddDBViewItem(did_, vid, HValue());
    EXPECT_EQ((std::vector<uint32_t>{text_, date_}), IDs(view, "FIDs"));
    EXPECT_EQ((std::vector<std::string>{"CTime"}), Texts(view, "RIs"));
    // The order changes from text, date to date, text, with no entry added or lost.
    MoveDBViewFieldToEnd(did_, vid, text_);
    EXPECT_EQ((std::vector<uint32_t>{date_, text_}), IDs(view, "FIDs"));
    RemoveDBViewItem(did_, vid, HValue(static_cast<int32_t>(date_)));
    EXPECT_EQ((std::vector<uint32_t>{text_}), IDs(view, "FIDs"));

    // Choosing the date field takes it out of the columns and clears a
    // title field that is the same.
    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(title_)));
    view->SetTitleFID(title_);
    // The number field is title and column at once here, so this one call has two effects to
    // check: the title is cleared and the column removed.
    view->SetDateFID(title_);
    EXPECT_EQ(0u, view->GetTitleFID());
    // The title is cleared by storing a zero, not by removing the value, so code that tests for
    // emptiness sees a difference from a view whose title was not set.
    EXPECT_FALSE(view->GetValue("TitleFID").IsEmpty());
    EXPECT_EQ((std::vector<uint32_t>{text_}), IDs(view, "FIDs"));
    // The same rule holds for record items: as the date, "CTime" leaves the "RIs" list.
    view->SetDateItem("CTime");
    EXPECT_TRUE(Texts(view, "RIs").empty());
    view->SetCategoryFID(text_);
    EXPECT_TRUE(IDs(view, "FIDs").empty());
    view->SetStartPos(2024, 7);
    // A start position is a month, kept as its first day: 2024 and 7 give 1 July 2024.
    EXPECT_EQ(HDate(2024, 7, 1), view->GetStartPos());
    view->SetStartMonth("Now");
    EXPECT_TRUE(view->GetValue("StartPos").IsEmpty()) << "a new start month drops the position";
}

TEST_F(ViewTest, CopiesCarrySettingsFormatsRulesAndStartPosition) {
    const uint32_t vid = CreateDBView(did_, "Cal");
    HDBView* view = View(vid);
    view->SetInt("Type", 2);
    view->SetInt("Count", 30);
    view->SetDWord("FVID", 7);
    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(text_)));
    AddDBViewItem(did_, vid, HValue("Creater"));
    view->SetDateFID(date_);
    view->SetTitleFID(title_);
    view->SetStartMonth("POS");
    view->SetStartPos(2023, 11);
    HObject* format = GetOrCreateViewFieldFormatByID(view, text_);
    SetViewFontFormat(format, 14, "green");
    SetViewCellFormat(GetOrCreateViewItemFormatByName(view, "Creater"), 80, "", "", "", 0, 0);
    // The date field is no column of this view, but its format has to survive the copy too; a copy
    // that walked only the columns would lose it.
    SetViewStyleFormat(GetOrCreateViewFieldFormatByID(view, date_), 1, 0, 0);
    GetOrCreateDBAccess(view)->SetInt("All", 15);

    // Copies are numbered by the names already taken, so the second call on the same source gives
    // "Cal - 2".
    const uint32_t first = DuplicateDBView(did_, vid);
    const uint32_t second = DuplicateDBView(did_, vid);
    HDBView* copy = View(first);
    EXPECT_STREQ("Cal - 1", copy->GetValue("Name").GetText());
    EXPECT_STREQ("Cal - 2", View(second)->GetValue("Name").GetText());
    EXPECT_EQ(30, copy->GetValue("Count").GetInt());
    EXPECT_EQ(7u, copy->GetValue("FVID").GetDWord());
    EXPECT_EQ((std::vector<uint32_t>{text_}), IDs(copy, "FIDs"));
    EXPECT_EQ((std::vector<std::string>{"Creater"}), Texts(copy, "RIs"));
    EXPECT_EQ(date_, copy->GetDateFID().GetDWord());
    EXPECT_EQ(title_, copy->GetTitleFID());
    EXPECT_EQ(HDate(2023, 11, 1), copy->GetStartPos()) << "\"POS\" behaves as \"pos\"";
    EXPECT_STREQ("green", GetViewFieldFormat(copy, Field(text_))->GetObject("Font")
                              ->GetValue("Color").GetText());
    // Record items are looked up by number here; 3 finds the format that was stored under
    // "Creater".
    EXPECT_EQ(80, GetViewItemFormat(copy, 3)->GetObject("Cell")->GetValue("Width").GetInt());
    EXPECT_EQ(1, GetViewFieldFormat(copy, Field(date_))->GetObject("Style")
                     ->GetValue("Bold").GetInt()) << "the date field's format";
    EXPECT_NE(nullptr, FindDBAccessChild(copy, "Access"));

    // Duplicating something that is no view.
    HObject* stranger = NewObjectOfClass("Object", Inner());
    // The stranger is put straight into the "Views" collection, so the lookup by ID succeeds and
    // only the check of its class can refuse it.
    ASSERT_EQ(1, Collection(Inner()->GetObject("Views"))->Add(stranger));
    EXPECT_EQ("S101", Raised([&] { DuplicateDBView(did_, stranger->GetOID()); }));
    // ID 0 is answered with 0 and no error, unlike an object of the wrong class.
    EXPECT_EQ(0u, DuplicateDBView(did_, 0));

    // Deleting the default view removes "VID"; view 0 is then unknown.
    Inner()->SetDWord("VID", vid);
    // View 0 means the view named by "VID".
    EXPECT_EQ(view, GetDBView(Inner(), 0));
    DeleteDBView(did_, vid);
    EXPECT_TRUE(Inner()->GetValue("VID").IsEmpty());
    EXPECT_EQ("S501", Raised([&] { GetDBView(Inner(), 0); }));
}

TEST_F(ViewTest, FormLayoutViewsFollowTheFormViewAndTheSharedLayoutRight) {
    const uint32_t vid = CreateDBView(did_, "Form");
    HDBView* view = View(vid);
    view->SetInt("Type", 1);
    view->SetString("FVID", "all");
    OnlyTaroAdministers();
    SignIn(1);
    // With "all" as the form view, access hangs on the right to edit shared layouts.
    // "EnableAccess" has a value just when IsDisabled is false, and "UseFVID" is either empty or
    // raises.
    for (bool allowed : {true, false}) {
        GetOrCreateDBAllAccess(Inner())->GetOrCreateFieldLayoutAccess()->SetInt("All",
                                                                                allowed ? 15 : 0);
        ASSERT_EQ(allowed, CanEditSharedFieldLayouts(Inner()));
        EXPECT_EQ(allowed, !view->IsDisabled(false));
        EXPECT_EQ(allowed, !view->GetValue("EnableAccess").IsEmpty());
        if (allowed) {
            EXPECT_TRUE(view->GetValue("UseFVID").IsEmpty());
        } else {
            EXPECT_EQ("Q13852", Raised([&] { view->GetUseFVID(); }));
        }
    }
    const uint32_t fvid = CreateDBFormView(did_, "F");
    view->SetDWord("FVID", fvid);
    EXPECT_EQ(fvid, view->GetValue("UseFVID").GetDWord());
    // A form view without rights makes IsDisabled answer true even when it is asked to raise,
    // whereas GetUseFVID raises for the same state.
    GetOrCreateDBAccess(FormView(fvid))->SetInt("All", 0);
    EXPECT_TRUE(view->IsDisabled(true));
    EXPECT_EQ("Q13852", Raised([&] { view->GetUseFVID(); }));
    view->SetDWord("FVID", 4242);
    // The argument chooses how a broken reference is reported: false turns it into a plain
    // "disabled", true lets the error through.
    EXPECT_TRUE(view->IsDisabled(false));
    EXPECT_EQ("S501", Raised([&] { view->IsDisabled(true); }));
    EXPECT_EQ("S501", Raised([&] { view->GetUseFVID(); }));
    // The form view is still the unknown 4242, which raised just above. A plain true now shows
    // that the view's own rights are checked before the form view is looked up.
    GetOrCreateDBAccess(view)->SetInt("All", 0);
    EXPECT_TRUE(view->IsDisabled(true)) << "the view's own access decides first";
    SignOut();
}

TEST_F(ViewTest, CalendarAndCategoryViewsAfterFieldDeletion) {
    const uint32_t cal = CreateDBView(did_, "Cal");
    HDBView* calendar = View(cal);
    calendar->SetInt("Type", 2);
    calendar->SetDateItem("CTime");
    EXPECT_FALSE(calendar->IsDisabled(true)) << "a record item";
    calendar->SetDateFID(date_);
    // The title points to a field that does not exist. The view stays enabled all the same, so
    // only the date decides for a calendar.
    calendar->SetTitleFID(date_ + 1000);
    AddDBViewItem(did_, cal, HValue(static_cast<int32_t>(text_)));
    GetOrCreateViewFieldFormatByID(calendar, text_);
    EXPECT_FALSE(calendar->IsDisabled(true));

    const uint32_t cat = CreateDBView(did_, "Cat");
    HDBView* category = View(cat);
    category->SetInt("Type", 3);
    // Q13755 stands for a category that is not set, Q13756 for one that cannot serve as a
    // category, be it a record item or a field of an unsuitable type.
    EXPECT_EQ("Q13755", Raised([&] { category->IsDisabled(true); }));
    EXPECT_TRUE(category->IsDisabled(false));
    category->SetString("CategoryFID", "RNumber");
    EXPECT_EQ("Q13756", Raised([&] { category->IsDisabled(true); }));
    const uint32_t longText = NewField("Text");
    category->SetCategoryFID(longText);
    EXPECT_EQ("Q13756", Raised([&] { category->IsDisabled(true); }));
    category->SetCategoryFID(text_);
    EXPECT_FALSE(category->IsDisabled(true));
    EXPECT_TRUE(IsDBViewEnabled(did_, cat, true));

    ::DeleteField(did_, text_);
    ::DeleteField(did_, date_);
    EXPECT_TRUE(IDs(calendar, "FIDs").empty());
    // A null field gives a null format instead of an error.
    EXPECT_EQ(nullptr, GetViewFieldFormat(calendar, nullptr));
    HValue key;
    key.SetDWord(text_);
    // Deleting the field also removed its entry from the "Formats" map, which is keyed by field
    // ID.
    EXPECT_EQ(nullptr, AsMap(calendar->GetObject("Formats"))->Lookup(key));
    // Columns lose a deleted field, but the date and category settings keep its ID. The views
    // therefore become disabled and do not fall back to some other field.
    EXPECT_EQ(date_, calendar->GetDateFID().GetDWord()) << "kept";
    EXPECT_EQ(text_, category->GetCategoryFID().GetDWord()) << "kept";
    EXPECT_TRUE(calendar->IsDisabled(false));
    EXPECT_TRUE(calendar->GetValue("EnableAccess").IsEmpty());
    // The two kinds report the deleted field differently: the calendar as an unknown object, the
    // category view with the same code as a category that was not set.
    EXPECT_EQ("S501", Raised([&] { calendar->IsDisabled(true); }));
    EXPECT_EQ("Q13755", Raised([&] { IsDBViewEnabled(did_, cat, true); }));
    EXPECT_FALSE(IsDBViewEnabled(did_, 4242, false));
}

TEST_F(ViewTest, CategoryFieldTypes) {
    // The type numbers that may serve as a category; the loop checks the others, such as 1, 4 and
    // 11, for refusal. A new field type is tested as refused until its number is added here.
    const std::vector<int32_t> category = {0, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16};
    for (int32_t type = 0; type < HDBFieldDefs::kCount; ++type) {
        const uint32_t fid = NewField(HDBFieldDefs::NameOf(type));
        const bool expected =
            std::find(category.begin(), category.end(), type) != category.end();
        EXPECT_EQ(expected, IsCategoryFieldType(Field(fid))) << type;
        // The lookup by ID must agree with the check on the field object; an unknown ID is simply
        // no category field.
        EXPECT_EQ(expected, IsDBCategoryField(did_, fid)) << type;
    }
    EXPECT_FALSE(IsDBCategoryField(did_, 999999));
    EXPECT_TRUE(HasDBCategoryField(did_));
}

TEST_F(ViewTest, FieldIteratorWalksFormItemsAndIsFreedOrKeptLive) {
    const uint32_t hidden = NewField("Text");
    const uint32_t fvid = CreateDBFormView(did_, "F");
    // One item of each kind the iterator has to handle: plain fields, "d" for a divider, a field
    // the user may not read and an ID without a field.
    HArgs items;
    items.Add(HValue(static_cast<int32_t>(title_)));
    items.Add(HValue("d"));
    items.Add(HValue(static_cast<int32_t>(hidden)));
    items.Add(HValue(static_cast<int32_t>(text_)));
    items.Add(HValue(777777));
    SetDBFormViewItems(did_, fvid, &items);
    SignIn(1);
    SetDBFieldAccessRight(did_, hidden, HValue("All"), false, false);

    const int32_t live = GetLiveDBViewFieldIteratorCount();
    // With false as the last argument the unreadable field is skipped, and so is the unknown ID,
    // leaving three of the five items.
    HDBViewFieldIterator* it = NewDBViewFieldIterator(Inner(), fvid, false);
    EXPECT_EQ(live + 1, GetLiveDBViewFieldIteratorCount());
    EXPECT_EQ(it, it->QueryType(HTYPE_COLLECTION) == nullptr ? nullptr : it);
    std::vector<uint32_t> seen;
    while (it->HasNext()) seen.push_back(it->GetNext()->GetOID());
    // The divider has an object ID of its own, assigned when the items were set, so it is read
    // back from the second place of "FIDs".
    const uint32_t divider = IDs(FormView(fvid), "FIDs")[1];
    EXPECT_EQ((std::vector<uint32_t>{title_, divider, text_}), seen);
    // Reading past the end raises an error instead of returning null.
    EXPECT_EQ("S501", Raised([&] { it->GetNext(); }));
    FreeDBViewFieldIterator(it);
    EXPECT_EQ(live, GetLiveDBViewFieldIteratorCount());

    HDBViewFieldIterator* all = NewDBViewFieldIterator(Inner(), 0, true);
    // The four are the fixture's three fields and the hidden one, counted because the last
    // argument is true; the divider belongs to the form view and is not among them.
    EXPECT_EQ(4, all->GetCount()) << "no default form view: every field";
    HDBViewFieldIterator* readable = NewDBAllFieldsIterator(Inner(), false);
    EXPECT_EQ(3, readable->GetCount());
    // The failed creation must leave nothing in the live list, or the count that follows would be
    // three above the start.
    EXPECT_EQ("S501", Raised([&] { NewDBViewFieldIterator(Inner(), 4242, false); }));
    // Left for the exit: still listed, deleted with the process.
    EXPECT_EQ(live + 2, GetLiveDBViewFieldIteratorCount());
    FreeDBViewFieldIterator(all);
    SignOut();
}

}  // namespace
