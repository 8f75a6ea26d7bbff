/*
 * Turns the dates of project records into what a schedule page shows. ComputeProjectSpan cuts
 * planned or actual dates to the view window from GetProjectViewWindow and counts days with
 * CountDays. GetProjectTaskStatus derives a task's word from its finish, late mark and dates, and
 * FilterProjectNode uses it to flag the visible rows of a tree. ClampChildDates walks the same
 * tree to pull children into their parent's range. Both tree walks recurse through themes and hand
 * one TreeWalkGuard down the whole recursion.
 */
#include "QorinObject/Project/HProjectSchedule.h"

#include <unordered_set>

#include "QorinObject/Project/HProjectModel.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HDate.h"
#include "odb/HDatabaseException.h"
#include "server/HObjectPath.h"

using namespace project_detail;

namespace {

// Days since 1970-01-01 of a valid Gregorian date.
int64_t DayNumber(const HDate& date) { return HDaysFromCivil(date.year, date.month, date.day); }

// The unset year and the month range are ruled out before IsValid is asked, so CountDays and the
// view window do calendar work on checked dates alone.
bool IsRealDate(const HDate& date) {
    return date.year != HDate::kUnsetYear && date.month >= 1 && date.month <= 12 &&
           date.IsValid() != 0;
}

const HDate& Later(const HDate& a, const HDate& b) { return a.Compare(b) >= 0 ? a : b; }
const HDate& Earlier(const HDate& a, const HDate& b) { return a.Compare(b) <= 0 ? a : b; }

void SetCount(HValue& out, int32_t days) { out.SetInt(days); }

// The planned or actual spans of one record: before, during and after the
// range [first, last] within the window [vs, ve].
void PreSpan(const HDate& first, const HDate& vs, const HDate& ve, HValue& out) {
    // At or before the window's first day there is no gap to draw, so out keeps the empty value
    // set by ComputeProjectSpan. For the window 1 to 30 April, a start on 10 April gives 9 days
    // and a start in May gives the full 30.
    if (first.Compare(vs) <= 0) return;
    if (first.Compare(ve) > 0) return SetCount(out, CountDays(vs, ve, true));
    SetCount(out, CountDays(vs, first, false));
}

void MidSpan(const HDate& first, const HDate& last, const HDate& vs, const HDate& ve,
             HValue& out) {
    // A range wholly outside the window leaves out empty. Otherwise both ends are cut to the
    // window and counted inclusively: 10 to 20 April gives 11, and 10 April to 5 May gives 21 in
    // an April window.
    if (last.Compare(vs) < 0 || first.Compare(ve) > 0) return;
    SetCount(out, CountDays(Later(vs, first), Earlier(ve, last), true));
}

void PostSpan(const HDate& last, const HDate& vs, const HDate& ve, HValue& out) {
    // The last day itself belongs to MidSpan, so counting is exclusive: an end on 20 April leaves
    // 10 days of April. With a start on 10 April the three spans are 9 + 11 + 10 = 30, exactly the
    // window.
    if (last.Compare(ve) >= 0) return;
    if (last.Compare(vs) >= 0) return SetCount(out, CountDays(last, ve, false));
    SetCount(out, CountDays(vs, ve, true));
}

HDate ViewDateOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATE || value.GetType() == HValue::TYPE_DATETIME ||
        value.GetType() == HValue::TYPE_TIMESTAMP) {
        return value.GetDate();
    }
    return HDate();
}

// Off is stored as the empty value, not as a false one, so a reader can test the flag with
// IsEmpty.
void SetFlag(HObject* object, const char* name, bool on) {
    object->SetValue(name, on ? HValue::True : HValue::Empty);
}

// The existing or new one-to-many relation of the tree (back link "Parent").
HCollection* TreeRelation(HObject* node, const char* name) {
    return AsCollection(GetOrCreateRelation(node, name, kOneToMany, "Parent", "Relation"));
}

