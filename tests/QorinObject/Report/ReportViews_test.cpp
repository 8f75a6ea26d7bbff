// The report views: the received list's pages with and without a search,
// the date index's readable pages, its last page and the condition rules of
// stored queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "QorinObject/Report/HReportForm.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Report/HReportViews.h"
#include "ReportTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HException.h"
#include "odb/HDetailedSearch.h"
#include "odb/HObjectCasts.h"
#include "odb/HSearch.h"

namespace report_test {
namespace {

// Checks the two views that hang as "RowSet" below the received list and the date index. A test
// sets Rows, Head and the search values on the view and then iterates it; iterating works out the
// page and with it Prev and Next, so Page is called before these are read. MakeReceived fills the
// list in a known order, and its IDs serve as the expected pages. One test also compares the
// answers with those of a Python program that reads the database file. Text wraps a C string as a
// value.
HValue Text(const char* text) { return HValue(text); }

class ReportViewsTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        Login(0);
    }

    // count reports received by user 0 in list order 1..count; answers IDs.
    std::vector<uint32_t> MakeReceived(int count, const char* subject = "report") {
        std::vector<HObject*> reports;
        for (int i = 0; i < count; ++i) {
            HObject* r = NewReport();
            // User 0 is the writer, so searches and the date view, which leave out unreadable
            // reports, can find it.
            r->SetInt("UID", static_cast<int32_t>(UserID(0)));
            r->SetString("Subject", (std::string(subject) + " " + std::to_string(i + 1)).c_str());
            reports.push_back(r);
        }
        // Each move puts its report at the head, so the last one goes first: moving 3, 2, 1 leaves
        // the list as 1, 2, 3, the order of the returned IDs.
        for (int i = count - 1; i >= 0; --i) MoveReportToReceivedHead(UserID(0), reports[i]);
        std::vector<uint32_t> ids;
        for (HObject* r : reports) ids.push_back(r->GetOID());
        return ids;
    }
    HReportCollection* Received() {
        HTarget* user = AsTarget(GetReportUser(UserID(0)));
        HObject* list = user->GetRelation("Received");
        // The cast relies on the relation's RowSet being this view class. The tests fetch the view
        // again after NextRun.
        return static_cast<HReportCollection*>(list->GetObject("RowSet"));
    }
    static std::vector<uint32_t> Page(HCollection* c) {
        std::vector<uint32_t> ids;
        // Takes a new iterator on each call, so the page follows the current Rows, Head and search
        // values.
        HIterator* it = c->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
    // Half open, so Slice(ids, 10, 20) holds ten IDs. The bounds are not checked; a caller near
    // the end has to limit them to the size.
    static std::vector<uint32_t> Slice(const std::vector<uint32_t>& ids, size_t from, size_t to) {
        return std::vector<uint32_t>(ids.begin() + from, ids.begin() + to);
    }
};

TEST_F(ReportViewsTest, ReceivedListPagesWithoutSearch) {
    const std::vector<uint32_t> ids = MakeReceived(25);
    NextRun();
    Login(0);
    HReportCollection* view = Received();
    ASSERT_NE(view, nullptr);
    view->SetInt("Rows", 10);
    EXPECT_EQ(view->GetCount(), 0);  // not computed by counting
    EXPECT_EQ(Page(view), Slice(ids, 0, 10));
    EXPECT_TRUE(view->GetValue("Prev").IsEmpty());
    EXPECT_EQ(view->GetValue("Next").GetDWord(), ids[10]);

    // Next of one page is the Head of the following one. From position 10 with ten rows, the page
    // is 10 to 19, Prev is position 0 and Next is position 20.
    view->SetValue("Head", HValue(int32_t(ids[10])));
    EXPECT_EQ(Page(view), Slice(ids, 10, 20));
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[0]);
    EXPECT_EQ(view->GetValue("Next").GetDWord(), ids[20]);

