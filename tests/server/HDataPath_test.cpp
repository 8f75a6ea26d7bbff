// Data-file paths under the file directory and the queue of file actions
// applied at commit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/internal/HSysCalls.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

namespace {

// Runs the call and returns the code of the HServerException it throws, or 0 if it throws nothing.
// An exception of another type passes through and fails the test.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Replaces the file if it exists. The stream is closed at the end of the statement, so the bytes
// can be read right after. The directory has to exist, as nothing is created for it and no error
// is reported.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as "", so the tests compare with text that is not empty or check existence
// separately.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own root under /tmp with the server's base directories pointing into it, so
// the path functions and the queue work on real files that are removed afterwards.
class DataPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/datapathXXXXXX";
        // mkdtemp returns the local array it filled in; the assignment copies it into the member,
        // which outlives this method.
        root = mkdtemp(pattern);
        ResetBaseDirectories();
        // Has to come before SetStandardBaseDirectories(), so that the standard directories are
        // set below this root and not below the one in force before.
        RootDirectory() = root.c_str();
        SetStandardBaseDirectories();
        files = root + "/vesk5/file";
        fs::create_directories(files);
        // The upload tests put their temporary files here.
        fs::create_directories(root + "/vesk5/tmp");
    }
    void TearDown() override {
        // Upload items remove the temporary files they still hold when they are deleted, so they
        // go before the tree does. The base directories are process-wide and are put back for the
        // tests that follow.
        ResetMultiPart();
        ResetBaseDirectories();
        RootDirectory() = "";
        fs::remove_all(root);
    }

    std::string root;
    // The file directory, without a final "/"; expected paths are this plus "/...".
    std::string files;
};

TEST_F(DataPathTest, PathBuildersTable) {
    HDataPath empty;
    // An ID of 0 is refused here and leaves an empty path, even though the second ID is usable.
    EXPECT_FALSE(empty.SetWithIDs("mail", 0, 5));
    EXPECT_STREQ(empty.GetText(), "");

    HDataPath componentsOnly;
    // With a first ID of 0 neither ID is written, so the 7 is dropped as well.
    EXPECT_TRUE(componentsOnly.Set("mail", "box", 0, 7));
    EXPECT_EQ(std::string(componentsOnly.GetText()), files + "/mail/box");

    HDataPath full;
    // Only 0 counts as "no ID" for the numeric form: -3 becomes a path part, while the text form
    // in the table below refuses "-4".
    EXPECT_TRUE(full.Set("mail", "", 12, -3));
    EXPECT_EQ(std::string(full.GetText()), files + "/mail/12/-3");

    HDataPath named;
    EXPECT_TRUE(named.SetWithIDAndName("cabinet", 4, "thumb"));
    EXPECT_EQ(std::string(named.GetText()), files + "/cabinet/4/thumb");
    HDataPath badName;
    // The name has to be a single path part; ".." would lead out of the record's directory.
    EXPECT_FALSE(badName.SetWithIDAndName("cabinet", 4, ".."));
    EXPECT_STREQ(badName.GetText(), "");

    // The text form takes "" as "leave this ID out" but needs at least one of the two, and refuses
    // "0". An ID has to be digits from end to end. The module has to be one plain word, so both
    // kinds of slash and ".." are refused.
    const struct {
        const char* module;
        const char* id1;
        const char* id2;
        bool ok;
        std::string path;
    } cases[] = {
        {"mail", "0", "12", false, ""},
        {"mail", "", "12", true, "/mail/12"},
        {"mail", "3", "", true, "/mail/3"},
        {"mail", "3", "12", true, "/mail/3/12"},
        {"mail", "", "", false, ""},
        {"mail", "12/../..", "", false, ""},  // strtol reads 12, yet it is no ID
        {"mail", " 12", "", false, ""},
        {"mail", "-4", "", false, ""},
        {"..", "1", "", false, ""},
        {"a/b", "1", "", false, ""},
        {"a\\b", "1", "", false, ""},
        {"", "1", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + c.id1 + " " + c.id2);
        HString out;
        EXPECT_EQ(DataFilePath(out, c.module, c.id1, c.id2), c.ok);
        // For a refused row only the result is checked; what out then holds is left open.
        if (c.ok) {
            EXPECT_EQ(std::string(out.GetText()), files + c.path);
        }
    }
}

