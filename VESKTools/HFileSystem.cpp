#include "VESKTools/HFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool EndsWithSeparator(const HString& text) {
    return text.GetLength() > 0 && IsSeparator(text.GetText()[text.GetLength() - 1]);
}

// Retries op until it succeeds, at most attempts times (at least once),
// sleeping waitMs between tries.
template <class Op>
bool Retry(int32_t attempts, int32_t waitMs, Op op) {
    if (attempts < 1) attempts = 1;
    for (int32_t i = 0; i < attempts; ++i) {
        if (i > 0) HSleepMilliseconds(waitMs);
        if (op()) return true;
    }
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Deletes everything inside the open directory dirFd. Entries are examined
// without following symbolic links: a link is removed itself, and only real
// subdirectories are entered (opened relative to their parent with
// O_NOFOLLOW, so a directory swapped for a link meanwhile is not entered).
bool RemoveContentsAt(int dirFd) {
    int listFd = ::dup(dirFd);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return false;
    }
    std::vector<HString> directories;
    bool ok = true;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            directories.emplace_back(name);
        } else if (HSys().unlinkat(dirFd, name, 0) != 0) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    if (!ok) return false;
    for (const HString& name : directories) {
        Descriptor sub(::openat(dirFd, name.GetText(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (sub.Get() < 0) return false;
        if (!RemoveContentsAt(sub.Get())) return false;
        if (HSys().unlinkat(dirFd, name.GetText(), AT_REMOVEDIR) != 0) return false;
    }
    return true;
}

bool StatOwner(const char* path, uid_t& owner, gid_t& group) {
    struct stat st;
    if (path == nullptr || *path == '\0' || HSys().stat(path, &st) != 0) return false;
    owner = st.st_uid;
    group = st.st_gid;
    return true;
}

// The directory holding path; "." for a bare name, so that a directory made
// in the current directory takes that directory's owner.
HString ParentOf(const HString& path) {
    HString parent;
    if (!HGetParentPath(path, parent)) parent = ".";
    return parent;
}

// After a failed rename: the target is a directory (not a symbolic link)
// and the source is not, the kind of target rename(2) refuses with EISDIR.
bool TargetBlocksRename(const char* from, const char* to) {
    if (errno != EISDIR) return false;
    struct stat source;
    struct stat target;
    if (HSys().lstat(from, &source) != 0 || HSys().lstat(to, &target) != 0) return false;
    return S_ISDIR(target.st_mode) && !S_ISDIR(source.st_mode);
}

}  // namespace

bool HCopyFile(const char* source, const char* target, bool failIfExists) {
    if (failIfExists && target && HFileExists(target)) return false;
    errno = 0;  // a failed existence test is an expected outcome
    HFile in, out;
    if (!in.Open(source, HFile::ModeRead | HFile::TypeBinary, nullptr)) return false;
    if (!out.Open(target, HFile::ModeCreate | HFile::ModeWrite | HFile::TypeBinary, nullptr)) {
        return false;
    }
    char buffer[4096];
    for (;;) {
        int32_t n = in.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        out.Write(buffer, n);
    }
    out.Close();
    in.Close();
    return true;
}

bool HRenameFile(const char* from, const char* to, bool keepTarget) {
    if (from == nullptr || to == nullptr) return false;
    // rename(2) replaces an existing file atomically, so the target is not
    // removed beforehand: a rename that fails leaves it untouched.
    if (HSys().rename(from, to) == 0) return true;
    if (keepTarget || !TargetBlocksRename(from, to)) return false;
    // The one target rename(2) cannot replace is a directory in the way of
    // a file; remove(3) takes only an empty one, so a directory holding
    // data is never lost, and the rename then runs again.
    int saved = errno;
    if (HSys().remove(to) != 0) {
        errno = saved;
        return false;
    }
    return HSys().rename(from, to) == 0;
}

bool HRenameFileNoReplace(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    if (HSys().renameNoReplace(from, to) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link is refused just as well
    // when the name exists, and the old name then goes.
    if (HSys().link(from, to) != 0) return false;
    HSys().unlink(from);
    return true;
}

bool HLinkFile(const char* from, const char* to) {
    return from != nullptr && to != nullptr && HSys().link(from, to) == 0;
}

bool HRenameFileRetry(const char* from, const char* to, bool keepTarget, int32_t attempts,
                      int32_t waitMs) {
    return Retry(attempts, waitMs, [&] { return HRenameFile(from, to, keepTarget); });
}

bool HRemoveFile(const char* path) {
    if (path == nullptr) return false;
    return HSys().remove(path) == 0;
}

bool HRemoveFileRetry(const char* path, int32_t attempts, int32_t waitMs) {
    return Retry(attempts, waitMs, [&] { return HRemoveFile(path); });
}

bool HSetFileTime(const char* path, time_t time) {
    if (path == nullptr) return false;
    struct utimbuf times = {time, time};
    return ::utime(path, time == 0 ? nullptr : &times) == 0;
}

bool HGetFileOwner(const char* path, uint32_t* owner, uint32_t* group) {
    struct stat st;
    if (path == nullptr || HSys().stat(path, &st) != 0) return false;
    if (owner != nullptr) *owner = st.st_uid;
    if (group != nullptr) *group = st.st_gid;
    return true;
}

bool HSetFileOwner(const char* path, uint32_t owner, uint32_t group) {
    if (path == nullptr) return false;
    return HSys().chown(path, owner, group) == 0;
}

bool HWriteWholeFile(const char* path, const void* data, size_t size) {
    if (path == nullptr || *path == '\0') return false;
    const int fd = HSys().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = HSysWriteAll(fd, data, size) == 0;
    const int saved = errno;
    // Bytes the close fails to put on the disk are as lost as an unwritten one.
    const bool closed = HSys().close(fd) == 0;
    if (!written) errno = saved;
    return written && closed;
}

bool HWriteToDescriptor(int fd, const void* data, size_t size) {
    return HSysWriteAll(fd, data, size) == 0;
}

namespace {

bool SyncPath(const char* path, int flags) {
    int fd = HSys().open(path, flags, 0);
    if (fd < 0) return false;
    bool synced = HSys().fsync(fd) == 0;
    int saved = errno;
    HSys().close(fd);
    errno = saved;
    return synced;
}

}  // namespace

bool HSyncFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    return SyncPath(path, O_WRONLY);
}

bool HSyncParentDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    HString directory(path);
    int32_t slash = -1;
    for (int32_t i = 0; i < directory.GetLength(); ++i) {
        if (directory.GetText()[i] == '/') slash = i;
    }
    if (slash < 0) directory = ".";
    else if (slash == 0) directory = "/";
    else directory.SetLength(slash);
    return SyncPath(directory.GetText(), O_RDONLY | O_DIRECTORY);
}