    // A head of -1 asks for the last page, counted from the end: 25 - 10 = 15, so it is a full
    // page from position 15 and not the five reports left after two pages. Prev is 15 - 10 = 5.
    view->SetValue("Head", HValue(-1));
    EXPECT_EQ(Page(view), Slice(ids, 15, 25));
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[5]);
    EXPECT_TRUE(view->GetValue("Next").IsEmpty());
    // The view cannot be stepped through directly; iteration goes through GetIterator.
    EXPECT_THROW(view->GetNext(), HInvalidArgumentException);
    EXPECT_EQ(view->GetHead()->GetOID(), ids[15]);
    EXPECT_EQ(view->GetTail()->GetOID(), ids[24]);
    // Membership is judged on the current page, 15 to 24, so position 2 is not contained although
    // the list has it.
    EXPECT_EQ(view->ContainsOID(ids[20]), 1);
    EXPECT_EQ(view->ContainsOID(ids[2]), 0);

    // A head that is not in the list starts at the first report.
    view->SetValue("Head", HValue(999999));
    EXPECT_EQ(Page(view), Slice(ids, 0, 10));
    // Rows 0: empty page, Prev and Next as they were.
    view->SetInt("Rows", 0);
    EXPECT_TRUE(Page(view).empty());
    // Position 10 is still the Next of the page before, which started at the first report.
    EXPECT_EQ(view->GetValue("Next").GetDWord(), ids[10]);

    // A search text without searched fields: an empty page.
    view->SetInt("Rows", 10);
    view->SetValue("SearchText", Text("report"));
    EXPECT_TRUE(Page(view).empty());
    // A child under an unknown name is refused with 0 and not kept.
    EXPECT_EQ(view->SetObject("Other", view), 0);
    EXPECT_EQ(view->GetObject("Other"), nullptr);
}

// Every head position of a list longer than a few blocks of the head
// search, read where the stored IDs lie and again once the list's entries
// are made: the page starts at the head, Prev and Next around it.
TEST_F(ReportViewsTest, EveryHeadPositionStartsItsPage) {
    std::vector<uint32_t> ids = MakeReceived(70);
    NextRun();
    Login(0);
    // Holds ids by reference, so the second call below sees the ID inserted in between. A failed
    // ASSERT leaves only the lambda.
    auto check = [&](const char* state) {
        HReportCollection* view = Received();
        ASSERT_NE(view, nullptr);
        view->SetInt("Rows", 7);
        for (size_t head = 0; head < ids.size(); ++head) {
            SCOPED_TRACE(std::string(state) + " head " + std::to_string(head));
            view->SetValue("Head", HValue(int32_t(ids[head])));
            EXPECT_EQ(Page(view), Slice(ids, head, std::min(head + 7, ids.size())));
            const HValue& prev = view->GetValue("Prev");
            if (head == 0) {
                EXPECT_TRUE(prev.IsEmpty());
            } else {
                // Fewer than seven reports before the head make Prev the first one: head 3 gives
                // position 0, head 10 gives position 3.
                EXPECT_EQ(prev.GetDWord(), ids[head >= 7 ? head - 7 : 0]);
            }
            const HValue& next = view->GetValue("Next");
            // Head 62 of 70 still has position 69 as Next; head 63 fills its page with the last
            // seven reports and has none.
            if (head + 7 < ids.size()) {
                EXPECT_EQ(next.GetDWord(), ids[head + 7]);
            } else {
                EXPECT_TRUE(next.IsEmpty());
            }
        }
    };
    check("stored");
    HObject* added = NewReport();
    added->SetInt("UID", static_cast<int32_t>(UserID(0)));
    // Changes the list within this run, so it is no longer read just as stored, and moves each
    // older report one position down.
    MoveReportToReceivedHead(UserID(0), added);
    ids.insert(ids.begin(), added->GetOID());
    check("made");
}

