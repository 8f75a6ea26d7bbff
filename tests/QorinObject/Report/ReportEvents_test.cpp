// Reports and schedule events: drafts from event occurrences, finding where
// a report's event lies now, events gone or taken, and the personal event
// exceptions. The events come from the schedule's own operations.

#include "QorinObject/Report/HReportEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "ReportTestSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HMap.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using namespace report_test;

// Keeps the stored order, so the comparisons below check order as well as contents. When Vec gives
// null the result is empty, so a missing list and an empty one look alike here.
std::vector<uint32_t> IDs(HObject* list) {
    std::vector<uint32_t> out;
    HVector* v = Vec(list);
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.push_back(v->GetAt(i).GetDWord());
    return out;
}

// No zero padding: 5 March 2031 gives "2031-3-5", and the expected strings must be written the
// same way.
std::string Text(const HDate& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

// Events are made through the schedule's operations and then handed by ID to the report functions,
// so each test covers both sides of the link. A test that depends on the request date sets it with
// Today after Login.
class ReportEventsTest : public ReportTest {
protected:
    // The request time := noon of that local date.
    void Today(int32_t y, int32_t m, int32_t d) {
        int32_t seconds = 0;
        // A failed ASSERT in a helper leaves only the helper: the failure is recorded, but the
        // calling test goes on with the old request time.
        ASSERT_EQ(HMakeTime(&seconds, y, m, d, 12, 0, 0), 1);
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(seconds)).c_str()), 1);
    }
    uint32_t Spot(const HDateTime& start, const HDateTime& end, std::vector<uint32_t> users,
                  int32_t company = 0) {
        // The event is not private, and company 0 leaves it without an address card. An ID of 0
        // means the event was not made; that is reported, but the test still continues with it.
        const uint32_t id = AddSpotEvent(start, end, "Visit", "Acme", "", false, users.data(),
                                         static_cast<int32_t>(users.size()), nullptr, 0, nullptr,
                                         company);
        EXPECT_NE(id, 0u);
        return id;
    }
    uint32_t OnDay(int32_t y, int32_t m, int32_t d) {
        return Spot(HDateTime(HDate(y, m, d), HTime(10, 0, 0, 0)),
                    HDateTime(HDate(y, m, d), HTime(11, 0, 0, 0)), {UserID(0)});
    }
    // Builds a company card directly in the address collection. Its "Users" are the people the
    // draft takes into "Notify", and the returned object ID serves as the event's company.
    uint32_t Card(std::vector<uint32_t> users) {
        HObject* cards = GetAddressCards(uint32_t{0});
        HObject* card = NewObjectOfClass("AddressCompany", cards);
        EXPECT_EQ(Coll(cards)->Add(card), 1);
        card->SetValue("Name", HValue("Acme"));
        HVector* list = Vec(GetOrCreateChild(card, "Users", HTYPE_VECTOR, "Items"));
        for (uint32_t id : users) list->Add(HValue(static_cast<int32_t>(id)));
        return card->GetOID();
    }
    // Asked anew on each call, so a test that changes the login does not go on with a pointer
    // fetched for the earlier user.
    HObject* Draft() { return GetDraftReport(); }
};

