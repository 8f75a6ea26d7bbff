#include "db/HDBConversionState.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "db/HDBConverter.h"
#include "db/HDBDatabase.h"
#include "db/HDBJuvet80ToTamvik90.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HCookie.h"
#include "server/HEnv.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "server/HSession.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinAdmin.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"

namespace {

constexpr int32_t kBudgetSeconds = 30;
constexpr const char kCurrentBuild[] = "9001";
constexpr const char kCurrentVersion[] = "9.0";
// "Config" "Ver" from which the data is of a 9.0 build.
constexpr int32_t kFirstCurrentBuild = 9000;
constexpr const char* kStateCookies[] = {"NextStep", "NextID", "ConvertPersonal"};
constexpr const char kTokenCookie[] = "SSID";

int32_t Now() { return GetDBConverterTime(); }

// A command-line run has no browser to keep cookies: it owns the
// conversion under a token of its own and keeps the state in the process,
// so that a loop of RunStep calls goes on where the last slice stopped.
struct ProcessState {
    HString token;
    HDBConversionState state;
};

ProcessState& CommandLineState() {
    static ProcessState kept;
    return kept;
}

int32_t CookieInt(const char* name) {
    HString text;
    if (!GetCookieValue(name, text) || text.IsEmpty()) return 0;
    return static_cast<int32_t>(std::strtol(text.GetText(), nullptr, 10));
}

void WriteCookieInt(const char* name, int64_t value) {
    HString text;
    text.Format("%d", static_cast<int>(value));
    WriteSetCookieHeader(name, text.GetText(), 0, nullptr, nullptr, false);
}

HObject* DBRoot() { return GetDBApplicationRoot(); }

void WriteStateCookies(const HDBConversionState& state) {
    WriteCookieInt("NextStep", state.NextStep);
    WriteCookieInt("NextID", state.NextID);
    WriteCookieInt("ConvertPersonal", state.ConvertPersonal);
    HString token;
    if (GetConversionToken(token)) {
        WriteSetCookieHeader(kTokenCookie, token.GetText(), 0, nullptr, nullptr, false);
    }
}

bool MarkerPath(HString& out) {
    HString token;
    if (!GetConversionToken(token)) return false;
    out.Format("%s/%s", GetConvertDirectory(), token.GetText());
    return true;
}

// The old standalone user ID of a suite user: the key of the
// "ConvertValidUsers" item whose value is the user, else (without the map)
// the user's own ID.
uint32_t OldUserID(uint32_t userID) {
    HObject* root = DBRoot();
    HObject* convert = root != nullptr ? root->GetObject("Convert") : nullptr;
    HRecord* map = convert != nullptr ? AsRecord(convert->GetObject("ConvertValidUsers")) : nullptr;
    if (map == nullptr) return userID;
    HPersistItems<HValueItem>& items = map->GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HValueItem* item = items.GetNext(pos);
        if (item->value.GetDWord() == userID) return item->id;
    }
    return 0;
}

bool OpenFile(HSQLiteDatabase& file, const char* path, int32_t kind) {
    try {
        return HSystem::GetSystem()->OpenDatabase(&file, path, kind, 0, nullptr, true,
                                                  HQorinDataSystem::kBusyTimeout, false);
    } catch (const HServerException&) {
        return false;
    }
}

// The personal file of the user, made through the data system when
// missing (its own handle is closed again: the file is opened here).
bool EnsurePersonalFile(HObject* user, const char* path) {
    if (HFileExists(path)) return true;
    try {
        GetDataSystem()->CreatePersonalDatabase(user);
    } catch (const HServerException&) {
        return false;
    }
    HQorinDataSystem::HApplicationDatabase& entry =
        GetDataSystem()->GetApplicationDatabase(HQorinDataSystem::kPersonal);
    if (entry.database.IsOpen()) entry.database.Close();
    return HFileExists(path);
}

