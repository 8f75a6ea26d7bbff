// Adding, changing, splitting and joining events of the shared calendar,
// and its facility reservation checks, over users A (whose calendar denies
// full access), B, C, group G {A, C} and facility F.

#include "QorinObject/Schedule/HScheduleEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "system/HArgs.h"

namespace {

// Builds a date-time value to the minute, the form in which the conflict check takes a one-off
// period.
HValue DTV(int y, int mo, int d, int h, int mi) {
    HValue v;
    v.SetDateTime(HDateTime(HDate(y, mo, d), HTime(h, mi, 0, 0)));
    return v;
}

// Tests start with B logged in and with the shared calendar of the current database in the map
// pointer. A test that replaces that calendar has to fetch the pointer again.
class ScheduleEventsTest : public CalendarAccessTest {
protected:
    void SetUp() override {
        CalendarAccessTest::SetUp();
        map = static_cast<HSharedCalendarMap*>(GetSharedCalendarMap());
        ASSERT_NE(map, nullptr);
        Login(B);
    }
    // Being a template, it accepts lambdas that capture the test's variables. The result is 0 when
    // no HServerException comes, so a call expected to fail cannot pass by quietly succeeding.
    template <class F>
    int32_t CodeOf(F f) {
        try {
            f();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // The number of stored "CalendarEvent" objects.
    int32_t EventRecords() {
        // Walks the object IDs from 1 to the last one handed out, not the calendar's own lists, so
        // an event stored but linked nowhere is counted as well. IDs without an object are
        // skipped.
        int32_t n = 0;
        for (uint32_t oid = 1; oid <= db.GetLastOID(); ++oid) {
            HPersist* object = db.Load(oid);
            if (object != nullptr && std::string(object->GetClassName()) == "CalendarEvent") ++n;
        }
        return n;
    }
    // A missing list and an empty one both give an empty vector, so tests need not tell them
    // apart.
    std::vector<std::string> Texts(HObject* event, const char* name) {
        std::vector<std::string> out;
        auto* list = static_cast<HValues*>(event->GetObject(name));
        for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
            out.push_back(list->GetAt(i).GetText());
        }
        return out;
    }
    uint32_t Spot(const HDateTime& s, const HDateTime& e, std::vector<uint32_t> users,
                  std::vector<uint32_t> facilities = {}, const char* partners = nullptr) {
        return AddSpotEvent(s, e, "Meeting", "room", "", false, users.data(),
                            static_cast<int32_t>(users.size()), facilities.data(),
                            static_cast<int32_t>(facilities.size()), partners, 0);
    }
    HSharedCalendarMap* map = nullptr;
};

TEST_F(ScheduleEventsTest, AddingRefusesWithoutLeavingAnEvent) {
    const uint32_t gone = 777;
    const HDateTime s(2031, 6, 3, 10, 0, 0), e(2031, 6, 3, 11, 0, 0);
    struct Row {
        const char* what;
        std::function<void()> add;
        int32_t code;
    };
    // Each row gives a call and the error code it must raise. In the first, no ID given is known;
    // the next test shows that an unknown ID beside known members is merely dropped.
    const std::vector<Row> rows = {
        {"no known ID", [&] { Spot(s, e, {gone}, {gone + 1}); }, 14309},
        {"multi-day with start time, no end time",
         [&] { Spot(s, HDateTime(HDate(2031, 6, 4), HTime()), {B}); }, 10406},
        {"private while private events are off",
         [&] {
             std::vector<uint32_t> u{B};
             AddSpotEvent(s, e, "w", "d", "", true, u.data(), 1, nullptr, 0, nullptr, 0);
         },
         14326},
        {"repeating with facilities, Regular off",
         [&] {
             std::vector<uint32_t> u{B}, f{F};
             // A weekly series on Mondays with an empty end date, that is, an open one. Other
             // tests set "Regular" on the root to 1 before they add such a series with a facility.
             AddRegularEvent(HDate(2031, 6, 2), HDate(), "week", 1, HTime(9, 0, 0, 0),
                             HTime(10, 0, 0, 0), "w", "d", "", false, u.data(), 1, f.data(), 1,
                             nullptr, 0);
         },
         14325},
        {"end before start", [&] { Spot(e, s, {B}); }, 10411},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Counted anew for each row, so that a row which does leave an event behind is reported by
        // itself and does not make the later rows fail.
        const int32_t before = EventRecords();
        EXPECT_EQ(CodeOf(row.add), row.code);
        EXPECT_EQ(EventRecords(), before);
    }
    // Nobody logged in: no event is added, changed or joined.
    const uint32_t oid = Spot(s, e, {B});
    system->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([&] { Spot(s, e, {B}); }), 10102);
    std::vector<uint32_t> u{B};
    EXPECT_EQ(CodeOf([&] {
                  ModifySpotEvent(HDate(2031, 6, 3), oid, s, e, "w", "x", "", false, u.data(), 1,
                                  nullptr, 0, nullptr, 0);
              }),
              10102);
    EXPECT_EQ(CodeOf([&] { JoinEvent(HDate(2031, 6, 3), oid); }), 10102);
    // Another module's object under a request's event ID is not an event.
    Login(B);
    // The object exists and can be loaded, but it is not a calendar event. Joining refuses it with
    // 501, while detaching finds nothing to do and answers 0.
    HTarget* other = NewEvent();
    EXPECT_EQ(CodeOf([&] { JoinEvent(HDate(2031, 6, 3), other->GetOID()); }), 501);
    EXPECT_EQ(DetachSplitChildren(other->GetOID()), 0);
}

TEST_F(ScheduleEventsTest, AddedEventHoldsItsMembersPartnersAndList) {
    const uint32_t oid = Spot(HDateTime(2031, 6, 3, 10, 0, 0), HDateTime(2031, 6, 3, 11, 0, 0),
                              {B, G, F, 777}, {F}, "a\r\n\r\nb\n");
    ASSERT_NE(oid, 0u);
    HPersist* event = db.Load(oid);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->GetClassName(), "CalendarEvent");
    std::vector<uint32_t> users;
    for (const std::string& t : Texts(event, "Users")) users.push_back(std::stoul(t));
    // The group is kept as one member and is not broken up into A and C.
    EXPECT_EQ(users, (std::vector<uint32_t>{B, G}));  // the facility and 777 dropped
    // Partners come as text, one to a line. Both kinds of line break are accepted, and the empty
    // line in the middle and the break at the end give no entries.
    EXPECT_EQ(Texts(event, "Partners"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(event->GetValue("UID").GetDWord(), B);
    // On a new event the version starts out equal to the creation time.
    EXPECT_EQ(event->GetValue("Version").GetInt(), event->GetValue("CTime").GetInt());
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 3)), oid), 1);
    // Besides its place under the date, the event has to be in the root's "EventList" relation, so
    // both are checked.
    auto* list = static_cast<HTarget*>(db.GetRoot())->GetRelation("EventList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->ContainsOID(oid), 1);
}

