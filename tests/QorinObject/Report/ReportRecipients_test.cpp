// Recipients, subscriptions, read marks and comments of existing reports.

#include "QorinObject/Report/HReportRecipients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "ReportTestSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using namespace report_test;

// Drives the recipient, read-mark and comment functions against a real report database: each test
// logs users in, sets the clock with SetTime, calls the functions and reads the result back. The
// state lies in two places, on the report (Notify, Subscribes, MID, MTime) and on the report user
// (Notified, NTS, Received), so both sides are checked. NextRun commits between steps, after which
// the tests log in and look up their objects again. CodeOf gives the code of a thrown
// HServerException, or 0 when nothing was thrown; other exceptions pass through.
int32_t CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Keeps the list's order, which the exact comparisons rely on. A null object gives an empty
// result, so a missing list looks the same as an empty one.
std::vector<uint32_t> IDs(HObject* list) {
    std::vector<uint32_t> out;
    HVector* v = Vec(list);
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.push_back(v->GetAt(i).GetDWord());
    return out;
}

HRecord* Rec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
}

// While it lives, the context has a server, which stands for a call coming from a page; the
// refusals 16702 and 10103 are expected only in such a scope. The destructor resets the pointer
// before m_server goes away, so the context is not left with a dangling server.
class PageRun {
public:
    PageRun() { HServerContext::Instance().SetServer(&m_server); }
    ~PageRun() { HServerContext::Instance().SetServer(nullptr); }

private:
    HServer m_server;
};

class ReportRecipientsTest : public ReportTest {
protected:
    // The time is passed as "ts." and the seconds, so SetTime(2000) sets "ts.2000"; the tests then
    // expect exactly 2000 in the stamps.
    void SetTime(int32_t seconds) {
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(seconds)).c_str()), 1);
    }
    HValue U(size_t i) const { return HValue(static_cast<int32_t>(UserID(i))); }
    // A report by Taro with the members and users to notify.
    uint32_t Report(bool isPrivate, std::vector<uint32_t> members, std::vector<uint32_t> notify) {
        // The writer is not named here: the report is Taro's because callers log in as user 0
        // first.
        HObject* draft = GetDraftReport();
        draft->SetValue("Subject", HValue("Report"));
        draft->SetValue("SetDate", HValue(HDate(2026, 3, 2)));
        for (auto [name, ids] : {std::pair{"Members", members}, std::pair{"Notify", notify}}) {
            HVector* list = Vec(GetOrCreateChild(draft, name, HTYPE_VECTOR, "Items"));
            // The child may exist already, so it is emptied to hold exactly the given IDs.
            list->RemoveAll();
            for (uint32_t id : ids) list->Add(HValue(static_cast<int32_t>(id)));
        }
        return CreateReportFromDraft(isPrivate);
    }
    // Returns the run's shared arguments, not a copy, so the result holds only until the next
    // call. Clearing them first keeps the users of an earlier call out.
    HProperties& Notify(std::vector<size_t> users) {
        GetCGIArgs().RemoveAll();
        for (size_t i : users) AddArgument("Notify", std::to_string(UserID(i)).c_str());
        return GetCGIArgs();
    }
    // Gives -1 when the user has no NTS record at all. The lookup goes through GetReportUser,
    // which creates a missing report user, so asking can change the store.
    int32_t NoticeTime(size_t user, uint32_t reportID) {
        HObject* nts = GetReportUser(UserID(user))->GetObject("NTS");
        return nts == nullptr ? -1 : Rec(nts)->GetItem(reportID).GetInt();
    }
    bool Notified(size_t user, uint32_t reportID) {
        return Vec(GetReportUser(UserID(user))->GetObject("Notified"))
            ->Contains(HValue(static_cast<int32_t>(reportID)));
    }
    bool Received(size_t user, uint32_t reportID) {
        // Received is a relation of the report user, reached through HTarget; no relation yet
        // counts as not received.
        HObject* list = static_cast<HTarget*>(GetReportUser(UserID(user))->QueryType(HTYPE_TARGET))
                            ->GetRelation("Received");
        return list != nullptr && Coll(list)->ContainsOID(reportID) != 0;
    }
};

