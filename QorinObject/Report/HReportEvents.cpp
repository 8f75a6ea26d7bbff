#include "QorinObject/Report/HReportEvents.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportInt.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/CalendarLogicAccess.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

using namespace report_int;

namespace {

// Exceptions are kept this many days past their date.
constexpr int32_t kExceptionDays = 14;

HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

HObject* Inner(HObject* wrapper) {
    HObject* inner = wrapper == nullptr ? nullptr : wrapper->GetObject("Inner");
    return inner != nullptr ? inner : wrapper;
}

// A private event is used only by those the schedule lets see it.
void CheckEventReadable(HObject* event) {
    if (!IsFromPage()) return;
    try {
        CalendarLogicAccess::CheckPrivateEvent(event, false, 10103);
    } catch (const HQorinException&) {
        throw HServerException(10103);
    }
}

HDate Shifted(HDate date, int32_t days) {
    for (; days > 0; --days) date.NextDay();
    for (; days < 0; ++days) date.PrevDay();
    return date;
}

int32_t DaysIn(int32_t year, int32_t month) {
    HDate first(year, month, 1);
    return first.GetDaysInMonth();
}

// The same day one month before the day before the date; a day the month
// lacks becomes its last day. Unset for an invalid date.
HDate EarlierBound(const HDate& date) {
    HDate day = Shifted(date, -1);
    if (day.IsValid() == 0) return HDate();
    int32_t year = day.year, month = day.month - 1;
    if (month < 1) {
        month = 12;
        --year;
    }
    return HDate(year, month, std::min<int32_t>(day.day, DaysIn(year, month)));
}

// The same day one month after the day after the date; a day the month
// lacks moves on to the first day of the month after it.
HDate LaterBound(const HDate& date) {
    HDate day = Shifted(date, 1);
    if (day.IsValid() == 0) return HDate();
    int32_t year = day.year, month = day.month + 1;
    if (month > 12) {
        month = 1;
        ++year;
    }
    if (day.day <= DaysIn(year, month)) return HDate(year, month, day.day);
    return Shifted(HDate(year, month, DaysIn(year, month)), 1);
}

// Whether the date lies between the bounds, in either order; an unset
// bound does not limit.
bool Within(const HDate& date, const HDate& start, const HDate& end) {
    HDate low = start, high = end;
    if (start.IsValid() && end.IsValid() && start.Compare(end) > 0) std::swap(low, high);
    if (start.IsValid() && !end.IsValid()) {
        // From the start toward earlier dates without limit.
        return date.Compare(start) <= 0;
    }
    if (!start.IsValid() && end.IsValid()) {
        // From the end toward later dates without limit.
        return date.Compare(end) >= 0;
    }
    if (low.IsValid() && date.Compare(low) < 0) return false;
    if (high.IsValid() && date.Compare(high) > 0) return false;
    return true;
}

// The dates Within(date, start, end) accepts as one range: from low to
// high, an invalid bound not limiting.
void WindowBounds(const HDate& start, const HDate& end, HDate& low, HDate& high) {
    low = HDate();
    high = HDate();
    if (start.IsValid() && !end.IsValid()) {
        high = start;
    } else if (!start.IsValid() && end.IsValid()) {
        low = end;
    } else if (start.IsValid() && end.IsValid()) {
        const bool swapped = start.Compare(end) > 0;
        low = swapped ? end : start;
        high = swapped ? start : end;
    }
}

HCalendarMap* CalendarOf(HObject* calendar) {
    return dynamic_cast<HCalendarMap*>(calendar);
}

// The calendar's item of the event in the one-off or repeating tree,
// searched through the tree's bounds (no event object is loaded).
bool EntryDate(HObject* calendar, HObject* map, bool regular, uint32_t eventID, HDate& date) {
    HCalendarMap* owner = CalendarOf(calendar);
    if (owner == nullptr || map == nullptr) return false;
    const HDate any;
    if (regular) {
        HRegularItem* item = owner->GetRegularMap().FindItem(any, eventID, nullptr);
        if (item == nullptr) return false;
        date = item->repeatStart;
        return true;
    }
    HSpotItem* item = owner->GetSpotMap().FindItem(any, eventID, nullptr);
    if (item == nullptr) return false;
    date = item->start.date;
    return true;
}

void MarkNoEvent(HObject* holder, bool savedDraft) {
    holder->SetValue("NoEvent", HValue(1));
    if (!savedDraft) return;
    if (HTarget* target = AsTarget(holder)) target->RemoveRelation("Report");
}

}  // namespace

