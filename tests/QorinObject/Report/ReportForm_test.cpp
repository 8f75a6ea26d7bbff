// The report form, its managers, stored queries with their conditions
// (read back with Python's sqlite3 and the report record reader, the time
// stamps checked against Python's datetime) and the personal list settings.

#include "QorinObject/Report/HReportForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "ReportTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HDetailedSearch.h"
#include "odb/HRecord.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using namespace report_test;

// Gives the code of the HServerException thrown by the step, or 0 when it runs through. Other
// exceptions pass on and fail the test. Whatever the step changed before throwing stays changed,
// which some tests look at afterwards.
int32_t CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Null gives null. The record view reaches values by number: a report keeps the value of a form
// item under that item's object ID, while the fixed fields have names.
HRecord* Rec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
}

// A line break at the end adds no empty line, and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::stringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Puts a server into the context for as long as the object lives. The destructor clears it even
// when a failed ASSERT leaves the test early. It sets null and not the former server, so two of
// these must not be nested.
class PageRun {
public:
    PageRun() { HServerContext::Instance().SetServer(&m_server); }
    ~PageRun() { HServerContext::Instance().SetServer(nullptr); }

private:
    HServer m_server;
};

class ReportFormTest : public ReportTest {
protected:
    // There is one shared set of arguments: each call empties and refills it, so an earlier result
    // shows the new values too. Pairs are used instead of a map because some tests pass the same
    // name twice.
    HProperties& Args(std::vector<std::pair<const char*, const char*>> values) {
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : values) AddArgument(name, value);
        return GetCGIArgs();
    }
    // Reads the data file from outside the process, so only stored data shows up and NextRun has
    // to come first. Several IDs in the text become separate arguments of the script. Python's
    // error output is included, so that a failed run appears in the comparison.
    std::string Reader(const std::string& queries) {
        const char* dir = std::getenv("QORIN_SOURCE_DIR");
        return test_components::CommandOutput(
            "python3 '" + std::string(dir == nullptr ? "." : dir) +
            "/tests/QorinObject/Report/report_reader.py' '" + DataDirectory() + "/report.odbx' " +
            queries + " 2>&1");
    }
};

TEST_F(ReportFormTest, FixedFieldsAreNeverDisabledAndNecessary) {
    Login(0);
    // The arguments after the name are "disabled" and "necessary", in that order.
    SetFixedFieldState("Time", false, true);
    HObject* time = GetReportForm()->GetObject("Time");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->GetValue("Necessary").GetInt(), 1);
    // Both are asked for, and disabling wins: "Necessary" is removed, since a field that is off
    // cannot be demanded.
    SetFixedFieldState("Time", true, true);
    EXPECT_EQ(time->GetValue("Disable").GetInt(), 1);
    EXPECT_TRUE(time->GetValue("Necessary").IsEmpty());
    SetFixedFieldState("Time", false, true);
    // Switching the field on again removes the value; it does not store 0.
    EXPECT_TRUE(time->GetValue("Disable").IsEmpty());
    EXPECT_EQ(time->GetValue("Necessary").GetInt(), 1);
    // The name is matched without regard to case: "partner" changes the form's "Partner".
    SetFixedFieldState("partner", true, false);
    EXPECT_EQ(GetReportForm()->GetObject("Partner")->GetValue("Disable").GetInt(), 1);
    // A name that is not one of the fixed fields is refused with 10201.
    EXPECT_EQ(CodeOf([] { SetFixedFieldState("Items", true, false); }), 10201);
}

