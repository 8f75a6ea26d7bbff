// The facility reservation checks of the shared calendar: a facility is
// reserved by one event at a time. Adding a one-off or repeating item with
// facilities runs them first; HasConflict asks the same question for a page
// before anything is stored.

#include <vector>

#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

// Empty entries are skipped before the comparison, so they cannot pass for an entry with the ID 0.
// A null list holds nothing.
bool Holds(HVector* list, uint32_t id) {
    if (list == nullptr) return false;
    const int32_t n = list->GetCount();
    for (int32_t i = 0; i < n; ++i) {
        const HValue& value = list->GetAt(i);
        if (!value.IsEmpty() && value.GetDWord() == id) return true;
    }
    return false;
}

// A null event, a missing list and an empty list all count as having no entries, which sends the
// Add methods down the path without reservation checks.
bool HasEntries(HObject* event, const char* name) {
    HVector* list = event == nullptr ? nullptr : AsVector(event->GetObject(name));
    return list != nullptr && list->GetCount() > 0;
}

// A set date and a set time.
bool IsSet(const HDateTime& t) { return t.date.IsValid() && t.time.IsValid(); }

// The next day; a date that cannot advance ends the walk with 10401.
void Advance(HDate& day) {
    if (!day.NextDay()) HTHROW(HServerException, 10401);
}

// Walks over valid dates from `from` to `to` longer than kMaxRangeDays days
// are refused (10401) before the first day is looked at.
void RequireWalkable(const HDate& from, const HDate& to) {
    if (schedule_steps::SpansMoreThan(from, to, HSharedCalendarMap::kMaxRangeDays)) {
        HTHROW(HServerException, 10401);
    }
}

// Both bounds belong to the range.
bool In(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Whether an open repetition of kind / value (existing) and one of k / v
// (new) can fall on a common day (false: they never meet).
bool CanMeet(int32_t kind, int32_t w, int32_t k, int32_t v) {
    bool none = false;
    bool weekdayRule = true;
    switch (kind) {
        case kRepeatWeek:
            none = In(k, 1, 7) && v != w;
            break;
        case kRepeatFirstWeek:
            none = ((k == 1 || k == 3) && v != w) || In(k, 4, 7) || (k == 8 && (v == 0 || v > 7));
            break;
        case kRepeatSecondWeek:
            none = ((k == 1 || k == 4) && v != w) || k == 3 || In(k, 5, 7) ||
                   (k == 8 && !In(v, 8, 14));
            break;
        case kRepeatThirdWeek:
            none = ((k == 1 || k == 5) && v != w) || k == 3 || k == 4 || k == 6 || k == 7 ||
                   (k == 8 && !In(v, 15, 21));
            break;
        case kRepeatFourthWeek:
            // The fourth week covers days 22 to 28. It can coincide with the last week, and in a
            // 28-day February with the last day of the month, so kind 7 with the same weekday and
            // a month value of 0 are not ruled out.
            none = ((k == 1 || k == 6 || k == 7) && v != w) || In(k, 3, 5) ||
                   (k == 8 && v != 0 && !In(v, 22, 28));
            break;
        case kRepeatLastWeek:
            // The last seven days of a month start on day 22 at the earliest, in a 28-day
            // February, so only month days 1 to 21 are ruled out.
            none =
                ((k == 1 || k == 6 || k == 7) && v != w) || In(k, 3, 5) || (k == 8 && In(v, 1, 21));
            break;
        case kRepeatMonth: {
            const int32_t m = w;
            weekdayRule = false;
            // The mirror image of the week cases above, with the month day on the existing side. A
            // value of 0 acts as the last day of the month: it cannot meet days 1 to 27 but may
            // meet 28 to 31, while two different non-zero days never meet.
            none = (k == 3 && (m == 0 || m > 7)) || (k == 4 && !In(m, 8, 14)) ||
                   (k == 5 && !In(m, 15, 21)) || (k == 6 && m != 0 && !In(m, 22, 28)) ||
                   (k == 7 && m != 0 && m < 22) ||
                   (k == 8 && ((m == 0 && In(v, 1, 27)) || (m != 0 && v == 0 && m < 28) ||
                               (m != 0 && v != 0 && v != m)));
            break;
        }
        case kRepeatWeekday:
            weekdayRule = false;
            // The values 0 and 6 are the weekend days, which a rule for working days never
            // reaches.
            none = In(k, 1, 7) && (v == 0 || v == 6);
            break;
        default:
            weekdayRule = false;
            break;
    }
    if (none) return false;
    // The same weekend test with the sides swapped. It applies only where w is a day of the week;
    // for a month rule w is a day of the month, so weekdayRule is cleared there.
    if (weekdayRule && k == kRepeatWeekday && (w == 0 || w == 6)) return false;
    return true;
}

// The request argument name, found or added, set to the integer id.
void SetArgument(const char* name, uint32_t id) {
    HCGIArgs& args = GetCGIArgs();
    // Looked up before adding, so a second clash in the same request overwrites the argument
    // instead of adding another one.
    HProperty* found = args.Find(name, nullptr);
    if (found == nullptr) found = args.Add(name);
    if (found != nullptr) found->value.SetInt(static_cast<int32_t>(id));
}

}  // namespace

