// libFuzzer target for the path checks and path splitting of the tools
// library: HIsSafeRelativePath, HIsValidFileName, HSplitPath,
// HGetPathComponents, HGetCanonicalPath, HComparePaths and the file-name
// parts, over arbitrary (Shift_JIS or not) path text.
//
// Beyond "no crash":
// - a path judged safe, joined to a base directory, stays below it: the
//   byte-wise resolution the operating system does ('/' separates, "." and
//   ".." step) never climbs to or above the base, and the library's own
//   comparison calls the base its ancestor;
// - a valid file name is a safe relative path of one component;
// - a canonical path is absolute, holds no empty, "." or ".." component and
//   is its own canonical path; split components are never empty;
// - the file name is a suffix of the path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HString.h"

namespace {

// Resolves the path byte-wise as the system does; false when a ".." climbs
// above the root.
bool ResolveBytes(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts->empty()) return false;
            parts->pop_back();
        } else if (!part.empty() && part != ".") {
            parts->push_back(part);
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    for (const char* path : {"logs/2024/run.log", "a/../../etc/passwd", "./x", "/abs/path", "dir\\file",
                             "\x83\x5c/\x95\x5c.txt", "a//b", "..", "name.tar.gz", "x/./y/"}) {
        seeds.emplace_back(path);
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = input.c_str();  // the functions read up to the NUL
    const char* p = path.c_str();

    if (HIsSafeRelativePath(p)) {
        const std::string base = "/srv/qorin/data";
        const std::string joined = base + "/" + path;
        std::vector<std::string> baseParts, joinedParts;
        ResolveBytes(base, &baseParts);
        fuzz::Check(ResolveBytes(joined, &joinedParts), "a safe path climbs above the root");
        fuzz::Check(joinedParts.size() > baseParts.size() &&
                        std::equal(baseParts.begin(), baseParts.end(), joinedParts.begin()),
                    "a safe path leaves its base");
        HString common;
        fuzz::Check(HComparePaths(base.c_str(), joined.c_str(), common) == 2,
                    "the base is not the ancestor of a safe path joined to it");
        fuzz::Check(std::strcmp(common.GetText(), base.c_str()) == 0, "the common part is not the base");
    }
    if (*p != '\0' && HIsValidFileName(p)) {
        fuzz::Check(HIsSafeRelativePath(p) && std::strchr(p, '/') == nullptr,
                    "a valid file name is no safe single component");
    }

    HStringList parts;
    if (HSplitPath(p, parts)) {
        for (HPosition pos = parts.GetHeadPosition(); pos != nullptr;) {
            fuzz::Check(parts.GetNext(pos).GetLength() > 0, "an empty split component");
        }
    }
    HString canonical;
    if (HGetCanonicalPath(p, canonical)) {
        fuzz::Check(canonical.GetText()[0] == '/', "a canonical path that is not absolute");
        HStringList components;
        HSplitPath(canonical.GetText(), components);
        for (HPosition pos = components.GetHeadPosition(); pos != nullptr;) {
            const HString& part = components.GetNext(pos);
            fuzz::Check(part.GetLength() > 0 && part != "." && part != "..", "a canonical path keeps a step");
        }
        HString again;
        fuzz::Check(HGetCanonicalPath(canonical.GetText(), again) && again == canonical,
                    "a canonical path is not its own canonical path");
    }
    const size_t half = path.size() / 2;
    const std::string a = path.substr(0, half), b = path.substr(half);
    HString common;
    const int32_t relation = HComparePaths(a.c_str(), b.c_str(), common);
    fuzz::Check(relation >= -1 && relation <= 3, "a path relation out of range");
    if (relation == 0) {
        HString ca, cb;
        fuzz::Check(HGetCanonicalPath(a.c_str(), ca) && HGetCanonicalPath(b.c_str(), cb) && ca == cb,
                    "paths called the same have other canonical paths");
    }

    HString name, title, directory, full;
    if (HGetFileName(p, name)) {
        fuzz::Check(static_cast<size_t>(name.GetLength()) <= path.size() &&
                        path.compare(path.size() - name.GetLength(), name.GetLength(), name.GetText()) == 0,
                    "the file name is not the path's end");
    }
    HGetFileTitle(p, title);
    HGetDirectoryPart(p, directory);
    HGetParentPath(HString(p), directory);
    HGetAbsoluteDirectory(p, full);
    return 0;
}
