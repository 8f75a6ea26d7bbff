/*
 * Adds values computed on request to a sent mail's stored properties, and reads object IDs out of
 * argument lists whose item names are numbers. GetValue works out size and sender values from
 * "Size" and "From" and passes other names to HTarget. The two list functions share one
 * digits-only test and one conversion.
 */
#include "QorinObject/Mail/HSentMail.h"

#include <cstdlib>

#include "QorinObject/Mail/HMailAddress.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HSentMail> s_registerSentMail("SentMail");

namespace {

bool IsNumericName(const HString& name) {
    const char* text = name.GetText();
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// Call only after IsNumericName has accepted the name. Numbers above 2,147,483,647 come out
// negative, and CollectNumericNames casts them back: "4294967295" becomes -1, then 4,294,967,295
// again.
int32_t NumberOf(const HString& name) {
    return static_cast<int32_t>(std::strtoul(name.GetText(), nullptr, 10));
}

}  // namespace

HSentMail::HSentMail(HDatabase* database) : HTarget(database) {}

HSentMail::~HSentMail() = default;

const char* HSentMail::GetClassName() { return "SentMail"; }

const HValue& HSentMail::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (HStrCmpNoCase(name, "SizeKB") == 0) {
        const HValue& size = HTarget::GetValue("Size");
        if (size.IsEmpty()) return HValue::Empty;
        const int64_t bytes = size.GetInt();
        // Rounds up to whole KiB: 1024 gives 1 and 1025 gives 2. The result sits in SharedResult,
        // which the sender values also use, so copy it before asking for another computed value.
        SharedResult.SetInt(static_cast<int32_t>((bytes - 1) / 1024 + 1));
        return SharedResult;
    }
    const bool wantsName = HStrCmpNoCase(name, "FromName") == 0;
    if (wantsName || HStrCmpNoCase(name, "FromMail") == 0) {
        HString display;
        HString address;
        SplitMailAddress(HTarget::GetValue("From").GetText(), display, address);
        SharedResult.SetString(wantsName && !display.IsEmpty() ? display : address);
        return SharedResult;
    }
    return HTarget::GetValue(name);
}

int32_t GetFirstNumericName(HProperties& list, int32_t defaultValue) {
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = list.GetNext(pos);
        // The item's value is not looked at, so unlike in CollectNumericNames an item with an
        // empty value counts.
        if (item != nullptr && IsNumericName(item->name)) return NumberOf(item->name);
    }
    return defaultValue;
}

void CollectNumericNames(HProperties& list, HDWordArray& out) {
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = list.GetNext(pos);
        if (item == nullptr || !IsNumericName(item->name)) continue;
        const HValue& value = item->value;
        if (value.IsEmpty()) continue;
        out.Add(static_cast<uint32_t>(NumberOf(item->name)));
    }
}
