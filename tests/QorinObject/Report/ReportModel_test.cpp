// The report record's computed values, the reader test of private reports,
// the stored class names and the received list's child names.

#include <gtest/gtest.h>

#include <string>

#include "ReportTestSupport.h"

namespace {

using namespace report_test;

TEST_F(ReportTest, ClassesAreMadeUnderTheirStoredNamesAndKeepValues) {
    Login(0);
    for (const char* name : {"Report", "ReportDateRelation", "ReportRelationList"}) {
        HObject* object = NewObjectOfClass(name, Store());
        // QueryType gives an untyped pointer, so the cast must name the type that was asked for.
        // The null check has to be an ASSERT, because the next line uses the pointer.
        auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
        ASSERT_NE(persist, nullptr) << name;
        EXPECT_STREQ(persist->GetClassName(), name);
    }
    HObject* report = NewReport();
    // The ID is kept as a number because the object is looked up again after NextRun, which starts
    // a new run and needs a new login.
    const uint32_t id = report->GetOID();
    report->SetString("Subject", "line1\r\nline2");
    report->SetDate("SetDate", HDate(2026, 12, 13));
    AddEntry(report, "Companies", {{"Name", "Acme"}});
    NextRun();
    Login(0);
    HObject* again = Coll(Store()->GetObject("Reports"))->Lookup(id);
    ASSERT_NE(again, nullptr);
    // The cast shows that the stored class name brings back a real HReport. A plain object would
    // keep the subject but could not compute "Company" below.
    EXPECT_NE(dynamic_cast<HReport*>(again), nullptr);
    EXPECT_STREQ(again->GetValue("Subject").GetText(), "line1\r\nline2");
    EXPECT_STREQ(again->GetValue("Company").GetText(), "Acme");
}

TEST_F(ReportTest, CompanyTextIsTheFirstNonEmptyNameWithAPlusWhenMoreFollow) {
    Login(0);
    // An empty name list makes an existing but empty "Companies" child; a report without the child
    // is checked after the loop. In {"", "B", "C"} the blank name is skipped and C still follows,
    // hence "B+".
    const struct {
        std::vector<const char*> names;  // nullptr: no "Companies" child
        const char* expected;
    } cases[] = {
        {{"A", "B", "C"}, "A+"}, {{"A"}, "A"}, {{}, ""}, {{"", "B", "C"}, "B+"}, {{"", ""}, ""},
    };
    for (const auto& c : cases) {
        HObject* report = NewReport();
        if (!c.names.empty()) {
            for (const char* name : c.names) AddEntry(report, "Companies", {{"Name", name}});
        } else {
            GetOrCreateChild(report, "Companies", HTYPE_COLLECTION, "List");
        }
        EXPECT_STREQ(report->GetValue("Company").GetText(), c.expected) << c.expected;
        // Computed names are matched without regard to case.
        EXPECT_STREQ(report->GetValue("cOMPANY").GetText(), c.expected) << c.expected;
    }
    EXPECT_STREQ(NewReport()->GetValue("Company").GetText(), "");
}

TEST_F(ReportTest, CommentTextListsContentsAndWritersInListOrder) {
    Login(0);
    HObject* report = NewReport();
    EXPECT_STREQ(report->GetValue("Comment").GetText(), "");
    AddEntry(report, "Comments", {{"Contents", "ok"}, {"User", "A"}});
    AddEntry(report, "Comments", {{"Contents", "see you"}, {"User", "B"}});
    AddEntry(report, "Comments", {{"Contents", "anon"}});
    // Each entry gives its contents, the user in brackets and a line feed. The entry without a
    // "User" keeps its brackets, so the format stays the same for every line.
    EXPECT_STREQ(report->GetValue("COMMENT").GetText(), "ok(A)\nsee you(B)\nanon()\n");
    // Texts for templates: nothing is escaped here.
    HObject* other = NewReport();
    AddEntry(other, "Comments", {{"Contents", "<b>&"}, {"User", "x\"y"}});
    EXPECT_STREQ(other->GetValue("comment").GetText(), "<b>&(x\"y)\n");
}

TEST_F(ReportTest, ReadableFollowsLoginPrivacyAndTheReaderTest) {
    Login(0);
    HObject* open = NewReport();
    open->SetInt("UID", static_cast<int32_t>(UserID(0)));
    HObject* closed = NewReport();
    closed->SetInt("UID", static_cast<int32_t>(UserID(0)));
    closed->SetInt("Private", 1);
    // User 1 may read the private report through "Notify", user 2 through "Members" and user 0 as
    // its writer. User 3 has none of these and is the counterexample.
    HObject* notify = GetOrCreateChild(closed, "Notify", HTYPE_VECTOR, "Items");
    Vec(notify)->Add(HValue(static_cast<int32_t>(UserID(1))));
    HObject* member = AddEntry(closed, "Members", {{"Name", "Jiro"}});
    member->SetInt("UID", static_cast<int32_t>(UserID(2)));

    // Table: login user -> readable (open, closed).
    const struct {
        int index;  // -1: nobody logged in
        bool open;
        bool closed;
    } cases[] = {{0, true, true}, {1, true, true}, {2, true, true}, {3, true, false},
                 {-1, false, false}};
    for (const auto& c : cases) {
        if (c.index < 0) {
            Logout();
        } else {
            Login(static_cast<size_t>(c.index));
        }
        // "Readable" is empty when the answer is no, not 0, so the test is on emptiness; a yes is
        // the number 1. Without a login even the open report is not readable.
        EXPECT_EQ(!open->GetValue("Readable").IsEmpty(), c.open) << c.index;
        EXPECT_EQ(!closed->GetValue("readable").IsEmpty(), c.closed) << c.index;
        if (c.open) {
            EXPECT_EQ(open->GetValue("READABLE").GetInt(), 1);
        }
    }
    EXPECT_TRUE(IsReportReader(closed, UserID(0)));
    EXPECT_TRUE(IsReportReader(closed, UserID(1)));
    EXPECT_TRUE(IsReportReader(closed, UserID(2)));
    EXPECT_FALSE(IsReportReader(closed, UserID(3)));
    // A null report is accepted and has no readers.
    EXPECT_FALSE(IsReportReader(nullptr, UserID(0)));
    // A notify entry stored as text does not make a reader.
    Vec(notify)->Add(HValue(std::to_string(UserID(3)).c_str()));
    EXPECT_FALSE(IsReportReader(closed, UserID(3)));
}

TEST_F(ReportTest, ReceivedListAnswersNoOtherChild) {
    Login(0);
    HObject* list = NewObjectOfClass("ReportRelationList", Store());
    // Asking the list for a child by name gives null, even for "Items", the child name used for
    // vectors elsewhere. Its contents are reached through the relation type instead.
    EXPECT_EQ(list->GetObject("Anything"), nullptr);
    EXPECT_EQ(list->GetObject("Items"), nullptr);
    EXPECT_NE(list->QueryType(HTYPE_RELATION), nullptr);
    HObject* byDate = NewObjectOfClass("ReportDateRelation", Store());
    EXPECT_NE(byDate->QueryType(HTYPE_RELATION), nullptr);
}

}  // namespace