// Decides whether an event that overlaps in time also counts as a clash. Without a filter every
// item does. With one, the event must load and hold at least one filtered facility: for the filter
// 7, 9 and an event holding 9, "ErrorFID" becomes 9 and the answer is 1. The event is fetched
// through the database, so callers test the times first.
int32_t HSharedCalendarMap::ClashesWithFilter(HCalendarItem* item) {
    HVector* filter = AsVector(m_facilitiesFilter);
    if (filter == nullptr) return 1;
    HPersist* event = item == nullptr ? nullptr : hbtree::FetchItemObject(item, GetDatabase());
    HVector* facilities = event == nullptr ? nullptr : AsVector(event->GetObject("Facilities"));
    if (facilities == nullptr) return 0;
    const int32_t n = filter->GetCount();
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = filter->GetAt(i).GetDWord();
        if (Holds(facilities, id)) {
            SetArgument("ErrorFID", id);
            return 1;
        }
    }
    return 0;
}

// Runs the reservation check only for an event that has facilities, and before the base class
// stores anything. What counts as a clash depends on m_facilitiesFilter as it stands at the call,
// not on the event's own list.
HSpotItem* HSharedCalendarMap::AddSpotItem(const HDateTime& start, const HDateTime& end,
                                           HObject* event) {
    // Banners of the same users may overlap: the users' check of banners
    // reports no clash.
    if (!HasEntries(event, "Facilities")) return HCalendarMap::AddSpotItem(start, end, event);
    if (!IsSet(start) || !IsSet(end)) HTHROW(HServerException, 10404);
    // Equal start and end are refused too, so an event with facilities cannot have zero length.
    if (start.Compare(end) >= 0) HTHROW(HServerException, 10411);
    if (HasSpotConflict(start, end)) HTHROW(HQorinException, 14312);
    return HCalendarMap::AddSpotItem(start, end, event);
}

// As with one-off items, the check comes before storing and is left out for events without
// facilities. Only the times of day are compared here; the dates are handled by the conflict
// check.
HRegularItem* HSharedCalendarMap::AddRegularItem(const HDate& repeatStart, const HDate& repeatEnd,
                                                 const HTime& startTime, const HTime& endTime,
                                                 int32_t kind, int32_t value, HObject* event) {
    if (!HasEntries(event, "Facilities")) {
        return HCalendarMap::AddRegularItem(repeatStart, repeatEnd, startTime, endTime, kind, value,
                                            event);
    }
    if (startTime.Compare(endTime) >= 0) HTHROW(HServerException, 10411);
    auto* stored =
        event == nullptr ? nullptr : static_cast<HPersist*>(event->QueryType(HTYPE_PERSIST));
    // The event's own ID lets the check pass over repetitions already stored for this event, which
    // would otherwise clash with it. It is 0 for an event that is not persistent, and then nothing
    // is passed over.
    const uint32_t own = stored == nullptr ? 0 : stored->GetOID();
    if (HasRepeatConflict(repeatStart, repeatEnd, startTime, endTime, kind, value, own)) {
        HTHROW(HQorinException, 14312);
    }
    return HCalendarMap::AddRegularItem(repeatStart, repeatEnd, startTime, endTime, kind, value,
                                        event);
}