bool HasMember(HObject* task, uint32_t userID) {
    HCollection* members =
        AsCollection(GetOrCreateRelation(task, "Members", kManyToMany, "Tasks", "Relation"));
    bool found = false;
    // The callback's false ends the walk at the first hit, which also keeps found from being
    // overwritten by a later entry.
    WalkCollection(members, [&](HObject* entry) {
        found = entry->GetValue("UID").GetDWord() == userID;
        return !found;
    });
    return found;
}

bool TaskPasses(HObject* task, uint32_t userID, int32_t kind) {
    if (userID != 0 && !HasMember(task, userID)) return false;
    switch (kind) {
        case 1: {
            const char* status = GetProjectTaskStatus(task);
            // The status may be null for a task that is not yet due to start, so null is ruled out
            // before the word is compared.
            return status != nullptr && Is(status, "Late");
        }
        case 2: return task->GetValue("Finish").IsEmpty();
        case 3: return !task->GetValue("Finish").IsEmpty();
        default: return true;
    }
}

// Each date is moved to the nearer edge of the range. In a range of 1 to 30 April, a child of 20
// March to 10 May becomes 1 to 30 April, and one of 5 to 10 May shrinks to the single day 30
// April.
void MoveInto(HObject* child, const HValue& first, const HValue& last) {
    const HValue setDate(child->GetValue("SetDate"));
    if (setDate.Compare(first) < 0) {
        child->SetValue("SetDate", first);
    } else if (setDate.Compare(last) > 0) {
        child->SetValue("SetDate", last);
    }
    const HValue endDate(child->GetValue("EndDate"));
    if (endDate.Compare(last) > 0) {
        child->SetValue("EndDate", last);
    } else if (endDate.Compare(first) < 0) {
        child->SetValue("EndDate", first);
    }
}

void Clamp(HObject* node, TreeWalkGuard& guard) {
    guard.Enter(node);
    const HValue first(node->GetValue("SetDate"));
    const HValue last(node->GetValue("EndDate"));
    WalkCollection(AsCollection(RelationOf(node, "Tasks")), [&](HObject* task) {
        MoveInto(task, first, last);
        return true;
    });
    WalkCollection(AsCollection(RelationOf(node, "Themes")), [&](HObject* theme) {
        MoveInto(theme, first, last);
        // The theme's own dates are moved first, because the recursive call reads them as the
        // range for the next level.
        Clamp(theme, guard);
        return true;
    });
}

bool Filter(HObject* node, uint32_t userID, int32_t kind, TreeWalkGuard& guard) {
    guard.Enter(node);
    HObject* lastShown = nullptr;
    // Tasks and themes form one chain of shown siblings. A row gets "Next" only once a later
    // sibling is shown, and the last one has it cleared after both walks.
    auto show = [&](HObject* child) {
        if (lastShown != nullptr) SetFlag(lastShown, "Next", true);
        lastShown = child;
    };
    WalkCollection(TreeRelation(node, "Tasks"), [&](HObject* task) {
        if (!TaskPasses(task, userID, kind)) {
            SetFlag(task, "Enable", false);
            return true;
        }
        show(task);
        SetFlag(task, "Enable", true);
        return true;
    });
    WalkCollection(TreeRelation(node, "Themes"), [&](HObject* theme) {
        if (Filter(theme, userID, kind, guard)) show(theme);
        return true;
    });
    // One shown descendant is enough to show the node, whatever its own dates say, so that the
    // path down to a matching task stays visible.
    if (lastShown != nullptr) {
        SetFlag(lastShown, "Next", false);
        SetFlag(node, "Child", true);
        SetFlag(node, "Enable", true);
        return true;
    }
    SetFlag(node, "Child", false);
    bool shown = true;
    // A node with no shown child is judged by itself: hidden for a single user or for late tasks,
    // shown for kind 2 while its end date is today or later, and for kind 3 once that date has
    // passed.
    if (userID != 0) {
        shown = false;
    } else if (kind == 1) {
        shown = false;
    } else if (kind == 2) {
        shown = DateOf(node->GetValue("EndDate")).Compare(Today()) >= 0;
    } else if (kind == 3) {
        shown = DateOf(node->GetValue("EndDate")).Compare(Today()) < 0;
    }
    if (!shown) SetFlag(node, "Enable", false);
    return shown;
}

}  // namespace

