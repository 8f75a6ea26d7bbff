#include "db/HDBTimeCalculator.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "db/HDBCalculator.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBValueText.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HRecord.h"
#include "server/HServerException.h"

static HObjectRegister<HDBTimeCalculator> s_registerTimeCalculator("DBTimeCalculator");

namespace {

using K = HDBTimeCalculator;

constexpr int64_t kDay = 86400;
// The years a date value holds: the 16-bit year of the stored form, from
// 0 (the earliest year a date can be typed with) to 32767.
constexpr int64_t kMaxYear = 32767;

// --- Calendar arithmetic (proleptic Gregorian, exact in 64 bits). ------------------

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysInMonth(int64_t y, int32_t m) {
    static constexpr int8_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kLength[m - 1];
}

int64_t DayNumber(const HDate& date) { return HDaysFromCivil(date.year, date.month, date.day); }

int64_t SecondsOf(const HTime& time) {
    return time.hour * 3600 + time.minute * 60 + time.second;  // hundredths do not count
}

HTime TimeOfSeconds(int64_t seconds) {
    return HTime(static_cast<int32_t>(seconds / 3600), static_cast<int32_t>(seconds / 60 % 60),
                 static_cast<int32_t>(seconds % 60), 0);
}

// The date of a day number; false when its year leaves the years of a date
// value (a span of 68 years from the last years would otherwise wrap the
// 16-bit year into the unset date).
bool DateOfDay(int64_t day, HDate* out) {
    int64_t y = 0, m = 0, d = 0;
    HCivilFromDays(day, &y, &m, &d);
    if (y < 0 || y > kMaxYear) return false;
    *out = HDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d));
    return true;
}

HValue DateValue(const HDate& date) {
    HValue v;
    v.SetDate(date);
    return v;
}

HValue SpanValue(int64_t seconds) {
    // A span is a 32-bit count of seconds; beyond it there is no result.
    if (seconds < INT32_MIN || seconds > INT32_MAX) return HValue();
    return HValue(static_cast<int32_t>(seconds));
}

// date ± seconds: the date of its 00:00:00 moved by the span. A span that
// is not a whole number of days reaches into the day before (or after).
HValue DatePlusSeconds(const HDate& date, int64_t delta) {
    HDate out;
    if (!date.IsValid() || !DateOfDay(DayNumber(date) + FloorDiv(delta, kDay), &out)) {
        return HValue();
    }
    return DateValue(out);
}

HValue TimePlusSeconds(const HTime& time, int64_t delta) {
    if (!time.IsValid()) return HValue();
    HValue v;
    v.SetTime(TimeOfSeconds(FloorMod(SecondsOf(time) + delta, kDay)));
    return v;
}

// The date moves by the whole days of the span and one more when the time
// carries over midnight. 24:00:00 counts as the next day's 00:00:00.
HValue DateTimePlusSeconds(const HDateTime& dateTime, int64_t delta) {
    if (!dateTime.IsValid()) return HValue();
    const int64_t total = DayNumber(dateTime.date) * kDay + SecondsOf(dateTime.time) + delta;
    HDate date;
    if (!DateOfDay(FloorDiv(total, kDay), &date)) return HValue();
    HValue v;
    v.SetDateTime(HDateTime(date, TimeOfSeconds(FloorMod(total, kDay))));
    return v;
}

HDate FirstDate() { return HDate(0, 1, 1); }
HDate LastDate() { return HDate(static_cast<int32_t>(kMaxYear), 12, 31); }

// date ± "years,months,days": years first, then months keeping the day
// number, the day cut to the month reached, then days. Forwards, a year
// above 32766 ends at 32767-12-31; backwards, a year below 0 ends at
// 0-01-01. The steps are exact arithmetic, so a count of 2^31 days costs
// no more than one day.
HDate ShiftByDateSpan(const HDate& date, bool minus, int32_t years, int32_t months,
                      int32_t days) {
    const int64_t m = std::max(months, 0);  // negative month and day counts add nothing
    const int64_t d = std::max(days, 0);
    const int64_t sign = minus ? -1 : 1;
    int64_t year = date.year + sign * static_cast<int64_t>(years);
    const int64_t index = (date.month - 1) + sign * m;
    year += FloorDiv(index, 12);
    const int32_t month = static_cast<int32_t>(FloorMod(index, 12) + 1);
    const int64_t day = std::min<int64_t>(date.day, DaysInMonth(year, month));
    int64_t y = 0, mo = 0, dd = 0;
    HCivilFromDays(HDaysFromCivil(year, month, day) + sign * d, &y, &mo, &dd);
    if (y < 0) return FirstDate();
    // Forwards any result in the last year ends at its last day; backwards
    // only a year past it does (reachable with a negative year count).
    if (minus ? y > kMaxYear : y >= kMaxYear) return LastDate();
    return HDate(static_cast<int32_t>(y), static_cast<int32_t>(mo), static_cast<int32_t>(dd));
}

