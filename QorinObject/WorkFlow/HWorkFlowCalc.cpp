/*
 * Computes the calculation items of a request from the items before them, and holds the number,
 * date and text helpers that go with form values. UpdateCalculatedItems collects the calculation
 * items, and ComputeCalculatedItem works out each from its form definition, as a sum or as one
 * operation on two operands, then cuts the result to the defined decimals and stores it as
 * "Value". Since a calculation reads stored values of earlier items, the items have to be computed
 * in list order.
 */
#include "QorinObject/WorkFlow/HWorkFlowCalc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"

using namespace workflow_detail;

namespace {

// Results at or beyond this magnitude are not stored.
constexpr double kCalculationLimit = 1e15;
// Decimals beyond this are not written (a double has no more to give).
constexpr int32_t kMaxDecimals = 100;

// "%.*f" of x into a string of the size the formatting asks for.
std::string FormatFixed(int32_t decimals, double x) {
    // The first call only measures; the string gets one more byte for the terminator, which is
    // trimmed off again. Two decimals of 3.14159 measure 4 and give "3.14".
    const int n = snprintf(nullptr, 0, "%.*f", decimals, x);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    snprintf(text.data(), text.size(), "%.*f", decimals, x);
    text.resize(static_cast<size_t>(n));
    return text;
}

int32_t ClampDecimals(int32_t decimals) {
    if (decimals < 0) return 0;
    return decimals > kMaxDecimals ? kMaxDecimals : decimals;
}

// A value read as a real: a real as it is, an integer converted, a text by
// its decimal reading, anything else 0.
double AsReal(const HValue& value) {
    // A text counts up to its first character that is not part of a number: "12abc" gives 12 and
    // "abc" gives 0.
    switch (value.GetType()) {
        case HValue::TYPE_INT:
            return static_cast<double>(value.GetInt());
        case HValue::TYPE_REAL:
            return value.GetReal();
        case HValue::TYPE_STRING:
            return std::strtod(value.GetText(), nullptr);
        default:
            return 0.0;
    }
}

bool SameValue(const HValue& a, const HValue& b) {
    if (a.GetType() == HValue::TYPE_INT && b.GetType() == HValue::TYPE_INT) {
        return a.GetInt() == b.GetInt();
    }
    return a.Compare(b) == 0;
}

// The "Value" of the first item before `item` made from the form item ID.
bool EarlierValue(HObject* items, HObject* item, const HValue& formItemID, double* out) {
    // The search ends at the item itself, so a calculation cannot refer to itself or to a later
    // item, and no circle can arise. Without a match out is left untouched, which callers use by
    // setting it to 0 first.
    HObject* found = FindEarlierItemByValue(items, "IID", formItemID, item->GetOID());
    if (found == nullptr) return false;
    *out = AsReal(found->GetValue("Value"));
    return true;
}

double Operand(HObject* items, HObject* item, HObject* definition, const char* operandName,
               const char* numberName) {
    const HValue& operand = definition->GetValue(operandName);
    // An empty operand means the fixed number of the definition; an operand naming an item that is
    // not found counts as 0, not as that number.
    if (operand.IsEmpty()) return AsReal(definition->GetValue(numberName));
    double value = 0.0;
    EarlierValue(items, item, operand, &value);
    return value;
}

void StoreValue(HObject* item, const HValue& value) {
    if (value.GetType() == HValue::TYPE_EMPTY) {
        item->RemoveValue("Value");
    } else {
        item->SetValue("Value", value);
    }
}

void AppendGrouped(const std::string& digits, bool grouping, HBaseString& out) {
    const size_t length = digits.size();
    // A comma goes before each digit with a multiple of three digits from it to the end: "1234567"
    // gets them at positions 1 and 4 and becomes "1,234,567". The digits must come without a sign.
    for (size_t i = 0; i < length; ++i) {
        if (grouping && i > 0 && (length - i) % 3 == 0) out.AppendChar(',');
        out.AppendChar(digits[i]);
    }
}

bool IsGiven(const HDate& date) {
    return !(date.year == HDate::kUnsetYear && date.month == 255 && date.day == 255);
}

}  // namespace

