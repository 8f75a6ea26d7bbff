#include "db/HDBValueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "db/HDBField.h"
#include "server/HSystem.h"

namespace {

// Parts are read up to this value; anything larger is out of every range
// here and is kept at this cap instead of wrapping.
constexpr uint64_t kPartCap = 0xFFFFFFFFULL + 1;
// "%.*f" of a double needs at most 309 integer digits; places beyond this
// add nothing a double holds.
constexpr int32_t kMaxPlaces = 40;
// Truncation formats with this many places before cutting.
constexpr int32_t kTruncatePlaces = 11;
constexpr int32_t kFieldCalc = 13;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A non-empty run of digits in [begin, end), its value capped at kPartCap.
bool DigitRun(const char* begin, const char* end, uint64_t* value) {
    if (begin >= end) return false;
    uint64_t v = 0;
    for (const char* p = begin; p < end; ++p) {
        if (!IsDigit(*p)) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > kPartCap) v = kPartCap;
    }
    *value = v;
    return true;
}

// The first c in [begin, end), or end.
const char* Find(const char* begin, const char* end, char c) {
    const void* p = std::memchr(begin, c, static_cast<size_t>(end - begin));
    return p != nullptr ? static_cast<const char*>(p) : end;
}

int32_t Length(const char* text) {
    return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int32_t Clamp(int32_t places) { return places < 0 ? 0 : (places > kMaxPlaces ? kMaxPlaces : places); }

// Writes "%.*f" of number into buffer (NUL-terminated) and answers its
// length. std::to_chars writes the same digits as the C library (exact
// decimal expansion, ties to even) without its formatting machinery; a
// value that is not finite, or a text longer than the buffer, goes through
// snprintf. A negative count of places means 6, as in printf.
int32_t WriteFixed(char* buffer, int32_t size, double number, int32_t places) {
    if (places < 0) places = 6;
    if (std::isfinite(number)) {
        const auto [end, error] =
            std::to_chars(buffer, buffer + size - 1, number, std::chars_format::fixed, places);
        if (error == std::errc()) {
            *end = '\0';
            return static_cast<int32_t>(end - buffer);
        }
    }
    const int written = std::snprintf(buffer, static_cast<size_t>(size), "%.*f",
                                      static_cast<int>(places), number);
    return written < 0 ? 0 : std::min(written, size - 1);
}

std::string FormatFixed(double number, int32_t places) {
    char buffer[512];
    const int32_t length = WriteFixed(buffer, sizeof(buffer), number, Clamp(places));
    return std::string(buffer, static_cast<size_t>(length));
}

// Appends value as "%d" would write it, or "%02d" when twoDigits.
char* WriteInt(char* out, int value, bool twoDigits) {
    if (twoDigits && value >= 0 && value < 10) *out++ = '0';
    return std::to_chars(out, out + 11, value).ptr;
}

// "%d/%d/%d" of the date into out (room for 20 bytes); the end.
char* WriteDate(char* out, const HDate& date) {
    out = WriteInt(out, date.year, false);
    *out++ = '/';
    out = WriteInt(out, date.month, false);
    *out++ = '/';
    return WriteInt(out, date.day, false);
}

// "%d:%02d" or "%d:%02d:%02d" of the time into out (room for 12 bytes);
// the end.
char* WriteTime(char* out, const HTime& time, bool withSeconds) {
    out = WriteInt(out, time.hour, false);
    *out++ = ':';
    out = WriteInt(out, time.minute, true);
    if (withSeconds) {
        *out++ = ':';
        out = WriteInt(out, time.second, true);
    }
    return out;
}

bool Flag(HObject* field, const char* name) {
    return field != nullptr && field->GetValue(name).GetInt() != 0;
}

}  // namespace

// --- Numbers. --------------------------------------------------------------------

