#include "system/HSystemSettings.h"

#include <cerrno>
#include <cstdlib>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HHtmlReferences.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

// The confirmation text with which the password form leaves a password
// unchanged.
constexpr const char kKeepPasswordConfirmation[] = "---------------";

// Schemes every address may use.
constexpr const char* kAllowedSchemes[] = {"file:", "ftp:", "http:", "https:", "mailto:"};

int32_t RequestTime() { return HSystem::GetSystem()->GetRequestTime(); }

HObject* Child(HObject* parent, const char* name, const char* className) {
    return GetOrCreateChild(parent, name, 0, className);
}

// The child that takes the place of a property of the same name.
HObject* InfoChild(const char* name) {
    HObject* tamvik = GetTamvikObject();
    if (!tamvik->GetValue(name).IsEmpty()) tamvik->RemoveValue(name);
    return Child(tamvik, name, "Object");
}

// The value list "Tamvik" > "AdminDraft" > name, emptied.
HVector* EmptyDraftList(const char* name) {
    HObject* draft = Child(GetTamvikObject(), "AdminDraft", "Object");
    HObject* list = GetOrCreateChild(draft, name, HTYPE_VECTOR, "Items");
    auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
    vector->RemoveAll();
    return vector;
}

// A run of digits that fits a 32-bit integer.
bool ReadsAsInteger(const HString& text, int32_t& value) {
    if (!HIsDigits(text.GetText())) return false;
    errno = 0;
    const long long number = std::strtoll(text.GetText(), nullptr, 10);
    if (errno != 0 || number > 2147483647LL) {
        errno = 0;
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

// The address as a browser reads it out of an attribute value before it
// looks for the scheme: character references decoded (once, as the browser
// does), C0 control bytes and spaces at the start dropped, and tabs and line
// breaks dropped wherever they stand ("java&Tab;script&colon;" is
// "javascript:" to the browser).
void ReadAsBrowser(const char* address, HString& out) {
    HString decoded;
    DecodeHtmlReferences(address, decoded);
    const char* p = decoded.GetText();
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20) ++p;
    out.Truncate(0);
    for (; *p != '\0'; ++p) {
        if (*p != '\t' && *p != '\n' && *p != '\r') out.AppendChar(*p);
    }
}

bool InExtraWhiteList(const HString& scheme) {
    HObject* list = GetOrCreateChild(GetConfigObject(), "ExtraWhiteList", HTYPE_COLLECTION, "List");
    auto* members = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    for (HIterator* it = members->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* entry = it->GetNext();
        if (entry == nullptr) continue;
        HString allowed(entry->GetValue("Name").GetText());
        allowed.AppendChar(':');
        if (HStrCmpNoCase(allowed.GetText(), scheme.GetText()) == 0) return true;
    }
    return false;
}

}  // namespace

// --- Root objects. ---------------------------------------------------------------

HObject* GetTamvikObject() { return GetOrCreateChild(GetGeneralSystem(), "Tamvik", 0, nullptr); }

HObject* GetConfigObject() { return GetOrCreateChild(GetGeneralSystem(), "Config", 0, nullptr); }

// --- Suite identity and page objects. --------------------------------------------

int32_t SetTamvikInfo(HCGIArgs& args, HFileItem* upload, bool removeLogo) {
    HProperty* urlArgument = args.Find("URL", nullptr);
    HString url(urlArgument != nullptr ? urlArgument->value.GetText() : "");
    if (!IsAllowedURLScheme(url.GetText(), false)) HTHROW(HQorinException, 14005);
    url.TrimLeft();
    url.TrimRight();
    HObject* tamvik = GetTamvikObject();
    for (const char* name : {"Name", "Memo"}) {
        HProperty* argument = args.Find(name, nullptr);
        tamvik->SetValue(name, argument != nullptr ? argument->value : HValue::Empty);
    }
    HValue address;
    address.SetString(url);
    tamvik->SetValue("URL", address);
    SetTamvikLogoImage(tamvik, upload, removeLogo);
    return 1;
}

void SetTamvikLogoImage(HObject* target, HFileItem* upload, bool removeLogo) {
    if (target == nullptr) return;
    const int32_t id = static_cast<int32_t>(target->GetOID());
    HDataPath path;
    if (upload != nullptr) {
        const char* fileName = upload->value.GetText();
        CheckImageFileName(fileName);
        // The logo's file is named by the target's ID; without one there is
        // no file to make (a path of the module word alone would replace
        // the whole module directory's name).
        if (!path.SetWithIDs("Tamvik", id, 0)) HTHROW(HServerException, 201);
        target->SetString("ImageFile", fileName);
        target->SetInt("ImageFileVersion", RequestTime());
        HSystem::GetSystem()->GetFileActions().Create(upload, path.GetText());
        target->RemoveValue("ImageURL");
        return;
    }
    if (!removeLogo) return;
    target->RemoveValue("ImageFile");
    target->RemoveValue("ImageFileVersion");
    if (id != 0 && path.SetWithIDs("Tamvik", id, 0)) {
        HSystem::GetSystem()->GetFileActions().Delete(path.GetText());
    }
}

