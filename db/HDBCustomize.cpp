/*
 * Changes the page settings and the icon of a database from request values. The three setters for
 * header, menus and colour obtain the settings object through StampedCustomize, which creates it
 * with defaults on first use, write their values into it and finish with TouchTime on the inner
 * object. Arguments are read through Arg, and required ones go through StoreRequired, so the
 * emptiness and address checks come before the write. SetDBIcon takes another path: it writes to
 * the catalogue entry and hands file work to the request's file actions.
 */
#include "db/HDBCustomize.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "db/HDBViewFormat.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "server/HStringOps.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

// The spelling here is the one that gets stored: SetDBCustomizeMenus replaces a match in any case
// with the entry from this table, and IsDBMenuName accepts the same names. A name in kDefaultMenus
// should therefore appear here too.
constexpr const char* kMenuNames[] = {"csv", "replace", "delete", "lookup", "xml", "recordcopy",
                                      "feed"};
constexpr const char* kDefaultMenus[] = {"csv", "replace", "delete", "lookup", "recordcopy", "feed"};
constexpr const char* kShownByDefault[] = {
    "Login", "DBList", "Help", "Memo", "LibDetail", "Query", "View", "Totaling", "LinkList",
    "Search", "Detail", "Print", "FieldLayout", "Location", "Count"};
// "TotalCount" is also in kMenuParts, so it is a part the menu settings can turn on although the
// defaults leave it out.
constexpr const char* kRemovedByDefault[] = {"LogoURL", "LogoText", "LogoLink", "TotalCount",
                                             "Color", "bgURL"};
constexpr const char* kMenuParts[] = {"Memo", "LibDetail", "Query", "View", "Totaling", "LinkList",
                                      "Search", "Detail", "TotalCount", "Print", "FieldLayout"};
// The longest colour name a page style knows is far shorter.
constexpr size_t kMaxColorName = 32;

// The first argument of the name (no case), or the empty value.
const HValue& Arg(HCGIArgs& args, const char* name) {
    // The result refers into the argument list or to the shared empty value, so it must not
    // outlive args. Only the first match is seen; repeated names such as "Menus" need a walk over
    // the list.
    HProperty* found = args.Find(name, nullptr);
    return found != nullptr ? found->value : HValue::Empty;
}

bool Is(const HValue& value, const char* text) { return HStrCmpNoCase(value.GetText(), text) == 0; }

// An address a page writes as a link or image source.
void CheckPageAddress(const char* address) {
    if (!IsAllowedURLScheme(address, false)) HTHROW(HQorinException, 14005);
}

// A required address or text: not empty, stored. Addresses pass the
// scheme check first.
void StoreRequired(HObject* customize, HCGIArgs& args, const char* name, bool isAddress) {
    const HValue value(Arg(args, name));
    // Emptiness is tested before the scheme, so a missing address is reported as 10204 and not as
    // 14005.
    if (value.IsEmpty()) HTHROW(HServerException, 10204);
    if (isAddress) CheckPageAddress(value.GetText());
    customize->SetValue(name, value);
}

// The icon's stored name from the uploaded one: the last path part only,
// censored as every stored file name is; "", "." and ".." and names that
// are no image file name are refused.
HString IconFileName(const char* uploaded) {
    const char* base = uploaded != nullptr ? uploaded : "";
    // Both separators count, whatever system the browser runs on: "C:\pics/logo.png" moves base
    // past each one in turn and ends at "logo.png". A name ending in a separator leaves "".
    for (const char* p = base; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    HString name(base);
    CensorFileName(name, 0);
    // Tested after the censoring, so the verdict is on the name as it will be stored.
    if (!IsPlainPathComponent(name.GetText())) HTHROW(HQorinException, 13716);
    HDBApplication::CheckImageFileName(name.GetText());
    return name;
}

bool IconPath(uint32_t did, const char* name, HDataPath& path) {
    return path.SetWithIDAndName("DB", static_cast<int32_t>(did), name);
}

// Hands back the inner object as well, because the setters need it for TouchTime at their end.
HObject* StampedCustomize(uint32_t did, HObject** inner) {
    *inner = HDBDatabase::GetInner(did, 0);
    return GetOrCreateDBCustomize(*inner);
}

}  // namespace

HObject* GetOrCreateDBCustomize(HObject* inner) {
    // An existing object is returned untouched; running the defaults again here would wipe the
    // settings made since.
    if (HObject* existing = inner->GetObject("Customize")) return existing;
    HObject* customize = GetOrCreateChild(inner, "Customize", HTYPE_TARGET, "Object");
    InitDBCustomize(customize);
    return customize;
}

HObject* GetOrCreateDBCustomize(uint32_t did) {
    return GetOrCreateDBCustomize(HDBDatabase::GetInner(did, 0));
}

void InitDBCustomize(HObject* customize) {
    customize->SetString("Header", "Icon");
    customize->SetString("Footer", "Icon");
    customize->SetString("HeaderBg", "Default");
    customize->SetString("Logo", "Default");
    customize->SetString("bg", "Default");
    for (const char* name : kShownByDefault) customize->SetString(name, "on");
    for (const char* name : kRemovedByDefault) customize->RemoveValue(name);
    HVector* menus = RequireVector(GetOrCreateChild(customize, "Menus", HTYPE_VECTOR, "Items"));
    // Emptied first, so that calling this on an object that already has menus gives the default
    // list and not a longer one.
    menus->RemoveAll();
    for (const char* name : kDefaultMenus) menus->Add(HValue(name));
}

