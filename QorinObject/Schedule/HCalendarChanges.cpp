// The calendar operations of HCalendarMap: adding events from argument
// lists, moving them, ending repetitions, the exception dates of repeating
// events and the purge of past events.

#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"

namespace {

using schedule_steps::DateValue;
using schedule_steps::IsScheduleEvent;
using schedule_steps::WalkLeaves;

enum class Form { kNone, kDateTimes, kOneDay, kRepeating };

// The values of an argument list, checked and read.
struct EventArgs {
    HDateTime start;
    HDateTime end;
    HDate repeatStart;
    HDate repeatEnd;
    HTime startTime;
    HTime endTime;
    int32_t kind = -1;
    int32_t value = 0;
};

int32_t CountOf(HVector* args) { return args == nullptr ? 0 : args->GetCount(); }

Form FormOf(int32_t count) {
    if (count >= 6) return Form::kRepeating;
    if (count >= 3) return Form::kOneDay;
    if (count == 2) return Form::kDateTimes;
    return Form::kNone;
}

void Require(bool ok, int32_t code) {
    if (!ok) HTHROW(HServerException, code);
}

// A repeating event's item taken out for a change that failed goes back as
// it was.
void PutBackRegularItem(HRegularMap& regular, const HRegularItem& old, HPersist* event) {
    HRegularItem* back = regular.MakeItem(event);
    back->start = old.start;
    back->end = old.end;
    back->repeatStart = old.repeatStart;
    back->repeatEnd = old.repeatEnd;
    back->kind = old.kind;
    back->value = old.value;
    regular.AddItem(back);
}

// Checks the types in their order and reads the values; the list holds at
// least the values of form.
EventArgs ReadArgs(HVector* args, Form form) {
    std::vector<HValue> v;
    const int32_t used = form == Form::kRepeating ? 6 : (form == Form::kOneDay ? 3 : 2);
    for (int32_t i = 0; i < used; ++i) v.push_back(args->GetAt(i));
    auto is = [&](int32_t i, int32_t type) { return v[static_cast<size_t>(i)].GetType() == type; };
    EventArgs out;
    switch (form) {
        case Form::kDateTimes:
            Require(is(0, HValue::TYPE_DATETIME), 10407);
            Require(is(1, HValue::TYPE_DATETIME), 10408);
            out.start = v[0].GetDateTime();
            out.end = v[1].GetDateTime();
            break;
        case Form::kOneDay:
            Require(is(0, HValue::TYPE_DATE), 10401);
            Require(is(1, HValue::TYPE_TIME), 10405);
            Require(is(2, HValue::TYPE_TIME), 10406);
            out.start = HDateTime(v[0].GetDate(), v[1].GetTime());
            out.end = HDateTime(v[0].GetDate(), v[2].GetTime());
            break;
        case Form::kRepeating:
            Require(is(0, HValue::TYPE_DATE), 10402);
            Require(is(2, HValue::TYPE_TIME), 10405);
            Require(is(3, HValue::TYPE_TIME), 10406);
            Require(is(4, HValue::TYPE_STRING), 10409);
            Require(is(5, HValue::TYPE_INT), 10410);
            out.repeatStart = v[0].GetDate();
            if (is(1, HValue::TYPE_DATE)) out.repeatEnd = v[1].GetDate();
            out.startTime = v[2].GetTime();
            out.endTime = v[3].GetTime();
            out.kind = FindRepeatKind(v[4].GetText());
            out.value = v[5].GetInt();
            break;
        case Form::kNone:
            break;
    }
    return out;
}

// The checks AddSpotItem / AddRegularItem make, run before an event is
// attached so that a refused add leaves no event behind.
void CheckSpot(const EventArgs& e) {
    if (!e.start.date.IsValid() || !e.end.date.IsValid()) HTHROW(HServerException, 10401);
    const bool startTime = e.start.time.IsValid() != 0;
    const bool endTime = e.end.time.IsValid() != 0;
    if (startTime && endTime && e.start.Compare(e.end) > 0) HTHROW(HServerException, 10411);
    if (!startTime && !endTime && e.start.date.Compare(e.end.date) > 0) {
        HTHROW(HServerException, 10411);
    }
    if (!startTime && endTime) HTHROW(HServerException, 10411);
}

void CheckRegular(const EventArgs& e) {
    if (e.repeatStart.IsValid() && e.repeatEnd.IsValid() &&
        e.repeatStart.Compare(e.repeatEnd) > 0) {
        HTHROW(HServerException, 10401);
    }
    const bool hasStart = e.startTime.IsValid() != 0;
    const bool hasEnd = e.endTime.IsValid() != 0;
    if ((hasStart && hasEnd && e.startTime.Compare(e.endTime) > 0) || (!hasStart && hasEnd)) {
        HTHROW(HServerException, 10411);
    }
    if (e.kind < 0 || e.kind >= kRepeatKindCount) HTHROW(HServerException, 10401);
    if (e.kind >= kRepeatWeek && e.kind <= kRepeatLastWeek && (e.value < 0 || e.value > 6)) {
        HTHROW(HServerException, 10401);
    }
    if (e.kind == kRepeatMonth && (e.value < 0 || e.value > 31)) HTHROW(HServerException, 10401);
}

HPersist* StoredOf(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
}

HDate DateOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATETIME) return value.GetDateTime().date;
    if (value.GetType() == HValue::TYPE_DATE) return value.GetDate();
    return HDate();
}

