/*
 * Implements a tagged value whose type number decides which member of an 8-byte union may be read.
 * Constructors start as empty and go through the setters, which pass through SetTyped or
 * MakeString so that a held string is destroyed before its bytes are reused. SetText and GetText
 * translate between values and their text forms, and ToComparable builds on SetText and
 * ConvertToReal to make texts comparable as numbers. Texts of non-string values and converted time
 * stamps live in two file-level buffers shared by all values, so a later call overwrites an
 * earlier result.
 */
#include "VESKTools/HValue.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "VESKTools/HSjis.h"

// Constant initialisation makes these three usable from the initialisers of other static objects,
// whatever order those run in.
constinit const HValue HValue::Empty;
constinit const HValue HValue::True(1);
constinit const HValue HValue::False(0);

namespace {

// Large enough for "%f" of any double (up to 309 integer digits) and every
// typed form, so no text is ever cut.
char g_textBuffer[512];

// Receives time-stamp conversions of GetDate / GetTime / GetDateTime.
HDateTime g_converted;

// The getters answer references, so the fallbacks for a wrong type need objects that outlive the
// call.
const HDate kUnsetDate;
const HTime kUnsetTime;
const HDateTime kUnsetDateTime;
const HBaseString kEmptyString;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t ClampToInt32(long v) {
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// strtol in base 10 of a text, clamped to the 32-bit range (longs are
// 64-bit here; values keep the 32-bit meaning).
int32_t ParseLong(const char* text) { return ClampToInt32(std::strtol(text, nullptr, 10)); }

// Reads up to `count` numbers of the form "%d.%d.%d..." like sscanf would;
// fields that are missing stay 0.
void ParseDotted(const char* s, int32_t* out, int count) {
    // Clearing first lets the loop below stop at any point: "2024.5" read with count 3 gives 2024,
    // 5, 0.
    for (int k = 0; k < count; ++k) out[k] = 0;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            if (*s != '.') return;
            ++s;
        }
        char* end = nullptr;
        // strtol also takes a sign, so a field of -1 is read as such. When no digits are found,
        // end stays at s and the remaining fields keep their 0.
        const long v = std::strtol(s, &end, 10);
        if (end == s) return;
        out[k] = ClampToInt32(v);
        s = end;
    }
}

// "ts.", "da.", "tm.", "dt.": the first three characters and then a digit,
// or "-1".  Reads up to the NUL, not up to a given length.
bool HasTypedPrefix(const char* t, const char* prefix) {
    // The && chain stops at the first mismatch, so a short text is not read beyond its NUL. "ts.5"
    // and "ts.-1" match, while "ts.-5" does not and ends up as a plain string.
    return t[0] == prefix[0] && t[1] == prefix[1] && t[2] == prefix[2] &&
           (IsDigit(t[3]) || (t[3] == '-' && t[4] == '1'));
}

template <typename T>
int32_t Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Texts of type 3 order case-sensitively, empty texts first.
int32_t CompareTexts(const HBaseString& a, const HBaseString& b) {
    if (b.IsEmpty()) return a.IsEmpty() ? 0 : 1;
    if (a.IsEmpty()) return -1;
    return std::strcmp(a.GetText(), b.GetText());
}

}  // namespace

// ---- Construction and assignment ----------------------------------------------

HValue::HValue(const HValue& other) : m_type(TYPE_EMPTY) { *this = other; }

// The type must be set before the assignment runs, because ReleaseString looks at it to decide
// whether a string has to be destroyed.
HValue::HValue(HValue&& other) noexcept : m_type(TYPE_EMPTY) { *this = std::move(other); }

HValue::HValue(double value) : m_type(TYPE_EMPTY) { SetReal(value); }
HValue::HValue(const char* text) : m_type(TYPE_EMPTY) { SetChars(text, -1); }
HValue::HValue(const HBaseString& text) : m_type(TYPE_EMPTY) { SetString(text); }
HValue::HValue(const HDate& date) : m_type(TYPE_EMPTY) { SetDate(date); }
HValue::HValue(const HTime& time) : m_type(TYPE_EMPTY) { SetTime(time); }
HValue::HValue(const HDateTime& dateTime) : m_type(TYPE_EMPTY) { SetDateTime(dateTime); }
HValue::HValue(HObject* object) : m_type(TYPE_EMPTY) { SetObject(object); }