HObject* GetTopPage() { return Child(GetTamvikObject(), "TopPage", "Object"); }

HObject* GetLoginPage() { return Child(GetTamvikObject(), "LoginPage", "Object"); }

HObject* GetTopPageInfo() { return InfoChild("TopPageInfo"); }

HObject* GetLoginPageInfo() { return InfoChild("LoginPageInfo"); }

int32_t SetAdminDraftIDs(const uint32_t* ids, int32_t count) {
    HVector* list = EmptyDraftList("IDs");
    if (ids == nullptr || count < 1) return 0;
    for (int32_t i = 0; i < count; ++i) list->Add(HValue(static_cast<int32_t>(ids[i])));
    return count;
}

void SetAdminDraftCSVItems(const HStringList& items) {
    HVector* list = EmptyDraftList("CSVItems");
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        const HString& text = items.GetNext(pos);
        HValue value;
        int32_t number = 0;
        // A run of digits too long for an integer stays text rather than
        // becoming a different number.
        if (ReadsAsInteger(text, number)) {
            value.SetInt(number);
        } else {
            value.SetString(text);
        }
        list->Add(value);
    }
}

int32_t SetPasswordConfirmationPlaceholder(HString& text) {
    text = kKeepPasswordConfirmation;
    return 1;
}

// --- Configuration. ----------------------------------------------------------------

void TouchToolMenu() { GetConfigObject()->SetTimeStamp("ToolMenuMTime", RequestTime()); }

HObject* GetPerformanceConfig() { return Child(GetConfigObject(), "Performance", "Object"); }

bool IsBinaryScriptEnabled() {
    const HValue& value = GetPerformanceConfig()->GetValue("DisableBinaryScript");
    return value.IsEmpty() || value.GetInt() != 1;
}

void SetBinaryScriptEnabled(bool enabled) {
    GetPerformanceConfig()->SetInt("DisableBinaryScript", enabled ? 0 : 1);
}

HObject* GetMailConfig() { return Child(GetConfigObject(), "MailConfig", "Object"); }

void GetMailURL(HString& out) { out = GetMailConfig()->GetValue("URL").GetText(); }

void GetRemoteURL(HString& out) { out = GetMailConfig()->GetValue("RemoteURL").GetText(); }

void SetMailURLs(const char* url, const char* remoteURL) {
    HObject* mail = GetMailConfig();
    mail->SetString("URL", url != nullptr ? url : "");
    mail->SetString("RemoteURL", remoteURL != nullptr ? remoteURL : "");
}

void SetMailFeatureFlags(int32_t telmemoForward, int32_t scheduleMail, int32_t kurl,
                         int32_t libraryMail) {
    HObject* mail = GetMailConfig();
    mail->SetInt("AvailableTelmemoForward", telmemoForward != 0 ? 1 : 0);
    mail->SetInt("AvailableScheduleMail", scheduleMail != 0 ? 1 : 0);
    mail->SetInt("AvailableKURL", kurl != 0 ? 1 : 0);
    mail->SetInt("AvailableLibraryMail", libraryMail != 0 ? 1 : 0);
}

void SetSystemMailSettings(HCGIArgs& args) {
    HObject* config = GetConfigObject();
    SetMailSettingsFromArgs(config, config, args, true);
}

int32_t CloseSystemDatabase(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    if (HStrCmpNoCase(name, "Message") == 0) CloseMessageDatabases(HValue(0));
    HGeneralSystem* system = GetGeneralSystem();
    HDatabase* database = system->GetDatabase(name);
    if (database == nullptr) return 0;
    if (HStrCmpNoCase(name, "Tamvik") == 0) {
        // Later look-ups of main-database objects answer null for the rest
        // of the run; the login user went with the database's objects.
        system->CloseMainDatabase();
    } else {
        database->Close();
    }
    return 1;
}

// --- URL schemes. -------------------------------------------------------------------

bool IsAllowedURLScheme(const char* address, bool useExtraList) {
    // The scheme is judged as the browser will read it where the address
    // is shown as a link, so "javascript&#0000000058;..." is
    // "javascript:...". A plain address is unchanged but for leading blanks.
    HString text;
    ReadAsBrowser(address != nullptr ? address : "", text);
    const int colon = text.FindChar(':', 0);
    if (colon < 0) return true;
    HString scheme = text.Left(colon + 1);
    for (const char* allowed : kAllowedSchemes) {
        if (HStrCmpNoCase(scheme.GetText(), allowed) == 0) return true;
    }
    return useExtraList && InExtraWhiteList(scheme);
}
