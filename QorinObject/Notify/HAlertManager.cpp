#include "QorinObject/Notify/HAlertManager.h"

#include <unistd.h>

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HOutput.h"
#include "server/HServerContext.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"

namespace {

// HQorinException code: a user's alert directory could not be made.
constexpr int32_t kDirectoryNotMade = 14004;
// The request argument that names the directory that could not be made.
constexpr char kFailedToCreateName[] = "FailedToCreateName";

// A part or file name that stays inside its directory: not empty, not "."
// or "..", no "/". Alert items are built from fixed words, user IDs and
// names whose "/" were replaced; this keeps any other caller from leaving
// the installation directory.
bool IsPlainName(const HString& name) {
    if (name.IsEmpty() || name == "." || name == "..") return false;
    return name.FindChar('/') < 0 && static_cast<int>(strlen(name.GetText())) == name.GetLength();
}

// Commit failures are not reported to the request; they go to the system
// log so that the administrator can see a lost alert.
void LogSkipped(const char* what, const HString& path) {
    WriteSystemLog("Notify", "AlertFile", "%s%s", what, path.GetText());
}

// Writes the bytes under path so that no reader ever sees part of them: a
// temporary name in the same directory (a leading "." and no ".msg", which
// the import's scan never takes), flushed to disk, then renamed over the
// final name. On any failure nothing is left behind.
bool WriteWholeFile(const HString& directory, const HString& path, const char* bytes,
                    int32_t length) {
    static uint32_t s_counter = 0;
    HString temporary;
    HFile file;
    const uint32_t flags = HFile::ModeCreate | HFile::ModeCreateNew | HFile::ModeWrite |
                           HFile::ShareDenyNone | HFile::TypeBinary;
    // A name left by a killed process of the same ID is passed over.
    bool opened = false;
    for (int attempt = 0; attempt < 8 && !opened; ++attempt) {
        temporary.Format("%s.alert-%ld-%u.tmp", directory.GetText(), static_cast<long>(::getpid()),
                         ++s_counter);
        opened = file.Open(temporary.GetText(), flags);
    }
    if (!opened) return false;
    try {
        if (length > 0) file.Write(bytes, length);
        file.Flush();
        file.Close();
    } catch (const HException&) {
        file.Close();
        HRemoveFile(temporary.GetText());
        return false;
    }
    if (!HRenameFile(temporary.GetText(), path.GetText(), /*keepTarget=*/true)) {
        HRemoveFile(temporary.GetText());
        return false;
    }
    return true;
}

// The path of the item for one user: the user ID as the last part.
class UserPart {
public:
    UserPart(HUniversalFileItem& item, uint32_t userID) : m_item(item) {
        m_item.AddNumberPart(static_cast<int32_t>(userID));
    }
    ~UserPart() { m_item.RemoveLastPart(); }
    UserPart(const UserPart&) = delete;
    UserPart& operator=(const UserPart&) = delete;

private:
    HUniversalFileItem& m_item;
};

}  // namespace

// ----------------------------------------------------------- HUniversalFileItem

HUniversalFileItem::HUniversalFileItem() = default;

HUniversalFileItem::~HUniversalFileItem() = default;

bool HUniversalFileItem::SetContent(const void* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) return false;
    m_content.Assign(bytes, length);
    return true;
}

const char* HUniversalFileItem::GetContent() const { return m_content.GetData(); }

int32_t HUniversalFileItem::GetContentSize() const { return m_content.GetSize(); }

void HUniversalFileItem::Assign(const HUniversalFileItem& other) {
    if (&other == this) return;
    m_name = other.m_name;
    m_prefix = other.m_prefix;
    m_parts.RemoveAll();
    m_parts.Append(&other.m_parts);
    m_users.RemoveAll();
    for (int32_t i = 0; i < other.m_users.GetSize(); ++i) m_users.Add(other.m_users.GetAt(i));
    if (other.GetContentSize() != 0) {
        m_content.Assign(other.GetContent(), other.GetContentSize());
    } else {
        m_content.Free();
    }
}

