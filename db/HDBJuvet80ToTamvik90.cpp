#include "db/HDBJuvet80ToTamvik90.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBNotificationCondition.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinAdmin.h"
#include "system/HQorinDataSystem.h"

static HDBJuvet80ToTamvik90 s_instance;

namespace {

// "Config" "Ver" from which the data is of a current build.
constexpr int32_t kCurrentBuildVersion = 9000;
constexpr int32_t kModeUnknown = 0;

int32_t& StoredMode() {
    static int32_t mode = kModeUnknown;
    return mode;
}

std::vector<HObject*> Members(HObject* list) {
    std::vector<HObject*> members;
    HCollection* collection = AsCollection(list);
    if (collection == nullptr) return members;
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        if (HObject* member = it->GetNext()) members.push_back(member);
    }
    return members;
}

std::vector<HValue> Values(HVector* vector) {
    std::vector<HValue> values;
    if (vector == nullptr) return values;
    for (int32_t i = 0; i < vector->GetCount(); ++i) values.push_back(vector->GetAt(i));
    return values;
}

void CopyValue(HObject* target, const char* targetName, HObject* source, const char* sourceName) {
    const HValue value(source->GetValue(sourceName));
    target->SetValue(targetName, value);
}

// A property list kept in memory while the main database is replaced.
using Properties = std::vector<std::pair<std::string, HValue>>;

Properties KeepProperties(HObject* object) {
    Properties kept;
    HTarget* target = AsTarget(object);
    if (target == nullptr) return kept;
    HHashMapStringToValue& map = target->GetProperties().m_map;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        auto* assoc = map.GetNextAssocNode(pos);
        kept.emplace_back(map.GetKeyAt(assoc).GetText(), map.GetValueRefAt(assoc));
    }
    return kept;
}

void RestoreProperties(HObject* object, const Properties& kept) {
    for (const auto& [name, value] : kept) object->SetValue(name.c_str(), value);
}

void DataFilePath(HString& out, const char* name) {
    out.Format("%s/%s", GetDataDirectory(), name);
}

// The data root's "Convert" child (made when missing).
HObject* ConvertObject(HObject* dbRoot) {
    return GetOrCreateChild(dbRoot, "Convert", HTYPE_TARGET, "Object");
}

uint32_t MapID(const char* mapName, uint32_t oldID) {
    if (oldID == 0) return 0;
    HObject* root = HDBApplication::GetRoot();
    HObject* convert = root->GetObject("Convert");
    HRecord* map = convert != nullptr ? AsRecord(convert->GetObject(mapName)) : nullptr;
    return map != nullptr ? map->GetItem(oldID).GetDWord() : 0;
}

uint32_t MapUserOrGroup(uint32_t oldID) {
    const uint32_t user = MapOldUserID(oldID);
    return user != 0 ? user : MapOldGroupID(oldID);
}

// Every access list of a database, in the order of the conversion.
std::vector<HObject*> AccessLists(HObject* inner) {
    std::vector<HObject*> lists;
    if (HObject* all = inner->GetObject("AllAccess")) {
        for (const char* name : {"Query", "View", "FieldLayout"}) lists.push_back(all->GetObject(name));
    }
    lists.push_back(inner->GetObject("Access"));
    for (const char* name : {"Fields", "Queries", "Views", "FormViews"}) {
        for (HObject* member : Members(inner->GetObject(name))) {
            lists.push_back(member->GetObject("Access"));
        }
    }
    if (HObject* comments = inner->GetObject("RecordCommentConfig")) {
        lists.push_back(comments->GetObject("Access"));
    }
    lists.push_back(inner->GetObject("AdvancedAccess"));
    for (HObject* feed : Members(inner->GetObject("Feeds"))) lists.push_back(feed->GetObject("Access"));
    return lists;
}

// A value list of IDs rebuilt from the mapped IDs; unmapped ones dropped.
void RemapIDList(HVector* list, uint32_t (*map)(uint32_t)) {
    if (list == nullptr || list->GetCount() == 0) return;
    const std::vector<HValue> old = Values(list);
    list->RemoveAll();
    for (const HValue& id : old) {
        const uint32_t mapped = map(id.GetDWord());
        if (mapped == 0) continue;
        HValue value;
        value.SetDWord(mapped);
        if (!list->Contains(value)) list->Add(value);
    }
}