TEST_F(ReportEventsTest, DraftsFromOneOffAndRepeatingEvents) {
    Login(0);
    // User 3 is only on the card, user 1 only at the event and user 0 on both. Card {0, 3}
    // followed by participants {0, 1}, less the login user 0, gives the {3, 1} expected in
    // "Notify".
    const uint32_t card = Card({UserID(0), UserID(3)});
    const uint32_t overnight =
        Spot(HDateTime(HDate(2031, 3, 5), HTime(10, 0, 0, 0)),
             HDateTime(HDate(2031, 3, 6), HTime(9, 0, 0, 0)), {UserID(0), UserID(1)},
             static_cast<int32_t>(card));
    // A participant who is no longer a user.
    HValue day;
    day.SetDate(HDate(2031, 3, 5));
    // The look-up gives the calendar's wrapper for that day; the participant list hangs on its
    // "Inner" object.
    HObject* wrapper = FindCalendarEvent(GetSharedCalendarMap(), day, overnight);
    ASSERT_NE(wrapper, nullptr);
    // The ID is added straight to the stored list, past the schedule operation. "Members" below
    // holds just users 0 and 1, so the draft has to drop IDs that belong to no user.
    Vec(wrapper->GetObject("Inner")->GetObject("Users"))->Add(HValue(987654));
    InitDraftFromEvent(overnight, HDate(2031, 3, 5));
    // This pointer is used through all the later InitDraftFromEvent calls, so they must refill the
    // same draft object and not put a new one in its place.
    HObject* draft = Draft();
    EXPECT_EQ(draft->GetValue("SetDate").GetDate().Compare(HDate(2031, 3, 5)), 0);
    EXPECT_EQ(draft->GetValue("SetTime").GetTime().Compare(HTime(10, 0, 0, 0)), 0);
    // The event ends at 9:00 on the next day. The draft has a single date, on which 9:00 would lie
    // before the 10:00 start, so the end is left empty. The same-day event below keeps its 11:00.
    EXPECT_TRUE(draft->GetValue("EndTime").IsEmpty());
    EXPECT_EQ(IDs(draft->GetObject("Members")), (std::vector<uint32_t>{UserID(0), UserID(1)}));
    // The card's users and the participants; never the login user.
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{UserID(3), UserID(1)}));
    EXPECT_EQ(IDs(draft->GetObject("Companies")), (std::vector<uint32_t>{card}));
    // "EID" and "Date" tie the draft to its occurrence: the event's ID and the day it was opened
    // on.
    EXPECT_EQ(draft->GetValue("EID").GetDWord(), overnight);
    EXPECT_EQ(draft->GetValue("Date").GetDate().Compare(HDate(2031, 3, 5)), 0);

    const uint32_t sameDay = OnDay(2031, 3, 7);
    InitDraftFromEvent(sameDay, HDate(2031, 3, 7));
    EXPECT_EQ(draft->GetValue("EndTime").GetTime().Compare(HTime(11, 0, 0, 0)), 0);
    // The same event is drafted again, so the form's switch is the only difference. It stays off
    // for the rest of the test, which the weekly case relies on.
    GetOrCreateChild(GetReportForm(), "Time", HTYPE_TARGET, "Object")->SetValue("Disable", HValue(1));
    InitDraftFromEvent(sameDay, HDate(2031, 3, 7));
    EXPECT_TRUE(draft->GetValue("SetTime").IsEmpty());
    EXPECT_TRUE(draft->GetValue("EndTime").IsEmpty());

    // Weekly from Monday 2 June: the third occurrence, with the times even
    // while the form's "Time" is off.
    std::vector<uint32_t> users{UserID(0)};
    const uint32_t weekly = AddRegularEvent(HDate(2031, 6, 2), HDate(), "week", 1, HTime(9, 0, 0, 0),
                                            HTime(10, 0, 0, 0), "Weekly", "sync", "", false,
                                            users.data(), 1, nullptr, 0, nullptr, 0);
    InitDraftFromEvent(weekly, HDate(2031, 6, 16));
    // The date is that of the occurrence asked for, not the start of the repetition: 2 June, 9
    // June, 16 June.
    EXPECT_EQ(Text(draft->GetValue("SetDate").GetDate()), "2031-6-16");
    EXPECT_EQ(draft->GetValue("SetTime").GetTime().Compare(HTime(9, 0, 0, 0)), 0);
    EXPECT_EQ(draft->GetValue("EndTime").GetTime().Compare(HTime(10, 0, 0, 0)), 0);
    // The only participant is the login user and there is no card, so nobody is left to notify.
    EXPECT_TRUE(IDs(draft->GetObject("Notify")).empty());

    // No occurrence on that date: a plain new draft.
    InitDraftFromEvent(weekly, HDate(2031, 6, 17));
    // The draft was just filled from the weekly event, so this also shows that the old event link
    // is cleared, not merely left unset.
    EXPECT_TRUE(draft->GetValue("EID").IsEmpty());
    EXPECT_EQ(IDs(draft->GetObject("Members")), (std::vector<uint32_t>{UserID(0)}));
}