TEST_F(ReportRecipientsTest, SettingRecipientsAddsKeepsAndDrops) {
    for (bool isPrivate : {false, true}) {
        SCOPED_TRACE(isPrivate);
        Login(0);
        SetTime(1000);
        const uint32_t id = Report(isPrivate, {UserID(0)}, {UserID(2), UserID(3)});
        SetTime(2000);
        // The list was {2, 3} and {1, 2} is asked for: 2 keeps its place, 3 is dropped and 1 is
        // appended, which gives {2, 1} and not the order of the request.
        EXPECT_EQ(SetReportRecipients(id, Notify({1, 2})), 1);
        HObject* report = FindReport(id);
        EXPECT_EQ(IDs(report->GetObject("Notify")), (std::vector<uint32_t>{UserID(2), UserID(1)}));
        EXPECT_EQ(NoticeTime(1, id), 2000);  // A: added and told
        EXPECT_EQ(NoticeTime(2, id), 1000);  // B: kept, not told again
        EXPECT_EQ(report->GetValue("Version").GetInt(), 2000);
        // C: out of "Notify"; on a private report out of everything.
        EXPECT_EQ(Vec(report->GetObject("Subscribes"))->Contains(U(3)), !isPrivate);
        EXPECT_EQ(Notified(3, id), !isPrivate);
        EXPECT_EQ(Received(3, id), !isPrivate);
        SetTime(3000);
        // User 1 is already in the list, so the notice stays at 2000; user 3 was dropped before
        // and counts as new, so the notice is 3000.
        AddReportRecipients(id, Notify({1, 3}));
        EXPECT_EQ(NoticeTime(1, id), 2000);
        EXPECT_EQ(NoticeTime(3, id), 3000);
        RemoveReportRecipients(id, Notify({1, 3}));
        EXPECT_EQ(IDs(report->GetObject("Notify")), (std::vector<uint32_t>{UserID(2)}));
        NextRun();
    }
    Login(0);
    EXPECT_EQ(CodeOf([&] { SetReportRecipients(999999, Notify({1})); }), 501);
}

TEST_F(ReportRecipientsTest, ReadersOnlyFromAPage) {
    Login(0);
    const uint32_t id = Report(true, {UserID(0)}, {});
    NextRun();
    Login(1);
    // Hanako is neither writer, member nor recipient of this private report, so from here on each
    // changing call must be refused.
    PageRun page;
    EXPECT_EQ(CodeOf([&] { AddReportRecipients(id, Notify({1})); }), 16702);
    EXPECT_EQ(CodeOf([&] { SubscribeReport(id); }), 16702);
    EXPECT_EQ(CodeOf([&] { AddReportComment(id, HValue("hi"), "", nullptr); }), 16702);
    EXPECT_EQ(CodeOf([&] { MarkReportRead(id); }), 16702);
    // A refused call must leave nothing behind: the failed add did not put her into the list.
    EXPECT_FALSE(Vec(FindReport(id)->GetObject("Notify"))->Contains(U(1)));
    EXPECT_FALSE(CanReadReport(id));
    // The questions answer false or 0 for an unknown report instead of throwing.
    EXPECT_FALSE(CanReadReport(999999));
    EXPECT_EQ(IsReportSubscriber(999999, UserID(0)), 0);
}

TEST_F(ReportRecipientsTest, SubscribingAndLeaving) {
    Login(0);
    const uint32_t id = Report(false, {UserID(0)}, {});
    Login(1);
    EXPECT_EQ(IsReportSubscriber(id, UserID(1)), 0);
    SubscribeReport(id);
    // The second call must not add a second entry. Taro, writer and member, is in the list from
    // creation, so two entries are expected.
    SubscribeReport(id);
    EXPECT_EQ(IsReportSubscriber(id, UserID(1)), 1);
    EXPECT_EQ(IDs(FindReport(id)->GetObject("Subscribes")),
              (std::vector<uint32_t>{UserID(0), UserID(1)}));
    UnsubscribeReport(id);
    EXPECT_EQ(IsReportSubscriber(id, UserID(1)), 0);
}

