#include "system/HStatusFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HValue.h"
#include "server/HSystem.h"

namespace {

// Working directories longer than this are treated as unreadable.
constexpr size_t kWorkingDirectoryMax = 1024;

// A component is one file or directory name: never empty, ".", or anything
// that could step out of its parent. Null counts as empty.
bool IsSafeName(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    if (std::strcmp(text, ".") == 0) return false;
    if (std::strchr(text, '/') != nullptr || std::strchr(text, '\\') != nullptr) return false;
    return std::strstr(text, "..") == nullptr;
}

bool IsSafeComponent(const HString& component) { return IsSafeName(component.GetText()); }

void CheckComponents(const HStringList& components) {
    HPosition pos = components.GetHeadPosition();
    while (pos != nullptr) {
        if (!IsSafeComponent(components.GetNext(pos))) HTHROW(HInvalidArgumentException);
    }
}

// Builds the components of the (dir, id, name) form.
void AddDirIdName(HStringList& out, const char* dir, int32_t id, const char* name) {
    if (dir != nullptr && *dir != '\0') out.AddTailChars(dir);
    if (id != 0) {
        HString number;
        number.Format("%ld", static_cast<long>(id));
        out.AddTail(number);
    }
    if (name != nullptr && *name != '\0') out.AddTailChars(name);
}

// Builds the components of the (dir, value, id1, id2) form.
void AddDirValueIds(HStringList& out, const char* dir, const HValue& value, int32_t id1,
                    int32_t id2) {
    if (dir != nullptr && *dir != '\0') out.AddTailChars(dir);
    if (!value.IsEmpty()) {
        const char* text = value.GetText();
        if (*text != '\0') out.AddTailChars(text);
    }
    HString number;
    if (id1 != 0) {
        number.Format("%ld", static_cast<long>(id1));
        out.AddTail(number);
    }
    if (id2 != 0) {
        number.Format("%ld", static_cast<long>(id2));
        out.AddTail(number);
    }
}

// Takes over a checked component list as a new queue item.
void Enqueue(HItems<HServerFileItem>& queue, const HStringList& components) {
    CheckComponents(components);
    HServerFileItem* item = queue.NewItem();
    HPosition pos = components.GetHeadPosition();
    while (pos != nullptr) item->GetComponents().AddTail(components.GetNext(pos));
}

// A directory removal names the parent of its components (the last one is
// the placeholder "0"). It must lie at least two levels below the file
// directory: one level is a module's whole store, shared by every user.
void EnqueueTree(HItems<HServerFileItem>& queue, HStringList& components) {
    components.AddTailChars("0");
    if (components.GetCount() < 3) HTHROW(HInvalidArgumentException);
    Enqueue(queue, components);
}

// The file directory, then "/" and each component; with makeDirectories
// every level but the last is created. False for an empty list, an unset
// file directory or a level that cannot be made.
bool JoinStatusPath(const HStringList& components, HString& out, bool makeDirectories,
                    bool parentOnly) {
    if (components.IsEmpty()) return false;
    const char* base = GetFileDirectory();
    if (base == nullptr || *base == '\0') return false;
    out.AssignChars(base, -1);
    HPosition pos = components.GetHeadPosition();
    while (pos != nullptr) {
        const HString& component = components.GetNext(pos);
        bool last = pos == nullptr;
        if (last && parentOnly) break;
        // With parentOnly every appended level is a directory to make.
        if (parentOnly) last = false;
        out.AppendChar('/');
        out += component;
        if (makeDirectories && !last && !HDirectoryExists(out.GetText())) {
            if (!HMakeDirectory(out.GetText(), false)) return false;
        }
    }
    return true;
}

// JoinStatusPath (nothing made) of the directory's components followed by
// the name, without forming their list.
bool JoinStatusFile(const HStringList& directory, const char* name, HString& out) {
    const char* base = GetFileDirectory();
    if (base == nullptr || *base == '\0') return false;
    out.AssignChars(base, -1);
    HPosition pos = directory.GetHeadPosition();
    while (pos != nullptr) {
        out.AppendChar('/');
        out += directory.GetNext(pos);
    }
    out.AppendChar('/');
    out.AppendChars(name, -1);
    return true;
}

// Creates an empty file unless one exists; an existing file (also one made
// by another process a moment ago) is left as it is.
void CreateEmptyFile(const char* path) {
    if (HFileExists(path)) return;
    HFile file;
    HFileException error;
    const uint32_t flags = HFile::ModeCreate | HFile::ModeCreateNew | HFile::ModeRead |
                           HFile::ModeWrite | HFile::ShareExclusive | HFile::TypeBinary;
    if (file.Open(path, flags, &error)) {
        file.Close();
        return;
    }
    if (HFileExists(path)) return;
    HTHROW(HFileException,
           error.GetCause() != 0 ? error.GetCause() : HFileException::genericException);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtol over a fixed column of `width` bytes.
int32_t ReadColumn(const char* name, int32_t offset, int32_t width) {
    char column[8] = {};
    std::memcpy(column, name + offset, static_cast<size_t>(width));
    return static_cast<int32_t>(std::strtol(column, nullptr, 10));
}

}  // namespace

// The storage the removals of one DirectoryRemovals batch share: one copy of
// the directory's components and the names too long for their items, each
// ended by a NUL. A removal then costs a small item and its list node
// instead of a component list with a node per component and the name's own
// text. Freed with the last reference (the batch's own and one per item).
struct HSharedRemovals {
    // The names fill blocks of this size (a longer name gets a block of its
    // own). Blocks never move, so items point at their names.
    static constexpr size_t kBlockBytes = 4096;
    struct Block {
        Block* next;
        char text[1];
    };