void CopyBookmarks(HObject* profile, HObject* personal) {
    HCollection* old = AsCollection(profile->GetObject("MyLinks"));
    if (old == nullptr) return;
    HObject* bookmark = GetOrCreateChild(personal, "Bookmark", HTYPE_TARGET, "Object");
    HCollection* links =
        RequireCollection(GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List"));
    std::vector<HObject*> members;
    for (HIterator* it = old->GetIterator(); it->HasNext();) {
        if (HObject* link = it->GetNext()) members.push_back(link);
    }
    for (HObject* link : members) {
        HObject* created = NewObjectOfClass("Object", bookmark);
        if (created == nullptr || links->Add(created) != 1) continue;
        const HValue& did = link->GetValue("DID");
        if (did.IsEmpty()) {
            created->SetString("Name", link->GetValue("Alias").GetText());
            created->SetString("URL", link->GetValue("URL").GetText());
            continue;
        }
        // A link to a database removed since stays, empty.
        HObject* database = FindDBDatabase(did.GetDWord());
        if (database == nullptr) continue;
        HString url;
        url.Format("%s?page=DBView&did=%d", "qorin.cgi", static_cast<int>(did.GetDWord()));
        created->SetString("Name", database->GetValue("Name").GetText());
        created->SetString("URL", url.GetText());
    }
}

// The entry of did under "Libraries", made with "DID" := did (the key) when
// missing; null when it cannot be made.
HObject* LibraryEntry(HObject* personal, uint32_t did) {
    try {
        return GetLibraryEntryIn(personal, did);
    } catch (const HServerException&) {
        return nullptr;
    }
}

void CopyLibrarySettings(HObject* profile, HObject* personal) {
    HObject* oldDB = profile->GetObject("DB");
    HObject* comments = oldDB != nullptr ? oldDB->GetObject("CommentAccessTime") : nullptr;
    HMap* visible = AsMap(profile->GetObject("Databases"));
    if (comments == nullptr && visible == nullptr) return;
    HObject* root = DBRoot();
    HCollection* databases = root != nullptr ? AsCollection(root->GetObject("Databases")) : nullptr;
    if (databases == nullptr) return;
    std::vector<uint32_t> ids;
    for (HIterator* it = databases->GetIterator(); it->HasNext();) {
        if (HObject* database = it->GetNext()) ids.push_back(database->GetOID());
    }
    for (uint32_t did : ids) {
        HString key;
        key.Format("%d", static_cast<int>(did));
        bool copyMemo = true;
        // The old product kept these times in a plain record of items.
        HRecord* times =
            comments != nullptr ? AsRecord(comments->GetObject(key.GetText())) : nullptr;
        if (times != nullptr) {
            HObject* entry = LibraryEntry(personal, did);
            if (entry == nullptr) continue;
            HRecord* target =
                AsRecord(GetOrCreateChild(entry, "RecordAccessTimes", HTYPE_RECORD, "LargeRecord"));
            HPersistItems<HValueItem>& items = times->GetItems();
            copyMemo = items.GetCount() != 0;
            for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
                HValueItem* item = items.GetNext(pos);
                if (target != nullptr) target->SetItem(item->id, item->value);
            }
        }
        HObject* old =
            visible != nullptr ? visible->Lookup(HValue(static_cast<int32_t>(did))) : nullptr;
        if (copyMemo && old != nullptr) {
            if (HObject* entry = LibraryEntry(personal, did)) {
                entry->SetValue("VisibleMemo", old->GetValue("VisibleMemo"));
            }
        }
    }
}

