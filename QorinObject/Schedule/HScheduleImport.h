#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEIMPORT_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEIMPORT_H_

// The import of schedule rows: one one-off event per row of text fields
// (field 0 unused; 1 start date "Y/M/D"; 2 start time "h:m", may be
// empty; 3 end date; 4 end time; 5 event word; 6 detail; 7 memo; 8 the
// name of a user or, when no user has it, of a group). The event is made
// in that user's (or group's) name: the user or group object stands in as
// the login user while the event is added.

#include <cstdint>

class HStringList;

// Answers 0 (added, or skipped for flag 0 or a name of nobody), 10401 for
// a bad date, 10404 for a bad time. From a web request an administrator
// imports for anybody, any other user only for members whose calendars he
// may write into (the refusals of that check are thrown).
int32_t ImportEventRow(const HStringList& row, int32_t flag);

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEIMPORT_H_
