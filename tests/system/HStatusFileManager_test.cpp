// The status-file store: queues applied at commit, path safety, listings and
// the name parsers.

#include "system/HStatusFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "SystemTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the manager against a real directory tree below the installation root that the base fixture
// prepares. Tests queue work or ask for a listing with path parts relative to that tree, then look
// at the disk through the helpers here, which build their paths from the same base. Queueing
// changes nothing on disk, so a test that expects a change has to call Commit first.
class StatusFileTest : public system_test::InstallationTest {
protected:
    // The base must run first, because files_ is built from the root_ it sets up.
    void SetUp() override {
        InstallationTest::SetUp();
        // A fatal assertion in the base's SetUp only leaves that function, so without this check
        // the directories would be made under a root that was not prepared.
        if (HasFatalFailure()) return;
        files_ = root_ + "/vesk5/file";
        fs::create_directories(files_);
    }

    std::string Path(const std::string& relative) const { return files_ + "/" + relative; }
    // Makes the missing parent directories, then writes the file. An existing file is truncated,
    // so its old content is replaced rather than added to.
    void Touch(const std::string& relative, const std::string& content = "") const {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative)) << content;
    }
    // A missing file and an empty one both read as "", so a test that must tell them apart needs
    // content that is not empty.
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string files_;
};

HValue Text(const char* text) {
    HValue value;
    value.SetCString(text);
    return value;
}

TEST_F(StatusFileTest, NothingHappensBeforeCommit) {
    HStatusFileManager manager;
    manager.AddCreateFile("TimeCard", 5, "20240101090000.1");
    // The file is put on disk after the creation is queued and before the commit, so the checks on
    // both sides of Commit see one pending creation and one pending removal.
    Touch("TimeCard/5/old");
    manager.AddRemoveFile("TimeCard", 5, "old");
    EXPECT_FALSE(fs::exists(Path("TimeCard/5/20240101090000.1")));
    EXPECT_TRUE(fs::exists(Path("TimeCard/5/old")));
    manager.Commit();
    EXPECT_TRUE(fs::exists(Path("TimeCard/5/20240101090000.1")));
    EXPECT_FALSE(fs::exists(Path("TimeCard/5/old")));
    // A status file carries its information in its name and place; the commit makes it with no
    // content.
    EXPECT_EQ(fs::file_size(Path("TimeCard/5/20240101090000.1")), 0u);
}

TEST_F(StatusFileTest, RemovalsComeBeforeCreations) {
    HStatusFileManager manager;
    // Queued in the "wrong" order on purpose: the removal still runs first.
    manager.AddCreateFile("Where", 7, "20240101090000.3");
    // The same path stands in both queues. If creations ran first, they would find the file
    // touched below and leave it alone, and the removal would then delete it, so the final check
    // would fail.
    manager.AddRemoveFile("Where", 7, "20240101090000.3");
    manager.AddCreateFile("Where", 7, "20240101090000.3");
    Touch("Where/7/20240101090000.3");
    manager.Commit();
    EXPECT_TRUE(fs::exists(Path("Where/7/20240101090000.3")));

    // A directory removal runs before the creations too.
    HStatusFileManager second;
    // A second manager starts with empty queues, so the first one's items are not applied again
    // here.
    second.AddCreateFile("Where", 7, "new");
    second.AddRemoveDirectory("Where", HValue(), 7, 0);
    second.Commit();
    // The tree "Where/7" goes first and takes the old file with it; the creation then has to make
    // the directory again before it can place "new".
    EXPECT_TRUE(fs::exists(Path("Where/7/new")));
    EXPECT_FALSE(fs::exists(Path("Where/7/20240101090000.3")));
}

TEST_F(StatusFileTest, CreationLeavesExistingFilesAlone) {
    Touch("Message/3/12", "kept");
    HStatusFileManager manager;
    manager.AddCreateFile("Message", 3, "12");
    // Queued twice on purpose: duplicates are not merged, which the count of 2 below shows, and
    // the second creation meets an existing file without raising.
    manager.AddCreateFile("Message", 3, "12");
    manager.Commit();
    EXPECT_EQ(Read("Message/3/12"), "kept");
    // The queues stay: a second commit does the same again.
    EXPECT_EQ(manager.GetCreateQueue().GetCount(), 2);
    manager.Commit();
    EXPECT_EQ(Read("Message/3/12"), "kept");
}