bool ParseDBNumber(const char* text, int32_t length, int32_t maxDecimals, double* out) {
    if (out != nullptr) *out = 0.0;
    if (text == nullptr || length < 1) return false;
    int32_t i = 0;
    int32_t digits = 0;
    const char first = text[0];
    if (first >= '1' && first <= '9') {
        digits = 1;
        i = 1;
    } else if (first == '0') {
        if (length == 1) return true;
        if (text[1] != '.') return false;
        i = 1;
    } else if (first == '-') {
        if (length >= 2 && text[1] >= '1' && text[1] <= '9') {
            digits = 1;
            i = 2;
        } else if (length >= 3 && text[1] == '0' && text[2] == '.') {
            i = 2;
        } else {
            return false;
        }
    } else if (first != '.') {
        return false;
    }
    bool inDecimals = false;
    int32_t decimals = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (inDecimals || i + 1 >= length || !IsDigit(text[i + 1]) || maxDecimals < 1) {
                return false;
            }
            inDecimals = true;
            continue;
        }
        if (!IsDigit(c)) return false;
        // At most 15 digits: the 15th only as the last character.
        if (++digits > 14 && i != length - 1) return false;
        if (inDecimals && ++decimals > maxDecimals) return false;
    }
    if (out != nullptr) *out = std::strtod(std::string(text, length).c_str(), nullptr);
    return true;
}

bool ValueToDBNumber(const HValue& value, int32_t maxDecimals, double* out) {
    switch (value.GetType()) {
        case HValue::TYPE_INT:
            *out = static_cast<double>(value.GetInt());
            return true;
        case HValue::TYPE_REAL:
            *out = value.GetReal();
            return true;
        case HValue::TYPE_STRING:
            return ParseDBNumber(value.GetText(), value.GetString().GetLength(), maxDecimals, out);
        default:
            *out = 0.0;
            return false;
    }
}

// --- Dates and times. ----------------------------------------------------------

bool ParseDBDate(const char* text, int32_t length, HDate* out) {
    *out = HDate();
    if (text == nullptr || length < 1) return false;
    const char* end = text + length;
    const char* slash1 = Find(text, end, '/');
    if (slash1 == text || slash1 == end) return false;
    const char* slash2 = Find(slash1 + 1, end, '/');
    if (slash2 == slash1 + 1 || slash2 == end) return false;
    uint64_t year, month, day;
    if (!DigitRun(text, slash1, &year) || !DigitRun(slash1 + 1, slash2, &month) ||
        !DigitRun(slash2 + 1, end, &day)) {
        return false;
    }
    if (year > 32767 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<uint64_t>(HGetDaysInMonth(static_cast<int32_t>(year),
                                                     static_cast<int32_t>(month)))) {
        return false;
    }
    *out = HDate(static_cast<int32_t>(year), static_cast<int32_t>(month),
                 static_cast<int32_t>(day));
    return out->IsValid() != 0;
}

bool ParseDBDate(const char* text, HDate* out) { return ParseDBDate(text, Length(text), out); }

