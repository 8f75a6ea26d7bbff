#include "tool/HMaintenanceFile.h"

#include <cerrno>
#include <climits>
#include <functional>

#include "VESKTools/HServerException.h"
#include "VESKTools/internal/HSysCalls.h"
#include "tests/tool/ToolTestSupport.h"

namespace {

// The path an open descriptor of this process names.
std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Work another process does between an open of the maintenance file and
// the lock on it, run once, just before the first lock taken on a
// descriptor of that path.
std::string g_racedPath;
std::function<void()> g_meanwhile;

int LockAfterRace(int fd, int command, struct flock* lock) {
    if (g_meanwhile && PathOf(fd) == g_racedPath) {
        std::function<void()> work = std::move(g_meanwhile);
        g_meanwhile = nullptr;
        work();
    }
    return HSysDefaults().fcntlLock(fd, command, lock);
}

// What the maintenance file looked like at each directory sync: its bytes
// and whether a reader's shared lock on it was refused.
struct Sighting {
    std::string text;
    bool locked;
};
std::string g_watchedPath;
std::vector<Sighting> g_sightings;

int SyncAndLook(int fd) {
    struct stat st;
    if (HSysDefaults().fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::ifstream in(g_watchedPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        HFile reader;
        bool locked = !reader.Open(g_watchedPath.c_str(), HFile::ModeRead | HFile::ShareDenyWrite);
        g_sightings.push_back({text.str(), locked});
    }
    return HSysDefaults().fsync(fd);
}

constexpr uint32_t kLockLog = HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                              HFile::ModeNoTruncate | HFile::ShareExclusive;

class HMaintenanceFileTest : public ToolFixture {
protected:
    void TearDown() override {
        HSysReset();
        g_meanwhile = nullptr;
        g_sightings.clear();
        ToolFixture::TearDown();
    }
    std::string TemporaryPath() const { return MaintPath() + ".tmp"; }
    std::string Owner(const char* name) const {
        return "systemtask:" + logs_ + "/" + name + ".log";
    }
    bool SetCommand(const std::string& owner, bool force = false) {
        return SetMaintenanceFile(0, 0, 0, 0, "", owner.c_str(), 0, force);
    }
    // A window not in force at the server's noon, and one in force.
    const char* kAfterNoon = "sh=13sm=00eh=14em=00";
    const char* kAroundNoon = "sh=11sm=00eh=13em=00";
    const char* kZeroWindow = "sh=00sm=00eh=00em=00";
};

TEST_F(HMaintenanceFileTest, CommandWritesExactlyFourLines) {
    std::string owner = Owner("repair");
    ASSERT_TRUE(SetCommand(owner));
    EXPECT_EQ(ReadFile(MaintPath()),
              "Maintenance : File\nsh=00sm=00eh=00em=00\n\ncommand=" + owner + "\n");
    EXPECT_FALSE(Exists(BackupPath()));
    HString read;
    EXPECT_TRUE(ReadMaintenanceOwner(read, 0));
    EXPECT_EQ(std::string(read.GetText()), owner);
    EXPECT_TRUE(IsMaintenanceOwner(owner.c_str()));
    EXPECT_FALSE(IsMaintenanceOwner((owner + "x").c_str()));
}

TEST_F(HMaintenanceFileTest, WindowWithoutOwnerIsValidated) {
    struct Case {
        int sh, sm, eh, em;
        int code;  // 0: accepted
    };
    const Case cases[] = {
        {10, 0, 9, 0, 10414},   {25, 0, 26, 0, 10405}, {10, 0, 24, 0, 0},
        {10, 60, 11, 0, 10405}, {10, 0, 10, 0, 10414}, {24, 0, 24, 0, 10414},
        {24, 1, 24, 2, 10405},  {-1, 0, 1, 0, 10405},  {0, 0, 23, 59, 0},
    };
    for (const Case& c : cases) {
        ::unlink(MaintPath().c_str());
        int code = 0;
        try {
            EXPECT_TRUE(SetMaintenanceFile(c.sh, c.sm, c.eh, c.em, "msg", nullptr, 0, false));
        } catch (const HServerException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, c.code) << c.sh << ":" << c.sm << "-" << c.eh << ":" << c.em;
        // A refused window leaves no file behind.
        EXPECT_EQ(Exists(MaintPath()), c.code == 0);
    }
    HTime start, end;
    HString message;
    ASSERT_TRUE(ReadMaintenanceWindow(start, end, message, 0));
    EXPECT_EQ(start.hour, 0);
    EXPECT_EQ(end.hour, 23);
    EXPECT_EQ(end.minute, 59);
    EXPECT_STREQ(message.GetText(), "msg");
}

TEST_F(HMaintenanceFileTest, RefusedWindowLeavesExistingFileAlone) {
    std::string before = CommandFile(kAfterNoon, "");
    WriteFile(MaintPath(), before);
    EXPECT_THROW(SetMaintenanceFile(10, 0, 9, 0, "", nullptr, 0, false), HServerException);
    EXPECT_EQ(ReadFile(MaintPath()), before);
}

TEST_F(HMaintenanceFileTest, NeedsAMainDatabaseFile) {
    ::unlink((data_ + "/tamvik.odbx").c_str());
    errno = EACCES;
    EXPECT_FALSE(SetCommand(Owner("repair")));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(Exists(MaintPath()));
    for (const char* name : {"tamvik.odb", "db.odb"}) {
        WriteFile(data_ + "/" + name, "");
        EXPECT_TRUE(SetCommand(Owner("repair"))) << name;
        ::unlink((data_ + "/" + name).c_str());
        ::unlink(MaintPath().c_str());
    }
}

TEST_F(HMaintenanceFileTest, WindowNotInForceIsSavedAndRestored) {
    std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nBack at two\n";
    WriteFile(MaintPath(), window);
    ASSERT_TRUE(SetCommand(Owner("repair")));
    EXPECT_EQ(ReadFile(BackupPath()), window);
    EXPECT_TRUE(IsMaintenanceOwner(Owner("repair").c_str()));
    // Without force a command's maintenance stays.
    EXPECT_FALSE(RemoveMaintenance(false, 0));
    EXPECT_TRUE(Exists(MaintPath()));
    ASSERT_TRUE(RemoveMaintenance(true, 0));
    EXPECT_EQ(ReadFile(MaintPath()), window);
    EXPECT_FALSE(Exists(BackupPath()));
}

// Each write of a command's start and end refused in turn: a start that
// failed leaves the window as it was and no backup of it behind (a later
// removal would put that copy back over a newer window); a start or an end
// that answers true has its file in place.
TEST_F(HMaintenanceFileTest, RefusedWritesLeaveNoStrayBackupAndNeverPassForSuccess) {
    const std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nBack at two\n";
    const std::string owner = Owner("repair");
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("write " + std::to_string(n));
        std::remove(BackupPath().c_str());
        WriteFile(MaintPath(), window);
        HSysArmWriteFault(n, EIO);
        const bool set = SetCommand(owner);
        const bool hit = HSysWriteFaultHit();
        HSysDisarmWriteFault();
        if (set) {
            EXPECT_EQ(ReadFile(MaintPath()), CommandFile(kZeroWindow, owner));
            EXPECT_EQ(ReadFile(BackupPath()), window);
        } else if (ReadFile(MaintPath()) == window) {
            EXPECT_FALSE(Exists(BackupPath()));
        }
        if (!hit) break;
    }
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("removal, write " + std::to_string(n));
        WriteFile(MaintPath(), window);
        std::remove(BackupPath().c_str());
        ASSERT_TRUE(SetCommand(owner));
        HSysArmWriteFault(n, EIO);
        const bool removed = RemoveMaintenance(true, 0);
        const bool hit = HSysWriteFaultHit();
        HSysDisarmWriteFault();
        if (removed) {
            EXPECT_EQ(ReadFile(MaintPath()), window);
            EXPECT_FALSE(Exists(BackupPath()));
        }
        if (!hit) break;
    }
}