TEST_F(StatusFileTest, ComponentsOfTheQueueingForms) {
    HStatusFileManager manager;
    // The ID 0 adds no component, so the file lies directly under "TimeCard" and not under
    // "TimeCard/0".
    manager.AddCreateFile("TimeCard", 0, "20240229235959.1");
    // The value comes between the type and the IDs. The first ID is 0 and drops out, the second
    // stays, which gives "Msg", "abc", "9".
    manager.AddCreateFileByValue("Msg", Text("abc"), 0, 9);
    // The empty value adds no component, but the trailing 0 of a directory removal stays as the
    // text "0", unlike the zero IDs in the two file forms above.
    manager.AddRemoveDirectory("TimeCard", HValue(), 42, 0);
    // Puts a "|" before each component, so an empty component would show up as two bars in a row
    // instead of vanishing.
    auto components = [](HServerFileItem* item) {
        std::string joined;
        HPosition pos = item->GetComponents().GetHeadPosition();
        while (pos != nullptr) {
            joined += "|";
            joined += item->GetComponents().GetNext(pos).GetText();
        }
        return joined;
    };
    HPosition pos = manager.GetCreateQueue().GetHeadPosition();
    // GetNext returns the item at pos and moves pos on, so the two calls on this queue read the
    // first and then the second item. Swapping them would swap the expected texts.
    EXPECT_EQ(components(manager.GetCreateQueue().GetNext(pos)), "|TimeCard|20240229235959.1")
        << "a zero ID is left out";
    EXPECT_EQ(components(manager.GetCreateQueue().GetNext(pos)), "|Msg|abc|9");
    pos = manager.GetRemoveTreeQueue().GetHeadPosition();
    EXPECT_EQ(components(manager.GetRemoveTreeQueue().GetNext(pos)), "|TimeCard|42|0");
}

TEST_F(StatusFileTest, RemovingAUserDirectoryKeepsTheOthers) {
    Touch("TimeCard/42/a");
    // A nested file shows that the removal goes down through subdirectories; a plain directory
    // removal would fail on a tree that is not empty.
    Touch("TimeCard/42/sub/b");
    Touch("TimeCard/43/c");
    HStatusFileManager manager;
    manager.AddRemoveDirectory("TimeCard", HValue(), 42, 0);
    manager.Commit();
    EXPECT_FALSE(fs::exists(Path("TimeCard/42")));
    EXPECT_TRUE(fs::exists(Path("TimeCard/43/c")));
}

TEST_F(StatusFileTest, UnsafeComponentsAreRefusedAndQueueNothing) {
    // Both slash kinds are refused, and so is ".." anywhere in the text: "x..y" could not climb
    // out of the directory, yet it is rejected like "..".
    const char* bad[] = {"..", ".", "a/b", "a\\b", "x..y", "../etc"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // A new manager for each text, so the zero counts at the end speak for this text alone.
        HStatusFileManager manager;
        EXPECT_THROW(manager.AddCreateFile("Message", 1, text), HInvalidArgumentException);
        EXPECT_THROW(manager.AddRemoveFileByValue("Message", Text(text), 1, 0),
                     HInvalidArgumentException);
        // Here the bad text is the first component, so the check has to cover the type name as
        // well as the file name.
        EXPECT_THROW(manager.AddRemoveDirectory(text, HValue(), 5, 0), HInvalidArgumentException);
        HStringList list;
        list.AddTailChars("Message");
        list.AddTailChars(text);
        EXPECT_THROW(manager.AddRemovePath(list), HInvalidArgumentException);
        // The check has to come before the item is queued. An exception thrown after queueing
        // would leave the refused path waiting for a later Commit.
        EXPECT_EQ(manager.GetCreateQueue().GetCount(), 0);
        EXPECT_EQ(manager.GetRemoveQueue().GetCount(), 0);
        EXPECT_EQ(manager.GetRemoveTreeQueue().GetCount(), 0);
    }
    // An empty component in a list would shorten the path.
    HStatusFileManager manager;
    // With the empty part dropped, the list would name "TimeCard" itself, and the removal would
    // take the whole store instead of one entry in it.
    HStringList list;
    list.AddTailChars("TimeCard");
    list.AddTailChars("");
    EXPECT_THROW(manager.AddRemoveDirectoryPath(list), HInvalidArgumentException);
}

