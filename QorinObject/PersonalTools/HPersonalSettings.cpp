#include "QorinObject/PersonalTools/HPersonalSettings.h"

#include <string>

#include "QorinObject/Mail/HMailAccount.h"
#include "VESKTools/HItems.h"
#include "system/HQorinException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDetailedSearchStore.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"
#include "system/HUserAdmin.h"

namespace {

// The welcome page's version; only whether one is stored is ever tested.
constexpr int32_t kWelcomePageVersion = 9001;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

HObject* PersonalRoot() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return personal;
}

HObject* Child(HObject* parent, const char* name) {
    return GetOrCreateChild(parent, name, HTYPE_TARGET, "Object");
}

HTarget* LoginUserRecord() {
    RequireLoginUserID();
    return GetGeneralSystem()->GetLoginUser();
}

// The URL as stored: blanks (tab to carriage return, space) cut at both ends.
HString TrimmedURL(const char* url) {
    HString text(Text(url));
    text.TrimLeft();
    text.TrimRight();
    return text;
}

const HValue& Argument(HProperties& args, const char* name) {
    HProperty* found = args.Find(name, nullptr);
    return found != nullptr ? found->value : HValue::Empty;
}

HObject* SearchObject(bool setting, const char* module, const char* sub) {
    return Child(GetPersonalSearch(module, sub), setting ? "Setting" : "Result");
}

HCollection* Conditions(HObject* search) {
    return RequireCollection(GetOrCreateChild(search, "Conditions", HTYPE_COLLECTION, "List"));
}

}  // namespace

namespace personal {

int32_t SetUserProfile(const char* yomi, const char* mail, const char* url, const char* tel,
                       uint32_t topGroupID, HFileItem* image, bool removeImage) {
    HTarget* user = LoginUserRecord();
    if (!HIsValidYomi(Text(yomi))) throw HQorinException(__FILE__, __LINE__, 14003);
    // The built-in schemes only: the administrator's extra list is for links
    // an administrator makes, not for what every user shows on his profile.
    if (!IsAllowedURLScheme(Text(url), false)) throw HQorinException(__FILE__, __LINE__, 14005);
    user->SetString("Yomi", Text(yomi));
    if (IsMailAccountChangeAllowed()) {
        user->SetString("Mail", Text(mail));
        GetOrCreateChild(user, "MailAccount", HTYPE_TARGET, "Object")
            ->SetTimeStamp("Version", GetGeneralSystem()->GetRequestTime());
    }
    user->SetStringValue("URL", TrimmedURL(url));
    user->SetString("Tel", Text(tel));
    // The data file is named by the user's ID, never by the uploaded name.
    SetUserImage(user, image, removeImage);
    SetUserTopGroup(user, topGroupID);
    SetModifier(user, nullptr);
    return 1;
}

}  // namespace personal

int32_t SetLoginUserTopGroup(uint32_t groupID) {
    SetUserTopGroup(LoginUserRecord(), groupID);
    return 1;
}

int32_t SetBookmarkShow(HProperties& args) {
    HObject* bookmark = Child(PersonalRoot(), "Bookmark");
    if (Argument(args, "Show").GetInt() != 0) {
        bookmark->SetValue("HideSystemLink", HValue::Empty);
    } else {
        bookmark->SetInt("HideSystemLink", 1);
    }
    return 1;
}

HObject* GetUserConfig() { return Child(LoginUserRecord(), "Config"); }

HObject* GetPersonalConfig() { return Child(PersonalRoot(), "Config"); }

HObject* GetSyncConfig(const char* name) {
    return Child(Child(Child(PersonalRoot(), "Sync"), "Config"), name);
}

HObject* GetPersonalSearch(const char* module, const char* sub) {
    HObject* object = Child(PersonalRoot(), module);
    if (sub != nullptr && *sub != '\0') return Child(Child(object, sub), "Search");
    HObject* search = Child(object, "Search");
    Child(search, "Setting");
    Child(search, "Result");
    return search;
}

HObject* GetModuleSearch(const char* module) { return GetPersonalSearch(module, nullptr); }

HObject* SetPersonalSearch(bool setting, const char* module, int32_t rows, int32_t orFlag,
                           int32_t count, HProperties& args, const char* sub) {
    HObject* target = SearchObject(setting, module, sub);
    target->SetInt("OR", orFlag);
    target->SetInt("Rows", rows);
    HCollection* conditions = Conditions(target);
    conditions->RemoveAll();
    for (int32_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const HValue& iid = Argument(args, ("IID" + n).c_str());
        if (iid.IsEmpty() || *iid.GetText() == '\0') break;
        HObject* condition = NewObjectOfClass("Object", target);
        if (conditions->Add(condition) == 0) throw HServerException(502);
        // StoreSearchCondition refuses hidden ("_") fields: a request cannot
        // make a later search probe them.
        StoreSearchCondition(condition, iid, Argument(args, ("Text" + n).c_str()),
                             Argument(args, ("Expr" + n).c_str()));
    }
    return target;
}

HObject* ClearPersonalSearch(bool setting, const char* module, const char* sub) {
    HObject* target = SearchObject(setting, module, sub);
    Conditions(target)->RemoveAll();
    return target;
}

bool IsWelcomePageDue() {
    return GetPersonalConfig()->GetValue("WelcomePageLastAccessVer").IsEmpty();
}

int32_t SetWelcomePageSeen() {
    GetPersonalConfig()->SetInt("WelcomePageLastAccessVer", kWelcomePageVersion);
    return 1;
}