bool ParseDBTime(const char* text, int32_t length, HTime* out, bool* hasSeconds) {
    if (hasSeconds != nullptr) *hasSeconds = false;
    *out = HTime();
    if (text == nullptr || length < 1) return false;
    const char* end = text + length;
    const char* colon1 = Find(text, end, ':');
    if (colon1 == text || colon1 == end) return false;
    const char* colon2 = Find(colon1 + 1, end, ':');
    if (colon2 != end) {
        if (colon2 == colon1 + 1) return false;
        if (hasSeconds != nullptr) *hasSeconds = true;
    }
    uint64_t hour, minute, second = 0;
    if (!DigitRun(text, colon1, &hour) || !DigitRun(colon1 + 1, colon2, &minute)) return false;
    if (colon2 != end && colon2 + 1 < end && !DigitRun(colon2 + 1, end, &second)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    *out = HTime(static_cast<int32_t>(hour), static_cast<int32_t>(minute),
                 static_cast<int32_t>(second), 0);
    return out->IsValid() != 0;
}

bool ParseDBTime(const char* text, HTime* out, bool* hasSeconds) {
    return ParseDBTime(text, Length(text), out, hasSeconds);
}

bool ParseDBDateTime(const char* text, int32_t length, HDateTime* out, bool timeRequired,
                     bool* hasSeconds) {
    *out = HDateTime();
    if (hasSeconds != nullptr) *hasSeconds = false;
    if (text == nullptr || length < 0) return false;
    const char* end = text + length;
    const char* blank = Find(text, end, ' ');
    if (blank != end && blank + 1 != end) {
        if (blank == text) {
            // Leading white space is skipped; what follows starts without it,
            // so this happens at most once.
            const char* rest = text;
            while (rest < end && IsBlank(*rest)) ++rest;
            return ParseDBDateTime(rest, static_cast<int32_t>(end - rest), out, timeRequired,
                                   hasSeconds);
        }
        if (!ParseDBDate(text, static_cast<int32_t>(blank - text), &out->date)) return false;
        return ParseDBTime(blank + 1, static_cast<int32_t>(end - blank - 1), &out->time,
                           hasSeconds);
    }
    if (timeRequired) return false;
    return ParseDBDate(text, length, &out->date);
}

bool ParseDBDateTime(const char* text, HDateTime* out, bool timeRequired, bool* hasSeconds) {
    return ParseDBDateTime(text, Length(text), out, timeRequired, hasSeconds);
}

bool ParseDBTimeSpanSeconds(const char* text, int32_t length, int32_t* out) {
    *out = 0;
    if (text == nullptr || length < 1) return false;
    const char* end = text + length;
    uint64_t parts[4];
    int32_t count = 0;
    for (const char* start = text;;) {
        const char* colon = Find(start, end, ':');
        if (count == 4 || !DigitRun(start, colon, &parts[count])) return false;
        ++count;
        if (colon == end) break;
        start = colon + 1;
    }
    static constexpr uint64_t kUnits[] = {1, 60, 3600, 86400};
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += parts[count - 1 - i] * kUnits[i];
    // A span is a signed 32-bit count; a larger sum would wrap to a
    // negative span, which cannot be typed.
    if (sum > 2147483647ULL) return false;
    *out = static_cast<int32_t>(sum);
    return true;
}

bool ParseDBTimeSpanSeconds(const char* text, int32_t* out) {
    return ParseDBTimeSpanSeconds(text, Length(text), out);
}

bool ParseDBTimeSpan(const char* text, HValue& out) {
    int32_t seconds = 0;
    const bool ok = ParseDBTimeSpanSeconds(text, &seconds);
    out.SetInt(seconds);
    return ok;
}

bool TextToDateValue(const char* text, int32_t fieldType, HValue& out, bool throwOnError) {
    if (text == nullptr || *text == '\0') {
        out.SetEmpty();
        return true;
    }
    int32_t code = 101;
    if (fieldType == 8) {
        HDate date;
        if (ParseDBDate(text, &date)) {
            out.SetDate(date);
            return true;
        }
        code = 10401;
    } else if (fieldType == 9) {
        HTime time;
        if (ParseDBTime(text, &time)) {
            out.SetTime(time);
            return true;
        }
        code = 10404;
    } else if (fieldType == 10) {
        HDateTime dateTime;
        if (ParseDBDateTime(text, &dateTime, true)) {
            out.SetDateTime(dateTime);
            return true;
        }
        code = 10415;
    }
    if (throwOnError) HTHROW(HServerException, code);
    return false;
}

// --- Formatters. ------------------------------------------------------------------

HString& FormatDBDate(HString& out, const HDate& date) {
    char text[24];
    out.AssignChars(text, static_cast<int>(WriteDate(text, date) - text));
    return out;
}

HString& FormatDBTime(HString& out, const HTime& time, bool withSeconds) {
    char text[16];
    out.AssignChars(text, static_cast<int>(WriteTime(text, time, withSeconds) - text));
    return out;
}

HString& FormatDBFieldTime(HString& out, const HTime& time, HObject* field) {
    return FormatDBTime(out, time, Flag(field, "Second"));
}

HString& FormatDBDateTime(HString& out, const HDateTime& dateTime, bool withSeconds) {
    char text[40];
    char* end = WriteDate(text, dateTime.date);
    *end++ = ' ';
    end = WriteTime(end, dateTime.time, withSeconds);
    out.AssignChars(text, static_cast<int>(end - text));
    return out;
}

HString& FormatDBFieldDateTime(HString& out, const HDateTime& dateTime, HObject* field) {
    return FormatDBDateTime(out, dateTime, Flag(field, "Second"));
}

HString& FormatDBRequestDateTime(HString& out, bool withSeconds) {
    return FormatDBDateTime(out, HSystem::GetSystem()->GetRequestDateTime(), withSeconds);
}

HString& FormatDBFixed(HString& out, double number, int32_t places) {
    char text[512];
    const int32_t length = WriteFixed(text, sizeof(text), number, places);
    if (length < static_cast<int32_t>(sizeof(text)) - 1) {
        out.AssignChars(text, length);
    } else {
        // Beyond the buffer only with a very long count of places.
        out.Format("%.*f", static_cast<int>(places), number);
    }
    return out;
}

HString& FormatDBNumber(HString& out, const HValue& value, int32_t decimals) {
    switch (value.GetType()) {
        case HValue::TYPE_REAL:
            out = FormatFixed(value.GetReal(), decimals).c_str();
            break;
        case HValue::TYPE_INT:
        case HValue::TYPE_STRING:
            out = value.GetText();
            break;
        default:
            out = "";
    }
    return out;
}

HString& FormatDBTimeSpan(HString& out, int32_t seconds, bool days, bool hours, bool minutes,
                          bool showSeconds) {
    out = "";
    int64_t span = seconds;
    if (span < 0) {
        out = "-";
        span = -span;
    }
    const int32_t shown = (days ? 1 : 0) + (hours ? 1 : 0) + (minutes ? 1 : 0) + (showSeconds ? 1 : 0);
    int32_t written = 0;
    auto unit = [&](int64_t value, bool pad) {
        HString piece;
        piece.Format(pad && value < 10 ? "%02lld" : "%lld", static_cast<long long>(value));
        out.AppendChars(piece.GetText(), piece.GetLength());
        if (++written < shown) out.AppendChar(':');
    };
    if (days) {
        unit(span / 86400, false);
        span %= 86400;
    }
    if (hours) {
        unit(span / 3600, true);
        span %= 3600;
    }
    if (minutes) {
        unit(span / 60, true);
        span %= 60;
    }
    if (showSeconds) unit(span, true);
    return out;
}

HString& FormatDBFieldTimeSpan(HString& out, int32_t seconds, HObject* field) {
    return FormatDBTimeSpan(out, seconds, Flag(field, "UnitDay"), Flag(field, "UnitHour"),
                            Flag(field, "UnitMinute"), Flag(field, "UnitSecond"));
}

HString& FormatDBIntegerGrouped(HString& out, int32_t value) {
    out.Format("%d", static_cast<int>(value));
    InsertDigitGrouping(out);
    return out;
}

void InsertDigitGrouping(HString& text) {
    std::string s(text.GetText(), text.GetLength());
    const size_t dot = s.rfind('.');
    size_t pos = dot == std::string::npos ? s.size() : dot;
    int32_t run = 0;
    while (pos > 0 && IsDigit(s[pos - 1])) {
        --pos;
        if (++run % 3 == 0 && pos > 0 && IsDigit(s[pos - 1])) s.insert(pos, 1, ',');
    }
    text.AssignChars(s.data(), static_cast<int>(s.size()));
}

// --- Rounding and comparison. ---------------------------------------------------------

void DBNumberRoundingOf(HObject* field, int32_t* places, bool* truncate) {
    *places = field != nullptr ? field->GetValue("Decimal").GetInt() : 0;
    *truncate = false;
    if (DBFieldTypeOf(field) == kFieldCalc) {
        // The calculator of a calculated field answers "RoundDown" by name.
        HObject* calculator = field->GetObject("Calc");
        *truncate = calculator != nullptr && !calculator->GetValue("RoundDown").IsEmpty();
    }
}

double RoundDBNumber(double number, HObject* field) {
    int32_t places = 0;
    bool truncate = false;
    DBNumberRoundingOf(field, &places, &truncate);
    return RoundDBNumberPlaces(number, places, truncate);
}

namespace {

// True when number already reads back from its "%.*f" text with places
// decimals: it is the double nearest to n / 10^places for an integer n
// below 2^50. Then that text is n / 10^places exactly (number lies within
// half an ulp of it, far less than half a step of 10^-places), and reading
// it back gives the nearest double, number itself. Powers of ten up to
// 10^22 are exact doubles, and the division rounds to nearest as the read
// does.
bool HoldsPlaces(double number, int32_t places) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (places > 22 || !std::isfinite(number)) return false;
    const double scale = kPowers[places];
    const double scaled = number * scale;
    return std::fabs(scaled) < 0x1p50 && scaled == std::trunc(scaled) && scaled / scale == number;
}

// "%.0f" of a finite number read back: the exact value rounded to the
// nearest integer, ties to even, keeping the sign of a zero ("-0" reads as
// -0.0). That integer is a double: below 2^52 every integer is one, and
// from there on number is an integer already. Made without the rounding
// mode, as the text is (std::to_chars does not follow it).
double RoundToIntegerAsText(double number) {
    const double rounded = std::round(number);  // ties away from zero
    if (std::fabs(rounded - number) != 0.5) return rounded;
    return 2 * std::round(number / 2);  // the even neighbour of the tie
}

}  // namespace

