#include "db/HDBJuvet80ToTamvik90.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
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

// What the old main database gives the adopted one.
struct KeptSettings {
    Properties config;
    std::vector<Properties> menus;
    std::vector<Properties> links;
};

void DataFilePath(HString& out, const char* name) {
    out.Format("%s/%s", GetDataDirectory(), name);
}

// --- Crash-safe adoption of the standalone user database. ----------------------------
//
// The standalone user database becomes the main database in steps that
// each leave a state a rerun recognises:
//   1. the ".bak" copies, each written as "<name>.tmp", synced and renamed;
//   2. the new main database staged as kStagedMain: a copy of the user
//      database whose new system roots are committed (and so synced) there;
//   3. the mark kAdoptedMark, made and synced: the staged file is whole;
//   4. the staged file renamed over the main database;
//   5. after the run's commit (the data root says "9.0"): the user
//      database, the administrator file, the staged file and the mark
//      removed, in that order.
// Without the mark the main database is the old one and a rerun starts
// again at 1 (removing a staged leftover); with it the rerun finishes at 4
// or 5 and never copies or builds again, so the ".bak" of the old main
// database is never overwritten with the adopted one. The user database
// stays until the adopted one and the converted data root are in their
// files.
constexpr char kUserDatabase[] = "dbuser.odbx";
constexpr char kMainDatabase[] = "tamvik.odbx";
constexpr char kStagedMain[] = "tamvik.odbx.adopt";
constexpr char kAdoptedMark[] = "tamvik.odbx.adopted";
constexpr int32_t kStagedBusySeconds = 10;

bool DataFileExists(const char* name) {
    HString path;
    DataFilePath(path, name);
    return HFileExists(path.GetText());
}

// A copy that appears under its name only when whole and synced: a run
// killed while copying leaves "<target>.tmp", never a part that looks like
// a backup. Reads and writes raise as HCopyFile's do.
bool CopyDurably(const HString& source, const HString& target) {
    HString temporary;
    temporary.Format("%s.tmp", target.GetText());
    const bool copied = HCopyFile(source.GetText(), temporary.GetText(), false) &&
                        HSyncFile(temporary.GetText()) &&
                        HRenameFile(temporary.GetText(), target.GetText(), true) &&
                        HSyncParentDirectory(target.GetText());
    if (!copied) HRemoveFile(temporary.GetText());
    return copied;
}

// The staged file and the journal SQLite may have left beside it.
void RemoveStagedMain() {
    HString path;
    DataFilePath(path, kStagedMain);
    HRemoveFile(path.GetText());
    path.AppendChars("-journal", -1);
    HRemoveFile(path.GetText());
}

// The mark holds kAdministratorLine when "dbadmin" was there at staging: a
// rerun that finds it gone knows that the killed run renamed it to the
// suite's administrator file, whose open rights may not have been cleared.
constexpr char kAdministratorLine[] = "dbadmin\n";

bool MakeAdoptedMark(bool administratorFile) {
    HString path;
    DataFilePath(path, kAdoptedMark);
    HFile mark;
    if (!mark.Open(path.GetText(), HFile::ModeCreate | HFile::ModeWrite, nullptr)) return false;
    try {
        if (administratorFile) mark.Write(kAdministratorLine, sizeof kAdministratorLine - 1);
        mark.Close();
    } catch (const HFileException&) {
        mark.Close();
        HRemoveFile(path.GetText());
        return false;
    }
    return HSyncFile(path.GetText()) && HSyncParentDirectory(path.GetText());
}

bool MarkNamesAdministratorFile() {
    HString path;
    DataFilePath(path, kAdoptedMark);
    HFile mark;
    if (!mark.Open(path.GetText(), HFile::ModeRead, nullptr)) return false;
    char text[sizeof kAdministratorLine] = {};
    int32_t read = 0;
    try {
        read = mark.Read(text, sizeof text - 1);
    } catch (const HFileException&) {
        read = 0;
    }
    mark.Close();
    return read == static_cast<int32_t>(sizeof kAdministratorLine - 1) &&
           std::memcmp(text, kAdministratorLine, sizeof kAdministratorLine - 1) == 0;
}

// Removal of a file once the run's databases are in their files (the data
// system holds deletions until its commit has reached them): a kill before
// that keeps what a rerun still needs.
void RemoveAfterCommit(const char* name) {
    HString path;
    DataFilePath(path, name);
    HSystem::GetSystem()->GetFileActions().Delete(path.GetText());
}

// The standalone product's files, and step 5 of the adoption when its mark
// is there (the mark last: a rerun that still finds it removes the rest).
void RemoveStandaloneFilesAfterCommit() {
    RemoveAfterCommit("dbadmin");
    RemoveAfterCommit(kUserDatabase);
    if (!DataFileExists(kAdoptedMark)) return;
    RemoveAfterCommit(kStagedMain);
    RemoveAfterCommit(kAdoptedMark);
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

// A root object of the staged main database made anew (null when the class
// is unknown).
HObject* NewRoot(HSQLiteDatabase& database, const char* name, const char* className) {
    if (database.GetRootChild(name) != nullptr) database.RemoveRootChild(name);
    HObject* object = database.CreateObject(className);
    if (object == nullptr) return nullptr;
    if (database.SetRootChild(object, name) != 1) HTHROW(HServerException, 502);
    return object;
}

HObject* AppendObject(HObject* list) {
    HObject* object = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(object) != 1) HTHROW(HServerException, 502);
    return object;
}

