#include "db/HDBConversionState.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "db/HDBConverter.h"
#include "db/HDBDatabase.h"
#include "db/HDBJuvet80ToTamvik90.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HBTreeRecord.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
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

// A command-line run has no browser to keep cookies: it keeps the state in
// the process, so that a loop of RunStep calls goes on where the last slice
// stopped. Every command-line run owns the conversion under one fixed
// token, so that a run killed mid-way leaves a marker the next run takes
// over; the token is no session ID, so no browser can present it. While a
// run drives the conversion it holds a lock on its marker (an
// open-file-description lock, which the kernel drops with a killed
// holder): a marker whose lock is taken belongs to a run still alive.
constexpr const char kCommandLineToken[] = "command-line";

struct ProcessState {
    HFile marker;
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

// True when this process holds the lock on the command-line marker at
// path, taken now when free; false while another command-line run holds it
// (or the marker cannot be opened).
bool HoldCommandLineMarker(const HString& path) {
    HFile& held = CommandLineState().marker;
    if (held.IsOpen() && held.GetFilePath() == path) return true;
    if (held.IsOpen()) held.Close();
    return held.Open(path.GetText(), HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive);
}

void ReleaseCommandLineMarker() {
    HFile& held = CommandLineState().marker;
    if (held.IsOpen()) held.Close();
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

// Seconds an open of a user's file waits for another holder.
int32_t g_busyTimeout = HQorinDataSystem::kBusyTimeout;

// How an open of a user's file went.
enum class Opened { kOpen, kMissing, kBusy, kFailed };

Opened OpenFile(HSQLiteDatabase& file, const char* path, int32_t kind) {
    try {
        return HSystem::GetSystem()->OpenDatabase(&file, path, kind, 0, nullptr, true, g_busyTimeout,
                                                  false)
                   ? Opened::kOpen
                   : Opened::kMissing;
    } catch (const HServerException& e) {
        return e.GetCode() == 102 ? Opened::kBusy : Opened::kFailed;
    }
}

// The personal file of the user, made when missing. The data system makes
// the file alone: its "Personal" entry (the login user's file, with the
// run's pending changes) stays open as it is.
bool EnsurePersonalFile(HObject* user, const char* path) {
    if (HFileExists(path)) return true;
    try {
        GetDataSystem()->CreatePersonalFile(user->GetOID());
    } catch (const HServerException&) {
        return false;
    }
    return HFileExists(path);
}

// The data system's "Personal" entry when it holds the file at path (the
// login user's, open for this run), else null: a second connection to that
// file would wait for the first one until it gives up.
HSQLiteDatabase* OpenPersonalEntry(const HString& path) {
    HSQLiteDatabase& entry =
        GetDataSystem()->GetApplicationDatabase(HQorinDataSystem::kPersonal).database;
    return entry.IsOpen() && entry.GetPath() == path ? &entry : nullptr;
}

using RecordItems = std::vector<std::pair<uint32_t, HValue>>;

// Adds the items of the large record's subtree below node.
bool CollectLargeItems(HBTreeNode<HRecordValueItem>* node, int32_t depth, RecordItems& items) {
    if (node == nullptr || depth > hbtree::kMaxLevel) return false;
    HPersistItems<HRecordValueItem>& list = node->GetItems();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        HRecordValueItem* item = list.GetNext(pos);
        if (node->GetLevel() > 0) {
            if (!CollectLargeItems(node->GetChild(item), depth + 1, items)) return false;
        } else {
            items.emplace_back(static_cast<uint32_t>(item->id), item->value);
        }
    }
    return true;
}

// The (item ID, value) pairs of an old record of items in either stored
// form: a "Record" keeps them in its own record, a "LargeRecord" in a tree
// of nodes that its own item list never shows. False when they cannot all
// be read (a damaged tree, a count the walk does not meet, another class).
bool ReadRecordItems(HObject* object, RecordItems& items) {
    items.clear();
    if (auto* large = dynamic_cast<HBTreeRecord*>(object)) {
        try {
            if (large->GetRootOID() != 0 && (!large->LoadRoot() || large->GetRoot() == nullptr)) {
                return false;
            }
            if (large->GetRoot() != nullptr && !CollectLargeItems(large->GetRoot(), 0, items)) {
                return false;
            }
        } catch (const HException&) {
            return false;
        }
        return items.size() == static_cast<size_t>(large->GetItemCount());
    }
    HRecord* record = AsRecord(object);
    if (record == nullptr) return false;
    HPersistItems<HValueItem>& list = record->GetItems();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        HValueItem* item = list.GetNext(pos);
        items.emplace_back(item->id, item->value);
    }
    return true;
}

