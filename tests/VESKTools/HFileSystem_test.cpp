/*
 * Exercises directory walks, creation, copying, renaming and removal on a real file tree. Each
 * fixture test gets its own temporary directory with the same small tree and uses paths relative
 * to it. Failures that are hard to provoke are simulated by replacing entries of the system call
 * table that HSys returns; that table is shared by the process, so every test that changes it
 * calls HSysReset afterwards. The tests check return values and also what is left on disk, since a
 * failed operation must not lose or leave behind anything.
 */
#include "VESKTools/HFileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

// Collects a walk as text, with "d:" before directories and "f:" before everything else. A set is
// used because directory entries arrive in no fixed order.
std::set<std::string> List(const char* pattern, int32_t flags, bool recursive) {
    std::set<std::string> out;
    // The callback is a plain function pointer and can't capture, so the set travels through the
    // user argument. Returning 1 lets the walk go on.
    HEnumFiles(pattern, flags, recursive,
               [](const char* path, int32_t type, void* user) -> int32_t {
                   static_cast<std::set<std::string>*>(user)->insert(
                       std::string(type == 2 ? "d:" : "f:") + path);
                   return 1;
               },
               &out);
    return out;
}

class HFileSystemTest : public ::testing::Test {
protected:
    // sublog.log is a directory whose name looks like a log file, while sub doesn't match *.log;
    // the pattern tests need both.
    void SetUp() override {
        tmp_.Enter();
        ::mkdir("logs", 0755);
        ::mkdir("logs/sub", 0755);
        ::mkdir("logs/sublog.log", 0755);
        tmp_.Write("logs/a.log", "a");
        tmp_.Write("logs/b.txt", "b");
        tmp_.Write("logs/sub/b.log", "b");
        tmp_.Write("logs/sublog.log/in", "i");
    }
    TempDir tmp_;
};

TEST_F(HFileSystemTest, WalkPatterns) {
    // Flag 1 asks for files and 2 for directories, so 3 reports both. The directory sublog.log
    // matches the pattern but is left out here.
    EXPECT_EQ(List("logs/*.log", 1, false), (std::set<std::string>{"f:logs/a.log"}));
    // Only reported directories whose own names match are descended into;
    // inside them every entry is listed.
    EXPECT_EQ(List("logs/*.log", 3, true),
              (std::set<std::string>{"f:logs/a.log", "d:logs/sublog.log", "f:logs/sublog.log/in"}));
    // A plain directory name lists what is inside it; "logs" itself is not reported.
    EXPECT_EQ(List("logs", 3, true),
              (std::set<std::string>{"f:logs/a.log", "f:logs/b.txt", "d:logs/sub", "f:logs/sub/b.log",
                                     "d:logs/sublog.log", "f:logs/sublog.log/in"}));
    ASSERT_EQ(::chdir("logs"), 0);
    // Paths keep the form of the pattern: from inside the directory they come without any prefix,
    // and "." adds none either.
    EXPECT_EQ(List("*", 3, true),
              (std::set<std::string>{"f:a.log", "f:b.txt", "d:sub", "f:sub/b.log", "d:sublog.log",
                                     "f:sublog.log/in"}));
    EXPECT_EQ(List(".", 2, false), (std::set<std::string>{"d:sub", "d:sublog.log"}));
    EXPECT_EQ(List("*.txt", 1, false), (std::set<std::string>{"f:b.txt"}));
    EXPECT_TRUE(List("*", 0, false).empty());
    EXPECT_FALSE(HEnumFiles("missing/*", 1, false, nullptr, nullptr));
    // A missing callback stops the walk at the first entry.
    EXPECT_FALSE(HEnumFiles("sub", 1, false, nullptr, nullptr));

    HStringList files;
    EXPECT_TRUE(HListFiles("sub/*", &files, 1));
    ASSERT_EQ(files.GetCount(), 1);
    EXPECT_STREQ(files.GetAt(files.GetHeadPosition()).GetText(), "sub/b.log");
    EXPECT_FALSE(HListFiles("sub/*", nullptr, 1));
}

struct Counter : HEnumFilesHandler {
    // Returns 1 for the first entry and 0 for the second, which ends the walk there. The walk
    // pointers are collected in a set to show whether both calls got the same one.
    int32_t OnEnumFile(const char*, int32_t, void* walk) override {
        walks.insert(walk);
        return ++seen < 2;
    }
    int seen = 0;
    std::set<void*> walks;
};

