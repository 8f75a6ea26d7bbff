#ifndef QORINOBJECT_SCHEDULE_HUSEREVENTSREMOVAL_H_
#define QORINOBJECT_SCHEDULE_HUSEREVENTSREMOVAL_H_

// Removal of a deleted user's schedule data: the events of the shared
// calendar that belong to that user alone, with what refers to them (the
// report drafted from the event, the event's follow entry in the message
// pool, the user's notice read marks and follow notices). The shared
// calendar may hold very many events, so the removal runs in steps bounded
// in count and time; every batch is committed before the next begins, and
// a step hands back a cursor from which the next step goes on. A run that
// is killed loses at most the batch under way; a new removal from the
// start finishes the job, as removed events are gone and kept ones are
// kept again.
//
// Cursor (owned by the caller):
//   phase         0 one-off events ("Spot" tree), 1 repeating events
//                 ("Regular" tree)
//   resume key    the key of the last event kept: its "SetTime" (one-off)
//                 or "SetDate" (repeating); the empty value at the start
//   resume event  that event's object ID; 0 at the start

#include <cstdint>
#include <functional>

#include "VESKTools/HValue.h"

class HDatabase;

// Events examined between two commits at most, and seconds one step may run.
inline constexpr int32_t kUserEventsBatch = 101;
inline constexpr int32_t kUserEventsStepSeconds = 180;

// One step of the removal of userID's events. HQorinException 14307 when
// the user is not in the system's "Users". Answers the resume event after
// the step: 0 when both phases ran to their end. A step that ran out of
// time before it kept any event also answers the resume event it was given
// (possibly 0): *finished (when given) tells whether both phases are done.
// Errors of commits (HServerException 403) and of the database layer pass
// through; the cursor then stands at the last committed batch.
uint32_t RemoveUserEventsStep(uint32_t userID, int32_t& phase, uint32_t& resumeEvent,
                              HValue& resumeKey, bool* finished = nullptr);

// The user's links to one event: each of the user's notices of the event
// ("NotifyEvents" of the user's calendar entry) is marked read in the
// personal "Read" record at the request time; then the user's follow
// notices of the event are cleared and moved to "FollowNotifyRecycles".
// personal: the handle another user's personal database is opened into
// (the caller commits and closes it). Without a personal database only
// the notices are looked at. 0 for a zero user or event ID, else 1.
int32_t RemoveUserEventLinks(uint32_t userID, uint32_t eventID, HDatabase* personal);

// Runs steps from the start until both phases are done: the schedule's part
// of removing a user, registered with the command system.
void RemoveUserEvents(uint32_t userID);

// Test seam: called after each event a step examined (a test moves the
// clock past the deadline or kills the process there). Empty by default.
std::function<void()>& UserEventsRemovalProbe();

#endif  // QORINOBJECT_SCHEDULE_HUSEREVENTSREMOVAL_H_