// "Default" > "Map": entries of unmatched IDs removed, matched ones moved to
// the suite ID. All moves are taken out first, so that an old ID equal to
// another entry's new ID is not moved twice.
void RemapDefaultMap(HObject* inner) {
    HObject* defaults = inner->GetObject("Default");
    HMap* map = defaults != nullptr ? AsMap(defaults->GetObject("Map")) : nullptr;
    if (map == nullptr) return;
    HObject* convert = HDBApplication::GetRoot()->GetObject("Convert");
    if (convert == nullptr) return;
    for (const char* name : {"ConvertInvalidUsers", "ConvertInvalidGroups"}) {
        for (const HValue& id : Values(AsVector(convert->GetObject(name)))) {
            HValue key;
            key.SetDWord(id.GetDWord());
            if (map->Lookup(key) != nullptr) map->RemoveKey(key);
        }
    }
    std::vector<std::pair<uint32_t, HObject*>> moves;
    for (const char* name : {"ConvertValidUsers", "ConvertValidGroups"}) {
        HRecord* valid = AsRecord(convert->GetObject(name));
        if (valid == nullptr) continue;
        HPersistItems<HValueItem>& items = valid->GetItems();
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            HValueItem* item = items.GetNext(pos);
            HValue key;
            key.SetDWord(item->id);
            HObject* entry = map->Lookup(key);
            if (entry == nullptr || item->value.GetDWord() == 0) continue;
            map->Unlink(key, entry);
            moves.emplace_back(item->value.GetDWord(), entry);
        }
    }
    for (const auto& [id, entry] : moves) {
        HValue key;
        key.SetDWord(id);
        // Two old IDs of one suite user: the first entry wins.
        if (map->Lookup(key) == nullptr) map->Link(key, entry);
    }
}

void RemapAdmitted(HObject* inner) {
    HObject* mail = inner->GetObject("MailRecord");
    HObject* admitted = mail != nullptr ? mail->GetObject("Admitted") : nullptr;
    HCollection* list = AsCollection(admitted);
    if (list == nullptr) return;
    for (HObject* entry : Members(admitted)) {
        const uint32_t uid = entry->GetValue("UID").GetDWord();
        if (uid == 0) continue;
        const uint32_t mapped = MapOldUserID(uid);
        if (mapped == 0) {
            list->RemoveMember(entry);
        } else {
            entry->SetDWord("UID", mapped);
        }
    }
}

void RenumberDatabase(HObject* inner) {
    for (HObject* list : AccessLists(inner)) RemapAccessIDs(list);
    RemapDefaultMap(inner);
    for (HObject* condition : Members(GetNotificationConditions(inner))) {
        RemapIDList(AsVector(condition->GetObject("UIDs")), MapOldUserID);
    }
    RemapAdmitted(inner);
    for (HObject* field : Members(inner->GetObject("Fields"))) {
        if (HStrCmpNoCase(field->GetValue("Type").GetText(), "User") != 0) continue;
        RemapIDList(AsVector(field->GetObject("UIDs")), MapUserOrGroup);
    }
}

void FoldDefaultEntries(HObject* inner) {
    HObject* defaults = inner->GetObject("Default");
    if (defaults == nullptr) return;
    if (defaults->GetObject("Guest") != nullptr) defaults->RemoveObject("Guest");
    if (HObject* user = defaults->GetObject("User")) {
        user->CopyValuesTo(defaults);
        defaults->RemoveObject("User");
    }
}

// --- Users and groups of the standalone product. --------------------------------

void ImportMembers(HObject* oldList, HObject* suiteList, const char* key, HObject* convert,
                   const char* validName, const char* invalidName) {
    HRecord* valid = AsRecord(GetOrCreateChild(convert, validName, HTYPE_RECORD, "Record"));
    HVector* invalid = AsVector(GetOrCreateChild(convert, invalidName, HTYPE_VECTOR, "Items"));
    const std::vector<HObject*> suite = Members(suiteList);
    for (HObject* old : Members(oldList)) {
        const HString name(old->GetValue(key).GetText());
        HObject* match = nullptr;
        if (!name.IsEmpty()) {
            for (HObject* candidate : suite) {
                if (std::strcmp(candidate->GetValue(key).GetText(), name.GetText()) == 0) {
                    match = candidate;
                    break;
                }
            }
        }
        if (match != nullptr) {
            HValue id;
            id.SetDWord(match->GetOID());
            valid->SetItem(old->GetOID(), id);
        } else {
            HValue id;
            id.SetDWord(old->GetOID());
            if (!invalid->Contains(id)) invalid->Add(id);
        }
    }
}