void InitDraftFromEvent(uint32_t eventID, const HDate& date) {
    ResetDraftReport();
    HObject* wrapper = FindCalendarEvent(GetSharedCalendarMap(), DateValue(date), eventID);
    if (wrapper == nullptr) {
        InitDraftReport(0);
        return;
    }
    // Everything is read before anything else can move the calendar's one
    // shared wrapper.
    HObject* event = Inner(wrapper);
    CheckEventReadable(event);
    const bool regular = wrapper->GetValue("IsRegular").GetInt() != 0;
    const HValue start(wrapper->GetValue("SetTime"));
    const HValue end(wrapper->GetValue("EndTime"));
    const uint32_t companyID = event->GetValue("CompanyID").GetDWord();
    const std::vector<uint32_t> users = IDsOf(AsVector(event->GetObject("Users")));
    const HValue isPrivate(event->GetValue("Private"));

    HObject* draft = GetDraftReport();
    if (regular) {
        draft->SetValue("SetDate", DateValue(date));
        draft->SetValue("SetTime", HValue(start.GetTime()));
        draft->SetValue("EndTime", HValue(end.GetTime()));
    } else {
        const HDateTime from = start.GetDateTime();
        const HDateTime to = end.GetDateTime();
        draft->SetValue("SetDate", DateValue(from.date));
        if (!IsFixedFieldDisabled("Time")) {
            if (from.time.IsValid()) draft->SetValue("SetTime", HValue(from.time));
            if (to.time.IsValid() && from.date.Compare(to.date) == 0) {
                draft->SetValue("EndTime", HValue(to.time));
            }
        }
    }
    HVector* notify = ValueList(draft, "Notify");
    notify->RemoveAll();
    if (HObject* card = FindCard(companyID)) {
        AddOnce(ValueList(draft, "Companies"), companyID);
        AddCompanyUsersToNotify(draft->GetObject("Notify"), card);
    }
    HVector* members = ValueList(draft, "Members");
    const uint32_t self = LoginUserID();
    for (uint32_t uid : users) {
        if (FindUser(uid) == nullptr || Holds(members, uid)) continue;
        AddOnce(members, uid);
        if (uid != self) AddOnce(notify, uid);
    }
    HRecord* record = RequireRecord(draft);
    for (HObject* item : FormItems()) {
        if (!IsItemDisabled(item)) record->SetItem(item->GetOID(), HValue(item->GetValue("Default")));
    }
    if (isPrivate.IsEmpty()) {
        draft->RemoveValue("Private");
    } else {
        draft->SetValue("Private", isPrivate);
    }
    draft->SetValue("EID", IntValue(eventID));
    draft->SetValue("Date", DateValue(date));
}

int32_t FindEventInSpotMap(HObject* calendar, HObject* map, const HDate& start, const HDate& end,
                           uint32_t eventID, HDate& date) {
    HDate at;
    if (!EntryDate(calendar, map, false, eventID, at) || !Within(at, start, end)) return 0;
    date = at;
    return 1;
}

int32_t FindEventInRegularMap(HObject* calendar, HObject* map, const HDate& start,
                              const HDate& end, uint32_t eventID, HDate& date) {
    HDate at;
    if (!EntryDate(calendar, map, true, eventID, at) || !Within(at, start, end)) return 0;
    date = at;
    return 1;
}

int32_t FindEventDate(const HValue& stored, uint32_t eventID, HDate& date) {
    HObject* calendar = GetSharedCalendarMap();
    auto* persist = calendar == nullptr ? nullptr
                                        : static_cast<HPersist*>(calendar->QueryType(HTYPE_PERSIST));
    HDatabase* database = persist == nullptr ? nullptr : persist->GetDatabase();
    if (database == nullptr || eventID == 0 || database->Load(eventID) == nullptr) return -1;
    const HDate day = stored.GetDate();
    if (HObject* wrapper = FindCalendarEvent(calendar, DateValue(day), eventID)) {
        const bool regular = wrapper->GetValue("IsRegular").GetInt() != 0;
        date = regular ? day : wrapper->GetValue("SetTime").GetDateTime().date;
        return 1;
    }
    return FindEventAround(calendar, day, RequestTime().GetDate(), eventID, date);
}