// The number of arguments selects the question. Two are a start and an end date-time, three to
// five are a date with start and end time, and six or more describe a repetition: first date, end
// date, start time, end time, kind text and value. Fewer than two answer 0. Each wrong type has
// its own error code.
int32_t HSharedCalendarMap::HasConflict(HVector* args, HObject* /*event*/) {
    const int32_t count = args == nullptr ? 0 : args->GetCount();
    if (count < 2) return 0;
    auto at = [&](int32_t i) -> HValue { return args->GetAt(i); };
    auto require = [](bool ok, int32_t code) {
        if (!ok) HTHROW(HServerException, code);
    };
    if (count == 2) {
        require(at(0).GetType() == HValue::TYPE_DATETIME, 10407);
        require(at(1).GetType() == HValue::TYPE_DATETIME, 10408);
        return HasSpotConflict(at(0).GetDateTime(), at(1).GetDateTime());
    }
    if (count < 6) {
        require(at(0).GetType() == HValue::TYPE_DATE, 10401);
        require(at(1).GetType() == HValue::TYPE_TIME, 10405);
        require(at(2).GetType() == HValue::TYPE_TIME, 10406);
        const HDate day = at(0).GetDate();
        return HasSpotConflict(HDateTime(day, at(1).GetTime()), HDateTime(day, at(2).GetTime()));
    }
    require(at(0).GetType() == HValue::TYPE_DATE, 10402);
    require(at(2).GetType() == HValue::TYPE_TIME, 10405);
    require(at(3).GetType() == HValue::TYPE_TIME, 10406);
    require(at(4).GetType() == HValue::TYPE_STRING, 10409);
    require(at(5).GetType() == HValue::TYPE_INT, 10410);
    const HDate first = at(0).GetDate();
    // Anything but a date in second place leaves the end invalid, which means an open repetition.
    const HDate end = at(1).GetType() == HValue::TYPE_DATE ? at(1).GetDate() : HDate();
    HTime startTime = at(2).GetTime();
    HTime endTime = at(3).GetTime();
    // With neither time valid the repetition takes the whole day, 00:00 to 24:00.
    if (!startTime.IsValid() && !endTime.IsValid()) {
        startTime = HTime(0, 0, 0, 0);
        endTime = HTime(24, 0, 0, 0);
    }
    if (startTime.Compare(endTime) >= 0) HTHROW(HServerException, 10411);
    // The ID 0 stands for an event that is not stored yet: no item is passed over and no exception
    // dates are read.
    return HasRepeatConflict(first, end, startTime, endTime, FindRepeatKind(at(4).GetText()),
                             at(5).GetInt(), 0);
}

// Looks at every day the period touches and stops at the first clash. A period from the 10th at
// 22:00 to the 12th at 08:00 checks the 10th, 11th and 12th.
int32_t HSharedCalendarMap::HasSpotConflict(const HDateTime& start, const HDateTime& end) {
    HVector* filter = AsVector(m_facilitiesFilter);
    // An empty filter means that no facility is asked for, so nothing can clash. This differs from
    // a null filter, with which any overlapping event clashes.
    if (filter != nullptr && filter->GetCount() == 0) return 0;
    if (!start.date.IsValid()) return 0;
    if (end.date.IsValid()) RequireWalkable(start.date, end.date);
    for (HDate day = start.date; day.Compare(end.date) <= 0; Advance(day)) {
        if (HasOneOffClashOnDay(day, start, end)) return 1;
        if (HasRepeatClashOnDay(day, start, end, false, 0)) return 1;
    }
    return 0;
}