TEST_F(HMaintenanceFileTest, WindowWithoutOwnerInForceNeedsForce) {
    std::string window = CommandFile(kAroundNoon, "");
    WriteFile(MaintPath(), window);
    EXPECT_FALSE(SetCommand(Owner("repair")));
    EXPECT_EQ(ReadFile(MaintPath()), window);
    ASSERT_TRUE(SetCommand(Owner("repair"), /*force=*/true));
    EXPECT_EQ(ReadFile(BackupPath()), window);
    EXPECT_FALSE(RemoveMaintenance(false, 0));
}

TEST_F(HMaintenanceFileTest, RunningCommandKeepsItsMaintenance) {
    std::string first = Owner("first");
    HFile lock;  // the first command is running: its log is locked
    ASSERT_TRUE(lock.Open((logs_ + "/first.log").c_str(), kLockLog));
    ASSERT_TRUE(SetCommand(first));
    EXPECT_TRUE(IsOwnerRunning(first.c_str()));
    EXPECT_FALSE(SetCommand(Owner("second")));
    // A window without owner does not replace a command's file either.
    EXPECT_FALSE(SetMaintenanceFile(1, 0, 2, 0, "", nullptr, 0, false));
    EXPECT_TRUE(IsMaintenanceOwner(first.c_str()));
}

