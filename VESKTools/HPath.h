#ifndef VESKTOOLS_HPATH_H_
#define VESKTOOLS_HPATH_H_

#include <cstdint>

class HString;
class HStringList;

// Path texts taken apart and put together. Paths are Shift_JIS text: '/' and
// '\' both separate components (a '\' trail byte of a double-byte character
// never does); new paths are joined with '/'. Each answers true on success
// and leaves out unchanged on failure unless stated.

// The text after the last separator (empty for "dir/"); the whole path when
// it has none. False for a null or empty path.
bool HGetFileName(const char* path, HString& out);
// HGetFileName cut at its last '.' ("a.tar.gz" gives "a.tar").
bool HGetFileTitle(const char* path, HString& out);
// The text before the last separator, or the separator alone when it is the
// first byte ("/x" gives "/"). False when the path has no separator.
bool HGetDirectoryPart(const char* path, HString& out);
bool HGetParentPath(const HString& path, HString& out);
// A path starting with a separator unchanged, else the current directory,
// '/' and the path; '.' and '..' are not resolved. Raises HFileException
// when the current directory cannot be read.
bool HGetFullPath(const char* path, HString& out);
// The absolute directory holding path, ending in '/' ("logs/a.txt" from
// "/srv" gives "/srv/logs/"; an empty path gives "/srv/"). Only '/' separates
// here. False only when the current directory cannot be read.
bool HGetAbsoluteDirectory(const char* path, HString& out);
// The non-empty components of path, in order (out is cleared first).
bool HSplitPath(const char* path, HStringList& out);
// The components of the absolute form with '.' and '..' resolved; false when
// a '..' climbs above the root.
bool HGetPathComponents(const char* path, HStringList& out);
// "/" followed by the resolved components joined with '/'.
bool HGetCanonicalPath(const char* path, HString& out);
// Compares two paths after resolving them: -1 failure, 0 the same path,
// 1 they part below common, 2 a is an ancestor of b, 3 b of a. common is the
// canonical text of the shared leading components (at least "/").
int32_t HComparePaths(const char* a, const char* b, HString& common);
// False for a name holding "..", '/', '\' or a byte that is not printable
// ASCII, and for ".".
bool HIsValidFileName(const char* name);

// Whether a relative path built from outside input stays below the directory
// it is joined to: "/"-separated parts, none empty, "." or "..", and no
// backslash (so no absolute path either).
bool HIsSafeRelativePath(const char* path);

#endif  // VESKTOOLS_HPATH_H_