TEST_F(ReportFormTest, FormItemsByType) {
    Login(0);
    // One request and the code it must end with, 0 for an accepted item.
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> values;
        int32_t code;
    };
    // The rows work on one form, and the list of types checked further down follows their order,
    // so a new row needs an entry there too. A blank name and a menu without any filled line both
    // give 10204, zero rows 10201, an unknown type 16704.
    const std::vector<Row> rows = {
        {"string", {{"Type", "String"}, {"Name", "Place"}, {"Default", "Tokyo"}}, 0},
        {"blank name", {{"Type", "String"}, {"Name", ""}}, 10204},
        {"text 40x0", {{"Type", "Text"}, {"Name", "Memo"}, {"Cols", "40"}, {"Rows", "0"}}, 10201},
        {"text 40x5", {{"Type", "text"}, {"Name", "Memo"}, {"Cols", "40"}, {"Rows", "5"}}, 0},
        {"select of empty lines", {{"Type", "Select"}, {"Name", "Kind"}, {"Menu", "\r\n\n"}}, 10204},
        {"select", {{"Type", "Select"}, {"Name", "Kind"}, {"Menu", "Visit\r\nCall\n"}}, 0},
        {"check", {{"Type", "Check"}, {"Name", "Done"}, {"Disable", "1"}}, 0},
        {"file", {{"Type", "File"}, {"Name", "Plan"}}, 0},
        {"unknown type", {{"Type", "Memo"}, {"Name", "Other"}}, 16704},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CodeOf([&] { AddFormItem(Args(row.values)); }), row.code);
    }
    HCollection* items = Coll(GetReportFormItems());
    // A refused item stays with the values set before the check failed.
    std::vector<std::string> types;
    HObject* select = nullptr;
    HObject* check = nullptr;
    for (HIterator* it = items->GetIterator(); it->HasNext();) {
        HObject* item = it->GetNext();
        types.push_back(item->GetValue("Type").GetText());
        if (types.back() == "Select") select = item;
        if (types.back() == "Check") check = item;
    }
    // Nine requests leave nine items, refused ones included. The type is stored after the checks,
    // so the four refused rows, the second, third, fifth and ninth, show an empty one. "text"
    // keeps the spelling of the request.
    EXPECT_EQ(types, (std::vector<std::string>{"String", "", "", "text", "", "Select", "Check",
                                               "File", ""}));
    ASSERT_NE(select, nullptr);
    HVector* menu = Vec(select->GetObject("Menu"));
    // "Visit", CR LF, "Call", LF: both kinds of line end divide the entries, and the last one adds
    // no empty entry.
    ASSERT_EQ(menu->GetCount(), 2);
    EXPECT_STREQ(menu->GetAt(1).GetText(), "Call");
    EXPECT_EQ(select->GetValue("Disable").GetInt(), 0);
    // The type shows that a 0 was really stored for the argument left out; a missing value would
    // be empty.
    EXPECT_EQ(select->GetValue("Disable").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(check->GetValue("Disable").GetInt(), 1);
    // The type stays whatever the request says.
    ModifyFormItem(select->GetOID(), Args({{"Type", "File"}, {"Name", "Kind2"}, {"Menu", "A"}}));
    EXPECT_STREQ(select->GetValue("Type").GetText(), "Select");
    EXPECT_STREQ(select->GetValue("Name").GetText(), "Kind2");
    // Changing an unknown item is an error, 501, while deleting one below passes quietly.
    EXPECT_EQ(CodeOf([&] { ModifyFormItem(999999, Args({{"Name", "x"}})); }), 501);
    DeleteFormItem(999999);
}

TEST_F(ReportFormTest, DeletingAFileItemTakesTheReportsFilesAlong) {
    Login(0);
    const uint32_t item = AddFormItem(Args({{"Type", "File"}, {"Name", "Plan"}}));
    CommitRun();
    Login(0);
    InitDraftReport(0);
    // The upload field is named after the item's object ID; that is how the file finds its form
    // item.
    AddUpload(std::to_string(item).c_str(), "plan.txt", "text/plain", "plan");
    SetDraftFromInput("R", "", HDate(2026, 2, 2), HTime(), HTime(), GetCGIArgs(), GetMultiPart());
    const uint32_t id = CreateReportFromDraft(false);
    // The record holds the ID of the file's entry, and the same number names the file on disk.
    const uint32_t entry = Rec(FindReport(id))->GetItem(item).GetDWord();
    // The disk is looked at only after NextRun, here for the file's arrival and at the end for its
    // removal.
    NextRun();
    const std::string file = FileDirectory() + "/Report/" + std::to_string(entry);
    ASSERT_TRUE(std::filesystem::exists(file));
    Login(0);
    DeleteFormItem(item);
    HObject* report = FindReport(id);
    EXPECT_EQ(Coll(report->GetObject("Files"))->GetCount(), 0);
    // The entry is gone from "Files", but the record keeps its number. Code that reads the record
    // must expect an ID with no file behind it.
    EXPECT_EQ(Rec(report)->GetItem(item).GetDWord(), entry);
    EXPECT_EQ(Coll(GetReportFormItems())->GetCount(), 0);
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ReportFormTest, ManagersRestrictTheAdministration) {
    Login(0);
    const std::string a = std::to_string(UserID(1));
    // The same user comes twice, under two spellings of the name. Both are read and the duplicate
    // is dropped, which leaves one manager.
    SetReportManagers(true, Args({{"Managers", a.c_str()}, {"managers", a.c_str()}}));
    EXPECT_EQ(Vec(GetReportStore()->GetObject("Managers"))->GetCount(), 1);
    // User 0 set the list without being on it and loses the right at once, not at the next login.
    EXPECT_FALSE(IsReportManager());
    {
        // The refusals run with a server in the context. The login changes inside the block, so
        // the last call succeeds under the same conditions as those that fail.
        PageRun page;
        EXPECT_EQ(CodeOf([&] { AddFormItem(Args({{"Type", "File"}, {"Name", "x"}})); }), 10103);
        EXPECT_EQ(CodeOf([&] { SetFixedFieldState("Time", true, false); }), 10103);
        EXPECT_EQ(CodeOf([&] { AddReportQuery(HValue("q"), 0, 0, false, Args({})); }), 10103);
        EXPECT_EQ(CodeOf([&] { SetReportManagers(false, Args({})); }), 10103);
        Login(1);
        EXPECT_TRUE(IsReportManager());
        SetReportManagers(false, Args({}));
    }
    // Lifting the restriction removes the flag and also empties the list of managers.
    EXPECT_TRUE(GetReportStore()->GetValue("Authorize").IsEmpty());
    EXPECT_EQ(Vec(GetReportStore()->GetObject("Managers"))->GetCount(), 0);
    SetReportManagers(true, Args({}));
    EXPECT_FALSE(IsReportManager());  // restricting again starts with nobody
}

