// Crash during commit and compaction: a child process is killed at its n-th
// file-system call (write, fsync, ftruncate, rename, unlink, remove) through
// the platform layer's call table, for every n until the operation
// completes; the parent then checks what the files hold.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/internal/HSysCalls.h"
#include "odb/HOdbDatabase.h"
#include "odb/HTarget.h"
#include "tests/odb/BlockFileTestUtil.h"

namespace {

using namespace blockfile_test;

// Calls left before the kill. The child arms its own copy after the fork, so the parent's stays 0,
// from where a decrement goes negative and does not trigger the kill.
int g_countdown = 0;

void Tick() {
    // The signal comes before the real call is made: with n = 3, two calls take effect and the
    // third does nothing. SIGKILL cannot be caught, so no destructor or handler gets to tidy the
    // files.
    if (--g_countdown == 0) raise(SIGKILL);
}
// This and the wrappers below forward through HSysDefaults(), because going through HSys() would
// call the replacement again without end.
ssize_t KillingWrite(int fd, const void* data, size_t size) {
    Tick();
    return HSysDefaults().write(fd, data, size);
}
int KillingFsync(int fd) {
    Tick();
    return HSysDefaults().fsync(fd);
}
int KillingTruncate(int fd, off_t length) {
    Tick();
    return HSysDefaults().ftruncate(fd, length);
}
int KillingRename(const char* from, const char* to) {
    Tick();
    return HSysDefaults().rename(from, to);
}
int KillingUnlink(const char* path) {
    Tick();
    return HSysDefaults().unlink(path);
}
int KillingRemove(const char* path) {
    Tick();
    return HSysDefaults().remove(path);
}

// Must run in the child only: the replaced table then dies with that process, and the parent
// inspects the files with the real calls.
void ArmKill(int n) {
    g_countdown = n;
    HSys().write = KillingWrite;
    HSys().fsync = KillingFsync;
    HSys().ftruncate = KillingTruncate;
    HSys().rename = KillingRename;
    HSys().unlink = KillingUnlink;
    HSys().remove = KillingRemove;
}

// Gives null when the root has no object of that name, which State prints as "-"; Change uses the
// result for C2 unchecked, so C2 must exist.
HTarget* Child(HDatabase& db, const std::string& name) {
    HObject* object = db.GetRoot()->GetObject(name.c_str());
    return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
}

// Runs work in a child killed at its n-th call; true when it was killed,
// false when the work completed.
template <class Work>
bool RunKilledAt(int n, Work work) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        try {
            ArmKill(n);
            // Databases local to work are destroyed before it returns, so calls made by their
            // destructors count towards n as well. Codes 3 (work reported failure) and 4
            // (exception) both fail the parent's expectation.
            code = work() ? 0 : 3;
        } catch (...) {
            code = 4;
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, so the child
        // neither repeats buffered test output nor runs on into the remaining tests.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return false;
}

class CrashTest : public TempDirTest {
protected:
    // Resets the table even when a failed ASSERT left a test early, so a replaced call does not
    // reach the next test.
    void TearDown() override {
        HSysReset();
        TempDirTest::TearDown();
    }
    // Root children C1 ... C8 with N = i, committed with protection.
    void MakeDatabase() {
        m_path = PathOf("crash.odb");
        HOdbDatabase db;
        ASSERT_EQ(db.Create(m_path.c_str(), 2), 1);
        for (int i = 1; i <= 8; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child);
            child->SetInt("N", i);
        }
        ASSERT_EQ(db.Commit(1), 1);
    }
    // The values of C1 ... C9 as one text ("-" for a missing child).
    static std::string State(HDatabase& db) {
        std::string out;
        // Matches neither expected state, so a closed database fails the comparisons instead of
        // crashing on a null root.
        if (db.GetRoot() == nullptr) return "closed";
        for (int i = 1; i <= 9; ++i) {
            HTarget* child = Child(db, "C" + std::to_string(i));
            out += child == nullptr ? "-" : std::to_string(child->GetValue("N").GetInt());
            out += ' ';
        }
        return out;
    }
    // The change every child makes: C2 changed, C3 removed, C9 added with
    // a large record.
    static bool Change(HOdbDatabase& db) {
        Child(db, "C2")->SetInt("N", 22);
        db.GetRoot()->RemoveObject("C3");
        HTarget* added = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject("C9", added);
        added->SetInt("N", 9);
        // 400 further values, K0 to K399, make the new record far larger than those of C1 to C8.
        for (int i = 0; i < 400; ++i) added->SetInt(("K" + std::to_string(i)).c_str(), i);
        return true;
    }

