#include "QorinObject/Schedule/HVCalendar.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"

// The text written for one event (each line only under its condition):
//   BEGIN:VCALENDAR / PRODID / VERSION:1.0 / BEGIN:VEVENT / UID / DTSTAMP /
//   X-VK-EVENT / SUMMARY / DESCRIPTION / DTSTART / DTEND /
//   X-VK-DTLOOP-START / X-VK-DTLOOP-END / CLASS / ATTENDEE (per member) /
//   TZ / END:VEVENT / END:VCALENDAR
// Date-time values with a time are "YYYYMMDDThhmmss" followed by one space
// before the line end; peers of this format expect the space, so it stays.

namespace {

constexpr char kLineEnd[] = "\r\n";

void AppendFormat(HString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(HString& out, const char* format, ...) {
    HString piece;
    va_list args;
    va_start(args, format);
    piece.FormatV(format, args);
    va_end(args);
    out += piece;
}

bool IsDateSet(const HDate& date) { return date.IsValid() != 0; }
bool IsTimeSet(const HTime& time) { return time.IsValid() != 0; }

// "NAME:YYYYMMDDThhmm00 " and the line end.
void AppendDateTimeLine(HString& out, const char* name, const HDate& date, const HTime& time) {
    AppendFormat(out, "%s:%04d%02d%02dT%02d%02d00 %s", name, date.year, date.month, date.day,
                 time.hour, time.minute, kLineEnd);
}

// "NAME;VALUE=DATE:YYYYMMDD" and the line end.
void AppendDateLine(HString& out, const char* name, const HDate& date) {
    AppendFormat(out, "%s;%s:%04d%02d%02d%s", name, vcal::kValueDate, date.year, date.month,
                 date.day, kLineEnd);
}

void AppendTextLine(HString& out, const char* name, const HString& text) {
    if (text.IsEmpty()) return;
    HString line(name);
    WriteVCalendarText(text, line);
    line += kLineEnd;
    out += line;
}

void AppendStart(HString& out, const HVCalendarRecord& r) {
    const bool date = IsDateSet(r.startDate), time = IsTimeSet(r.startTime);
    if (date && time) {
        AppendDateTimeLine(out, vcal::kStart, r.startDate, r.startTime);
    } else if (date) {
        AppendDateLine(out, vcal::kStart, r.startDate);
    } else if (time) {
        AppendFormat(out, "%s:%sT%02d%02d00 %s", vcal::kStart, vcal::kNoDate, r.startTime.hour,
                     r.startTime.minute, kLineEnd);
    }
}

void AppendEnd(HString& out, const HVCalendarRecord& r) {
    const bool endDate = IsDateSet(r.endDate), endTime = IsTimeSet(r.endTime);
    if (r.banner != 0) {
        if (endDate) AppendDateLine(out, vcal::kEndTime, r.endDate);
        return;
    }
    if (endDate && endTime) {
        AppendDateTimeLine(out, vcal::kEndTime, r.endDate, r.endTime);
    } else if (endTime) {
        AppendDateTimeLine(out, vcal::kEndTime, r.startDate, r.endTime);
    } else if (endDate && IsTimeSet(r.startTime)) {
        AppendDateTimeLine(out, vcal::kEndTime, r.endDate, r.startTime);
    } else if (endDate) {
        AppendDateLine(out, vcal::kEndTime, r.endDate);
    }
}

// The loop code of a record that has one: 1000 for a banner, else by the
// repeat kind; "twoweek" (2) and unknown kinds have no code of their own
// and write the empty value, which peers read as a daily repetition.
void AppendLoopStart(HString& out, const HVCalendarRecord& r) {
    if (r.banner != 0) {
        AppendFormat(out, "%s:%d%s", vcal::kLoopStart, 1000, kLineEnd);
        return;
    }
    if (r.repeatKind == -1) return;
    HString code;
    switch (r.repeatKind) {
        case 0:
            code = "0";
            break;
        case 1:
            code.Format("1%d", r.repeatValue);
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            code.Format("%d%d", r.repeatKind - 1, r.repeatValue);
            break;
        case 8:
            if (r.repeatValue == 0) {
                code = "199";
            } else {
                code.Format("1%02d", r.repeatValue);
            }
            break;
        case 9:
            code = "1";
            break;
        default:
            break;
    }
    AppendFormat(out, "%s:%s%s", vcal::kLoopStart, code.GetText(), kLineEnd);
}

// A text of a member for a parameter or value: CR and LF are dropped, and
// with `quoted` every double quote is doubled (the reader turns "" back
// into "). Written unchanged, a name or address holding them would end the
// line early and let the rest pass for properties of the event.
HString MemberText(const HValue& value, bool quoted) {
    const char* text = value.GetText();
    HString out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') continue;
        if (quoted && *p == '"') out += '"';
        out += *p;
    }
    return out;
}

void AppendAttendees(HString& out, const HVCalendarRecord& r) {
    for (HPosition pos = r.members.GetHeadPosition(); pos != nullptr;) {
        auto* member = static_cast<HObject*>(r.members.GetNext(pos));
        if (member == nullptr) continue;
        const HString name = MemberText(member->GetValue("Name"), true);
        if (name.IsEmpty()) continue;
        AppendFormat(out, "%s;", vcal::kAttendee);
        AppendFormat(out, "%s=\"%s\";%s:", vcal::kCommonName, name.GetText(),
                     vcal::kAttendeeParameters);
        const HString mail = MemberText(member->GetValue("Mail"), false);
        if (!mail.IsEmpty()) AppendFormat(out, "%s:%s", vcal::kMailTo, mail.GetText());
        out += kLineEnd;
    }
}

// The local offset of the current time as "+hh:mm" or "-hh:mm". The sign
// is taken from the whole offset, so that a zone less than an hour west of
// UTC is written "-00:30" rather than with a negative minute count.
void AppendTimeZone(HString& out) {
    const int32_t offset = HGetLocalUTCOffset(HGetCurrentTime());
    const int32_t magnitude = offset < 0 ? -offset : offset;
    AppendFormat(out, "%s:%c%02d:%02d%s", vcal::kTimeZone, offset < 0 ? '-' : '+',
                 magnitude / 3600, magnitude % 3600 / 60, kLineEnd);
}

// Reads `count` decimal digits at text[p]; -1 when one is not a digit.
int32_t Digits(const char* text, size_t p, int32_t count) {
    int32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char c = text[p + static_cast<size_t>(i)];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct LoopDecoding {
    int32_t repeatClass = -1;
    int32_t loopKind = -1;
    int32_t repeatValue = 0;
};

LoopDecoding Decode(const HValue& loopCode) {
    LoopDecoding d;
    if (loopCode.GetType() == HValue::TYPE_EMPTY) return d;
    const int32_t code = loopCode.GetInt();
    d.repeatValue = -1;
    if (code == 0) {
        d.repeatClass = d.loopKind = 0;
    } else if (code == 1) {
        d.repeatClass = d.loopKind = 9;
    } else if (code >= 101) {
        // The banner code 1000 falls here too: class and kind 8, no value.
        d.repeatClass = d.loopKind = 8;
        if (code <= 131) d.repeatValue = code - 100;
        if (code == 199) d.repeatValue = 0;
    } else {
        d.repeatClass = 1;
        static const int32_t kKindOfTens[] = {-1, 1, 3, 4, 5, 6, 7};
        if (code >= 10 && code <= 69) {
            d.loopKind = kKindOfTens[code / 10];
            d.repeatValue = code % 10;
        }
    }
    return d;
}

}  // namespace

void WriteVCalendarText(const HBaseString& text, HString& line) {
    if (text.IsEmpty()) {
        line += ":";
        line += text.GetText();
        return;
    }
    line += ";";
    line += vcal::kEncodingEquals;
    line += vcal::kQuotedPrintable;
    line += ":";
    MimeBuffer encoded;
    MimeBufferInit(&encoded);
    if (MimeEncodeQuotedPrintable(&encoded, text.GetText()) != 0 && encoded.data != nullptr) {
        line.AppendChars(reinterpret_cast<const char*>(encoded.data),
                         static_cast<int32_t>(encoded.length));
    }
    MimeBufferFree(&encoded);
}

int32_t WriteVCalendar(const HVCalendarRecord& r, HString& out) {
    out.Format("%s:%s%s", vcal::kBegin, vcal::kCalendar, kLineEnd);
    AppendFormat(out, "%s:%s%s", vcal::kProdID, vcal::kProductText, kLineEnd);
    AppendFormat(out, "%s:%s%s", vcal::kVersion, vcal::kVersionText, kLineEnd);
    AppendFormat(out, "%s:%s%s", vcal::kBegin, vcal::kEvent, kLineEnd);
    AppendFormat(out, "%s:%d%s", vcal::kUID, r.eventID, kLineEnd);
    AppendFormat(out, "%s:%04d%02d%02dT%02d%02d%02d %s", vcal::kStamp, r.stampDate.year,
                 r.stampDate.month, r.stampDate.day, r.stampTime.hour, r.stampTime.minute,
                 r.stampTime.second, kLineEnd);
    AppendTextLine(out, vcal::kEventWord, r.eventWord);
    AppendTextLine(out, vcal::kSummary, r.detail);
    AppendTextLine(out, vcal::kDescription, r.memo);
    AppendStart(out, r);
    AppendEnd(out, r);
    AppendLoopStart(out, r);
    if (r.hasRepeatEnd != 0 && IsDateSet(r.repeatEndDate)) {
        AppendFormat(out, "%s:%04d%02d%02dT000000 %s", vcal::kLoopEnd, r.repeatEndDate.year,
                     r.repeatEndDate.month, r.repeatEndDate.day, kLineEnd);
    }
    AppendFormat(out, "%s:%s%s", vcal::kClass, r.isPrivate != 0 ? vcal::kPrivate : vcal::kPublic,
                 kLineEnd);
    AppendAttendees(out, r);
    AppendTimeZone(out);
    AppendFormat(out, "%s:%s%s", vcal::kEnd, vcal::kEvent, kLineEnd);
    AppendFormat(out, "%s:%s%s", vcal::kEnd, vcal::kCalendar, kLineEnd);
    return 1;
}

const char* GetScheduleVcsFileName() { return vcal::kFileName; }

void EscapeLineBreaks(HString& text) { text.Replace("\r\n", 2, "\\n", 2); }

int32_t ParseVCalendarDateTime(const char* text, HDateTime& out, int32_t dateOnly) {
    if (text == nullptr || std::strchr(text, '-') != nullptr) return 0;
    const size_t length = std::strlen(text);
    size_t p = 0;
    bool onlyDate = dateOnly != 0;
    if (!onlyDate && length != 15 && length != 16) {
        HString upper(text);
        upper.MakeUpper();
        const char* colon = std::strchr(text, ':');
        if (upper.Find(vcal::kValueDate) < 0 || colon == nullptr) return 0;
        p = static_cast<size_t>(colon - text) + 1;
        onlyDate = true;
    }
    HDateTime result;
    const bool hasDate = !(length >= 8 && std::strncmp(text, vcal::kNoDate, 8) == 0);
    if (hasDate) {
        if (length < p + 8) return 0;
        const int32_t year = Digits(text, p, 4);
        const int32_t month = Digits(text, p + 4, 2);
        const int32_t day = Digits(text, p + 6, 2);
        // Dates are computed arithmetically: years up to 9999 are as good
        // as those before 2038.
        if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
        result.date = HDate(year, month, day);
    }
    p += 9;
    if (!onlyDate) {
        if (length < p + 4) return 0;
        const int32_t hour = Digits(text, p, 2);
        const int32_t minute = Digits(text, p + 2, 2);
        if (hour < 0 || hour > 24 || minute < 0 || minute > 60) return 0;
        result.time = HTime(hour, minute, 0, 0);
    }
    const int32_t valid = onlyDate   ? result.date.IsValid()
                          : !hasDate ? result.time.IsValid()
                                     : result.IsValid();
    if (valid == 0) return 0;
    out = result;
    return 1;
}

void DecodeLoopCode(const HValue& loopCode, int32_t& repeatClass, int32_t& loopKind,
                    int32_t& repeatValue) {
    const LoopDecoding d = Decode(loopCode);
    repeatClass = d.repeatClass;
    loopKind = d.loopKind;
    repeatValue = d.repeatValue;
}

int32_t DecodeLoopClass(const HValue& loopCode) { return Decode(loopCode).repeatClass; }

int32_t DecodeLoopKind(const HValue& loopCode) { return Decode(loopCode).loopKind; }

int32_t IsBannerLoopCode(const HValue& loopCode) {
    return loopCode.GetType() != HValue::TYPE_EMPTY && loopCode.GetInt() == 1000 ? 1 : 0;
}

int32_t IsRepeatLoopCode(const HValue& loopCode) {
    return loopCode.GetType() != HValue::TYPE_EMPTY && loopCode.GetInt() != 1000 ? 1 : 0;
}

int32_t IsPrivateClass(const char* classText) {
    return classText != nullptr && HStrCmpNoCase(classText, vcal::kPrivate) == 0 ? 1 : 0;
}