// Which of the old settings of the DB root were taken over (or have
// nothing to take over), and so may be removed.
struct MovedSettings {
    bool passwordAndMail = true;
    bool applicationLinks = true;
};

// False, with nothing written, when the main database cannot hold the
// suite's "Config" (closed after a failed adoption).
bool ConvertPasswordAndMailSettings(HObject* dbRoot) {
    HObject* config = GetOrCreateSystemRoot("Config", "Object");
    if (config == nullptr) return false;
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
    return true;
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

// The suite's administrator file without the rights the standalone
// product gave every signed-in user and guest. A fresh instance: the data
// system's may have read the file before.
void ClearOpenAdministratorRights() {
    HQorinAdmin admin;
    admin.Load();
    admin.SetAll(false);
    admin.SetUser(false);
    admin.SetGuest(false);
    admin.Save();
    SetConvertResult("Admin");
}

// The standalone administrator file becomes the suite's. The rename never
// replaces an existing "admin": the suite's administrator settings would be
// lost, so a refused rename keeps them and drops the old file (after the
// commit, with the other standalone files).
void AdoptAdministratorFile() {
    HString oldPath;
    DataFilePath(oldPath, "dbadmin");
    if (!HFileExists(oldPath.GetText())) {
        // Renamed by a run killed before it cleared the open rights.
        if (DataFileExists(kAdoptedMark) && MarkNamesAdministratorFile()) {
            ClearOpenAdministratorRights();
        }
        return;
    }
    HString newPath;
    HQorinAdmin::GetSettingsPath(newPath);
    if (!HRenameFileNoReplace(oldPath.GetText(), newPath.GetText())) {
        RemoveAfterCommit("dbadmin");
        return;
    }
    ClearOpenAdministratorRights();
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

// False when there are links and no "Bookmark" to take them.
bool ConvertApplicationLinks(HObject* dbRoot) {
    const std::vector<HObject*> links = Members(dbRoot->GetObject("AppLinks"));
    if (links.empty()) return true;
    HObject* bookmark = SystemRoot("Bookmark");
    if (bookmark == nullptr) return false;
    HObject* list = GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List");
    for (HObject* link : links) {
        HObject* copy = AppendObject(list);
        CopyValue(copy, "Name", link, "Name");
        CopyValue(copy, "URL", link, "URL");
    }
    SetConvertResult("CommonLink");
    return true;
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

void RemoveChildObject(HObject* object, const char* name) {
    if (object->GetObject(name) != nullptr) object->RemoveObject(name);
}

// The old settings go once they have been taken over, or where the mode
// takes nothing over. A move that could not be written keeps its source:
// the mail server's host, account and passwords exist nowhere else.
void RemoveOldSettings(HObject* dbRoot, const MovedSettings& moved) {
    RemoveStandaloneFilesAfterCommit();
    if (moved.passwordAndMail) RemoveChildObject(dbRoot, "MailServer");
    if (moved.applicationLinks) RemoveChildObject(dbRoot, "AppLinks");
    RemoveChildObject(dbRoot, "ExtraWhiteList");
    if (moved.passwordAndMail) dbRoot->RemoveValue("DenyChangePassword");
    for (const char* name : {"ConnectTamvik", "ConnectDir"}) dbRoot->RemoveValue(name);
    HObject* system = dbRoot->GetObject("System");
    if (system == nullptr || !moved.passwordAndMail) return;
    for (const char* name :
         {"PasswordLimitLength", "PasswordLimitValue", "PasswordLimitNoticeValue"}) {
        system->RemoveValue(name);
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
    if (!NeedsStep(dbRoot, 9.0)) {
        // A run killed after its commit but before the removals it held.
        if (DataFileExists(kAdoptedMark)) RemoveStandaloneFilesAfterCommit();
        return;
    }
    HDBJuvet70ToJuvet80::ConvertSystem(dbRoot);
    MovedSettings moved;
    switch (GetStandaloneMode()) {
        case 1:
            TouchTime(dbRoot, "ConnectTime");
            moved.passwordAndMail = ConvertPasswordAndMailSettings(dbRoot);
            ConvertTamvikObject();
            break;
        case 2:
            AdoptStandaloneUserDatabase();
            AdoptAdministratorFile();
            moved.passwordAndMail = ConvertPasswordAndMailSettings(dbRoot);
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
    moved.applicationLinks = ConvertApplicationLinks(dbRoot);
    ConvertWhiteList(dbRoot);
    RemoveOldSettings(dbRoot, moved);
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
    // A run killed while adopting the user database was in mode 2, and its
    // rerun must finish that adoption whatever the main database holds now.
    if (DataFileExists(kAdoptedMark)) return mode = 2;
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

namespace {

KeptSettings KeepSettings() {
    KeptSettings kept;
    HObject* config = SystemRoot("Config");
    kept.config = KeepProperties(config);
    for (HObject* menu : Members(config != nullptr ? config->GetObject("StartMenus") : nullptr)) {
        kept.menus.push_back(KeepProperties(menu));
    }
    HObject* bookmark = SystemRoot("Bookmark");
    for (HObject* link : Members(bookmark != nullptr ? bookmark->GetObject("Links") : nullptr)) {
        kept.links.push_back(KeepProperties(link));
    }
    return kept;
}

void ConvertPasswordDates(HObject* users) {
    for (HObject* user : Members(users)) {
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
}

// The system root objects of the suite, made in the staged main database.
void BuildSystemRoots(HSQLiteDatabase& database, const KeptSettings& kept) {
    NewRoot(database, "Tamvik", "Object");
    ConvertPasswordDates(database.GetRootChild("Users"));
    NewRoot(database, "FacilityGroups", "List");
    NewRoot(database, "Facilities", "List");
    if (HObject* config = NewRoot(database, "Config", "Object")) {
        RestoreProperties(config, kept.config);
        HObject* list = GetOrCreateChild(config, "StartMenus", HTYPE_COLLECTION, "List");
        for (const Properties& menu : kept.menus) RestoreProperties(AppendObject(list), menu);
    }
    if (HObject* bookmark = NewRoot(database, "Bookmark", "Object")) {
        HObject* list = GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List");
        for (const Properties& link : kept.links) RestoreProperties(AppendObject(list), link);
    }
    NewRoot(database, "Projects", "ProjectList");
    if (database.GetRootChild("DBUser") != nullptr) database.RemoveRootChild("DBUser");
}

// Steps 1 to 3 of the adoption (see kStagedMain); false, with nothing
// staged, when a copy or the staged database fails. The main database file
// is not touched.
bool StageAdoptedMain(const KeptSettings& kept) {
    HString users, main, usersBackup, mainBackup, staged;
    DataFilePath(users, kUserDatabase);
    DataFilePath(main, kMainDatabase);
    DataFilePath(staged, kStagedMain);
    usersBackup.Format("%s.bak", users.GetText());
    mainBackup.Format("%s.bak", main.GetText());
    RemoveStagedMain();
    try {
        if (!CopyDurably(users, usersBackup) || !CopyDurably(main, mainBackup) ||
            !HCopyFile(users.GetText(), staged.GetText(), false)) {
            RemoveStagedMain();
            return false;
        }
        HSQLiteDatabase database;
        if (database.Open(staged.GetText(), HDatabase::kReadWrite, nullptr, kStagedBusySeconds,
                          nullptr) != 1) {
            RemoveStagedMain();
            return false;
        }
        BuildSystemRoots(database, kept);
        // Close runs the COMMIT, which syncs the whole file, the copied
        // pages too.
        if (database.Commit(0) != 1 || database.Close() != 1) {
            RemoveStagedMain();
            return false;
        }
    } catch (const HException&) {
        RemoveStagedMain();
        throw;
    }
    return HSyncParentDirectory(staged.GetText()) && MakeAdoptedMark(DataFileExists("dbadmin"));
}

}  // namespace

bool AdoptStandaloneUserDatabase() {
    HGeneralSystem* system = GetGeneralSystem();
    const KeptSettings kept = KeepSettings();
    system->CloseMainDatabase();
    // A failed copy or staging leaves the main database file as it was; the
    // rest of the system conversion goes on. With the mark a run killed
    // after staging is finished: nothing is copied or built again.
    if (!DataFileExists(kAdoptedMark)) {
        try {
            if (!StageAdoptedMain(kept)) return false;
        } catch (const HFileException&) {
            return false;
        }
    }
    if (DataFileExists(kStagedMain)) {
        HString staged, main;
        DataFilePath(staged, kStagedMain);
        DataFilePath(main, kMainDatabase);
        if (!HRenameFile(staged.GetText(), main.GetText(), true)) return false;
        // The rename decides: once it is made the main database is the
        // adopted one, and the data root must say so.
        HSyncParentDirectory(main.GetText());
    }
    system->SetMainDatabaseClosed(false);
    SetConvertResult("UserGroup");
    return true;
}

void RemoveStandaloneFiles() {
    HObject* root = HDBApplication::GetRoot();
    if (root == nullptr || root->GetValue("Version").GetReal() !=
                               HDBJuvet80ToTamvik90::Instance()->GetTargetVersion()) {
        return;
    }
    // The mark last: while it is there a rerun still knows what to remove.
    for (const char* name : {"dbadmin", kUserDatabase, kStagedMain, kAdoptedMark}) {
        HString path;
        DataFilePath(path, name);
        HRemoveFile(path.GetText());
    }
}

void SetConvertResult(const char* name) {
    HObject* convert = ConvertObject(HDBApplication::GetRoot());
    GetOrCreateChild(convert, "Result", HTYPE_TARGET, "Object")->SetInt(name, 1);
}