// The union's own destructor does nothing, so the string member has to be destroyed here by type.
HValue::~HValue() { ReleaseString(); }

HValue& HValue::operator=(const HValue& other) {
    if (this == &other) return *this;
    if (other.m_type == TYPE_STRING) {
        SetString(other.m_u.string);
        return *this;
    }
    // Payloads other than strings own nothing, so a copy of the raw bytes is enough once the old
    // string is gone.
    ReleaseString();
    m_type = other.m_type;
    std::memcpy(m_u.bytes, other.m_u.bytes, sizeof(m_u.bytes));
    return *this;
}

HValue& HValue::operator=(HValue&& other) noexcept {
    if (this == &other) return *this;
    if (other.m_type == TYPE_STRING) {
        ReleaseString();
        m_type = TYPE_STRING;
        // ReleaseString left no live string in the union, so the new one is constructed in place
        // instead of assigned. The source then gives up its emptied string and becomes type 0; a
        // source of another type keeps its value.
        new (&m_u.string) HBaseString(std::move(other.m_u.string));
        other.ReleaseString();
        return *this;
    }
    ReleaseString();
    m_type = other.m_type;
    std::memcpy(m_u.bytes, other.m_u.bytes, sizeof(m_u.bytes));
    return *this;
}

// Resetting the type together with the bytes makes a second call harmless, as the string would
// otherwise be destroyed twice.
void HValue::ReleaseString() {
    if (m_type == TYPE_STRING) {
        m_u.string.~HBaseString();
        m_type = TYPE_EMPTY;
        std::memset(m_u.bytes, 0, sizeof(m_u.bytes));
    }
}

// Answers the live string, constructing one only when the value has another type. An existing
// string keeps its old text, so callers assign right afterwards.
HBaseString& HValue::MakeString() {
    if (m_type != TYPE_STRING) {
        std::memset(m_u.bytes, 0, sizeof(m_u.bytes));
        new (&m_u.string) HBaseString();
        m_type = TYPE_STRING;
    }
    return m_u.string;
}

// Zeroing all 8 bytes keeps the part a shorter member leaves unused, such as the upper 4 bytes of
// an integer, at a known value.
void HValue::SetTyped(int32_t type) {
    ReleaseString();
    m_type = type;
    std::memset(m_u.bytes, 0, sizeof(m_u.bytes));
}

// ---- Setters ------------------------------------------------------------------

void HValue::SetEmpty() { SetTyped(TYPE_EMPTY); }

void HValue::SetInt(int32_t value) {
    SetTyped(TYPE_INT);
    m_u.integer = value;
}

void HValue::SetReal(double value) {
    SetTyped(TYPE_REAL);
    m_u.real = value;
}

void HValue::SetTimeStamp(int32_t seconds) {
    SetTyped(TYPE_TIMESTAMP);
    m_u.integer = seconds;
}

void HValue::SetDate(const HDate& date) {
    SetTyped(TYPE_DATE);
    // The second 4 bytes stay zero, so the date reads as 00:00:00.00.
    m_u.dateTime.date = date;
    m_u.dateTime.time = HTime(0, 0, 0, 0);
}

void HValue::SetTime(const HTime& time) {
    SetTyped(TYPE_TIME);
    m_u.dateTime.date = HDate(0, 0, 0);
    m_u.dateTime.time = time;
}

void HValue::SetDateTime(const HDateTime& dateTime) {
    SetTyped(TYPE_DATETIME);
    m_u.dateTime = dateTime;
}

// Stores the pointer only; the object must outlive this reference.
void HValue::SetObject(HObject* object) {
    SetTyped(TYPE_OBJECT);
    m_u.object = object;
}

void HValue::SetString(const HBaseString& text) { MakeString().AssignString(text); }

void HValue::SetChars(const char* text, int32_t len) { MakeString().AssignChars(text, len); }