// The remove queue, each item's components joined with a "/" after each.
std::vector<std::string> QueuedPaths(HStatusFileManager& manager) {
    std::vector<std::string> paths;
    // An empty queue gives a null head position, so the loop is skipped and the result is an empty
    // vector.
    HPosition pos = manager.GetRemoveQueue().GetHeadPosition();
    while (pos != nullptr) {
        const HStringList& components = manager.GetRemoveQueue().GetNext(pos)->GetComponents();
        // The slash after each part keeps empty parts visible: "Message" and "" give "Message//",
        // while "Message" alone gives "Message/".
        std::string path;
        HPosition part = components.GetHeadPosition();
        while (part != nullptr) path += std::string(components.GetNext(part).GetText()) + "/";
        paths.push_back(path);
    }
    return paths;
}

// Removals of one directory's files queue what AddRemovePath of the
// directory and each name queues, and refuse what it refuses, in a safe
// directory and in one with an unsafe or empty component.
TEST_F(StatusFileTest, DirectoryRemovalsQueueAsRemovalPaths) {
    // One directory that is accepted, one with "..", and one with an empty part. The last two
    // check that a bad directory has the same effect whichever way the removal is queued.
    const std::vector<std::vector<const char*>> directories = {
        {"Message", "Confirmed", "3", "57"}, {"Message", "..", "57"}, {"Message", ""}};
    // Good and bad names alternate, so a refused name in the middle must not disturb the names
    // queued after it.
    const char* names[] = {"7.20240102123456", "a\\b", "..x", ".", "", "8", "x..", "9"};
    for (const auto& parts : directories) {
        HStringList directory;
        for (const char* part : parts) directory.AddTailChars(part);
        HStatusFileManager one, many;
        // Built outside the try blocks below, so a bad directory must not raise here. The refusal
        // is expected from Add, name by name, as AddRemovePath gives it.
        HStatusFileManager::DirectoryRemovals removals(many, directory);
        for (const char* name : names) {
            HStringList path;
            // The path is built anew for each name, since the directory list is used again for the
            // next one.
            path.Append(&directory);
            path.AddTailChars(name);
            bool refusedOne = false, refusedMany = false;
            try {
                one.AddRemovePath(path);
            } catch (const HInvalidArgumentException&) {
                refusedOne = true;
            }
            try {
                removals.Add(name);
            } catch (const HInvalidArgumentException&) {
                refusedMany = true;
            }
            EXPECT_EQ(refusedMany, refusedOne) << parts[1] << " " << name;
        }
        // Comparing the vectors checks the order of the queue as well as its content.
        EXPECT_EQ(QueuedPaths(many), QueuedPaths(one)) << parts[1];
    }
}

