#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWPURGE_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWPURGE_H_

// The bounded purge of old requests and of the deleted forms that were kept
// only for them. The administration calls it again while it reports "more";
// each call continues with the oldest requests that remain.
//
// Limits of one call: at most 9,999 requests looked at; collecting stops 10
// seconds and deleting 60 seconds after the first purge call of the current
// request (the system object's run); the workflow database is committed
// after every 101 deletions, so a purge cut short keeps what it deleted.

#include <cstdint>

class HValue;

// Deletes the sent requests (those with "Status") of the form (-1: of every
// form) dated before the date, oldest first, then removes the forms marked
// deleted that no request uses any more. more (may be null) is set when
// requests may remain. Answers 1.
// HWorkFlowException 16329 for form 0 and 16308 for a user who may not
// manage the form (on a web request; 10102 without login); HServerException
// 10204 without date, 405 when the workflow database is not open, 501 when
// the form list cannot be walked or the form is not in it.
int32_t PurgeWorkFlowWorks(int32_t formID, const HValue& date, int32_t* more);

// Forgets the time limits (the system object's close calls this), so that
// the next request's purge starts afresh.
void ResetWorkFlowPurgeLimits();

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWPURGE_H_
