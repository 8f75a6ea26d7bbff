#ifndef QORINOBJECT_SCHEDULE_HTEMPORARYEVENTS_H_
#define QORINOBJECT_SCHEDULE_HTEMPORARYEVENTS_H_

// Booking the free periods a free-time search listed, and temporary
// (tentative) events. The candidates booked together as one temporary
// event carry "Temporary" 1, "Date" (their period's date), "TempEvents"
// (the object IDs of every candidate of the booking, their own included,
// in booking order) and "SearchType" "sor" when each was booked with one
// facility of several; they are found again by object ID in the Calendar
// root's relation "EventList", which the adding of one-off events fills.
// Confirming one candidate removes the others.

#include <cstdint>
#include <vector>

#include "VESKTools/HDate.h"

class HObject;

// The candidates of a temporary event, looked up in "EventList" (IDs not
// found are skipped): in "TempEvents" order, or with descendingIDs in
// descending object ID order. Empty for an event that is not temporary or
// has no "TempEvents", and when the Calendar root has no "EventList".
void CollectTemporaryEvents(HObject* event, std::vector<HObject*>& out, bool descendingIDs);

// Books the picked entries of the login user's "FreeTimes" (entry n is
// the values 4n..4n+3: facility ID or 0, date, start and end time), each
// as a one-off event with the users and the entry's facility (or every
// given facility for facility ID 0). A normal booking alerts and mails
// for every event; a temporary one alerts for the first only, marks the
// candidates and sends one mail of the candidate dates. The request
// argument "FirstDate" becomes the first entry's date. Answers the first
// event's object ID. HQorinException 14314 when nothing is picked or an
// entry number is not one of the list's entries (checked before any
// event is added); the refusals of the member check and of adding pass
// through.
uint32_t BookFreeTimes(const int32_t* picked, int32_t pickedCount, const char* word,
                       const char* detail, const char* memo, bool isPrivate, bool temporary,
                       const uint32_t* users, int32_t userCount, const uint32_t* facilities,
                       int32_t facilityCount, bool anyFacility);

// Keeps the candidate keptID of its temporary event and removes the other
// candidates from the shared calendar; the kept one becomes an ordinary
// event with a new "Version". With notify the confirmation alerts and mail
// go out. HServerException 501 without "EventList" or the candidate (or
// when it is not in the shared calendar under its "Date"),
// HQorinException 14317 for a candidate without "TempEvents"; from a web
// request the login user must be allowed to change the candidate.
void ConfirmTemporaryEvent(uint32_t keptID, bool notify);

// Changes the texts, privacy, partners (a null text leaves them) and
// company (below 1: removed) of every candidate of the temporary event
// whose occurrence is at date, stamps them and, for the first candidate
// dated today or later, sends the change notice and one change mail of
// the candidate dates. "FirstDate" becomes date. Answers eventID.
// HServerException 501 (no occurrence, no "EventList" or a candidate's
// occurrence missing) or 101 (no event behind the occurrence),
// HQorinException 14317 for an event without "TempEvents", and the
// refusals of the change check; candidates changed before a refusal stay
// changed in memory (the request is not committed).
uint32_t ModifyTemporaryEvent(const HDate& date, uint32_t eventID, const char* word,
                              const char* detail, const char* memo, bool isPrivate,
                              int32_t companyID, const char* partners);

#endif  // QORINOBJECT_SCHEDULE_HTEMPORARYEVENTS_H_
