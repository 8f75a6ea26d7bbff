// The calendar access checks: the member rule with its "ErrorUID"
// arguments, protection and privacy, over users A (whose calendar denies
// full access), B, C, group G {A, C} and facility F; and the event entry
// rules over the same Calendar root (advance limit, private events, texts,
// look-ups and the purge of expired events).

#include "QorinObject/Schedule/CalendarLogicAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

using Result = std::pair<int32_t, std::vector<uint32_t>>;

// Each row logs in one user and runs the member check over an ID list. The pair compared holds the
// code, 0 when the check passes, and the refused IDs carried by the exception.
TEST_F(CalendarAccessTest, MemberRuleTable) {
    struct Row {
        const char* what;
        uint32_t login;
        std::vector<uint32_t> ids;
        // With false, one refused member is enough to refuse the list. With true, a single
        // accessible member lets it pass, as C does for {A, C}.
        bool allRefused;
        Result expected;
    };
    // An ID the check does not know. In the fourth row it is ignored, which leaves A as the one
    // known member, so the list counts as refused throughout and only A is reported.
    const uint32_t gone = 777;
    const std::vector<Row> rows = {
        {"A refused, ErrorUID A", B, {B, A, C}, false, {14302, {A}}},
        {"login user never refused", A, {A, B}, false, {0, {}}},
        {"all-refused: some refused passes", B, {A, C}, true, {0, {}}},
        {"all-refused: every known member refused", B, {A, gone}, true, {14302, {A}}},
        {"unknown IDs ignored", B, {gone, C, F, G}, false, {0, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Login(row.login);
        EXPECT_EQ(Outcome([&] {
                      CalendarLogicAccess::CheckMemberCalendarAccess(
                          row.ids.data(), static_cast<int32_t>(row.ids.size()), row.allRefused, 14302);
                  }),
                  row.expected);
    }
    // New events: users then facilities, code 14302; a login is required.
    Login(B);
    const std::vector<uint32_t> users = {C, A};
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckNewEventMembers(users.data(), 2, nullptr, 0); }),
              (Result{14302, {A}}));
    // Without a login the code is 10102 and no IDs are given, although A is still in the list: the
    // login is checked ahead of the members.
    system->SetLoginUser(nullptr);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckNewEventMembers(users.data(), 2, nullptr, 0); }),
              (Result{10102, {}}));
}

TEST_F(CalendarAccessTest, ChangesOfEventsAndMembers) {
    HCalendarEvent* shared = Event({A, C}, {F}, C);
    Login(B);
    // Only A refused among A, C, F: the change passes the member step.
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventChange(shared); }), (Result{0, {}}));
    // A is the sole member here, so no accessible one is left to let the change through as C and F
    // did above.
    HCalendarEvent* onlyA = Event({A}, {}, A);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventChange(onlyA); }), (Result{14303, {A}}));
    // Adding A to a member list refuses with 14305, removing A with 14306.
    const std::vector<uint32_t> withA = {C, A};
    // The new lists add A and also drop facility F, yet only A is reported, because B has access
    // to F.
    HCalendarEvent* onlyC = Event({C}, {F}, C);
    EXPECT_EQ(Outcome([&] {
                  CalendarLogicAccess::CheckEventMemberChange(onlyC, withA.data(), 2, nullptr, 0);
              }),
              (Result{14305, {A}}));
    const std::vector<uint32_t> justC = {C};
    const std::vector<uint32_t> justF = {F};
    EXPECT_EQ(Outcome([&] {
                  CalendarLogicAccess::CheckEventMemberChange(shared, justC.data(), 1, justF.data(), 1);
              }),
              (Result{14306, {A}}));
    // The same members in another order: nothing is added or removed, so A's refusal does not
    // matter.
    EXPECT_EQ(Outcome([&] {
                  CalendarLogicAccess::CheckEventMemberChange(shared, withA.data(), 2, justF.data(), 1);
              }),
              (Result{0, {}}));
    // The item of an event: its writer only.
    HTarget* item = NewEvent();
    // "UID" names the item's writer. The check compares it with the login user and gives no IDs
    // when it refuses.
    item->SetInt("UID", static_cast<int32_t>(C));
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventItemChange(shared, item); }),
              (Result{14322, {}}));
    Login(C);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventItemChange(shared, item); }),
              (Result{0, {}}));
    system->SetLoginUser(nullptr);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventChange(shared); }), (Result{10102, {}}));
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventItemChange(shared, item); }),
              (Result{10102, {}}));
    // Both getters append to the array they are given, so one array collects the users and then
    // the facilities: A, C, F.
    HDWordArray ids;
    CalendarLogicAccess::GetEventUserIDs(shared, ids);
    CalendarLogicAccess::GetEventFacilityIDs(shared, ids);
    ASSERT_EQ(ids.GetSize(), 3);
    EXPECT_EQ(ids[0], A);
    EXPECT_EQ(ids[1], C);
    EXPECT_EQ(ids[2], F);
}

