// Steps shared by the two marker-file managers of the personal tools;
// included only by their sources.
#ifndef QORINOBJECT_PERSONALTOOLS_INTERNAL_HMARKERFILES_H_
#define QORINOBJECT_PERSONALTOOLS_INTERNAL_HMARKERFILES_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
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

// The names in "<file directory>/<directory>/<user>" (files only), ending
// with "." and code when one is given, sorted so that among files of one
// code the latest comes last. A missing directory lists nothing; nothing is
// made on disk.
inline std::vector<std::string> List(const char* directory, uint32_t user, const char* code) {
    std::vector<std::string> names;
    if (!IsUserID(user)) return names;
    const std::string dir =
        std::string(GetFileDirectory()) + "/" + directory + "/" + std::to_string(user);
    if (!HDirectoryExists(dir.c_str())) return names;
    HStringList paths;
    HListFiles((dir + "/*").c_str(), &paths, HEnumFlagFiles);
    const std::string suffix = code == nullptr ? std::string() : std::string(".") + code;
    for (HPosition pos = paths.GetHeadPosition(); pos != nullptr;) {
        const std::string path = paths.GetNext(pos).GetText();
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The code of a name ending in ".01" to ".03"; 0 for any other name.
inline int32_t CodeOf(const std::string& name) {
    if (name.size() < 4 || name[name.size() - 3] != '.' || name[name.size() - 2] != '0') return 0;
    const char c = name.back();
    return c >= '1' && c <= '3' ? c - '0' : 0;
}

inline void EmptyQueues(HStatusFileManager& manager) {
    manager.GetCreateQueue().RemoveAll();
    manager.GetRemoveQueue().RemoveAll();
    manager.GetRemoveTreeQueue().RemoveAll();
}

}  // namespace marker_files

#endif  // QORINOBJECT_PERSONALTOOLS_INTERNAL_HMARKERFILES_H_
