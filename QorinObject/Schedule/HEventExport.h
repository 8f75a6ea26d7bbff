#ifndef QORINOBJECT_SCHEDULE_HEVENTEXPORT_H_
#define QORINOBJECT_SCHEDULE_HEVENTEXPORT_H_

// One shared-calendar event as vCalendar text, and the link query of the
// event of a received vCalendar part. The fields are gathered here into
// HEventExportFields; the vCalendar text itself is written and read by the
// vCalendar exchange code (HVCalendar.h, HVCalendarReader.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"

class HString;
class HSharedCalendarMap;
class HTarget;
class HVCalendarReader;
struct HVCalendarRecord;

struct HEventExportFields {
    int32_t banner = 0;
    uint32_t eventID = 0;
    int32_t stamp = 0;
    std::string eventWord;
    std::string detail;
    std::string memo;
    HDate startDate;
    HTime startTime;
    HDate endDate;
    HTime endTime;
    int32_t repeating = 0;
    // -1: no repeat rule; otherwise a repeat kind code.
    int32_t repeatKind = -1;
    int32_t repeatValue = 0;
    int32_t loopKind = -1;
    int32_t hasRepeatEnd = 0;
    HDate repeatEnd;
    int32_t isPrivate = 0;
    // Existing users only, in the event's list order.
    std::vector<HTarget*> members;
};

// The exchange record of the fields (members as user objects, the stamp
// as local date and time).
void FillVCalendarRecord(const HEventExportFields& fields, HVCalendarRecord& record);

// The repeat kind of a "Type" text: "day" 0, "weekday" 9, "week" 1,
// "1stweek" 3 ... "4thweek" 6, "lastweek" 7, "month" 8 (exact); -1 else.
int32_t ExportRepeatKind(const char* type);

// Gathers the event of oid at date in the shared calendar (eventID is the
// text's UID) and writes it as vCalendar text (WriteVCalendar's answer).
// HServerException 501: no such item, or its event does not load or has no
// "Users" list; HQorinException 14304: the login user may not see the
// private event; 14309: the event has no member.
int32_t ExportEventVCalendar(uint32_t eventID, uint32_t oid, const HDate& date, HString& out);
// Gathers the fields only (the steps before the writer).
void GatherEventFields(uint32_t eventID, uint32_t oid, const HDate& date,
                       HEventExportFields& fields);
// The same over a given shared calendar.
void GatherEventFields(HSharedCalendarMap* map, uint32_t eventID, uint32_t oid,
                       const HDate& date, HEventExportFields& fields);

// The reader of a received vCalendar part fills the fields (true when it
// could).
using HVCalendarRecordReader = std::function<bool(HEventExportFields&)>;
// out := "id=..&gid=..&date=da.Y.M.D&bdate=da.YYYY.M.D&RP=..&bn=.." for the
// login user; 1 when written, 0 without a login or a valid start date.
int32_t BuildEventLinkQuery(const HVCalendarRecordReader& reader, HString& out);
// The same for the event of an opened vCalendar reader (parsed here when
// it is not yet).
int32_t BuildEventLinkQuery(HVCalendarReader& reader, HString& out);

#endif  // QORINOBJECT_SCHEDULE_HEVENTEXPORT_H_