// A seeded run of removals of one directory's files, queued once through
// DirectoryRemovals and once through AddRemovePath of the directory and each
// name, with other removals between them: the same refusals, the same files
// left after commit (committed before and after the paths are read), the
// same queue. The batch outlives its directory list and its DirectoryRemovals,
// a queue dropped in the middle of a batch takes the later names only, and
// long names fill several blocks of the shared storage.
TEST_F(StatusFileTest, DirectoryRemovalsCommitAsRemovalPaths) {
    // Lists what remains in one directory. Directories get a trailing "/" so that one cannot pass
    // for a file of the same name, and the names are sorted because directory iteration has no
    // fixed order. The directory itself must still exist, as the iterator throws otherwise.
    auto left = [&](const std::string& relative) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(relative))) {
            names.push_back(entry.path().filename().string() +
                            (entry.is_directory() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const char* odd[] = {"..", ".", "a/b", "a\\b", "x..y", "", "sub", ".hidden", "a.b"};
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        // With a fixed seed a failing run can be repeated; the sequence itself depends on the C
        // library's rand.
        std::srand(seed);
        // Two copies of one tree, one per path under test.
        const std::string tree[] = {"Ref" + std::to_string(seed), "New" + std::to_string(seed)};
        std::vector<std::string> names;
        for (int i = 0; i < 700; ++i) {
            std::string name;
            // One name in ten comes from the odd list, one in ten is long, one in ten sits near
            // the storage limit, and the other seven are ordinary status names.
            const int kind = std::rand() % 10;
            if (kind == 0) {
                name = odd[std::rand() % (sizeof(odd) / sizeof(odd[0]))];
            } else if (kind == 1) {
                // 100 to 249 letters plus up to three digits of i make at most 252 characters,
                // which still fits the usual limit of 255 bytes for a file name.
                name = std::string(100 + std::rand() % 150, 'n') + std::to_string(i);
            } else if (kind == 2) {
                // Around the longest name an item holds itself.
                name = std::to_string(100000 + i) + std::string(15 + std::rand() % 6, '1');
            } else {
                name = std::to_string(1000 + i) + ".20240102123456";
            }
            names.push_back(name);
            // About one name in four is not created here, so the commit also meets removals of
            // files that may not exist.
            const bool exists = std::rand() % 4 != 0;
            for (const std::string& top : tree) {
                if (name == "sub") {
                    // "sub" is made as a directory whatever the draw says: a file removal of that
                    // name must leave it standing in both trees.
                    fs::create_directories(Path(top + "/7/sub"));
                } else if (exists && name.find('/') == std::string::npos && name != "." &&
                           name != ".." && !name.empty()) {
                    Touch(top + "/7/" + name);
                }
                // Gives the neighbouring directory the files other0 to other4, the targets of the
                // removals mixed in below.
                Touch(top + "/8/other" + std::to_string(i % 5));
            }
        }
        HStatusFileManager reference, batched;
        HStatusFileManager* managers[] = {&reference, &batched};
        // The list and the batch live on the heap so that the test can end them at a chosen point,
        // before the items they queued are committed.
        auto* directory = new HStringList();
        directory->AddTailChars(tree[1].c_str());
        directory->AddTailChars("7");
        auto* removals = new HStatusFileManager::DirectoryRemovals(batched, *directory);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            bool refused[2] = {false, false};
            HStringList path;
            path.AddTailChars(tree[0].c_str());
            path.AddTailChars("7");
            path.AddTailChars(names[i].c_str());
            try {
                reference.AddRemovePath(path);
            } catch (const HInvalidArgumentException&) {
                refused[0] = true;
            }
            try {
                removals->Add(names[i].c_str());
            } catch (const HInvalidArgumentException&) {
                refused[1] = true;
            }
            // Stops at the first difference, since the two queues would no longer match item by
            // item after it.
            ASSERT_EQ(refused[1], refused[0]);
            // Another directory's removal between the batch's.
            if (i % 97 == 0) {
                for (int m = 0; m < 2; ++m) {
                    managers[m]->AddRemoveFile(tree[m].c_str(), 8,
                                               ("other" + std::to_string(i % 5)).c_str());
                }
            }
            // A run dropped part-way through (its queues emptied).
            if (i == 150) {
                // Names 0 to 150 have been handled by now, so their files should stay on disk. The
                // batch object lives on and must not lean on the items that have just gone.
                for (HStatusFileManager* manager : managers) manager->GetRemoveQueue().RemoveAll();
            }
            // The batch's own list and object may go before its items.
            if (i == 400) {
                // The items of names 151 to 400 are still queued here and must keep their
                // directory text without the list or the batch.
                delete removals;
                delete directory;
                directory = new HStringList();
                directory->AddTailChars(tree[1].c_str());
                directory->AddTailChars("7");
                // A second batch for the same directory serves the names from 401 on, so one queue
                // holds items from two batches.
                removals = new HStatusFileManager::DirectoryRemovals(batched, *directory);
            }
        }
        // Both go before the commit and before the paths are read after it, so the last batch's
        // items are on their own too.
        delete removals;
        delete directory;
        ASSERT_EQ(batched.GetRemoveQueue().GetCount(), reference.GetRemoveQueue().GetCount());
        // The first seed commits before anything reads the queued paths,
        // the others after.
        std::vector<std::string> paths[2];
        if (seed != 1) {
            for (int m = 0; m < 2; ++m) paths[m] = QueuedPaths(*managers[m]);
        }
        for (HStatusFileManager* manager : managers) manager->Commit();
        EXPECT_EQ(left(tree[1] + "/7"), left(tree[0] + "/7"));
        EXPECT_EQ(left(tree[1] + "/8"), left(tree[0] + "/8"));
        if (seed == 1) {
            // Reading the paths now works because Commit leaves the queues filled.
            for (int m = 0; m < 2; ++m) paths[m] = QueuedPaths(*managers[m]);
        }
        // The loop indexes both vectors with one counter, so unequal sizes have to stop the test
        // here.
        ASSERT_EQ(paths[1].size(), paths[0].size());
        for (size_t i = 0; i < paths[0].size(); ++i) {
            std::string expected = paths[0][i];
            // The two queues differ only in the name of the tree: for seed 1, "Ref1/7/" at the
            // front becomes "New1/7/" before the comparison.
            expected.replace(0, tree[0].size(), tree[1]);
            EXPECT_EQ(paths[1][i], expected) << i;
        }
    }
}