TEST_F(ReportFormTest, QueryConditionsAreTypedByTheirOperator) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 with sqlite3";
    Login(0);
    // A name made of a full-width and an ordinary space counts as blank.
    EXPECT_EQ(CodeOf([&] { AddReportQuery(HValue("\x81\x40 "), 0, 0, false, Args({})); }), 10204);
    const std::string hanako = std::to_string(UserID(1));
    // Each condition is a numbered set of IID, Expr and Text, and the 8 says how many numbers to
    // read, 0 to 7. The texts are chosen so that their stored type shows: "0012" can only lose its
    // zeros by becoming an integer, and "not a date" must survive as text.
    const uint32_t query = AddReportQuery(
        HValue("Visits"), 1, 8,
        true,
        Args({{"IID0", "CTime"}, {"Expr0", "5"}, {"Text0", "2012/4/1 10:30"},
              {"IID1", "MTime"}, {"Expr1", "6"}, {"Text1", "2012/4/1"},
              {"IID2", "SetDate"}, {"Expr2", "3"}, {"Text2", "2028/2/29"},
              {"IID3", "12"}, {"Expr3", "7"}, {"Text3", "0012"},
              {"IID4", "13"}, {"Expr4", "8"}, {"Text4", "1.50"},
              {"IID5", "Subject"}, {"Expr5", "1"}, {"Text5", ""},
              {"IID6", "Subject"}, {"Expr6", "13"}, {"Text6", "raw"},
              {"IID7", "Partner"}, {"Expr7", "5"}, {"Text7", "not a date"},
              {"Member", hanako.c_str()}, {"Member", hanako.c_str()}}));
    HObject* stored = Coll(GetReportQueries())->Lookup(query);
    EXPECT_EQ(stored->GetValue("Limited").GetInt(), 1);
    // The member is given twice and stored once.
    EXPECT_EQ(Vec(stored->GetObject("Users"))->GetCount(), 1);
    EXPECT_EQ(stored->GetValue("UID").GetDWord(), UserID(0));
    // Texts that do not fit: 16705 after the conditions before them.
    for (const auto& [expr, text] : {std::pair{"5", "tomorrow"}, std::pair{"7", "abc"}}) {
        EXPECT_EQ(CodeOf([&] {
                      ModifyReportQuery(query, HValue("Visits"), 0, 2, false,
                                        Args({{"IID0", "Subject"}, {"Expr0", "1"}, {"Text0", "a"},
                                              {"IID1", "CTime"}, {"Expr1", expr}, {"Text1", text}}));
                  }),
                  16705);
        // The old conditions are dropped before the new ones are read, and the failing condition
        // is already added when its text is refused: Subject and CTime make two. The second round
        // again gives two, so nothing piles up.
        EXPECT_EQ(Coll(stored->GetObject("Conditions"))->GetCount(), 2);
    }
    EXPECT_EQ(CodeOf([&] {
                  // A condition on this field is refused even in the user's own search.
                  SetPersonalReportSearch(0, 1, Args({{"IID0", "_Password"}, {"Expr0", "1"}}));
              }),
              10103);
    EXPECT_EQ(CodeOf([&] { ModifyReportQuery(999999, HValue("x"), 0, 0, false, Args({})); }), 501);
    // A second query keeps the table for the read-back.
    const uint32_t second = AddReportQuery(
        HValue("Again"), 0, 8,
        false,
        Args({{"IID0", "CTime"}, {"Expr0", "5"}, {"Text0", "2012/4/1 10:30"},
              {"IID1", "MTime"}, {"Expr1", "6"}, {"Text1", "2012/4/1"},
              {"IID2", "SetDate"}, {"Expr2", "3"}, {"Text2", "2028/2/29"},
              {"IID3", "12"}, {"Expr3", "7"}, {"Text3", "0012"},
              {"IID4", "13"}, {"Expr4", "8"}, {"Text4", "1.50"},
              {"IID5", "Subject"}, {"Expr5", "1"}, {"Text5", ""},
              {"IID6", "Subject"}, {"Expr6", "13"}, {"Text6", "raw"},
              {"IID7", "Partner"}, {"Expr7", "5"}, {"Text7", "not a date"}}));
    // When not set, "Limited" is absent, not 0.
    EXPECT_TRUE(Coll(GetReportQueries())->Lookup(second)->GetValue("Limited").IsEmpty());
    NextRun();

    // An independent conversion of the same local time, taken as Tokyo time. The output ends with
    // a line break, which is cut off where the expected row is put together.
    const std::string stamp = test_components::CommandOutput(
        "TZ=Asia/Tokyo python3 -c 'import datetime; "
        "print(int(datetime.datetime(2012, 4, 1, 10, 30).timestamp()))'");
    std::vector<std::string> members = Lines(Reader(std::to_string(second) + "/Conditions"));
    ASSERT_EQ(members.size(), 1u);
    ASSERT_EQ(members[0].rfind("members ", 0), 0u) << members[0];
    // "members " is eight characters long; the IDs after it go unchanged into the second call,
    // which prints one row for each condition.
    std::string ids = members[0].substr(8);
    const std::vector<std::string> rows = Lines(Reader(ids));
    // The letters before the values give the stored type: s text, i integer, r real number, d
    // date, ts time stamp. So "1.50" becomes r1.5. The condition with an empty text has no Text at
    // all. The one with Expr 13 keeps its place in the order, but with Expr 0 and neither IID nor
    // Text.
    const std::vector<std::string> expected = {
        "properties IID=sCTime Expr=i5 Text=ts" + stamp.substr(0, stamp.find('\n')),
        "properties IID=sMTime Expr=i6 Text=d2012-4-1",
        "properties IID=sSetDate Expr=i3 Text=d2028-2-29",
        "properties IID=i12 Expr=i7 Text=i12",
        "properties IID=i13 Expr=i8 Text=r1.5",
        "properties IID=sSubject Expr=i1",
        "properties Expr=i0",
        "properties IID=sPartner Expr=i5 Text=snot a date",
    };
    EXPECT_EQ(rows, expected);
    Login(0);
    DeleteReportQuery(second);
    // Deleting a query that is already gone must pass without an exception.
    DeleteReportQuery(second);
    EXPECT_EQ(Coll(GetReportQueries())->Lookup(second), nullptr);
}