// Set answers false and leaves no path for a word it refuses, so that no
// caller queues an action on the path built without it (another record's
// data file); the accepted forms keep their paths.
TEST_F(DataPathTest, SetRefusesAWordItCannotUse) {
    HDataPath refused;
    EXPECT_FALSE(refused.Set("Mail", "../x", 1, 0));
    EXPECT_STREQ(refused.GetText(), "");

    // A null second word counts as "", while a null or empty first word is refused. The IDs follow
    // the rule of the numeric form: 0 and 7 after "box" give /Mail/box, 3 and 7 give
    // /Mail/box/3/7.
    const struct {
        const char* first;
        const char* second;
        int32_t id1;
        int32_t id2;
        bool ok;
        std::string path;
    } cases[] = {
        {"Mail", nullptr, 1, 0, true, "/Mail/1"},
        {"Mail", "", 1, 2, true, "/Mail/1/2"},
        {"Mail", "box", 0, 7, true, "/Mail/box"},
        {"Mail", "box", 3, 7, true, "/Mail/box/3/7"},
        {"Mail", "..", 1, 0, false, ""},
        {"Mail", ".", 1, 0, false, ""},
        {"Mail", "a/b", 1, 0, false, ""},
        {"Mail", "a\\b", 1, 0, false, ""},
        {"..", "box", 1, 0, false, ""},
        {"", nullptr, 1, 0, false, ""},
        {nullptr, nullptr, 1, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first ? c.first : "(null)") + " " +
                     (c.second ? c.second : "(null)") + " " + std::to_string(c.id1) + " " +
                     std::to_string(c.id2));
        HDataPath path;
        EXPECT_EQ(path.Set(c.first, c.second, c.id1, c.id2), c.ok);
        // A refused path is wholly empty, not the bare file directory, which an action could
        // otherwise be queued on.
        EXPECT_EQ(std::string(path.GetText()), c.ok ? files + c.path : "");
    }
}

// A size is given for regular files only. -1 stands for both a missing file and a directory, and
// DataFileExists likewise says no to a directory.
TEST_F(DataPathTest, SizesExistenceAndJoinedPaths) {
    fs::create_directories(files + "/mail/3");
    WriteFile(files + "/mail/3/12", "hello");
    EXPECT_TRUE(DataFileExists("mail", "3", "12"));
    EXPECT_EQ(GetDataFileSize("mail", "3", "12"), 5);
    EXPECT_EQ(GetDataFileSizeByIDs("mail", 3, 12), 5);
    EXPECT_EQ(GetDataFileSize("mail", "3", ""), -1) << "a directory";
    EXPECT_FALSE(DataFileExists("mail", "3", ""));
    EXPECT_EQ(GetDataFileSize("mail", "3", "13"), -1) << "missing";
    EXPECT_EQ(GetDataFileSizeByIDs("mail", 0, 3), -1) << "the directory mail/3";

    HStringList list;
    list.AddTailChars("a");
    list.AddTailChars("b");
    list.AddTailChars("c");
    HString out;
    // The last argument asks for the directories. Only those above the last part are made, a and
    // a/b, since c is the file that the caller will write.
    ASSERT_TRUE(JoinDataPath(list, out, true));
    EXPECT_EQ(std::string(out.GetText()), files + "/a/b/c");
    EXPECT_TRUE(fs::is_directory(files + "/a/b"));
    EXPECT_FALSE(fs::exists(files + "/a/b/c"));

    HStringList nested;
    nested.AddTailChars("p");
    nested.AddTailChars("q");
    nested.AddTailChars("f");
    // Drops the last part, so p, q, f gives p/q, and here the whole result is created because it
    // is a directory.
    ASSERT_TRUE(JoinDataPathParent(nested, out, true));
    EXPECT_EQ(std::string(out.GetText()), files + "/p/q");
    EXPECT_TRUE(fs::is_directory(files + "/p/q"));
    HStringList one;
    one.AddTailChars("f");
    // With a single part nothing is left after dropping it, and the result is the file directory
    // itself. An empty list has no part to drop and fails.
    ASSERT_TRUE(JoinDataPathParent(one, out, false));
    EXPECT_EQ(std::string(out.GetText()), files);
    HStringList empty;
    EXPECT_FALSE(JoinDataPath(empty, out, false));
    EXPECT_FALSE(JoinDataPathParent(empty, out, false));
    HStringList climbing;
    // The parts are checked when they are joined, so ".." fails wherever the list came from.
    climbing.AddTailChars("..");
    climbing.AddTailChars("x");
    EXPECT_FALSE(JoinDataPath(climbing, out, false));
}

