#include "QorinObject/Mail/HMailAddress.h"

#include "VESKTools/HString.h"

namespace {

HString Trimmed(const HString& text) {
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

}  // namespace

void SplitMailAddress(const char* text, HString& name, HString& address) {
    const HString copy(text != nullptr ? text : "");
    const int32_t lt = copy.FindChar('<');
    const int32_t gt = copy.FindChar('>');
    const int32_t open = copy.FindChar('(');
    const int32_t close = copy.FindChar(')');
    const int32_t quote1 = copy.FindChar('"');
    const int32_t quote2 = quote1 >= 0 ? copy.FindChar('"', quote1 + 1) : -1;

    if (lt >= 0 && gt > lt) {
        address = copy.Mid(lt + 1, gt - lt - 1);
        if (quote2 > quote1 && quote1 >= 0) {
            name = copy.Mid(quote1 + 1, quote2 - quote1 - 1);
        } else {
            name = Trimmed(copy.Left(lt));
            if (name.IsEmpty()) name = Trimmed(copy.MidToEnd(gt + 1));
        }
    } else if (open >= 0 && close > open) {
        name = Trimmed(copy.Mid(open + 1, close - open - 1));
        address = Trimmed(copy.Left(open));
        if (address.IsEmpty()) address = copy.MidToEnd(close + 1);
    } else {
        address = copy;
    }
    address = Trimmed(address);
}
