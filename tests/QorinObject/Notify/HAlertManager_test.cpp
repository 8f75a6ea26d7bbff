// The alert-file queue: file items and their paths, the three queues and
// their order at commit, directory failures, whole-file writes, and the
// data system's slots that reach the queue.

#include "QorinObject/Notify/HAlertManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "NotifyTestSupport.h"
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
    item.AddPart("vesk5");
    item.AddPart("data");
    item.AddPart("notify");
    for (uint32_t user : users) item.AddUser(user);
    item.SetName(name);
    item.SetContent(content.data(), static_cast<int32_t>(content.size()));
}

void Queue(std::initializer_list<uint32_t> users, const char* name, const std::string& content) {
    HUniversalFileItem item;
    MakeItem(item, users, name, content);
    QueueAlertFile(item);
}

void QueueRemoval(std::initializer_list<uint32_t> users, const char* name) {
    HUniversalFileItem item;
    MakeItem(item, users, name, "");
    QueueAlertFileRemoval(item);
}

std::string UsersOf(const HUniversalFileItem& item) {
    std::string out;
    for (int32_t i = 0; i < item.GetUsers().GetSize(); ++i) {
        out += std::to_string(item.GetUsers().GetAt(i)) + " ";
    }
    return out;
}

using AlertManagerTest = NotifyTest;

TEST_F(AlertManagerTest, ItemOperations) {
    HUniversalFileItem item;
    for (uint32_t user : {7u, 9u, 7u, 3u}) item.AddUser(user);
    EXPECT_EQ(UsersOf(item), "7 9 3 ");
    item.RemoveUser(9);
    item.RemoveUser(42);
    EXPECT_EQ(UsersOf(item), "7 3 ");

    EXPECT_FALSE(item.SetContent(nullptr, 3));
    EXPECT_TRUE(item.SetContent("abc", 3));
    EXPECT_FALSE(item.SetContent("xyz", 0)) << "the old content stays";
    EXPECT_EQ(std::string(item.GetContent(), item.GetContentSize()), "abc");

    HString path;
    EXPECT_FALSE(item.BuildDirectoryPath(path, false)) << "no parts";
    item.AddPart("a");
    item.AddNumberPart(-5);
    item.AddPart("b");
    item.RemoveLastPart();
    EXPECT_FALSE(item.BuildFilePath(path, false)) << "no name";
    item.SetName("f.msg");
    ASSERT_TRUE(item.BuildFilePath(path, false));
    EXPECT_EQ(std::string(path.GetText()), root_ + "/a/-5/f.msg");
    ASSERT_TRUE(item.BuildDirectoryPath(path, false));
    EXPECT_EQ(std::string(path.GetText()), root_ + "/a/-5/");
    item.SetPrefix("pre");
    ASSERT_TRUE(item.BuildFilePath(path, false));
    EXPECT_EQ(std::string(path.GetText()), root_ + "/pre/a/-5/f.msg");
    EXPECT_FALSE(fs::exists(root_ + "/pre")) << "nothing made without asking";
    ASSERT_TRUE(item.BuildDirectoryPath(path, true));
    EXPECT_TRUE(fs::is_directory(root_ + "/pre/a/-5"));

    // Assignment copies everything; content is emptied when the other has none.
    HUniversalFileItem copy;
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
        EXPECT_FALSE(item.BuildFilePath(path, true)) << c.part << " " << c.name;
    }
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(AlertManagerTest, QueueMakesDirectoriesAtOnceAndCommitWritesEachUser) {
    Queue({3, 5}, "ra-Library-5-12.msg", "one\ntwo\n");
    EXPECT_TRUE(fs::is_directory(NotifyPath(3))) << "made while queued";
    EXPECT_TRUE(fs::is_directory(NotifyPath(5)));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status;
    ASSERT_EQ(::stat(NotifyPath(3).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755 & ~mask);
    EXPECT_FALSE(fs::exists(NotifyPath(3, "ra-Library-5-12.msg"))) << "written at commit";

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
    QueueRemoval({7}, "w.msg");
    QueueRemoval({7}, "keep.msg");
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
    fs::create_directory_symlink(outside, NotifyPath(4).substr(0, NotifyPath(4).size() - 1));
    RemoveUserAlertDirectory(4);
    CommitAlertFiles();
    EXPECT_EQ(ReadAll(outside + "/precious"), "p");
}

TEST_F(AlertManagerTest, ADirectoryThatCannotBeMadeRaises14004) {
    fs::create_directories(root_ + "/vesk5/data");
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
    HProperty* argument = GetCGIArgs().Find("FailedToCreateName", nullptr);
    ASSERT_NE(argument, nullptr);
    EXPECT_STREQ(argument->value.GetText(), (root_ + "/vesk5/data/notify").c_str());
    EXPECT_EQ(GetAlertManager().GetWriteQueue().GetCount(), 1) << "the item stays queued";

    // The argument is replaced, not added twice; the commit skips the item.
    EXPECT_EQ(CodeOf([&] { QueueAlertFile(item); }), 14004);
    int found = 0;
    HPosition pos = GetCGIArgs().GetHeadPosition();
    while (pos != nullptr) {
        if (GetCGIArgs().GetNext(pos)->name.CompareNoCase("FailedToCreateName") == 0) ++found;
    }
    EXPECT_EQ(found, 1);
    CommitAlertFiles();
    EXPECT_EQ(ReadAll(root_ + "/vesk5/data/notify"), "a file in the directory's place");
}

TEST_F(AlertManagerTest, AFailedWriteLeavesNoPartialFileAndOthersGoOn) {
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
    QueueAlertFile(noUsers);
    HUniversalFileItem empty;
    MakeItem(empty, {2}, "e.msg", "");
    QueueAlertFile(empty);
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

TEST(AlertFileRegistration, FilledAtStartUp) {
    // The module fills the data system's slots from its static initialiser;
    // no test of this program clears them.
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    EXPECT_TRUE(static_cast<bool>(hooks.commitAlertFiles));
    EXPECT_TRUE(static_cast<bool>(hooks.removeUserAlertDirectory));
}

}  // namespace