// One user's old settings into the personal file. Failures of files skip
// the user.
void ConvertUser(HObject* user) {
    const uint32_t oldID = OldUserID(user->GetOID());
    if (oldID == 0) return;
    HString oldPath;
    oldPath.Format("%s/users/%d.odbx", GetDataDirectory(), static_cast<int>(oldID));
    if (!HFileExists(oldPath.GetText())) return;
    HSQLiteDatabase oldFile;
    if (!OpenFile(oldFile, oldPath.GetText(), HQorinDataSystem::kKindReadOnly)) return;
    HObject* profile = oldFile.GetRootChild("Profile");
    if (profile == nullptr) {
        oldFile.Close();
        return;
    }
    // One form of the name, lower case, as the data system makes it.
    HString personalPath;
    personalPath.Format("%s/personal/%d.odbx", GetDataDirectory(),
                        static_cast<int>(user->GetOID()));
    HSQLiteDatabase personalFile;
    if (!EnsurePersonalFile(user, personalPath.GetText()) ||
        !OpenFile(personalFile, personalPath.GetText(), HQorinDataSystem::kKindReadWrite)) {
        oldFile.Close();
        return;
    }
    HObject* personal = personalFile.GetRootChild("Personal");
    if (personal == nullptr) {
        personalFile.Close();
        oldFile.Close();
        return;
    }
    if (personal->GetObject("DB") != nullptr) {
        // Converted by an earlier run: only the old file is left to go.
        personalFile.Close();
        oldFile.Close();
        HRemoveFile(oldPath.GetText());
        return;
    }
    HObject* db = GetOrCreateChild(personal, "DB", HTYPE_TARGET, "Object");
    GetOrCreateChild(db, "Libraries", HTYPE_MAP, "DWordMap");
    if (HObject* oldDB = profile->GetObject("DB")) {
        HObject* config = GetOrCreateChild(user, "Config", HTYPE_TARGET, "Object");
        config->SetValue("ListRows", oldDB->GetValue("Rows"));
    }
    CopyBookmarks(profile, personal);
    CopyLibrarySettings(profile, personal);
    oldFile.Close();
    const bool committed = personalFile.Commit(0) == 1;
    personalFile.Close();
    // The old file goes only once its settings are durable elsewhere.
    if (!committed) return;
    SetConvertResult("Personal");
    HRemoveFile(oldPath.GetText());
}

}  // namespace

// --- Accessors. ------------------------------------------------------------------------

const char* GetConvertDirectory() {
    static HString directory;
    static HString builtFor;
    const char* data = GetDataDirectory();
    if (directory.IsEmpty() || std::strcmp(builtFor.GetText(), data) != 0) {
        builtFor.AssignChars(data, -1);
        directory.Format("%s/convert", data);
    }
    return directory.GetText();
}

double GetDBVersion() {
    HObject* root = DBRoot();
    return root != nullptr ? root->GetValue("Version").GetReal() : 0;
}

int32_t GetConfigVersion() {
    HObject* config = GetGeneralSystem()->GetObject("Config");
    return config != nullptr ? config->GetValue("Ver").GetInt() : 0;
}

int32_t GetCurrentBuild() { return static_cast<int32_t>(std::strtol(kCurrentBuild, nullptr, 10)); }

bool GetConversionToken(HString& out) {
    if (GetCookieValue(kTokenCookie, out) && HSessionStore::IsValidSessionID(out.GetText())) {
        return true;
    }
    out.AssignChars("", 0);
    if (!IsCommandLineRun()) return false;
    HString& own = CommandLineState().token;
    if (own.IsEmpty()) HSessionStore::MakeSessionID(own);
    out.AssignChars(own.GetText(), -1);
    return true;
}

bool NeedsDBConversion() {
    HObject* root = DBRoot();
    if (root == nullptr) return false;
    const HValue& version = root->GetValue("Version");
    if (version.IsEmpty() || *version.GetText() == '\0') {
        // A DB root of 9.0 without "Version" is a fresh one: only the
        // settings older installations kept on the root mark old data.
        HObject* system = root->GetObject("System");
        return (system != nullptr && (!system->GetValue("CreateAccess").IsEmpty() ||
                                      !system->GetValue("PasswordLimitLength").IsEmpty())) ||
               root->GetObject("MailServer") != nullptr || root->GetObject("AppLinks") != nullptr;
    }
    return version.GetReal() < std::strtod(kCurrentVersion, nullptr);
}

bool IsOtherConversionRunning() {
    if (!HDirectoryExists(GetConvertDirectory())) return false;
    HString marker;
    if (!MarkerPath(marker)) return true;
    return !HFileExists(marker.GetText());
}

