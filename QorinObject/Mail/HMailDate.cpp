#include "QorinObject/Mail/HMailDate.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "VESKTools/HDate.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"

namespace {

// The time-zone abbreviations of mail programs, in the order they are
// searched. The signs are kept as mails have always been read with them:
// "AEDT" and "ACDT" stand west of Greenwich while "EADT" and "CADT" stand
// east, and stored mail dates were computed that way.
const HTimeZoneEntry kTimeZones[] = {
    {540, "JST"},   {0, "GMT"},     {0, "WET"},     {0, "UT"},     {-720, "IDL"},  {-720, "IDLW"},
    {-660, "NT"},   {-660, "AEDT"}, {-630, "ACDT"}, {-600, "HST"}, {-600, "BDT"},  {-600, "CAT"},
    {-600, "AHST"}, {-570, "ACST"}, {-540, "YST"},  {-540, "HDT"}, {-540, "AKST"}, {-480, "PST"},
    {-480, "YDT"},  {-420, "MST"},  {-420, "PDT"},  {-360, "CST"}, {-360, "MDT"},  {-300, "EST"},
    {-300, "CDT"},  {-240, "AST"},  {-240, "EDT"},  {-180, "ADT"}, {-120, "AT"},   {-60, "WAT"},
    {60, "CET"},    {60, "MET"},    {60, "MEWT"},   {60, "SWT"},   {60, "FWT"},    {120, "EET"},
    {120, "MEST"},  {120, "FST"},   {180, "MSK"},   {210, "IT"},   {240, "ZP4"},   {300, "ZP5"},
    {330, "IST"},   {360, "ZP6"},   {420, "SST"},   {420, "WAST"}, {450, "JT"},    {480, "CCT"},
    {480, "WST"},   {480, "WADT"},  {540, "KST"},   {570, "CAST"}, {570, "SAST"},  {600, "JDT"},
    {600, "EAST"},  {600, "AEST"},  {630, "CADT"},  {630, "SADT"}, {660, "EADT"},  {720, "NZT"},
    {720, "NZST"},  {720, "IDLE"},  {780, "NZDT"},
};
static_assert(sizeof(kTimeZones) / sizeof(kTimeZones[0]) == 63, "the table has 63 zones");

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading digits of text as a number, clamped so that no date field
// can overflow.
int32_t LeadingNumber(const char* text, int32_t length = INT32_MAX) {
    int64_t value = 0;
    for (int32_t i = 0; i < length && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// Index of the first single-byte `c`, stepping over double-byte characters;
// -1 when there is none.
int32_t FindSeparator(const HString& text, char c) {
    const char* p = text.GetText();
    const int32_t n = text.GetLength();
    for (int32_t i = 0; i < n; ++i) {
        if (IsLeadByte(static_cast<unsigned char>(p[i])) && i + 1 < n) {
            ++i;
            continue;
        }
        if (p[i] == c) return i;
    }
    return -1;
}

// Minutes of a "+hhmm" / "-hhmm" zone: the two-digit groups after the sign.
int32_t NumericZoneMinutes(const HString& zone) {
    const char* p = zone.GetText() + 1;
    const int32_t rest = zone.GetLength() - 1;
    const int32_t hours = LeadingNumber(p, rest < 2 ? rest : 2);
    const int32_t minutes = rest > 2 ? LeadingNumber(p + 2, rest - 2 < 2 ? rest - 2 : 2) : 0;
    const int32_t total = hours * 60 + minutes;
    return zone.GetAt(0) == '-' ? -total : total;
}

}  // namespace

void BuildTimeZoneList(HPtrList& list) {
    for (const HTimeZoneEntry& entry : kTimeZones) AddTimeZone(list, entry.minutes, entry.name);
}

void FreeTimeZoneList(HPtrList& list) {
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        delete static_cast<HTimeZoneEntry*>(list.GetNext(pos));
    }
    list.RemoveAll();
}

void AddTimeZone(HPtrList& list, int32_t minutes, const char* name) {
    if (name == nullptr || *name == '\0') return;
    auto* entry = new HTimeZoneEntry{minutes, {}};
    std::strncpy(entry->name, name, sizeof entry->name - 1);
    try {
        list.AddTail(entry);
    } catch (...) {
        delete entry;
        throw;
    }
}

int32_t FindTimeZoneOffset(const HPtrList& list, const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        const auto* entry = static_cast<const HTimeZoneEntry*>(list.GetNext(pos));
        if (HStrCmpNoCase(entry->name, name) == 0) return entry->minutes;
    }
    return 0;
}