TEST_F(ReportRecipientsTest, ReadsAreCountedAndPurgeOnlyWhenTheDatabaseCanStillBeOpened) {
    Login(0);
    SetTime(1000);
    const uint32_t r1 = Report(false, {UserID(0)}, {UserID(1)});
    const uint32_t r2 = Report(false, {UserID(0)}, {UserID(1)});
    NextRun();
    Login(1);
    SetTime(1500);
    MarkReportRead(r1);
    EXPECT_EQ(GetPersonalReportRoot()->GetValue("Check").GetInt(), 1);
    MarkReportRead(r1);  // read already: no count
    EXPECT_EQ(GetPersonalReportRoot()->GetValue("Check").GetInt(), 1);
    // Sets the count directly instead of reading 100 times. Both parts below start from this
    // committed 100 and differ in whether a report was looked up before the marking.
    GetPersonalReportRoot()->SetValue("Check", HValue(100));
    NextRun();

    // The report database is open already: the count goes on.
    Login(1);
    ASSERT_NE(FindReport(r2), nullptr);
    MarkReportRead(r2);
    EXPECT_EQ(GetPersonalReportRoot()->GetValue("Check").GetInt(), 101);
    EXPECT_TRUE(Notified(1, r1));
    // Drops the 101 and the read mark of r2, so the next part starts again from 100.
    AbortRun();

    // Not open yet: the read notification of r1 is purged and the count
    // restarts with this unread read.
    Login(1);
    // r1 was read at 1500, after its notice of 1000, so the purge takes it. The purge sets the
    // count to 0 and this read makes it 1; r2 stays notified because it had no read mark when the
    // purge ran.
    MarkReportRead(r2);
    EXPECT_EQ(GetPersonalReportRoot()->GetValue("Check").GetInt(), 1);
    EXPECT_FALSE(Notified(1, r1));
    EXPECT_TRUE(Notified(1, r2));
}

TEST_F(ReportRecipientsTest, NoticeOnlyWhenToldAgainWithoutChangesSinceTheReading) {
    Login(0);
    SetTime(1000);
    const uint32_t id = Report(false, {UserID(0)}, {UserID(1)});
    Login(1);
    EXPECT_EQ(IsReportNoticeOnly(id), 0);  // never read
    SetTime(1500);
    MarkReportRead(id);
    EXPECT_EQ(IsReportNoticeOnly(id), 0);  // read after the notice
    Login(0);
    SetTime(2000);
    // Raises the notice to 2000, past the reading at 1500, without changing the report. Taro has
    // to be logged in for this, since the login user is never notified.
    AddReportNotification(UserID(1), id);
    Login(1);
    EXPECT_EQ(IsReportNoticeOnly(id), 1);
    Login(0);
    SetTime(2500);
    AddReportComment(id, HValue("changed"), "", nullptr);
    Login(1);
    EXPECT_EQ(IsReportNoticeOnly(id), 0);  // changed by another since
    UnsubscribeReport(id);
    EXPECT_EQ(IsReportNoticeOnly(id), 0);
    EXPECT_EQ(IsReportNoticeOnly(999999), 0);
}