TEST_F(ReportViewsTest, PrivateReportsAreListedButNeverFound) {
    const std::vector<uint32_t> ids = MakeReceived(6, "needle");
    // Report 3 is private and written by another user: user 0 may not read
    // it although it stands in the list.
    HObject* secret = System().GetDatabase("Report")->Load(ids[2]);
    secret->SetString("Private", "1");
    secret->SetInt("UID", static_cast<int32_t>(UserID(1)));
    NextRun();
    Login(0);
    HReportCollection* view = Received();
    view->SetInt("Rows", 10);
    EXPECT_EQ(Page(view), ids);
    // SearchItems names the fields that the search text is looked up in; with none named, nothing
    // is found.
    static_cast<HSearchItems*>(view->GetObject("SearchItems"))->Add(Text("Subject"));
    view->SetValue("SearchText", Text("needle"));
    // An empty Head starts the page at the first report.
    view->SetValue("Head", HValue());
    std::vector<uint32_t> readable = ids;
    readable.erase(readable.begin() + 2);
    EXPECT_EQ(Page(view), readable);
    // Search pages: Rows 2 from the head report 5 (readable 1,2,4,5,6).
    view->SetInt("Rows", 2);
    view->SetValue("Head", HValue(int32_t(ids[4])));
    EXPECT_EQ(Page(view), (std::vector<uint32_t>{ids[4], ids[5]}));
    // Prev counts readable reports only: two before report 5 are 2 and 4, so it is report 2,
    // ids[1]. Counting the private report 3 would give a wrong page.
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[1]);
    view->SetValue("Head", HValue(-1));
    // The last two readable reports are 5 and 6, so the page from the end is the same as the one
    // above.
    EXPECT_EQ(Page(view), (std::vector<uint32_t>{ids[4], ids[5]}));
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[1]);

    // The date view never lists it, with or without a search.
    HObject* calendar = GetReportCalendar();
    for (int i = 0; i < 6; ++i) {
        HObject* report = System().GetDatabase("Report")->Load(ids[i]);
        ASSERT_EQ(AsMap(calendar)->Add(HValue(HDate(2026, 12, 1 + i)), report), 1);
    }
    auto* dates = static_cast<HReportDateCollection*>(calendar->GetObject("RowSet"));
    ASSERT_NE(dates, nullptr);
    dates->SetInt("Rows", 10);
    std::vector<uint32_t> page = Page(dates);
    // Only which reports are listed matters here, not their order, so both sides are sorted.
    std::sort(page.begin(), page.end());
    std::vector<uint32_t> sorted = readable;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(page, sorted);
    dates->SetInt("Rows", 2);
    EXPECT_FALSE(dates->GetValue("Last").IsEmpty());
    const uint32_t lid = dates->GetValue("LID").GetDWord();
    // The values about the last page must not give away the hidden report's ID either.
    EXPECT_NE(lid, ids[2]);
}

TEST_F(ReportViewsTest, DateViewConditionRules) {
    HObject* bare = NewReport();
    bare->SetInt("UID", static_cast<int32_t>(UserID(0)));
    HObject* rich = NewReport();
    rich->SetInt("UID", static_cast<int32_t>(UserID(0)));
    AddEntry(rich, "Members", {{"Name", "Hanako"}});
    AddEntry(rich, "Members", {{"Name", "Jiro"}});
    AddEntry(rich, "Comments", {{"Contents", "looks good"}});
    AddEntry(rich, "Companies", {{"Name", "Acme"}});
    HObject* calendar = GetReportCalendar();
    ASSERT_EQ(AsMap(calendar)->Add(HValue(HDate(2026, 1, 1)), bare), 1);
    ASSERT_EQ(AsMap(calendar)->Add(HValue(HDate(2026, 1, 2)), rich), 1);
    auto* view = static_cast<HReportDateCollection*>(calendar->GetObject("RowSet"));
    EXPECT_EQ(view->SetObject("Other", bare), 0);

    // bare has no lists; rich has two members, a comment and a company. Expression 1 asks for a
    // match and 2 for its absence, but the fields treat an empty list differently: Member "zzz"
    // with 2 fails for bare, which has no member to lack it, while Comment "bad" with 2 holds for
    // it.
    struct Case {
        const char* field;
        const char* text;
        int32_t expr;
        bool bareHolds, richHolds;
    } cases[] = {
        {"Company", "", 1, false, false},       // an empty text never holds
        {"Member", "hanako", 1, false, true},   // some member
        {"Member", "zzz", 2, false, true},      // every member lacks it
        {"Member", "o", 2, false, false},       // "Hanako" has it
        {"Comment", "", 1, true, false},        // empty text: no comments
        {"Comment", "", 2, false, true},        // empty text: has comments
        {"Comment", "good", 1, false, true},
        {"Comment", "bad", 2, true, true},
        {"Subject", "", 12, true, true},        // any other name: the value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.text + "' " + std::to_string(c.expr));
        HSearchCondition condition;
        condition.name = HString(c.field);
        condition.expr = c.expr;
        condition.value = Text(c.text);
        EXPECT_EQ(view->JudgeCondition(bare, condition) != 0, c.bareHolds);
        EXPECT_EQ(view->JudgeCondition(rich, condition) != 0, c.richHolds);
    }

    // Conditions of a stored query: an item condition whose form item is
    // gone is dropped; a query whose conditions were all dropped matches
    // nothing.
    HObject* items = GetReportFormItems();
    HObject* item = NewObjectOfClass("Object", items);
    Coll(items)->Add(item);
    HDetailedSearchQuery query;
    HDetailedSearchCondition gone;
    // A condition on a form item carries the item's ID instead of a field name; adding 1000 gives
    // an ID that no form item has.
    gone.Assign(HValue(int32_t(item->GetOID() + 1000)), Text("x"), 1);
    query.GetConditions().AddCopy(gone);
    HDetailedSearchCondition hidden;
    // A condition on this field is dropped as well, which leaves the query with none.
    hidden.Assign(Text("_Password"), Text("x"), 1);
    query.GetConditions().AddCopy(hidden);
    // The query itself is accepted with 1 even though each of its conditions is dropped.
    EXPECT_EQ(view->SetObject("SearchExpr", &query), 1);
    EXPECT_TRUE(view->GetConditions().empty());
    // Without this rule a query stripped of its conditions would match each report instead of
    // none.
    EXPECT_EQ(view->MatchesSearch(rich), 0);

    HDetailedSearchQuery members;
    HDetailedSearchCondition who;
    who.Assign(Text("Member"), Text("jiro"), 1);
    members.GetConditions().AddCopy(who);
    HDetailedSearchCondition kept;
    // This form item exists, so its condition stays and two are expected below.
    kept.Assign(HValue(int32_t(item->GetOID())), Text("x"), 11);
    members.GetConditions().AddCopy(kept);
    // With OR one condition is enough: rich matches through its member Jiro, found by "jiro"
    // regardless of case, while bare meets neither.
    members.SetInt("OR", 1);
    view->SetObject("SearchExpr", &members);
    ASSERT_EQ(view->GetConditions().size(), 2u);
    view->SetInt("Rows", 10);
    EXPECT_EQ(Page(view), (std::vector<uint32_t>{rich->GetOID()}));
}

