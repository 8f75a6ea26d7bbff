#ifndef DB_HDBCALCULATOR_H_
#define DB_HDBCALCULATOR_H_

// HDBCalculator ("DBCalculator"): the calculation of a Calc field, stored as
// the field's child "Calc". Either one operation on two operands, each a
// field of the same database ("Operand1"/"Operand2", a field ID) or a
// constant ("Number1"/"Number2"), with "Operator" "Plus", "Minus", "Multi"
// or "Div"; or, with "CalcType" "Sum", the total of the fields listed in
// "SumFields". "RoundDown" set cuts results off instead of rounding them.
// The database file owns the calculator. The dependency walk and the batch
// recalculation here serve Calc and TimeCalc fields alike.

#include <cstdint>
#include <vector>

#include "odb/HTarget.h"

// Calculated fields may take other calculated fields as operands; the
// longest chain followed when types or validity are worked out. A stored
// cycle (A uses B, B uses A) ends there instead of recursing without end.
constexpr int32_t kDBMaxCalcChain = 256;

class HDBCalculator : public HTarget {
public:
    explicit HDBCalculator(HDatabase* database) : HTarget(database) {}
    ~HDBCalculator() override;

    // "IsValid": true when IsValid holds, else empty; other names as the
    // target.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    // The field's child "Calc" when it is a "DBCalculator", else null.
    static HDBCalculator* Find(HObject* field);
    // Find, or a new child "Calc".
    static HDBCalculator* GetOrCreate(HObject* field);
    // The calculator of that field of the inner's "Fields"; null when the
    // field or its calculator is missing.
    static HDBCalculator* FindByFieldID(HObject* inner, uint32_t fid);
    // HServerException 501 when the field does not exist.
    static HDBCalculator* GetOrCreateByFieldID(HObject* inner, uint32_t fid);

    // The value of Calc field fid for the record (fields: the inner's
    // "Fields"): a real rounded to the field's "Decimal" places, or empty
    // when there is no result. HQorinException 13863 for a "Sum" without
    // "SumFields".
    static HValue Calculate(HObject* record, uint32_t fid, HObject* fields);
    // Whether both operands (or every summed field) are numbers: constants,
    // Number fields, or Calc fields whose own calculation is valid.
    bool IsValid();

    // Appends to ids every Calc and TimeCalc field after fid in the order of
    // fields whose calculation uses a field already in ids (ids grows as
    // the walk goes, so chains further down the list are followed).
    static void CollectDependentFields(HObject* fields, uint32_t fid, std::vector<uint32_t>& ids);
    // Recalculates the listed Calc and TimeCalc fields in every record of
    // database did, one committed page after the other. Field indexes are
    // left to the caller. HServerException 501 for a missing database.
    static void RecalculateRecords(uint32_t did, const std::vector<uint32_t>& ids);
    // One page of 1000 records from record number head (0: the first);
    // commits the database file and answers the next page's head, 0 when
    // done.
    static uint32_t RecalculateStep(uint32_t did, uint32_t head, const std::vector<uint32_t>& ids);

    // The result type code of a TimeCalc field's calculation (8, 9, 10 or
    // 15); -1 for any other field or no defined result.
    static int32_t GetFieldResultType(HObject* inner, HObject* field);

    // Whether operand field operandFid exists in fields and stands before
    // field fid (fields are computed in list order).
    static bool IsFieldBefore(HObject* fields, uint32_t operandFid, uint32_t fid);
    // The record's value of a Number field (0 when empty) or of a Calc
    // field; empty for an empty Calc value, other types and no field.
    static HValue GetFieldOperandValue(HObject* record, HObject* field);

private:
    bool IsValidAt(int32_t depth);
    bool IsOperandValid(const char* operand, const char* number, int32_t depth);
    bool IsNumericField(uint32_t fid, int32_t depth);
    // The inner of the file holding this calculator, fetched once.
    HObject* Inner();

    HObject* m_inner = nullptr;
};

// Fills the field settings' slots for recalculation, dependent fields and
// time-calculation result types (done at start-up; tests call it again
// after resetting the slots).
void RegisterDBCalculatorServices();

#endif  // DB_HDBCALCULATOR_H_
