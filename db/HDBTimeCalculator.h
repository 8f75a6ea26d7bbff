#ifndef DB_HDBTIMECALCULATOR_H_
#define DB_HDBTIMECALCULATOR_H_

// HDBTimeCalculator ("DBTimeCalculator"): the calculation of a TimeCalc
// field, stored as the field's child "TimeCalc". "Operation" applies
// "Operator" ("Plus" or "Minus") to two operands, each a field ID or one of
// the constant type names "date", "time", "datetime", "timespan",
// "datespan" whose value is "Const1"/"Const2"; "Sum" totals the time spans
// of the fields in "SumFields". The operand types fix the result type
// (date 8, time 9, date-time 10, time span 15 in seconds), so searches and
// formats treat the field as a field of that type. The database file owns
// the calculator.

#include <cstdint>

#include "VESKTools/HString.h"
#include "odb/HTarget.h"

class HDBTimeCalculator : public HTarget {
public:
    // Value kinds: the field type codes of dates, times and spans, and the
    // date span ("years,months,days"), which exists only as a constant.
    enum Kind : int32_t { kDate = 8, kTime = 9, kDateTime = 10, kTimeSpan = 15, kDateSpan = 21 };

    explicit HDBTimeCalculator(HDatabase* database) : HTarget(database) {}
    ~HDBTimeCalculator() override;

    // "IsValid": true when the result type is defined, else empty; other
    // names as the target.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    // The field's child "TimeCalc" when it is a "DBTimeCalculator", else
    // null.
    static HDBTimeCalculator* FromField(HObject* field);
    static HDBTimeCalculator* GetOrCreate(HObject* field);
    static HDBTimeCalculator* FindByFieldID(HObject* inner, uint32_t fid);
    // HServerException 501 when the field does not exist.
    static HDBTimeCalculator* GetOrCreateByFieldID(HObject* inner, uint32_t fid);

    // The value of TimeCalc field fid for the record: a date, time,
    // date-time or integer span by the result type; empty when there is no
    // result (undefined type, invalid or missing operand, operand field
    // placed after the field, a result outside the calendar).
    static HValue Calculate(HObject* inner, HObject* record, uint32_t fid);

    // 8, 9, 10, 15, 21 for "date", "time", "datetime", "timespan",
    // "datespan" (ASCII case ignored); -1 otherwise.
    static int32_t GetOperandTypeByName(const char* name);
    // The type of an operand: a type name, or the field ID of a Date, Time,
    // DateTime, TimeSpan or TimeCalc field of inner (a TimeCalc field by
    // its own result type); -1 otherwise.
    static int32_t GetOperandType(HObject* inner, const HValue& operand);
    // The result type of operand1 op operand2 (op: 0 Plus, 1 Minus), -1
    // when the pair gives none.
    static int32_t GetResultType(HObject* inner, const HValue& operand1, const HValue& operand2,
                                 int32_t op);
    // The same from the operand types alone.
    static int32_t ResultTypeOf(int32_t type1, int32_t type2, int32_t op);
    // Whether GetResultType on database did's inner gives a type.
    static bool CheckOperandTypes(uint32_t did, const HValue& operand1, const HValue& operand2,
                                  int32_t op);
    // "Sum": 15; "Operation": GetResultType of the stored operands and
    // operator; else -1.
    int32_t GetCalcResultType(HObject* inner);

    // "%d,%d,%d" of years, months, days.
    static HString& FormatDateSpan(HString& out, int32_t years, int32_t months, int32_t days);
    // A text of three integers separated by two commas (each an optional
    // "-" and digits; a count beyond the 32-bit range saturates); false
    // for anything else.
    static bool ParseDateSpan(const char* text, int32_t* years, int32_t* months, int32_t* days);

    // a op b (op: 0 Plus, 1 Minus) for values of the given kinds: the
    // calendar arithmetic of every pair ResultTypeOf allows; empty for
    // other pairs, an invalid operand, an unreadable date span, or a result
    // outside the calendar (years 0-32767) or a 32-bit span.
    static HValue Operate(const HValue& a, int32_t type1, int32_t op, const HValue& b,
                          int32_t type2);
    // The value of an operand: for a type name the constant, for a field
    // ID of inner the record's value (GetFieldOperandValue); else empty.
    static HValue GetOperandValue(HObject* inner, HObject* record, const HValue& operand,
                                  const HValue& constant);
    // The record's value of an operand field: a TimeSpan field's value or
    // 0 seconds; the value of a Date, Time, DateTime or TimeCalc field,
    // empty included; empty for other types and no field.
    static HValue GetFieldOperandValue(HObject* record, HObject* field);

private:
    int32_t CalcResultTypeAt(HObject* inner, int32_t depth);
    static int32_t OperandTypeAt(HObject* inner, const HValue& operand, int32_t depth);
};

#endif  // DB_HDBTIMECALCULATOR_H_