// Checks made while queuing, long before the files are touched. An empty target is answered with
// false, whereas a source that is missing or empty throws 10302; in neither case does an entry
// stay behind.
TEST_F(DataPathTest, QueuingChecks) {
    HServerFileActions queue;
    EXPECT_FALSE(queue.Create(nullptr, ""));
    EXPECT_FALSE(queue.Delete(""));
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(CodeOf([&] { queue.Copy((files + "/none").c_str(), (files + "/t").c_str()); }),
              10302);
    EXPECT_EQ(CodeOf([&] { queue.Move("", (files + "/t").c_str()); }), 10302);
    WriteFile(files + "/src", "x");
    EXPECT_FALSE(queue.Copy((files + "/src").c_str(), ""));
    EXPECT_EQ(queue.GetCount(), 0);

    // Root may read and write regardless of the mode bits, so these refusals would not occur for
    // it.
    if (geteuid() != 0) {
        // Unreadable source, unwritable targets.
        WriteFile(files + "/locked", "y");
        // Mode 0 lets one file serve as both the unreadable source and the unwritable target.
        chmod((files + "/locked").c_str(), 0);
        EXPECT_EQ(CodeOf([&] { queue.Copy((files + "/locked").c_str(), (files + "/t").c_str()); }),
                  202);
        // A move with an unreadable source reports 202, the code of the copy. The move's own code,
        // 203, comes when the target cannot be written.
        EXPECT_EQ(CodeOf([&] { queue.Move((files + "/locked").c_str(), (files + "/t").c_str()); }),
                  202);
        EXPECT_EQ(CodeOf([&] { queue.Copy((files + "/src").c_str(), (files + "/locked").c_str()); }),
                  202);
        EXPECT_EQ(CodeOf([&] { queue.Move((files + "/src").c_str(), (files + "/locked").c_str()); }),
                  203);
        EXPECT_EQ(CodeOf([&] { queue.Create(nullptr, (files + "/locked").c_str()); }), 201);
        EXPECT_EQ(queue.GetCount(), 0);
    }

    // Pending targets are compared exactly: the file system is case-sensitive.
    ASSERT_TRUE(queue.Create(nullptr, (files + "/New").c_str()));
    EXPECT_TRUE(queue.IsPendingTarget((files + "/New").c_str()));
    EXPECT_FALSE(queue.IsPendingTarget((files + "/new").c_str()));
    // A source that is not on disk passes if an earlier queued action will create it. Only /New is
    // pending, so /new counts as missing.
    EXPECT_EQ(CodeOf([&] { queue.Copy((files + "/new").c_str(), (files + "/t").c_str()); }), 10302);
}

