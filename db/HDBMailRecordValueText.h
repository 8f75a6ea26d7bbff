#ifndef DB_HDBMAILRECORDVALUETEXT_H_
#define DB_HDBMAILRECORDVALUETEXT_H_

// Record values as the plain Shift_JIS text of notification mails and the
// operation log: numbers with their unit, dates, times and spans in the
// database application's formats, flags as "on"/"off", links to address
// cards and cabinet files by their names (empty where the book or folder
// denies reading), related values through the field's lookup, and date
// keywords as Japanese words. Each text operation writes the generator's
// output text and answers it; the text stays valid until the next call.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;

class HDBMailRecordValueGenerator {
public:
    explicit HDBMailRecordValueGenerator(HObject* inner) : m_inner(inner) {}
    virtual ~HDBMailRecordValueGenerator();

    // The record's value of the field.
    virtual const char* ValueText(HObject* record, HObject* field);
    // A given value as a value of the field (URL plain, Relation empty).
    virtual const char* ValueTextOf(const HValue& value, HObject* field);
    virtual const char* PlainText(const HValue& value);
    virtual const char* NumberText(const HValue& value, HObject* field);
    virtual const char* URLText(const HValue& value, HObject* field, HObject* record);
    virtual const char* BooleanText(const HValue& value);
    virtual const char* DateText(const HValue& value);
    virtual const char* TimeText(const HValue& value, HObject* field);
    virtual const char* DateTimeText(const HValue& value, HObject* field);
    virtual const char* CalcText(const HValue& value, HObject* field);
    virtual const char* TimeSpanText(const HValue& value, HObject* field);
    virtual const char* TimeCalcText(const HValue& value, HObject* field);
    virtual const char* AppAddressText(const HValue& value);
    virtual const char* AppFileText(const HValue& value);
    virtual const char* RelationText(HObject* field, HObject* record);
    virtual const char* RelativeDateText(const HValue& value);

    // The text shown for a calculation without a result.
    static const char* CheckSettingsText();

protected:
    const char* Put(const char* text);
    HObject* m_inner;
    HString m_text;

private:
    const char* ByType(int32_t type, const HValue& value, HObject* field, HObject* record,
                       bool ofRecord);
};

// The value of a type 8 notification condition: also names day spans
// ("%d" and 日後, 日前, 月後, 月前, 年後, 年前).
class HDBNotificationMailRecordValueGenerator : public HDBMailRecordValueGenerator {
public:
    HDBNotificationMailRecordValueGenerator(HObject* inner, HObject* condition)
        : HDBMailRecordValueGenerator(inner), m_condition(condition) {}
    ~HDBNotificationMailRecordValueGenerator() override;
    const char* RelativeDateText(const HValue& value) override;

private:
    HObject* m_condition;
    HString m_spanText;
};

#endif  // DB_HDBMAILRECORDVALUETEXT_H_