double RoundDBNumberPlaces(double number, int32_t places, bool truncate) {
    if (!truncate) {
        // Stored numbers mostly hold their field's places already.
        if (HoldsPlaces(number, Clamp(places))) return number;
        if (Clamp(places) == 0 && std::isfinite(number)) return RoundToIntegerAsText(number);
        return std::strtod(FormatFixed(number, places).c_str(), nullptr);
    }
    std::string text = FormatFixed(number, kTruncatePlaces);
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        const int32_t keep = Clamp(places);
        text.resize(keep == 0 ? dot : std::min(text.size(), dot + 1 + static_cast<size_t>(keep)));
    }
    return std::strtod(text.c_str(), nullptr);
}

void NormalizeDBLineBreaks(const char* text, HString& out) {
    std::string s;
    const char* p = text != nullptr ? text : "";
    for (size_t i = 0; p[i] != '\0'; ++i) {
        if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) s.push_back('\r');
        s.push_back(p[i]);
    }
    out.AssignChars(s.data(), static_cast<int>(s.size()));
}

int32_t CompareFieldValues(const HValue& a, HObject* fieldA, const HValue& b, HObject* fieldB) {
    if (a.IsEmpty()) return b.IsEmpty() ? 0 : -1;
    if (b.IsEmpty()) return 1;
    switch (DBFieldTypeOf(fieldA)) {
        case 0:
        case 3:
        case 5:
        case 6:
        case 7:
        case 12: {
            const HString left(a.GetText());
            return std::strcmp(left.GetText(), b.GetText());
        }
        case 1: {
            HString left, right;
            NormalizeDBLineBreaks(a.GetText(), left);
            NormalizeDBLineBreaks(b.GetText(), right);
            return std::strcmp(left.GetText(), right.GetText());
        }
        case 2:
        case kFieldCalc: {
            const double left = RoundDBNumber(a.GetReal(), fieldA);
            const double right = RoundDBNumber(b.GetReal(), fieldB);
            return left == right ? 0 : (left > right ? 1 : -1);
        }
        default:
            return a.Compare(b);
    }
}