// Actions run in the order they were queued, so a later one can build on what an earlier one
// makes.
TEST_F(DataPathTest, CopyOfAPendingCreateFindsItsSourceAtCommit) {
    const std::string upload = root + "/vesk5/tmp/up1";
    WriteFile(upload, "uploaded bytes");
    HFileItem* item = GetMultiPart().Add("file");
    ASSERT_TRUE(item->AttachFile("text/plain", upload.c_str()));

    HServerFileActions queue;
    const std::string created = files + "/doc/1/2";
    const std::string copied = files + "/doc/9/2";
    ASSERT_TRUE(queue.Create(item, created.c_str()));
    // created does not exist yet. Queuing succeeds because it is the pending target of the create
    // above; with the two lines swapped it would throw 10302.
    ASSERT_TRUE(queue.Copy(created.c_str(), copied.c_str()));
    // A delete does not look for its file when queued. The file is written afterwards and is still
    // gone after the commit.
    ASSERT_TRUE(queue.Delete((files + "/gone").c_str()));
    WriteFile(files + "/gone", "z");
    EXPECT_FALSE(fs::exists(created)) << "nothing happens before commit";
    // The create moves the upload into place, so the temporary file disappears, and the copy then
    // reads the new file. The directories doc/1 and doc/9 are made on the way.
    queue.CommitFileActions();
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(ReadFile(created), "uploaded bytes");
    EXPECT_EQ(ReadFile(copied), "uploaded bytes");
    EXPECT_FALSE(fs::exists(upload));
    EXPECT_FALSE(fs::exists(files + "/gone"));
    EXPECT_TRUE(item->tempPath.IsEmpty()) << "the item forgot the moved file";
}