TEST_F(HMaintenanceFileTest, DeadCommandsFileIsTakenOverNotSaved) {
    std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nx\n";
    WriteFile(MaintPath(), window);
    ASSERT_TRUE(SetCommand(Owner("first")));
    ASSERT_EQ(ReadFile(BackupPath()), window);
    // "first" died: its log exists but nobody holds it.
    WriteFile(logs_ + "/first.log", "");
    EXPECT_FALSE(IsOwnerRunning(Owner("first").c_str()));
    ASSERT_TRUE(SetCommand(Owner("second")));
    EXPECT_TRUE(IsMaintenanceOwner(Owner("second").c_str()));
    EXPECT_EQ(ReadFile(BackupPath()), window);  // not the dead command's file
    ASSERT_TRUE(RemoveMaintenance(true, 0));
    EXPECT_EQ(ReadFile(MaintPath()), window);
}

TEST_F(HMaintenanceFileTest, OwnStaleFileIsNotSaved) {
    ASSERT_TRUE(SetCommand(Owner("repair")));
    ASSERT_TRUE(SetCommand(Owner("repair")));
    EXPECT_FALSE(Exists(BackupPath()));
    ASSERT_TRUE(RemoveMaintenance(true, 0));
    EXPECT_FALSE(Exists(MaintPath()));
}

TEST_F(HMaintenanceFileTest, OtherOwnersAreNotTakenOver) {
    WriteFile(MaintPath(), CommandFile("sh=00sm=00eh=00em=00", "web:admin"));
    EXPECT_FALSE(SetCommand(Owner("repair")));
    EXPECT_FALSE(IsOwnerRunning("web:admin"));
    EXPECT_FALSE(TerminateOwner("web:admin", 0));
}

TEST_F(HMaintenanceFileTest, ReadersAndMissingFile) {
    HTime start, end;
    HString message, owner;
    EXPECT_FALSE(ReadMaintenanceWindow(start, end, message, 0));
    EXPECT_FALSE(ReadMaintenanceOwner(owner, 0));
    EXPECT_FALSE(RemoveMaintenance(true, 0));
    WriteFile(MaintPath(), "");
    EXPECT_FALSE(ReadMaintenanceWindow(start, end, message, 0));
    WriteFile(MaintPath(), "Maintenance : File\neh=17sh=09em=30sm=05\nText\n");
    ASSERT_TRUE(ReadMaintenanceWindow(start, end, message, 0));
    EXPECT_EQ(start.hour, 9);
    EXPECT_EQ(start.minute, 5);
    EXPECT_EQ(end.hour, 17);
    EXPECT_EQ(end.minute, 30);
    EXPECT_STREQ(message.GetText(), "Text");
    // In force but without an owner line.
    EXPECT_FALSE(ReadMaintenanceOwner(owner, 0));
    // A window not in force has no owner even with a command line.
    WriteFile(MaintPath(), CommandFile(kAfterNoon, Owner("repair")));
    EXPECT_FALSE(ReadMaintenanceOwner(owner, 0));
}

TEST_F(HMaintenanceFileTest, ExclusiveLockMakesWritersGiveUp) {
    WriteFile(MaintPath(), CommandFile(kAfterNoon, ""));
    HFile holder;
    ASSERT_TRUE(holder.Open(MaintPath().c_str(),
                            HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive));
    EXPECT_FALSE(SetCommand(Owner("repair")));
    EXPECT_FALSE(RemoveMaintenance(true, 0));
    HString owner;
    EXPECT_FALSE(ReadMaintenanceOwner(owner, 0));
}

TEST_F(HMaintenanceFileTest, OwnerTexts) {
    struct Case {
        const char* owner;
        bool ok;
        const char* name;
    };
    const Case cases[] = {
        {"systemtask:/opt/q/repair.log", true, "repair"},
        {"systemtask:\\q\\repair.log", true, "repair"},
        {"systemtask:logs/repair.log", true, "logs/repair.log"},
        {"systemtask:", true, ""},
        {"web:repair", false, ""},
        {"SYSTEMTASK:/x.log", false, ""},
    };
    for (const Case& c : cases) {
        HString name;
        EXPECT_EQ(GetOwnerCommandName(c.owner, name), c.ok) << c.owner;
        if (c.ok) {
            EXPECT_STREQ(name.GetText(), c.name) << c.owner;
        }
    }
    HString owner;
    MakeCommandOwner(owner, "/a/b.log");
    EXPECT_STREQ(owner.GetText(), "systemtask:/a/b.log");
}

