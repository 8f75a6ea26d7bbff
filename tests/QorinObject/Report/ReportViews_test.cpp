// The report views: the received list's pages with and without a search,
// the date index's readable pages, its last page and the condition rules of
// stored queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Report/HReportViews.h"
#include "ReportTestSupport.h"
#include "VESKTools/HException.h"
#include "odb/HDetailedSearch.h"
#include "odb/HObjectCasts.h"
#include "odb/HSearch.h"

namespace report_test {
namespace {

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
            r->SetInt("UID", static_cast<int32_t>(UserID(0)));
            r->SetString("Subject", (std::string(subject) + " " + std::to_string(i + 1)).c_str());
            reports.push_back(r);
        }
        for (int i = count - 1; i >= 0; --i) MoveReportToReceivedHead(UserID(0), reports[i]);
        std::vector<uint32_t> ids;
        for (HObject* r : reports) ids.push_back(r->GetOID());
        return ids;
    }
    HReportCollection* Received() {
        HTarget* user = AsTarget(GetReportUser(UserID(0)));
        HObject* list = user->GetRelation("Received");
        return static_cast<HReportCollection*>(list->GetObject("RowSet"));
    }
    static std::vector<uint32_t> Page(HCollection* c) {
        std::vector<uint32_t> ids;
        HIterator* it = c->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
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

    view->SetValue("Head", HValue(int32_t(ids[10])));
    EXPECT_EQ(Page(view), Slice(ids, 10, 20));
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[0]);
    EXPECT_EQ(view->GetValue("Next").GetDWord(), ids[20]);

    view->SetValue("Head", HValue(-1));
    EXPECT_EQ(Page(view), Slice(ids, 15, 25));
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[5]);
    EXPECT_TRUE(view->GetValue("Next").IsEmpty());
    EXPECT_THROW(view->GetNext(), HInvalidArgumentException);
    EXPECT_EQ(view->GetHead()->GetOID(), ids[15]);
    EXPECT_EQ(view->GetTail()->GetOID(), ids[24]);
    EXPECT_EQ(view->ContainsOID(ids[20]), 1);
    EXPECT_EQ(view->ContainsOID(ids[2]), 0);

    // A head that is not in the list starts at the first report.
    view->SetValue("Head", HValue(999999));
    EXPECT_EQ(Page(view), Slice(ids, 0, 10));
    // Rows 0: empty page, Prev and Next as they were.
    view->SetInt("Rows", 0);
    EXPECT_TRUE(Page(view).empty());
    EXPECT_EQ(view->GetValue("Next").GetDWord(), ids[10]);

    // A search text without searched fields: an empty page.
    view->SetInt("Rows", 10);
    view->SetValue("SearchText", Text("report"));
    EXPECT_TRUE(Page(view).empty());
    EXPECT_EQ(view->SetObject("Other", view), 0);
    EXPECT_EQ(view->GetObject("Other"), nullptr);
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
    static_cast<HSearchItems*>(view->GetObject("SearchItems"))->Add(Text("Subject"));
    view->SetValue("SearchText", Text("needle"));
    view->SetValue("Head", HValue());
    std::vector<uint32_t> readable = ids;
    readable.erase(readable.begin() + 2);
    EXPECT_EQ(Page(view), readable);
    // Search pages: Rows 2 from the head report 5 (readable 1,2,4,5,6).
    view->SetInt("Rows", 2);
    view->SetValue("Head", HValue(int32_t(ids[4])));
    EXPECT_EQ(Page(view), (std::vector<uint32_t>{ids[4], ids[5]}));
    EXPECT_EQ(view->GetValue("Prev").GetDWord(), ids[1]);
    view->SetValue("Head", HValue(-1));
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
    std::sort(page.begin(), page.end());
    std::vector<uint32_t> sorted = readable;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(page, sorted);
    dates->SetInt("Rows", 2);
    EXPECT_FALSE(dates->GetValue("Last").IsEmpty());
    const uint32_t lid = dates->GetValue("LID").GetDWord();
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
    gone.Assign(HValue(int32_t(item->GetOID() + 1000)), Text("x"), 1);
    query.GetConditions().AddCopy(gone);
    HDetailedSearchCondition hidden;
    hidden.Assign(Text("_Password"), Text("x"), 1);
    query.GetConditions().AddCopy(hidden);
    EXPECT_EQ(view->SetObject("SearchExpr", &query), 1);
    EXPECT_TRUE(view->GetConditions().empty());
    EXPECT_EQ(view->MatchesSearch(rich), 0);

    HDetailedSearchQuery members;
    HDetailedSearchCondition who;
    who.Assign(Text("Member"), Text("jiro"), 1);
    members.GetConditions().AddCopy(who);
    HDetailedSearchCondition kept;
    kept.Assign(HValue(int32_t(item->GetOID())), Text("x"), 11);
    members.GetConditions().AddCopy(kept);
    members.SetInt("OR", 1);
    view->SetObject("SearchExpr", &members);
    ASSERT_EQ(view->GetConditions().size(), 2u);
    view->SetInt("Rows", 10);
    EXPECT_EQ(Page(view), (std::vector<uint32_t>{rich->GetOID()}));
}

}  // namespace
}  // namespace report_test