TEST_F(CalendarAccessTest, ProtectionAndPrivacy) {
    // The group G {A, C} is listed; B registered it.
    HCalendarEvent* event = Event({G}, {}, B, 1);
    // Both helpers switch the login and leave it switched, so later checks run as the last user
    // passed in unless Login is called again.
    auto protectedCode = [&](uint32_t login) {
        Login(login);
        return Outcome([&] { CalendarLogicAccess::CheckProtectedEvent(event, 14303); }).first;
    };
    auto privateCode = [&](uint32_t login, bool admin) {
        Login(login);
        return Outcome([&] { CalendarLogicAccess::CheckPrivateEvent(event, admin, 14304); }).first;
    };
    EXPECT_EQ(protectedCode(C), 0);  // protection off
    // The setting is read from the root object at each check, so the same event and user give 0
    // before this line and 14303 after it.
    db.GetRoot()->SetInt("Protected", 1);
    EXPECT_EQ(protectedCode(C), 14303);  // a group member is not enough here
    EXPECT_EQ(protectedCode(B), 0);      // the registrant
    // Privacy: the group member passes, the registrant passes, A's group
    // mate too; a user outside fails.
    EXPECT_EQ(privateCode(C, false), 0);
    EXPECT_EQ(privateCode(B, false), 0);
    HCalendarEvent* ofA = Event({A}, {}, A, 1);
    Login(B);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckPrivateEvent(ofA, false, 14304); }).first,
              14304);
    // An administrator: refused while the registrant exists, let through
    // once the registrant and every listed user are gone.
    system->administrator = true;
    // Protection is turned off so that the refusals below come from the privacy rule alone.
    db.GetRoot()->SetInt("Protected", 0);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventFullAccess(ofA); }),
              (Result{14304, {A}}));
    // No users are listed, so the registrant A alone decides whether an administrator gets in.
    HCalendarEvent* orphan = Event({}, {}, A, 1);
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventFullAccess(orphan); }).first, 14304);
    // Takes A out of the known users; the event itself is unchanged, yet the administrator now
    // passes.
    system->users.ids = {B, C};
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventFullAccess(orphan); }).first, 0);
    // The missing registrant opens the event to administrators only: B, without that right, is
    // refused again.
    system->administrator = false;
    EXPECT_EQ(Outcome([&] { CalendarLogicAccess::CheckEventFullAccess(orphan); }).first, 14304);
}


// Sets the current time to noon of the given day. The function returns void because ASSERT_EQ
// needs that, and a failed assertion leaves only this helper, not the calling test. Callers end
// with HSetCurrentTime(0) so that the set day does not carry over into other tests.
void SetToday(int y, int m, int d) {
    int32_t stamp = 0;
    ASSERT_EQ(HMakeTime(stamp, y, m, d, 12, 0, 0), 1);
    HSetCurrentTime(stamp);
}

TEST_F(CalendarAccessTest, AdvanceLimitAndPrivateSetting) {
    SetToday(2011, 1, 31);
    auto code = [&](const HDate& date) {
        return Outcome([&] { CheckAdvanceLimit(date); }).first;
    };
    EXPECT_EQ(code(HDate(2030, 1, 1)), 0);  // no limit
    EXPECT_EQ(code(HDate()), 0);
    // Three months from 31 January would be 31 April, so the last allowed day is cut to 30 April.
    // An empty date, accepted while no limit was set, is now refused.
    db.GetRoot()->SetInt("Advance", 3);
    EXPECT_EQ(code(HDate(2011, 4, 30)), 0);
    EXPECT_EQ(code(HDate(2011, 5, 1)), 14313);
    EXPECT_EQ(code(HDate()), 14313);
    // The limit is capped at six months: 12 still ends on 31 July, six months after 31 January.
    db.GetRoot()->SetInt("Advance", 12);
    EXPECT_EQ(code(HDate(2011, 7, 31)), 0);
    EXPECT_EQ(code(HDate(2011, 8, 1)), 14313);
    // A negative setting allows no day after today.
    db.GetRoot()->SetInt("Advance", -1);
    EXPECT_EQ(code(HDate(2011, 1, 31)), 0);
    EXPECT_EQ(code(HDate(2011, 2, 1)), 14313);
    EXPECT_EQ(Outcome([] { CheckPrivateAllowed(); }).first, 14326);
    // The setting's value is returned as it stands; while it was unset, the call raised 14326.
    db.GetRoot()->SetInt("Private", 2);
    EXPECT_EQ(CheckPrivateAllowed(), 2);
    HSetCurrentTime(0);
}