TEST_F(HMaintenanceFileTest, SignalRemovalRestoresOrDeletes) {
    std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nmsg\n";
    WriteFile(MaintPath(), window);
    ASSERT_TRUE(SetCommand(Owner("repair")));
    PrepareMaintenanceRemoval();
    RemoveMaintenanceFromSignal();
    EXPECT_EQ(ReadFile(MaintPath()), window);
    EXPECT_FALSE(Exists(BackupPath()));

    ::unlink(MaintPath().c_str());
    ASSERT_TRUE(SetCommand(Owner("repair")));
    errno = EINTR;
    RemoveMaintenanceFromSignal();
    EXPECT_EQ(errno, EINTR);  // the interrupted code's errno is kept
    EXPECT_FALSE(Exists(MaintPath()));
    RemoveMaintenanceFromSignal();  // nothing left: nothing happens
}

TEST_F(HMaintenanceFileTest, TerminateOwnerAsksRunningCommandToStop) {
    std::string owner = Owner("repair");
    // Nobody holds the log: nothing to ask.
    WriteFile(logs_ + "/repair.log", "");
    EXPECT_FALSE(TerminateOwner(owner.c_str(), 0));
    HFile lock;
    ASSERT_TRUE(lock.Open((logs_ + "/repair.log").c_str(), kLockLog));
    // With no wait asked for, the stop file is left for the command.
    EXPECT_TRUE(TerminateOwner(owner.c_str(), 0));
    EXPECT_TRUE(Exists(logs_ + "/repair.end"));
    // A stop file already there: refused.
    EXPECT_FALSE(TerminateOwner(owner.c_str(), 0));
}

// The writer puts its file in place whole and keeps it locked until it is
// done: at the directory syncs a reader finds the earlier window or the
// command's whole file, under the writer's lock, and no temporary is left.
TEST_F(HMaintenanceFileTest, WriterReplacesTheFileWholeAndKeepsItLocked) {
    const std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nmsg\n";
    WriteFile(MaintPath(), window);
    g_watchedPath = MaintPath();
    HSys().fsync = SyncAndLook;
    ASSERT_TRUE(SetCommand(Owner("repair")));
    HSysReset();
    const std::string own = CommandFile("sh=00sm=00eh=00em=00", Owner("repair"));
    ASSERT_FALSE(g_sightings.empty());
    for (const Sighting& seen : g_sightings) {
        EXPECT_TRUE(seen.text == window || seen.text == own) << seen.text;
        EXPECT_TRUE(seen.locked);
    }
    EXPECT_EQ(g_sightings.back().text, own);
    EXPECT_EQ(ReadFile(MaintPath()), own);
    EXPECT_EQ(ReadFile(BackupPath()), window);
    EXPECT_FALSE(Exists(TemporaryPath()));
    EXPECT_FALSE(Exists(BackupPath() + ".tmp"));
    // Once the writer is done, readers take their lock at once.
    HFile reader;
    EXPECT_TRUE(reader.Open(MaintPath().c_str(), HFile::ModeRead | HFile::ShareDenyWrite));
}

// Another process replaces or removes the file between an open and its
// lock: the lock then holds a file nobody names any more, and every
// operation goes on with what the path names now.
TEST_F(HMaintenanceFileTest, FileReplacedBetweenOpenAndLockIsOpenedAgain) {
    const std::string first = Owner("first");
    const std::string firstFile = CommandFile("sh=00sm=00eh=00em=00", first);
    HFile firstLog;  // "first" is running
    ASSERT_TRUE(firstLog.Open((logs_ + "/first.log").c_str(), kLockLog));
    auto replaceWith = [this](const std::string& text) {
        return [this, text] {
            WriteFile(MaintPath() + ".other", text);
            ASSERT_EQ(::rename((MaintPath() + ".other").c_str(), MaintPath().c_str()), 0);
        };
    };
    auto removeIt = [this] { ASSERT_EQ(::unlink(MaintPath().c_str()), 0); };
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::function<bool()> operation;
        bool answer;
        std::string after;  // "" : no file
    };
    const std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nmsg\n";
    HString owner;
    HTime start, end;
    HString message;
    const Case cases[] = {
        {"a reader sees the new owner", replaceWith(firstFile),
         [&] { return ReadMaintenanceOwner(owner, 0) && first == owner.GetText(); }, true,
         firstFile},
        {"a reader finds no file", removeIt,
         [&] { return ReadMaintenanceWindow(start, end, message, 0); }, false, ""},
        {"a writer finds a running command's file", replaceWith(firstFile),
         [&] { return SetCommand(Owner("second")); }, false, firstFile},
        {"a writer creates the file", removeIt, [&] { return SetCommand(Owner("second")); }, true,
         CommandFile("sh=00sm=00eh=00em=00", Owner("second"))},
        {"a remover keeps a running command's file", replaceWith(firstFile),
         [&] { return RemoveMaintenance(false, 0); }, false, firstFile},
        {"a remover finds no file", removeIt, [&] { return RemoveMaintenance(true, 0); }, false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(BackupPath().c_str());
        WriteFile(MaintPath(), window);
        g_racedPath = MaintPath();
        g_meanwhile = c.meanwhile;
        HSys().fcntlLock = LockAfterRace;
        const bool answer = c.operation();
        HSysReset();
        EXPECT_FALSE(g_meanwhile) << "no lock was taken on the file";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Exists(MaintPath()) ? ReadFile(MaintPath()) : "", c.after);
        EXPECT_FALSE(Exists(BackupPath()));
        EXPECT_FALSE(Exists(TemporaryPath()));
    }
}