bool HDirectoryExists(const char* path) {
    struct stat st;
    if (path == nullptr || *path == '\0') return false;
    return HSys().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool HIsSymbolicLink(const char* path) {
    struct stat st;
    if (path == nullptr || *path == '\0') return false;
    if (HSys().lstat(path, &st) != 0) {
        errno = 0;
        return false;
    }
    return S_ISLNK(st.st_mode);
}

namespace {

// The outcome of one mkdir: made by this call, already made by another
// process between the existence check and the mkdir (it is that process's,
// and counts as made), or failed.
enum class MadeBy { kThisCall, kOther, kNone };

MadeBy MakeOne(const char* path) {
    if (HSys().mkdir(path, 0755) == 0) return MadeBy::kThisCall;
    if (errno == EEXIST && HDirectoryExists(path)) {
        errno = 0;
        return MadeBy::kOther;
    }
    return MadeBy::kNone;
}

}  // namespace

bool HMakeDirectory(const char* path, bool parents) {
    if (path == nullptr || *path == '\0') return false;
    if (HDirectoryExists(path)) return true;
    bool asRoot = HSys().geteuid() == 0;

    if (!parents) {
        const MadeBy made = MakeOne(path);
        if (made == MadeBy::kNone) return false;
        if (made == MadeBy::kOther || !asRoot) return true;
        HString trimmed(path);
        if (EndsWithSeparator(trimmed)) trimmed.Truncate(trimmed.GetLength() - 1);
        uid_t owner;
        gid_t group;
        if (!StatOwner(ParentOf(trimmed).GetText(), owner, group)) return false;
        if (HSys().chown(path, owner, group) == 0) return true;
        HSys().rmdir(path);
        return false;
    }

    // Walk left separator by separator: prefixes that are no directory are
    // missing (collected innermost first), the first that is one is the
    // nearest existing ancestor.
    HString text(path);
    const char* begin = text.GetText();
    const char* end = begin + text.GetLength();
    if (IsSeparator(end[-1])) --end;
    std::vector<HString> missing;
    bool haveAncestor = false;
    HString ancestor;
    for (const char* sep = HFindLastPathSeparator(begin, end); sep;
         sep = HFindLastPathSeparator(begin, sep)) {
        if (sep == begin) break;  // the root
        HString prefix(begin, static_cast<int>(sep - begin));
        if (HDirectoryExists(prefix.GetText())) {
            haveAncestor = true;
            ancestor = prefix;
            break;
        }
        missing.push_back(prefix);
    }
    errno = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool chownNew = false;
    if (asRoot && haveAncestor) {
        if (!StatOwner(ancestor.GetText(), owner, group)) return false;
        chownNew = true;
    }

    HString outermost;  // the outermost directory this call created
    auto fail = [&]() {
        if (outermost.GetLength() > 0) HRemoveDirectory(outermost.GetText(), true);
        return false;
    };
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const MadeBy made = MakeOne(it->GetText());
        if (made == MadeBy::kNone) return fail();
        if (made == MadeBy::kOther) continue;
        if (outermost.GetLength() == 0) outermost = *it;
        if (chownNew && HSys().chown(it->GetText(), owner, group) != 0) return fail();
    }
    const MadeBy made = MakeOne(path);
    if (made == MadeBy::kNone) return fail();
    if (made == MadeBy::kOther) return true;
    if (outermost.GetLength() == 0) outermost = path;
    if (asRoot) {
        if (!chownNew) {
            HString trimmed(begin, static_cast<int>(end - begin));
            if (!StatOwner(ParentOf(trimmed).GetText(), owner, group)) return fail();
        }
        if (HSys().chown(path, owner, group) != 0) return fail();
    }
    return true;
}

