#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWCALC_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWCALC_H_

// Calculated items and the number texts of Number and Calculation items.
//
// A Calculation item's definition stays in the form's item ("CalcType",
// "SumTerms", "Operand1"/"Number1", "Operand2"/"Number2", "Operator",
// "Decimal"); the request's item refers to it by "IID" and receives the
// computed "Value". Operands and terms name form items, matched against the
// "IID" of the request's items placed before the calculated one.

#include <cstdint>

#include "VESKTools/HDate.h"

class HBaseString;
class HDWordArray;
class HObject;
class HValue;

// Recomputes every Calculation item of the request's items;
// HServerException 10201 for an item of an unknown type.
void UpdateCalculatedItems(HObject* formItems, HObject* workItems);
// Recomputes the listed request items in order; the last item's result
// (ComputeCalculatedItem), 0 when either container is not a collection.
int32_t ComputeCalculatedItems(HObject* formItems, HObject* workItems, const HDWordArray& itemIDs);
// Computes one item from its definition into its "Value": 1 when a number
// was stored, 0 when the value became empty (division by 0, a result of
// magnitude 1e15 or more). 501 for a sum without "SumTerms".
int32_t ComputeCalculatedItem(HObject* workItems, HObject* item, HObject* definition);
// The first member before the member stopOID (0: to the end) whose
// property equals value; null when none.
HObject* FindEarlierItemByValue(HObject* container, const char* propertyName, const HValue& value,
                                uint32_t stopOID);
// pairs holds (key, value) pairs one after the other: the value of the
// first pair with the key, 0 when none.
int32_t LookupMappedID(uint32_t key, const HDWordArray& pairs);
// out := x with `decimals` decimals (cut after them, or rounded), as an
// integer when the result is whole and short enough. A value that is not a
// finite number gives the empty value.
void SetRoundedNumber(HValue& out, double x, int32_t decimals, bool cut);
// The text of a value: integers and reals through FormatNumberText, any
// other value its text.
void FormatItemNumber(const HValue& value, int32_t decimals, bool grouping, HBaseString& out);
// The number text with `decimals` decimals (negative: up to 11, trailing
// zeros dropped), thousands separated by "," when grouping. A value that is
// not a finite number gives "".
void FormatNumberText(const HValue& value, int32_t decimals, bool grouping, HBaseString& out);
// -1 or 0 as first is before or equal to second; 0 when either is unset.
// 10402 / 10403 for an invalid first / second date, 10411 when the first
// is after the second.
int32_t CheckDateRange(const HDate& first, const HDate& second);
// 1 when the text is not empty and only ASCII and full-width spaces.
int32_t IsBlankText(const char* text);
// The text compared with the value's text, ignoring ASCII case.
int32_t CompareTextWithItem(const char* text, const HValue& item);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWCALC_H_