// A temporary left by a killed writer is never read as the file, and the
// next writer discards it, also when it is a second name of the file
// itself (a rename done as link and unlink, cut short).
TEST_F(HMaintenanceFileTest, LeftoverTemporariesAreNeverTheFile) {
    WriteFile(TemporaryPath(), "Maintenance : File\nsh=00sm=00eh=00em=00\n");
    HTime start, end;
    HString message, owner;
    EXPECT_FALSE(ReadMaintenanceWindow(start, end, message, 0));
    EXPECT_FALSE(ReadMaintenanceOwner(owner, 0));
    ASSERT_TRUE(SetCommand(Owner("repair")));
    EXPECT_EQ(ReadFile(MaintPath()), CommandFile("sh=00sm=00eh=00em=00", Owner("repair")));
    EXPECT_FALSE(Exists(TemporaryPath()));

    // A refused write leaves the file it shares its bytes with untouched.
    HFile firstLog;
    ASSERT_TRUE(firstLog.Open((logs_ + "/first.log").c_str(), kLockLog));
    const std::string firstFile = CommandFile("sh=00sm=00eh=00em=00", Owner("first"));
    WriteFile(MaintPath(), firstFile);
    ASSERT_EQ(::link(MaintPath().c_str(), TemporaryPath().c_str()), 0);
    EXPECT_FALSE(SetCommand(Owner("second")));
    EXPECT_EQ(ReadFile(MaintPath()), firstFile);
    EXPECT_FALSE(Exists(TemporaryPath()));
    firstLog.Close();

    // A backup cut short under its own temporary name.
    const std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nmsg\n";
    WriteFile(MaintPath(), window);
    WriteFile(BackupPath() + ".tmp", "Maintenance : File\nsh=1");
    ASSERT_TRUE(SetCommand(Owner("repair")));
    EXPECT_EQ(ReadFile(BackupPath()), window);
    EXPECT_FALSE(Exists(BackupPath() + ".tmp"));
}

// What a kill in the middle of an earlier start or removal left: the next
// command brings back the window that had been saved, and a removal does
// not bring back a backup no command's file stands for.
TEST_F(HMaintenanceFileTest, HalfDoneStartOrRemovalIsMended) {
    const std::string window = "Maintenance : File\n" + std::string(kAfterNoon) + "\nmsg\n";
    struct Case {
        const char* what;
        std::string file, backup;  // "(none)": absent
        std::string afterExit;
    };
    const Case cases[] = {
        {"file made empty before its lines", "", "(none)", "(none)"},
        {"file emptied after the window was saved", "", window, window},
        {"restored window with its backup still there", window, window, window},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(MaintPath().c_str());
        ::unlink(BackupPath().c_str());
        if (c.file != "(none)") WriteFile(MaintPath(), c.file);
        if (c.backup != "(none)") WriteFile(BackupPath(), c.backup);
        ASSERT_TRUE(SetCommand(Owner("repair")));
        ASSERT_TRUE(RemoveMaintenance(true, 0));
        EXPECT_EQ(Exists(MaintPath()) ? ReadFile(MaintPath()) : "(none)", c.afterExit);
        EXPECT_FALSE(Exists(BackupPath()));
    }
    // A removal always puts a backup it finds back in place, whoever wrote
    // the file beside it.
    const std::string earlier = "Maintenance : File\nsh=01sm=00eh=02em=00\nold\n";
    WriteFile(MaintPath(), window);
    WriteFile(BackupPath(), earlier);
    ASSERT_TRUE(RemoveMaintenance(false, 0));
    EXPECT_EQ(ReadFile(MaintPath()), earlier);
    EXPECT_FALSE(Exists(BackupPath()));
}

}  // namespace