TEST_F(ScheduleEventsTest, FacilityConflicts) {
    Spot(HDateTime(2031, 6, 3, 10, 0, 0), HDateTime(2031, 6, 3, 11, 0, 0), {B}, {F});
    // The check looks at the facilities listed in the map's "Facilities" object, so this filter
    // has to be in place before HasConflict is called.
    auto* filter = static_cast<HValues*>(db.CreateObject("Items"));
    filter->Add(HValue(static_cast<int32_t>(F)));
    ASSERT_EQ(map->SetObject("Facilities", filter), 1);
    auto conflict = [&](std::vector<HValue> values) {
        // A clash is reported through the request arguments as "ErrorFID". They are emptied first
        // so that an ID left by an earlier call cannot pass for this one's.
        GetCGIArgs().RemoveAll();
        HArgs args;
        for (const HValue& v : values) args.Add(v);
        return map->HasConflict(&args, nullptr);
    };
    // The booking runs from 10:00 to 11:00, so a period from 10:30 shares its last half hour.
    EXPECT_EQ(conflict({DTV(2031, 6, 3, 10, 30), DTV(2031, 6, 3, 12, 0)}), 1);
    ASSERT_NE(GetCGIArgs().Find("ErrorFID", nullptr), nullptr);
    EXPECT_EQ(GetCGIArgs().Find("ErrorFID", nullptr)->value.GetDWord(), F);
    EXPECT_EQ(conflict({DTV(2031, 6, 3, 11, 0), DTV(2031, 6, 3, 12, 0)}), 0);  // touching
    // Three days around the booking: the middle day is taken whatever the
    // times.
    EXPECT_EQ(conflict({DTV(2031, 6, 2, 12, 0), DTV(2031, 6, 4, 9, 0)}), 1);
    // Periods of up to 3660 days are looked at (the clash is on the first
    // day); a longer one is refused before any day is (day counts from
    // Python's datetime).
    EXPECT_EQ(conflict({DTV(2031, 6, 3, 10, 30), DTV(2041, 6, 10, 9, 0)}), 1);
    EXPECT_EQ(CodeOf([&] { conflict({DTV(2031, 6, 3, 10, 30), DTV(2041, 6, 11, 9, 0)}); }), 10401);
    // An empty filter never clashes.
    auto* empty = static_cast<HValues*>(db.CreateObject("Items"));
    ASSERT_EQ(map->SetObject("Facilities", empty), 1);
    EXPECT_EQ(conflict({DTV(2031, 6, 3, 10, 30), DTV(2031, 6, 3, 12, 0)}), 0);
    ASSERT_EQ(map->SetObject("Facilities", filter), 1);

    // Open repetitions: every weekday against Monday (clash) and Sunday.
    std::vector<uint32_t> u{B}, f{F};
    // Repeating events with facilities are refused with 14325 while this setting is off, so it has
    // to be on before the series is added.
    db.GetRoot()->SetValue("Regular", HValue(1));
    AddRegularEvent(HDate(2031, 7, 1), HDate(), "weekday", 0, HTime(9, 0, 0, 0), HTime(10, 0, 0, 0),
                    "w", "d", "", false, u.data(), 1, f.data(), 1, nullptr, 0);
    HValue none;
    // Six values describe a repetition: start date, end date (empty for an open one), start time,
    // end time, kind and day. 9:30 to 10:30 overlaps the series' 9:00 to 10:00, so the result
    // depends on the days alone.
    auto repeat = [&](const char* kind, int day) {
        HValue st, et, start;
        st.SetTime(HTime(9, 30, 0, 0));
        et.SetTime(HTime(10, 30, 0, 0));
        start.SetDate(HDate(2031, 7, 6));
        return conflict({start, none, st, et, HValue(kind), HValue(day)});
    };
    EXPECT_EQ(repeat("week", 1), 1);
    // Sunday is not a weekday, so the same hours on the same facility do not clash. The start
    // date, 6 July 2031, is itself a Sunday.
    EXPECT_EQ(repeat("week", 0), 0);
    // Adding the clashing series is refused with 14312 and stores nothing.
    const int32_t before = EventRecords();
    // The adding runs the same check by itself, with the Monday repetition found to clash above,
    // and must give up before an event record exists.
    EXPECT_EQ(CodeOf([&] {
                  AddRegularEvent(HDate(2031, 7, 6), HDate(), "week", 1, HTime(9, 30, 0, 0),
                                  HTime(10, 30, 0, 0), "w", "d", "", false, u.data(), 1, f.data(),
                                  1, nullptr, 0);
              }),
              14312);
    EXPECT_EQ(EventRecords(), before);
}