// The events of a calendar are schedule events: an object ID that names
// another kind of object is refused, never used as an event.
void RequireScheduleEvent(HPersist* event) {
    if (event != nullptr && !IsScheduleEvent(event)) HTHROW(HServerException, 501);
}

// The earliest start date after day among the one-off items (the tree is
// ordered by start; a child whose latest end is not after day holds no
// such item); not valid when there is none.
HDate NextSpotStart(HSpotNode* node, const HDate& day) {
    HPtrList& items = node->GetItems().GetList();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HSpotItem*>(items.GetNext(pos));
        if (node->GetLevel() == 0) {
            if (item->start.date.Compare(day) > 0) return item->start.date;
            continue;
        }
        if (item->end.date.Compare(day) <= 0) continue;
        HSpotNode* child = node->LoadChild(item);
        if (child == nullptr) continue;
        const HDate found = NextSpotStart(child, day);
        if (found.IsValid()) return found;
    }
    return HDate();
}

}  // namespace

// --- Adding -----------------------------------------------------------------

int32_t HCalendarMap::AddFromArgs(HVector* args, HObject* event, bool link) {
    const Form form = FormOf(CountOf(args));
    if (form == Form::kNone) return 1;
    const EventArgs e = ReadArgs(args, form);
    HPersist* stored = StoredOf(event);
    RequireScheduleEvent(stored);
    if (!link) {
        if (stored == nullptr || GetOID() == 0 || stored->GetDatabase() != GetDatabase() ||
            stored->GetOID() != 0) {
            return 0;
        }
        // A refused add must not leave an attached event that nothing holds.
        if (form == Form::kRepeating) {
            CheckRegular(e);
        } else {
            CheckSpot(e);
        }
        stored->Attach();
        if (stored->GetOID() == 0) return 0;
    }
    if (form == Form::kRepeating) {
        AddRegularItem(e.repeatStart, e.repeatEnd, e.startTime, e.endTime, e.kind, e.value, event);
    } else {
        AddSpotItem(e.start, e.end, event);
    }
    return 1;
}

int32_t HCalendarMap::AddEvent(HVector* args, HObject* event) {
    return AddFromArgs(args, event, false);
}

int32_t HCalendarMap::LinkEvent(HVector* args, HObject* event) {
    HPersist* stored = StoredOf(event);
    if (stored == nullptr || GetOID() == 0 || stored->GetDatabase() != GetDatabase()) return 0;
    if (stored->GetOID() == 0) return 0;
    RequireScheduleEvent(stored);
    if (CountOf(args) >= 1 && Contains(DateValue(DateOf(args->GetAt(0))), stored->GetOID())) {
        return 0;
    }
    return AddFromArgs(args, event, true);
}

