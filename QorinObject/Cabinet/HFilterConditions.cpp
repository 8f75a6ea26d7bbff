/*
 * Turns the numbered condition arguments of a request into the numbered values of a filter object,
 * and reads such values back as text. Writing and reading build their names through the same
 * function, so the naming scheme lives in one place. Expression words are stored as they were
 * sent; only ParseFilterExpr gives them a meaning.
 */
#include "QorinObject/Cabinet/HFilterConditions.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

// A missing argument comes back as HValue::Empty, so callers test the type or emptiness and need
// no null check.
const HValue& IndexedArg(HCGIArgs& args, const char* stem, int32_t index) {
    HProperty* item = args.Find(FilterConditionName(stem, index).GetText(), nullptr);
    return item != nullptr ? item->value : HValue::Empty;
}

// The filter is handed a local copy, not a reference into the request arguments or to the shared
// HValue::Empty.
void SetIndexed(HObject* filter, const char* stem, int32_t index, const HValue& value) {
    const HValue copy(value);
    filter->SetValue(FilterConditionName(stem, index).GetText(), copy);
}

// The single empty subject condition a personal filter page sends when no
// condition was entered.
bool IsEmptySubjectCondition(HCGIArgs& args, int32_t count) {
    return count == 1 && HStrCmpNoCase(IndexedArg(args, "Type", 0).GetText(), "Subject") == 0 &&
           IndexedArg(args, "Text", 0).IsEmpty() &&
           HStrCmpNoCase(IndexedArg(args, "Expr", 0).GetText(), "CO") == 0;
}

}  // namespace

HFilterExpr ParseFilterExpr(const char* expr) {
    if (expr == nullptr || *expr == '\0') return HFilterExpr::kNone;
    if (HStrCmpNoCase(expr, "CO") == 0) return HFilterExpr::kContains;
    if (HStrCmpNoCase(expr, "NCO") == 0) return HFilterExpr::kNotContains;
    if (HStrCmpNoCase(expr, "SA") == 0) return HFilterExpr::kSame;
    if (HStrCmpNoCase(expr, "NSA") == 0) return HFilterExpr::kNotSame;
    if (HStrCmpNoCase(expr, "BE") == 0) return HFilterExpr::kBegins;
    return HFilterExpr::kNone;
}

HString FilterConditionName(const char* stem, int32_t index) {
    HString name;
    name.Format("%s%d", stem, static_cast<int>(index));
    return name;
}

const char* FilterValueText(HObject* object, const char* name) {
    const HValue& value = object->GetValue(name);
    if (value.IsEmpty()) return "";
    const char* text = value.GetText();
    return text != nullptr ? text : "";
}

const char* FilterConditionText(HObject* filter, const char* stem, int32_t index) {
    return FilterValueText(filter, FilterConditionName(stem, index).GetText());
}

void StoreFilterConditions(HObject* filter, HCGIArgs& args, uint32_t /*folderID*/,
                           bool systemFilter) {
    // Must be read before RemoveAllValues wipes it. With 1200 stored, sending 1200 again passes,
    // but 1201 is refused.
    const int32_t stored = filter->GetValue("ConditionCount").GetInt();
    HProperty* countItem = args.Find("ConditionCount", nullptr);
    const int32_t count = countItem != nullptr ? countItem->value.GetInt() : 0;
    // Refused before anything is removed: a run that commits anyway must
    // not lose the stored conditions.
    if (!systemFilter && count > kMaxFilterConditions && count > stored &&
        !IsEmptySubjectCondition(args, count)) {
        throw HQorinException(14607);
    }
    filter->RemoveAllValues();
    // Leaves the filter without even a count, flags or "MTime".
    if (!systemFilter && IsEmptySubjectCondition(args, count)) return;
    // The write index moves only for a kept condition, which closes gaps: with texts "a", " " and
    // "b", the third is stored as "Text1", "Type1" and "Expr1", and the count becomes 2. A zero or
    // negative count skips the loop and stores 0.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const HValue& text = IndexedArg(args, "Text", i);
        // Tested before GetString, so a condition whose text is missing or of another type is
        // dropped whole.
        if (text.GetType() != HValue::TYPE_STRING) continue;
        HString trimmed;
        static_cast<HBaseString&>(trimmed) = text.GetString();
        trimmed.TrimLeft();
        trimmed.TrimRight();
        if (trimmed.IsEmpty()) continue;
        HValue value;
        value.SetString(trimmed);
        SetIndexed(filter, "Text", kept, value);
        SetIndexed(filter, "Type", kept, IndexedArg(args, "Type", i));
        SetIndexed(filter, "Expr", kept, IndexedArg(args, "Expr", i));
        ++kept;
    }
    filter->SetInt("ConditionCount", kept);
    filter->SetString("OR", "1");
    filter->SetString("Mail", "1");
    filter->SetString("Message", "0");
    filter->SetTimeStamp("MTime", GetGeneralSystem()->GetRequestTime());
}