// An open repetition meets a long one-off booking that starts before the
// one-off event that starts last and ends after it.
TEST_F(ScheduleEventsTest, OpenRepetitionSeesTheLongestOneOffBooking) {
    // The last event to start is over on 5 August and the repetition starts on 10 August. A check
    // that took the end of that event as the end of all one-off bookings would look at no day and
    // miss the clash.
    std::vector<uint32_t> u{B}, f{F};
    Spot(HDateTime(2031, 8, 1, 8, 0, 0), HDateTime(2031, 8, 30, 20, 0, 0), {B}, {F});
    Spot(HDateTime(2031, 8, 5, 8, 0, 0), HDateTime(2031, 8, 5, 9, 0, 0), {C});
    auto* filter = static_cast<HValues*>(db.CreateObject("Items"));
    filter->Add(HValue(static_cast<int32_t>(F)));
    ASSERT_EQ(map->SetObject("Facilities", filter), 1);
    HValue start, st, et, none;
    start.SetDate(HDate(2031, 8, 10));
    st.SetTime(HTime(12, 0, 0, 0));
    et.SetTime(HTime(13, 0, 0, 0));
    HArgs args;
    // Day 3 is Wednesday, so the first occurrence is 13 August, 12:00 to 13:00. That is a middle
    // day of the booking from 1 to 30 August and so taken for its whole length.
    for (const HValue& v : {start, none, st, et, HValue("week"), HValue(3)}) args.Add(v);
    EXPECT_EQ(map->HasConflict(&args, nullptr), 1);
}

