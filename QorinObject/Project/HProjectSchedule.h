#ifndef QORINOBJECT_PROJECT_HPROJECTSCHEDULE_H_
#define QORINOBJECT_PROJECT_HPROJECTSCHEDULE_H_

// The schedule values of the project tree: the day counts of a record's bar
// over its view window, a task's status word, the rules that keep children
// inside their parent's dates and the tree filter that marks the rows a page
// shows. Today is the local date of the run's request time.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HObject;
class HProjectObject;

// The number of days d with from <= d <= to (inclusive) or from <= d < to;
// 0 when either date is not valid or to comes first.
int32_t CountDays(const HDate& from, const HDate& to, bool inclusive);

// The view window of a record: the first day of "ViewDate"'s month to the
// last day of the month "ViewMonth" - 1 months later (a "ViewMonth" below 2
// gives "ViewDate"'s own month). False when "ViewDate" is no valid date.
bool GetProjectViewWindow(HProjectObject* record, HDate& start, HDate& end);

// One of "PreSpan", "Span", "PostSpan", "RPreSpan", "RSpan", "RPostSpan"
// into out: the integer day count, or the empty value (nothing to draw).
void ComputeProjectSpan(HProjectObject* record, const char* name, HValue& out);

// A task's "Status": "Finish", "Late", "OK", or null for the empty value.
const char* GetProjectTaskStatus(HObject* task);

// True when start >= the record's "SetDate" and end <= its "EndDate".
bool IsWithinDates(HObject* record, const HDate& start, const HDate& end);

// Moves the dates of the node's descendants into the node's range, tasks
// before themes, down the whole tree. A tree that leads back into itself
// (corrupt parent links) raises HDatabaseException.
void ClampChildDates(HObject* node);

// Tree filter. User ID 0 = everyone; kind 0 all, 1 late tasks, 2 unfinished
// tasks, 3 finished tasks (any other kind as 0 for tasks). Sets the
// transient flags "Enable", "Child" and "Next" below the node and answers
// whether the node itself is shown. Creates missing "Tasks", "Themes" and
// "Members" relations.
bool FilterProjectNode(HObject* node, uint32_t userID, int32_t kind);

#endif  // QORINOBJECT_PROJECT_HPROJECTSCHEDULE_H_
