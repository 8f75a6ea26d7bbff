#ifndef SCRIPT_INTERNAL_EVALRULES_H_
#define SCRIPT_INTERNAL_EVALRULES_H_

// The evaluation rules that parsed expressions (HEvalItems) and their records
// (HBSEvalItems) share, so the two forms cannot drift apart.

#include <cstdint>

class HValue;

// Operand kinds.
inline constexpr int32_t kOperandNegated = 0;
inline constexpr int32_t kOperandPlain = 1;
inline constexpr int32_t kOperandMinus = 2;

// Node operators besides the comparison and logic codes 1 to 8.
inline constexpr int32_t kOperatorSingle = -1;
inline constexpr int32_t kOperatorArithmetic = 9;

// The value of an operand word: the word resolved; when that is empty and
// nothing answered, the word without its first character as an object path
// (an object value), else the empty value.
const HValue* EvalOperandValue(const char* word);
// Truth of a value by its type.
bool EvalValueTruth(const HValue& value);
// The integer of a value: its own for integers, else 0.
int32_t EvalValueInt(const HValue& value);
// Applies an operand kind: kind 0 inverts a truth; kind 2 negates an integer
// (wrapping, as 32-bit arithmetic does).
bool EvalApplyKind(bool truth, int32_t kind);
int32_t EvalApplyKind(int32_t value, int32_t kind);
// Wrapping 32-bit addition: sums of template integers never trap.
int32_t EvalAdd(int32_t a, int32_t b);
// Comparison operators 1 to 6 over two values.
bool EvalCompare(int32_t op, const HValue& left, const HValue& right);

#endif  // SCRIPT_INTERNAL_EVALRULES_H_