TEST_F(HFileSystemTest, ObjectWalkStopsOnZero) {
    Counter counter;
    // A walk stopped by its handler returns false, just like one that fails.
    EXPECT_FALSE(HEnumFilesObject("logs", 3, true, &counter));
    EXPECT_EQ(counter.seen, 2);
    EXPECT_EQ(counter.walks.size(), 1u);
}

TEST_F(HFileSystemTest, SymbolicLinksAreNeverFollowed) {
    ::mkdir("outside", 0755);
    tmp_.Write("outside/precious", "p");
    // The target is built from the temporary directory's path, because a relative target would be
    // looked up from logs/, where the link lies.
    ASSERT_EQ(::symlink((tmp_ / "outside").c_str(), "logs/link"), 0);
    ASSERT_EQ(::symlink((tmp_ / "outside/precious").c_str(), "logs/filelink"), 0);
    std::set<std::string> seen = List("logs", 3, true);
    // A link to a file is listed as a file, but nothing may be listed beneath the link to the
    // directory, which the search for "link/" checks.
    EXPECT_EQ(seen.count("f:logs/filelink"), 1u);
    for (const std::string& s : seen) EXPECT_EQ(s.find("link/"), std::string::npos) << s;

    // Removing the tree deletes the links themselves. Following one would destroy the file
    // outside.
    EXPECT_TRUE(HRemoveDirectory("logs", true));
    EXPECT_FALSE(HDirectoryExists("logs"));
    EXPECT_EQ(tmp_.Read("outside/precious"), "p");

    // A link named as the directory itself is not emptied either.
    ASSERT_EQ(::symlink((tmp_ / "outside").c_str(), "dirlink"), 0);
    EXPECT_FALSE(HRemoveDirectoryContents("dirlink"));
    EXPECT_EQ(tmp_.Read("outside/precious"), "p");
}

// The real mkdir, which the fakes below call. It must be set before a fake is installed; calling
// through HSys() from inside a fake would call the fake again without end.
int (*g_realMkdir)(const char*, mode_t);
int RefuseC(const char* path, mode_t mode) {
    std::string p(path);
    // The length is tested first, since size() - 2 would wrap round for a shorter path.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/c") == 0) {
        errno = EACCES;
        return -1;
    }
    return g_realMkdir(path, mode);
}

TEST_F(HFileSystemTest, MakeDirectoryCreatesParentsAndRollsBack) {
    EXPECT_TRUE(HMakeDirectory("a/b/c", true));
    EXPECT_TRUE(HDirectoryExists("a/b/c"));
    struct stat st;
    ASSERT_EQ(::stat("a/b", &st), 0);
    // The mask can only be read by setting it: the call installs 022 and returns the mask that
    // applied when a/b was made.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(::umask(022)));
    EXPECT_TRUE(HMakeDirectory("a/b/c", true));  // exists: true at once

    g_realMkdir = HSysDefaults().mkdir;
    HSys().mkdir = RefuseC;
    // x and x/y are created before x/y/c is refused, and both have to be gone again afterwards.
    EXPECT_FALSE(HMakeDirectory("x/y/c", true));
    EXPECT_FALSE(HDirectoryExists("x"));  // what was created went again
    // Rollback covers just what this call made: a/b/d goes, while a and a/b existed before and
    // stay.
    EXPECT_FALSE(HMakeDirectory("a/b/d/c", true));
    EXPECT_FALSE(HDirectoryExists("a/b/d"));
    EXPECT_TRUE(HDirectoryExists("a/b"));
    HSysReset();

    EXPECT_FALSE(HMakeDirectory("p/q", false));  // no parents
    EXPECT_TRUE(HMakeDirectory("p", false));
    EXPECT_FALSE(HMakeDirectory("", true));
}

// Another process makes the directory between the existence check and the
// mkdir: its mkdir wins and ours answers EEXIST.
int LoseRace(const char* path, mode_t mode) {
    // The directory really is created, yet the caller is told EEXIST, just as if another process
    // had been faster.
    g_realMkdir(path, mode);
    errno = EEXIST;
    return -1;
}

TEST_F(HFileSystemTest, MakeDirectoryCountsADirectoryMadeMeanwhileAsMade) {
    g_realMkdir = HSysDefaults().mkdir;
    HSys().mkdir = LoseRace;
    EXPECT_TRUE(HMakeDirectory("r", false));
    // With the fake in place each of the three levels meets the race, so the parents must tolerate
    // it as well as the last part.
    EXPECT_TRUE(HMakeDirectory("s/t/u", true));
    HSysReset();
    EXPECT_TRUE(HDirectoryExists("r"));
    EXPECT_TRUE(HDirectoryExists("s/t/u"));
    // A file in the way is no directory made meanwhile.
    ASSERT_EQ(0, std::system("touch v"));
    EXPECT_FALSE(HMakeDirectory("v", false));
    EXPECT_FALSE(HMakeDirectory("v/w", true));
}

