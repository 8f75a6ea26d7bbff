/*
 * Turns the words of an expression into values and sets the rules for their truth, sign, sum and
 * comparison. EvalOperandValue resolves a word; the other functions work on the values or numbers
 * that come from it. They keep no state of their own, but an object operand is returned in a value
 * shared through HScriptContext.
 */
#include "script/internal/EvalRules.h"

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "script/HScriptContext.h"
#include "script/HScriptNames.h"

const HValue* EvalOperandValue(const char* word) {
    bool found = false;
    const HValue* value = ResolveScriptWord(word, &found);
    // An empty text counts as a value; only the empty type falls through.
    if (value->GetType() != HValue::TYPE_EMPTY || found) return value;
    if (word == nullptr || *word == '\0') return &HValue::Empty;
    // The object look-up takes the word without its first character; the test above makes sure
    // there is one.
    HObject* object = ResolveScriptObject(word + 1);
    if (object == nullptr) return &HValue::Empty;
    HValue& shared = HScriptContext::Instance().ObjectValue();
    // The next object operand overwrites this value, so it must be used before then.
    shared.SetObject(object);
    return &shared;
}

bool EvalValueTruth(const HValue& value) {
    switch (value.GetType()) {
        case HValue::TYPE_INT:
            return value.GetInt() != 0;
        case HValue::TYPE_REAL:
            return value.GetReal() != 0.0;
        case HValue::TYPE_STRING:
            // Only emptiness counts, so the text "0" is true.
            return !value.GetString().IsEmpty();
        case HValue::TYPE_TIMESTAMP:
            return value.GetInt() != 0;
        case HValue::TYPE_DATE:
            return value.GetDate().IsValid() != 0;
        case HValue::TYPE_TIME:
            return value.GetTime().IsValid() != 0;
        case HValue::TYPE_DATETIME:
            return value.GetDateTime().IsValid() != 0;
        case HValue::TYPE_OBJECT:
            return true;
        default:
            return false;
    }
}

int32_t EvalValueInt(const HValue& value) {
    // Other types are not converted: the text "5" counts as 0.
    return value.GetType() == HValue::TYPE_INT ? value.GetInt() : 0;
}

bool EvalApplyKind(bool truth, int32_t kind) { return kind == kOperandNegated ? !truth : truth; }

int32_t EvalApplyKind(int32_t value, int32_t kind) {
    if (kind != kOperandMinus) return value;
    // Unsigned arithmetic wraps, so -2147483648 stays as it is instead of overflowing.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

int32_t EvalAdd(int32_t a, int32_t b) {
    // Wraps as well: 2147483647 + 1 gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool EvalCompare(int32_t op, const HValue& left, const HValue& right) {
    // Equality goes by Compare even when the types differ. An unknown operator is false.
    const int32_t order = left.Compare(right);
    if (op == 1) return order == 0;
    if (op == 2) return order != 0;
    // Ordering tests need equal types.
    if (left.GetType() != right.GetType()) return false;
    switch (op) {
        case 3:
            return order < 0;
        case 4:
            return order <= 0;
        case 5:
            return order > 0;
        case 6:
            return order >= 0;
        default:
            return false;
    }
}