HValue DatePlusDateSpan(const HDate& date, bool minus, const HValue& span) {
    int32_t years = 0, months = 0, days = 0;
    if (!date.IsValid() || span.GetType() != HValue::TYPE_STRING ||
        !K::ParseDateSpan(span.GetText(), &years, &months, &days)) {
        return HValue();
    }
    return DateValue(ShiftByDateSpan(date, minus, years, months, days));
}

HValue DateTimePlusDateSpan(const HDateTime& dateTime, bool minus, const HValue& span) {
    if (!dateTime.IsValid()) return HValue();
    const HValue date = DatePlusDateSpan(dateTime.date, minus, span);
    if (date.IsEmpty()) return date;
    HValue v;
    v.SetDateTime(HDateTime(date.GetDate(), dateTime.time));
    return v;
}

// The moment of a date (its 00:00:00) or a date-time, in seconds from
// 1970-01-01; false when the operand is not valid.
bool MomentOf(const HValue& value, int32_t type, int64_t* out) {
    if (type == K::kDate) {
        const HDate& date = value.GetDate();
        if (!date.IsValid()) return false;
        *out = DayNumber(date) * kDay;
        return true;
    }
    const HDateTime& dateTime = value.GetDateTime();
    if (!dateTime.IsValid()) return false;
    *out = DayNumber(dateTime.date) * kDay + SecondsOf(dateTime.time);
    return true;
}

HValue Difference(const HValue& a, int32_t t1, const HValue& b, int32_t t2) {
    int64_t first = 0, second = 0;
    if (!MomentOf(a, t1, &first) || !MomentOf(b, t2, &second)) return HValue();
    return SpanValue(first - second);
}

HValue TimeDifference(const HValue& a, const HValue& b) {
    const HTime& first = a.GetTime();
    const HTime& second = b.GetTime();
    if (!first.IsValid() || !second.IsValid()) return HValue();
    return SpanValue(SecondsOf(first) - SecondsOf(second));
}

// a op b for operand types the result-type table allows.
HValue ApplyAllowed(const HValue& a, int32_t t1, int32_t op, const HValue& b, int32_t t2) {
    const bool minus = op == 1;
    const int64_t span = t2 == K::kTimeSpan ? static_cast<int64_t>(b.GetInt()) : 0;
    const int64_t delta = minus ? -span : span;
    switch (t1) {
        case K::kDate:
            if (t2 == K::kTimeSpan) return DatePlusSeconds(a.GetDate(), delta);
            if (t2 == K::kDateSpan) return DatePlusDateSpan(a.GetDate(), minus, b);
            return Difference(a, t1, b, t2);
        case K::kTime:
            if (t2 == K::kTimeSpan) return TimePlusSeconds(a.GetTime(), delta);
            return TimeDifference(a, b);
        case K::kDateTime:
            if (t2 == K::kTimeSpan) return DateTimePlusSeconds(a.GetDateTime(), delta);
            if (t2 == K::kDateSpan) return DateTimePlusDateSpan(a.GetDateTime(), minus, b);
            return Difference(a, t1, b, t2);
        case K::kTimeSpan: return SpanValue(static_cast<int64_t>(a.GetInt()) + delta);
        default: return HValue();
    }
}

// --- Operands. ------------------------------------------------------------------------

// What an operand names: a constant type (a type name), or a field (an
// integer, or a text of digits, as request arguments store it).
struct Operand {
    int32_t constantType = -1;
    uint32_t fid = 0;
};

Operand Classify(const HValue& operand) {
    Operand out;
    if (operand.GetType() == HValue::TYPE_INT) {
        out.fid = operand.GetDWord();
        return out;
    }
    if (operand.GetType() != HValue::TYPE_STRING) return out;
    const char* text = operand.GetText();
    out.constantType = K::GetOperandTypeByName(text);
    if (out.constantType != -1) return out;
    uint64_t id = 0;
    int32_t digits = 0;
    for (const char* p = text; *p != '\0'; ++p, ++digits) {
        if (*p < '0' || *p > '9' || digits >= 10) return out;
        id = id * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (digits > 0 && id <= UINT32_MAX) out.fid = static_cast<uint32_t>(id);
    return out;
}

bool IsNamed(const HValue& value, const char* name) {
    return value.GetType() == HValue::TYPE_STRING && HStrCmpNoCase(value.GetText(), name) == 0;
}

HValue Sum(HObject* calc, HObject* inner, HObject* record, uint32_t fid) {
    HVector* list = AsVector(calc->GetObject("SumFields"));
    if (list == nullptr) return HValue();
    HObject* fields = inner->GetObject("Fields");
    int64_t total = 0;
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t sfid = Classify(list->GetAt(i)).fid;
        if (!HDBCalculator::IsFieldBefore(fields, sfid, fid)) return HValue();
        const HValue value = K::GetFieldOperandValue(record, HDBField::FindByID(inner, sfid));
        if (value.IsEmpty()) return HValue();
        total += value.GetInt();
    }
    return SpanValue(total);
}

