#ifndef QORINOBJECT_PERSONALTOOLS_HSCHEDULELINKS_H_
#define QORINOBJECT_PERSONALTOOLS_HSCHEDULELINKS_H_

// Schedule proposals in mail text, marked up for the mail page: the block
// between two equal marker lines is coloured green, and each "schedule:"
// line followed by a date line and a time line becomes a link to the
// schedule entry page with the date and times filled in. The event, company
// and participants named in the block are kept in the login user's
// Personal > "Mail" > "LinkageSchedule" ("Event", "Company", "Partners").
//
// The mail text comes from outside: it is HTML-escaped ("<", ">", '"' and
// "'"; "&" kept) before the markup is added, so no element or attribute of
// the page can come from it. Values are read from the unescaped lines.

#include <cstdint>

#include "VESKTools/HString.h"

// Line markers (Shift_JIS, 11 bytes each: date, time, event, company,
// participants) and the bytes a marker takes at the start of a line.
extern const char* const kScheduleDateMarker;
extern const char* const kScheduleTimeMarker;
extern const char* const kScheduleEventMarker;
extern const char* const kScheduleCompanyMarker;
extern const char* const kSchedulePartnersMarker;
constexpr int32_t kScheduleMarkerLength = 11;

// head + "<font color=green>" + the marked-up block + "</font>" + tail, every
// line feed as "<br>"; the empty text when the marker (compared with case)
// does not occur twice. `prefix` is placed as it is inside each link before
// its label; `extra` is appended to the link's query (quotes and angle
// brackets escaped, as it stands in an attribute).
HString LinkSchedulesInMail(const char* text, const char* marker, const char* prefix,
                            const char* extra);

// The block's lines, escaped, each followed by a line feed, a "schedule:"
// line replaced by its link; the last piece without a line feed is dropped.
// A malformed schedule makes no link at all: the block comes back escaped
// and otherwise unchanged. Event, company and participant lines seen are
// stored (StoreScheduleLinkage), also after a malformed schedule.
HString MarkUpScheduleLines(const char* middle, const char* prefix, const char* extra);

// Takes the first line of `rest` (up to its line feed, found Shift_JIS
// aware) onto `line` with trailing blanks (tab to carriage return, space)
// removed, and leaves the text after the line feed in `rest`: 1. Without a
// line feed all of `rest` is appended unchanged and `rest` emptied: 0.
int32_t ReadTextLine(HString& line, HString& rest);

// "&date=da.<year>.<month>.<day>" from a date line whose value (after the
// marker) is exactly 20 bytes with digits at 0-3, 6-7 and 10-11 (leading
// zeros kept); else the empty text.
HString ScheduleDateArgument(const char* line);
// "&sh=..&sm=..&eh=..&em=.." from a time line whose value is exactly 18
// bytes with digits at 0-1, 4-5, 10-11 and 14-15; a leading "0" is dropped
// ("09" gives 9, "00" gives 0); else the empty text.
HString ScheduleTimeArgument(const char* line);

// "Event" and "Company" replaced; "Partners" := the company (when not
// empty), then the participants split at ",": every piece before a comma
// (empty ones too), the piece after the last comma only when not empty.
// HServerException 10102 without a login.
void StoreScheduleLinkage(const char* event, const char* company, const char* participants);

#endif  // QORINOBJECT_PERSONALTOOLS_HSCHEDULELINKS_H_