TEST_F(StatusFileTest, EmptyPartsNeverWidenADirectoryRemoval) {
    Touch("TimeCard/42/a");
    HStatusFileManager manager;
    // User ID 0 would leave "TimeCard" alone: every user's store.
    EXPECT_THROW(manager.AddRemoveDirectory("TimeCard", HValue(), 0, 0), HInvalidArgumentException);
    // With an empty type as well, no part is left and the path would be the store's base directory
    // itself; an empty list below comes to the same.
    EXPECT_THROW(manager.AddRemoveDirectory("", HValue(), 0, 0), HInvalidArgumentException);
    HStringList empty;
    EXPECT_THROW(manager.AddRemoveDirectoryPath(empty), HInvalidArgumentException);
    // The commit proves that the refused calls left nothing behind to be carried out.
    manager.Commit();
    EXPECT_TRUE(fs::exists(Path("TimeCard/42/a")));
    EXPECT_TRUE(fs::exists(files_));
}

TEST_F(StatusFileTest, RemovingAFilePathNeverRemovesADirectory) {
    fs::create_directories(Path("Where/9"));
    HStatusFileManager manager;
    // This form accepts an empty name, so the path ends at the directory "Where/9". The commit has
    // to pass over it without removing it and without raising.
    manager.AddRemoveFile("Where", 9, "");
    manager.Commit();
    EXPECT_TRUE(fs::is_directory(Path("Where/9")));
}

TEST_F(StatusFileTest, ACreationThatFailsRaisesAndStops) {
    // A level that is a file cannot be made: that path is skipped.
    Touch("Flat");
    // A directory where the file should be cannot be created as a file.
    fs::create_directories(Path("Blocked/new"));
    HStatusFileManager manager;
    // The order of the three creations matters: the skipped one comes first, the failing one
    // second, and the third shows that nothing after the failure is carried out.
    manager.AddCreateFile("Flat", 0, "inner");
    manager.AddCreateFile("Blocked", 0, "new");
    manager.AddCreateFile("Later", 0, "file");
    EXPECT_THROW(manager.Commit(), HFileException);
    EXPECT_FALSE(fs::exists(Path("Later/file")));
    EXPECT_TRUE(fs::is_regular_file(Path("Flat")));
}

