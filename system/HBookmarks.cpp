#include "system/HBookmarks.h"

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HFieldParsers.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

const HValue& Argument(HCGIArgs& args, const char* name) {
    HProperty* argument = args.Find(name, nullptr);
    return argument != nullptr ? argument->value : HValue::Empty;
}

}  // namespace

void SetBookmarkFromArgs(HObject* link, HCGIArgs& args) {
    if (link == nullptr) return;
    const HValue& type = Argument(args, "LinkType");
    if (HStrCmpNoCase(type.GetText(), "Separator") == 0) {
        link->SetValue("Type", type);
        return;
    }
    const HValue& name = Argument(args, "Name");
    link->SetValue("Name", name);
    CheckNotBlank(HString(name.GetText()));

    HString url(Argument(args, "URL").GetText());
    if (!IsAllowedURLScheme(url.GetText(), true)) HTHROW(HQorinException, 14005);
    url.TrimLeft();
    url.TrimRight();
    HValue address;
    address.SetString(url);
    link->SetValue("URL", address);
    CheckNotBlank(url);
    link->SetValue("Memo", Argument(args, "Memo"));
}
