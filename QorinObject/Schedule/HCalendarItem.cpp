#include "QorinObject/Schedule/HCalendarItem.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"

namespace {

struct RepeatKindRow {
    const char* name;
    const char* letter;
};

// Indexed by the stored kind code; templates and argument lists use the
// names, the calendar wrapper shows the letters.
constexpr RepeatKindRow kRepeatKinds[kRepeatKindCount] = {
    {"day", "d"},     {"week", "w"},    {"twoweek", "t"},  {"1stweek", "1"}, {"2ndweek", "2"},
    {"3rdweek", "3"}, {"4thweek", "4"}, {"lastweek", "l"}, {"month", "m"},   {"weekday", "n"},
};

int32_t Sign(int32_t c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Days since 1970-01-01 of a valid Gregorian date (proleptic, any year).
int64_t DayNumber(const HDate& date) { return HDaysFromCivil(date.year, date.month, date.day); }

// Every other week counted from the week (Sunday to Saturday) of the repeat
// start: the weeks of the start and of date are an even number apart.
bool IsEvenWeekFrom(const HDate& repeatStart, const HDate& date) {
    if (!repeatStart.IsValid() || !date.IsValid()) return false;
    const int64_t startSunday = DayNumber(repeatStart) - repeatStart.GetWeekday();
    const int64_t dateSunday = DayNumber(date) - date.GetWeekday();
    const int64_t weeks = (dateSunday - startSunday) / 7;
    return weeks % 2 == 0;
}

int32_t FindInTable(const char* text, bool letters) {
    if (text == nullptr) return -1;
    for (int32_t kind = 0; kind < kRepeatKindCount; ++kind) {
        const char* entry = letters ? kRepeatKinds[kind].letter : kRepeatKinds[kind].name;
        if (HStrCmpNoCase(text, entry) == 0) return kind;
    }
    return -1;
}

}  // namespace

int32_t FindRepeatKind(const char* text) { return FindInTable(text, false); }

int32_t FindRepeatKindLetter(const char* text) { return FindInTable(text, true); }

const char* GetRepeatKindName(int32_t kind) {
    return kind >= 0 && kind < kRepeatKindCount ? kRepeatKinds[kind].name : nullptr;
}

const char* GetRepeatKindLetter(int32_t kind) {
    return kind >= 0 && kind < kRepeatKindCount ? kRepeatKinds[kind].letter : nullptr;
}

// ---------------------------------------------------------------------------

HCalendarItem::~HCalendarItem() = default;

// uint32 object ID, then start and end as their 8 raw bytes each.
void HCalendarItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    start.Read(buffer);
    end.Read(buffer);
}

void HCalendarItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    start.Write(buffer);
    end.Write(buffer);
}

int32_t HCalendarItem::GetSize() { return kStoredSize; }

int32_t HCalendarItem::IsRegular() { return 0; }

HSpotItem::~HSpotItem() = default;

int32_t HSpotItem::Compare(const HSpotItem& other) const {
    int32_t c = start.Compare(other.start);
    if (c != 0) return Sign(c);
    return Sign(end.Compare(other.end));
}

HRegularItem::~HRegularItem() = default;

// The one-off layout, then the two repeat dates (4 raw bytes each) and the
// kind and value as int32.
void HRegularItem::Read(HDatabaseBuffer& buffer) {
    HCalendarItem::Read(buffer);
    repeatStart.Read(buffer);
    repeatEnd.Read(buffer);
    kind = buffer.ReadI32();
    value = buffer.ReadI32();
}

void HRegularItem::Write(HDatabaseBuffer& buffer) {
    HCalendarItem::Write(buffer);
    repeatStart.Write(buffer);
    repeatEnd.Write(buffer);
    buffer.WriteI32(kind);
    buffer.WriteI32(value);
}

int32_t HRegularItem::GetSize() { return kStoredSize; }

int32_t HRegularItem::IsRegular() { return 1; }

int32_t HRegularItem::Compare(const HRegularItem& other) const {
    const bool bounded = IsBounded();
    if (bounded != other.IsBounded()) return bounded ? -1 : 1;
    if (bounded) {
        int32_t c = repeatEnd.Compare(other.repeatEnd);
        if (c != 0) return Sign(c);
    }
    return Sign(repeatStart.Compare(other.repeatStart));
}

bool HRegularItem::MatchesKind(const HDate& date) const {
    const int32_t weekday = date.GetWeekday();
    const int32_t day = date.day;
    switch (kind) {
        case kRepeatDay:
            return true;
        case kRepeatWeek:
            return weekday >= 0 && weekday == value;
        case kRepeatTwoWeek:
            // Every other week from the repetition's first week; a rule
            // without a first week has nothing to count from.
            return weekday >= 0 && weekday == value && IsEvenWeekFrom(repeatStart, date);
        case kRepeatFirstWeek:
        case kRepeatSecondWeek:
        case kRepeatThirdWeek:
        case kRepeatFourthWeek: {
            const int32_t first = (kind - kRepeatFirstWeek) * 7 + 1;
            return weekday >= 0 && weekday == value && day >= first && day <= first + 6;
        }
        case kRepeatLastWeek:
            return weekday >= 0 && weekday == value && day > date.GetDaysInMonth() - 7;
        case kRepeatMonth:
            // Not clamped: a day 29-31 skips the months that are too short.
            if (!date.IsValid()) return false;
            return value != 0 ? day == value : day == date.GetDaysInMonth();
        case kRepeatWeekday:
            return weekday >= 1 && weekday <= 5;
        default:
            return false;
    }
}

bool HRegularItem::OccursOn(HDatabase* database, const HDate& date) {
    if (firstDay && date.Compare(repeatStart) == 0) return true;
    if (!MatchesKind(date)) return false;
    // A stored event that no longer loads is not shown on any day.
    HPersist* event = hbtree::FetchItemObject(this, database);
    if (event == nullptr) return false;
    HObject* exceptions = event->GetObject("Exception");
    if (exceptions == nullptr) return true;
    HVector* vector = static_cast<HVector*>(exceptions->QueryType(HTYPE_VECTOR));
    if (vector == nullptr) return true;
    HValue key;
    key.SetDate(date);
    return !vector->Contains(key);
}