// --- Moving and ending ------------------------------------------------------

int32_t HCalendarMap::MoveEvent(const HDate& date, uint32_t oid, HVector* args) {
    if (!IsAnyDateKey(date) && !date.IsValid()) return 0;
    const int32_t count = CountOf(args);
    HDatabase* database = GetDatabase();
    if (HSpotItem* item = m_spot.FindItem(date, oid, nullptr); item != nullptr) {
        if (count < 2) return 0;
        const EventArgs e = ReadArgs(args, count == 2 ? Form::kDateTimes : Form::kOneDay);
        HPersist* event = hbtree::FetchItemObject(item, database);
        if (event == nullptr) return 0;
        RequireScheduleEvent(event);
        const uint32_t itemOID = item->oid;
        const HDateTime oldStart = item->start;
        const HDateTime oldEnd = item->end;
        HPersist* out = nullptr;
        if (!m_spot.TakeOut(date, itemOID, &out)) return 0;
        if (out == nullptr) out = event;
        // A refused move puts the old item back as it was.
        auto restore = [&] {
            HSpotItem* back = m_spot.MakeItem(out);
            back->start = oldStart;
            back->end = oldEnd;
            m_spot.AddItem(back);
            SetModified();
        };
        if (!CanMoveEvent(date, e.start, e.end, out)) {
            restore();
            return 0;
        }
        try {
            AddSpotItem(e.start, e.end, out);
        } catch (...) {
            restore();
            throw;
        }
        return 1;
    }
    HRegularItem* item = m_regular.FindItem(date, oid, nullptr);
    if (item == nullptr || count < 6) return 0;
    const EventArgs e = ReadArgs(args, Form::kRepeating);
    HPersist* event = hbtree::FetchItemObject(item, database);
    if (event == nullptr) return 0;
    RequireScheduleEvent(event);
    const HRegularItem old = *item;
    HPersist* out = nullptr;
    if (!m_regular.TakeOut(date, old.oid, &out)) return 0;
    if (out == nullptr) out = event;
    try {
        AddRegularItem(e.repeatStart, e.repeatEnd, e.startTime, e.endTime, e.kind, e.value, out);
    } catch (...) {
        PutBackRegularItem(m_regular, old, out);
        SetModified();
        throw;
    }
    return 1;
}

int32_t HCalendarMap::EndRepeat(const HDate& date, uint32_t oid, const HDate& end) {
    if (!date.IsValid() || !end.IsValid()) HTHROW(HServerException, 10401);
    HRegularItem* item = m_regular.FindItem(date, oid, nullptr);
    if (item == nullptr) return 0;
    HDatabase* database = GetDatabase();
    HPersist* event = hbtree::FetchItemObject(item, database);
    RequireScheduleEvent(event);
    // Whether an occurrence is left up to the new end: at most 31 dates
    // from the repeat start are tested.
    bool remains = true;
    if (item->repeatStart.IsValid()) {
        HDate day = item->repeatStart;
        for (int32_t i = 0; i < 31; ++i) {
            if (day.Compare(end) > 0) {
                remains = false;
                break;
            }
            if (item->OccursOn(database, day)) break;
            if (!day.NextDay()) break;
        }
    }
    if (!remains) return m_regular.RemoveEntry(DateValue(date), oid);
    const HRegularItem old = *item;
    HPersist* out = nullptr;
    if (!m_regular.TakeOut(date, old.oid, &out)) return 0;
    if (out == nullptr) out = event;
    if (out == nullptr) return 0;
    try {
        AddRegularItem(old.repeatStart, end, old.start.time, old.end.time, old.kind, old.value,
                       out);
    } catch (...) {
        PutBackRegularItem(m_regular, old, out);
        SetModified();
        throw;
    }
    return 1;
}

// --- Exception dates --------------------------------------------------------