// A data system whose records reach the file after the queue runs holds
// the deletes back until then, except where a later action needs the delete
// done first (it replaces the path, writes below it, or reads it).
TEST_F(DataPathTest, HeldDeletionsWaitUnlessALaterActionTouchesThePath) {
    // queue fills the queue for one case. Each path named is relative to the file directory and
    // belongs to one of two moments, the commit or the later call of ApplyHeldDeletions.
    struct Case {
        const char* name;
        std::function<void(HServerFileActions&)> queue;
        std::vector<std::string> goneAtCommit;  // deleted by CommitFileActions
        std::vector<std::string> heldPaths;     // deleted only by ApplyHeldDeletions
    };
    const auto at = [&](const char* name) { return files + "/" + name; };
    const std::vector<Case> cases = {
        {"a lone delete waits", [&](HServerFileActions& q) { q.Delete(at("a").c_str()); },
         {}, {"a"}},
        {"a directory that is written into again goes first",
         [&](HServerFileActions& q) {
             // If this delete waited, it would later take away dir/x, which the copy puts into the
             // same directory.
             q.Delete(at("dir").c_str());
             q.Copy(at("a").c_str(), at("dir/x").c_str());
         },
         {"dir/old"}, {}},
        {"a path moved onto again goes first",
         [&](HServerFileActions& q) {
             // Held back, this delete would remove the file just moved to b.
             q.Delete(at("b").c_str());
             q.Move(at("a").c_str(), at("b").c_str());
         },
         {"a"}, {}},
        {"a file below a directory deleted later keeps its place",
         [&](HServerFileActions& q) {
             // The second delete covers this path, so this one is done at commit and in its place,
             // while the delete of dir, with nothing after it, waits.
             q.Delete(at("dir/old").c_str());
             q.Delete(at("dir").c_str());
         },
         {"dir/old"}, {"dir"}},
        {"an earlier copy reads the file before the held delete",
         [&](HServerFileActions& q) {
             // Only actions queued after a delete can bring it forward. This copy comes before it
             // and has read a by then, so both deletes wait.
             q.Copy(at("a").c_str(), at("c").c_str());
             q.Delete(at("a").c_str());
             q.Delete(at("dir").c_str());
         },
         {}, {"a", "dir"}},
        {"a name that only shares a prefix does not count",
         [&](HServerFileActions& q) {
             // "dir2/x" begins with the letters of "dir" but does not lie below "dir/", so the
             // paths are compared by whole parts.
             q.Delete(at("dir").c_str());
             q.Copy(at("a").c_str(), at("dir2/x").c_str());
         },
         {}, {"dir"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases delete and move the same few names, so the tree is rebuilt for each.
        fs::remove_all(files);
        fs::create_directories(files + "/dir");
        WriteFile(at("a"), "A");
        WriteFile(at("b"), "B");
        WriteFile(at("dir/old"), "O");
        HServerFileActions queue;
        // Set before the queue is filled, so the deletes fall under the rule from the start.
        queue.SetHoldDeletions(true);
        ASSERT_EQ(CodeOf([&] { c.queue(queue); }), 0);
        EXPECT_EQ(CodeOf([&] { queue.CommitFileActions(); }), 0);
        EXPECT_EQ(queue.GetCount(), 0);
        for (const std::string& gone : c.goneAtCommit) EXPECT_FALSE(fs::exists(at(gone.c_str()))) << gone;
        // The queue is already empty at this point; a held delete is no longer counted as queued
        // but its file is still there.
        for (const std::string& held : c.heldPaths) EXPECT_TRUE(fs::exists(at(held.c_str()))) << held;
        EXPECT_EQ(queue.HasHeldDeletions(), !c.heldPaths.empty());
        // Also runs for the cases that hold nothing, where it has to do no harm.
        queue.ApplyHeldDeletions();
        for (const std::string& held : c.heldPaths) EXPECT_FALSE(fs::exists(at(held.c_str()))) << held;
        EXPECT_FALSE(queue.HasHeldDeletions());
    }

    // A dropped queue (a failed run) forgets what it held.
    WriteFile(at("kept"), "K");
    HServerFileActions queue;
    queue.SetHoldDeletions(true);
    queue.Delete(at("kept").c_str());
    queue.CommitFileActions();
    // After the commit the queue itself is empty, so what this drops is the held delete.
    // ApplyHeldDeletions then finds nothing to do and the file survives.
    queue.RemoveAll();
    queue.ApplyHeldDeletions();
    EXPECT_EQ(ReadFile(at("kept")), "K");
}

// The commit stops at the first action that throws. What was done before it stays done, and the
// failing action and those behind it stay in the queue.
TEST_F(DataPathTest, AFailingActionStopsTheCommitAndKeepsTheRestQueued) {
    WriteFile(files + "/a", "A");
    WriteFile(files + "/b", "B");
    WriteFile(files + "/c", "C");
    WriteFile(files + "/plain", "a regular file where a directory is needed");
    HServerFileActions queue;
    ASSERT_TRUE(queue.Copy((files + "/a").c_str(), (files + "/out/a").c_str()));
    // Queuing does not notice that "plain" is no directory; that comes out when the commit tries
    // to make the target's directory.
    ASSERT_TRUE(queue.Move((files + "/b").c_str(), (files + "/plain/b").c_str()));
    ASSERT_TRUE(queue.Copy((files + "/c").c_str(), (files + "/out/c").c_str()));
    EXPECT_EQ(CodeOf([&] { queue.CommitFileActions(); }), 203);
    EXPECT_EQ(ReadFile(files + "/out/a"), "A");
    EXPECT_TRUE(fs::exists(files + "/b"));
    EXPECT_FALSE(fs::exists(files + "/out/c"));
    // The move that failed and the copy that never ran; the first copy left the queue when it was
    // done.
    EXPECT_EQ(queue.GetCount(), 2);

    HServerFileActions creates;
    ASSERT_TRUE(creates.Create(nullptr, (files + "/x").c_str()));
    EXPECT_EQ(CodeOf([&] { creates.CommitFileActions(); }), 201) << "a create without a part";

    HServerFileActions vanished;
    WriteFile(files + "/v", "V");
    ASSERT_TRUE(vanished.Copy((files + "/v").c_str(), (files + "/w").c_str()));
    // The source was there when the copy was queued. The commit looks again and throws the same
    // 10302 as a missing source at queuing.
    fs::remove(files + "/v");
    EXPECT_EQ(CodeOf([&] { vanished.CommitFileActions(); }), 10302);
}

// A target below or at a symbolic link could end up outside the file directory. Both are accepted
// into the queue and refused at commit.
TEST_F(DataPathTest, CommitNeverWritesThroughSymbolicLinks) {
    char pattern[] = "/tmp/datapathoutXXXXXX";
    const std::string outside = mkdtemp(pattern);
    fs::create_symlink(outside, files + "/escape");
    WriteFile(files + "/a", "A");
    WriteFile(outside + "/victim", "keep");
    // The two links cover two places: "escape" is a directory in the middle of the target path,
    // "link" is the target itself.
    fs::create_symlink(outside + "/victim", files + "/link");

    HServerFileActions queue;
    ASSERT_TRUE(queue.Copy((files + "/a").c_str(), (files + "/escape/sub/a").c_str()));
    EXPECT_EQ(CodeOf([&] { queue.CommitFileActions(); }), 202);
    // The refusal comes before the missing directories are made, so not even an empty "sub"
    // appears on the far side of the link.
    EXPECT_FALSE(fs::exists(outside + "/sub"));

    HServerFileActions copyOntoLink;
    ASSERT_TRUE(copyOntoLink.Copy((files + "/a").c_str(), (files + "/link").c_str()));
    EXPECT_EQ(CodeOf([&] { copyOntoLink.CommitFileActions(); }), 202);
    EXPECT_EQ(ReadFile(outside + "/victim"), "keep");
    // This directory lies beside root, not in it, so TearDown does not reach it.
    fs::remove_all(outside);
}

// With deletions held, the data system takes the applied actions back when
// its records then fail to reach the file, lets them stand when they do, and
// keeps every name when a failed COMMIT leaves that open.
TEST_F(DataPathTest, AppliedActionsAreUndoneForgottenOrKeptByName) {
    const auto at = [&](const char* name) { return files + "/" + name; };
    // The regular files under the file directory, with their bytes.
    const auto tree = [&] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(files)) {
            if (entry.is_regular_file()) found[entry.path().string()] = ReadFile(entry.path());
        }
        return found;
    };
    // One set of actions that is run three times, once for each way it can end.
    struct Case {
        const char* name;
        std::function<void(HServerFileActions&)> queue;
        int code;  // of the commit: a later action may fail
        // The commit's last write-class call (the move's rename) is refused.
        bool refuseLastCall = false;
    };
    const std::vector<Case> cases = {
        {"a copy to a new path", [&](HServerFileActions& q) { q.Copy(at("a").c_str(), at("n/c").c_str()); }, 0},
        {"a copy over a file", [&](HServerFileActions& q) { q.Copy(at("a").c_str(), at("b").c_str()); }, 0},
        {"a move over a file", [&](HServerFileActions& q) { q.Move(at("a").c_str(), at("b").c_str()); }, 0},
        {"a delete that a later copy replaces",
         [&](HServerFileActions& q) {
             // The copy needs the delete done first, so the commit does both, and undoing has to
             // bring back the B that the delete removed.
             q.Delete(at("b").c_str());
             q.Copy(at("a").c_str(), at("b").c_str());
         },
         0},
        {"a move, then a failing copy",
         [&](HServerFileActions& q) {
             // The move has already been done when the copy fails, so undoing after a failed
             // commit has to return the file to a.
             q.Move(at("a").c_str(), at("m").c_str());
             q.Copy(at("b").c_str(), at("plain/x").c_str());
         },
         202},
        {"a move over a file whose rename is refused",
         [&](HServerFileActions& q) { q.Move(at("a").c_str(), at("b").c_str()); }, 203, true},
    };
    // The records did not reach the file, they did, or it is not known whether they did.
    enum class End { kUndo, kForget, kKeepNames };
    for (const Case& c : cases) {
        for (const End end : {End::kUndo, End::kForget, End::kKeepNames}) {
            SCOPED_TRACE(std::string(c.name) + (end == End::kUndo     ? ", undone"
                                                : end == End::kForget ? ", forgotten"
                                                                      : ", kept by name"));
            // Runs before the trial commit and again before the real one, so both start from the
            // same files.
            const auto reset = [&] {
                fs::remove_all(files);
                fs::create_directories(files);
                WriteFile(at("a"), "A");
                WriteFile(at("b"), "B");
                WriteFile(at("plain"), "a file where a directory is needed");
            };
            uint64_t calls = 0;
            // Finds out which call to refuse. A first run of the same actions only counts its
            // write-class calls, and that number is then the place of the last one.
            if (c.refuseLastCall) {
                reset();
                HServerFileActions counted;
                counted.SetHoldDeletions(true);
                c.queue(counted);
                // 0 refuses no call and just starts the count. Arming after the queue is filled
                // keeps any calls made while queuing out of it.
                HSysArmWriteFault(0, EIO);
                counted.CommitFileActions();
                calls = HSysWriteFaultCalls();
                HSysDisarmWriteFault();
                // Removes the kept copies of the trial run before the tree is rebuilt.
                counted.ForgetAppliedActions();
            }
            reset();
            const auto before = tree();
            HServerFileActions queue;
            queue.SetHoldDeletions(true);
            ASSERT_EQ(CodeOf([&] { c.queue(queue); }), 0);
            // Armed at the same point as in the trial run, after queuing, so that the number names
            // the same call.
            if (c.refuseLastCall) HSysArmWriteFault(calls, EIO);
            EXPECT_EQ(CodeOf([&] { queue.CommitFileActions(); }), c.code);
            if (c.refuseLastCall) {
                // Shows that the count really led to the move's rename; if the commit gained or
                // lost a call, this would fail before the tree comparisons mislead.
                EXPECT_STREQ(HSysWriteFaultCall(), "rename");
                // The undo and restore steps below write files too and must not meet the fault.
                HSysDisarmWriteFault();
            }
            const auto applied = tree();
            // Without the kept files: what the actions left.
            auto made = applied;
            for (auto it = made.begin(); it != made.end();) {
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns.
                it = it->first.ends_with("~kept") ? made.erase(it) : std::next(it);
            }
            if (end == End::kUndo) {
                queue.UndoAppliedActions();
                // Comparing with the full tree also shows that no "~kept" file is left over.
                EXPECT_EQ(tree(), before);
            } else if (end == End::kForget) {
                queue.ForgetAppliedActions();
                EXPECT_EQ(tree(), made) << "the kept files go, the applied ones stay";
            } else {
                // Puts the old files back without removing what the actions made, so neither
                // outcome of the COMMIT finds a name missing.
                queue.RestoreKeptFiles();
                // Every file of before as it was, and the files made beside.
                auto expected = made;
                // For the move of a to m followed by the failed copy, made holds b, m and plain,
                // and before adds a again, so a and m both exist. For a copy of a over b, the old
                // B replaces the A under b.
                for (const auto& [path, bytes] : before) expected[path] = bytes;
                EXPECT_EQ(tree(), expected);
            }
        }
    }
}