// The three answers of FindEventDate: 1 with the present date in the last argument, 0 when the
// event exists but lies outside the days searched, -1 when no event has that ID.
TEST_F(ReportEventsTest, FindingWhereAnEventLiesNow) {
    Login(0);
    Today(2031, 7, 1);
    const uint32_t moved = OnDay(2031, 5, 20);  // was on 10 May
    HDate found;
    HValue stored;
    stored.SetDate(HDate(2031, 5, 10));
    EXPECT_EQ(FindEventDate(stored, moved, found), 1);
    EXPECT_EQ(Text(found), "2031-5-20");
    // An event that has not moved is found on its stored day.
    stored.SetDate(HDate(2031, 5, 20));
    EXPECT_EQ(FindEventDate(stored, moved, found), 1);
    EXPECT_EQ(FindEventDate(stored, 999999, found), -1);
    // Far away, both ways.
    const uint32_t early = OnDay(2030, 1, 15);
    // One month before the day preceding 10 May is 9 April 2031. The event of January 2030 lies
    // well before that, so it is found only because the search goes on backwards without a limit.
    stored.SetDate(HDate(2031, 5, 10));
    EXPECT_EQ(FindEventDate(stored, early, found), 1);
    EXPECT_EQ(Text(found), "2030-1-15");
    // 1 April: the month-earlier bound is the last day of February.
    for (int day : {28, 27}) {
        // The day before 1 April is 31 March, and a month earlier is cut to 28 February. The event
        // on the 28th lies on that bound and the one on the 27th just beyond it; a gap between the
        // two searches would lose one of them.
        const uint32_t february = OnDay(2031, 2, day);
        stored.SetDate(HDate(2031, 4, 1));
        EXPECT_EQ(FindEventDate(stored, february, found), 1);
        EXPECT_EQ(Text(found), "2031-2-" + std::to_string(day));
    }
    // After the request date: not searched past it.
    const uint32_t future = OnDay(2031, 9, 1);
    // A month after 21 June is 21 July, but the search stops at the request date, 1 July. The
    // event of 1 September exists, so the answer is 0 and not -1.
    stored.SetDate(HDate(2031, 6, 20));
    EXPECT_EQ(FindEventDate(stored, future, found), 0);
    // A repeating event is found by its first day.
    std::vector<uint32_t> users{UserID(0)};
    const uint32_t weekly = AddRegularEvent(HDate(2031, 6, 2), HDate(), "week", 1, HTime(9, 0, 0, 0),
                                            HTime(10, 0, 0, 0), "Weekly", "sync", "", false,
                                            users.data(), 1, nullptr, 0, nullptr, 0);
    // 3 June lies between the occurrences of 2 and 9 June. The answer is the start of the
    // repetition, not the next occurrence.
    stored.SetDate(HDate(2031, 6, 3));
    EXPECT_EQ(FindEventDate(stored, weekly, found), 1);
    EXPECT_EQ(Text(found), "2031-6-2");
}

// CheckReportEvent answers 1 while the event still belongs to the report or saved draft, otherwise
// 0. It also writes: a lost event leaves "NoEvent" set to 1 on the object. A draft names its event
// in "EID", a report in "SID".
TEST_F(ReportEventsTest, ReportsAndSavedDraftsWhoseEventIsGoneOrTaken) {
    Login(0);
    Today(2031, 7, 1);
    const uint32_t event = OnDay(2031, 6, 3);
    // A saved draft for the event.
    Draft()->SetValue("Subject", HValue("Draft"));
    Draft()->SetValue("SetDate", HValue(HDate(2031, 6, 3)));
    Draft()->SetValue("EID", HValue(static_cast<int32_t>(event)));
    Draft()->SetValue("Date", HValue(HDate(2031, 6, 3)));
    // Saved before any report exists for the event, so the first check still finds the event free.
    const uint32_t saved = SaveDraftReport();
    HObject* savedDraft = FindSavedDraft(saved);
    HDate found;
    EXPECT_EQ(CheckReportEvent(savedDraft, found), 1);

    Draft()->SetValue("Subject", HValue("Report"));
    Draft()->SetValue("SetDate", HValue(HDate(2031, 6, 3)));
    const uint32_t id = CreateReportForEvent(event, HDate(2031, 6, 3), false);
    HObject* report = FindReport(id);
    EXPECT_EQ(CheckReportEvent(report, found), 1);
    EXPECT_EQ(Text(found), "2031-6-3");
    // The saved draft's event has its report now.
    EXPECT_EQ(CheckReportEvent(savedDraft, found), 0);
    EXPECT_EQ(savedDraft->GetValue("NoEvent").GetInt(), 1);
    HMap* map = static_cast<HMap*>(GetDraftEventMap()->QueryType(HTYPE_MAP));
    // The check also takes the saved draft out of the map from events to drafts; an entry left
    // there would still lead from the event to a draft that has lost it.
    EXPECT_EQ(map->Contains(HValue(static_cast<int32_t>(event)), saved), 0);
    // Another report claiming the same event.
    Draft()->SetValue("Subject", HValue("Other"));
    Draft()->SetValue("SetDate", HValue(HDate(2031, 6, 3)));
    // Without "EID" the second report starts with no event. The claim is then written into its
    // "SID" by hand, which gives two reports for one event.
    Draft()->RemoveValue("EID");
    const uint32_t other = CreateReportFromDraft(false);
    FindReport(other)->SetValue("SID", HValue(static_cast<int32_t>(event)));
    EXPECT_EQ(CheckReportEvent(FindReport(other), found), 0);
    EXPECT_EQ(FindReport(other)->GetValue("NoEvent").GetInt(), 1);
    // An event that is gone; a report without an event.
    report->SetValue("SID", HValue(999999));
    EXPECT_EQ(CheckReportEvent(report, found), 0);
    EXPECT_EQ(report->GetValue("NoEvent").GetInt(), 1);
    report->RemoveValue("SID");
    // The mark from the step before must go first, or the check below could not show that a report
    // which never had an event answers 0 without being marked.
    report->RemoveValue("NoEvent");
    EXPECT_EQ(CheckReportEvent(report, found), 0);
    EXPECT_TRUE(report->GetValue("NoEvent").IsEmpty());
    MarkReportWithoutEvent(id);
    EXPECT_EQ(report->GetValue("NoEvent").GetInt(), 1);
    // Zero and an unknown ID have to pass without an exception; nothing else is checked for them.
    MarkReportWithoutEvent(0);
    MarkReportWithoutEvent(999999);
}

