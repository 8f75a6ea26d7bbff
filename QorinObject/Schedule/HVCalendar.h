#ifndef QORINOBJECT_SCHEDULE_HVCALENDAR_H_
#define QORINOBJECT_SCHEDULE_HVCALENDAR_H_

// The schedule's vCalendar 1.0 exchange of single events: the format's
// vocabulary, HVCalendarRecord (one event as the writer takes it and the
// reader gives it), the writer, and the decoders of date-time texts and of
// the loop code, the number of "X-VK-DTLOOP-START" that carries the banner
// flag and the repeat rule. The reader is in HVCalendarReader.h. All text is
// Shift_JIS; every line written ends with CR LF.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

class HValue;

// The constant texts of the format, shared by writer and reader.
namespace vcal {
inline constexpr char kPartType[] = "text/calendar";
inline constexpr char kFileName[] = "schedule.vcs";
inline constexpr char kCalendar[] = "VCALENDAR";
inline constexpr char kEvent[] = "VEVENT";
inline constexpr char kBegin[] = "BEGIN";
inline constexpr char kEnd[] = "END";
inline constexpr char kProdID[] = "PRODID";
inline constexpr char kVersion[] = "VERSION";
inline constexpr char kUID[] = "UID";
inline constexpr char kStamp[] = "DTSTAMP";
inline constexpr char kEventWord[] = "X-VK-EVENT";
inline constexpr char kSummary[] = "SUMMARY";
inline constexpr char kDescription[] = "DESCRIPTION";
inline constexpr char kStart[] = "DTSTART";
inline constexpr char kEndTime[] = "DTEND";
inline constexpr char kLoopStart[] = "X-VK-DTLOOP-START";
inline constexpr char kLoopEnd[] = "X-VK-DTLOOP-END";
inline constexpr char kClass[] = "CLASS";
inline constexpr char kAttendee[] = "ATTENDEE";
inline constexpr char kMailTo[] = "MAILTO";
inline constexpr char kTimeZone[] = "TZ";
inline constexpr char kProductText[] = "-//Brenla, Inc.//Brenla(R) Tamvik 8.0//JP";
inline constexpr char kVersionText[] = "1.0";
inline constexpr char kAttendeeParameters[] = "ROLE=REQ-PARTICIPANT;RSVP=TRUE";
inline constexpr char kCommonName[] = "CN";
inline constexpr char kPrivate[] = "PRIVATE";
inline constexpr char kPublic[] = "PUBLIC";
// Reader only.
inline constexpr char kBeginColon[] = "BEGIN:";
inline constexpr char kEndColon[] = "END:";
inline constexpr char kEncodingEquals[] = "ENCODING=";
inline constexpr char kEncodingName[] = "ENCODING";
inline constexpr char k7bit[] = "7bit";
inline constexpr char kBase64[] = "BASE64";
inline constexpr char kQuotedPrintable[] = "QUOTED-PRINTABLE";
inline constexpr char kValue[] = "VALUE";
inline constexpr char kDate[] = "DATE";
inline constexpr char kValueDate[] = "VALUE=DATE";
inline constexpr char kNoDate[] = "00000000";
inline constexpr char kTransferEncoding[] = "Content-Transfer-Encoding:";
inline constexpr char kTransfer7bit[] = "7bit";
inline constexpr char kTransferBase64[] = "base64";
inline constexpr char kTransferQuotedPrintable[] = "quoted-printable";
}  // namespace vcal

// Limits on received calendar text: no event of the schedule comes near
// them, and they keep a hostile part from costing unbounded memory or time.
// A content line (after soft breaks are joined) holds at most this many
// bytes; a longer one makes the whole text unreadable.
constexpr int32_t kVCalendarLineMax = 64 * 1024;
// A calendar block holds at most this many content lines.
constexpr int32_t kVCalendarPropertyMax = 1000;

// One event. The record does not own the member objects; a reader's name
// strings belong to the reader. Unset dates and times are HDate() and
// HTime().
struct HVCalendarRecord {
    HVCalendarRecord() = default;
    HVCalendarRecord(const HVCalendarRecord&) = delete;
    HVCalendarRecord& operator=(const HVCalendarRecord&) = delete;

    int32_t banner = 0;     // a date range without times
    int32_t repeating = 0;  // the event repeats
    int32_t eventID = 0;    // written as UID
    HString eventWord;      // the event's kind word
    HString detail;
    HString memo;  // may hold line breaks
    HDate stampDate;
    HTime stampTime;
    HDate startDate;
    HTime startTime;  // unset: all-day
    HDate endDate;
    HTime endTime;
    int32_t repeatKind = -1;  // repeat kind code 0-9; -1 none
    int32_t loopKind = -1;    // reader only: the fine kind of the loop code
    int32_t repeatValue = 0;  // weekday 0-6, or day of month (0: last day)
    int32_t hasRepeatEnd = 0;
    HDate repeatEndDate;
    int32_t isPrivate = 0;
    // Writer side: HObject* users answering "Name" and "Mail"; reader side:
    // attendee names as const char*.
    HPtrList members;
};

// Replaces `out` with the vCalendar text of the record (one VEVENT); 1.
int32_t WriteVCalendar(const HVCalendarRecord& record, HString& out);
// Appends ":" and the text to `line` when the text is empty, else
// ";ENCODING=QUOTED-PRINTABLE:" and the text's quoted-printable form.
void WriteVCalendarText(const HBaseString& text, HString& line);
// "schedule.vcs", the name of the attached file.
const char* GetScheduleVcsFileName();
// Replaces every CR LF pair of `text` by a backslash and "n".
void EscapeLineBreaks(HString& text);

// Reads "YYYYMMDDThhmmss" (15 characters, a 16th is not read),
// "00000000Thhmmss" (no date) or, with `dateOnly` (or a text holding
// "VALUE=DATE" and a colon before the date), "YYYYMMDD". 1 when the date
// (date only), the time (no date) or both are valid; then `out` holds them
// (the other part unset, seconds 0). Texts holding "-" (the extended form)
// and years outside 1970-9999 are refused.
int32_t ParseVCalendarDateTime(const char* text, HDateTime& out, int32_t dateOnly);

// The loop code decoders. A loop code is an integer value; the empty value
// stands for a missing code. `repeatClass` is the record's repeat kind,
// `loopKind` the fine kind, `repeatValue` the weekday or day of month (-1
// when the code names none). A missing code gives -1, -1, 0.
void DecodeLoopCode(const HValue& loopCode, int32_t& repeatClass, int32_t& loopKind,
                    int32_t& repeatValue);
int32_t DecodeLoopClass(const HValue& loopCode);
int32_t DecodeLoopKind(const HValue& loopCode);
// 1 for the code 1000.
int32_t IsBannerLoopCode(const HValue& loopCode);
// 1 for any present code but 1000.
int32_t IsRepeatLoopCode(const HValue& loopCode);
// 1 for "PRIVATE" in any case.
int32_t IsPrivateClass(const char* classText);

#endif  // QORINOBJECT_SCHEDULE_HVCALENDAR_H_
