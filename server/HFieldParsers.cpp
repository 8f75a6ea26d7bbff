/*
 * Turns text typed into request fields into date and time records, and checks or tidies other
 * typed text. The date-time parser splits at the first space and hands the halves to the date and
 * time parsers, each of which resets its record, cuts the text at its separators, stores the
 * narrowed numbers and then judges the numbers as read. A bad date or time is answered with false,
 * while a blank required field raises an exception.
 */
#include "server/HFieldParsers.h"

#include <cstdlib>

#include "VESKTools/HServerException.h"

namespace {

long ReadNumber(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace

bool ParseDateText(const HString& text, HDate& date) {
    date = HDate();
    const int first = text.FindChar('/');
    if (first <= 0) return false;
    const int second = text.FindChar('/', first + 1);
    if (second < 0 || second == first + 1) return false;
    const long year = ReadNumber(text.Left(first).GetText());
    const long month = ReadNumber(text.Mid(first + 1, second - first - 1).GetText());
    // The day part runs to the end of the text, so "2011/4/1x" still gives day 1.
    const long day = ReadNumber(text.GetText() + second + 1);
    date.year = static_cast<int16_t>(year);
    date.month = static_cast<uint8_t>(month);
    date.day = static_cast<uint8_t>(day);
    // The numbers as read must be in range themselves: 260 must not pass
    // as the month 4 that its low byte makes.
    if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    return date.IsValid() != 0;
}

bool ParseTimeText(const HString& text, HTime& time) {
    time = HTime();
    const int first = text.FindChar(':');
    if (first <= 0) return false;
    const int second = text.FindChar(':', first + 1);
    // A missing second colon is negative and passes, as in "9:30"; "9::30" is refused.
    if (second == first + 1) return false;
    const long hour = ReadNumber(text.Left(first).GetText());
    long minute = 0;
    long seconds = 0;
    if (second < 0) {
        minute = ReadNumber(text.GetText() + first + 1);
    } else {
        minute = ReadNumber(text.Mid(first + 1, second - first - 1).GetText());
        if (second + 1 < text.GetLength()) seconds = ReadNumber(text.GetText() + second + 1);
    }
    time.hour = static_cast<uint8_t>(hour);
    time.minute = static_cast<uint8_t>(minute);
    time.second = static_cast<uint8_t>(seconds);
    time.hundredths = 0;
    // Judged on the numbers as read, not on their low bytes (280 is not 24).
    if (hour < 0 || minute < 0 || seconds < 0) return false;
    if (minute > 59 || seconds > 59) return false;
    if (hour > 24) return false;
    if (time.hour < 24) return true;
    return time.hour == 24 && time.minute == 0 && time.second == 0;
}

bool ParseDateTimeText(const HString& text, HDateTime& dateTime) {
    dateTime = HDateTime();
    const int space = text.FindChar(' ');
    // A leading space leaves no date and a lone trailing one no time, so both are refused.
    if (space <= 0 || space == text.GetLength() - 1) return false;
    if (!ParseDateText(text.Left(space), dateTime.date)) return false;
    return ParseTimeText(text.MidToEnd(space + 1), dateTime.time);
}

void CheckNotBlank(const HString& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetText());
    const int length = text.GetLength();
    for (int i = 0; i < length; ++i) {
        const unsigned char c = p[i];
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
        // A full-width space takes two bytes, so its second one is skipped; a lone 0x81 at the end
        // counts as content.
        if (c == 0x81 && i + 1 < length && p[i + 1] == 0x40) {
            ++i;
            continue;
        }
        return;
    }
    throw HServerException(10204);
}

void NormalizeDirectoryPath(HString& path) {
    path.TrimLeft();
    path.TrimRight();
    path.ReplaceChar('\\', '/');
    while (path.Find("//") >= 0) path.Replace("//", 2, "/", 1);
    if (path.GetLength() > 0 && path.GetAt(path.GetLength() - 1) == '/') {
        path.Truncate(path.GetLength() - 1);
    }
}