// --- The state. --------------------------------------------------------------------------

void HDBConversionState::Load() {
    if (IsCommandLineRun()) {
        *this = CommandLineState().state;
        return;
    }
    NextStep = CookieInt("NextStep");
    NextID = static_cast<uint32_t>(CookieInt("NextID"));
    ConvertPersonal = CookieInt("ConvertPersonal");
}

void HDBConversionState::Save() {
    if (IsCommandLineRun()) {
        CommandLineState().state = *this;
    } else {
        WriteStateCookies(*this);
    }
    HObject* convert =
        GetOrCreateChild(HDBApplication::GetRoot(), "Convert", HTYPE_TARGET, "Object");
    convert->SetInt("NextStep", NextStep);
    convert->SetInt("NextID", static_cast<int32_t>(NextID));
    convert->SetInt("ConvertPersonal", ConvertPersonal);
}

void HDBConversionState::Clear() {
    if (IsCommandLineRun()) {
        CommandLineState().state = HDBConversionState();
        return;
    }
    for (const char* name : kStateCookies) DeleteCookie(name, nullptr, nullptr);
    DeleteCookie(kTokenCookie, nullptr, nullptr);
}

int32_t HDBConversionState::RunStep() {
    // The conversion rewrites every database and deletes users' old files:
    // nobody but the system administrator (or a command-line run) starts or
    // drives it, and a refused request changes nothing at all.
    if (!IsAdministratorRequest()) return 0;
    Load();
    HString marker;
    if (!MarkerPath(marker) || IsOtherConversionRunning()) {
        Clear();
        return 0;
    }
    const int32_t start = Now();

    if (NextStep == 0) {
        if (!NeedsDBConversion() || !HMakeDirectory(GetConvertDirectory(), false)) {
            Clear();
            return 0;
        }
        HFile created;
        if (!created.Open(marker.GetText(), HFile::ModeCreate | HFile::ModeWrite |
                                                HFile::ShareDenyNone | HFile::ModeCreateNew |
                                                HFile::ModePrivate)) {
            HRemoveDirectory(GetConvertDirectory(), true);
            Clear();
            return 0;
        }
        created.Close();
        HDBApplication::GetRoot()->RemoveObject("Convert");
        const double version = GetDBVersion();
        if (GetConfigVersion() < kFirstCurrentBuild || (version >= 0 && version < 9.0)) {
            const int32_t mode = GetStandaloneMode();
            if (mode != 1 && mode != 4) ConvertPersonal = 1;
        }
        NextStep = 1;
    }

    if (HFileExists(marker.GetText())) {
        if (NextStep == 1) {
            NextID = HDBJuvet80ToTamvik90::Instance()->Convert(NextID, start, kBudgetSeconds);
            if (NextID == 0) NextStep = 2;
        }
        if (NextStep == 2) {
            NextID = ConvertPersonal != 0
                         ? ConvertPersonalData(*this, NextID, start, kBudgetSeconds)
                         : 0;
            if (NextID == 0) NextStep = 3;
        }
        if (NextStep != 3) {
            Save();
            return 1;
        }
    }
    HRemoveDirectory(GetConvertDirectory(), true);
    Clear();
    return 0;
}

uint32_t ConvertPersonalData(HDBConversionState&, uint32_t resumeID, int32_t startTime,
                             int32_t budget) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    if (users == nullptr) return 0;
    std::vector<uint32_t> ids;
    for (HIterator* it = users->GetIterator(); it->HasNext();) {
        if (HObject* user = it->GetNext()) ids.push_back(user->GetOID());
    }
    bool skipping = resumeID != 0;
    for (uint32_t id : ids) {
        if (skipping && id != resumeID) continue;
        skipping = false;
        if (Now() - startTime > budget) return id;
        HCollection* current = AsCollection(GetGeneralSystem()->GetObject("Users"));
        HObject* user = current != nullptr ? current->Lookup(id) : nullptr;
        if (user != nullptr) ConvertUser(user);
    }
    return 0;
}