TEST_F(StatusFileTest, ListingIsReadOnce) {
    Touch("Message/3/20240101090000.1");
    Touch("Message/3/20240102090000.1");
    fs::create_directories(Path("Message/3/subdir"));
    Touch("Message/4/other");
    HStringList first;
    first.AddTailChars("Message");
    first.AddTailChars("3");
    HStatusFileManager manager;
    ASSERT_TRUE(manager.ListDirectory(first));
    EXPECT_TRUE(manager.IsListed());
    ASSERT_EQ(manager.GetListing().GetCount(), 2) << "subdirectories are skipped";
    HPosition pos = manager.GetListing().GetHeadPosition();
    HFileStatus* entry = manager.GetListing().GetNext(pos);
    // The order of a listing is not fixed, so the entry's path is compared with its own name and
    // not with a chosen file.
    EXPECT_EQ(std::string(entry->GetFullPath().GetText()),
              Path("Message/3/") + entry->GetFileName().GetText());
    EXPECT_NE(entry->GetModifyTime(), 0);

    HStringList second;
    second.AddTailChars("Message");
    second.AddTailChars("4");
    // The call succeeds but reads nothing. "Message/4" holds one file, so a count of 1 would mean
    // that the first listing had been replaced.
    EXPECT_TRUE(manager.ListDirectory(second));
    EXPECT_EQ(manager.GetListing().GetCount(), 2) << "the first listing stays";

    // A missing directory is made, levels included.
    HStringList fresh;
    fresh.AddTailChars("New");
    fresh.AddTailChars("8");
    // Needs a manager that has not listed yet, because the one above would answer with its earlier
    // listing and make no directory.
    HStatusFileManager other;
    EXPECT_TRUE(other.ListDirectory(fresh));
    EXPECT_TRUE(fs::is_directory(Path("New/8")));
    EXPECT_EQ(other.GetListing().GetCount(), 0);

    HFileStatus status;
    HStringList file;
    file.AddTailChars("Message");
    file.AddTailChars("4");
    file.AddTailChars("other");
    // Examining a single path does not depend on the listing: this manager has listed another,
    // empty directory.
    EXPECT_TRUE(other.StatPath(status, file));
    EXPECT_STREQ(status.GetFileName().GetText(), "other");
    // The list now reads Message/4/other/missing, a path that leads through a regular file, so the
    // lookup fails.
    file.AddTailChars("missing");
    EXPECT_FALSE(other.StatPath(status, file));
}

TEST(HFileStatusTest, SetPath) {
    HFileStatus status;
    // Null and empty text are refused by the return value and not by an exception.
    EXPECT_FALSE(status.SetPath(nullptr));
    EXPECT_FALSE(status.SetPath(""));
    ASSERT_TRUE(status.SetPath("/a/b/name.1"));
    EXPECT_STREQ(status.GetFullPath().GetText(), "/a/b/name.1");
    EXPECT_STREQ(status.GetFileName().GetText(), "name.1");
    // A name without a leading slash is placed under the working directory, and the file does not
    // need to exist.
    ASSERT_TRUE(status.SetPath("plain"));
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // When the working directory is "/" no further slash is added, so the result is "/plain" and
    // not "//plain".
    std::string expected = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "plain";
    EXPECT_EQ(status.GetFullPath().GetText(), expected);
    EXPECT_STREQ(status.GetFileName().GetText(), "plain");
    EXPECT_FALSE(status.ReadFromPath("/nonexistent/qorin/file"));
    // The failed examination must not leave its error code behind for the caller to find.
    EXPECT_EQ(errno, 0);
}

// A listed file's times are read when first asked for, with the answers of
// an examination at listing as long as the file is there; one gone by then
// reads as a listed file that could not be examined: the bare name under the
// working directory, zero times, a change time set from its name kept.
TEST_F(StatusFileTest, ListedTimesAreReadWhenAskedFor) {
    Touch("Message/5/7");
    Touch("Message/5/8.20240102123456");
    Touch("Message/5/9");
    HStringList directory;
    directory.AddTailChars("Message");
    directory.AddTailChars("5");
    HStatusFileManager manager;
    ASSERT_TRUE(manager.ListDirectory(directory));
    // Removed after the listing: had the times been read while listing, these two entries would
    // still hold real values instead of the expected zeros.
    fs::remove(Path("Message/5/8.20240102123456"));
    fs::remove(Path("Message/5/9"));
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/");
    struct stat kept;
    // The expected times are taken from the file itself. lstat does not follow symbolic links.
    ASSERT_EQ(lstat(Path("Message/5/7").c_str(), &kept), 0);
    const struct {
        const char* name;
        int32_t changeTime;  // set before the times are read; -1: none
        std::string path;
        int32_t change, access, modify;
    } cases[] = {
        {"7", -1, Path("Message/5/7"), static_cast<int32_t>(kept.st_ctime),
         static_cast<int32_t>(kept.st_atime), static_cast<int32_t>(kept.st_mtime)},
        {"8.20240102123456", 1704166496, here + "8.20240102123456", 1704166496, 0, 0},
        {"9", -1, here + "9", 0, 0, 0},
    };
    ASSERT_EQ(manager.GetListing().GetCount(), 3);
    for (const auto& c : cases) {
        HFileStatus* entry = nullptr;
        // Searches by name, because the listing's order is up to the file system.
        for (HPosition pos = manager.GetListing().GetHeadPosition(); pos != nullptr;) {
            HFileStatus* listed = manager.GetListing().GetNext(pos);
            if (listed->GetFileName() == c.name) entry = listed;
        }
        ASSERT_NE(entry, nullptr) << c.name;
        errno = 0;
        // Set before a getter asks for the times, so the later examination, which fails for the
        // removed file, must not overwrite it.
        if (c.changeTime >= 0) entry->SetChangeTime(c.changeTime);
        // The first question about a time triggers the examination. The path is asked for
        // afterwards, when a failed examination has already turned it into the bare name under the
        // working directory.
        EXPECT_EQ(entry->GetModifyTime(), c.modify) << c.name;
        EXPECT_EQ(entry->GetAccessTime(), c.access) << c.name;
        EXPECT_EQ(entry->GetChangeTime(), c.change) << c.name;
        EXPECT_EQ(entry->GetFullPath().GetText(), c.path) << c.name;
        EXPECT_EQ(errno, 0) << c.name;
    }
}