// A run that commits a store in its middle applies its queue there and
// again at its end: a deletion held the first time goes first the second
// time when an action queued since touches its path, and stays held
// otherwise.
TEST_F(DataPathTest, AHeldDeletionGoesBeforeAnActionQueuedAfterIt) {
    // Deletes b and dir in a first commit, where both are held, then queues a copy onto b. Only
    // the delete of b is touched by it.
    const auto at = [&](const char* name) { return files + "/" + name; };
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undone" : "forgotten");
        fs::remove_all(files);
        fs::create_directories(files + "/dir");
        WriteFile(at("a"), "A");
        WriteFile(at("b"), "B");
        HServerFileActions queue;
        queue.SetHoldDeletions(true);
        queue.Delete(at("b").c_str());
        queue.Delete(at("dir").c_str());
        queue.CommitFileActions();
        // Lets the applied actions stand but does not drop the held deletes, which the checks
        // below still rely on.
        queue.ForgetAppliedActions();
        EXPECT_EQ(ReadFile(at("b")), "B") << "held";

        queue.Copy(at("a").c_str(), at("b").c_str());
        // The held delete of b runs before the copy and leaves the held list; otherwise
        // ApplyHeldDeletions would remove the new file later.
        EXPECT_EQ(CodeOf([&] { queue.CommitFileActions(); }), 0);
        EXPECT_EQ(ReadFile(at("b")), "A");
        if (undo) {
            queue.UndoAppliedActions();
            EXPECT_EQ(ReadFile(at("b")), "B") << "the deletion is taken back with the copy";
        } else {
            queue.ForgetAppliedActions();
        }
        // Neither undoing nor forgetting changes a delete that is still waiting.
        EXPECT_TRUE(fs::exists(at("dir"))) << "still held";
        queue.ApplyHeldDeletions();
        // After an undo, b is back with its old bytes and its delete is not held again, so this
        // call leaves it alone. To delete it after all, it would have to be queued anew.
        EXPECT_EQ(ReadFile(at("b")), undo ? "B" : "A") << "no longer held";
        EXPECT_FALSE(fs::exists(at("dir")));
        EXPECT_FALSE(fs::exists(at("b~kept")));
    }
}

