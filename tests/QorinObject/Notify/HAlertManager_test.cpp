// The alert-file queue: file items and their paths, the three queues and
// their order at commit, directory failures, whole-file writes, and the
// data system's slots that reach the queue.

#include "QorinObject/Notify/HAlertManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NotifyTestSupport.h"
#include "VESKTools/internal/HSysCalls.h"
#include "system/HQorinException.h"

namespace {

using notify_test::CodeOf;
using notify_test::NotifyTest;
using notify_test::ReadAll;
using notify_test::WriteAll;
namespace fs = std::filesystem;

// An alert item for the users with the name and content.
void MakeItem(HUniversalFileItem& item, std::initializer_list<uint32_t> users, const char* name,
              const std::string& content) {
    // The parts name the directory the users share, vesk5/data/notify. The user's own number is
    // not a part here: it is added for each user when the item is queued or committed.
    item.AddPart("vesk5");
    item.AddPart("data");
    item.AddPart("notify");
    for (uint32_t user : users) item.AddUser(user);
    item.SetName(name);
    item.SetContent(content.data(), static_cast<int32_t>(content.size()));
}

void Queue(std::initializer_list<uint32_t> users, const char* name, const std::string& content) {
    // The item ends with this function while the file is written only at the commit, so the queue
    // has to hold its own copy.
    HUniversalFileItem item;
    MakeItem(item, users, name, content);
    QueueAlertFile(item);
}

void QueueRemoval(std::initializer_list<uint32_t> users, const char* name) {
    HUniversalFileItem item;
    // A removal is found by its users and name alone, so the content stays empty.
    MakeItem(item, users, name, "");
    QueueAlertFileRemoval(item);
}

std::string UsersOf(const HUniversalFileItem& item) {
    std::string out;
    for (int32_t i = 0; i < item.GetUsers().GetSize(); ++i) {
        // Each number is followed by a space, the last one too, so users 7 and 3 give "7 3 ".
        out += std::to_string(item.GetUsers().GetAt(i)) + " ";
    }
    return out;
}

using AlertManagerTest = NotifyTest;

TEST_F(AlertManagerTest, ItemOperations) {
    HUniversalFileItem item;
    // The second 7 is dropped and the first keeps its place, so the order is that of first
    // arrival.
    for (uint32_t user : {7u, 9u, 7u, 3u}) item.AddUser(user);
    EXPECT_EQ(UsersOf(item), "7 9 3 ");
    item.RemoveUser(9);
    // Removing a user who is not listed changes nothing.
    item.RemoveUser(42);
    EXPECT_EQ(UsersOf(item), "7 3 ");

    EXPECT_FALSE(item.SetContent(nullptr, 3));
    EXPECT_TRUE(item.SetContent("abc", 3));
    EXPECT_FALSE(item.SetContent("xyz", 0)) << "the old content stays";
    EXPECT_EQ(std::string(item.GetContent(), item.GetContentSize()), "abc");

    HString path;
    EXPECT_FALSE(item.BuildDirectoryPath(path, false)) << "no parts";
    item.AddPart("a");
    // Number parts are signed: -5 becomes the directory "-5".
    item.AddNumberPart(-5);
    item.AddPart("b");
    // Takes "b" off again, which leaves a/-5. The walks over an item's users rely on this to add a
    // user's number and then drop it.
    item.RemoveLastPart();
    EXPECT_FALSE(item.BuildFilePath(path, false)) << "no name";
    item.SetName("f.msg");
    ASSERT_TRUE(item.BuildFilePath(path, false));
    EXPECT_EQ(std::string(path.GetText()), root_ + "/a/-5/f.msg");
    ASSERT_TRUE(item.BuildDirectoryPath(path, false));
    EXPECT_EQ(std::string(path.GetText()), root_ + "/a/-5/");
    // The prefix goes between the root and the first part, with a slash added where it has none.
    item.SetPrefix("pre");
    ASSERT_TRUE(item.BuildFilePath(path, false));
    EXPECT_EQ(std::string(path.GetText()), root_ + "/pre/a/-5/f.msg");
    EXPECT_FALSE(fs::exists(root_ + "/pre")) << "nothing made without asking";
    ASSERT_TRUE(item.BuildDirectoryPath(path, true));
    EXPECT_TRUE(fs::is_directory(root_ + "/pre/a/-5"));

    // Assignment copies everything; content is emptied when the other has none.
    HUniversalFileItem copy;
    // The copy starts with content and a part of its own, so the checks show that assignment
    // replaces them: two parts afterwards, not three.
    copy.SetContent("old", 3);
    copy.AddPart("gone");
    copy = item;
    EXPECT_STREQ(copy.GetName(), "f.msg");
    EXPECT_STREQ(copy.GetPrefix(), "pre");
    EXPECT_EQ(copy.GetParts().GetCount(), 2);
    EXPECT_EQ(UsersOf(copy), "7 3 ");
    EXPECT_EQ(std::string(copy.GetContent(), copy.GetContentSize()), "abc");
    HUniversalFileItem empty;
    copy.Assign(empty);
    EXPECT_EQ(copy.GetContentSize(), 0);
    EXPECT_EQ(copy.GetParts().GetCount(), 0);
    EXPECT_TRUE(copy.GetName().IsEmpty());
    copy.SetName("x");
    copy.ClearName();
    EXPECT_TRUE(copy.GetName().IsEmpty());

    HItems<HUniversalFileItem> items;
    // Shows that items can be made inside a list and filled there with Assign.
    items.NewItem()->Assign(item);
    EXPECT_EQ(items.GetCount(), 1);
}

TEST_F(AlertManagerTest, PathsNeverLeaveTheirDirectory) {
    struct Case {
        const char* part;
        const char* name;
    };
    const Case cases[] = {
        {"..", "f.msg"}, {".", "f.msg"}, {"", "f.msg"},  {"a/b", "f.msg"},
        {"ok", ".."},    {"ok", "."},    {"ok", "../f"}, {"ok", "a/b"},
    };
    for (const Case& c : cases) {
        HUniversalFileItem item;
        item.AddPart(c.part);
        item.SetName(c.name);
        HString path;
        // Directories are asked for with true on purpose. The name must be checked before anything
        // is made: for the part "ok" with the name "..", a late check would leave an "ok"
        // directory and fail the test for an empty root below.
        EXPECT_FALSE(item.BuildFilePath(path, true)) << c.part << " " << c.name;
    }
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(AlertManagerTest, QueueMakesDirectoriesAtOnceAndCommitWritesEachUser) {
    Queue({3, 5}, "ra-Library-5-12.msg", "one\ntwo\n");
    EXPECT_TRUE(fs::is_directory(NotifyPath(3))) << "made while queued";
    EXPECT_TRUE(fs::is_directory(NotifyPath(5)));
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The
    // expected mode follows from it: a mask of 022 leaves 0755, one of 027 leaves 0750.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status;
    ASSERT_EQ(::stat(NotifyPath(3).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755 & ~mask);
    EXPECT_FALSE(fs::exists(NotifyPath(3, "ra-Library-5-12.msg"))) << "written at commit";

    // The queueing made only the directories. The commit writes the one queued item once for each
    // of its users.
    CommitAlertFiles();
    EXPECT_EQ(ReadAll(NotifyPath(3, "ra-Library-5-12.msg")), "one\ntwo\n");
    EXPECT_EQ(ReadAll(NotifyPath(5, "ra-Library-5-12.msg")), "one\ntwo\n");
    // No temporary file is left beside them.
    EXPECT_EQ(Listing(3), "ra-Library-5-12.msg\n");
    EXPECT_EQ(Listing(5), "ra-Library-5-12.msg\n");
}

TEST_F(AlertManagerTest, AnEmptyCommitTouchesNothing) {
    CommitAlertFiles();
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(AlertManagerTest, CommitOrderAndQueuesAppliedOnce) {
    // A later write of the same name wins.
    Queue({7}, "m.msg", "first\n");
    // Both writes stay in the queue and are applied in the order they came, so the second content
    // replaces the first.
    Queue({7}, "m.msg", "second\n");
    Queue({7}, "keep.msg", "k\n");
    CommitAlertFiles();
    EXPECT_EQ(ReadAll(NotifyPath(7, "m.msg")), "second\n");

    // The second commit re-applies nothing: a file the import removed
    // meanwhile is not made again.
    fs::remove(NotifyPath(7, "m.msg"));
    CommitAlertFiles();
    EXPECT_EQ(Listing(7), "keep.msg\n");
    EXPECT_EQ(GetAlertManager().GetWriteQueue().GetCount(), 0);

    // A removal queued after a write of the same name removes it in the same
    // commit; a removal queued between commits removes the written file.
    Queue({7}, "w.msg", "w\n");
    // Removals are applied after the writes. In the other order "w.msg" would be written last and
    // stay.
    QueueRemoval({7}, "w.msg");
    QueueRemoval({7}, "keep.msg");
    // Removing a file that was not there must not stop the commit.
    QueueRemoval({7}, "never-there.msg");
    CommitAlertFiles();
    EXPECT_EQ(Listing(7), "");

    // A write and the user's directory removal in one commit: no directory.
    Queue({7, 8}, "late.msg", "x\n");
    RemoveUserAlertDirectory(7);
    CommitAlertFiles();
    EXPECT_FALSE(fs::exists(NotifyPath(7)));
    EXPECT_EQ(Listing(8), "late.msg\n");
    // Removing a directory that is not there does nothing.
    RemoveUserAlertDirectory(4);
    CommitAlertFiles();
    EXPECT_EQ(Listing(8), "late.msg\n");
}

TEST_F(AlertManagerTest, DirectoryRemovalDoesNotFollowALink) {
    const std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    WriteAll(outside + "/precious", "p");
    fs::create_directories(root_ + "/vesk5/data/notify");
    // NotifyPath ends with a slash, which a link's own name cannot have, so the last character is
    // cut off. User 4's directory is now a link to a directory outside the alert tree.
    fs::create_directory_symlink(outside, NotifyPath(4).substr(0, NotifyPath(4).size() - 1));
    RemoveUserAlertDirectory(4);
    CommitAlertFiles();
    // The file behind the link must survive. Following the link would empty a directory that does
    // not belong to the user.
    EXPECT_EQ(ReadAll(outside + "/precious"), "p");
}

TEST_F(AlertManagerTest, ADirectoryThatCannotBeMadeRaises14004) {
    fs::create_directories(root_ + "/vesk5/data");
    // A plain file where the shared directory should be makes every attempt to create that
    // directory fail.
    WriteAll(root_ + "/vesk5/data/notify", "a file in the directory's place");
    HUniversalFileItem item;
    MakeItem(item, {7}, "f.msg", "x\n");
    int32_t code = 0;
    try {
        QueueAlertFile(item);
    } catch (const HQorinException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 14004);
    // The argument names the first directory that could not be made, here the shared one, and not
    // user 7's directory below it.
    HProperty* argument = GetCGIArgs().Find("FailedToCreateName", nullptr);
    ASSERT_NE(argument, nullptr);
    EXPECT_STREQ(argument->value.GetText(), (root_ + "/vesk5/data/notify").c_str());
    EXPECT_EQ(GetAlertManager().GetWriteQueue().GetCount(), 1) << "the item stays queued";

    // The argument is replaced, not added twice; the commit skips the item.
    EXPECT_EQ(CodeOf([&] { QueueAlertFile(item); }), 14004);
    // Find would answer one entry even if there were two, so the entries are counted by walking
    // the list.
    int found = 0;
    HPosition pos = GetCGIArgs().GetHeadPosition();
    while (pos != nullptr) {
        if (GetCGIArgs().GetNext(pos)->name.CompareNoCase("FailedToCreateName") == 0) ++found;
    }
    EXPECT_EQ(found, 1);
    // The commit must not raise for the queued items whose directory is still blocked, and it must
    // leave the file in the way as it was.
    CommitAlertFiles();
    EXPECT_EQ(ReadAll(root_ + "/vesk5/data/notify"), "a file in the directory's place");
}

TEST_F(AlertManagerTest, AFailedWriteLeavesNoPartialFileAndOthersGoOn) {
    // User 7 comes first, so the file written for user 9 shows that the commit goes on after a
    // failure.
    Queue({7, 9}, "f.msg", "content\n");
    // For user 7 a non-empty directory stands under the file's name.
    fs::create_directories(NotifyPath(7, "f.msg"));
    WriteAll(NotifyPath(7, "f.msg/inside"), "i");
    CommitAlertFiles();
    EXPECT_EQ(ReadAll(NotifyPath(9, "f.msg")), "content\n");
    EXPECT_EQ(Listing(7), "f.msg\n") << "no temporary file left";
    EXPECT_EQ(ReadAll(NotifyPath(7, "f.msg/inside")), "i");
}

TEST_F(AlertManagerTest, ItemsWithoutUsersOrContent) {
    HUniversalFileItem noUsers;
    MakeItem(noUsers, {}, "n.msg", "x");
    // An item without users is accepted but has no directory to write to, so it leaves no file.
    QueueAlertFile(noUsers);
    HUniversalFileItem empty;
    MakeItem(empty, {2}, "e.msg", "");
    QueueAlertFile(empty);
    // The write and the removal steps are called one by one here, where other tests run them
    // together through the commit. Empty content still makes a file, of zero bytes.
    WriteAlertFiles();
    EXPECT_EQ(Listing(2), "e.msg\n");
    EXPECT_EQ(ReadAll(NotifyPath(2, "e.msg")), "");
    QueueRemoval({2}, "e.msg");
    RemoveAlertFiles();
    EXPECT_EQ(Listing(2), "");
}

TEST_F(AlertManagerTest, ManagerAnswersNoObjects) {
    for (const char* name : {"", "Files", "Commit", "x"}) {
        EXPECT_EQ(GetAlertManager().GetObject(name), nullptr);
    }
    EXPECT_EQ(GetAlertManager().GetObject(nullptr), nullptr);
    EXPECT_EQ(GetAlertManager().GetState(), 0);
}

// The walk the manager made before the directories shared by an item's
// users were made once per item: every user's whole path, then its file.
// Answers the path of the first directory that could not be made, or "";
// the queueing stopped there, the commit went on with the next user.
std::string WalkEachUserWhole(HUniversalFileItem& item, bool stopAtFailure,
                              const std::function<void(uint32_t)>& each) {
    // Only the first failure is kept, because that is the directory the raised error has to name.
    std::string failed;
    const HDWordArray& users = item.GetUsers();
    for (int32_t i = 0; i < users.GetSize(); ++i) {
        // The number is cast to a signed one, so user 4294967295 gets the directory "-1". The
        // cases below include that user.
        item.AddNumberPart(static_cast<int32_t>(users.GetAt(i)));
        HString path;
        const bool made = item.BuildDirectoryPath(path, true);
        // The user's number is dropped before the callback runs and before the next user.
        // Otherwise users 3 and 5 would end up in notify/3/5.
        item.RemoveLastPart();
        if (made) each(users.GetAt(i));
        // When the directory cannot be made, the path holds the one that failed, not the whole
        // path asked for.
        if (!made && failed.empty()) failed = path.GetText();
        if (!made && stopAtFailure) break;
    }
    return failed;
}

// What the old queue, commit and removal left: the failing directory of the
// queueing, then every file written or removed per user.
std::string OldQueue(HUniversalFileItem& item) {
    // Queueing only makes directories, so there is nothing to do for each user. Stopping at the
    // first failure matches the exception that ends QueueAlertFile.
    return WalkEachUserWhole(item, true, [](uint32_t) {});
}

void OldWrite(HUniversalFileItem& item) {
    // Passes false, so a user whose directory cannot be made is skipped and the next one still
    // gets the file.
    WalkEachUserWhole(item, false, [&](uint32_t user) {
        item.AddNumberPart(static_cast<int32_t>(user));
        HString path;
        // The walk has already made the directory, so none is asked for here. A name such as ".."
        // builds no path and nothing is written.
        if (item.BuildFilePath(path, false)) {
            WriteAll(path.GetText(), std::string(item.GetContent(), item.GetContentSize()));
        }
        item.RemoveLastPart();
    });
}

void OldRemove(HUniversalFileItem& item) {
    const HDWordArray& users = item.GetUsers();
    for (int32_t i = 0; i < users.GetSize(); ++i) {
        item.AddNumberPart(static_cast<int32_t>(users.GetAt(i)));
        HString path;
        // True makes missing directories even though the file is then removed, and the trees
        // compared below include them. A file that is not there is ignored.
        if (item.BuildFilePath(path, true)) ::remove(path.GetText());
        item.RemoveLastPart();
    }
}

// Every entry under the directory, relative to it: a directory with its
// mode, a file with its bytes.
std::map<std::string, std::string> Tree(const std::string& directory) {
    // The map sorts by relative path, so two trees compare equal whatever order the file system
    // lists them in, and in spite of their different roots.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        struct stat status;
        ::lstat(entry.path().c_str(), &status);
        tree[fs::relative(entry.path(), directory).string()] =
            S_ISDIR(status.st_mode) ? "directory " + std::to_string(status.st_mode)
                                    : "file " + ReadAll(entry.path().string());
    }
    return tree;
}

struct SharedDirectoryCase {
    const char* title;
    const char* prefix;
    std::vector<std::string> parts;
    std::vector<uint32_t> users;
    const char* name;
    // Set up before the queueing, and between the queueing and the commit.
    std::function<void(const std::string& root)> before;
    // Runs twice for each tree: before the write and again before the removal, so both steps meet
    // the same loss of directories.
    std::function<void(const std::string& root)> between;
};

TEST_F(AlertManagerTest, SharedDirectoriesMadeOnceLeaveWhatTheWholeWalkPerUserLeft) {
    const auto none = [](const std::string&) {};
    std::vector<uint32_t> many;
    // 61 is prime, so the users are the numbers 1 to 60, each once, in mixed order: 7, 14 and so
    // on to 56, then 2.
    for (uint32_t user = 1; user <= 60; ++user) many.push_back(user * 7 % 61);
    const SharedDirectoryCase cases[] = {
        {"fresh tree", "", {"vesk5", "data", "notify"}, many, "c-Message-9-4.msg", none, none},
        {"prefix with and without its slash", "pre/", {"a", "b"}, {3, 5, 3}, "f.msg", none, none},
        {"prefix", "pre", {"a"}, {4294967295u, 0, 12}, "f.msg", none, none},
        {"some users' directories exist",
         "",
         {"vesk5", "data", "notify"},
         {3, 4, 5, 6},
         "f.msg",
         [](const std::string& root) { fs::create_directories(root + "/vesk5/data/notify/4"); },
         none},
        {"a user's directory is a file",
         "",
         {"vesk5", "data", "notify"},
         {3, 9, 5},
         "f.msg",
         [](const std::string& root) {
             // User 9 stands second in the list. Queueing stops there, yet the commit still has to
             // make a directory and a file for user 5.
             fs::create_directories(root + "/vesk5/data/notify");
             WriteAll(root + "/vesk5/data/notify/9", "in the way");
         },
         none},
        {"a shared directory is a file",
         "",
         {"vesk5", "data", "notify"},
         {3, 5},
         "f.msg",
         [](const std::string& root) {
             fs::create_directories(root + "/vesk5");
             WriteAll(root + "/vesk5/data", "in the way");
         },
         none},
        {"a shared part leaves its directory",
         "",
         {"vesk5", "..", "notify"},
         {3},
         "f.msg",
         none,
         none},
        {"shared directories removed before the commit",
         "",
         {"vesk5", "data", "notify"},
         {3, 5, 8},
         "f.msg",
         none,
         [](const std::string& root) { fs::remove_all(root + "/vesk5/data"); }},
        {"a user's directory removed before the commit",
         "",
         {"vesk5", "data", "notify"},
         {3, 5},
         "f.msg",
         none,
         [](const std::string& root) { fs::remove_all(root + "/vesk5/data/notify/5"); }},
        {"a name that builds no file", "", {"vesk5", "data", "notify"}, {3, 5}, "..", none, none},
    };
    for (const SharedDirectoryCase& c : cases) {
        SCOPED_TRACE(c.title);
        HUniversalFileItem item;
        item.SetPrefix(c.prefix);
        for (const std::string& part : c.parts) item.AddPart(part.c_str());
        for (uint32_t user : c.users) item.AddUser(user);
        item.SetName(c.name);
        item.SetContent("create\nMessage\n", 15);

        // The same item goes through the plain walk under one root and through the alert queue
        // under the other. Both start empty and get the same preparation, so a difference in the
        // trees comes from the code and not from the setup.
        const std::string oldRoot = root_ + "/old";
        const std::string newRoot = root_ + "/new";
        fs::remove_all(oldRoot);
        fs::remove_all(newRoot);
        fs::create_directories(oldRoot);
        fs::create_directories(newRoot);
        c.before(oldRoot);
        c.before(newRoot);

        // Paths are built from this root, so it has to be switched before each step that belongs
        // to the other tree.
        RootDirectory() = (oldRoot + "/").c_str();
        const std::string oldFailed = OldQueue(item);
        c.between(oldRoot);
        OldWrite(item);

        RootDirectory() = (newRoot + "/").c_str();
        // The argument outlives a case. Without this a case that succeeds would find the name left
        // by an earlier failure.
        GetCGIArgs().RemoveAll();
        const int32_t code = CodeOf([&] { QueueAlertFile(item); });
        HProperty* failed = GetCGIArgs().Find("FailedToCreateName", nullptr);
        EXPECT_EQ(code, oldFailed.empty() ? 0 : 14004);
        // The expected path is the reference walk's failing directory with its root exchanged:
        // /old/vesk5/data becomes /new/vesk5/data.
        EXPECT_EQ(failed != nullptr ? std::string(failed->value.GetText()) : "",
                  oldFailed.empty() ? "" : newRoot + oldFailed.substr(oldRoot.size()));
        c.between(newRoot);
        // Runs even when queueing raised, because the item stays queued and the other users must
        // still get their files.
        WriteAlertFiles();
        EXPECT_EQ(Tree(newRoot), Tree(oldRoot));

        // The removal makes the same directories and removes the same files,
        // also where directories went away again since the commit.
        c.between(oldRoot);
        c.between(newRoot);
        RootDirectory() = (oldRoot + "/").c_str();
        OldRemove(item);
        RootDirectory() = (newRoot + "/").c_str();
        QueueAlertFileRemoval(item);
        RemoveAlertFiles();
        EXPECT_EQ(Tree(newRoot), Tree(oldRoot));
    }
}

// The shared directories taken away by another process after user 5's
// directory is made and before the next user's.
std::string g_sharedToTake;
int MakeThenTakeShared(const char* path, mode_t mode) {
    // The real call comes first, so the directories are taken only after user 5's directory has
    // really been made.
    const int made = HSysDefaults().mkdir(path, mode);
    if (made == 0 && !g_sharedToTake.empty() && std::string(path).ends_with("/notify/5")) {
        fs::remove_all(g_sharedToTake);
        // Clearing the path makes this happen once. Otherwise making notify/5 again would take the
        // directories away a second time. The test also reads the empty string as proof that it
        // happened.
        g_sharedToTake.clear();
    }
    return made;
}

TEST_F(AlertManagerTest, SharedDirectoriesTakenAwayBetweenUsersAreMadeAgain) {
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "at the commit" : "while queued");
        fs::remove_all(root_ + "/vesk5");
        HUniversalFileItem item;
        MakeItem(item, {3, 4, 5, 6, 7}, "f.msg", "x\n");
        if (!atCommit) {
            // In this round the directories vanish during queueing, after those of 3, 4 and 5 are
            // made, so users 6 and 7 need the shared ones made again.
            g_sharedToTake = root_ + "/vesk5/data/notify";
            HSys().mkdir = MakeThenTakeShared;
        }
        const int32_t code = CodeOf([&] { QueueAlertFile(item); });
        if (atCommit) {
            // Queueing has already made user 5's directory. It is removed so that the commit has
            // to call mkdir for it, which is what sets off the replacement.
            fs::remove_all(root_ + "/vesk5/data/notify/5");
            g_sharedToTake = root_ + "/vesk5/data/notify";
            HSys().mkdir = MakeThenTakeShared;
        }
        WriteAlertFiles();
        // The system calls are restored before the checks, so a failing check cannot leave the
        // replacement in place for later tests.
        HSysReset();
        // The users after user 5 still get their directories and files, as
        // the whole walk per user made them.
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(g_sharedToTake.empty()) << "the directories were taken";
        // Only the users after 5 are checked. In the commit round the files already written for 3
        // and 4 go away with the shared directory.
        EXPECT_EQ(Listing(6), "f.msg\n");
        EXPECT_EQ(Listing(7), "f.msg\n");
    }
}

TEST_F(AlertManagerTest, AddUsersListsWhatAddUserOneByOneLists) {
    const std::vector<std::vector<uint32_t>> lists = {
        {}, {7}, {7, 7, 7}, {9, 3, 9, 1, 3, 0, 0, 4294967295u}, {5, 6, 7, 8}};
    for (const auto& first : lists) {
        // Each list is added after each other one and after itself, 25 pairs, so doubles are met
        // both within one call and against users already there. The fourth list alone gives 9 3 1
        // 0 4294967295: zero and the largest number count as ordinary users.
        for (const auto& second : lists) {
            HUniversalFileItem one;
            HUniversalFileItem bulk;
            HDWordArray firstIDs;
            HDWordArray secondIDs;
            for (uint32_t id : first) one.AddUser(id), firstIDs.Add(id);
            for (uint32_t id : second) one.AddUser(id), secondIDs.Add(id);
            bulk.AddUsers(firstIDs);
            bulk.AddUsers(secondIDs);
            EXPECT_EQ(UsersOf(bulk), UsersOf(one));
        }
    }
}

TEST(AlertFileRegistration, FilledAtStartUp) {
    // The module fills the data system's slots from its static initialiser;
    // no test of this program clears them.
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    EXPECT_TRUE(static_cast<bool>(hooks.commitAlertFiles));
    EXPECT_TRUE(static_cast<bool>(hooks.removeUserAlertDirectory));
}

}  // namespace