// A listed file set from its directory and name, whose full path is joined
// when first asked for, answers as one set from its full path, whether the
// file is still there, its change time was set from its name, the entry is
// replaced (SetPath, another listed file) before its times are read, or a
// listing shares the directory's text among its entries.
TEST_F(StatusFileTest, ListedFileAnswersAsItsFullPath) {
    Touch("Message/6/1");
    Touch("Message/6/2.20240102123456");
    Touch("Message/6/3");
    Touch("Message/6/4");
    // The trailing slash is needed: the name is joined straight onto this text.
    const HString directory((files_ + "/Message/6/").c_str());
    enum Then { kRead, kSetPath, kRelist };
    const struct {
        const char* name;
        bool removed;        // gone before the times are read
        int32_t changeTime;  // set before the times are read; -1: none
        Then then;
    } cases[] = {
        {"1", false, -1, kRead},    {"2.20240102123456", false, 1704166496, kRead},
        {"3", true, -1, kRead},     {"2.20240102123456", true, 1704166496, kRead},
        {"1", false, -1, kSetPath}, {"4", true, -1, kSetPath},
        {"1", false, 7, kRelist},   {"3", true, -1, kRelist},
    };
    for (const auto& c : cases) {
        const std::string full = files_ + "/Message/6/" + c.name;
        // An earlier row may have removed this file, so it is made again before both entries are
        // set up.
        Touch(std::string("Message/6/") + c.name);
        HFileStatus joined;
        HFileStatus listed;
        ASSERT_TRUE(joined.SetListedPath(full.c_str()));
        listed.SetListedFile(directory, c.name);
        EXPECT_STREQ(listed.GetFileName().GetText(), joined.GetFileName().GetText()) << c.name;
        // Comes after both entries are set and before their times are asked for, the window in
        // which a deferred examination can miss the file.
        if (c.removed) fs::remove(full);
        if (c.changeTime >= 0) {
            joined.SetChangeTime(c.changeTime);
            listed.SetChangeTime(c.changeTime);
        }
        if (c.then == kSetPath) {
            // Replacing the path must also drop what was still to be read for the old file;
            // otherwise the times or the name of the first file would show through.
            ASSERT_TRUE(joined.SetPath("/elsewhere/x"));
            ASSERT_TRUE(listed.SetPath("/elsewhere/x"));
        } else if (c.then == kRelist) {
            const std::string other = files_ + "/Message/6/4";
            ASSERT_TRUE(joined.SetListedPath(other.c_str()));
            listed.SetListedFile(directory, "4");
        }
        errno = 0;
        // The change time is asked for first here, while ListedTimesAreReadWhenAskedFor begins
        // with the modify time, so either getter has to trigger the examination.
        EXPECT_EQ(listed.GetChangeTime(), joined.GetChangeTime()) << c.name;
        EXPECT_EQ(listed.GetAccessTime(), joined.GetAccessTime()) << c.name;
        EXPECT_EQ(listed.GetModifyTime(), joined.GetModifyTime()) << c.name;
        EXPECT_STREQ(listed.GetFullPath().GetText(), joined.GetFullPath().GetText()) << c.name;
        EXPECT_STREQ(listed.GetFileName().GetText(), joined.GetFileName().GetText()) << c.name;
        EXPECT_EQ(errno, 0) << c.name;
    }

    // Each entry of a listing joins its own name to the shared directory.
    for (const char* name : {"1", "2.20240102123456", "3", "4"}) {
        Touch(std::string("Message/6/") + name);
    }
    HStringList components;
    components.AddTailChars("Message");
    components.AddTailChars("6");
    HStatusFileManager manager;
    ASSERT_TRUE(manager.ListDirectory(components));
    std::vector<std::string> names;
    for (HPosition pos = manager.GetListing().GetHeadPosition(); pos != nullptr;) {
        HFileStatus* entry = manager.GetListing().GetNext(pos);
        HFileStatus joined;
        ASSERT_TRUE(joined.SetListedPath(
            (files_ + "/Message/6/" + entry->GetFileName().GetText()).c_str()));
        // Here the path is asked for before the times, so joining it must not depend on an earlier
        // examination.
        EXPECT_STREQ(entry->GetFullPath().GetText(), joined.GetFullPath().GetText());
        EXPECT_EQ(entry->GetModifyTime(), joined.GetModifyTime());
        EXPECT_EQ(entry->GetChangeTime(), joined.GetChangeTime());
        names.push_back(entry->GetFileName().GetText());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2.20240102123456", "3", "4"}));
}

TEST(StatusFileNameTest, ParseStatusFileName) {
    // The first 14 characters are the date and time; what follows, ".1" or "x", does not affect
    // the result. Hour 24 passes only as exactly 24:00:00, and "ab" read as a month gives 0, which
    // is out of range.
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"20240229235959.1", true},   // leap day
        {"20230229235959.1", false},  // no such day
        {"2024022923595", false},     // 13 bytes: not read
        {"20240101240000x", true},    // 24:00:00
        {"20240101240100x", false},   // 24:01
        {"20241301000000x", false},   // month 13
        {"20240101006000x", false},   // minute 60
        {"20240101000060x", false},   // second 60
        {"2024ab01000000x", false},   // no month digits: month 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a valid date so that a reset by the parser can be seen.
        HDateTime out(2000, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(ParseStatusFileName(c.name, out), c.ok);
        // Text of 13 bytes or fewer still changes the output: it is set to the unset date and
        // time, not left at its former value.
        if (std::string(c.name).size() <= 13) {
            EXPECT_EQ(out.date.year, HDate::kUnsetYear);
            EXPECT_EQ(out.time.hundredths, 255);
        }
    }
    HDateTime out;
    ASSERT_TRUE(ParseStatusFileName("20240229235959.7", out));
    // The ".7" is not read as a fraction of a second; the hundredths are 0.
    EXPECT_EQ(out, HDateTime(2024, 2, 29, 23, 59, 59, 0));
}

