#ifndef QORINOBJECT_SCHEDULE_HTEMPORARYEVENTS_H_
#define QORINOBJECT_SCHEDULE_HTEMPORARYEVENTS_H_

// Temporary (tentative) events of the schedule: the candidates booked
// together carry "Temporary" 1 and "TempEvents", the object IDs of every
// candidate of the booking (their own included), and are found again by
// object ID in the Calendar root's relation "EventList". This file belongs
// to the schedule module; its booking and confirmation code extends it.

#include <vector>

class HObject;

// The candidates of a temporary event, looked up in "EventList" (IDs not
// found are skipped): in "TempEvents" order, or with descendingIDs in
// descending object ID order. Empty for an event that is not temporary or
// has no "TempEvents", and when the Calendar root has no "EventList"
// (which is never made here).
void CollectTemporaryEvents(HObject* event, std::vector<HObject*>& out, bool descendingIDs);

#endif  // QORINOBJECT_SCHEDULE_HTEMPORARYEVENTS_H_