int32_t HSharedCalendarMap::HasOneOffClashOnDay(const HDate& day, const HDateTime& start,
                                                const HDateTime& end) {
    // The collection belongs to the map and is refilled here and in HasRepeatClashOnDay. The list
    // must therefore be used up before the other check runs.
    HCalendarCollection& collection = GetCollection();
    collection.Clear(day);
    GetSpotMap().CollectDay(collection.GetDayList(), day, &collection.GetSpotLeaves());
    collection.SetStamp(GetTreeStamp());
    HPtrList& list = collection.GetDayList();
    if (list.IsEmpty()) return 0;
    // A day strictly between the first and the last is taken up completely, so without a filter
    // any item on it clashes and no times need comparing. With a filter the facilities still have
    // to be looked at.
    if (m_facilitiesFilter == nullptr && day.Compare(start.date) > 0 && day.Compare(end.date) < 0) {
        return 1;
    }
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HCalendarItem*>(list.GetNext(pos));
        // Items without a complete start and end, or with no positive length, reserve nothing.
        if (!IsSet(item->start) || !IsSet(item->end) || item->start.Compare(item->end) >= 0) {
            continue;
        }
        // Leaving the loop here relies on the day list being in order of start: once an item
        // starts at or after the end, the later ones do as well.
        if (item->start.Compare(end) >= 0) break;
        // Touching periods do not clash. An event from 09:00 to 10:00 leaves the facility free for
        // one that starts at 10:00.
        if (item->end.Compare(start) > 0 && ClashesWithFilter(item)) return 1;
    }
    return 0;
}

// The counterpart for repetitions. With boundedOnly, repetitions without an end date are left out
// because the caller has already judged them by their rules; a non-zero ownID leaves out the
// event's own repetition.
int32_t HSharedCalendarMap::HasRepeatClashOnDay(const HDate& day, const HDateTime& start,
                                                const HDateTime& end, bool boundedOnly,
                                                uint32_t ownID) {
    HCalendarCollection& collection = GetCollection();
    collection.Clear(day);
    GetRegularMap().CollectDay(collection.GetDayList(), day, 1, &collection.GetRegularLeaves());
    collection.SetStamp(GetTreeStamp());
    HPtrList& list = collection.GetDayList();
    if (list.IsEmpty()) return 0;
    if (m_facilitiesFilter == nullptr && day.Compare(start.date) > 0 && day.Compare(end.date) < 0) {
        return 1;
    }
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HRegularItem*>(list.GetNext(pos));
        if (ownID != 0 && item->oid == ownID) continue;
        if (boundedOnly && !item->IsBounded()) continue;
        // Only the times of a repetition are used, since the day is the one being walked.
        const HTime& s = item->start.time;
        const HTime& e = item->end.time;
        if (!s.IsValid() || !e.IsValid() || s.Compare(e) >= 0) continue;
        // The period's end matters only on its last day and its start only on its first. For a
        // period from the 10th at 22:00 to the 11th at 08:00, a daily item from 07:00 to 09:00 is
        // over before the start on the 10th but overlaps on the 11th. The break again needs the
        // list in order of start time.
        if (day.Compare(end.date) == 0 && end.time.Compare(s) <= 0) break;
        if (day.Compare(start.date) == 0 && start.time.Compare(e) >= 0) continue;
        if (ClashesWithFilter(item)) return 1;
    }
    return 0;
}

