// Base directories of the data tree and the database files of the system
// object: paths, open, create, and the two raw file operations on database
// files.

#include <cerrno>
#include <cstring>

#include "VESKTools/HPath.h"
#include "VESKTools/HDirectoryLock.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseException.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

constexpr uint32_t kBaseDirectoryCount = 6;

// Access modes handed to the database back ends.
constexpr int32_t kModeReadOnly = 1;
constexpr int32_t kModeReadWrite = 3;

// Access kinds of a database.
constexpr int32_t kKindReadOnly = 1;
constexpr int32_t kKindReadWrite = 2;

constexpr uint32_t kFileReadWrite = HFile::ModeRead | HFile::ModeWrite;
constexpr uint32_t kFileWrite = HFile::ModeWrite;
constexpr uint32_t kFileCreate = HFile::ModeCreate;
constexpr uint32_t kFileExclusive = HFile::ShareExclusive;
constexpr uint32_t kFileBinary = HFile::TypeBinary;

constexpr int32_t kCopyBlock = 4096;

// A new database file is built under its final name plus this suffix, in
// the same directory so that the rename into place is atomic.
const char kCreatingSuffix[] = ".tmp";
// SQLite's side files of a database file: a hot journal left beside a
// half-made file would otherwise be played back into the next file made
// under the same name.
const char* const kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};
// Seconds to wait for another process making a file in the same directory.
constexpr int32_t kCreateLockWait = 10;

// Removes a half-made database file and its side files.
void RemoveCreatingFile(const HString& path) {
    for (const char* suffix : kSideFileSuffixes) {
        HString side(path);
        side.AppendChars(suffix, -1);
        HRemoveFile(side.GetText());
    }
    HRemoveFile(path.GetText());
    errno = 0;  // missing files are the usual case
}

// Writes the new file at path: the table and root (two commits inside
// Create), then the root child rootName, committed and closed. False when
// any step failed.
bool BuildDatabaseFile(const HString& path, const char* rootName) {
    HSQLiteDatabase maker;
    if (!maker.Create(path.GetText(), kModeReadWrite, nullptr)) return false;
    HPersist* root = maker.CreateObject("Object");
    bool built = root != nullptr && maker.SetRootChild(root, rootName) && maker.Commit(0) != 0;
    // Close runs the COMMIT; after a failure it rolls back instead.
    if (maker.IsOpen() && maker.Close(nullptr) == 0) built = false;
    return built;
}

struct BaseDirectories {
    const char* entries[kBaseDirectoryCount] = {};
    HString cached[kBaseDirectoryCount];
    HString cachedRoot;
};

BaseDirectories& Directories() {
    static BaseDirectories* directories = new BaseDirectories();
    return *directories;
}

bool IsSafeExtension(const char* extension) {
    return extension == nullptr ||
           (std::strchr(extension, '/') == nullptr && std::strchr(extension, '\\') == nullptr);
}

// The lower-cased copy of a database name; false when the name is empty or
// would leave the data directory.
bool MakeDatabaseName(const char* name, HString& out) {
    out.AssignChars(name != nullptr ? name : "", -1);
    out.MakeLower();
    return HIsSafeRelativePath(out.GetText());
}

// The request argument of that name, added when missing.
HProperty* ArgumentOf(const char* name) {
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item : args.Add(name);
}

bool IsPostRequest() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && server->GetRequestMethod() == HServer::kMethodPost;
}

}  // namespace

// --- Base directories. -------------------------------------------------------

const char* GetBaseDirectoryEntry(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= kBaseDirectoryCount) return nullptr;
    return Directories().entries[index];
}

void SetBaseDirectoryEntry(int32_t index, const char* entry) {
    if (index < 0 || static_cast<uint32_t>(index) >= kBaseDirectoryCount) return;
    Directories().entries[index] = entry;
    Directories().cached[index].SetLength(0);
}

void SetStandardBaseDirectories() {
    SetBaseDirectoryEntry(kBaseDirData, "vesk5/data");
    SetBaseDirectoryEntry(kBaseDirFile, "vesk5/file");
    SetBaseDirectoryEntry(kBaseDirSession, "vesk5/session");
    SetBaseDirectoryEntry(kBaseDirTemp, "vesk5/tmp");
    SetBaseDirectoryEntry(kBaseDirLog, "vesk5/log");
    SetBaseDirectoryEntry(kBaseDirThumbnail, "vesk5/thumbnail");
}