// One operand's value and type; false when it gives no value.
bool OperandOf(HObject* calc, HObject* inner, HObject* record, uint32_t fid, int32_t index,
               HValue* value, int32_t* type) {
    const HValue& operand = calc->GetValue(index == 1 ? "Operand1" : "Operand2");
    const uint32_t ofid = Classify(operand).fid;
    if (ofid != 0 && !HDBCalculator::IsFieldBefore(inner->GetObject("Fields"), ofid, fid)) {
        return false;
    }
    *value = K::GetOperandValue(inner, record, operand,
                                calc->GetValue(index == 1 ? "Const1" : "Const2"));
    *type = K::GetOperandType(inner, operand);
    return !value->IsEmpty();
}

HValue Operation(HObject* calc, HObject* inner, HObject* record, uint32_t fid) {
    const int32_t op = HDBOperatorDefs::IndexOf(calc->GetValue("Operator").GetText());
    HValue a, b;
    int32_t t1 = -1, t2 = -1;
    if (!OperandOf(calc, inner, record, fid, 1, &a, &t1)) return HValue();
    if (!OperandOf(calc, inner, record, fid, 2, &b, &t2)) return HValue();
    return K::Operate(a, t1, op, b, t2);
}

}  // namespace

HDBTimeCalculator::~HDBTimeCalculator() = default;

const char* HDBTimeCalculator::GetClassName() { return "DBTimeCalculator"; }

const HValue& HDBTimeCalculator::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "IsValid") == 0) {
        return GetCalcResultType(GetDBInnerOf(this)) != -1 ? HValue::True : HValue::Empty;
    }
    return HTarget::GetValue(name);
}

HDBTimeCalculator* HDBTimeCalculator::FromField(HObject* field) {
    // Only a child of the stored class "DBTimeCalculator" is the calculator.
    HObject* child = field != nullptr ? field->GetObject("TimeCalc") : nullptr;
    return dynamic_cast<HDBTimeCalculator*>(child);
}

HDBTimeCalculator* HDBTimeCalculator::GetOrCreate(HObject* field) {
    if (HDBTimeCalculator* found = FromField(field)) return found;
    // A "TimeCalc" child of another class is replaced by the calculator.
    if (field->GetObject("TimeCalc") != nullptr) field->RemoveObject("TimeCalc");
    auto* calc = dynamic_cast<HDBTimeCalculator*>(
        GetOrCreateChild(field, "TimeCalc", 0, "DBTimeCalculator"));
    if (calc == nullptr) HTHROW(HServerException, 502);
    return calc;
}

HDBTimeCalculator* HDBTimeCalculator::FindByFieldID(HObject* inner, uint32_t fid) {
    return FromField(HDBField::FindByID(inner, fid));
}

HDBTimeCalculator* HDBTimeCalculator::GetOrCreateByFieldID(HObject* inner, uint32_t fid) {
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr) HTHROW(HServerException, 501);
    return GetOrCreate(field);
}

int32_t HDBTimeCalculator::GetOperandTypeByName(const char* name) {
    static constexpr struct {
        const char* name;
        int32_t type;
    } kNames[] = {{"date", kDate},         {"time", kTime},         {"datetime", kDateTime},
                  {"timespan", kTimeSpan}, {"datespan", kDateSpan}};
    if (name == nullptr) return -1;
    for (const auto& entry : kNames) {
        if (HStrCmpNoCase(name, entry.name) == 0) return entry.type;
    }
    return -1;
}

int32_t HDBTimeCalculator::GetOperandType(HObject* inner, const HValue& operand) {
    return OperandTypeAt(inner, operand, 0);
}

int32_t HDBTimeCalculator::OperandTypeAt(HObject* inner, const HValue& operand, int32_t depth) {
    const Operand named = Classify(operand);
    if (named.constantType != -1) return named.constantType;
    HDBField* field = named.fid != 0 ? HDBField::FindByID(inner, named.fid) : nullptr;
    if (field == nullptr) return -1;
    const int32_t type = field->GetType();
    switch (type) {
        case kDate:
        case kTime:
        case kDateTime:
        case kTimeSpan: return type;
        case HDBFieldDefs::kTimeCalc: {
            HDBTimeCalculator* calc = FromField(field);
            return calc != nullptr ? calc->CalcResultTypeAt(inner, depth + 1) : -1;
        }
        default: return -1;
    }
}