TEST(StatusFileNameTest, StatusFileNameToTimeIsLocalTime) {
    int32_t stamp = 0;
    ASSERT_TRUE(StatusFileNameToTime("20240101090000.1", stamp));
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_hour = 9;
    local.tm_isdst = 0;
    EXPECT_EQ(stamp, static_cast<int32_t>(std::mktime(&local)));
    // 2023 has no 29 February, so the name is refused before a time is made of it.
    EXPECT_FALSE(StatusFileNameToTime("20230229000000.1", stamp));
}

TEST(StatusFileNameTest, IsInt32Text) {
    // The limits are exact: 2147483647 passes and 2147483648 does not. Leading zeros are fine
    // within ten digits, while "-0", a plus sign and a lone "-" are refused.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2147483647", true}, {"-2147483648", true}, {"0000000001", true},   {"7", true},
        {"0", true},          {"2147483648", false}, {"-2147483649", false}, {"-0", false},
        {"+5", false},        {"12a", false},        {"12345678901", false}, {"-", false},
        {"1999999999", true}, {"3000000000", false}, {"-1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsInt32Text(c.text, static_cast<int32_t>(std::strlen(c.text))), c.ok);
    }
    // Null is refused even with a positive length, so the pointer is checked before the text is
    // read.
    EXPECT_FALSE(IsInt32Text(nullptr, 3));
    EXPECT_FALSE(IsInt32Text("12", 0));
    EXPECT_TRUE(IsInt32Text("12x", 2)) << "only the first length bytes count";
}

}  // namespace
