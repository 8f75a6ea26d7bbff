// The report store's accessors, report users and the notification
// primitives.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QorinObject/Report/HReportStore.h"
#include "ReportTestSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"

namespace {

using namespace report_test;

// Calls the store's lookups and notification primitives directly on bare reports from NewReport. A
// user's state is read back from the Notified list, the NTS record of notice times by report ID
// and the Received relation; Notified and NTS have to change together. Who is logged in matters:
// the login user is skipped as a target, and PurgeReadNotifications works on the login user's own
// data, so tests switch logins between notifying and purging. CodeOf gives the code of a thrown
// HServerException, or 0.
template <class F>
int32_t CodeOf(F step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Reads the IDs as signed integers, the form they are stored in, which is why the expected IDs are
// cast to int32_t. A null object gives an empty list.
std::vector<int32_t> IntsOf(HObject* vector) {
    std::vector<int32_t> values;
    HVector* v = Vec(vector);
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) values.push_back(v->GetAt(i).GetInt());
    return values;
}

HRecord* Rec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
}

HObject* Received(uint32_t userID) {
    return static_cast<HTarget*>(GetReportUser(userID)->QueryType(HTYPE_TARGET))
        ->GetRelation("Received");
}

class ReportStoreTest : public ReportTest {
protected:
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    void SetTime(int32_t seconds) {
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(seconds)).c_str()), 1);
    }
};

TEST_F(ReportStoreTest, ReportUsersAreMadeOnlyByTheGetterAndOnlyForRealUsers) {
    Login(0);
    // The finder only looks: it answers null until GetReportUser has made the entry.
    EXPECT_EQ(FindReportUser(UserID(1)), nullptr);
    HObject* user = GetReportUser(UserID(1));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetValue("UID").GetDWord(), UserID(1));
    EXPECT_STREQ(user->GetValue("Name").GetText(), "Hanako");
    // Asking again must give the same object, not a second entry for the same user.
    EXPECT_EQ(GetReportUser(UserID(1)), user);
    EXPECT_EQ(FindReportUser(UserID(1)), user);
    EXPECT_EQ(CodeOf([] { GetReportUser(987654); }), 501);
    // The refused call above must not have left an entry behind.
    EXPECT_EQ(FindReportUser(987654), nullptr);
    EXPECT_EQ(CodeOf([] { GetReportUser(0); }), 501);
    // The OID is kept, not the pointer, to find the same stored entry again after the commit.
    const uint32_t id = user->GetOID();
    NextRun();
    Login(0);
    ASSERT_NE(FindReportUser(UserID(1)), nullptr);
    EXPECT_EQ(FindReportUser(UserID(1))->GetOID(), id);
    // The store's other parts come with their stored classes.
    auto className = [](HObject* object) {
        return std::string(static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST))->GetClassName());
    };
    EXPECT_EQ(className(GetReports()), "TreeSet");
    EXPECT_EQ(className(GetReportCalendar()), "ReportDateRelation");
    EXPECT_EQ(className(GetReportForm()), "Object");
    EXPECT_EQ(className(GetReportFormItems()), "List");
    // Unlike GetReportUser, FindReport answers null for zero and for an unknown ID.
    EXPECT_EQ(FindReport(0), nullptr);
    EXPECT_EQ(FindReport(123456), nullptr);
}

TEST_F(ReportStoreTest, PersonalRootNeedsALoginAndTheFilePathIsNumeric) {
    Logout();
    // Without a login there is no user whose root could be returned, so the call throws.
    EXPECT_EQ(CodeOf([] { GetPersonalReportRoot(); }), 501);
    Login(2);
    EXPECT_NE(GetPersonalReportRoot(), nullptr);
    EXPECT_EQ(std::string(GetPersonalFilePath().GetText()), "Personal/" + std::to_string(UserID(2)));
}

