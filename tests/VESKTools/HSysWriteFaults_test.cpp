// Write faults of the system-call table: every call of the library that
// changes the file system counts, and the armed one fails with the errno
// asked for and changes nothing; reads never count; disarming puts back
// the table that was in use.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "TempDir.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

// One write-class operation of the library over the directory: true when
// it succeeded, false when it reported a failure (false or an exception).
struct WriteCase {
    // Label for the failure trace; both tests print it, so a failing row of the table can be told
    // from its neighbours.
    const char* what;
    // The call that fails: the first, or the second after an open.
    uint64_t nth;
    // May be null when the case starts from an empty directory. It runs before the fault is armed,
    // so the files it creates are not counted and cannot fail.
    std::function<void(const TempDir&)> prepare;
    // Runs while the fault is armed. It builds and drops its own file object, so no handle is left
    // open when the directory is checked.
    std::function<bool(const TempDir&)> operation;
    // What the directory holds when the operation did nothing.
    std::function<bool(const TempDir&)> untouched;
};

// Folds the two ways of reporting failure into one result. Only HException is caught, so an
// exception of another kind escapes and fails the test instead of passing for the expected write
// fault.
bool Succeeds(const std::function<bool()>& operation) {
    try {
        return operation();
    } catch (const HException&) {
        return false;
    }
}

// Asks the system directly rather than the library, so the check does not depend on the code under
// test. Any failure of stat reads as "not there".
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Creates the file when it is missing, which the cases starting from an empty directory rely on.
constexpr uint32_t kWrite = HFile::ModeWrite | HFile::ModeCreate | HFile::TypeBinary;

// The table both tests walk. Where nth is 2, opening for writing is itself the first counted call,
// so the fault falls on the step after it: in "write", call 1 opens f and call 2 is the append
// that fails. A new row needs a start state, an operation and a check that nothing changed.
std::vector<WriteCase> Cases() {
    auto holdsOld = [](const TempDir& t) { return t.Read("f") == "old"; };
    auto noNew = [](const TempDir& t) { return !Exists(t / "n"); };
    auto old = [](const TempDir& t) { t.Write("f", "old"); };
    return {
        {"open for writing", 1, nullptr,
         [](const TempDir& t) {
             HFile f;
             return f.Open((t / "n").c_str(), kWrite);
         },
         noNew},
        {"write", 2, old,
         [](const TempDir& t) {
             HFile f;
             // The comma drops what Write returns and yields true, so once the file is open a
             // failed write can only show up as an exception. The same form serves the positioned
             // write and the truncation.
             return f.Open((t / "f").c_str(), HFile::ModeWrite | HFile::ModeAppend) &&
                    (f.Write("more", 4), true);
         },
         holdsOld},
        {"positioned write", 2, old,
         [](const TempDir& t) {
             HFile f;
             return f.Open((t / "f").c_str(), HFile::ModeWrite | HFile::ModeRead) &&
                    (f.WriteAt(1, "X", 1), true);
         },
         holdsOld},
        {"buffered write", 2, old,
         [](const TempDir& t) {
             HStdioFile f;
             if (!f.Open((t / "f").c_str(), HFile::ModeWrite | HFile::ModeAppend)) return false;
             f.WriteString("more");
             // Closing explicitly forces the buffered text out inside the operation, where an
             // exception can still reach Succeeds. Left to the destructor, the failure could not
             // be reported as the result of this case.
             f.Close();
             return true;
         },
         holdsOld},
        {"truncation", 2, old,
         [](const TempDir& t) {
             HFile f;
             return f.Open((t / "f").c_str(), HFile::ModeWrite | HFile::ModeRead) &&
                    (f.SetLength(1), true);
         },
         holdsOld},
        {"rename", 1, old,
         [](const TempDir& t) {
             return HRenameFile((t / "f").c_str(), (t / "n").c_str(), false);
         },
         [](const TempDir& t) { return t.Read("f") == "old" && !Exists(t / "n"); }},
        {"rename without replacing", 1, old,
         [](const TempDir& t) {
             return HRenameFileNoReplace((t / "f").c_str(), (t / "n").c_str());
         },
         [](const TempDir& t) { return t.Read("f") == "old" && !Exists(t / "n"); }},
        {"removal", 1, old, [](const TempDir& t) { return HRemoveFile((t / "f").c_str()); },
         holdsOld},
        {"recursive removal", 1,
         [](const TempDir& t) {
             // Builds a directory with one file in it, so the removal has more than one thing to
             // delete. Failing its first counted call must leave d/f readable with its old text.
             HMakeDirectory((t / "d").c_str(), false);
             t.Write("d/f", "old");
         },
         [](const TempDir& t) { return HRemoveDirectory((t / "d").c_str(), true); },
         [](const TempDir& t) { return t.Read("d/f") == "old"; }},
        {"directory", 1, nullptr,
         [](const TempDir& t) { return HMakeDirectory((t / "n").c_str(), false); }, noNew},
        {"whole file", 2, nullptr,
         [](const TempDir& t) { return HWriteWholeFile((t / "n").c_str(), "new", 3); },
         [](const TempDir& t) { return !Exists(t / "n") || t.Read("n").empty(); }},
        {"temporary file", 1, nullptr,
         [](const TempDir& t) {
             HTempFile f;
             return f.Open(t.path().c_str(), kWrite | HFile::ModeRead);
         },
         [](const TempDir& t) {
             // The name of the temporary file is not known here, so the check is that the whole
             // directory is still empty.
             return std::filesystem::is_empty(t.path());
         }},
    };
}