TEST_F(HFileSystemTest, NewDirectoriesTakeTheAncestorsOwnerAsRoot) {
    // Only root may give a directory to another user, so without it the ownership can't be set up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    ::mkdir("owned", 0755);
    // Two different numbers are used so that swapping owner and group would show.
    ASSERT_EQ(::chown("owned", 1234, 2345), 0);
    // Two levels and a trailing slash: n2 must get the ids too, although its parent n1 is new
    // itself.
    ASSERT_TRUE(HMakeDirectory("owned/n1/n2/", true));
    ASSERT_TRUE(HMakeDirectory("owned/single", false));
    for (const char* p : {"owned/n1", "owned/n1/n2", "owned/single"}) {
        struct stat st;
        ASSERT_EQ(::stat(p, &st), 0);
        EXPECT_EQ(st.st_uid, 1234u) << p;
        EXPECT_EQ(st.st_gid, 2345u) << p;
    }
    EXPECT_TRUE(HMakeDirectory("bare", true));  // parent is the current directory
}

int g_removeCalls;
// Fails each time and counts its calls, which tells how many attempts a retry function really
// made.
int FailingRemove(const char*) {
    ++g_removeCalls;
    errno = EBUSY;
    return -1;
}

TEST_F(HFileSystemTest, CopyRenameRemove) {
    EXPECT_TRUE(HCopyFile("logs/a.log", "copy", false));
    EXPECT_EQ(tmp_.Read("copy"), "a");
    // The third argument forbids overwriting, so an existing target makes the copy fail. errno is
    // 0 then and doesn't explain the failure.
    EXPECT_FALSE(HCopyFile("logs/b.txt", "copy", true));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(HCopyFile("missing", "copy2", false));

    // A rename that fails leaves the target in place.
    EXPECT_FALSE(HRenameFile("missing", "copy", false));
    EXPECT_EQ(tmp_.Read("copy"), "a");
    EXPECT_TRUE(HRenameFile("logs/b.txt", "copy", false));
    EXPECT_EQ(tmp_.Read("copy"), "b");
    EXPECT_TRUE(HRenameFileRetry("copy", "copy3", false, 3, 1));

    // An empty directory in the way: removed without keepTarget, kept with
    // it; a directory holding a file is never removed.
    ASSERT_TRUE(HMakeDirectory("blocker", false));
    EXPECT_FALSE(HRenameFile("copy3", "blocker", true));
    EXPECT_TRUE(HDirectoryExists("blocker"));
    EXPECT_EQ(tmp_.Read("copy3"), "b");
    EXPECT_TRUE(HRenameFile("copy3", "blocker", false));
    EXPECT_EQ(tmp_.Read("blocker"), "b");
    ASSERT_TRUE(HMakeDirectory("full", false));
    tmp_.Write("full/kept", "k");
    EXPECT_FALSE(HRenameFile("blocker", "full", false));
    EXPECT_EQ(tmp_.Read("full/kept"), "k");
    EXPECT_TRUE(HRenameFile("blocker", "copy3", true));  // a file is replaced either way

    g_removeCalls = 0;
    HSys().remove = FailingRemove;
    EXPECT_FALSE(HRemoveFileRetry("copy3", 3, 1));
    EXPECT_EQ(g_removeCalls, 3);
    g_removeCalls = 0;
    // A count of 0 still makes one attempt.
    EXPECT_FALSE(HRemoveFileRetry("copy3", 0, 1));
    EXPECT_EQ(g_removeCalls, 1);
    // The real remove has to be back before the next lines, which delete the file for good and
    // then find it missing.
    HSysReset();
    EXPECT_TRUE(HRemoveFile("copy3"));
    EXPECT_FALSE(HRemoveFile("copy3"));

    EXPECT_TRUE(HSetFileTime("logs/a.log", 1000000));
    struct stat st;
    ASSERT_EQ(::stat("logs/a.log", &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000);
    EXPECT_FALSE(HRemoveDirectory("logs", false));  // not empty
    // The trailing slash is accepted, and true removes the contents first, which the call above
    // without it refused to do.
    EXPECT_TRUE(HRemoveDirectoryRetry("logs/", true, 2, 1));
    EXPECT_FALSE(HDirectoryExists("logs"));
}

}  // namespace