TEST_F(ReportStoreTest, NotificationsStayOnceAtTheHeadWithTheRequestTime) {
    Login(0);
    HObject* a = NewReport();
    HObject* b = NewReport();
    SetTime(1000000);
    AddReportNotification(UserID(1), a->GetOID());
    AddReportNotification(UserID(1), b->GetOID());
    SetTime(2000000);
    // Adding a and then b left {b, a}. The repeats move a back to the head without a second entry,
    // giving {a, b}, and only a's time changes to 2000000.
    for (int i = 0; i < 3; ++i) AddReportNotification(UserID(1), a->GetOID());
    HObject* user = GetReportUser(UserID(1));
    EXPECT_EQ(IntsOf(user->GetObject("Notified")),
              (std::vector<int32_t>{static_cast<int32_t>(a->GetOID()),
                                    static_cast<int32_t>(b->GetOID())}));
    HRecord* times = Rec(user->GetObject("NTS"));
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(times->GetItem(a->GetOID()).GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(times->GetItem(a->GetOID()).GetInt(), 2000000);
    EXPECT_EQ(times->GetItem(b->GetOID()).GetInt(), 1000000);
    // The login user is never told of anything.
    AddReportNotification(UserID(0), a->GetOID());
    // The login user is skipped before any report user is made, so not even an empty entry may
    // exist.
    EXPECT_EQ(FindReportUser(UserID(0)), nullptr);
    RemoveReportNotification(UserID(1), a->GetOID());
    EXPECT_EQ(IntsOf(user->GetObject("Notified")),
              (std::vector<int32_t>{static_cast<int32_t>(b->GetOID())}));
    // Removal has to clear the time along with the list entry.
    EXPECT_TRUE(times->GetItem(a->GetOID()).IsEmpty());
}

TEST_F(ReportStoreTest, PurgeDropsNotificationsReadAtOrAfterTheirTime) {
    // User 1 sends the notices because user 0, if logged in, would be skipped; user 0 logs in
    // afterwards for the purge.
    Login(1);
    std::vector<HObject*> reports;
    for (int i = 0; i < 4; ++i) reports.push_back(NewReport());
    SetTime(5000);
    for (HObject* r : reports) AddReportNotification(UserID(0), r->GetOID());
    Login(0);
    // Read maps a report's ID to the time of its last reading, which the purge compares with the
    // notice time in NTS.
    HRecord* read = Rec(GetOrCreateChild(GetPersonalReportRoot(), "Read", 4, "LargeRecord"));
    HValue stamp;
    stamp.SetTimeStamp(4999);  // a second before: kept
    read->SetItem(reports[0]->GetOID(), stamp);
    stamp.SetTimeStamp(5000);  // at the notice: purged
    read->SetItem(reports[1]->GetOID(), stamp);
    stamp.SetTimeStamp(7000);  // after: purged
    read->SetItem(reports[2]->GetOID(), stamp);
    // reports[3] never read: kept
    GetPersonalReportRoot()->SetInt("Check", 5);
    PurgeReadNotifications();
    HObject* user = GetReportUser(UserID(0));
    std::vector<int32_t> kept = IntsOf(user->GetObject("Notified"));
    // Only the set of kept reports is checked, so both sides are sorted.
    std::sort(kept.begin(), kept.end());
    std::vector<int32_t> expected{static_cast<int32_t>(reports[0]->GetOID()),
                                  static_cast<int32_t>(reports[3]->GetOID())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    HRecord* times = Rec(user->GetObject("NTS"));
    EXPECT_TRUE(times->GetItem(reports[1]->GetOID()).IsEmpty());
    EXPECT_FALSE(times->GetItem(reports[0]->GetOID()).IsEmpty());
    // The count must be reset to an integer zero; the type check keeps an empty value from passing
    // as 0.
    EXPECT_EQ(GetPersonalReportRoot()->GetValue("Check").GetType(), HValue::TYPE_INT);
    EXPECT_EQ(GetPersonalReportRoot()->GetValue("Check").GetInt(), 0);
}

TEST_F(ReportStoreTest, ReceivedHeadAndRecipientRemoval) {
    Login(0);
    HObject* first = NewReport();
    HObject* second = NewReport();
    MoveReportToReceivedHead(UserID(2), first);
    MoveReportToReceivedHead(UserID(2), second);
    // Moving a report that is in the list already takes it to the head again without a duplicate,
    // so the count stays 2.
    MoveReportToReceivedHead(UserID(2), first);

    HCollection* received = Coll(Received(UserID(2)));
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->GetCount(), 2);
    EXPECT_EQ(received->GetHead(), first);

    // Private report: Jiro only in "Notify" loses everything; Hanako is a
    // member too and keeps her subscription.
    for (bool isPrivate : {true, false}) {
        HObject* report = NewReport();
        report->SetInt("UID", static_cast<int32_t>(UserID(0)));
        if (isPrivate) report->SetInt("Private", 1);
        HVector* notify = Vec(GetOrCreateChild(report, "Notify", 3, "Items"));
        HVector* subs = Vec(GetOrCreateChild(report, "Subscribes", 3, "Items"));
        // Puts both users into all four places, Notify, Subscribes, Notified and Received, so that
        // the test can see which ones a removal clears.
        for (size_t i : {1u, 2u}) {
            notify->Add(HValue(static_cast<int32_t>(UserID(i))));
            subs->Add(HValue(static_cast<int32_t>(UserID(i))));
            AddReportNotification(UserID(i), report->GetOID());
            MoveReportToReceivedHead(UserID(i), report);
        }
        // Members holds entries with a UID value, unlike Notify and Subscribes, which hold plain
        // IDs.
        AddEntry(report, "Members", {{"Name", "Hanako"}})
            ->SetInt("UID", static_cast<int32_t>(UserID(1)));
        const uint32_t id = report->GetOID();
        RemoveReportRecipient(id, UserID(3));  // not in "Notify": nothing
        RemoveReportRecipient(id, UserID(2));
        RemoveReportRecipient(id, UserID(1));
        EXPECT_TRUE(Vec(report->GetObject("Notify"))->IsEmpty());
        // Leaving Notify takes a public report from nobody's lists; on a private one Jiro, no
        // longer a recipient and no member, must lose his subscription, notice and received entry.
        const bool jiroKept = !isPrivate;
        EXPECT_EQ(subs->Contains(HValue(static_cast<int32_t>(UserID(2)))), jiroKept) << isPrivate;
        EXPECT_TRUE(subs->Contains(HValue(static_cast<int32_t>(UserID(1)))));
        EXPECT_EQ(Coll(Received(UserID(2)))->ContainsOID(id) != 0,
                  jiroKept);
        EXPECT_EQ(Vec(GetReportUser(UserID(2))->GetObject("Notified"))
                      ->Contains(HValue(static_cast<int32_t>(id))),
                  jiroKept);
        EXPECT_NE(Coll(Received(UserID(1)))->ContainsOID(id), 0);
    }
    // A user missing from Notify is passed over silently, but an unknown report throws.
    EXPECT_EQ(CodeOf([&] { RemoveReportRecipient(999999, UserID(1)); }), 501);
}

}  // namespace