void SetDBCustomizeHeader(uint32_t did, HCGIArgs& args) {
    HObject* inner = nullptr;
    HObject* customize = StampedCustomize(did, &inner);
    for (const char* name : {"Header", "Footer", "HeaderBg"}) {
        // An argument the request lacks is written as the empty value, so a request has to carry
        // all of these settings, not only the changed ones.
        customize->SetValue(name, Arg(args, name));
    }
    // Reads back what the loop above has just stored, so this test has to stay after it.
    if (Is(customize->GetValue("HeaderBg"), "Icon")) {
        StoreRequired(customize, args, "HeaderBgURL", true);
    }
    const HValue logo(Arg(args, "Logo"));
    customize->SetValue("Logo", logo);
    const bool icon = Is(logo, "Icon");
    if (icon || Is(logo, "Text")) {
        // The link is judged before anything of this step is stored.
        const HValue link(Arg(args, "LogoLink"));
        CheckPageAddress(link.GetText());
        // "Icon" stores "LogoURL" with the scheme check; "Text" stores "LogoText" without it, as
        // that is plain text and no address.
        StoreRequired(customize, args, icon ? "LogoURL" : "LogoText", icon);
        customize->SetValue("LogoLink", link);
    }
    for (const char* name : {"Login", "DBList", "Help"}) {
        customize->SetValue(name, Arg(args, name));
    }
    TouchTime(inner);
}

void SetDBCustomizeMenus(uint32_t did, HCGIArgs& args) {
    HObject* inner = nullptr;
    HObject* customize = StampedCustomize(did, &inner);
    // A part whose argument is absent loses its "on", which is how a part gets switched off.
    for (const char* name : kMenuParts) customize->SetValue(name, Arg(args, name));
    HVector* menus = RequireVector(GetOrCreateChild(customize, "Menus", HTYPE_VECTOR, "Items"));
    // The list is rebuilt from the request alone: without a non-empty "Menus" argument it ends up
    // empty.
    menus->RemoveAll();
    for (HPosition p = args.GetHeadPosition(); p != nullptr;) {
        HProperty* item = args.GetNext(p);
        if (item == nullptr || HStrCmpNoCase(item->name.GetText(), "Menus") != 0) continue;
        HString entry(item->value.GetText());
        if (entry.GetLength() == 0) continue;
        // The pages know the menu names in lower case; "FEED" and "feed"
        // are one entry.
        for (const char* known : kMenuNames) {
            if (entry.CompareNoCase(known) == 0) entry = known;
        }
        bool held = false;
        for (int32_t i = 0; i < menus->GetCount() && !held; ++i) {
            // Compares with the entries kept so far, so the first occurrence fixes the position:
            // "FEED", "csv", "feed" gives "feed", "csv". A name outside the table keeps the
            // spelling it first came with.
            held = HStrCmpNoCase(menus->GetAt(i).GetText(), entry.GetText()) == 0;
        }
        if (!held) menus->Add(HValue(entry));
    }
    TouchTime(inner);
}

void SetDBCustomizeColor(uint32_t did, const char* color, const char* backgroundURL) {
    const char* colorText = color != nullptr ? color : "";
    // An empty colour skips the check and is stored as "". Both checks run before the settings
    // object is fetched, so a refused value neither creates nor changes it.
    if (*colorText != '\0' && !IsDBColorText(colorText)) HTHROW(HServerException, 101);
    const bool hasBackground = backgroundURL != nullptr && *backgroundURL != '\0';
    if (hasBackground) CheckPageAddress(backgroundURL);
    HObject* inner = nullptr;
    HObject* customize = StampedCustomize(did, &inner);
    customize->SetString("Color", colorText);
    if (hasBackground) {
        customize->SetString("bg", "Orig");
        customize->SetString("bgURL", backgroundURL);
    } else {
        customize->SetString("bg", "Default");
        customize->RemoveValue("bgURL");
    }
    TouchTime(inner);
}

void SetDBIcon(uint32_t did, const char* iconType, const char* iconOption, HFileItem* upload,
               bool remove) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    // The uploaded name is judged before anything changes, so a refused
    // file leaves the old icon as it was.
    const HString name(upload != nullptr ? IconFileName(upload->value.GetText()) : HString());
    entry->SetString("IconType", iconType != nullptr ? iconType : "");
    entry->SetString("IconOption", iconOption != nullptr ? iconOption : "");
    HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
    // An upload takes precedence: with both given, remove is ignored. With neither, only the type
    // and option change.
    if (upload != nullptr) {
        HDataPath path;
        if (!IconPath(did, name.GetText(), path)) HTHROW(HServerException, 201);
        entry->SetString("IconFile", name.GetText());
        entry->SetInt("IconFileVersion", GetGeneralSystem()->GetRequestTime());
        actions.Create(upload, path.GetText());
    } else if (remove) {
        // The path is built from the stored "IconFile", so this must happen before that value is
        // removed below.
        HDataPath path;
        // A stored name that could climb out of the database's directory
        // names no file of ours: the values go, no deletion is queued.
        const bool hasPath = IconPath(did, entry->GetValue("IconFile").GetText(), path);
        entry->RemoveValue("IconFile");
        entry->RemoveValue("IconFileVersion");
        if (hasPath) actions.Delete(path.GetText());
    }
}

bool IsDBMenuName(const char* name) {
    // Null is answered here because the comparison below needs a text.
    if (name == nullptr) return false;
    for (const char* known : kMenuNames) {
        if (HStrCmpNoCase(name, known) == 0) return true;
    }
    return false;
}