// What one user's old profile holds for the new files, read whole before
// anything is written, so that a profile that cannot be read leaves every
// file as it was.
struct OldSettings {
    struct Link {
        HValue did;
        HString alias;
        HString url;
    };
    struct Library {
        uint32_t did = 0;
        bool hasTimes = false;
        RecordItems times;
        bool hasMemo = false;
        HValue memo;
    };
    bool hasDB = false;
    HValue rows;
    std::vector<Link> links;
    std::vector<Library> libraries;
};

// False when something the profile holds cannot be read.
bool ReadOldSettings(HObject* profile, OldSettings& out) {
    HObject* oldDB = profile->GetObject("DB");
    if (oldDB != nullptr) {
        out.hasDB = true;
        out.rows = oldDB->GetValue("Rows");
    }
    if (HCollection* old = AsCollection(profile->GetObject("MyLinks"))) {
        for (HIterator* it = old->GetIterator(); it->HasNext();) {
            HObject* link = it->GetNext();
            if (link == nullptr) return false;
            out.links.push_back(OldSettings::Link{link->GetValue("DID"),
                                                  HString(link->GetValue("Alias").GetText()),
                                                  HString(link->GetValue("URL").GetText())});
        }
    }
    HObject* comments = oldDB != nullptr ? oldDB->GetObject("CommentAccessTime") : nullptr;
    HMap* visible = AsMap(profile->GetObject("Databases"));
    if (comments == nullptr && visible == nullptr) return true;
    HObject* root = DBRoot();
    HCollection* databases = root != nullptr ? AsCollection(root->GetObject("Databases")) : nullptr;
    if (databases == nullptr) return true;
    std::vector<uint32_t> ids;
    for (HIterator* it = databases->GetIterator(); it->HasNext();) {
        if (HObject* database = it->GetNext()) ids.push_back(database->GetOID());
    }
    for (uint32_t did : ids) {
        OldSettings::Library library;
        library.did = did;
        HString key;
        key.Format("%d", static_cast<int>(did));
        HObject* times = comments != nullptr ? comments->GetObject(key.GetText()) : nullptr;
        if (times != nullptr) {
            if (!ReadRecordItems(times, library.times)) return false;
            library.hasTimes = true;
        }
        HObject* old =
            visible != nullptr ? visible->Lookup(HValue(static_cast<int32_t>(did))) : nullptr;
        // The visible memo of a database whose times were kept as an empty
        // map is not taken over.
        if (old != nullptr && !(library.hasTimes && library.times.empty())) {
            library.hasMemo = true;
            library.memo = old->GetValue("VisibleMemo");
        }
        if (library.hasTimes || library.hasMemo) out.libraries.push_back(std::move(library));
    }
    return true;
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

// The bookmarks into "Personal" > "Bookmark" > "Links"; false when one
// cannot be made.
bool WriteBookmarks(const OldSettings& old, HObject* personal) {
    if (old.links.empty()) return true;
    HObject* bookmark = GetOrCreateChild(personal, "Bookmark", HTYPE_TARGET, "Object");
    HCollection* links =
        RequireCollection(GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List"));
    for (const OldSettings::Link& link : old.links) {
        HObject* created = NewObjectOfClass("Object", bookmark);
        if (created == nullptr || links->Add(created) != 1) return false;
        if (link.did.IsEmpty()) {
            created->SetString("Name", link.alias.GetText());
            created->SetString("URL", link.url.GetText());
            continue;
        }
        // A link to a database removed since stays, empty.
        HObject* database = FindDBDatabase(link.did.GetDWord());
        if (database == nullptr) continue;
        HString url;
        url.Format("%s?page=DBView&did=%d", "qorin.cgi", static_cast<int>(link.did.GetDWord()));
        created->SetString("Name", database->GetValue("Name").GetText());
        created->SetString("URL", url.GetText());
    }
    return true;
}

// The access times and visible memos into the user's library entries;
// false when an entry or an item cannot be made.
bool WriteLibrarySettings(const OldSettings& old, HObject* personal) {
    for (const OldSettings::Library& library : old.libraries) {
        HObject* entry = LibraryEntry(personal, library.did);
        if (entry == nullptr) return false;
        if (library.hasTimes) {
            HRecord* target =
                AsRecord(GetOrCreateChild(entry, "RecordAccessTimes", HTYPE_RECORD, "LargeRecord"));
            if (target == nullptr) return false;
            for (const auto& [id, value] : library.times) {
                if (target->SetItem(id, value) != 1) return false;
            }
        }
        if (library.hasMemo) entry->SetValue("VisibleMemo", library.memo);
    }
    return true;
}

// What became of one user.
enum class UserResult {
    kDone,     // converted, or nothing (more) to convert
    kPending,  // not converted now, or converted into this run's open
               // "Personal" entry: the old file stays, and a later slice
               // starts again at this user
};

// Converts into target's "Personal" (which has no "DB" yet); false when
// something could not be written.
bool WriteUser(const OldSettings& old, HObject* user, HObject* personal) {
    HObject* db = GetOrCreateChild(personal, "DB", HTYPE_TARGET, "Object");
    GetOrCreateChild(db, "Libraries", HTYPE_MAP, "DWordMap");
    if (old.hasDB) {
        HObject* config = GetOrCreateChild(user, "Config", HTYPE_TARGET, "Object");
        config->SetValue("ListRows", old.rows);
    }
    return WriteBookmarks(old, personal) && WriteLibrarySettings(old, personal);
}

// The list rows of the old profile are in the user's "Config" in the file:
// written when they are missing (set is false: an earlier run converted the
// personal file, and its write of them may have been lost), then the
// user's database committed to the file. The old file is the only other
// place that holds them, so it goes only after this answered true.
bool ListRowsInFile(const OldSettings& old, HObject* user, bool set) {
    if (!old.hasDB) return true;
    HObject* config = user->GetObject("Config");
    if (set || config == nullptr || config->GetValue("ListRows").IsEmpty()) {
        GetOrCreateChild(user, "Config", HTYPE_TARGET, "Object")->SetValue("ListRows", old.rows);
    }
    HDatabase* database = StoreOf(user);
    return database != nullptr && database->Commit(0) == 1 && database->CommitToFile() == 1;
}

// One user's old settings into the personal file. The old file is deleted
// only once everything taken from it is committed: the personal file's part
// there, the list rows in the user's database.
UserResult ConvertUser(HObject* user) {
    const uint32_t oldID = OldUserID(user->GetOID());
    if (oldID == 0) return UserResult::kDone;
    HString oldPath;
    oldPath.Format("%s/users/%d.odbx", GetDataDirectory(), static_cast<int>(oldID));
    if (!HFileExists(oldPath.GetText())) return UserResult::kDone;
    HSQLiteDatabase oldFile;
    switch (OpenFile(oldFile, oldPath.GetText(), HQorinDataSystem::kKindReadOnly)) {
        case Opened::kOpen:
            break;
        case Opened::kBusy:
            return UserResult::kPending;
        default:
            // Unreadable: nothing can be taken from it, and it stays.
            return UserResult::kDone;
    }
    HObject* profile = oldFile.GetRootChild("Profile");
    if (profile == nullptr) {
        oldFile.Close();
        return UserResult::kDone;
    }
    OldSettings old;
    const bool read = ReadOldSettings(profile, old);
    oldFile.Close();
    if (!read) return UserResult::kPending;

    // One form of the name, lower case, as the data system makes it.
    HString personalPath;
    HSystem::GetDatabasePath(personalPath, "personal", static_cast<int32_t>(user->GetOID()),
                             nullptr);
    HSQLiteDatabase* entry = OpenPersonalEntry(personalPath);
    HSQLiteDatabase personalFile;
    if (entry == nullptr &&
        (!EnsurePersonalFile(user, personalPath.GetText()) ||
         OpenFile(personalFile, personalPath.GetText(), HQorinDataSystem::kKindReadWrite) !=
             Opened::kOpen)) {
        return UserResult::kPending;
    }
    HSQLiteDatabase& target = entry != nullptr ? *entry : personalFile;
    HObject* personal = target.GetRootChild("Personal");
    if (personal == nullptr || target.GetMode() < HDatabase::kReadWrite) {
        if (entry == nullptr) personalFile.Close();
        return UserResult::kPending;
    }
    if (personal->GetObject("DB") != nullptr) {
        // Converted by an earlier run: only the old file is left to go.
        if (entry == nullptr) personalFile.Close();
        if (!ListRowsInFile(old, user, false)) return UserResult::kPending;
        HRemoveFile(oldPath.GetText());
        return UserResult::kDone;
    }
    const bool written = WriteUser(old, user, personal);
    if (entry != nullptr) {
        // The run's own entry commits with the run, its other pending
        // changes with it: the old file goes in a later slice, which finds
        // "DB" in the committed file. A half-written conversion leaves no
        // "DB" behind, so that the later slice converts again.
        if (written) {
            SetConvertResult("Personal");
        } else {
            personal->RemoveObject("DB");
        }
        return UserResult::kPending;
    }
    // The close ends the file's transaction: COMMIT after the write, and
    // ROLLBACK when something could not be written.
    bool committed = written && personalFile.Commit(0) == 1;
    if (personalFile.IsOpen() && personalFile.Close() != 1) committed = false;
    if (!committed) return UserResult::kPending;
    SetConvertResult("Personal");
    if (!ListRowsInFile(old, user, true)) return UserResult::kPending;
    HRemoveFile(oldPath.GetText());
    return UserResult::kDone;
}

// Makes the conversion directory and this session's marker in it, and
// drops the state of an earlier conversion; false (nothing left behind)
// when either cannot be made.
bool StartConversion(const HString& marker) {
    if (!HMakeDirectory(GetConvertDirectory(), false)) return false;
    HFile created;
    if (!created.Open(marker.GetText(), HFile::ModeCreate | HFile::ModeWrite |
                                            HFile::ShareDenyNone | HFile::ModeCreateNew |
                                            HFile::ModePrivate)) {
        HRemoveDirectory(GetConvertDirectory(), true);
        return false;
    }
    created.Close();
    HDBApplication::GetRoot()->RemoveObject("Convert");
    return true;
}

// The data root's copy of the state asks for step 2.
bool SavedConvertPersonal() {
    HObject* convert = HDBApplication::GetRoot()->GetObject("Convert");
    return convert != nullptr && convert->GetValue("ConvertPersonal").GetInt() != 0;
}

// What the conversion wrote into the data root and the main database (a
// store open read-only holds none) committed to the file.
bool CommitConversion() {
    HDatabase* stores[] = {StoreOf(HDBApplication::GetRoot()),
                           &GetGeneralSystem()->GetMainDatabase()};
    for (HDatabase* store : stores) {
        if (store == nullptr || store->GetMode() < HDatabase::kReadWrite) continue;
        if (store->Commit(0) != 1 || store->CommitToFile() != 1) return false;
    }
    return true;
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
    if (!IsCommandLineRun()) {
        out.AssignChars("", 0);
        return false;
    }
    out.AssignChars(kCommandLineToken, -1);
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
    // The command-line marker of a killed run is free and this run goes on
    // with that conversion; one whose holder still runs keeps this run out.
    if (IsCommandLineRun() && HFileExists(marker.GetText()) && !HoldCommandLineMarker(marker)) {
        Clear();
        return 0;
    }
    const int32_t start = Now();

    if (NextStep == 0) {
        // This session's marker already in place at step 0: the request that
        // started the conversion was cut off before its answer reached the
        // browser, which still asks for a new one, or a command-line run
        // that drove it was killed. It is this session's own conversion and
        // goes on with what was committed (results and user maps included),
        // instead of being answered 0 (finished) half done. It goes through
        // both steps again even when the data is "9.0" already: the cut-off
        // run may have ended in step 2, and the converters skip what is
        // converted; with nothing left, the finish takes its directory away,
        // which would otherwise keep every other session out.
        const bool resumed = HFileExists(marker.GetText());
        if (!resumed && !NeedsDBConversion()) {
            Clear();
            return 0;
        }
        if (!resumed && !StartConversion(marker)) {
            Clear();
            return 0;
        }
        // Another command-line run may have taken the new marker first.
        if (!resumed && IsCommandLineRun() && !HoldCommandLineMarker(marker)) {
            Clear();
            return 0;
        }
        const double version = GetDBVersion();
        if (GetConfigVersion() < kFirstCurrentBuild || (version >= 0 && version < 9.0)) {
            const int32_t mode = GetStandaloneMode();
            if (mode != 1 && mode != 4) ConvertPersonal = 1;
        }
        // The version read above may be the one the cut-off run stamped;
        // its decision on step 2 is in the data root's copy of the state.
        if (resumed && SavedConvertPersonal()) ConvertPersonal = 1;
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
        // Without the directory the conversion counts as finished, also for
        // a browser that repeats this request: the finish must be in the
        // file before the directory goes. Failing that, the browser keeps
        // its last saved state and repeats the slice.
        if (!CommitConversion()) return 1;
        // The standalone files the data root's conversion removes after the
        // run's commit go before the directory: a kill in between would
        // leave them for good, since nothing converts any more.
        RemoveStandaloneFiles();
    }
    HRemoveDirectory(GetConvertDirectory(), true);
    ReleaseCommandLineMarker();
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
    // A user not converted keeps the conversion unfinished: finished, it
    // would leave his old file and settings behind for good. The others go
    // on meanwhile; the next slice starts again at the first one pending.
    uint32_t firstPending = 0;
    for (uint32_t id : ids) {
        if (skipping && id != resumeID) continue;
        skipping = false;
        if (Now() - startTime > budget) return firstPending != 0 ? firstPending : id;
        HCollection* current = AsCollection(GetGeneralSystem()->GetObject("Users"));
        HObject* user = current != nullptr ? current->Lookup(id) : nullptr;
        if (user != nullptr && ConvertUser(user) == UserResult::kPending && firstPending == 0) {
            firstPending = id;
        }
    }
    return firstPending;
}

void SetConversionBusyTimeout(int32_t seconds) {
    g_busyTimeout = seconds >= 1 ? seconds : HQorinDataSystem::kBusyTimeout;
}