int32_t FindEventAround(HObject* calendar, const HDate& day, const HDate& today, uint32_t eventID,
                        HDate& date) {
    const HDate earlier = EarlierBound(day);
    const HDate later = LaterBound(day);
    if (calendar == nullptr || earlier.IsValid() == 0 || later.IsValid() == 0) return 0;
    // Window 2 never looks past the request date; when the month-later
    // bound lies beyond it, the open window after that bound is not
    // searched either. A stored date in the future leaves window 2 empty.
    const bool laterPastToday = later.Compare(today) > 0;
    const HDate windowEnd = laterPastToday ? today : later;
    const HDate next = Shifted(day, 1);
    struct Window {
        HDate from, to;
        bool open;
    };
    const Window windows[] = {{Shifted(day, -1), earlier, true},
                              {next, windowEnd, next.Compare(windowEnd) <= 0},
                              {earlier, HDate(), true},
                              {HDate(), later, !laterPastToday}};
    HCalendarMap* owner = CalendarOf(calendar);
    // An event has one entry. The one-off tree is searched window by
    // window through its start order, so that only the windows' items are
    // read; an event met in none of them is looked for in the whole tree,
    // which tells whether its entry lies outside the windows.
    if (owner != nullptr && calendar->GetObject("Spot") != nullptr) {
        for (const Window& w : windows) {
            if (!w.open) continue;
            HDate low, high;
            WindowBounds(w.from, w.to, low, high);
            if (HSpotItem* item = owner->GetSpotMap().FindStartWithin(low, high, eventID)) {
                date = item->start.date;
                return 1;
            }
        }
    }
    HDate spotDate, regularDate;
    if (EntryDate(calendar, calendar->GetObject("Spot"), false, eventID, spotDate)) return 0;
    if (!EntryDate(calendar, calendar->GetObject("Regular"), true, eventID, regularDate)) return 0;
    for (const Window& w : windows) {
        if (w.open && Within(regularDate, w.from, w.to)) {
            date = regularDate;
            return 1;
        }
    }
    return 0;
}

int32_t CheckReportEvent(HObject* holder, HDate& date) {
    if (holder == nullptr) return 0;
    const uint32_t eventID = holder->GetValue("SID").GetDWord();
    const HValue stored(holder->GetValue("SetDate"));
    if (eventID == 0 || stored.GetDate().IsValid() == 0) return 0;
    const bool savedDraft = !holder->GetValue("DraftReport").IsEmpty();
    if (FindEventDate(stored, eventID, date) != 1) {
        MarkNoEvent(holder, savedDraft);
        return 0;
    }
    HObject* wrapper = FindCalendarEvent(GetSharedCalendarMap(), DateValue(date), eventID);
    if (wrapper == nullptr) return 0;
    HObject* event = Inner(wrapper);
    CheckEventReadable(event);
    const uint32_t reportID = event->GetValue("ReportID").GetDWord();
    if (!savedDraft) {
        if (reportID == holder->GetOID()) return 1;
        MarkNoEvent(holder, false);
        return 0;
    }
    if (reportID == 0) return 1;
    MarkNoEvent(holder, true);
    return 0;
}

void MarkReportWithoutEvent(uint32_t reportID) {
    HObject* report = reportID == 0 ? nullptr : FindReport(reportID);
    if (report != nullptr) report->SetValue("NoEvent", HValue(1));
}

HObject* GetEventExceptions() {
    return GetOrCreateChild(GetPersonalReportRoot(), "Exceptions", HTYPE_MAP, "DateMap");
}

void AddEventExceptions(HProperties& values) {
    HObject* exceptions = GetEventExceptions();
    HMap* map = RequireMap(exceptions);
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = values.GetNext(pos);
        const uint32_t eventID =
            static_cast<uint32_t>(std::strtoul(item->name.GetText(), nullptr, 10));
        if (eventID == 0) continue;
        HValue key(item->value);
        // A date typed into the request ("2026/3/1") is a date too.
        HDate parsed;
        if (key.GetType() != HValue::TYPE_DATE && ParseDateText(HString(key.GetText()), parsed)) {
            key = DateValue(parsed);
        }
        HObject* entry = NewObjectOfClass("Object", exceptions);
        if (entry == nullptr || map->Add(key, entry) == 0) throw HServerException(502);
        entry->SetValue("Date", key);
        entry->SetValue("SID", IntValue(eventID));
    }
    const HValue limit = DateValue(Shifted(RequestTime().GetDate(), -kExceptionDays));
    exceptions->SetValue("Reverse", HValue(0));
    exceptions->SetValue("CanIterate", HValue(1));
    for (;;) {
        HIterator* it = map->GetIterator();
        HObject* first = it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
        if (first == nullptr) break;
        const HValue date(first->GetValue("Date"));
        if (date.Compare(limit) >= 0) break;
        // An entry that cannot be removed would be read again for ever.
        if (map->RemoveEntry(date, first->GetOID()) == 0) break;
    }
    exceptions->SetValue("Reverse", HValue(1));
}

bool IsEventException(const HDate& date, uint32_t eventID) {
    HObject* exceptions = GetEventExceptions();
    exceptions->SetValue("CanIterate", HValue(1));
    HMap* map = AsMap(exceptions);
    HIterator* it = map == nullptr ? nullptr : map->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr) continue;
        if (entry->GetValue("Date").GetDate().Compare(date) == 0 &&
            entry->GetValue("SID").GetDWord() == eventID) {
            return true;
        }
    }
    return false;
}
