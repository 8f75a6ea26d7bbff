/*
 * Turns the block between two equal markers of a mail text into HTML with links to the schedule
 * entry page. LinkSchedulesInMail cuts the text into head, block and tail, escapes the outer parts
 * and leaves the block to MarkUpScheduleLines, which takes it line by line through ReadTextLine.
 * Values are read from the raw lines, and a link's date and times must pass a digit check. Line
 * feeds become "<br>" only at the very end, because the line reader depends on them. Marking up a
 * block can also write to the login user's mail settings through StoreScheduleLinkage.
 */
#include "QorinObject/PersonalTools/HScheduleLinks.h"

#include <cstring>

#include "QorinObject/Mail/HMailSettings.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"

// Each marker must stay exactly kScheduleMarkerLength bytes long: StartsWithMarker compares, and
// MarkerValue cuts off, that fixed number of bytes.
const char* const kScheduleDateMarker = "\x93\xfa\x95\x74\x81\x40\x81\x40\x81\x40:";
const char* const kScheduleTimeMarker = "\x8e\x9e\x8d\x8f\x81\x40\x81\x40\x81\x40:";
const char* const kScheduleEventMarker = "\x97\x5c\x92\xe8\x81\x40\x81\x40\x81\x40:";
const char* const kScheduleCompanyMarker = "\x89\xef\x8e\xd0\x8f\xee\x95\xf1\x81\x40:";
const char* const kSchedulePartnersMarker = "\x91\x8a\x8e\xe8\x8e\x51\x89\xc1\x8e\xd2:";

namespace {

constexpr const char* kScheduleLine = "schedule:";
constexpr const char* kPageProgram = "qorin.cgi";
// "予定に登録する"
constexpr const char* kLinkLabel = "\x97\x5c\x92\xe8\x82\xc9\x93\x6f\x98\x5e\x82\xb7\x82\xe9";
// Exact byte lengths of the two values. Only the digit positions are tested; the bytes between and
// after them may be anything.
constexpr int32_t kDateValueLength = 20;
constexpr int32_t kTimeValueLength = 18;

// "<", ">", '"' and "'" escaped; "&" kept, so that character references the
// sender wrote show as the characters they stand for, never as markup. The
// walk is byte by byte: none of these bytes is ever the second byte of a
// Shift_JIS character, and a browser reads one after a stray lead byte as
// itself, so skipping it as "part of a character" would let it through.
HString EscapeText(const char* text) {
    HString out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        switch (*p) {
            case '<': out.AppendChars("&lt;", 4); break;
            case '>': out.AppendChars("&gt;", 4); break;
            case '"': out.AppendChars("&quot;", 6); break;
            case '\'': out.AppendChars("&#39;", 5); break;
            default: out.AppendChar(*p); break;
        }
    }
    return out;
}

// Every line feed byte as "<br>" (byte by byte, for the reason above).
HString LineFeedsAsBreaks(const HString& text) {
    HString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text.GetAt(i);
        if (c == '\n') {
            out.AppendChars("<br>", 4);
        } else {
            out.AppendChar(c);
        }
    }
    return out;
}

bool StartsWithMarker(const HString& line, const char* marker) {
    return HStrNCmpNoCase(line.GetText(), marker, kScheduleMarkerLength) == 0;
}

// The line's value after its marker; empty for a line shorter than one.
HString MarkerValue(const char* line) {
    const HString text(line != nullptr ? line : "");
    if (text.GetLength() < kScheduleMarkerLength) return HString();
    return text.MidToEnd(kScheduleMarkerLength);
}

// Fills out even when the answer is false, so callers use it only after true. They test the
// value's length first, which keeps index and count inside the text.
bool DigitsAt(const HString& value, int index, int count, HString& out) {
    out = value.Mid(index, count);
    return HIsDigits(out.GetText());
}

// "09" gives "9" and "00" gives "0": the entry page takes plain numbers.
HString DropLeadingZero(const HString& digits) {
    // Meant for two-digit texts only: Right(1) would cut a longer one down to its last digit.
    return digits.GetAt(0) == '0' ? digits.Right(1) : digits;
}

}  // namespace

int32_t ReadTextLine(HString& line, HString& rest) {
    const int end = rest.FindChar('\n', 0);
    if (end < 0) {
        line += rest;
        rest = "";
        return 0;
    }
    line.AppendChars(rest.GetText(), end);
    // Also removes the carriage return of a CR LF line end. Without this the exact length tests
    // for date and time values would fail on such mails.
    line.TrimRight();
    rest = rest.MidToEnd(end + 1);
    return 1;
}

HString ScheduleDateArgument(const char* line) {
    // Example: "2024", two bytes, "05", two bytes, "09" and eight more bytes make 20 and give
    // "&date=da.2024.05.09".
    const HString value = MarkerValue(line);
    HString year, month, day;
    if (value.GetLength() != kDateValueLength || !DigitsAt(value, 0, 4, year) ||
        !DigitsAt(value, 6, 2, month) || !DigitsAt(value, 10, 2, day)) {
        return HString();
    }
    HString out;
    out.Format("&date=da.%s.%s.%s", year.GetText(), month.GetText(), day.GetText());
    return out;
}

HString ScheduleTimeArgument(const char* line) {
    // Example: "09", two bytes, "00", four bytes, "10", two bytes, "30" and two more bytes make 18
    // and give "&sh=9&sm=0&eh=10&em=30".
    const HString value = MarkerValue(line);
    HString sh, sm, eh, em;
    if (value.GetLength() != kTimeValueLength || !DigitsAt(value, 0, 2, sh) ||
        !DigitsAt(value, 4, 2, sm) || !DigitsAt(value, 10, 2, eh) || !DigitsAt(value, 14, 2, em)) {
        return HString();
    }
    HString out;
    out.Format("&sh=%s&sm=%s&eh=%s&em=%s", DropLeadingZero(sh).GetText(),
               DropLeadingZero(sm).GetText(), DropLeadingZero(eh).GetText(),
               DropLeadingZero(em).GetText());
    return out;
}