// --- The system's main database. ----------------------------------------------------

HObject* SystemRoot(const char* name) { return GetGeneralSystem()->GetObject(name); }

// A root object of the main database, made of the class when missing (null
// when the main database cannot have one).
HObject* GetOrCreateSystemRoot(const char* name, const char* className) {
    if (HObject* existing = SystemRoot(name)) return existing;
    HSQLiteDatabase& main = GetGeneralSystem()->GetMainDatabase();
    if (!main.IsOpen()) return nullptr;
    HObject* object = main.CreateObject(className);
    if (object == nullptr || main.SetRootChild(object, name) != 1) HTHROW(HServerException, 502);
    return object;
}

HObject* NewSystemRoot(const char* name, const char* className) {
    SystemRoot(name);  // opens the main database when it is closed
    HSQLiteDatabase& main = GetGeneralSystem()->GetMainDatabase();
    if (!main.IsOpen()) return nullptr;
    if (main.GetRootChild(name) != nullptr) main.RemoveRootChild(name);
    HObject* object = main.CreateObject(className);
    if (object == nullptr) return nullptr;
    if (main.SetRootChild(object, name) != 1) HTHROW(HServerException, 502);
    return object;
}

HObject* AppendObject(HObject* list) {
    HObject* object = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(object) != 1) HTHROW(HServerException, 502);
    return object;
}

void ConvertPasswordAndMailSettings(HObject* dbRoot) {
    HObject* config = GetOrCreateSystemRoot("Config", "Object");
    if (config == nullptr) return;
    HObject* constraint = config->GetObject("PasswordConstraint");
    if (constraint == nullptr) {
        constraint = GetOrCreateChild(config, "PasswordConstraint", 0, "Object");
        TouchTime(constraint, "CTime");
        TouchTime(constraint, "MTime");
    }
    CopyValue(constraint, "DenyModify", dbRoot, "DenyChangePassword");
    if (HObject* system = dbRoot->GetObject("System")) {
        CopyValue(constraint, "MinLength", system, "PasswordLimitLength");
        CopyValue(constraint, "ExpirationDays", system, "PasswordLimitValue");
        CopyValue(constraint, "AlertDays", system, "PasswordLimitNoticeValue");
        const char* method = system->GetValue("LoginMethod").GetText();
        int32_t code = 0;
        if (HStrCmpNoCase(method, "Group") == 0) code = 1;
        if (HStrCmpNoCase(method, "Text") == 0) code = 2;
        config->SetInt("LoginMethod", code);
    }
    if (HObject* server = dbRoot->GetObject("MailServer")) {
        HObject* mail = GetOrCreateChild(config, "MailConfig", 0, "Object");
        static const char* const kKeyMap[][2] = {
            {"SMTP", "SMTP"},
            {"SMTPPORT", "SMTPPort"},
            {"Address", "Mail"},
            {"POPBeforeSMTP", "POPBeforeSMTP"},
            {"WaitingTimeBeforeSMTP", "WaitingTimeBeforeSMTP"},
            {"POP3", "POP3"},
            {"POP3PORT", "POP3Port"},
            {"APOP", "APOP"},
            {"Account", "Name"},
            {"_Password", "_Password"},
            {"SMTPAuth", "SMTPAuth"},
            {"SMTPType", "SMTPType"},
            {"SMTPAccount", "SMTPName"},
            {"_SMTPPassword", "_SMTPPassword"},
        };
        // Values are moved as they are, never written anywhere else: two of
        // them are passwords.
        for (const auto& pair : kKeyMap) CopyValue(mail, pair[1], server, pair[0]);
        mail->SetInt("SMTPAccount", 1);
    }
    SetConvertResult("System");
}

void ConvertTamvikObject() {
    HObject* tamvik = SystemRoot("Tamvik");
    if (tamvik == nullptr) return;
    tamvik->RemoveValue("Disable");
    if (tamvik->GetObject("Sample") != nullptr) tamvik->RemoveObject("Sample");
    for (const char* name : {"Users", "Groups"}) {
        if (HCollection* list = AsCollection(SystemRoot(name))) list->RemoveAll();
    }
}

