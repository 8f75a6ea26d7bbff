/*
 * Cuts, joins and resolves path texts; apart from asking for the current directory, it never
 * consults the file system. The cutting functions work on the text as given, while the resolving
 * ones first put the current directory before a relative path. HGetPathComponents is the base of
 * canonical paths and comparisons: it makes the path absolute, has HSplitPath cut it, and folds
 * "." and ".." into a list that JoinComponents turns back into text. That folding is purely
 * textual, so symbolic links are not followed. No state is kept between calls.
 */
#include "VESKTools/HPath.h"

#include <cerrno>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

// Sees one byte without its context. In Shift_JIS the second byte of a character can equal a
// backslash, so the answer holds only for a byte that starts a character.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The current directory into out; false when it cannot be read.
bool CurrentDirectory(HString& out) {
    char buffer[1024];
    // A directory whose text and terminator exceed the buffer fails here too, and out is then
    // untouched.
    if (HSys().getcwd(buffer, sizeof buffer) == nullptr) return false;
    out.AssignChars(buffer, -1);
    return true;
}

void AppendSlashUnlessPresent(HString& text) {
    if (text.GetLength() == 0 || !IsSeparator(text.GetText()[text.GetLength() - 1])) {
        text.AppendChar('/');
    }
}

bool DirectoryPart(const char* path, HString& out) {
    if (path == nullptr || *path == '\0') return false;
    const char* sep = HFindLastPathSeparator(path);
    if (sep == nullptr) return false;
    // The general cut below would have length 0 here and lose the root.
    if (sep == path) {
        out.AssignChar(*sep);
    } else {
        out.AssignChars(path, static_cast<int>(sep - path));
    }
    return true;
}

// Joins the first count parts: a, b, c with count 2 gives "/a/b", and count 0 gives "/".
HString JoinComponents(const HStringList& parts, int32_t count) {
    HString text("/");
    HPosition p = parts.GetHeadPosition();
    for (int32_t i = 0; i < count && p; ++i) {
        if (i > 0) text.AppendChar('/');
        const HString& part = parts.GetNext(p);
        text.AppendChars(part.GetText(), part.GetLength());
    }
    return text;
}

}  // namespace

bool HGetFileName(const char* path, HString& out) {
    if (path == nullptr || *path == '\0') return false;
    const char* sep = HFindLastPathSeparator(path);
    out.AssignChars(sep ? sep + 1 : path, -1);
    return true;
}

bool HGetFileTitle(const char* path, HString& out) {
    if (!HGetFileName(path, out)) return false;
    // Searches the bare name, so a dot in a directory, as in "a.b/c", cuts nothing.
    int dot = out.ReverseFindChar('.');
    if (dot >= 0) out.Truncate(dot);
    return true;
}

bool HGetDirectoryPart(const char* path, HString& out) { return DirectoryPart(path, out); }

bool HGetParentPath(const HString& path, HString& out) { return DirectoryPart(path.GetText(), out); }

bool HGetFullPath(const char* path, HString& out) {
    if (path == nullptr || *path == '\0') return false;
    if (IsSeparator(*path)) {
        out.AssignChars(path, -1);
        return true;
    }
    // Built aside, so that out keeps its value if the exception is raised.
    HString full;
    if (!CurrentDirectory(full)) HTHROW(HFileException, HErrnoToFileCause());
    AppendSlashUnlessPresent(full);
    full.AppendChars(path, -1);
    out = full;
    return true;
}

bool HGetAbsoluteDirectory(const char* path, HString& out) {
    // An empty (or null) path is a bare name with no directory part: it lies
    // in the current directory, as when the program was started without a
    // name in its first command-line word.
    if (path == nullptr) path = "";
    HString result;
    if (*path != '/') {
        if (!CurrentDirectory(result)) return false;
        if (result.GetLength() == 0 || result.GetText()[result.GetLength() - 1] != '/') {
            result.AppendChar('/');
        }
    }
    const char* slash = HMbsRChr(path, '/', -1);
    // A slash right after a leading dot is dropped: "./prog" from "/srv" gives "/srv/", not
    // "/srv/./". Other dots stay, so "../x" gives "/srv/../".
    if (slash != nullptr && !(slash == path + 1 && path[0] == '.')) {
        result.AppendChars(path, static_cast<int>(slash - path) + 1);
    }
    out = result;
    return true;
}