int32_t FindStandardTimeZoneOffset(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    for (const HTimeZoneEntry& entry : kTimeZones) {
        if (HStrCmpNoCase(entry.name, name) == 0) return entry.minutes;
    }
    return 0;
}

int32_t LookupMonthNumber(const char* text) {
    if (text == nullptr) return 0;
    for (int32_t i = 0; i < 12; ++i) {
        if (HStrCmpNoCase(kMonths[i], text) == 0) return i + 1;
    }
    return 0;
}

bool TakeToken(HString& text, char separator, HString& part) {
    const int32_t at = FindSeparator(text, separator);
    if (at < 0) return false;
    part.AssignChars(text.GetText(), at);
    HString rest = text.MidToEnd(at + 1);
    rest.TrimLeft();
    text = rest;
    return true;
}

bool TakeNumber(HString& text, char separator, int32_t& number) {
    HString part;
    if (!TakeToken(text, separator, part)) return false;
    number = LeadingNumber(part.GetText());
    return true;
}

bool ParseMailDate(int32_t& stamp, HString& text) {
    text.TrimLeft();
    text.TrimRight();
    HString part;
    TakeToken(text, ',', part);  // the day name, when there is one

    int32_t day = 0;
    if (!TakeNumber(text, ' ', day) || day > 59) return false;
    if (!TakeToken(text, ' ', part)) return false;
    const int32_t month = LookupMonthNumber(part.GetText());
    if (month < 1 || month > 12) return false;
    int32_t year = 0;
    if (!TakeNumber(text, ' ', year)) return false;
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year <= 38) {
        year += 2000;
    }
    // Time stamps are 32 bits wide: nothing after 2038 fits.
    if (year < 1970 || year > 2038) return false;

    int32_t hour = 0;
    if (!TakeNumber(text, ':', hour) || hour > 23) return false;
    int32_t minute = 0;
    int32_t second = 0;
    if (FindSeparator(text, ':') >= 0) {
        if (!TakeNumber(text, ':', minute)) return false;
        if (!TakeNumber(text, ' ', second)) {
            second = LeadingNumber(text.GetText());
            text.SetLength(0);
        }
    } else if (!TakeNumber(text, ' ', minute)) {
        if (!HIsDigits(text.GetText())) return false;
        minute = LeadingNumber(text.GetText());
        text.SetLength(0);
    }
    if (minute > 59 || second >= 60) return false;

    int64_t result;
    if (!text.IsEmpty()) {
        const int32_t zone = text.GetAt(0) == '+' || text.GetAt(0) == '-'
                                 ? NumericZoneMinutes(text)
                                 : FindStandardTimeZoneOffset(text.GetText());
        // The fields are the time at that offset: counted straight to UTC,
        // never through the process's own offset, which differs between the
        // two halves of a daylight-saving year.
        result = HDaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                 second - static_cast<int64_t>(zone) * 60;
    } else {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        // Let the C library decide whether daylight saving applies on that
        // date; a fixed "no daylight saving" would put summer dates an hour
        // off.
        fields.tm_isdst = -1;
        // mktime sets the weekday only when it succeeds; -1 is also a valid
        // time stamp, so the answer alone cannot tell.
        fields.tm_wday = -1;
        const time_t local = std::mktime(&fields);
        if (fields.tm_wday < 0) return false;
        result = local;
    }
    // A date late in 2038 lies beyond the last 32-bit time stamp.
    if (result < INT32_MIN || result > INT32_MAX) return false;
    stamp = static_cast<int32_t>(result);
    return true;
}