void HValue::SetText(const char* text) {
    SetText(text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// The order of tests decides the type: typed prefixes first, then integers, then plain text.
// "da.2024.5.17" becomes a date, "12" an integer, and "007" stays a string because of its leading
// zeros. The text must be NUL-terminated even when len is given.
void HValue::SetText(const char* text, int32_t len) {
    if (text == nullptr || len < 1) {
        MakeString().AssignChars("", 0);
        return;
    }
    if (HasTypedPrefix(text, "ts.")) {
        SetTimeStamp(ParseLong(text + 3));
        return;
    }
    if (HasTypedPrefix(text, "da.")) {
        int32_t f[3];
        ParseDotted(text + 3, f, 3);
        SetDate(HDate(f[0], f[1], f[2]));
        return;
    }
    if (HasTypedPrefix(text, "tm.")) {
        int32_t f[3];
        ParseDotted(text + 3, f, 3);
        SetTime(HTime(f[0], f[1], f[2], 0));
        return;
    }
    if (HasTypedPrefix(text, "dt.")) {
        int32_t f[6];
        ParseDotted(text + 3, f, 6);
        // The text form has no field after the seconds, so that part of the time is set to 0.
        SetDateTime(HDateTime(f[0], f[1], f[2], f[3], f[4], f[5], 0));
        return;
    }
    if (HIsIntegerText(text, len)) {
        SetInt(ParseLong(text));
        return;
    }
    SetChars(text, -1);
}

// ---- Getters ------------------------------------------------------------------

bool HValue::IsEmpty() const {
    // Integer 0 and real 0 are not empty; only a missing value and a zero-length text are.
    if (m_type == TYPE_EMPTY) return true;
    return m_type == TYPE_STRING && m_u.string.GetLength() == 0;
}

int32_t HValue::GetInt() const {
    switch (m_type) {
        case TYPE_INT:
        case TYPE_TIMESTAMP:
            return m_u.integer;
        case TYPE_REAL: {
            // Truncation toward zero; out-of-range and NaN reals are clamped
            // rather than converted with undefined behaviour.
            const double r = m_u.real;
            if (std::isnan(r)) return 0;
            if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
            if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
            return static_cast<int32_t>(r);
        }
        case TYPE_STRING:
            // Parsing stops at the first character that does not fit, so "12abc" gives 12 and
            // "abc" gives 0.
            return ParseLong(m_u.string.GetText());
        default:
            return 0;
    }
}

double HValue::GetReal() const {
    switch (m_type) {
        case TYPE_INT:
        case TYPE_TIMESTAMP:
            return m_u.integer;
        case TYPE_REAL:
            return m_u.real;
        case TYPE_STRING:
            return std::strtod(m_u.string.GetText(), nullptr);
        default:
            return 0;
    }
}

const char* HValue::GetText() const {
    char* b = g_textBuffer;
    const size_t n = sizeof(g_textBuffer);
    // These references are bound for every type but read only in the date and time cases below.
    const HDate& d = m_u.dateTime.date;
    const HTime& t = m_u.dateTime.time;
    // The small fields are read as signed bytes, so a stored 255 prints as -1. A text like
    // "tm.-1.-1.-1" is still recognised by HasTypedPrefix.
    auto s8 = [](uint8_t v) { return static_cast<int>(static_cast<int8_t>(v)); };
    switch (m_type) {
        case TYPE_STRING:
            return m_u.string.GetText();
        case TYPE_INT:
            // Pages write integers by the thousand; the text is the one "%d" gives.
            *std::to_chars(b, b + n - 1, m_u.integer).ptr = '\0';
            break;
        case TYPE_REAL:
            // Six decimals are written, so 1.5 becomes "1.500000" and digits beyond the sixth are
            // lost in the text.
            std::snprintf(b, n, "%f", m_u.real);
            break;
        case TYPE_TIMESTAMP:
            std::snprintf(b, n, "ts.%d", m_u.integer);
            break;
        case TYPE_DATE:
            std::snprintf(b, n, "da.%d.%d.%d", d.year, s8(d.month), s8(d.day));
            break;
        case TYPE_TIME:
            std::snprintf(b, n, "tm.%d.%d.%d", s8(t.hour), s8(t.minute), s8(t.second));
            break;
        case TYPE_DATETIME:
            std::snprintf(b, n, "dt.%d.%d.%d.%d.%d.%d", d.year, s8(d.month), s8(d.day), s8(t.hour),
                          s8(t.minute), s8(t.second));
            break;
        default:
            b[0] = 0;
    }
    return b;
}

const HBaseString& HValue::GetString() const {
    return m_type == TYPE_STRING ? m_u.string : kEmptyString;
}

const HDate& HValue::GetDate() const {
    if (m_type == TYPE_DATE || m_type == TYPE_DATETIME) return m_u.dateTime.date;
    if (m_type == TYPE_TIMESTAMP) return GetDateTime().date;
    return kUnsetDate;
}

// A plain date gives the unset time here, although GetDateTime shows the same value with time
// 00:00:00.
const HTime& HValue::GetTime() const {
    if (m_type == TYPE_TIME || m_type == TYPE_DATETIME) return m_u.dateTime.time;
    if (m_type == TYPE_TIMESTAMP) return GetDateTime().time;
    return kUnsetTime;
}

const HDateTime& HValue::GetDateTime() const {
    if (m_type == TYPE_DATE || m_type == TYPE_DATETIME) return m_u.dateTime;
    if (m_type == TYPE_TIMESTAMP) {
        // Starting from a default object keeps anything of the previous conversion from showing
        // through.
        g_converted = HDateTime();
        g_converted.SetFromTimeT(m_u.integer);
        return g_converted;
    }
    return kUnsetDateTime;
}

HObject* HValue::GetObject() const { return m_type == TYPE_OBJECT ? m_u.object : nullptr; }

// ---- Comparison ---------------------------------------------------------------

int32_t HValue::Compare(const HValue& other) const {
    // Type numbers are small, so the difference cannot overflow. Integer 5 against real 5.0 gives
    // 1 - 2 = -1: equal numbers of different types are never equal, which is why callers may need
    // ToComparable first.
    if (m_type != other.m_type) return m_type - other.m_type;
    switch (m_type) {
        case TYPE_INT: {
            // The plain difference, saturated so that extreme values keep
            // the right sign instead of wrapping.
            const int64_t diff = static_cast<int64_t>(m_u.integer) - other.m_u.integer;
            return static_cast<int32_t>(diff < INT32_MIN ? INT32_MIN
                                                         : (diff > INT32_MAX ? INT32_MAX : diff));
        }
        case TYPE_REAL:
            if (std::isnan(m_u.real) || std::isnan(other.m_u.real)) return 0;
            return Order(m_u.real, other.m_u.real);
        case TYPE_STRING:
            return CompareTexts(m_u.string, other.m_u.string);
        case TYPE_TIMESTAMP:
            return Order(m_u.integer, other.m_u.integer);
        case TYPE_DATE:
            return m_u.dateTime.date.Compare(other.m_u.dateTime.date);
        case TYPE_TIME:
            return m_u.dateTime.time.Compare(other.m_u.dateTime.time);
        case TYPE_DATETIME:
            return m_u.dateTime.Compare(other.m_u.dateTime);
        case TYPE_OBJECT:
            // Objects are compared by identity. The 1 means different and gives no order, as it
            // comes out the same with the two sides swapped.
            return m_u.object == other.m_u.object ? 0 : 1;
        default:
            return 0;
    }
}

bool HValue::operator==(const HValue& other) const {
    return m_type == other.m_type && Compare(other) == 0;
}

// ---- Conversions ----------------------------------------------------------------

int32_t HValue::ConvertToReal() {
    if (m_type != TYPE_STRING) return 0;
    if (!HIsDecimalText(m_u.string.GetText(), m_u.string.GetLength())) return 0;
    // The number is parsed before SetReal runs, because SetReal destroys the string being read.
    SetReal(std::strtod(m_u.string.GetText(), nullptr));
    return 1;
}

void HValue::ToComparable(const HValue& value, HValue& out) {
    if (value.m_type != TYPE_STRING) {
        out = value;
        return;
    }
    const char* text = value.m_u.string.GetText();
    int32_t len = value.m_u.string.GetLength();
    // A lone "0" is kept so that it parses as integer 0. In "0.50" the stripping leaves ".50",
    // which HIsDecimalText accepts. "-007" does not start with '0', passes neither number test and
    // stays a string.
    if (len > 1 && text[0] == '0') {
        while (len > 0 && *text == '0') {
            ++text;
            --len;
        }
    }
    // The result is built aside because text points into value's string, and out may be that same
    // value.
    HValue result;
    result.SetText(text, len);
    // Whole numbers too long for the integer test arrive here as strings: "1234567890" has 10
    // digits and becomes a real.
    if (result.m_type != TYPE_INT) result.ConvertToReal();
    out = std::move(result);
}

// Works for every type, since it starts from the text form. A success is always a real, even for
// whole numbers, and a failure leaves no normalised text behind.
void HValue::NormalizeToNumber(HValue& value) {
    HString text(value.GetText());
    text.NormalizeForSearch();
    value.SetString(text);
    if (!value.ConvertToReal()) value.SetEmpty();
}

// Counts 4 bytes for the type word plus the payload: 4 + 8 for a real, 4 + 4 for a date. A string
// takes 8 plus its text without the NUL, so "abc" needs 11. Keep this in step with Write and Read.
int32_t HValue::GetSize() const {
    switch (m_type) {
        case TYPE_EMPTY:
            return 4;
        case TYPE_REAL:
        case TYPE_DATETIME:
            return 12;
        case TYPE_STRING:
            return 8 + m_u.string.GetLength();
        case TYPE_INT:
        case TYPE_TIMESTAMP:
        case TYPE_DATE:
        case TYPE_TIME:
            return 8;
        default:
            return 4;
    }
}

// ---- Text tests -------------------------------------------------------------------

int32_t HIsIntegerText(const char* text, int32_t len) {
    if (text == nullptr) return 0;
    if (len < 0) len = static_cast<int32_t>(std::strlen(text));
    if (len < 1) return 0;
    // Zero is the one number that may start with '0'; "00", "01" and "-0" fail the test below.
    if (len == 1 && text[0] == '0') return 1;
    int32_t i = text[0] == '-' ? 1 : 0;
    if (i >= len || text[i] < '1' || text[i] > '9') return 0;
    // Nine digits reach at most 999999999, which fits an int32, so an accepted number is not
    // clamped. Ten digits are refused even where the value would fit.
    if (len - i > 9) return 0;
    for (; i < len; ++i) {
        if (!IsDigit(text[i])) return 0;
    }
    return 1;
}

int32_t HIsDecimalText(const char* text, int32_t len) {
    if (text == nullptr) return 0;
    if (len < 0) len = static_cast<int32_t>(std::strlen(text));
    if (len < 1) return 0;
    // Looking ahead past len yields NUL, which fails every digit and dot test, so no bounds checks
    // are needed below.
    auto at = [&](int32_t i) { return i < len ? text[i] : '\0'; };
    bool dotSeen = false;
    int32_t counted = len;
    const char c0 = text[0];
    if (c0 == '-') {
        // Accepts "-5" and "-0.5" but refuses "-", "-0", "-05" and "-.5".
        if (!((at(1) >= '1' && at(1) <= '9') || (at(1) == '0' && at(2) == '.'))) return 0;
        counted = len - 1;
    } else if (c0 == '.') {
        if (!IsDigit(at(1))) return 0;
        // The leading dot counts as the only one allowed, so ".5.1" fails in the loop.
        dotSeen = true;
        counted = len - 1;
    } else if (c0 == '0') {
        if (len != 1 && at(1) != '.') return 0;
    } else if (c0 < '1' || c0 > '9') {
        return 0;
    }
    // An inner dot counts towards the 14. A double keeps 15 significant decimal digits, so
    // accepted texts stay within its precision.
    if (counted > 14) return 0;
    for (int32_t i = 1; i < len; ++i) {
        const char c = text[i];
        if (IsDigit(c)) continue;
        // A dot must be the first and have a digit after it: "1.5" passes, "1.", "1.2.3" and "1e5"
        // do not.
        if (c != '.' || dotSeen || !IsDigit(at(i + 1))) return 0;
        dotSeen = true;
    }
    return 1;
}
