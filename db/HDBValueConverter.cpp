#include "db/HDBValueConverter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <system_error>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBValueText.h"

using T = HDBFieldDefs;

namespace {

bool Flag(HDBField* field, const char* name) {
    return field != nullptr && field->GetValue(name).GetInt() != 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of a text, as the C library reads one
// (blanks, sign, digits, one ".", digits, an exponent with digits), but only
// that form: no hexadecimal, "inf" or "nan", and a number too large for a
// double gives 0 like a text without one, so no infinite value reaches a
// Number field.
double ReadLeadingDecimal(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (IsDigit(*p)) ++p;
    bool any = p != digits;
    if (*p == '.') {
        ++p;
        const char* fraction = p;
        while (IsDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (IsDigit(*exponent)) {
            p = exponent;
            while (IsDigit(*p)) ++p;
        }
    }
    // The span holds only the form above, which std::from_chars reads with
    // strtod's correct rounding and without a copy or the locale. It takes
    // no "+" and leaves values out of range to strtod, which gives the sign
    // of a zero and the nearest value as before.
    const char* digitsStart = *start == '+' ? start + 1 : start;
    double value = 0;
    const auto read = std::from_chars(digitsStart, p, value);
    if (read.ec == std::errc() && read.ptr == p) return value;
    const std::string number(start, static_cast<size_t>(p - start));
    value = std::strtod(number.c_str(), nullptr);
    return std::isfinite(value) ? value : 0;
}

// The type a source field's values have: a TimeCalc field's calculation
// result type, else its own.
int32_t SourceValueType(HDBField* source) {
    const int32_t type = source->GetType();
    return type == T::kTimeCalc ? source->GetCalcResultType() : type;
}

}  // namespace

HDBValueConverter::~HDBValueConverter() = default;

const HValue& HDBValueConverter::TextResult(const HBaseString& text) {
    m_result.SetEmpty();
    m_result.SetString(text);
    return m_result;
}

const HValue& HDBNoChangeConverter::Convert(const HValue& value) { return value; }

const HValue& HDBStringToNumberConverter::Convert(const HValue& value) {
    if (value.IsEmpty()) return value;
    m_result.SetReal(ReadLeadingDecimal(value.GetText()));
    return m_result;
}

HDBNumberToStringConverter::HDBNumberToStringConverter(HDBField* source, HDBField* destination)
    : HDBValueConverter(source, destination), m_decimals(source->GetValue("Decimal").GetInt()) {}

const HValue& HDBNumberToStringConverter::Convert(const HValue& value) {
    if (value.IsEmpty()) return value;
    HString text;
    return TextResult(FormatDBFixed(text, value.GetReal(), m_decimals));
}

const HValue& HDBDateToStringConverter::Convert(const HValue& value) {
    if (value.IsEmpty()) return value;
    HString text;
    return TextResult(FormatDBDate(text, value.GetDate()));
}

HDBTimeToStringConverter::HDBTimeToStringConverter(HDBField* source, HDBField* destination)
    : HDBValueConverter(source, destination), m_seconds(Flag(source, "Second")) {}

const HValue& HDBTimeToStringConverter::Convert(const HValue& value) {
    if (value.IsEmpty()) return value;
    HString text;
    return TextResult(FormatDBTime(text, value.GetTime(), m_seconds));
}

HDBDateTimeToStringConverter::HDBDateTimeToStringConverter(HDBField* source, HDBField* destination)
    : HDBValueConverter(source, destination), m_seconds(Flag(source, "Second")) {}

const HValue& HDBDateTimeToStringConverter::Convert(const HValue& value) {
    if (value.IsEmpty()) return value;
    HString text;
    return TextResult(FormatDBDateTime(text, value.GetDateTime(), m_seconds));
}

HDBTimeSpanToStringConverter::HDBTimeSpanToStringConverter(HDBField* source, HDBField* destination)
    : HDBValueConverter(source, destination),
      m_days(Flag(source, "UnitDay")),
      m_hours(Flag(source, "UnitHour")),
      m_minutes(Flag(source, "UnitMinute")),
      m_seconds(Flag(source, "UnitSecond")) {}

const HValue& HDBTimeSpanToStringConverter::Convert(const HValue& value) {
    if (value.IsEmpty()) return value;
    HString text;
    return TextResult(
        FormatDBTimeSpan(text, value.GetInt(), m_days, m_hours, m_minutes, m_seconds));
}

// --- The factory. ---------------------------------------------------------------------------

HDBValueConverterFactory::~HDBValueConverterFactory() = default;

HDBValueConverterFactory& HDBValueConverterFactory::Instance() {
    static HDBValueConverterFactory factory;
    return factory;
}

HDBValueConverter* HDBValueConverterFactory::Create(HDBField* source, HDBField* destination) {
    if (source == nullptr || destination == nullptr) HTHROW(HToolsException, 2);
    const int32_t to = destination->GetType();
    const bool textDestination = to == T::kString || to == T::kText;
    std::unique_ptr<HDBValueConverter> made;
    if (source->GetType() == T::kString && to == T::kNumber) {
        made = std::make_unique<HDBStringToNumberConverter>(source, destination);
    } else if (textDestination) {
        switch (SourceValueType(source)) {
            case T::kNumber:
            case T::kCalc:
                // A TimeCalc's result type is never Number or Calc.
                made = std::make_unique<HDBNumberToStringConverter>(source, destination);
                break;
            case T::kDate:
                made = std::make_unique<HDBDateToStringConverter>(source, destination);
                break;
            case T::kTime:
                made = std::make_unique<HDBTimeToStringConverter>(source, destination);
                break;
            case T::kDateTime:
                made = std::make_unique<HDBDateTimeToStringConverter>(source, destination);
                break;
            case T::kTimeSpan:
                made = std::make_unique<HDBTimeSpanToStringConverter>(source, destination);
                break;
            default:
                break;
        }
    }
    if (!made) made = std::make_unique<HDBNoChangeConverter>(source, destination);
    m_converters.push_back(std::move(made));
    return m_converters.back().get();
}

// --- Lookups. ---------------------------------------------------------------------------------

bool CanLookupFieldType(int32_t type, int32_t relatedType) {
    if (relatedType == T::kAppAddress || relatedType == T::kAppFile) return false;
    if (type < 0 || type > 19 || relatedType < 0 || relatedType > 19) return false;
    // Bit n of a row allows related type n.
    auto bits = [](std::initializer_list<int32_t> types) {
        uint32_t mask = 0;
        for (int32_t t : types) mask |= 1u << t;
        return mask;
    };
    // clang-format off
    static const uint32_t kRows[20] = {
        bits({0, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16}),     // String
        bits({0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16}),  // Text
        bits({0, 2, 13}),                                           // Number
        bits({0, 3, 5, 6, 12}),                                     // URL
        bits({4}),                                                  // Boolean
        0,                                                          // Radio
        0,                                                          // Select
        0,                                                          // User
        bits({8}),                                                  // Date
        bits({9}),                                                  // Time
        bits({10}),                                                 // DateTime
        0,                                                          // File
        bits({0, 3, 5, 6, 12}),                                     // Image
        0,                                                          // Calc
        0,                                                          // Numbering
        bits({15}),                                                 // TimeSpan
        0,                                                          // TimeCalc
        0xFFFFFu & ~bits({17, 18, 19}),                             // Relation
        0,                                                          // AppAddress
        0,                                                          // AppFile
    };
    // clang-format on
    return (kRows[type] >> relatedType & 1u) != 0;
}

void RegisterDBValueConverterServices() {
    GetDBFieldServices().canLookupFieldType = CanLookupFieldType;
}

namespace {

// Start-up registration: every program that links the modules checks
// lookups against the table above.
const bool kValueConverterServicesRegistered = (RegisterDBValueConverterServices(), true);

}  // namespace