void UpdateCalculatedItems(HObject* formItems, HObject* workItems) {
    // The IDs are gathered first, so an unknown item type ends the run with 10201 before any value
    // is computed.
    HDWordArray calculated;
    WalkCollection(AsCollection(workItems), [&](HObject* item) {
        const int32_t kind = GetItemKind(item->GetValue("Type").GetText());
        if (kind == kItemUnknown) throw HServerException(10201);
        if (kind == kItemCalculation) calculated.Add(item->GetOID());
        return true;
    });
    if (calculated.GetCount() > 0) ComputeCalculatedItems(formItems, workItems, calculated);
}

int32_t ComputeCalculatedItems(HObject* formItems, HObject* workItems, const HDWordArray& itemIDs) {
    HCollection* forms = AsCollection(formItems);
    HCollection* items = AsCollection(workItems);
    if (forms == nullptr || items == nullptr) return 0;
    int32_t result = 0;
    for (int32_t i = 0; i < itemIDs.GetCount(); ++i) {
        HObject* item = items->Lookup(itemIDs.GetAt(i));
        if (item == nullptr) continue;
        HObject* definition = forms->Lookup(item->GetValue("IID").GetDWord());
        if (definition == nullptr) continue;
        result = ComputeCalculatedItem(workItems, item, definition);
    }
    return result;
}

int32_t ComputeCalculatedItem(HObject* workItems, HObject* item, HObject* definition) {
    // Anything but "Operation" is a sum, where a term without an earlier item adds nothing. In an
    // operation, an operator other than the three named ones divides. A zero divisor or a result
    // at the limit removes "Value", so that no older result stays behind.
    double x = 0.0;
    if (!Is(definition->GetValue("CalcType").GetText(), "Operation")) {
        HVector* terms = AsVector(definition->GetObject("SumTerms"));
        if (terms == nullptr) throw HServerException(501);
        const int32_t count = terms->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            double term = 0.0;
            const HValue id(terms->GetAt(i));
            if (EarlierValue(workItems, item, id, &term)) x += term;
        }
    } else {
        const double a = Operand(workItems, item, definition, "Operand1", "Number1");
        const double b = Operand(workItems, item, definition, "Operand2", "Number2");
        const char* op = definition->GetValue("Operator").GetText();
        if (Is(op, "Plus")) {
            x = a + b;
        } else if (Is(op, "Minus")) {
            x = a - b;
        } else if (Is(op, "Multi")) {
            x = a * b;
        } else if (b == 0.0) {
            item->RemoveValue("Value");
            return 0;
        } else {
            x = a / b;
        }
    }
    if (!std::isfinite(x) || x >= kCalculationLimit || x <= -kCalculationLimit) {
        item->RemoveValue("Value");
        return 0;
    }
    HValue value;
    SetRoundedNumber(value, x, definition->GetValue("Decimal").GetInt(), true);
    StoreValue(item, value);
    return value.GetType() == HValue::TYPE_EMPTY ? 0 : 1;
}

HObject* FindEarlierItemByValue(HObject* container, const char* propertyName, const HValue& value,
                                uint32_t stopOID) {
    // The stop is tested before the comparison, so the item with stopOID never matches; 0 searches
    // the whole container.
    HObject* found = nullptr;
    WalkCollection(AsCollection(container), [&](HObject* member) {
        if (stopOID != 0 && member->GetOID() == stopOID) return false;
        if (SameValue(member->GetValue(propertyName), value)) {
            found = member;
            return false;
        }
        return true;
    });
    return found;
}

int32_t LookupMappedID(uint32_t key, const HDWordArray& pairs) {
    // The array holds key and value in turn: in 5, 50, 6, 60 the key 6 gives 60. A last key
    // without a value is ignored, and 0 also stands for not found.
    for (int32_t i = 0; i + 1 < pairs.GetCount(); i += 2) {
        if (pairs.GetAt(i) == key) return static_cast<int32_t>(pairs.GetAt(i + 1));
    }
    return 0;
}