    std::string m_path;
};

// The format State produces, including the space after each entry: C9 is still missing here, while
// the new state has 22 for C2 and "-" for C3.
const char kOldState[] = "1 2 3 4 5 6 7 8 - ";
const char kNewState[] = "1 22 - 4 5 6 7 8 9 ";

// Each round restores both files, kills the commit one call later than the round before, then
// checks the main file and the mirror. The first n beyond the commit's number of calls lets it
// finish and ends the loop.
TEST_F(CrashTest, ProtectedCommitLeavesTheOldOrTheNewStateAndAMirrorInStepOrStale) {
    MakeDatabase();
    std::string mirror = m_path + ".mrr";
    ASSERT_TRUE(HCopyFile(m_path.c_str(), mirror.c_str(), false));
    const Bytes original = ReadBytes(m_path);
    int killed = 0;
    bool sawRefusal = false;
    bool sawNew = false;
    for (int n = 1; n < 1000; ++n) {
        WriteBytes(m_path, original);
        WriteBytes(mirror, original);
        bool wasKilled = RunKilledAt(n, [&] {
            HOdbDatabase db;
            if (!db.Open(m_path.c_str(), 2)) return false;
            Change(db);
            return db.Commit(1) == 1;
        });
        HSysReset();
        // Both files are read before the parent opens the database for writing, so the checks see
        // what the killed child left.
        Bytes file = ReadBytes(m_path);
        Bytes copy = ReadBytes(mirror);
        HOdbDatabase db;
        HDatabaseException error;
        if (db.Open(m_path.c_str(), 2, &error)) {
            std::string state = State(db);
            EXPECT_TRUE(state == kOldState || state == kNewState) << n << ": " << state;
            sawNew = sawNew || state == kNewState;
            // The mirror: marked stale, the last completed commit, or this one.
            bool stale = copy.size() > 2 && copy[2] == 1;
            // The comparisons start at offset 4 because the mark at offset 2 may differ while the
            // content is the same.
            bool previous = Bytes(copy.begin() + 4, copy.end()) ==
                            Bytes(original.begin() + 4, original.end());
            bool current = Bytes(copy.begin() + 4, copy.end()) == Bytes(file.begin() + 4, file.end());
            EXPECT_TRUE(stale || previous || current) << n;
        } else {
            // Cut inside the guarded part: refused, and the mirror still
            // holds the last completed commit.
            EXPECT_EQ(error.GetCause(), HFileException::invalidFile) << n;
            EXPECT_EQ(file[2], 1) << n;
            EXPECT_EQ(copy, original) << n;
            sawRefusal = true;
        }
        if (!wasKilled) {
            EXPECT_EQ(State(db), kNewState);
            EXPECT_EQ(copy, file);
            break;
        }
        ++killed;
    }
    // Guards against an empty test: if the commit did not go through the replaced calls, the first
    // round would complete and killed would stay 0.
    EXPECT_GT(killed, 10);
    EXPECT_TRUE(sawRefusal);
    EXPECT_TRUE(sawNew);
}