// The standalone administrator file becomes the suite's. The rename never
// replaces an existing "admin": the suite's administrator settings would be
// lost, so a refused rename keeps them and drops the old file.
void AdoptAdministratorFile() {
    HString oldPath;
    DataFilePath(oldPath, "dbadmin");
    if (!HFileExists(oldPath.GetText())) return;
    HString newPath;
    HQorinAdmin::GetSettingsPath(newPath);
    if (!HRenameFileNoReplace(oldPath.GetText(), newPath.GetText())) {
        HRemoveFile(oldPath.GetText());
        return;
    }
    // A fresh instance: the data system's may have read the old file.
    HQorinAdmin admin;
    admin.Load();
    admin.SetAll(false);
    admin.SetUser(false);
    admin.SetGuest(false);
    admin.Save();
    SetConvertResult("Admin");
}

void ConvertNotifyURL(HObject* dbRoot) {
    HObject* notify = dbRoot->GetObject("MailNotifyURL");
    if (notify != nullptr && notify->GetValue("NotifyURL").GetInt() != 0) {
        HObject* config = GetOrCreateSystemRoot("Config", "Object");
        if (config != nullptr) {
            HString url(notify->GetValue("NotifyURLString").GetText());
            url.Replace("db.cgi", 6, "qorin.cgi", 9);
            GetOrCreateChild(config, "MailConfig", 0, "Object")->SetStringValue("URL", url);
        }
    }
    SetConvertResult("NotifyURL");
}

void ConvertApplicationLinks(HObject* dbRoot) {
    const std::vector<HObject*> links = Members(dbRoot->GetObject("AppLinks"));
    HObject* bookmark = SystemRoot("Bookmark");
    if (links.empty() || bookmark == nullptr) return;
    HObject* list = GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List");
    for (HObject* link : links) {
        HObject* copy = AppendObject(list);
        CopyValue(copy, "Name", link, "Name");
        CopyValue(copy, "URL", link, "URL");
    }
    SetConvertResult("CommonLink");
}

void ConvertWhiteList(HObject* dbRoot) {
    HObject* system = dbRoot->GetObject("System");
    HObject* old = system != nullptr ? system->GetObject("ExtraWhiteList") : nullptr;
    if (old == nullptr) return;
    HObject* config = GetOrCreateSystemRoot("Config", "Object");
    if (config == nullptr) return;
    HObject* list = GetOrCreateChild(config, "ExtraWhiteList", HTYPE_COLLECTION, "List");
    for (HObject* entry : Members(old)) {
        HObject* copy = AppendObject(list);
        CopyValue(copy, "Name", entry, "Name");
        CopyValue(copy, "Desc", entry, "Desc");
    }
    SetConvertResult("ExtraWhiteList");
}

void RemoveOldSettings(HObject* dbRoot) {
    HString path;
    DataFilePath(path, "dbadmin");
    HRemoveFile(path.GetText());
    DataFilePath(path, "dbuser.odbx");
    HRemoveFile(path.GetText());
    for (const char* name : {"MailServer", "AppLinks", "ExtraWhiteList"}) {
        if (dbRoot->GetObject(name) != nullptr) dbRoot->RemoveObject(name);
    }
    for (const char* name : {"DenyChangePassword", "ConnectTamvik", "ConnectDir"}) {
        dbRoot->RemoveValue(name);
    }
    if (HObject* system = dbRoot->GetObject("System")) {
        for (const char* name :
             {"PasswordLimitLength", "PasswordLimitValue", "PasswordLimitNoticeValue"}) {
            system->RemoveValue(name);
        }
    }
}

HObject* CreateAccessList(HObject* dbRoot) {
    HObject* system = dbRoot->GetObject("System");
    return system != nullptr ? system->GetObject("AccessCreate") : nullptr;
}

}  // namespace

// --- The step. ------------------------------------------------------------------------

HDBJuvet80ToTamvik90::~HDBJuvet80ToTamvik90() = default;

HDBJuvet80ToTamvik90* HDBJuvet80ToTamvik90::Instance() { return &s_instance; }

void HDBJuvet80ToTamvik90::Prepare(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 9.0)) return;
    if (GetStandaloneMode() == 5) ImportStandaloneUsers(dbRoot);
}

void HDBJuvet80ToTamvik90::ConvertDatabase(HObject* inner) {
    if (!NeedsStep(inner, 9.0)) return;
    HDBJuvet70ToJuvet80::ConvertDatabase(inner);
    inner->SetInt("Tamvik", 1);
    if (GetStandaloneMode() == 5) RenumberDatabase(inner);
    for (HObject* list : AccessLists(inner)) MergeGuestAndUserRights(list);
    FoldDefaultEntries(inner);
    HObject* mail = inner->GetObject("MailRecord");
    if (mail != nullptr && mail->GetObject("Access") == nullptr) {
        GetOrCreateDBAccessChild(mail, "Access");
    }
    StampVersion(inner);
    TouchTime(inner);
}