// The pages and a stored query's matches against the same answers computed
// by Python from the stored rows.
TEST_F(ReportViewsTest, PagesAndStoredQueriesAgreeWithPython) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const char* subjects[] = {"alpha plan", "beta plan", "Alpha review", "gamma", "ALPHA"};
    std::vector<uint32_t> ids = MakeReceived(25);
    HObject* calendar = GetReportCalendar();
    for (size_t i = 0; i < ids.size(); ++i) {
        HObject* report = System().GetDatabase("Report")->Load(ids[i]);
        report->SetString("Subject", subjects[i % 5]);
        // The different divisors mix the properties: report 9 gets both members, report 3 gets
        // Hanako but is private, and report 1 has only Jiro.
        if (i % 3 == 0) AddEntry(report, "Members", {{"Name", "Hanako"}});
        if (i % 4 == 1) AddEntry(report, "Members", {{"Name", "Jiro"}});
        if (i % 6 == 2) AddEntry(report, "Comments", {{"Contents", "seen"}});
        // Positions 3, 10, 17 and 24 become private reports of user 1, which user 0 may not read.
        if (i % 7 == 3) {
            report->SetString("Private", "1");
            report->SetInt("UID", static_cast<int32_t>(UserID(1)));
        }
        ASSERT_EQ(AsMap(calendar)->Add(HValue(HDate(2026, 1 + int(i) / 28, 1 + int(i) % 28)), report), 1);
    }
    // A condition takes three arguments, IID, Expr and Text with its number, so the count passed
    // on is the number of arguments divided by three: six give two conditions.
    auto store = [&](const char* orFlag, std::vector<std::pair<const char*, const char*>> args) {
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : args) AddArgument(name, value);
        return AddReportQuery(HValue("query"), std::atoi(orFlag), static_cast<int32_t>(args.size() / 3),
                              false, GetCGIArgs());
    };
    const uint32_t both = store("0", {{"IID0", "Subject"}, {"Expr0", "1"}, {"Text0", "alpha"},
                                      {"IID1", "Member"}, {"Expr1", "1"}, {"Text1", "hanako"}});
    // An empty Comment text with expression 2 asks for reports that have comments; the flag "1"
    // joins the two conditions by OR.
    const uint32_t either = store("1", {{"IID0", "Comment"}, {"Expr0", "2"}, {"Text0", ""},
                                        {"IID1", "Subject"}, {"Expr1", "2"}, {"Text1", "plan"}});
    // The Python program finds the list by this ID in the stored rows.
    const uint32_t listID = AsTarget(GetReportUser(UserID(0)))->GetRelation("Received")->GetOID();
    NextRun();
    Login(0);

    auto join = [](const std::vector<uint32_t>& page) {
        std::string text;
        for (uint32_t id : page) text += (text.empty() ? "" : " ") + std::to_string(id);
        return text;
    };
    // Writes an empty value as "-", so a missing Prev or Next can be compared as text.
    auto valueText = [](const HValue& value) {
        return value.IsEmpty() ? std::string("-") : std::to_string(value.GetDWord());
    };
    // Ours first; Python reads the file once this run has let it go.
    std::vector<std::pair<std::string, std::string>> answers;  // (oracle arguments, ours)
    for (int rows : {10, 7, 1}) {
        // No head, the last page, two private reports as heads, and an ID that is not in the list.
        // Private reports are valid heads here because no search is set.
        std::vector<std::string> heads = {"-", "-1", std::to_string(ids[10]), std::to_string(ids[3]),
                                          "424242"};
        for (const std::string& head : heads) {
            HReportCollection* view = Received();
            view->SetInt("Rows", rows);
            view->SetValue("Head", head == "-" ? HValue() : HValue(int32_t(std::stol(head))));
            const std::string ours = "page " + join(Page(view)) + "\nprev " +
                                     valueText(view->GetValue("Prev")) + "\nnext " +
                                     valueText(view->GetValue("Next")) + "\n";
            answers.emplace_back("page " + std::to_string(listID) + " " + std::to_string(rows) +
                                     " " + head,
                                 ours);
        }
    }
    auto* dates = static_cast<HReportDateCollection*>(GetReportCalendar()->GetObject("RowSet"));
    for (uint32_t queryID : {both, either}) {
        // One view object serves both queries, so it is cleared before each one and the query is
        // taken off again at the end of the pass.
        dates->RemoveAll();
        HObject* query = System().GetDatabase("Report")->Load(queryID);
        ASSERT_EQ(dates->SetObject("SearchExpr", query), 1);
        // More rows than the 25 reports, so all matches stand on one page.
        dates->SetInt("Rows", 100);
        std::vector<uint32_t> page = Page(dates);
        std::sort(page.begin(), page.end());
        // Guards against an agreement without meaning, where both sides find nothing.
        EXPECT_FALSE(page.empty());
        answers.emplace_back("query " + std::to_string(listID) + " " + std::to_string(UserID(0)) +
                                 " " + std::to_string(queryID),
                             "match " + join(page) + "\n");
        dates->RemoveObject("SearchExpr");
    }
    NextRun();
    std::string commands;
    // One command per line; the program's answers are matched up by this same order.
    for (const auto& answer : answers) commands += answer.first + "\n";
    const std::string input = DataDirectory() + "/oracle-commands";
    FILE* file = std::fopen(input.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fwrite(commands.data(), 1, commands.size(), file);
    std::fclose(file);
    // Needs QORIN_SOURCE_DIR in the environment. The error output is joined in, so a Python
    // failure shows up in the message of the assertion below.
    const std::string output = test_components::CommandOutput(
        "python3 '" + std::string(std::getenv("QORIN_SOURCE_DIR")) +
        "/tests/QorinObject/Report/report_views_oracle.py' '" + DataDirectory() +
        "/report.odbx' < '" + input + "' 2>&1");
    size_t at = 0;
    for (const auto& [arguments, ours] : answers) {
        SCOPED_TRACE(arguments);
        // Each answer ends with a line "--". The text before it is compared, and the search goes
        // on three characters later, past "--" and the line break.
        const size_t end = output.find("--\n", at);
        ASSERT_NE(end, std::string::npos) << output;
        EXPECT_EQ(ours, output.substr(at, end - at));
        at = end + 3;
    }
}

// Request-sized search texts run through both views without fault.
TEST_F(ReportViewsTest, HugeSearchTexts) {
    MakeReceived(3);
    NextRun();
    Login(0);
    std::string many;
    // Holds pointers, so many can be filled after its address is taken; the second slot is set
    // once big exists.
    const std::string* texts[] = {&many, nullptr};
    for (int i = 0; i < 10000; ++i) many += "term" + std::to_string(i) + " ";
    const std::string big(1 << 20, 'x');
    texts[1] = &big;
    for (const std::string* text : texts) {
        HReportCollection* view = Received();
        view->SetInt("Rows", 10);
        static_cast<HSearchItems*>(view->GetObject("SearchItems"))->Add(Text("Subject"));
        view->SetValue("SearchText", HValue(text->c_str()));
        view->SetValue("Head", HValue());
        // The subjects are "report 1" to "report 3", so neither the 10000 terms nor the 1048576
        // letters can match, and an empty page is the right answer.
        EXPECT_TRUE(Page(view).empty());
    }
}

}  // namespace
}  // namespace report_test