int32_t HCalendarMap::AddException(const HDate& date, uint32_t oid, const HDate& exception) {
    if (!date.IsValid() || !exception.IsValid()) HTHROW(HServerException, 10401);
    HRegularItem* item = m_regular.FindItem(date, oid, nullptr);
    if (item == nullptr) return 0;
    HPersist* event = hbtree::FetchItemObject(item, GetDatabase());
    if (event == nullptr) return 0;
    RequireScheduleEvent(event);
    HObject* list = event->GetObject("Exception");
    HVector* dates = AsVector(list);
    if (list != nullptr && dates != nullptr) {
        const int32_t n = dates->GetCount();
        for (int32_t i = 0; i < n; ++i) {
            const HValue& value = dates->GetAt(i);
            if (value.GetType() == HValue::TYPE_DATE && value.GetDate().Compare(date) == 0)
                return 0;
        }
    } else {
        HPersist* made = GetDatabase() == nullptr ? nullptr : GetDatabase()->CreateObject("Items");
        dates = AsVector(made);
        if (made == nullptr || dates == nullptr || event->SetObject("Exception", made) == 0) {
            HTHROW(HServerException, 101);
        }
    }
    dates->Add(DateValue(date));
    return 1;
}

int32_t HCalendarMap::CopyExceptions(const HValue& date, uint32_t oid, const HDate& fromDate,
                                     const HDate& toDate, HVector* values) {
    HObject* wrapper = LookupItem(date, oid);
    if (wrapper == nullptr) return 0;
    RequireScheduleEvent(m_wrapper.GetEvent());
    const HDate start = wrapper->GetValue("SetDate").GetDate();
    const HDate end = wrapper->GetValue("EndDate").GetDate();
    HDate from = fromDate;
    HDate to = toDate;
    if (!from.IsValid() || from.Compare(start) < 0) from = start;
    if (!from.IsValid()) return 0;
    if (!to.IsValid() || (end.IsValid() && to.Compare(end) > 0)) to = end;
    HVector* dates = AsVector(wrapper->GetObject("Exception"));
    if (dates == nullptr || values == nullptr) return 1;
    const int32_t n = dates->GetCount();
    for (int32_t i = 0; i < n; ++i) {
        const HValue value = dates->GetAt(i);
        if (value.GetType() != HValue::TYPE_DATE) continue;
        const HDate& d = value.GetDate();
        if (d.Compare(from) >= 0 && (!to.IsValid() || d.Compare(to) <= 0)) values->Add(value);
    }
    return 1;
}

int32_t HCalendarMap::PruneExceptions(const HValue& date, uint32_t oid) {
    HObject* wrapper = LookupItem(date, oid);
    if (wrapper == nullptr) return 0;
    RequireScheduleEvent(m_wrapper.GetEvent());
    const HDate start = wrapper->GetValue("SetDate").GetDate();
    const HDate end = wrapper->GetValue("EndDate").GetDate();
    HVector* dates = AsVector(wrapper->GetObject("Exception"));
    if (dates == nullptr) return 1;
    for (int32_t i = dates->GetCount() - 1; i >= 0; --i) {
        const HValue& value = dates->GetAt(i);
        if (value.GetType() != HValue::TYPE_DATE) continue;
        const HDate d = value.GetDate();
        if (d.Compare(start) < 0 || (end.IsValid() && d.Compare(end) > 0)) dates->RemoveAt(i);
    }
    return 1;
}

// --- Purge ------------------------------------------------------------------

int32_t HCalendarMap::PurgeBefore(const HDate& date) {
    if (!date.IsValid()) return 0;
    int32_t removed = 0;
    HDate spotDay = ResumeDay(date, false);
    HDate regularDay = ResumeDay(date, true);
    PurgeSpot(date, removed, spotDay);
    if (removed < kMaxPurgeRemovals) PurgeRegular(date, removed, regularDay);
    NoteResume(date, spotDay, regularDay);
    return 1;
}

HDate HCalendarMap::ResumeDay(const HDate& date, bool regular) const {
    const PurgeResume& r = m_purgeResume;
    if (r.date.Compare(date) != 0 || r.treeStamp != GetTreeStamp() ||
        r.changes != odb_changes::GetCount()) {
        return HDate();
    }
    return regular ? r.regularDay : r.spotDay;
}