TEST_F(ScheduleEventsTest, SplitsJoinsAndDetaching) {
    std::vector<uint32_t> u{B};
    // The Mondays used below are 2, 9, 16 and 23 June; 16 June is made an exception before the
    // split.
    const uint32_t series = AddRegularEvent(HDate(2031, 6, 2), HDate(), "week", 1,
                                            HTime(9, 0, 0, 0), HTime(10, 0, 0, 0), "Weekly", "sync",
                                            "", false, u.data(), 1, nullptr, 0, nullptr, 0);
    ASSERT_NE(series, 0u);
    EXPECT_EQ(map->AddException(HDate(2031, 6, 16), series, HDate(2031, 6, 16)), 1);
    // The words are read without regard to case, and an empty text gives 0, which is neither of
    // the two split modes.
    EXPECT_EQ(ParseSplitMode("THIS"), 1);
    EXPECT_EQ(ParseSplitMode("after"), 2);
    EXPECT_EQ(ParseSplitMode(""), 0);
    // "after" on 9 June: the old series ends 8 June, the new one holds the
    // 16 June exception.
    const uint32_t later = ModifyRegularEvent(
        HDate(2031, 6, 9), series, "after", HDate(), HDate(), HDate(), "week", 1, HTime(9, 0, 0, 0),
        HTime(10, 0, 0, 0), "Weekly", "moved", "", false, u.data(), 1, nullptr, 0, nullptr, 0);
    ASSERT_NE(later, 0u);
    // The two series must share no day: the old one keeps 2 June and loses 9 June, and the new one
    // has 9 and 23 June but still leaves out 16 June.
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 2)), series), 1);
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 9)), series), 0);
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 9)), later), 1);
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 16)), later), 0);
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 23)), later), 1);
    // The exception moved to the new series, so the old one has either no list any more or an
    // empty one; both are accepted.
    EXPECT_EQ(
        static_cast<HTarget*>(db.Load(series))->GetObject("Exception") == nullptr ||
            static_cast<HValues*>(static_cast<HTarget*>(db.Load(series))->GetObject("Exception"))
                    ->GetCount() == 0,
        true);
    // One occurrence split off: a one-off event and an exception.
    const uint32_t single = SplitRepeatingOccurrence(HDate(2031, 6, 23), later);
    ASSERT_NE(single, 0u);
    // The day has to leave the series and appear as the single event. Without the exception the
    // occurrence would show twice.
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 23)), later), 0);
    EXPECT_EQ(map->Contains(DateValue(HDate(2031, 6, 23)), single), 1);
    // An event that does not repeat has nothing to split off, and 0 is returned in place of an ID.
    EXPECT_EQ(SplitOccurrence(HDate(2031, 6, 23), single), 0u);  // not repeating
    // Joining twice lists the login user once.
    Login(C);
    EXPECT_EQ(JoinEvent(HDate(2031, 6, 23), single), single);
    EXPECT_EQ(JoinEvent(HDate(2031, 6, 23), single), single);
    // The two are B, who made the series, and C. The second call still returns the event's ID, so
    // joining again is not an error.
    EXPECT_EQ(Texts(db.Load(single), "Users").size(), 2u);
    // Detaching "later": its child moves up to "series".
    EXPECT_EQ(DetachSplitChildren(later), 1);
    auto* parentSet = static_cast<HTarget*>(db.Load(series))->GetRelation("SplitEvents");
    ASSERT_NE(parentSet, nullptr);
    EXPECT_EQ(
        static_cast<HCollection*>(parentSet->QueryType(HTYPE_COLLECTION))->ContainsOID(single), 1);
    EXPECT_EQ(Texts(db.Load(single), "DeletedSplitParents"),
              (std::vector<std::string>{std::to_string(later)}));
    EXPECT_EQ(DetachSplitChildren(9999), 0);
}

// The announced occurrence of a daily series whose first days are
// exception dates: found on the 61st day after its start, not on the 62nd.
TEST_F(ScheduleEventsTest, FirstOccurrenceWithinSixtyOneDays) {
    // The start lies ten days after the current day and not on a fixed date, so the occurrences
    // searched are in the future whenever the test runs.
    HDate today;
    today.SetToday();
    HDate start = today;
    for (int i = 0; i < 10; ++i) start.NextDay();
    for (int excepted : {61, 62}) {
        SCOPED_TRACE(excepted);
        auto* exceptions = static_cast<HValues*>(db.CreateObject("Items"));
        HDate d = start;
        // When the loop ends, d is the first day without an exception. With 61 exceptions, on
        // start up to start + 60, that is start + 61, the last day still searched; with 62 it is
        // start + 62 and out of reach.
        for (int i = 0; i < excepted; ++i, d.NextDay()) exceptions->Add(DateValue(d));
        HArgs keys;
        HValue st, et;
        st.SetTime(HTime(9, 0, 0, 0));
        et.SetTime(HTime(10, 0, 0, 0));
        for (const HValue& v : {DateValue(start), HValue(), st, et, HValue("day"), HValue(0)}) {
            keys.Add(v);
        }
        std::vector<uint32_t> u{B};
        const uint32_t oid =
            AddCalendarEvent(false, &keys, "w", "d", "", false, u.data(), 1, nullptr, 0, nullptr,
                             false, false, 0, false, false, exceptions);
        // "FirstDate" is written into the request arguments by the search, so the one from the
        // pass before has to go first.
        GetCGIArgs().RemoveAll();
        HDate found;
        int32_t repeating = -1;
        HObject* item = FindFirstOccurrence(map, oid, &keys, found, repeating);
        EXPECT_EQ(repeating, 1);
        ASSERT_NE(GetCGIArgs().Find("FirstDate", nullptr), nullptr);
        const HDate noted = GetCGIArgs().Find("FirstDate", nullptr)->value.GetDate();
        if (excepted == 61) {
            EXPECT_NE(item, nullptr);
            EXPECT_EQ(found, d);
            EXPECT_EQ(noted, d);
        } else {
            EXPECT_EQ(item, nullptr);
            // If no occurrence is found, the result is null but "FirstDate" is still set, to the
            // start of the series; its presence alone does not mean that a day was found.
            EXPECT_EQ(noted, start);
        }
    }
}