// The queue only refers to the upload item. The item belongs to the multipart list, and its
// temporary file goes with it unless a commit has moved the file away.
TEST_F(DataPathTest, ADroppedQueueLeavesItsUploadToTheUploadList) {
    const std::string upload = root + "/vesk5/tmp/up2";
    WriteFile(upload, "data");
    HFileItem* item = GetMultiPart().Add("file");
    ASSERT_TRUE(item->AttachFile("text/plain", upload.c_str()));
    {
        // The inner block destroys the queue without a commit, as happens when a run is given up.
        HServerFileActions queue;
        ASSERT_TRUE(queue.Create(item, (files + "/never").c_str()));
    }
    EXPECT_TRUE(fs::exists(upload)) << "the part keeps its file";
    ResetMultiPart();
    EXPECT_FALSE(fs::exists(upload)) << "deleting the part removes it";
}

// Works on the list of actions itself and never commits, so the kinds 9 and 7 serve just as marks
// to tell the entries apart.
TEST_F(DataPathTest, QueueSlotsKeepTheirOrder) {
    HServerFileActions queue;
    // NewItem appends an entry with kind 0 and no upload and returns it for the caller to fill in.
    HServerFileAction* first = queue.NewItem();
    EXPECT_EQ(first->kind, 0);
    EXPECT_EQ(first->upload, nullptr);
    auto* head = new HServerFileAction();
    head->kind = 9;
    queue.AddHead(head);
    auto* after = new HServerFileAction();
    after->kind = 7;
    // The head is the entry with kind 9, so 7 goes between it and the first entry, giving the
    // order 9, 7, 0.
    queue.InsertAfter(queue.GetHeadPosition(), after);
    HPosition pos = queue.GetHeadPosition();
    EXPECT_EQ(queue.GetNext(pos)->kind, 9);
    EXPECT_EQ(queue.GetNext(pos)->kind, 7);
    EXPECT_EQ(queue.GetNext(pos), first);
}

}  // namespace