void HUniversalFileItem::SetName(const char* text) { m_name = text; }

void HUniversalFileItem::ClearName() { m_name.Truncate(0); }

void HUniversalFileItem::SetPrefix(const char* text) { m_prefix = text; }

void HUniversalFileItem::AddPart(const char* text) {
    m_parts.AddTailChars(text == nullptr ? "" : text);
}

void HUniversalFileItem::AddNumberPart(int32_t number) {
    HString part;
    part.Format("%d", number);
    m_parts.AddTail(part);
}

void HUniversalFileItem::RemoveLastPart() {
    if (m_parts.GetTailPosition() != nullptr) m_parts.RemoveAt(m_parts.GetTailPosition());
}

void HUniversalFileItem::AddUser(uint32_t userID) {
    if (m_users.Find(userID) < 0) m_users.Add(userID);
}

void HUniversalFileItem::RemoveUser(uint32_t userID) {
    const int32_t index = m_users.Find(userID);
    if (index >= 0) m_users.RemoveAt(index);
}

bool HUniversalFileItem::BuildPath(HString& out, bool makeDirectories) const {
    out = RootDirectory();
    if (!m_prefix.IsEmpty()) {
        out += m_prefix;
        // A prefix is a directory of its own (made like the parts): it ends
        // with "/" in the path.
        if (m_prefix.GetText()[m_prefix.GetLength() - 1] == '/') out.Truncate(out.GetLength() - 1);
        if (makeDirectories && !HMakeDirectory(out.GetText(), true)) return false;
        out += '/';
    }
    HPosition pos = m_parts.GetHeadPosition();
    while (pos != nullptr) {
        const HString& part = m_parts.GetNext(pos);
        if (!IsPlainName(part)) return false;
        out += part;
        if (makeDirectories && !HMakeDirectory(out.GetText(), false)) return false;
        out += '/';
    }
    return true;
}

bool HUniversalFileItem::BuildFilePath(HString& out, bool makeDirectories) const {
    if (m_parts.IsEmpty() || m_name.IsEmpty()) return false;
    if (!IsPlainName(m_name)) return false;
    if (!BuildPath(out, makeDirectories)) return false;
    out += m_name;
    return true;
}

bool HUniversalFileItem::BuildDirectoryPath(HString& out, bool makeDirectories) const {
    if (m_parts.IsEmpty()) return false;
    return BuildPath(out, makeDirectories);
}

// ---------------------------------------------------------------- HAlertManager

HAlertManager::HAlertManager() = default;

HAlertManager::~HAlertManager() = default;

HObject* HAlertManager::GetObject(const char* /*name*/) { return nullptr; }

int32_t HAlertManager::GetState() { return 0; }

// Runs at the data system's commit, after its databases are written: an
// alert never reaches a user for a change whose write failed. Directories go
// last, so that an alert queued in the same run for a user being removed
// does not bring that user's directory back.
void HAlertManager::Commit() {
    WriteFiles();
    RemoveFiles();
    RemoveDirectories();
}

void HAlertManager::AddFile(const HUniversalFileItem& item) {
    HUniversalFileItem* queued = m_writes.NewItem();
    queued->Assign(item);
    const HDWordArray& users = queued->GetUsers();
    for (int32_t i = 0; i < users.GetSize(); ++i) {
        HString path;
        bool made;
        {
            UserPart user(*queued, users.GetAt(i));
            made = queued->BuildDirectoryPath(path, true);
        }
        if (!made) {
            HCGIArgs& args = GetCGIArgs();
            HProperty* argument = args.Find(kFailedToCreateName, nullptr);
            if (argument == nullptr) argument = args.Add(kFailedToCreateName);
            argument->value.SetString(path);
            HTHROW(HQorinException, kDirectoryNotMade);
        }
    }
}

void HAlertManager::AddFileRemoval(const HUniversalFileItem& item) {
    m_removals.NewItem()->Assign(item);
}