int32_t CountDays(const HDate& from, const HDate& to, bool inclusive) {
    if (!IsRealDate(from) || !IsRealDate(to)) return 0;
    // From 10 to 20 April the difference is 10, or 11 when inclusive. A reversed pair gives zero
    // or less and is answered as 0.
    const int64_t days = DayNumber(to) - DayNumber(from) + (inclusive ? 1 : 0);
    return days > 0 ? static_cast<int32_t>(days) : 0;
}

bool GetProjectViewWindow(HProjectObject* record, HDate& start, HDate& end) {
    const HDate view = ViewDateOf(record->GetViewDate());
    if (!IsRealDate(view)) {
        start = HDate();
        end = HDate();
        return false;
    }
    start = HDate(view.year, view.month, 1);
    end = start;
    const int32_t months = record->GetViewMonth().GetInt();
    // Both dates stand on day 1 while months are added, a day that exists in each month; the
    // length of the final month is applied afterwards. A view date of 15 November with 3 months
    // gives 1 November to 31 January.
    for (int32_t i = 1; i < months; ++i) end.NextMonth(1);
    end.day = static_cast<decltype(end.day)>(end.GetDaysInMonth());
    return true;
}

void ComputeProjectSpan(HProjectObject* record, const char* name, HValue& out) {
    out.SetEmpty();
    HDate vs;
    HDate ve;
    GetProjectViewWindow(record, vs, ve);
    if (Is(name, "PreSpan")) return PreSpan(DateOf(record->GetValue("SetDate")), vs, ve, out);
    if (Is(name, "Span")) {
        return MidSpan(DateOf(record->GetValue("SetDate")), DateOf(record->GetValue("EndDate")),
                       vs, ve, out);
    }
    if (Is(name, "PostSpan")) return PostSpan(DateOf(record->GetValue("EndDate")), vs, ve, out);
    const HValue& startValue = record->GetValue("Start");
    const bool started = !startValue.IsEmpty();
    const HDate start = DateOf(startValue);
    const HValue& finishValue = record->GetValue("Finish");
    // A record that is started but not finished is drawn as running up to today.
    const HDate finish = finishValue.IsEmpty() ? Today() : DateOf(finishValue);
    if (Is(name, "RPreSpan")) {
        // Without a start the whole window counts as the time before it, and the other two actual
        // spans stay empty.
        if (!started) return SetCount(out, CountDays(vs, ve, true));
        return PreSpan(start, vs, ve, out);
    }
    if (!started) return;
    if (Is(name, "RSpan")) return MidSpan(start, finish, vs, ve, out);
    if (Is(name, "RPostSpan")) return PostSpan(finish, vs, ve, out);
}

const char* GetProjectTaskStatus(HObject* task) {
    // The order decides: a finish outranks a late mark, and a missing or past end date makes even
    // a started task late. With today 10 April, an unstarted task set for 12 April has no status,
    // while one set for 8 April is "Late".
    if (!task->GetValue("Finish").IsEmpty()) return "Finish";
    if (!task->GetValue("Late").IsEmpty()) return "Late";
    const HValue today(Today());
    const HValue& endDate = task->GetValue("EndDate");
    if (endDate.IsEmpty() || endDate.Compare(today) < 0) return "Late";
    if (!task->GetValue("Start").IsEmpty()) return "OK";
    if (task->GetValue("SetDate").Compare(today) >= 0) return nullptr;
    return "Late";
}

bool IsWithinDates(HObject* record, const HDate& start, const HDate& end) {
    return start.Compare(DateOf(record->GetValue("SetDate"))) >= 0 &&
           end.Compare(DateOf(record->GetValue("EndDate"))) <= 0;
}

void ClampChildDates(HObject* node) {
    if (node == nullptr) return;
    TreeWalkGuard guard;
    Clamp(node, guard);
}

bool FilterProjectNode(HObject* node, uint32_t userID, int32_t kind) {
    if (node == nullptr) return false;
    TreeWalkGuard guard;
    return Filter(node, userID, kind, guard);
}
