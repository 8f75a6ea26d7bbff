#ifndef QORINOBJECT_CABINET_HFILTERCONDITIONS_H_
#define QORINOBJECT_CABINET_HFILTERCONDITIONS_H_

// The condition values of a mail filter record: "ConditionCount" and the
// triples "Type%d", "Text%d", "Expr%d" from 0, with "OR", "Mail", "Message"
// and "MTime". Shared by the personal spam filter and the system-wide header
// conditions that the e-mail module keeps ("Config" > "SpamFilter").

#include <cstdint>

#include "VESKTools/HString.h"

class HCGIArgs;
class HObject;

// The tests a condition's "Expr%d" names ("CO", "NCO", "SA", "NSA", "BE",
// compared without case); kNone for anything else.
enum class HFilterExpr { kNone, kContains, kNotContains, kSame, kNotSame, kBegins };
HFilterExpr ParseFilterExpr(const char* expr);

// The name of a condition value: stem and index ("Type" 0 -> "Type0").
HString FilterConditionName(const char* stem, int32_t index);
// The text of the value of that name; "" when it is absent or not text.
const char* FilterValueText(HObject* object, const char* name);
// The text of the condition value "<stem><index>"; "" when absent.
const char* FilterConditionText(HObject* filter, const char* stem, int32_t index);

// Most conditions a personal spam filter takes.
constexpr int32_t kMaxFilterConditions = 1000;

// Replaces the filter's values from the arguments: every stored value is
// removed; the conditions whose trimmed text is not empty are stored
// renumbered from 0, then "ConditionCount", "OR" "1", "Mail" "1", "Message"
// "0" and "MTime" = the run's time. A personal filter (systemFilter false)
// given the single empty subject condition keeps no condition values, and
// refuses more than kMaxFilterConditions conditions above the count it held
// (HQorinException 14607). `folderID` names the personal filter's target
// folder, linked by the personal spam-filter code on top of this step; the
// system filter has none.
void StoreFilterConditions(HObject* filter, HCGIArgs& args, uint32_t folderID, bool systemFilter);

#endif  // QORINOBJECT_CABINET_HFILTERCONDITIONS_H_