namespace {

// Byte classes of the key order, looked up once per byte in the innermost
// loop of every index walk: the ASCII-folded byte, and whether it is a
// Shift_JIS lead byte.
struct KeyTables {
    uint8_t fold[256];
    bool lead[256];
    constexpr KeyTables() : fold(), lead() {
        for (int c = 0; c < 256; ++c) {
            fold[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            lead[c] = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        }
    }
};
constexpr KeyTables kKeyTables;

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Eight ASCII bytes (no high bit set) with "A"-"Z" made lower case: a byte
// gets bit 5 when it is at least "A" and not above "Z". The sums stay below
// 0x100 per byte, so no carry crosses into the next byte.
inline uint64_t LowerAscii8(uint64_t word) {
    const uint64_t atLeastA = word + 0x3F3F3F3F3F3F3F3FULL;  // 0x80 - 'A'
    const uint64_t aboveZ = word + 0x2525252525252525ULL;    // 0x80 - 'Z' - 1
    const uint64_t upper = atLeastA & ~aboveZ & kHighBits;
    return word | (upper >> 2);
}

}  // namespace

int32_t CompareDBKeyText(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    const int32_t common = lengthA < lengthB ? lengthA : lengthB;
    int32_t i = 0;
    // Runs of ASCII bytes go eight at a time: folded to lower case together,
    // the first differing byte found without a branch per byte.
    while (i + 8 <= common) {
        uint64_t wa, wb;
        std::memcpy(&wa, ua + i, 8);
        std::memcpy(&wb, ub + i, 8);
        if (((wa | wb) & kHighBits) != 0) break;
        if (wa != wb) {
            const uint64_t la = LowerAscii8(wa);
            const uint64_t lb = LowerAscii8(wb);
            if (la != lb) {
                // Little-endian: the lowest differing byte comes first.
                const int shift = __builtin_ctzll(la ^ lb) & ~7;
                return static_cast<int32_t>((la >> shift) & 0xFF) -
                       static_cast<int32_t>((lb >> shift) & 0xFF);
            }
        }
        i += 8;
    }
    while (i < common) {
        const unsigned char ca = ua[i];
        const unsigned char cb = ub[i];
        if ((ca | cb) < 0x80) {
            // Two ASCII bytes: the common case of every key walk.
            const int32_t fa = kKeyTables.fold[ca];
            const int32_t fb = kKeyTables.fold[cb];
            if (fa != fb) return fa - fb;
            ++i;
            continue;
        }
        if (ca == cb) {
            if (!kKeyTables.lead[ca]) {
                ++i;
                continue;
            }
            // A lead byte that ends either text is compared alone.
            if (i + 1 >= common) break;
            const unsigned char ta = ua[i + 1];
            const unsigned char tb = ub[i + 1];
            if (ta != tb) return ta < tb ? -1 : 1;
            i += 2;
            continue;
        }
        if (kKeyTables.lead[ca]) return kKeyTables.lead[cb] && ca < cb ? -1 : 1;
        if (kKeyTables.lead[cb]) return -1;
        const int32_t fa = kKeyTables.fold[ca];
        const int32_t fb = kKeyTables.fold[cb];
        if (fa != fb) return fa - fb;
        ++i;
    }
    return lengthA - lengthB;
}

bool DBDateTimeToTime(const HDateTime& dateTime, int32_t* out) {
    if (!dateTime.date.IsValid()) return false;
    const bool timeValid = dateTime.time.IsValid() != 0;
    const HTime& t = dateTime.time;
    return HMakeTime(out, dateTime.date.year, dateTime.date.month, dateTime.date.day,
                     timeValid ? t.hour : 0, timeValid ? t.minute : 0,
                     timeValid ? t.second : 0) != 0;
}

int32_t DBFieldTypeOf(HObject* field) {
    if (field == nullptr) return -1;
    if (auto* definition = dynamic_cast<HDBField*>(field)) return definition->GetType();
    return HDBField::TypeFromName(field->GetValue("Type").GetText());
}