TEST_F(ReportFormTest, ListSettingsArgumentsAndTheSharedQuery) {
    Login(0);
    const uint32_t item = AddFormItem(Args({{"Type", "String"}, {"Name", "Place"}}));
    const std::string field = std::to_string(item);
    SetReportListView(Args({{"Company", "1"}, {"Creator", "2"}}));
    HObject* view = GetReportListView();
    EXPECT_EQ(view->GetValue("Company").GetInt(), 1);
    // Every call writes the whole set: a column missing from the arguments gets an integer 0, and
    // so does the form's own item below.
    EXPECT_EQ(view->GetValue("Partner").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(view->GetValue("Partner").GetInt(), 0);
    EXPECT_EQ(view->GetValue("Creator").GetInt(), 2);
    EXPECT_EQ(Rec(view)->GetItem(item).GetType(), HValue::TYPE_INT);
    // The form's own items are named by their object ID in the arguments, as in uploads.
    SetReportListView(Args({{field.c_str(), "1"}}));
    EXPECT_EQ(Rec(view)->GetItem(item).GetInt(), 1);

    SetSearchArgument("Word", HValue("visit"));
    SetSearchArgument("\x81\x40\x81\x40", HValue("x"));  // two full-width spaces
    // Blank names are dropped without an error.
    SetSearchArgument(" ", HValue("x"));
    EXPECT_STREQ(GetSearchArgument("Word").GetText(), "visit");
    EXPECT_TRUE(GetSearchArgument("\x81\x40\x81\x40").IsEmpty());
    ClearSearchArguments();
    EXPECT_TRUE(GetSearchArgument("Word").IsEmpty());

    HDetailedSearchQuery* query = GetUserReportSearch(UserID(2));
    ASSERT_EQ(query->GetConditions().GetCount(), 1);
    // Called for its effect: it puts the collection at its start, so that GetNext gives the first
    // condition.
    query->GetConditions().GetIterator();
    auto* condition = static_cast<HDetailedSearchCondition*>(query->GetConditions().GetNext());
    EXPECT_STREQ(condition->GetIID().GetText(), "UID");
    EXPECT_EQ(condition->GetText().GetDWord(), UserID(2));
    EXPECT_EQ(condition->GetExpr(), 3);
    // Both functions hand out the same query object, and this call has emptied it. The condition
    // read above must not be used any more, and a caller has to finish with one search before
    // asking for another.
    EXPECT_EQ(GetReportSearchQuery(), query);
    EXPECT_EQ(query->GetConditions().GetCount(), 0);
}

}  // namespace