bool HSplitPath(const char* path, HStringList& out) {
    if (path == nullptr || *path == '\0') return false;
    out.RemoveAll();
    const char* p = path;
    if (IsSeparator(*p)) ++p;
    while (*p) {
        const char* sep = HFindPathSeparator(p);
        size_t len = sep ? static_cast<size_t>(sep - p) : std::strlen(p);
        // Empty pieces are skipped, so "/a//b/" yields just a and b.
        if (len > 0) out.AddTailChars(p, static_cast<int32_t>(len));
        if (sep == nullptr) break;
        p = sep + 1;
    }
    return true;
}

bool HGetPathComponents(const char* path, HStringList& out) {
    out.RemoveAll();
    if (path == nullptr || *path == '\0') return false;
    HString full;
    if (!IsSeparator(*path)) {
        if (!CurrentDirectory(full)) return false;
        // Needs no check for a slash already there: from the root this makes "//x", and HSplitPath
        // drops the empty piece.
        full.AppendChar('/');
    }
    full.AppendChars(path, -1);
    HStringList raw;
    if (!HSplitPath(full.GetText(), raw)) return true;  // only separators: the root
    for (HPosition p = raw.GetHeadPosition(); p;) {
        const HString& part = raw.GetNext(p);
        if (part == ".") continue;
        if (part == "..") {
            // Nothing is left to climb out of: "/a/../b" resolves to b, but "/a/../../b" fails
            // with an empty list.
            if (out.IsEmpty()) {
                out.RemoveAll();
                return false;
            }
            out.RemoveAt(out.GetTailPosition());
            continue;
        }
        out.AddTail(part);
    }
    return true;
}

bool HGetCanonicalPath(const char* path, HString& out) {
    HStringList parts;
    if (!HGetPathComponents(path, parts)) return false;
    out = JoinComponents(parts, parts.GetCount());
    return true;
}

int32_t HComparePaths(const char* a, const char* b, HString& common) {
    HStringList pa, pb;
    if (!HGetPathComponents(a, pa) || !HGetPathComponents(b, pb)) return -1;
    int32_t shared = 0;
    HPosition p = pa.GetHeadPosition(), q = pb.GetHeadPosition();
    while (p && q) {
        const HString& x = pa.GetNext(p);
        const HString& y = pb.GetNext(q);
        if (x != y) break;
        ++shared;
    }
    common = JoinComponents(pa, shared);
    int32_t na = pa.GetCount(), nb = pb.GetCount();
    // Equality is tested first because both later tests would hold for it as well. For "/a/b" and
    // "/a/b/c", shared is 2, na 2 and nb 3, giving 2.
    if (shared == na && shared == nb) return 0;
    if (shared == na) return 2;
    if (shared == nb) return 3;
    return 1;
}

bool HIsValidFileName(const char* name) {
    if (name == nullptr) return false;
    if (std::strcmp(name, ".") == 0 || std::strstr(name, "..") != nullptr) return false;
    // Read as unsigned, bytes from 0x80 up lie above 0x7E, so double-byte characters are refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        // Printable in the C locale: 0x20 .. 0x7E.
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p > 0x7E) return false;
    }
    return true;
}

bool HIsSafeRelativePath(const char* path) {
    if (path == nullptr || *path == '\0' || std::strchr(path, '\\') != nullptr) return false;
    const char* component = path;
    for (;;) {
        const char* end = std::strchr(component, '/');
        size_t length =
            end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
        // Catches a leading, doubled or trailing slash: "/a", "a//b" and "a/" each have an empty
        // part.
        if (length == 0) return false;
        // Only the exact parts "." and ".." are refused; ".a" and "..." pass.
        if (component[0] == '.' && (length == 1 || (length == 2 && component[1] == '.'))) {
            return false;
        }
        if (end == nullptr) return true;
        component = end + 1;
    }
}
