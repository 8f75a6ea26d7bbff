#ifndef DB_HDBVALUECONVERTER_H_
#define DB_HDBVALUECONVERTER_H_

// Value converters: a value of one field on its way into a field of another
// type passes through the converter made for that pair. Numbers, dates,
// times, date-times and time spans become their display texts for a String
// or Text destination, a text becomes a number for a Number destination,
// and every other pair keeps the value. One process-wide factory makes and
// owns every converter; a converter's settings are read from the source
// field once, when it is made. The same file holds the table of the field
// types a lookup may connect.

#include <cstdint>
#include <memory>
#include <vector>

#include "VESKTools/HValue.h"

class HDBField;

class HDBValueConverter {
public:
    HDBValueConverter(HDBField* source, HDBField* destination)
        : m_source(source), m_destination(destination) {}
    HDBValueConverter(const HDBValueConverter&) = delete;
    HDBValueConverter& operator=(const HDBValueConverter&) = delete;
    virtual ~HDBValueConverter();

    // An empty value comes back as the same object; any other result lives
    // in the converter's own result value until it converts again.
    virtual const HValue& Convert(const HValue& value) = 0;

    HDBField* GetSourceField() const { return m_source; }
    HDBField* GetDestinationField() const { return m_destination; }

protected:
    // The result made the text itself: it shares the text's block instead
    // of copying it into the block an earlier result may still share with
    // a stored item.
    const HValue& TextResult(const HBaseString& text);

    HValue m_result;

private:
    HDBField* m_source;
    HDBField* m_destination;
};

class HDBNoChangeConverter : public HDBValueConverter {
public:
    using HDBValueConverter::HDBValueConverter;
    const HValue& Convert(const HValue& value) override;
};

// A real: the text read as a decimal number from its start (leading blanks
// skipped, reading stops at the first character that cannot continue the
// number); a text without a number gives 0.
class HDBStringToNumberConverter : public HDBValueConverter {
public:
    using HDBValueConverter::HDBValueConverter;
    const HValue& Convert(const HValue& value) override;
};

// "%.*f" of the value read as a real, with the source's "Decimal".
class HDBNumberToStringConverter : public HDBValueConverter {
public:
    HDBNumberToStringConverter(HDBField* source, HDBField* destination);
    const HValue& Convert(const HValue& value) override;

private:
    int32_t m_decimals;
};

// "year/month/day" without leading zeros.
class HDBDateToStringConverter : public HDBValueConverter {
public:
    using HDBValueConverter::HDBValueConverter;
    const HValue& Convert(const HValue& value) override;
};

// "h:mm", or "h:mm:ss" when the source's "Second" is set.
class HDBTimeToStringConverter : public HDBValueConverter {
public:
    HDBTimeToStringConverter(HDBField* source, HDBField* destination);
    const HValue& Convert(const HValue& value) override;

private:
    bool m_seconds;
};

class HDBDateTimeToStringConverter : public HDBValueConverter {
public:
    HDBDateTimeToStringConverter(HDBField* source, HDBField* destination);
    const HValue& Convert(const HValue& value) override;

private:
    bool m_seconds;
};

// The value read as seconds, shown in the source's units ("UnitDay",
// "UnitHour", "UnitMinute", "UnitSecond").
class HDBTimeSpanToStringConverter : public HDBValueConverter {
public:
    HDBTimeSpanToStringConverter(HDBField* source, HDBField* destination);
    const HValue& Convert(const HValue& value) override;

private:
    bool m_days, m_hours, m_minutes, m_seconds;
};

// The one factory of the process. Converters are never freed one by one:
// each stays in the factory's list until the process ends.
class HDBValueConverterFactory {
public:
    HDBValueConverterFactory() = default;
    HDBValueConverterFactory(const HDBValueConverterFactory&) = delete;
    HDBValueConverterFactory& operator=(const HDBValueConverterFactory&) = delete;
    virtual ~HDBValueConverterFactory();

    // The converter of the pair (String/Text destinations take display
    // texts, a Number destination takes a String source's number, a
    // TimeCalc source counts as its calculation's result type); owned here.
    // HToolsException 2 when none can be made.
    HDBValueConverter* Create(HDBField* source, HDBField* destination);
    size_t GetCount() const { return m_converters.size(); }

    static HDBValueConverterFactory& Instance();

private:
    std::vector<std::unique_ptr<HDBValueConverter>> m_converters;
};

// Whether a field of type `type` may take its values by lookup from a
// field of type `relatedType` (type codes 0-19).
bool CanLookupFieldType(int32_t type, int32_t relatedType);

// Points the field settings' lookup check at CanLookupFieldType (done at
// start-up; tests call it again after resetting the slots).
void RegisterDBValueConverterServices();

#endif  // DB_HDBVALUECONVERTER_H_