TEST_F(ReportEventsTest, PrivateEventsOnlyForThoseWhoSeeThem) {
    Login(0);
    System().GetObject("Calendar")->SetValue("Private", HValue(1));
    std::vector<uint32_t> users{UserID(0)};
    const uint32_t secret = AddSpotEvent(HDateTime(HDate(2031, 6, 3), HTime(10, 0, 0, 0)),
                                         HDateTime(HDate(2031, 6, 3), HTime(11, 0, 0, 0)), "Secret",
                                         "", "", true, users.data(), 1, nullptr, 0, nullptr, 0);
    // User 0 takes part in the event and may open it; the private mark is carried over into the
    // draft.
    InitDraftFromEvent(secret, HDate(2031, 6, 3));
    EXPECT_EQ(Draft()->GetValue("Private").GetInt(), 1);
    Login(1);
    HServer server;
    HServerContext::Instance().SetServer(&server);
    // Stays 0 if nothing is thrown, so a missing refusal fails the comparison below.
    int32_t code = 0;
    try {
        InitDraftFromEvent(secret, HDate(2031, 6, 3));
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    // The server is a local object, so the context has to let go of it before the test returns.
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(code, 10103);
    // The refusal must come before the draft is filled, so that nothing of the private event
    // reaches this user.
    EXPECT_TRUE(Draft()->GetValue("EID").IsEmpty());
}

TEST_F(ReportEventsTest, ExceptionsAreKeptFourteenDays) {
    Login(0);
    Today(2031, 7, 19);
    // Each argument is an event ID as the name and a date as the value, so arguments left from
    // earlier would be read as exceptions too.
    GetCGIArgs().RemoveAll();
    AddArgument("101", "2031/7/5");
    AddArgument("102", "2031/7/6");
    AddArgument("0", "2031/7/6");  // no event ID
    AddArgument("Other", "2031/7/6");
    AddEventExceptions(GetCGIArgs());
    // On 19 July, 5 July is exactly 14 days old and is still kept.
    EXPECT_TRUE(IsEventException(HDate(2031, 7, 5), 101));
    EXPECT_TRUE(IsEventException(HDate(2031, 7, 6), 102));
    // An exception is a pair: event 102 is excepted on this day, event 101 is not.
    EXPECT_FALSE(IsEventException(HDate(2031, 7, 6), 101));
    NextRun();
    // The next day, 5 July is 15 days old and 6 July 14: the purge runs
    // when the next exceptions are added.
    Login(0);
    // The login and the request date are set again after NextRun; the exceptions themselves have
    // to come from what was stored.
    Today(2031, 7, 20);
    EXPECT_TRUE(IsEventException(HDate(2031, 7, 5), 101));
    GetCGIArgs().RemoveAll();
    AddArgument("103", "2031/7/21");
    AddEventExceptions(GetCGIArgs());
    EXPECT_FALSE(IsEventException(HDate(2031, 7, 5), 101));
    EXPECT_TRUE(IsEventException(HDate(2031, 7, 6), 102));
    EXPECT_TRUE(IsEventException(HDate(2031, 7, 21), 103));
    EXPECT_FALSE(IsEventException(HDate(2031, 7, 21), 102));
}

}  // namespace