TEST_F(ReportRecipientsTest, CommentsAndTheirDeletionRewindTheStamps) {
    Login(0);
    SetTime(1000);
    const uint32_t id = Report(false, {UserID(0), UserID(1)}, {UserID(2)});
    HObject* report = FindReport(id);
    NextRun();

    // Hanako comments with text; Jiro with only a file.
    Login(1);
    SetTime(2000);
    AddReportComment(id, HValue("first"), "Sales", nullptr);
    AddReportComment(id, HValue(""), "", nullptr);  // nothing at all: ignored
    NextRun();
    Login(2);
    SetTime(3000);
    AddUpload("File", "notes.txt", "text/plain", "notes");
    // The uploaded file alone is enough for a comment, even with an empty text.
    AddReportComment(id, HValue(""), "", &GetMultiPart());
    report = FindReport(id);
    HCollection* comments = Coll(report->GetObject("Comments"));
    ASSERT_EQ(comments->GetCount(), 2);
    // Comments are kept newest first, so the head is Jiro's.
    HObject* newest = comments->GetHead();
    const uint32_t newestID = newest->GetOID();
    EXPECT_STREQ(newest->GetValue("FileName").GetText(), "notes.txt");
    EXPECT_STREQ(newest->GetValue("Contents").GetText(), "");
    EXPECT_EQ(report->GetValue("MID").GetDWord(), UserID(2));
    EXPECT_EQ(NoticeTime(0, id), 3000);
    NextRun();
    // The file is named after the comment's OID and is looked for only after the commit.
    EXPECT_TRUE(std::filesystem::exists(FileDirectory() + "/Report/" + std::to_string(newestID)));

    // Deleting the newest: the older comment's time and writer come back.
    Login(2);
    PageRun page;
    // The stamps go from Jiro at 3000 back to Hanako at 2000, and Taro's notice time goes back
    // with them.
    DeleteReportComment(id, newestID);
    report = FindReport(id);
    EXPECT_EQ(report->GetValue("MID").GetDWord(), UserID(1));
    EXPECT_STREQ(report->GetValue("Modifier").GetText(), "Hanako");
    EXPECT_EQ(report->GetValue("MTime").GetInt(), 2000);
    EXPECT_EQ(NoticeTime(0, id), 2000);
    const uint32_t first = Coll(report->GetObject("Comments"))->GetHead()->GetOID();
    EXPECT_TRUE(Coll(report->GetObject("Comments"))->GetHead()->GetValue("FileName").IsEmpty());
    // Jiro wrote neither the report nor this comment.
    GetReportStore()->SetValue("Authorize", HValue(1));
    // Tried with the store's Authorize value at 1. The refused call leaves the comment in place,
    // and Hanako deletes it next.
    EXPECT_EQ(CodeOf([&] { DeleteReportComment(id, first); }), 10103);
    // The only comment of a report never edited: the writer again.
    Login(1);
    // With no comment left, the stamps fall back to Taro and the creation time 1000, also in the
    // notice of Jiro, a recipient from the start.
    DeleteReportComment(id, first);
    EXPECT_EQ(report->GetValue("MID").GetDWord(), UserID(0));
    EXPECT_STREQ(report->GetValue("Modifier").GetText(), "Taro");
    EXPECT_EQ(report->GetValue("MTime").GetInt(), 1000);
    EXPECT_EQ(NoticeTime(2, id), 1000);
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(FileDirectory() + "/Report/" + std::to_string(newestID)));
}

TEST_F(ReportRecipientsTest, AnEditAfterTheNewestCommentKeepsTheEditor) {
    Login(0);
    SetTime(1000);
    const uint32_t id = Report(false, {UserID(0), UserID(1)}, {});
    Login(1);
    SetTime(2000);
    AddReportComment(id, HValue("one"), "", nullptr);
    SetTime(2500);
    AddReportComment(id, HValue("two"), "", nullptr);
    const uint32_t newest = Coll(FindReport(id)->GetObject("Comments"))->GetHead()->GetOID();
    Login(0);
    SetTime(3000);
    MakeReportPublic(id);  // an edit by Taro after both comments
    // The deleted comment is from 2500 but the report was stamped 3000 by the edit, so the stamps
    // must not be rewound to the older comment's 2000.
    DeleteReportComment(id, newest);
    HObject* report = FindReport(id);
    EXPECT_EQ(report->GetValue("MID").GetDWord(), UserID(0));
    EXPECT_EQ(report->GetValue("MTime").GetInt(), 3000);
    // The report's Comment text holds one "text(writer)" line per comment, so the line of the
    // deleted one must go too.
    EXPECT_STREQ(report->GetValue("Comment").GetText(), "one(Hanako)\n");
}

}  // namespace