TEST_F(CalendarAccessTest, EventTextsAndLookups) {
    HCalendarEvent* event = Event({A}, {}, A);
    // Texts made only of blanks are stored as empty; the bytes 0x81 0x40 count as a blank here, as
    // do the space and the tab.
    SetEventTexts(event, " \x81\x40", "\t", "memo", true);
    // The qualified call reads the value through the base class, bypassing any override in the
    // event class.
    EXPECT_TRUE(event->HTarget::GetValue("Event").IsEmpty());
    EXPECT_TRUE(event->HTarget::GetValue("Detail").IsEmpty());
    EXPECT_STREQ(event->GetValue("Memo").GetText(), "memo");
    EXPECT_EQ(event->GetValue("Private").GetInt(), 1);
    SetEventTexts(event, "Meeting", "\x81\x40", "", false);
    EXPECT_STREQ(event->GetValue("Event").GetText(), "Meeting");
    // False leaves the field empty instead of storing 0, which also clears the 1 set by the first
    // call.
    EXPECT_TRUE(event->HTarget::GetValue("Private").IsEmpty());

    auto* map = static_cast<HSharedCalendarMap*>(db.CreateObject("SharedCalendarMap"));
    ASSERT_EQ(db.GetRoot()->SetObject("SharedCalendar", map), 1);
    map->AddSpotItem({HDate(2011, 5, 2), HTime(9, 0, 0, 0)}, {HDate(2011, 5, 2), HTime(10, 0, 0, 0)},
                     event);
    // Another module's object filed under an ID: not an event.
    HTarget* other = NewEvent();
    map->AddSpotItem({HDate(2011, 5, 3), HTime()}, {HDate(2011, 5, 3), HTime()}, other);
    // Date and ID must both match: the event is filed on 2 May, so the same ID on 3 May gives
    // null.
    EXPECT_NE(FindCalendarEvent(map, DateValue(HDate(2011, 5, 2)), event->GetOID()), nullptr);
    EXPECT_EQ(FindCalendarEvent(map, DateValue(HDate(2011, 5, 3)), event->GetOID()), nullptr);
    EXPECT_NE(FindCalendarEventAnyDate(map, event->GetOID()), nullptr);
    // The object is filed under this very day and ID but is not a calendar event. The Lookup
    // functions raise 501 where the Find functions return null.
    EXPECT_EQ(Outcome([&] { LookupCalendarEvent(map, DateValue(HDate(2011, 5, 3)), other->GetOID()); })
                  .first,
              501);
    EXPECT_EQ(Outcome([&] { LookupCalendarEventAnyDate(map, 424242); }).first, 501);
    // The first argument may be any object; one that is not a calendar map gives null.
    EXPECT_EQ(FindCalendarEvent(other, DateValue(HDate(2011, 5, 2)), event->GetOID()), nullptr);
}

TEST_F(CalendarAccessTest, PurgeExpiredEventsKeepsSaveMonths) {
    auto* map = static_cast<HSharedCalendarMap*>(db.CreateObject("SharedCalendarMap"));
    ASSERT_EQ(db.GetRoot()->SetObject("SharedCalendar", map), 1);
    // Events on 14 and 15 May of 2010, 14 and 15 March 2011.
    std::vector<uint32_t> ids;
    // The days lie in pairs on either side of the two cut-off dates used below, so an error of one
    // day changes the count.
    for (HDate d : {HDate(2010, 5, 14), HDate(2010, 5, 15), HDate(2011, 3, 14), HDate(2011, 3, 15)}) {
        HCalendarEvent* event = Event({A}, {}, A);
        map->AddSpotItem({d, HTime()}, {d, HTime()}, event);
        ids.push_back(event->GetOID());
    }
    // Counts the events that can still be loaded by ID, so it sees deletion of the objects and not
    // just removal from the map.
    auto left = [&] {
        int n = 0;
        for (uint32_t id : ids) n += db.Load(id) != nullptr;
        return n;
    };
    SetToday(2011, 5, 15);
    // Neither zero nor a negative number of months purges anything.
    db.GetRoot()->SetInt("SaveMonths", 0);
    PurgeExpiredEvents();
    EXPECT_EQ(left(), 4);
    db.GetRoot()->SetInt("SaveMonths", -1);
    PurgeExpiredEvents();
    EXPECT_EQ(left(), 4);
    // An empty setting falls back to 12 months. The event of 15 May 2010 lies on the cut-off day
    // itself and stays.
    db.GetRoot()->SetString("SaveMonths", "");
    PurgeExpiredEvents();  // 12 months: before 15 May 2010
    EXPECT_EQ(left(), 3);
    EXPECT_EQ(db.Load(ids[0]), nullptr);
    db.GetRoot()->SetInt("SaveMonths", 2);
    PurgeExpiredEvents();  // before 15 March 2011: 15 May 2010 and 14 March go
    EXPECT_EQ(left(), 1);
    EXPECT_NE(db.Load(ids[3]), nullptr);
    HSetCurrentTime(0);
}

}  // namespace