void ResetBaseDirectories() {
    BaseDirectories& directories = Directories();
    for (uint32_t i = 0; i < kBaseDirectoryCount; ++i) {
        directories.entries[i] = nullptr;
        directories.cached[i].SetLength(0);
    }
    directories.cachedRoot.SetLength(0);
}

const char* GetBaseDirectory(uint32_t index, const char* entry) {
    if (index >= kBaseDirectoryCount) return nullptr;
    BaseDirectories& directories = Directories();
    const HString& root = RootDirectory();
    HString& cached = directories.cached[index];
    if (cached.IsEmpty() || directories.cachedRoot.Compare(root.GetText(), -1) != 0) {
        // A new root invalidates every cached directory, not only this one.
        if (directories.cachedRoot.Compare(root.GetText(), -1) != 0) {
            for (uint32_t i = 0; i < kBaseDirectoryCount; ++i) directories.cached[i].SetLength(0);
        }
        directories.cachedRoot = root;
        cached = root;
        if (!cached.IsEmpty()) {
            char last = cached.GetLastChar();
            if (last != '/' && last != '\\') cached.AppendChar('/');
            cached.AppendChars(entry != nullptr ? entry : "", -1);
            last = cached.GetLastChar();
            if (last == '/' || last == '\\') cached.Truncate(cached.GetLength() - 1);
        }
    }
    return cached.GetText();
}

const char* GetDataDirectory() {
    return GetBaseDirectory(kBaseDirData, GetBaseDirectoryEntry(kBaseDirData));
}
const char* GetFileDirectory() {
    return GetBaseDirectory(kBaseDirFile, GetBaseDirectoryEntry(kBaseDirFile));
}
const char* GetSessionDirectory() {
    return GetBaseDirectory(kBaseDirSession, GetBaseDirectoryEntry(kBaseDirSession));
}
const char* GetTempDirectory() {
    return GetBaseDirectory(kBaseDirTemp, GetBaseDirectoryEntry(kBaseDirTemp));
}
const char* GetLogDirectory() {
    return GetBaseDirectory(kBaseDirLog, GetBaseDirectoryEntry(kBaseDirLog));
}
const char* GetThumbnailDirectory() {
    return GetBaseDirectory(kBaseDirThumbnail, GetBaseDirectoryEntry(kBaseDirThumbnail));
}

// --- Database files. ------------------------------------------------------------

void HSystem::GetDatabasePath(HString& out, const char* name, int32_t number,
                              const char* extension) {
    const char* data = GetBaseDirectoryEntry(kBaseDirData);
    if (data == nullptr) data = "data";
    if (extension == nullptr) extension = "odbx";
    if (name == nullptr) name = "";
    if (number == 0) {
        out.Format("%s%s/%s.%s", RootDirectory().GetText(), data, name, extension);
    } else {
        out.Format("%s%s/%s/%d.%s", RootDirectory().GetText(), data, name, number, extension);
    }
}

bool HSystem::OpenDatabase(HDatabase* database, const char* nameOrPath, int32_t kind,
                           int32_t number, const char* extension, bool nameIsPath,
                           int32_t busyTimeout, bool attach) {
    if (database == nullptr) return false;
    if (database->IsOpen()) return true;
    if (nameOrPath == nullptr) return false;

    HString path;
    if (nameIsPath) {
        path.AssignChars(nameOrPath, -1);
    } else {
        HString name;
        if (!MakeDatabaseName(nameOrPath, name) || !IsSafeExtension(extension)) return false;
        GetDatabasePath(path, name.GetText(), number, extension);
    }
    if (!database->FileExists(path.GetText())) {
        errno = 0;
        return false;
    }

    int32_t mode;
    if (kind == kKindReadOnly || m_readOnly != 0) {
        mode = kModeReadOnly;
    } else if (IsPostRequest() || kind == kKindReadWrite) {
        mode = kModeReadWrite;
    } else {
        mode = kModeReadOnly;
    }

    HDatabase* transaction = nullptr;
    if (attach && mode == kModeReadWrite) {
        transaction = GetTransactionDatabase(database);
        if (transaction != nullptr && transaction->GetMode() == kModeReadOnly)
            transaction = nullptr;
    }

    HDatabaseException error(0);
    if (database->Open(path.GetText(), mode, &error, busyTimeout, transaction)) return true;

    ArgumentOf("ODBName")->value.SetString(path);
    ArgumentOf("IErrCode")->value.SetInt(database->GetErrorCode());
    ArgumentOf("IErrMsg")->value.SetCString(database->GetErrorText());
    int32_t cause = error.GetCause();
    if (cause == HFileException::sharingViolation || cause == HFileException::lockViolation) {
        HTHROW(HServerException, 102);
    }
    HTHROW(HServerException, 401);
}

