/*
 * Checks the functions that take paths apart, resolve them, compare them and decide whether a name
 * or relative path is acceptable. Cases that depend only on the text run from tables, while
 * relative paths are resolved inside a temporary directory. Most of the functions return a bool
 * and write their result to an HString, so both are checked.
 */
#include "VESKTools/HPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

namespace {

using PathFn = bool (*)(const char*, HString&);

// One call and its outcome. The output string starts as "unchanged", so a failing row that expects
// this word also proves that the function left its output alone.
struct PathCase {
    PathFn fn;
    const char* name;
    const char* path;
    bool ok;
    const char* expected;
};

TEST(HPath, TakingPathsApart) {
    // Both slashes separate parts, but a 0x5C that follows the lead byte 0x83 belongs to a
    // character, so that name keeps both bytes. A title ends at the last dot: "a.tar.gz" gives
    // "a.tar" and ".profile" gives nothing. HGetFullPath keeps "/./" in an absolute path, whereas
    // HGetCanonicalPath resolves it and fails on a step above the root.
    const PathCase cases[] = {
        {HGetFileName, "name", "dir/sub/", true, ""},
        {HGetFileName, "name", "name", true, "name"},
        {HGetFileName, "name", "a\\b.txt", true, "b.txt"},
        {HGetFileName, "name", "", false, "unchanged"},
        {HGetFileName, "name", "dir/\x83\x5C", true, "\x83\x5C"},  // trail byte '\'
        {HGetFileTitle, "title", "x/a.tar.gz", true, "a.tar"},
        {HGetFileTitle, "title", ".profile", true, ""},
        {HGetFileTitle, "title", "plain", true, "plain"},
        {HGetDirectoryPart, "dir", "/x", true, "/"},
        {HGetDirectoryPart, "dir", "x", false, "unchanged"},
        {HGetDirectoryPart, "dir", "a/b/c", true, "a/b"},
        {HGetFullPath, "full", "/abs/./p", true, "/abs/./p"},
        {HGetCanonicalPath, "canonical", "/a/./b/../c", true, "/a/c"},
        {HGetCanonicalPath, "canonical", "/..", false, "unchanged"},
        {HGetCanonicalPath, "canonical", "/", true, "/"},
        {HGetCanonicalPath, "canonical", "//a//b/", true, "/a/b"},
        {HGetAbsoluteDirectory, "absdir", "/var/x/y", true, "/var/x/"},
    };
    for (const PathCase& c : cases) {
        HString out("unchanged");
        EXPECT_EQ(c.fn(c.path, out), c.ok) << c.name << " " << c.path;
        EXPECT_STREQ(out.GetText(), c.expected) << c.name << " " << c.path;
    }
}

TEST(HPath, RelativePathsUseTheCurrentDirectory) {
    TempDir tmp;
    // Must come before the calls below, whose expected results all lie under this directory.
    tmp.Enter();
    HString out;
    ASSERT_TRUE(HGetFullPath("a", out));
    EXPECT_EQ(std::string(out.GetText()), tmp / "a");
    // The last part counts as a file name and is dropped, and the result ends in a slash:
    // "logs/a.txt" gives "logs/", while a bare "y" leaves just the current directory.
    ASSERT_TRUE(HGetAbsoluteDirectory("logs/a.txt", out));
    EXPECT_EQ(std::string(out.GetText()), tmp / "logs/");
    ASSERT_TRUE(HGetAbsoluteDirectory("y", out));
    EXPECT_EQ(std::string(out.GetText()), tmp.path() + "/");
    ASSERT_TRUE(HGetAbsoluteDirectory("./y", out));
    EXPECT_EQ(std::string(out.GetText()), tmp.path() + "/");
    // A program started without a name in its first word: the current
    // directory, not a failure.
    ASSERT_TRUE(HGetAbsoluteDirectory("", out));
    EXPECT_EQ(std::string(out.GetText()), tmp.path() + "/");
    ASSERT_TRUE(HGetCanonicalPath("x/../y", out));
    EXPECT_EQ(std::string(out.GetText()), tmp / "y");
}

TEST(HPath, SplitCompareAndValidNames) {
    HStringList parts;
    ASSERT_TRUE(HSplitPath("//a//b/", parts));
    ASSERT_EQ(parts.GetCount(), 2);
    EXPECT_STREQ(parts.GetAt(parts.GetHeadPosition()).GetText(), "a");
    EXPECT_FALSE(HSplitPath("", parts));

    // The results are 0 for equal paths, 2 when the second lies below the first, 3 for the
    // reverse, 1 when they part ways and -1 when one cannot be resolved. Case matters, and "."
    // parts and trailing slashes do not.
    HString common;
    EXPECT_EQ(HComparePaths("/a/b", "/a/b/c", common), 2);
    EXPECT_STREQ(common.GetText(), "/a/b");
    EXPECT_EQ(HComparePaths("/a/x", "/a/y", common), 1);
    EXPECT_STREQ(common.GetText(), "/a");
    EXPECT_EQ(HComparePaths("/a/b/c", "/a/b", common), 3);
    EXPECT_EQ(HComparePaths("/a/./b", "/a/b/", common), 0);
    EXPECT_EQ(HComparePaths("/x", "/y", common), 1);
    EXPECT_STREQ(common.GetText(), "/");
    EXPECT_EQ(HComparePaths("/..", "/a", common), -1);
    EXPECT_EQ(HComparePaths("/A", "/a", common), 1);

    EXPECT_TRUE(HIsValidFileName("report-1.txt"));
    // Stricter than HIsSafeRelativePath: two dots in a row are refused even inside a name, as in
    // "a..b", whereas that function accepts "c..d" as a part.
    for (const char* bad : {".", "a..b", "..", "a/b", "a\\b", "tab\there", "\x82\xA0"}) {
        EXPECT_FALSE(HIsValidFileName(bad)) << bad;
    }
    EXPECT_FALSE(HIsValidFileName(nullptr));
}


TEST(HPath, SafeRelativePathStaysBelowItsDirectory) {
    // Paths are judged by their parts and not by where they lead: "a/../b" is refused although it
    // would resolve to "b". Empty parts from a double or trailing slash are refused too.
    const struct {
        const char* path;
        bool safe;
    } cases[] = {
        {"tamvik", true},        {"message/message3", true}, {"a.b/c..d", true},
        {nullptr, false},        {"", false},                {"/etc/passwd", false},
        {"..", false},           {"a/../b", false},          {"a/./b", false},
        {"a//b", false},         {"a/", false},              {"a\\b", false},
        {".", false},
    };
    for (const auto& c : cases) {
        // The null row needs its own text, because streaming a null char pointer is undefined.
        EXPECT_EQ(c.safe, HIsSafeRelativePath(c.path)) << (c.path ? c.path : "(null)");
    }
}

}  // namespace