    HStringList directory;
    Block* blocks = nullptr;
    char* cursor = nullptr;
    size_t left = 0;
    int32_t references = 1;

    HSharedRemovals() = default;
    HSharedRemovals(const HSharedRemovals&) = delete;
    HSharedRemovals& operator=(const HSharedRemovals&) = delete;
    ~HSharedRemovals() {
        while (blocks != nullptr) {
            Block* next = blocks->next;
            std::free(blocks);
            blocks = next;
        }
    }

    // A copy of the name with its NUL, kept as long as this storage.
    const char* AddName(const char* name) {
        const size_t size = std::strlen(name) + 1;
        if (left < size) {
            const size_t bytes = std::max(kBlockBytes, offsetof(Block, text) + size);
            auto* block = static_cast<Block*>(std::malloc(bytes));
            if (block == nullptr) HTHROW(HBadAllocException);
            block->next = blocks;
            blocks = block;
            cursor = block->text;
            left = bytes - offsetof(Block, text);
        }
        char* copy = cursor;
        std::memcpy(copy, name, size);
        cursor += size;
        left -= size;
        return copy;
    }

    static void Release(HSharedRemovals* shared) {
        if (--shared->references == 0) delete shared;
    }
};

// --- HServerFileItem. ------------------------------------------------------------

HServerFileItem::~HServerFileItem() {
    delete m_components;
    if (m_shared != nullptr) HSharedRemovals::Release(m_shared);
}

const char* HServerFileItem::SharedName() const {
    if (m_name[kNameBytes - 1] == 0) return m_name;
    const char* copy = nullptr;
    std::memcpy(&copy, m_name, sizeof(copy));
    return copy;
}

void HServerFileItem::FormComponents() const {
    auto* components = new (std::nothrow) HStringList();
    if (components == nullptr) HTHROW(HBadAllocException);
    if (m_shared != nullptr) {
        try {
            components->Append(&m_shared->directory);
            components->AddTailChars(SharedName());
        } catch (...) {
            // Still shared: a later call forms the whole list again.
            delete components;
            throw;
        }
        HSharedRemovals::Release(m_shared);
        m_shared = nullptr;
    }
    m_components = components;
}

// --- HFileStatus. --------------------------------------------------------------

bool HFileStatus::SetPath(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    // Times not read yet belong to the path being replaced.
    Examine();
    m_fullPath.SetLength(0);
    m_fileName.SetLength(0);
    const char* slash = std::strrchr(text, '/');
    if (slash != nullptr) {
        m_fullPath.AssignChars(text, -1);
        m_fileName.AssignChars(slash + 1, -1);
        return true;
    }
    char directory[kWorkingDirectoryMax];
    if (getcwd(directory, sizeof(directory)) == nullptr || directory[0] == '\0') return false;
    m_fullPath.AssignChars(directory, -1);
    if (m_fullPath.GetLastChar() != '/') m_fullPath.AppendChar('/');
    m_fullPath.AppendChars(text, -1);
    m_fileName.AssignChars(text, -1);
    return true;
}

bool HFileStatus::SetFromStat(const char* path, const struct stat& status) {
    return SetFromValues(path, static_cast<int32_t>(status.st_ctime),
                         static_cast<int32_t>(status.st_atime),
                         static_cast<int32_t>(status.st_mtime));
}

bool HFileStatus::SetFromValues(const char* path, int32_t changeTime, int32_t accessTime,
                                int32_t modifyTime) {
    if (!SetPath(path)) return false;
    m_changeTime = changeTime;
    m_accessTime = accessTime;
    m_modifyTime = modifyTime;
    return true;
}

bool HFileStatus::SetListedPath(const char* path) {
    if (!SetFromValues(path, 0, 0, 0)) return false;
    m_unexamined = true;
    m_changeTimeSet = false;
    return true;
}

void HFileStatus::SetListedFile(const HString& directory, const char* name) {
    // Times not read yet belong to the file being replaced.
    Examine();
    m_fullPath.SetLength(0);
    m_directory = directory;
    m_fileName.AssignChars(name, -1);
    m_changeTime = 0;
    m_accessTime = 0;
    m_modifyTime = 0;
    m_unexamined = true;
    m_changeTimeSet = false;
}

void HFileStatus::SetChangeTime(int32_t changeTime) {
    m_changeTime = changeTime;
    m_changeTimeSet = true;
}

void HFileStatus::ExamineListedFile() const {
    m_unexamined = false;
    if (!m_directory.IsNull()) {
        m_fullPath.AssignChars(m_directory.GetText(), m_directory.GetLength());
        m_fullPath += m_fileName;
        m_directory.Release();
    }
    struct stat status;
    if (lstat(m_fullPath.GetText(), &status) == 0) {
        if (!m_changeTimeSet) m_changeTime = static_cast<int32_t>(status.st_ctime);
        m_accessTime = static_cast<int32_t>(status.st_atime);
        m_modifyTime = static_cast<int32_t>(status.st_mtime);
        return;
    }
    errno = 0;
    // As a listing whose examination failed: the bare name under the
    // working directory, zero times.
    if (!m_changeTimeSet) m_changeTime = 0;
    m_accessTime = 0;
    m_modifyTime = 0;
    m_fullPath.SetLength(0);
    char directory[kWorkingDirectoryMax];
    if (getcwd(directory, sizeof(directory)) == nullptr || directory[0] == '\0') return;
    m_fullPath.AssignChars(directory, -1);
    if (m_fullPath.GetLastChar() != '/') m_fullPath.AppendChar('/');
    m_fullPath += m_fileName;
}

bool HFileStatus::ReadFromPath(const char* path) {
    if (path == nullptr) return false;
    struct stat status;
    if (stat(path, &status) != 0) {
        errno = 0;
        return false;
    }
    SetFromStat(path, status);
    return true;
}

// --- Queueing. -----------------------------------------------------------------

void HStatusFileManager::AddCreateFile(const char* dir, int32_t id, const char* name) {
    HStringList components;
    AddDirIdName(components, dir, id, name);
    Enqueue(m_create, components);
}

void HStatusFileManager::AddCreateFileByValue(const char* dir, const HValue& value, int32_t id1,
                                              int32_t id2) {
    HStringList components;
    AddDirValueIds(components, dir, value, id1, id2);
    Enqueue(m_create, components);
}

void HStatusFileManager::AddCreatePath(const HStringList& components) {
    Enqueue(m_create, components);
}

void HStatusFileManager::AddRemoveFile(const char* dir, int32_t id, const char* name) {
    HStringList components;
    AddDirIdName(components, dir, id, name);
    Enqueue(m_remove, components);
}

void HStatusFileManager::AddRemoveFileByValue(const char* dir, const HValue& value, int32_t id1,
                                              int32_t id2) {
    HStringList components;
    AddDirValueIds(components, dir, value, id1, id2);
    Enqueue(m_remove, components);
}

void HStatusFileManager::AddRemovePath(const HStringList& components) {
    Enqueue(m_remove, components);
}

HStatusFileManager::DirectoryRemovals::~DirectoryRemovals() {
    if (m_shared != nullptr) HSharedRemovals::Release(m_shared);
}

void HStatusFileManager::DirectoryRemovals::Add(const char* name) {
    if (!m_checked) {
        CheckComponents(m_directory);
        m_checked = true;
    }
    if (!IsSafeName(name)) HTHROW(HInvalidArgumentException);
    if (m_shared == nullptr) {
        auto* shared = new (std::nothrow) HSharedRemovals();
        if (shared == nullptr) HTHROW(HBadAllocException);
        try {
            shared->directory.Append(&m_directory);
        } catch (...) {
            delete shared;
            throw;
        }
        m_shared = shared;
    }
    const size_t length = std::strlen(name);
    const bool inItem = length < HServerFileItem::kNameBytes;
    // A long name is copied first: one left in the storage by a failed
    // allocation of its item is never looked at.
    const char* copy = inItem ? name : m_shared->AddName(name);
    HServerFileItem* item = m_files.m_remove.NewItem();
    if (inItem) {
        std::memcpy(item->m_name, name, length + 1);
    } else {
        std::memcpy(item->m_name, &copy, sizeof(copy));
        item->m_name[HServerFileItem::kNameBytes - 1] = 1;
    }
    item->m_shared = m_shared;
    ++m_shared->references;
}

void HStatusFileManager::AddRemoveDirectory(const char* dir, const HValue& value, int32_t id1,
                                            int32_t id2) {
    HStringList components;
    AddDirValueIds(components, dir, value, id1, id2);
    EnqueueTree(m_removeTree, components);
}

void HStatusFileManager::AddRemoveDirectoryPath(const HStringList& components) {
    HStringList copy;
    copy.Append(&components);
    EnqueueTree(m_removeTree, copy);
}

// --- Commit. -------------------------------------------------------------------

void HStatusFileManager::Commit() {
    HString path;
    HPosition pos = m_remove.GetHeadPosition();
    while (pos != nullptr) {
        HServerFileItem* item = m_remove.GetNext(pos);
        const HSharedRemovals* shared = item->m_shared;
        const bool joined =
            shared != nullptr
                ? JoinStatusFile(shared->directory, item->SharedName(), path)
                : JoinStatusPath(item->GetComponents(), path, false, false);
        // Only files: a status path never removes a directory here.
        if (joined && HFileExists(path.GetText())) {
            HRemoveFile(path.GetText());
        }
    }
    pos = m_removeTree.GetHeadPosition();
    while (pos != nullptr) {
        HServerFileItem* item = m_removeTree.GetNext(pos);
        if (!JoinStatusPath(item->GetComponents(), path, false, true)) continue;
        // A planted link is never followed into a directory elsewhere.
        struct stat status;
        if (lstat(path.GetText(), &status) == 0 && S_ISLNK(status.st_mode)) {
            HRemoveFile(path.GetText());
        } else {
            HRemoveDirectory(path.GetText(), true);
        }
    }
    errno = 0;
    pos = m_create.GetHeadPosition();
    while (pos != nullptr) {
        HServerFileItem* item = m_create.GetNext(pos);
        if (!JoinStatusPath(item->GetComponents(), path, true, false)) continue;
        CreateEmptyFile(path.GetText());
    }
}

// --- Listing. ------------------------------------------------------------------

bool HStatusFileManager::ListDirectory(const HStringList& components) {
    HStringList withPlaceholder;
    withPlaceholder.Append(&components);
    withPlaceholder.AddTailChars("0");
    HString directory;
    // The listed directory itself is made when missing, hence parentOnly
    // with directory creation over every level.
    if (!JoinStatusPath(withPlaceholder, directory, true, true)) return false;
    if (m_listed) return true;
    m_listing.RemoveAll();
    if (!HDirectoryExists(directory.GetText())) return false;
    DIR* dir = opendir(directory.GetText());
    if (dir == nullptr) {
        errno = 0;
        return false;
    }
    // The directory and "/" stay at the head of one buffer for every name
    // that is examined here; the others share that head as its own text.
    HString full(directory.GetText());
    full.AppendChar('/');
    const int prefix = full.GetLength();
    const HString head(full);
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (entry->d_type == DT_DIR) continue;
        // The directory tells each entry's kind; a file's times are read
        // when someone asks for them (see SetListedPath).
        if (entry->d_type != DT_UNKNOWN) {
            m_listing.NewItem()->SetListedFile(head, entry->d_name);
            continue;
        }
        full.SetLength(prefix);
        full.AppendChars(entry->d_name, -1);
        // Examined relative to the open directory: the same answer as lstat
        // of the full path without walking every level again per file.
        struct stat status;
        if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(status.st_mode)) continue;
            m_listing.NewItem()->SetFromStat(full.GetText(), status);
        } else {
            errno = 0;
            m_listing.NewItem()->SetFromValues(entry->d_name, 0, 0, 0);
        }
    }
    closedir(dir);
    m_listed = true;
    return true;
}

