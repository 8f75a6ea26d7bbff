#include "QorinObject/Schedule/HLinkPath.h"

#include <cstring>

#include "VESKTools/HException.h"

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

bool StartsNoCase(const char* text, const char* prefix) {
    return HStrNCmpNoCase(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool StartsWithSlash(const char* text) { return !IsEmpty(text) && text[0] == '/'; }

bool EndsWithSlash(const char* text) {
    return !IsEmpty(text) && text[std::strlen(text) - 1] == '/';
}

// A ".." segment climbs out of the directory it is joined to, and a
// backslash is a separator to some peers that read the answer; neither
// belongs in a path that must stay below the page root.
bool LeavesItsTree(const char* path) {
    if (path == nullptr) return false;
    if (std::strchr(path, '\\') != nullptr) return true;
    for (const char* p = path; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        const bool segmentStart = p == path || p[-1] == '/';
        const bool segmentEnd = p[2] == '\0' || p[2] == '/';
        if (segmentStart && segmentEnd) return true;
    }
    return false;
}

// base + "/" + name, the slash only when base does not already end with one.
HString BesideBase(const char* base, const char* name) {
    HString out(base);
    if (!EndsWithSlash(base)) out += '/';
    out += name;
    return out;
}

}  // namespace

HString ResolveLinkPath(const char* root, const char* base, const char* link,
                        const char* fallback) {
    if (!IsEmpty(link) && (StartsNoCase(link, "http:") || StartsNoCase(link, "https:"))) {
        return HString(link);
    }
    // An empty root would make a link from the root an absolute path of the
    // machine; file: URLs name such paths too.
    if (IsEmpty(root) || IsEmpty(base)) return HString();
    if (!IsEmpty(link) && StartsNoCase(link, "file:")) return HString();
    if (LeavesItsTree(link) || LeavesItsTree(base) || LeavesItsTree(fallback)) return HString();

    if (!IsEmpty(link)) {
        HString disk(root);
        if (StartsWithSlash(link)) {
            if (EndsWithSlash(root)) {
                disk.SetAt(disk.GetLength() - 1, ' ');
                disk.TrimRight();
            }
            disk += link;
        } else {
            if (!EndsWithSlash(root) && !StartsWithSlash(base)) disk += '/';
            disk += base;
            if (!EndsWithSlash(base)) disk += '/';
            disk += link;
        }
        if (HFileExists(disk.GetText())) {
            return StartsWithSlash(link) ? HString(link) : BesideBase(base, link);
        }
    }
    if (!IsEmpty(fallback)) return BesideBase(base, fallback);
    return HString();
}