void SetRoundedNumber(HValue& out, double x, int32_t decimals, bool cut) {
    if (!std::isfinite(x)) {
        out.SetEmpty();
        return;
    }
    out.SetReal(x);
    const int32_t places = ClampDecimals(decimals);
    std::string text;
    // Cutting works on a text rounded to 11 decimals, which removes the binary error first: 0.29 *
    // 100 is slightly below 29 as a double, but becomes "29.00000000000" and is cut to 29 instead
    // of 28. Two decimals of 2.0 / 3 give 0.66 when cut and 0.67 when rounded.
    if (cut) {
        text = FormatFixed(11, x);
        const size_t dot = text.find('.');
        if (dot != std::string::npos) {
            if (places == 0) {
                text.resize(dot);
            } else if (text.size() > dot + 1 + static_cast<size_t>(places)) {
                text.resize(dot + 1 + static_cast<size_t>(places));
            }
        }
    } else {
        text = FormatFixed(places, x);
    }
    const size_t dot = text.find('.');
    if (dot == std::string::npos) {
        // At most nine characters, sign included, so the number fits an int32_t.
        if (text.size() <= 9) out.SetInt(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
        return;
    }
    if (text.find_first_not_of('0', dot + 1) == std::string::npos) {
        if (dot >= 1 && dot <= 9) {
            out.SetInt(static_cast<int32_t>(std::strtol(text.substr(0, dot).c_str(), nullptr, 10)));
        }
        return;
    }
    out.SetReal(std::strtod(text.c_str(), nullptr));
}

void FormatItemNumber(const HValue& value, int32_t decimals, bool grouping, HBaseString& out) {
    out.SetLength(0);
    // Other types are tested for here because FormatNumberText would read their text as a number.
    if (value.GetType() == HValue::TYPE_INT || value.GetType() == HValue::TYPE_REAL) {
        FormatNumberText(value, decimals, grouping, out);
        return;
    }
    out.AppendChars(value.GetText(), -1);
}

void FormatNumberText(const HValue& value, int32_t decimals, bool grouping, HBaseString& out) {
    out.SetLength(0);
    const bool automatic = decimals < 0;
    const int32_t places = automatic ? 11 : ClampDecimals(decimals);
    const bool integer = value.GetType() == HValue::TYPE_INT;
    double x = AsReal(value);
    if (!std::isfinite(x)) return;
    const double signedValue = x;
    if (x < 0) {
        out.AppendChar('-');
        x = -x;
    }
    std::string digits;
    // The whole part and the fraction are formatted with the same number of places, so a carry
    // reaches both: 9.996 with two places gives "10" and ".00". A fraction of zeros only is left
    // out, so 5.0 prints as "5" but 5.5 as "5.50".
    if (integer) {
        digits = std::to_string(static_cast<long long>(x));
    } else {
        digits = FormatFixed(places, x);
        const size_t dot = digits.find('.');
        if (dot != std::string::npos) digits.resize(dot);
    }
    AppendGrouped(digits, grouping, out);
    if (places > 0 && !integer) {
        std::string fraction = FormatFixed(places, signedValue);
        const size_t dot = fraction.find('.');
        fraction = dot == std::string::npos ? std::string(".") : fraction.substr(dot);
        while (fraction.size() < static_cast<size_t>(places) + 1) fraction += '0';
        if (fraction.find_first_not_of('0', 1) != std::string::npos) {
            out.AppendChars(fraction.c_str(), static_cast<int>(fraction.size()));
        }
    }
    // Trailing zeros go only if there is a decimal point; otherwise 100 would lose its own zeros.
    if (automatic && out.FindChar('.') >= 0) {
        int length = out.GetLength();
        while (length > 0 && out.GetAt(length - 1) == '0') --length;
        if (length > 0 && out.GetAt(length - 1) == '.') --length;
        out.SetLength(length);
    }
}

int32_t CheckDateRange(const HDate& first, const HDate& second) {
    // A date that is not given is neither checked nor compared, so 0 means equal dates or a
    // missing one, and a negative result that first comes earlier.
    const bool firstGiven = IsGiven(first);
    const bool secondGiven = IsGiven(second);
    if (firstGiven && !first.IsValid()) throw HServerException(10402);
    if (secondGiven && !second.IsValid()) throw HServerException(10403);
    if (!firstGiven || !secondGiven) return 0;
    const int32_t order = first.Compare(second);
    if (order > 0) throw HServerException(10411);
    return order;
}

int32_t IsBlankText(const char* text) {
    // Null and empty text do not count as blank. The byte pair 0x81 0x40 is taken as one blank;
    // reading p[1] stays within the text, as it is at worst the terminator.
    if (text == nullptr || *text == '\0') return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
        } else if (p[0] == 0x81 && p[1] == 0x40) {
            p += 2;
        } else {
            return 0;
        }
    }
    return 1;
}

int32_t CompareTextWithItem(const char* text, const HValue& item) {
    return HStrCmpNoCase(text == nullptr ? "" : text, item.GetText());
}
