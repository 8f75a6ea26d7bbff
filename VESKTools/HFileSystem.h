#ifndef VESKTOOLS_HFILESYSTEM_H_
#define VESKTOOLS_HFILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

class HStringList;

// File-system functions over Shift_JIS paths. They answer success as a bool
// and clear errno where a failed stat or opendir is an expected outcome;
// only a copy's reads and writes raise (HFileException). Directory walks and
// recursive removal never follow symbolic links.

// Copies source to target (created or truncated, 0644 before the umask);
// false when failIfExists and target exists or when an open fails.
bool HCopyFile(const char* source, const char* target, bool failIfExists);
// rename(2); an existing file is replaced atomically (a failed rename
// leaves it in place). Without keepTarget an empty directory in the way of
// a file is removed and the rename made; with keepTarget nothing is
// removed. A target holding data is never deleted.
bool HRenameFile(const char* from, const char* to, bool keepTarget);
// rename(2) that never replaces: false (errno EEXIST) when to exists.
bool HRenameFileNoReplace(const char* from, const char* to);
// Up to attempts tries (at least one), waiting waitMs between them.
bool HRenameFileRetry(const char* from, const char* to, bool keepTarget, int32_t attempts,
                      int32_t waitMs);
// link(2): a second name for the file; false (errno EEXIST) when to exists.
bool HLinkFile(const char* from, const char* to);
// remove(3): a file, a symbolic link itself or an empty directory.
bool HRemoveFile(const char* path);
bool HRemoveFileRetry(const char* path, int32_t attempts, int32_t waitMs);
// Access and modification time; 0 = now.
bool HSetFileTime(const char* path, time_t time);
// Owner and group of a file (stat); false with errno set when stat fails.
bool HGetFileOwner(const char* path, uint32_t* owner, uint32_t* group);
// chown; false with errno set on failure.
bool HSetFileOwner(const char* path, uint32_t owner, uint32_t group);
// Writes size bytes to path as a new file (created or truncated with mode
// 0600; a symbolic link at path is not followed); false with errno set when
// it cannot be opened, written whole or closed. What was written of a file
// that failed is left for the caller to remove.
bool HWriteWholeFile(const char* path, const void* data, size_t size);
// Writes every byte to an open descriptor, continuing short writes; false
// with errno set on failure (a write that makes no progress sets EIO).
bool HWriteToDescriptor(int fd, const void* data, size_t size);
// fsync of a file's data (opened for writing, no lock taken).
bool HSyncFile(const char* path);
// fsync of the directory that holds path, so that a rename or a new name in
// it survives a crash.
bool HSyncParentDirectory(const char* path);

bool HDirectoryExists(const char* path);
// True when path itself is a symbolic link (lstat; the link is not followed).
bool HIsSymbolicLink(const char* path);
// Mode 0755; with parents the missing ancestors too. Run as the superuser,
// new directories take the owner of their nearest existing ancestor. On
// failure what was created is removed again.
bool HMakeDirectory(const char* path, bool parents);
bool HRemoveDirectory(const char* path, bool recursive);
bool HRemoveDirectoryRetry(const char* path, bool recursive, int32_t attempts, int32_t waitMs);
// Deletes everything inside the directory; symbolic links are removed, not
// followed.
bool HRemoveDirectoryContents(const char* path);

// Entry types reported by the walks, and the flag bits choosing them.
enum : int32_t {
    HEnumTypeFile = 1,
    HEnumTypeDirectory = 2,
    HEnumFlagFiles = 1,
    HEnumFlagDirectories = 2,
};

// Answers nonzero to go on, 0 to stop the walk.
using HEnumFilesCallback = int32_t (*)(const char* path, int32_t type, void* user);

// Receives the entries of HEnumFilesObject; walk identifies the walk.
class HEnumFilesHandler {
public:
    virtual int32_t OnEnumFile(const char* path, int32_t type, void* walk) = 0;

protected:
    ~HEnumFilesHandler() = default;
};

// Walks the directory part of pattern reporting entries whose names match
// its '*' name pattern (the first directory only); with recursive, reported
// directories are descended into. False when stopped or on failure.
bool HEnumFiles(const char* pattern, int32_t flags, bool recursive, HEnumFilesCallback callback,
                void* user);
bool HEnumFilesObject(const char* pattern, int32_t flags, bool recursive,
                      HEnumFilesHandler* object);
// Appends the reported paths (no recursion) to out; a null out stops at
// the first entry.
bool HListFiles(const char* pattern, HStringList* out, int32_t flags);

#endif  // VESKTOOLS_HFILESYSTEM_H_