// Checks a repetition in one of two ways. With an end date, each day it occurs on is compared with
// all stored items. Without one, open repetitions are compared rule against rule, and only the
// items that end at some point are walked day by day.
int32_t HSharedCalendarMap::HasRepeatConflict(const HDate& first, const HDate& repeatEnd,
                                              const HTime& startTime, const HTime& endTime,
                                              int32_t kind, int32_t value, uint32_t ownID) {
    HVector* filter = AsVector(m_facilitiesFilter);
    if (filter != nullptr && filter->GetCount() == 0) return 0;
    if (!first.IsValid()) return 0;
    // The new repetition: its rule, and with its own event that event's
    // exception dates.
    HRegularItem probe;
    probe.repeatStart = first;
    probe.repeatEnd = repeatEnd;
    probe.kind = kind;
    probe.value = value;
    probe.oid = ownID;
    std::vector<HDate> exceptions;
    // Exception dates exist only for an event that is already stored. Entries that are not dates
    // are ignored.
    if (ownID != 0 && GetDatabase() != nullptr) {
        HPersist* own = GetDatabase()->Load(ownID);
        HVector* dates = own == nullptr ? nullptr : AsVector(own->GetObject("Exception"));
        for (int32_t i = 0; dates != nullptr && i < dates->GetCount(); ++i) {
            const HValue& d = dates->GetAt(i);
            if (d.GetType() == HValue::TYPE_DATE) exceptions.push_back(d.GetDate());
        }
    }
    auto occurs = [&](const HDate& day) {
        if (!probe.MatchesKind(day)) return false;
        for (const HDate& e : exceptions) {
            if (e.Compare(day) == 0) return false;
        }
        return true;
    };
    // Compares each occurrence from first to last, both included, as a period within a single day.
    // The range limit applies to the whole span, even if the rule matches few of its days.
    auto walk = [&](const HDate& last, bool boundedOnly) {
        RequireWalkable(first, last);
        for (HDate day = first; day.Compare(last) <= 0; Advance(day)) {
            if (!occurs(day)) continue;
            const HDateTime s(day, startTime);
            const HDateTime e(day, endTime);
            if (HasOneOffClashOnDay(day, s, e)) return 1;
            if (HasRepeatClashOnDay(day, s, e, boundedOnly, ownID)) return 1;
        }
        return 0;
    };
    // A bounded repetition can be walked completely, so open repetitions are included in the day
    // checks.
    if (repeatEnd.IsValid()) return walk(repeatEnd, false);

    // Open: other open repetitions by their rules, the rest day by day up
    // to the last day any bounded repetition or one-off event reaches.
    HDate last;
    int32_t clash = 0;
    if (GetRegularMap().LoadRoot()) {
        if (auto* root = dynamic_cast<HRegularNode*>(GetRegularMap().GetRoot())) {
            // The visitor answers true only when it has found a clash. For bounded repetitions it
            // merely moves last forward.
            schedule_steps::WalkLeaves<HRegularNode, HRegularItem>(root, [&](HRegularItem* item) {
                if (ownID != 0 && item->oid == ownID) return false;
                if (item->IsBounded()) {
                    // A repetition that ended before the new one begins can neither clash nor
                    // lengthen the walk.
                    if (item->repeatEnd.Compare(first) < 0) return false;
                    if (!last.IsValid() || item->repeatEnd.Compare(last) > 0) {
                        last = item->repeatEnd;
                    }
                    return false;
                }
                const HTime& s = item->start.time;
                const HTime& e = item->end.time;
                if (!s.IsValid() || !e.IsValid() || s.Compare(e) >= 0) return false;
                // Both repetitions lie within a day, so comparing the times of day is enough. The
                // tests on times and rules come before ClashesWithFilter, which may have to load
                // the event.
                if (e.Compare(startTime) <= 0 || s.Compare(endTime) >= 0) return false;
                if (!CanMeet(item->kind, item->value, kind, value)) return false;
                if (!ClashesWithFilter(item)) return false;
                clash = 1;
                return true;
            });
        }
    }
    if (clash) return 1;
    // The latest end of every one-off event (the root's items carry the end
    // bounds of their children), not only of the one that starts last: an
    // earlier, longer event would otherwise be left unchecked.
    if (GetSpotMap().LoadRoot()) {
        if (auto* root = dynamic_cast<HSpotNode*>(GetSpotMap().GetRoot())) {
            HPtrList& items = root->GetItems().GetList();
            for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
                auto* item = static_cast<HSpotItem*>(items.GetNext(pos));
                if (item->end.date.IsValid() &&
                    (!last.IsValid() || item->end.date.Compare(last) > 0)) {
                    last = item->end.date;
                }
            }
        }
    }
    // Nothing with an end reaches the first date, and the open repetitions are already cleared, so
    // no day needs walking.
    if (!last.IsValid() || last.Compare(first) < 0) return 0;
    // If the new repetition starts on 1 March, a bounded one ends on 30 April and a one-off event
    // ends on 2 June, the walk covers 1 March to 2 June. Open repetitions are left out because
    // CanMeet has dealt with them.
    return walk(last, true);
}
