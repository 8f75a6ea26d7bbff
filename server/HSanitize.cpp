#include "server/HSanitize.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "server/HServerContext.h"

const HValue& HSanitize::Invoke(const char* name, HVector* args) {
    if (name == nullptr || HStrCmpNoCase(name, "EscapeParameters") != 0 || args == nullptr) {
        return HValue::Empty;
    }
    HCGIArgs& cgiArgs = GetCGIArgs();
    const int32_t count = args->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const HString argName(args->GetAt(i).GetText());
        HProperty* item = cgiArgs.Find(argName.GetText(), nullptr);
        if (item == nullptr || item->value.GetType() != HValue::TYPE_STRING) continue;
        HString text(item->value.GetText());
        text.Replace("<", 1, "&lt;", 4);
        text.Replace(">", 1, "&gt;", 4);
        text.Replace("\"", 1, "&quot;", 6);
        text.Replace("'", 1, "&#39;", 5);
        item->value.SetChars(text.GetText(), text.GetLength());
    }
    return HValue::Empty;
}