void HStatusFileManager::ForgetListing() {
    m_listing.RemoveAll();
    m_listed = false;
}

bool HStatusFileManager::StatPath(HFileStatus& entry, const HStringList& components) {
    CheckComponents(components);
    HString path;
    if (!JoinStatusPath(components, path, false, false)) return false;
    return entry.ReadFromPath(path.GetText());
}

// --- Names. --------------------------------------------------------------------

bool ParseStatusFileName(const char* name, HDateTime& out) {
    out = HDateTime();
    if (name == nullptr || std::strlen(name) <= 13) return false;
    out.date.year = static_cast<int16_t>(ReadColumn(name, 0, 4));
    out.date.month = static_cast<uint8_t>(ReadColumn(name, 4, 2));
    out.date.day = static_cast<uint8_t>(ReadColumn(name, 6, 2));
    out.time.hour = static_cast<uint8_t>(ReadColumn(name, 8, 2));
    out.time.minute = static_cast<uint8_t>(ReadColumn(name, 10, 2));
    out.time.second = static_cast<uint8_t>(ReadColumn(name, 12, 2));
    out.time.hundredths = 0;
    if (!out.date.IsValid()) return false;
    const HTime& t = out.time;
    if (t.minute > 59 || t.second > 59) return false;
    return t.hour < 24 || (t.hour == 24 && t.minute == 0 && t.second == 0);
}

bool StatusFileNameToTime(const char* name, int32_t& out) {
    HDateTime dateTime;
    if (!ParseStatusFileName(name, dateTime)) return false;
    return HMakeTime(out, dateTime.date.year, dateTime.date.month, dateTime.date.day,
                     dateTime.time.hour, dateTime.time.minute, dateTime.time.second) != 0;
}

bool IsInt32Text(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return false;
    bool negative = text[0] == '-';
    int32_t start = negative ? 1 : 0;
    if (negative && (length < 2 || text[1] < '1' || text[1] > '9')) return false;
    int32_t digits = length - start;
    if (digits > 10) return false;
    for (int32_t i = start; i < length; ++i) {
        if (!IsDigit(text[i])) return false;
    }
    if (digits < 10) return true;
    const char* limit = negative ? "2147483648" : "2147483647";
    for (int32_t i = 0; i < 10; ++i) {
        if (text[start + i] < limit[i]) return true;
        if (text[start + i] > limit[i]) return false;
    }
    return true;
}