void HCalendarMap::NoteResume(const HDate& date, const HDate& spotDay, const HDate& regularDay) {
    m_purgeResume.date = date;
    m_purgeResume.spotDay = spotDay;
    m_purgeResume.regularDay = regularDay;
    m_purgeResume.treeStamp = GetTreeStamp();
    m_purgeResume.changes = odb_changes::GetCount();
}

// 1 when the call's removals are used up.
int32_t HCalendarMap::PurgeSpot(const HDate& date, int32_t& removed, HDate& at) {
    if (!m_spot.LoadRoot()) return 0;
    auto* root = dynamic_cast<HSpotNode*>(m_spot.GetRoot());
    if (root == nullptr) return 0;
    HDate day;
    WalkLeaves<HSpotNode, HSpotItem>(root, [&](HSpotItem* item) {
        if (!item->start.date.IsValid()) return false;
        day = item->start.date;
        return true;
    });
    if (at.IsValid() && day.IsValid() && at.Compare(day) > 0) day = at;
    // at: the day the walk stopped at; the purge date once the tree is done.
    auto stop = [&](const HDate& where) { at = where; };
    for (int32_t walked = 0; day.IsValid() && day.Compare(date) < 0 && walked < kMaxPurgeDays;
         ++walked) {
        m_collection.Clear(day);
        m_spot.CollectDay(m_collection.GetDayList(), day, &m_collection.GetSpotLeaves());
        m_collection.SetStamp(GetTreeStamp());
        std::vector<uint32_t> past;
        HPtrList& list = m_collection.GetDayList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HCalendarItem*>(list.GetNext(pos));
            if (item->start.date.Compare(date) < 0 && item->end.date.Compare(date) < 0) {
                past.push_back(item->oid);
            }
        }
        const HValue key = DateValue(day);
        for (uint32_t oid : past) {
            if (KeepOnPurge(key, oid) != 0) continue;
            if (!m_spot.RemoveEntry(key, oid)) continue;
            SetModified();
            if (++removed >= kMaxPurgeRemovals) {
                stop(day);
                return 1;
            }
        }
        // Every event covering the next days and begun by this day was
        // listed here already (deleted or kept): the next day with anything
        // new is the next day an event starts.
        if (!m_spot.LoadRoot()) break;
        root = dynamic_cast<HSpotNode*>(m_spot.GetRoot());
        if (root == nullptr) break;
        day = NextSpotStart(root, day);
    }
    // Walked to the purge date (or to no further item): nothing is left
    // before it; a walk cut short by its day limit resumes where it ended.
    stop(day.IsValid() && day.Compare(date) < 0 ? day : date);
    return 0;
}

namespace {

// A repeating event the purge may delete (its repetition ended before the
// purge date), as it was when the purge began: the tree's items go away
// with the events they name.
struct RepeatCandidate {
    HRegularItem rule;  // dates, kind, value and first-day mark only
    bool loadChecked = false;
    bool done = false;  // deleted, or kept by the calendar
};

// The first day from from on (within the repetition) on which the rule of
// item matches, or its repeat start when the first-day mark accepts it;
// not valid when there is none. A rule that matches at all matches again
// within 62 days (a day 31 from one 31st to the next at most).
HDate NextRuleDay(const HRegularItem& item, HDate from) {
    if (item.repeatStart.IsValid() && from.Compare(item.repeatStart) < 0) from = item.repeatStart;
    HDate marked;
    if (item.firstDay && item.repeatStart.IsValid() && item.repeatStart.Compare(from) >= 0 &&
        item.repeatStart.Compare(item.repeatEnd) <= 0) {
        marked = item.repeatStart;
    }
    HDate day = from;
    for (int32_t i = 0; i < 62 && day.IsValid() && day.Compare(item.repeatEnd) <= 0; ++i) {
        if (marked.IsValid() && day.Compare(marked) >= 0) break;
        if (item.MatchesKind(day)) return day;
        if (!day.NextDay()) break;
    }
    return marked;
}

}  // namespace