int32_t HDBTimeCalculator::ResultTypeOf(int32_t type1, int32_t type2, int32_t op) {
    const bool span = type2 == kTimeSpan;
    const bool anySpan = span || type2 == kDateSpan;
    const bool moment = type2 == kDate || type2 == kDateTime;
    if (op != 0 && op != 1) return -1;
    switch (type1) {
        case kDate:
            if (anySpan) return kDate;
            return op == 1 && moment ? kTimeSpan : -1;
        case kTime:
            if (span) return kTime;
            return op == 1 && type2 == kTime ? kTimeSpan : -1;
        case kDateTime:
            if (anySpan) return kDateTime;
            return op == 1 && moment ? kTimeSpan : -1;
        case kTimeSpan: return span ? kTimeSpan : -1;
        default: return -1;
    }
}

int32_t HDBTimeCalculator::GetResultType(HObject* inner, const HValue& operand1,
                                         const HValue& operand2, int32_t op) {
    return ResultTypeOf(GetOperandType(inner, operand1), GetOperandType(inner, operand2), op);
}

bool HDBTimeCalculator::CheckOperandTypes(uint32_t did, const HValue& operand1,
                                          const HValue& operand2, int32_t op) {
    return GetResultType(HDBDatabase::GetInner(did, 0), operand1, operand2, op) != -1;
}

int32_t HDBTimeCalculator::GetCalcResultType(HObject* inner) { return CalcResultTypeAt(inner, 0); }

int32_t HDBTimeCalculator::CalcResultTypeAt(HObject* inner, int32_t depth) {
    // A TimeCalc operand takes its type from its own calculation; a stored
    // cycle of them has no type instead of recursing without end.
    if (depth > kDBMaxCalcChain) return -1;
    const HValue& kind = HTarget::GetValue("CalcType");
    if (IsNamed(kind, "Sum")) return kTimeSpan;
    if (!IsNamed(kind, "Operation")) return -1;
    const int32_t op = HDBOperatorDefs::IndexOf(HTarget::GetValue("Operator").GetText());
    return ResultTypeOf(OperandTypeAt(inner, HTarget::GetValue("Operand1"), depth),
                        OperandTypeAt(inner, HTarget::GetValue("Operand2"), depth), op);
}

HString& HDBTimeCalculator::FormatDateSpan(HString& out, int32_t years, int32_t months,
                                           int32_t days) {
    out.Format("%d,%d,%d", years, months, days);
    return out;
}

bool HDBTimeCalculator::ParseDateSpan(const char* text, int32_t* years, int32_t* months,
                                      int32_t* days) {
    if (text == nullptr || *text == '\0') return false;
    int32_t* parts[3] = {years, months, days};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        const bool negative = *p == '-';
        if (negative) ++p;
        if (*p < '0' || *p > '9') return false;
        int64_t number = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Saturates: every count beyond the 32-bit range already takes
            // a date past either end of the calendar.
            number = std::min<int64_t>(number * 10 + (*p - '0'), INT32_MAX);
        }
        *parts[i] = static_cast<int32_t>(negative ? -number : number);
        if (i < 2 && *p++ != ',') return false;
    }
    return *p == '\0';
}

HValue HDBTimeCalculator::Operate(const HValue& a, int32_t type1, int32_t op, const HValue& b,
                                  int32_t type2) {
    if (ResultTypeOf(type1, type2, op) == -1) return HValue();
    return ApplyAllowed(a, type1, op, b, type2);
}

HValue HDBTimeCalculator::GetOperandValue(HObject* inner, HObject* record, const HValue& operand,
                                          const HValue& constant) {
    const Operand named = Classify(operand);
    if (named.constantType != -1) return constant;
    if (named.fid == 0) return HValue();
    return GetFieldOperandValue(record, HDBField::FindByID(inner, named.fid));
}

HValue HDBTimeCalculator::GetFieldOperandValue(HObject* record, HObject* field) {
    auto* items = record != nullptr ? static_cast<HRecord*>(record->QueryType(HTYPE_RECORD))
                                    : nullptr;
    if (items == nullptr || field == nullptr) return HValue();
    const HValue& value = items->GetItem(field->GetOID());
    switch (DBFieldTypeOf(field)) {
        case kTimeSpan: return value.IsEmpty() ? HValue(0) : value;
        case kDate:
        case kTime:
        case kDateTime:
        case HDBFieldDefs::kTimeCalc: return value;
        default: return HValue();
    }
}

HValue HDBTimeCalculator::Calculate(HObject* inner, HObject* record, uint32_t fid) {
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr || HDBCalculator::GetFieldResultType(inner, field) == -1) {
        return HValue();
    }
    HDBTimeCalculator* calc = FromField(field);
    if (IsNamed(calc->HTarget::GetValue("CalcType"), "Sum")) return Sum(calc, inner, record, fid);
    return Operation(calc, inner, record, fid);
}
