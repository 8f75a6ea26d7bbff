#include "server/HSanitize.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "server/HServerContext.h"

namespace {

// The escaped text, byte by byte: a "<" after a Shift_JIS lead byte is no
// second byte to a browser (which shows the lead byte as a broken character
// and reads the "<" as markup), so no byte of the four may stay.
HString Escaped(const char* text, int32_t length) {
    HString out;
    for (int32_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += text[i]; break;
        }
    }
    return out;
}

}  // namespace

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
        const HString text(item->value.GetText());
        const HString escaped = Escaped(text.GetText(), text.GetLength());
        item->value.SetChars(escaped.GetText(), escaped.GetLength());
    }
    return HValue::Empty;
}
