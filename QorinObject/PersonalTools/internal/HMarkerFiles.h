// Steps shared by the two marker-file managers of the personal tools;
// included only by their sources.
#ifndef QORINOBJECT_PERSONALTOOLS_INTERNAL_HMARKERFILES_H_
#define QORINOBJECT_PERSONALTOOLS_INTERNAL_HMARKERFILES_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HSystem.h"
#include "system/HStatusFileManager.h"

namespace marker_files {

// A user ID that may name a marker directory: the components are written
// as signed 32-bit numbers, and 0 or a negative one would name no user (or
// another level of the store).
inline bool IsUserID(uint32_t user) { return user != 0 && user <= 0x7fffffffu; }

inline bool Is(const char* action, const char* known) {
    return action != nullptr && HStrCmpNoCase(action, known) == 0;
}

// Calls visit(name, length) for each entry of "<file directory>/<directory>/
// <user>" but ".", ".." and subdirectories, in directory order. A missing
// directory, or a symbolic link standing in its place, visits nothing;
// nothing is made on disk. Every call reads the disk afresh: a status read
// must see other processes' changes, and never the changes queued in this
// run. The directory is read with getdents64 on a descriptor opened without
// following links: the user lists read one directory per user, and
// fdopendir would add two system calls to each.
template <class Visit>
void ForEachName(const char* directory, uint32_t user, Visit&& visit) {
    if (!IsUserID(user)) return;
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "%s/%s/%u", GetFileDirectory(), directory,
                                static_cast<unsigned>(user));
    if (n < 0 || n >= static_cast<int>(sizeof path)) return;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        const ssize_t filled = ::getdents64(fd, buffer, sizeof buffer);
        if (filled <= 0) break;
        // Each record carries its own length; one that would reach past
        // the filled part ends the listing.
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            const ssize_t size = entry->d_reclen;
            if (size <= 0 || at + size > filled) {
                ::close(fd);
                return;
            }
            at += size;
            const char* name = entry->d_name;
            const size_t length =
                ::strnlen(name, static_cast<size_t>(size) - offsetof(struct dirent64, d_name));
            if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) continue;
            if (entry->d_type == DT_DIR) continue;
            if (entry->d_type == DT_UNKNOWN) {
                // Some file systems do not report the type in the listing.
                struct stat status;
                if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode)) {
                    continue;
                }
            }
            visit(name, length);
        }
    }
    ::close(fd);
}

// The names (ending with "." and code when one is given), sorted, so that
// among files of one code the latest comes last.
inline std::vector<std::string> List(const char* directory, uint32_t user, const char* code) {
    std::vector<std::string> names;
    const std::string suffix = code == nullptr ? std::string() : std::string(".") + code;
    ForEachName(directory, user, [&](const char* name, size_t length) {
        if (length < suffix.size() ||
            std::memcmp(name + length - suffix.size(), suffix.data(), suffix.size()) != 0) {
            return;
        }
        names.emplace_back(name, length);
    });
    std::sort(names.begin(), names.end());
    return names;
}

// The code of a name ending in ".01" to ".03"; 0 for any other name.
inline int32_t CodeOf(const char* name, size_t length) {
    if (length < 4 || name[length - 3] != '.' || name[length - 2] != '0') return 0;
    const char c = name[length - 1];
    return c >= '1' && c <= '3' ? c - '0' : 0;
}

// Queue steps for the marker files of one user, "<directory>/<user>/<name>"
// and the directory itself. Like the listings above they act only for an ID
// that may name a user, answering 1; for any other ID they queue nothing
// and answer 0.
inline int32_t QueueCreate(HStatusFileManager& manager, const char* directory, uint32_t user,
                           const char* name) {
    if (!IsUserID(user)) return 0;
    manager.AddCreateFile(directory, static_cast<int32_t>(user), name);
    return 1;
}

inline int32_t QueueRemove(HStatusFileManager& manager, const char* directory, uint32_t user,
                           const char* name) {
    if (!IsUserID(user)) return 0;
    manager.AddRemoveFile(directory, static_cast<int32_t>(user), name);
    return 1;
}

inline int32_t QueueRemoveDirectory(HStatusFileManager& manager, const char* directory,
                                    uint32_t user) {
    if (!IsUserID(user)) return 0;
    manager.AddRemoveDirectory(directory, HValue::Empty, static_cast<int32_t>(user), 0);
    return 1;
}

inline void EmptyQueues(HStatusFileManager& manager) {
    manager.GetCreateQueue().RemoveAll();
    manager.GetRemoveQueue().RemoveAll();
    manager.GetRemoveTreeQueue().RemoveAll();
}

}  // namespace marker_files

#endif  // QORINOBJECT_PERSONALTOOLS_INTERNAL_HMARKERFILES_H_