void HDBJuvet80ToTamvik90::ConvertEntry(HObject* entry) {
    if (!NeedsStep(HDBApplication::GetRoot(), 9.0)) return;
    HDBJuvet70ToJuvet80::ConvertEntry(entry);
    HObject* list = entry->GetObject("EditAccess");
    if (GetStandaloneMode() == 5) RemapAccessIDs(list);
    MergeGuestAndUserRights(list);
}

void HDBJuvet80ToTamvik90::ConvertSystem(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 9.0)) return;
    HDBJuvet70ToJuvet80::ConvertSystem(dbRoot);
    switch (GetStandaloneMode()) {
        case 1:
            TouchTime(dbRoot, "ConnectTime");
            ConvertPasswordAndMailSettings(dbRoot);
            ConvertTamvikObject();
            break;
        case 2:
            AdoptStandaloneUserDatabase();
            AdoptAdministratorFile();
            ConvertPasswordAndMailSettings(dbRoot);
            break;
        case 4:
            TouchTime(dbRoot, "ConnectTime");
            break;
        case 5:
            RemapAccessIDs(CreateAccessList(dbRoot));
            for (HObject* folder : Members(dbRoot->GetObject("Folders"))) {
                RemapAccessIDs(folder->GetObject("Access"));
            }
            break;
        default:
            break;
    }
    ConvertNotifyURL(dbRoot);
    ConvertApplicationLinks(dbRoot);
    ConvertWhiteList(dbRoot);
    RemoveOldSettings(dbRoot);
    MergeGuestAndUserRights(CreateAccessList(dbRoot));
    for (HObject* folder : Members(dbRoot->GetObject("Folders"))) {
        MergeGuestAndUserRights(folder->GetObject("Access"));
    }
    StampVersion(dbRoot);
}

// --- Mode. --------------------------------------------------------------------------------

bool IsSameInstallDirectory(const char* a, const char* b) {
    auto trimmed = [](const char* text) {
        std::string s(text != nullptr ? text : "");
        while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
        return s;
    };
    return HStrCmpNoCase(trimmed(a).c_str(), trimmed(b).c_str()) == 0;
}

int32_t GetStandaloneMode() {
    int32_t& mode = StoredMode();
    if (mode != kModeUnknown) return mode;
    HObject* config = SystemRoot("Config");
    const int32_t version = config != nullptr ? config->GetValue("Ver").GetInt() : 0;
    HObject* root = HDBApplication::GetRoot();
    const int32_t connect = root->GetValue("ConnectTamvik").GetInt();
    if (version >= kCurrentBuildVersion) {
        mode = connect >= 1 ? 1 : 2;
    } else if (connect > 0) {
        const char* dir = root->GetValue("ConnectDir").GetText();
        mode = (*dir == '\0' || IsSameInstallDirectory(dir, RootDirectory().GetText())) ? 3 : 4;
    } else {
        mode = 5;
    }
    return mode;
}

void ResetStandaloneMode() { StoredMode() = kModeUnknown; }

// --- Users and groups. ----------------------------------------------------------------

void ImportStandaloneUsers(HObject* dbRoot) {
    HString path;
    DataFilePath(path, "dbuser.odbx");
    HSQLiteDatabase file;
    try {
        if (!HSystem::GetSystem()->OpenDatabase(&file, path.GetText(),
                                                HQorinDataSystem::kKindReadOnly, 0, nullptr, true,
                                                HQorinDataSystem::kBusyTimeout, false)) {
            return;
        }
    } catch (const HServerException&) {
        return;
    }
    HObject* convert = ConvertObject(dbRoot);
    ImportMembers(file.GetRootChild("Users"), SystemRoot("Users"), "Account", convert,
                  "ConvertValidUsers", "ConvertInvalidUsers");
    ImportMembers(file.GetRootChild("Groups"), SystemRoot("Groups"), "Name", convert,
                  "ConvertValidGroups", "ConvertInvalidGroups");
    file.Close();
}

uint32_t MapOldUserID(uint32_t oldID) { return MapID("ConvertValidUsers", oldID); }

uint32_t MapOldGroupID(uint32_t oldID) { return MapID("ConvertValidGroups", oldID); }