void HAlertManager::AddDirectoryRemoval(const HUniversalFileItem& item) {
    m_directoryRemovals.NewItem()->Assign(item);
}

void HAlertManager::WriteFiles() {
    HPosition pos = m_writes.GetHeadPosition();
    while (pos != nullptr) {
        HUniversalFileItem* item = m_writes.GetNext(pos);
        const HDWordArray& users = item->GetUsers();
        for (int32_t i = 0; i < users.GetSize(); ++i) {
            UserPart user(*item, users.GetAt(i));
            HString directory;
            HString path;
            if (!item->BuildDirectoryPath(directory, true) || !item->BuildFilePath(path, false)) {
                LogSkipped("no directory: ", directory);
                continue;
            }
            if (!WriteWholeFile(directory, path, item->GetContent(), item->GetContentSize())) {
                LogSkipped("not written: ", path);
            }
        }
    }
    m_writes.RemoveAll();
}

void HAlertManager::RemoveFiles() {
    HPosition pos = m_removals.GetHeadPosition();
    while (pos != nullptr) {
        HUniversalFileItem* item = m_removals.GetNext(pos);
        const HDWordArray& users = item->GetUsers();
        for (int32_t i = 0; i < users.GetSize(); ++i) {
            UserPart user(*item, users.GetAt(i));
            HString path;
            if (!item->BuildFilePath(path, true)) continue;
            if (!HRemoveFile(path.GetText()) && HFileExists(path.GetText())) {
                LogSkipped("not removed: ", path);
            }
        }
    }
    m_removals.RemoveAll();
}

void HAlertManager::RemoveDirectories() {
    HPosition pos = m_directoryRemovals.GetHeadPosition();
    while (pos != nullptr) {
        HUniversalFileItem* item = m_directoryRemovals.GetNext(pos);
        const HDWordArray& users = item->GetUsers();
        for (int32_t i = 0; i < users.GetSize(); ++i) {
            UserPart user(*item, users.GetAt(i));
            HString path;
            if (!item->BuildDirectoryPath(path, false)) continue;
            // Without its final "/" the path names a symbolic link itself,
            // which is then removed and never followed.
            path.Truncate(path.GetLength() - 1);
            if (!HDirectoryExists(path.GetText())) continue;
            if (!HRemoveDirectory(path.GetText(), true)) LogSkipped("not removed: ", path);
        }
    }
    m_directoryRemovals.RemoveAll();
}

void HAlertManager::Reset() {
    m_writes.RemoveAll();
    m_removals.RemoveAll();
    m_directoryRemovals.RemoveAll();
}

HAlertManager& GetAlertManager() {
    // Made on first use and destroyed at exit with whatever is still queued.
    static HAlertManager manager;
    return manager;
}

// ------------------------------------------------------------- free functions

void QueueAlertFile(const HUniversalFileItem& item) { GetAlertManager().AddFile(item); }

void QueueAlertFileRemoval(const HUniversalFileItem& item) {
    GetAlertManager().AddFileRemoval(item);
}

void WriteAlertFiles() { GetAlertManager().WriteFiles(); }

void RemoveAlertFiles() { GetAlertManager().RemoveFiles(); }

void QueueUserAlertDirectoryRemoval(uint32_t userID) {
    HUniversalFileItem item;
    item.AddPart("vesk5");
    item.AddPart("data");
    item.AddPart("notify");
    item.AddUser(userID);
    GetAlertManager().AddDirectoryRemoval(item);
}

void RegisterAlertFileHooks() {
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.commitAlertFiles = [] { GetAlertManager().Commit(); };
    hooks.removeUserAlertDirectory = [](uint32_t userID) {
        QueueUserAlertDirectoryRemoval(userID);
    };
}

namespace {

// Start-up registration: every program that links the modules has the
// alert-file commit in its data system.
const bool kAlertFileHooksRegistered = (RegisterAlertFileHooks(), true);

}  // namespace