void StoreScheduleLinkage(const char* event, const char* company, const char* participants) {
    HObject* target =
        GetOrCreateChild(GetPersonalMailSettings(), "LinkageSchedule", HTYPE_TARGET, "Object");
    target->SetString("Event", event != nullptr ? event : "");
    target->SetString("Company", company != nullptr ? company : "");
    HVector* partners = RequireVector(GetOrCreateChild(target, "Partners", HTYPE_VECTOR, "Items"));
    // Emptied first, so the partners of an earlier mail do not pile up.
    partners->RemoveAll();
    const HValue& stored = target->GetValue("Company");
    if (!stored.IsEmpty() && *stored.GetText() != '\0') partners->Add(HValue(stored.GetText()));
    const char* piece = participants != nullptr ? participants : "";
    // Each round adds the text before a comma and moves piece behind it. Example: company "A" with
    // participants "B,,C," stores A, B, an empty text and C; nothing follows the last comma, so
    // nothing more is added.
    for (const char* comma; (comma = std::strchr(piece, ',')) != nullptr; piece = comma + 1) {
        partners->Add(HValue(HString(piece, static_cast<int>(comma - piece)).GetText()));
    }
    if (*piece != '\0') partners->Add(HValue(piece));
}

HString MarkUpScheduleLines(const char* middle, const char* prefix, const char* extra) {
    HString output;
    HString rest(middle != nullptr ? middle : "");
    HString event, company, participants;
    bool seen = false;
    bool failed = false;
    // The extra query text stands inside the href attribute.
    const HString extraText = EscapeText(extra);
    while (true) {
        HString line;
        // Ends the loop at the last piece, which has no line feed, without showing it.
        if (!ReadTextLine(line, rest)) break;
        HString shown;
        if (line.CompareNoCase(kScheduleLine, -1) == 0) {
            // The following lines are read from a copy: they are shown as
            // ordinary lines afterwards.
            HString copy(rest);
            HString dateLine, timeLine;
            // The time line is read only after a date line was, so a block that ends early leaves
            // time empty and counts as malformed.
            const bool haveDate = ReadTextLine(dateLine, copy) != 0;
            const bool haveTime = haveDate && ReadTextLine(timeLine, copy) != 0;
            HString date, time;
            if (haveDate && StartsWithMarker(dateLine, kScheduleDateMarker)) {
                date = ScheduleDateArgument(dateLine.GetText());
            }
            if (haveTime && StartsWithMarker(timeLine, kScheduleTimeMarker)) {
                time = ScheduleTimeArgument(timeLine.GetText());
            }
            // One malformed schedule gives up the whole block, links already made included.
            // Reading stops here, so event, company and participant lines further down are not
            // stored, while those already seen are.
            if (date.IsEmpty() || time.IsEmpty()) {
                failed = true;
                break;
            }
            // Date and time hold only fixed text and checked digits, so they need no escaping
            // inside the attribute. The prefix goes in unescaped and must be ready markup. The
            // line feed in this format comes on top of the one added below, so a link is followed
            // by two.
            shown.Format("<font color=#000000>%s</font><a href=\"%s?page=ScheduleEntry%s%s%s\">%s%s</a>%s",
                         kScheduleLine, kPageProgram, date.GetText(), time.GetText(),
                         extraText.GetText(), prefix != nullptr ? prefix : "", kLinkLabel, "\n");
        } else {
            // A later line of the same kind replaces the earlier value. The line itself is still
            // shown.
            if (StartsWithMarker(line, kScheduleEventMarker)) {
                event = MarkerValue(line.GetText());
                seen = true;
            } else if (StartsWithMarker(line, kScheduleCompanyMarker)) {
                company = MarkerValue(line.GetText());
                seen = true;
            } else if (StartsWithMarker(line, kSchedulePartnersMarker)) {
                participants = MarkerValue(line.GetText());
                seen = true;
            }
            shown = EscapeText(line.GetText());
        }
        output += shown;
        output += "\n";
    }
    // Starts again from the raw block, so the last piece without a line feed is kept in this case.
    if (failed) output = EscapeText(middle);
    // A block that names none of the three leaves the stored values alone; one that names only
    // some stores the others as empty.
    if (seen) StoreScheduleLinkage(event.GetText(), company.GetText(), participants.GetText());
    return output;
}

HString LinkSchedulesInMail(const char* text, const char* marker, const char* prefix,
                            const char* extra) {
    const HString all(text != nullptr ? text : "");
    const int markerLength = marker != nullptr ? static_cast<int>(std::strlen(marker)) : 0;
    if (markerLength == 0) return HString();
    const int first = all.Find(marker, 0);
    if (first < 0) return HString();
    // The one byte after the marker stays with the head. Example: in "ab", LF, "--", LF, "X", LF,
    // "--" the marker "--" is found at 3, start is 6 and the second marker is at 8, so the block
    // is "X" with its line feed. Both markers stay in the shown text.
    const int start = first + markerLength + 1;
    // A marker that ends the text puts start one past its length, so there can be no second one.
    if (start > all.GetLength()) return HString();
    const int second = all.Find(marker, start);
    if (second < 0) return HString();
    HString out = EscapeText(all.Left(start).GetText());
    out += "<font color=green>";
    out += MarkUpScheduleLines(all.Mid(start, second - start).GetText(), prefix, extra);
    out += "</font>";
    out += EscapeText(all.MidToEnd(second).GetText());
    return LineFeedsAsBreaks(out);
}