TEST(HSysWriteFaults, TheArmedCallFailsWithItsErrorAndChangesNothing) {
    for (const WriteCase& c : Cases()) {
        // Each error gets a fresh directory and a fresh arming, so one round cannot affect the
        // next.
        for (int error : {ENOSPC, EIO, EFBIG}) {
            SCOPED_TRACE(std::string(c.what) + ", errno " + std::to_string(error));
            TempDir tmp;
            if (c.prepare) c.prepare(tmp);
            HSysArmWriteFault(c.nth, error);
            errno = 0;
            EXPECT_FALSE(Succeeds([&] { return c.operation(tmp); }));
            // Guards against a false pass: the operation might fail for another reason without
            // reaching the armed call. The flag is read before disarming.
            EXPECT_TRUE(HSysWriteFaultHit());
            HSysDisarmWriteFault();
            // Checked after disarming, so the reads go through the restored table.
            EXPECT_TRUE(c.untouched(tmp));
        }
    }
}

TEST(HSysWriteFaults, EveryCallCountsAndAFaultBeyondThemIsNeverHit) {
    for (const WriteCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        uint64_t calls = 0;
        {
            TempDir tmp;
            if (c.prepare) c.prepare(tmp);
            // Calls are numbered from 1, so 0 matches none of them and the operation runs through
            // undisturbed.
            HSysArmWriteFault(0, EIO);  // counts only
            EXPECT_TRUE(Succeeds([&] { return c.operation(tmp); }));
            calls = HSysWriteFaultCalls();
            HSysDisarmWriteFault();
            EXPECT_GE(calls, 1u);
        }
        // The second run needs the same start as the first, since the operation has already
        // changed that directory. Only then does it make the same number of calls.
        TempDir tmp;
        if (c.prepare) c.prepare(tmp);
        // One past the last call: if the first run counted 2, the fault waits for a third call
        // that does not come, and the operation succeeds.
        HSysArmWriteFault(calls + 1, EIO);
        EXPECT_TRUE(Succeeds([&] { return c.operation(tmp); }));
        EXPECT_FALSE(HSysWriteFaultHit());
        HSysDisarmWriteFault();
    }
}

TEST(HSysWriteFaults, ReadsDoNotCountAndDisarmingRestoresTheTable) {
    TempDir tmp;
    tmp.Write("f", "bytes");
    auto replaced = [](int) { return 0; };
    HSys().fsync = replaced;
    HSysArmWriteFault(1, EIO);
    HFile f;
    ASSERT_TRUE(f.Open((tmp / "f").c_str(), HFile::ModeRead));
    char buffer[8];
    // The buffer has room for 8 bytes, but the file holds 5, and the short count is returned.
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 5);
    EXPECT_TRUE(HDirectoryExists(tmp.path().c_str()));
    EXPECT_EQ(HSysWriteFaultCalls(), 0u);
    HSysDisarmWriteFault();
    EXPECT_EQ(HSys().fsync, static_cast<int (*)(int)>(replaced));
    // This slot was not replaced by the test, so getting the default back shows that the counting
    // version is gone.
    EXPECT_EQ(HSys().write, HSysDefaults().write);
}

}  // namespace