bool HRemoveDirectory(const char* path, bool recursive) {
    if (path == nullptr || *path == '\0') return false;
    if (recursive && !HRemoveDirectoryContents(path)) return false;
    return HSys().rmdir(path) == 0;
}

bool HRemoveDirectoryRetry(const char* path, bool recursive, int32_t attempts, int32_t waitMs) {
    return Retry(attempts, waitMs, [&] { return HRemoveDirectory(path, recursive); });
}

bool HRemoveDirectoryContents(const char* path) {
    if (path == nullptr) return false;
    HString dir(path);
    if (EndsWithSeparator(dir) && dir.GetLength() > 1) dir.Truncate(dir.GetLength() - 1);
    if (dir.GetLength() == 0) return false;
    // O_NOFOLLOW: a symbolic link named as the directory is not followed.
    Descriptor fd(::open(dir.GetText(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (fd.Get() < 0) {
        errno = 0;
        return false;
    }
    return RemoveContentsAt(fd.Get());
}

namespace {

// One directory walk: where its entries go.
struct Walk {
    int32_t flags;
    bool recursive;
    HEnumFilesCallback callback;
    void* user;
    HEnumFilesHandler* object;

    int32_t Report(const char* path, int32_t type) {
        if (object) return object->OnEnumFile(path, type, this);
        if (callback) return callback(path, type, user);
        return 0;
    }
};

HString JoinPath(const HString& dir, const char* name) {
    if (dir.GetLength() == 0) return HString(name);
    HString path(dir);
    if (!EndsWithSeparator(path)) path.AppendChar('/');
    path.AppendChars(name, -1);
    return path;
}

// Lists dir (the current directory when empty) reporting entries whose
// names match namePattern, then descends into the reported directories.
// Entries are classified without following links: a link to a regular file
// is reported as a file, a link to anything else is skipped, and links are
// never descended into.
bool WalkDirectory(Walk& walk, const HString& dir, const char* namePattern, bool top) {
    DIR* handle;
    if (top) {
        handle = ::opendir(dir.GetLength() ? dir.GetText() : ".");
    } else {
        int fd = ::open(dir.GetText(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        handle = fd < 0 ? nullptr : ::fdopendir(fd);
        if (handle == nullptr && fd >= 0) ::close(fd);
    }
    if (handle == nullptr) {
        errno = 0;
        return false;
    }
    bool matchAll = std::strcmp(namePattern, "*") == 0;
    std::vector<HString> subdirectories;
    while (struct dirent* entry = ::readdir(handle)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!matchAll && HWildCompare(namePattern, name) != 0) continue;
        HString path = JoinPath(dir, name);
        struct stat st;
        if (HSys().lstat(path.GetText(), &st) != 0) {
            errno = 0;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (HSys().stat(path.GetText(), &target) != 0 || !S_ISREG(target.st_mode)) {
                errno = 0;
                continue;
            }
            st.st_mode = target.st_mode;  // reported as a file, never descended
        }
        int32_t type;
        if (S_ISREG(st.st_mode) && (walk.flags & HEnumFlagFiles)) {
            type = HEnumTypeFile;
        } else if (S_ISDIR(st.st_mode) && (walk.flags & HEnumFlagDirectories)) {
            type = HEnumTypeDirectory;
            if (walk.recursive) subdirectories.push_back(path);
        } else {
            continue;
        }
        if (walk.Report(path.GetText(), type) == 0) {
            ::closedir(handle);
            return false;
        }
    }
    ::closedir(handle);
    for (const HString& sub : subdirectories) {
        if (!WalkDirectory(walk, sub, "*", false)) return false;
    }
    return true;
}

bool EnumFiles(const char* pattern, Walk& walk) {
    if ((walk.flags & (HEnumFlagFiles | HEnumFlagDirectories)) == 0) return false;
    HString dir;
    HString name("*");
    if (pattern == nullptr) {
        // the current directory, every entry
    } else if (HFindPathSeparator(pattern) == nullptr) {
        if (std::strcmp(pattern, ".") == 0) {
        } else if (std::strchr(pattern, '*') == nullptr) {
            dir = pattern;  // ".." and any plain name are directories
        } else {
            name = pattern;
        }
    } else {
        HGetDirectoryPart(pattern, dir);
        const char* rest = HFindLastPathSeparator(pattern) + 1;
        if (std::strchr(rest, '*') == nullptr) {
            dir = pattern;
        } else {
            name = rest;
        }
    }
    // A trailing separator is dropped, except from the root itself, which
    // lists the root rather than the current directory.
    if (dir.GetLength() > 1 && EndsWithSeparator(dir)) dir.Truncate(dir.GetLength() - 1);
    if (dir.GetLength() > 0 && !HDirectoryExists(dir.GetText())) {
        errno = 0;
        return false;
    }
    return WalkDirectory(walk, dir, name.GetText(), true);
}

int32_t AppendToList(const char* path, int32_t, void* user) {
    if (user == nullptr) return 0;
    static_cast<HStringList*>(user)->AddTailChars(path, -1);
    return 1;
}

}  // namespace

bool HEnumFiles(const char* pattern, int32_t flags, bool recursive, HEnumFilesCallback callback,
                void* user) {
    Walk walk{flags, recursive, callback, user, nullptr};
    return EnumFiles(pattern, walk);
}

bool HEnumFilesObject(const char* pattern, int32_t flags, bool recursive,
                      HEnumFilesHandler* object) {
    Walk walk{flags, recursive, nullptr, nullptr, object};
    return EnumFiles(pattern, walk);
}

bool HListFiles(const char* pattern, HStringList* out, int32_t flags) {
    return HEnumFiles(pattern, flags, false, AppendToList, out);
}