void RemapAccessIDs(HObject* list) {
    HRecord* record = AsRecord(list);
    if (record == nullptr || record->GetItems().GetCount() == 0) return;
    std::vector<std::pair<uint32_t, HValue>> items;
    HPersistItems<HValueItem>& stored = record->GetItems();
    for (HPosition pos = stored.GetHeadPosition(); pos != nullptr;) {
        HValueItem* item = stored.GetNext(pos);
        items.emplace_back(item->id, item->value);
    }
    record->RemoveAllItems();
    for (const auto& [id, value] : items) {
        const uint32_t mapped = MapUserOrGroup(id);
        if (mapped != 0) record->SetItem(mapped, value);
    }
}

void MergeGuestAndUserRights(HObject* list) {
    if (list == nullptr || list->QueryType(HTYPE_RECORD) == nullptr) return;
    list->RemoveValue("Guest");
    const HValue& user = list->GetValue("User");
    if (!user.IsEmpty()) {
        const int32_t bits =
            HDBBaseAccess::Bits(list->GetValue("All")) | HDBBaseAccess::Bits(HValue(user));
        list->SetInt("All", bits);
    }
    list->RemoveValue("User");
}

// --- The standalone user database becomes the main database. --------------------------

bool AdoptStandaloneUserDatabase() {
    HGeneralSystem* system = GetGeneralSystem();
    HObject* config = SystemRoot("Config");
    const Properties configProperties = KeepProperties(config);
    std::vector<Properties> menus;
    for (HObject* menu : Members(config != nullptr ? config->GetObject("StartMenus") : nullptr)) {
        menus.push_back(KeepProperties(menu));
    }
    std::vector<Properties> links;
    HObject* bookmark = SystemRoot("Bookmark");
    for (HObject* link : Members(bookmark != nullptr ? bookmark->GetObject("Links") : nullptr)) {
        links.push_back(KeepProperties(link));
    }

    system->CloseMainDatabase();
    HString users, main, usersBackup, mainBackup;
    DataFilePath(users, "dbuser.odbx");
    DataFilePath(main, "tamvik.odbx");
    usersBackup.Format("%s.bak", users.GetText());
    mainBackup.Format("%s.bak", main.GetText());
    // A failed copy (reads and writes raise) or rename leaves the main
    // database file as it was; the rest of the system conversion goes on.
    try {
        if (!HCopyFile(users.GetText(), usersBackup.GetText(), false) ||
            !HCopyFile(main.GetText(), mainBackup.GetText(), false) ||
            !HRenameFile(users.GetText(), main.GetText(), false)) {
            return false;
        }
    } catch (const HException&) {
        return false;
    }
    system->SetMainDatabaseClosed(false);

    NewSystemRoot("Tamvik", "Object");
    for (HObject* user : Members(SystemRoot("Users"))) {
        const HValue& changed = user->GetValue("PasswordChangeDate");
        if (changed.GetType() != HValue::TYPE_DATETIME) continue;
        const HDateTime& when = changed.GetDateTime();
        int32_t stamp = 0;
        if (HMakeTime(stamp, when.date.year, when.date.month, when.date.day, when.time.hour,
                      when.time.minute, when.time.second) != 0) {
            user->SetTimeStamp("_PasswordTimeStamp", stamp);
        }
        user->RemoveValue("PasswordChangeDate");
    }
    NewSystemRoot("FacilityGroups", "List");
    NewSystemRoot("Facilities", "List");
    if (HObject* newConfig = NewSystemRoot("Config", "Object")) {
        RestoreProperties(newConfig, configProperties);
        HObject* list = GetOrCreateChild(newConfig, "StartMenus", HTYPE_COLLECTION, "List");
        for (const Properties& menu : menus) RestoreProperties(AppendObject(list), menu);
    }
    if (HObject* newBookmark = NewSystemRoot("Bookmark", "Object")) {
        HObject* list = GetOrCreateChild(newBookmark, "Links", HTYPE_COLLECTION, "List");
        for (const Properties& link : links) RestoreProperties(AppendObject(list), link);
    }
    NewSystemRoot("Projects", "ProjectList");
    HSQLiteDatabase& database = system->GetMainDatabase();
    if (database.GetRootChild("DBUser") != nullptr) database.RemoveRootChild("DBUser");
    SetConvertResult("UserGroup");
    return true;
}

void SetConvertResult(const char* name) {
    HObject* convert = ConvertObject(HDBApplication::GetRoot());
    GetOrCreateChild(convert, "Result", HTYPE_TARGET, "Object")->SetInt(name, 1);
}