// Two open repetitions at the same hour and facility: whenever their rules
// share a day within three years (every date tested), the check finds the
// clash; the rule table may only add clashes, never miss one.
TEST_F(ScheduleEventsTest, OpenRepetitionsNeverMissACommonDay) {
    struct Rule {
        int32_t kind, value;
    };
    // Rules of every kind are paired with one another, also with themselves. The days of the month
    // include 28, 29 and 31, which not all months have.
    std::vector<Rule> rules = {{kRepeatDay, 0}, {kRepeatTwoWeek, 3}, {kRepeatWeekday, 0}};
    for (int32_t w : {0, 1, 3, 6}) {
        rules.push_back({kRepeatWeek, w});
        for (int32_t k = kRepeatFirstWeek; k <= kRepeatLastWeek; ++k) rules.push_back({k, w});
    }
    for (int32_t m : {0, 1, 7, 8, 14, 15, 22, 28, 29, 31}) rules.push_back({kRepeatMonth, m});
    db.GetRoot()->SetValue("Regular", HValue(1));
    auto* filter = static_cast<HValues*>(db.CreateObject("Items"));
    filter->Add(HValue(static_cast<int32_t>(F)));
    const HDate from(2031, 1, 1);
    int32_t checked = 0;
    for (const Rule& old : rules) {
        // A fresh shared calendar holding the one existing series.
        db.GetRoot()->RemoveObject("SharedCalendar");
        // The old pointer belongs to the calendar just removed, so it is fetched again, and the
        // facility filter has to be set anew on the new map.
        map = static_cast<HSharedCalendarMap*>(GetSharedCalendarMap());
        std::vector<uint32_t> u{B}, f{F};
        AddRegularEvent(from, HDate(), GetRepeatKindName(old.kind), old.value, HTime(9, 0, 0, 0),
                        HTime(10, 0, 0, 0), "w", "d", "", false, u.data(), 1, f.data(), 1, nullptr,
                        0);
        ASSERT_EQ(map->SetObject("Facilities", filter), 1);
        for (const Rule& add : rules) {
            // The two items stand for the rules alone and are compared day by day, 1098 days from
            // the start. This gives the expected answer without the rule table that is being
            // tested.
            HRegularItem a, b;
            a.kind = old.kind;
            a.value = old.value;
            a.repeatStart = from;
            b.kind = add.kind;
            b.value = add.value;
            b.repeatStart = from;
            bool common = false;
            HDate d = from;
            for (int i = 0; i < 3 * 366 && !common; ++i, d.NextDay()) {
                common = a.MatchesKind(d) && b.MatchesKind(d);
            }
            // Pairs without a common day are passed over and not expected to give 0, because the
            // check is allowed to report a clash too many.
            if (!common) continue;
            ++checked;
            HArgs args;
            HValue start, st, et;
            start.SetDate(from);
            // Half an hour of overlap with the existing 9:00 to 10:00 series turns any common day
            // into a real clash.
            st.SetTime(HTime(9, 30, 0, 0));
            et.SetTime(HTime(10, 30, 0, 0));
            for (const HValue& v : {start, HValue(), st, et, HValue(GetRepeatKindName(add.kind)),
                                    HValue(add.value)}) {
                args.Add(v);
            }
            EXPECT_EQ(map->HasConflict(&args, nullptr), 1)
                << GetRepeatKindName(old.kind) << " " << old.value << " / "
                << GetRepeatKindName(add.kind) << " " << add.value;
        }
    }
    // Guards against a run that proves nothing: if the day matching broke and found hardly any
    // common days, the loop would skip nearly every pair and still pass.
    EXPECT_GT(checked, 100);
}

}  // namespace