bool HSystem::OpenDatabaseOf(HDatabase* database, int32_t number, const char* extension,
                             int32_t busyTimeout, bool attach) {
    if (database == nullptr) return false;
    return OpenDatabase(database, database->GetPresetName().GetText(), database->GetPresetKind(),
                        number, extension, false, busyTimeout, attach);
}

void HSystem::CreateDatabase(HDatabase* database, const char* name, int32_t number,
                             const char* extension) {
    HString lower;
    if (database == nullptr || !MakeDatabaseName(name, lower) || !IsSafeExtension(extension)) {
        HTHROW(HServerException, 402);
    }
    HString path;
    GetDatabasePath(path, lower.GetText(), number, extension);
    if (!database->Create(path.GetText(), kModeReadWrite, nullptr)) HTHROW(HServerException, 402);
}

void HSystem::CreateDatabaseFile(const char* name, int32_t number, const char* extension,
                                 const char* rootName) {
    HString lower;
    if (!MakeDatabaseName(name, lower) || !IsSafeExtension(extension) || rootName == nullptr ||
        *rootName == '\0') {
        HTHROW(HServerException, 402);
    }
    HString path;
    GetDatabasePath(path, lower.GetText(), number, extension);
    HString directory;
    if (!HGetParentPath(path, directory)) directory = ".";
    // Creators of files in one directory take turns, so that none removes
    // or renames the half-made file of another.
    HDirectoryLock lock;
    if (!lock.Lock(directory.GetText(), kCreateLockWait)) HTHROW(HServerException, 402);
    if (HFileExists(path.GetText())) return;  // made meanwhile by another process

    // The file appears under its name only when complete: a run killed
    // while making it leaves the temporary file, never a file that every
    // later open refuses. That leftover is removed here.
    HString creating(path);
    creating.AppendChars(kCreatingSuffix, -1);
    RemoveCreatingFile(creating);
    if (!BuildDatabaseFile(creating, rootName)) {
        RemoveCreatingFile(creating);
        HTHROW(HServerException, 402);
    }
    // Never replaces a file under the final name: a complete database is
    // not touched.
    if (!HRenameFileNoReplace(creating.GetText(), path.GetText())) {
        RemoveCreatingFile(creating);
        if (!HFileExists(path.GetText())) HTHROW(HServerException, 402);
        errno = 0;
        return;
    }
    HSyncParentDirectory(path.GetText());
}

bool HSystem::OpenDatabaseFileUnmarked(HFile& file, const char* path, HFileException* error) {
    if (!file.Open(path, kFileReadWrite | kFileExclusive | kFileBinary, error)) return false;
    unsigned char head[4] = {};
    bool unmarked = false;
    try {
        unmarked = file.Read(head, 4) == 4 && head[2] == 0;
        if (unmarked) file.SeekToBegin();
    } catch (const HFileException&) {
        unmarked = false;
    }
    if (!unmarked) file.Close();
    return unmarked;
}

bool HSystem::CopyOpenFileTo(HFile& source, const char* path) {
    HFile target;
    if (!target.Open(path, kFileWrite | kFileCreate | kFileExclusive | kFileBinary, nullptr)) {
        return false;
    }
    char block[kCopyBlock];
    try {
        source.SeekToBegin();
        for (;;) {
            int32_t read = source.Read(block, kCopyBlock);
            if (read <= 0) break;
            target.Write(block, read);
        }
    } catch (const HFileException& e) {
        target.Close();
        HRemoveFile(path);
        if (e.GetCause() == HFileException::diskFull) {
            source.Close();
            HTHROW(HServerException, 103);
        }
        return false;
    }
    target.Close();
    return true;
}