int32_t HCalendarMap::PurgeRegular(const HDate& date, int32_t& removed, HDate& at) {
    if (!m_regular.LoadRoot()) return 0;
    auto* root = dynamic_cast<HRegularNode*>(m_regular.GetRoot());
    if (root == nullptr) return 0;
    // Bounded repetitions come first, by repeat end: those ending before
    // date are the ones the purge may delete.
    HDate day;
    std::vector<RepeatCandidate> candidates;
    WalkLeaves<HRegularNode, HRegularItem>(root, [&](HRegularItem* item) {
        if (!day.IsValid() && item->repeatStart.IsValid()) day = item->repeatStart;
        if (!item->IsBounded() || item->repeatEnd.Compare(date) >= 0) return day.IsValid() != 0;
        RepeatCandidate candidate;
        candidate.rule = *item;
        candidate.rule.object = nullptr;
        candidates.push_back(std::move(candidate));
        return false;
    });
    if (candidates.empty() || !day.IsValid()) {
        at = date;
        return 0;
    }
    if (at.IsValid() && at.Compare(day) > 0) day = at;
    std::unordered_map<uint32_t, std::vector<size_t>> byOID;
    // The days the candidates may occur on next, earliest first. Days on
    // which none of them occurs hold nothing to delete and are passed over.
    using Due = std::pair<HDate, size_t>;
    auto later = [](const Due& a, const Due& b) { return a.first.Compare(b.first) > 0; };
    std::priority_queue<Due, std::vector<Due>, decltype(later)> due(later);
    for (size_t i = 0; i < candidates.size(); ++i) {
        byOID[candidates[i].rule.oid].push_back(i);
        const HDate next = NextRuleDay(candidates[i].rule, day);
        if (next.IsValid()) due.emplace(next, i);
    }
    HDatabase* database = GetDatabase();
    for (int32_t walked = 0; !due.empty() && walked < kMaxPurgeDays; ++walked) {
        day = due.top().first;
        if (day.Compare(date) >= 0) break;
        std::vector<size_t> today;
        while (!due.empty() && due.top().first.Compare(day) == 0) {
            today.push_back(due.top().second);
            due.pop();
        }
        m_collection.Clear(day);
        m_regular.CollectDay(m_collection.GetDayList(), day, 1, &m_collection.GetRegularLeaves());
        m_collection.SetStamp(GetTreeStamp());
        std::vector<uint32_t> past;
        HPtrList& list = m_collection.GetDayList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HRegularItem*>(list.GetNext(pos));
            if (item->IsBounded() && item->repeatEnd.Compare(date) < 0) past.push_back(item->oid);
        }
        const HValue key = DateValue(day);
        for (uint32_t oid : past) {
            auto found = byOID.find(oid);
            RepeatCandidate* candidate = nullptr;
            if (found != byOID.end()) {
                for (size_t i : found->second) {
                    if (!candidates[i].done) {
                        candidate = &candidates[i];
                        break;
                    }
                }
            }
            // A kept event stays kept on the days after.
            if (found != byOID.end() && candidate == nullptr) continue;
            if (candidate != nullptr) candidate->done = true;
            if (KeepOnPurge(key, oid) != 0) continue;
            if (!m_regular.RemoveEntry(key, oid)) continue;
            SetModified();
            if (++removed >= kMaxPurgeRemovals) {
                at = day;
                return 1;
            }
        }
        // Candidates due today that were not listed: the day is one of
        // their exception dates (on to their next day), or their event does
        // not load (it occurs on no day).
        for (size_t i : today) {
            RepeatCandidate& c = candidates[i];
            if (c.done) continue;
            if (!c.loadChecked) {
                c.loadChecked = true;
                if (database == nullptr || database->Load(c.rule.oid) == nullptr) continue;
            }
            HDate from = day;
            if (!from.NextDay()) continue;
            const HDate next = NextRuleDay(c.rule, from);
            if (next.IsValid()) due.emplace(next, i);
        }
    }
    at = due.empty() || due.top().first.Compare(date) >= 0 ? date : due.top().first;
    return 0;
}