TEST_F(CrashTest, UnprotectedCommitMayLoseTheCommitButNeverCrashesTheReader) {
    MakeDatabase();
    const Bytes original = ReadBytes(m_path);
    for (int n = 1; n < 1000; ++n) {
        WriteBytes(m_path, original);
        bool wasKilled = RunKilledAt(n, [&] {
            HOdbDatabase db;
            if (!db.Open(m_path.c_str(), 2)) return false;
            Change(db);
            return db.Commit(0) == 1;
        });
        HSysReset();
        HOdbDatabase db;
        HDatabaseException error;
        if (db.Open(m_path.c_str(), 1, &error)) {
            // Goes one past the last id, so a record that does not exist is requested too. Only
            // HFileException is tolerated; another exception type fails the test.
            for (uint32_t id = 1; id <= db.GetLastOID() + 1; ++id) {
                try {
                    db.Load(id);
                } catch (const HFileException&) {
                    // A record the interrupted commit left half-written.
                }
            }
        } else {
            EXPECT_EQ(error.GetCause(), HFileException::invalidFile) << n;
        }
        if (!wasKilled) {
            EXPECT_EQ(State(db), kNewState);
            break;
        }
    }
}

TEST_F(CrashTest, CompactionNeverLosesTheDatabaseOrLeavesAWrongMirror) {
    MakeDatabase();
    {
        // Committing a change first, with C3 removed, gives compaction space to reclaim; the size
        // check in the completed round depends on it.
        HOdbDatabase db;
        ASSERT_EQ(db.Open(m_path.c_str(), 2), 1);
        Change(db);
        ASSERT_EQ(db.Commit(1), 1);
    }
    std::string mirror = m_path + ".mrr";
    ASSERT_TRUE(HCopyFile(m_path.c_str(), mirror.c_str(), false));
    const Bytes original = ReadBytes(m_path);
    int killed = 0;
    for (int n = 1; n < 1000; ++n) {
        // A killed round can leave its .dup files behind, so they are removed to give each n the
        // same start.
        HRemoveFile((m_path + ".dup").c_str());
        HRemoveFile((mirror + ".dup").c_str());
        WriteBytes(m_path, original);
        WriteBytes(mirror, original);
        bool wasKilled = RunKilledAt(n, [&] {
            HOdbDatabase db;
            return db.Compact(m_path.c_str()) == 1;
        });
        HSysReset();
        ASSERT_TRUE(HFileExists(m_path.c_str())) << n;
        HOdbDatabase db;
        ASSERT_EQ(db.Open(m_path.c_str(), 2), 1) << n;
        EXPECT_EQ(State(db), kNewState) << n;
        Bytes file = ReadBytes(m_path);
        Bytes copy = ReadBytes(mirror);
        bool stale = copy.size() > 2 && copy[2] == 1;
        EXPECT_TRUE(stale || copy == file) << n;
        // The next commit works on whatever the crash left.
        Child(db, "C1")->SetInt("N", 11);
        EXPECT_EQ(db.Commit(1), 1) << n;
        // Only a mirror that was not marked stale is expected to follow this commit byte for byte.
        if (!stale) {
            EXPECT_EQ(ReadBytes(mirror), ReadBytes(m_path)) << n;
        }
        if (!wasKilled) {
            EXPECT_LT(file.size(), original.size());
            break;
        }
        ++killed;
    }
    EXPECT_GT(killed, 5);
}

// A failing write (disk full) inside a protected commit: the commit answers
// 0, the database closes, and the file refuses to open until repaired.
TEST_F(CrashTest, FailedWriteClosesTheDatabaseAndLeavesTheGuard) {
    MakeDatabase();
    HOdbDatabase db;
    ASSERT_EQ(db.Open(m_path.c_str(), 2), 1);
    Change(db);
    // Static so that the lambda can use it without a capture, which a plain function pointer
    // requires; it is zeroed separately because a static keeps its value if the test is repeated.
    static int writes;
    writes = 0;
    HSys().write = [](int fd, const void* data, size_t size) -> ssize_t {
        if (++writes == 3) {
            errno = ENOSPC;
            return -1;
        }
        return HSysDefaults().write(fd, data, size);
    };
    EXPECT_EQ(db.Commit(1), 0);
    // With the real write back in place, the refusal below comes from what the file holds and not
    // from the simulated full disk.
    HSysReset();
    EXPECT_EQ(db.GetMode(), 0);
    HDatabaseException error;
    EXPECT_EQ(db.Open(m_path.c_str(), 2, &error), 0);
    EXPECT_EQ(error.GetCause(), HFileException::invalidFile);
}

}  // namespace
