/*
 * Runs the batch command base through a small derived command and compares its return value,
 * stdout, log lines, maintenance file and backup with exact expected values. The tests pass words
 * through a helper that puts the log directory in front, so the log and the stop file land in the
 * fixture's own folder. Commands affect each other only through files on disk, so several tests
 * fork a child, wait on a pipe until its work has begun, and then act from the parent. One test
 * swaps the table of file-system calls in the child so that it dies at a chosen call, then checks
 * that the next run recovers.
 */
#include "tool/HBatchCommandBase.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>

#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/internal/HSysCalls.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/HBatchException.h"

namespace {

// The file-system calls of a child process, counted; the one numbered
// g_killAt is not made: the process ends with SIGKILL in its place.
int g_fileCalls = 0;
// Counting starts at 0 and only rises, so -1 matches no call and the wrappers simply forward.
int g_killAt = -1;

// The comparison uses the count before the increment, so numbering starts at 0: with g_killAt at
// 3, calls 0, 1 and 2 are made and the fourth is replaced by the kill. SIGKILL cannot be caught,
// so no handler or destructor gets to tidy the files.
void CountOrDie() {
    if (g_fileCalls++ == g_killAt) ::kill(::getpid(), SIGKILL);
}
// Forwards to HSysDefaults() and not HSys(): once KillAtFileCall has run, HSys() holds these very
// wrappers, and calling through it would recurse without end.
int OpenOrDie(const char* path, int flags, mode_t mode) {
    CountOrDie();
    return HSysDefaults().open(path, flags, mode);
}
int CloseOrDie(int fd) {
    CountOrDie();
    return HSysDefaults().close(fd);
}
ssize_t WriteOrDie(int fd, const void* data, size_t size) {
    CountOrDie();
    return HSysDefaults().write(fd, data, size);
}
ssize_t PWriteOrDie(int fd, const void* data, size_t size, off_t offset) {
    CountOrDie();
    return HSysDefaults().pwrite(fd, data, size, offset);
}
int TruncateOrDie(int fd, off_t length) {
    CountOrDie();
    return HSysDefaults().ftruncate(fd, length);
}
int SyncOrDie(int fd) {
    CountOrDie();
    return HSysDefaults().fsync(fd);
}
int LockOrDie(int fd, int command, struct flock* lock) {
    CountOrDie();
    return HSysDefaults().fcntlLock(fd, command, lock);
}
int UnlinkOrDie(const char* path) {
    CountOrDie();
    return HSysDefaults().unlink(path);
}
int RemoveOrDie(const char* path) {
    CountOrDie();
    return HSysDefaults().remove(path);
}
int RenameOrDie(const char* from, const char* to) {
    CountOrDie();
    return HSysDefaults().rename(from, to);
}
int ChownOrDie(const char* path, uid_t owner, gid_t group) {
    CountOrDie();
    return HSysDefaults().chown(path, owner, group);
}

// Every call that changes a file or takes a lock counts.
void KillAtFileCall(int number) {
    // Restarting the count makes the number relative to this moment, so calls made earlier in the
    // process do not shift it.
    g_fileCalls = 0;
    g_killAt = number;
    // The reference reaches the table of the whole process. The caller therefore does this after
    // fork, where the child changes its own copy and the parent keeps the plain calls.
    HSysCalls& calls = HSys();
    calls.open = OpenOrDie;
    calls.close = CloseOrDie;
    calls.write = WriteOrDie;
    calls.pwrite = PWriteOrDie;
    calls.ftruncate = TruncateOrDie;
    calls.fsync = SyncOrDie;
    calls.fcntlLock = LockOrDie;
    calls.unlink = UnlinkOrDie;
    calls.remove = RemoveOrDie;
    calls.rename = RenameOrDie;
    calls.chown = ChownOrDie;
}

// A command whose work is supplied by the test. Execute hands over to the work function, and the
// executed counter shows whether Run got that far, which is how the refusal tests prove that
// nothing was done.
class TestCommand : public HBatchCommandBase {
public:
    explicit TestCommand(const char* name = "repair", int32_t wait = 0)
        : HBatchCommandBase(name, wait) {
        // Runs take maintenance unless the words say "-nomaint", which sets this flag back to 0.
        SetMaintenanceFlag(1);
    }
    // The count goes up before the work is called, so work that throws is still counted. Without a
    // work function the command succeeds, because calling an empty std::function would throw.
    bool Execute(HCGIArgs&) override {
        ++executed;
        return work ? work(*this) : true;
    }
    void GetVersionString(HString& out) override { out = "repair 9.0"; }
    // The deadline is an absolute time, the start time plus the limit, so 1 is long past and no
    // test has to wait. The value 0 would not do, since that is what "-e 0" leaves for no limit.
    void ExpireDeadline() { m_deadline = 1; }

    std::function<bool(TestCommand&)> work;
    int executed = 0;
};

class HBatchCommandBaseTest : public ToolFixture {
protected:
    // Run changes signal handling for the whole process, and SIGPIPE stays ignored after it
    // returns. Restoring the defaults keeps tests that look at a handler independent of the order
    // in which they run.
    void TearDown() override {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGABRT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ToolFixture::TearDown();
    }

    // These three paths hold for the default name "repair" only; a command built with another name
    // has its own log and stop file. Owner is the text that a run writes after "command=" in the
    // maintenance file.
    std::string LogPath() const { return logs_ + "/repair.log"; }
    std::string StopPath() const { return logs_ + "/repair.end"; }
    std::string Owner() const { return "systemtask:" + LogPath(); }

    // Runs the command with "-l <logs>" and the words; captures stdout.
    bool RunCommand(TestCommand& command, std::vector<std::string> words,
                    std::string* echoed = nullptr) {
        // The log directory goes first, so the words of the test are parsed after it and may carry
        // a second "-l", as the invalid cases do.
        std::vector<std::string> all = {"-l", logs_};
        all.insert(all.end(), words.begin(), words.end());
        HCGIArgs args;
        FillArgs(args, all);
        StartCapture();
        // If Run throws, the two lines below are skipped and the capture stays open; a test that
        // expects an exception has to close it itself.
        bool result = command.Run(args);
        std::string out = StopCapture();
        if (echoed != nullptr) *echoed = out;
        return result;
    }
};

// Help is printed even with "-s", and the run ends as a success before the log is opened or the
// work is called.
TEST_F(HBatchCommandBaseTest, UsageByteForByte) {
    TestCommand command;
    std::string out;
    EXPECT_TRUE(RunCommand(command, {"-h", "-s"}, &out));
    EXPECT_EQ(out,
              "repair [-v] [-h] [-s] [-l path] [-i path]\n"
              " v : print version string.\n"
              " h : print this message.\n"
              " s : silent mode.\n"
              " l : set log file or directory path, default ./repair.log\n"
              " i : set install directory path, default ./\n");
    EXPECT_FALSE(Exists(LogPath()));
    EXPECT_EQ(command.executed, 0);
    // The spelling "/?" asks for the same help. It is run without the helper, and only the start
    // of the text is compared.
    HCGIArgs args;
    FillArgs(args, {"/?"});
    StartCapture();
    EXPECT_TRUE(command.Run(args));
    EXPECT_EQ(StopCapture().substr(0, 7), "repair ");
}

// A required option (its key ends in "*") is written without brackets and
// without the "*" in the usage line; the option lines show each key's first
// word as it stands, and the width counts it whole.
class RequiredOptionCommand : public TestCommand {
public:
    // The base version is not called, so its options vanish from the usage text, although "-h" and
    // "-l" are still understood. The longest key, "f*", has two characters, which is why "v" gets
    // one extra space in front.
    void DescribeOptions(HProperties& options) override {
        options.Add("f*")->value.SetCString("file to read.");
        options.Add("v")->value.SetCString("print version string.");
    }
};

TEST_F(HBatchCommandBaseTest, UsageOfARequiredOption) {
    RequiredOptionCommand command;
    std::string out;
    EXPECT_TRUE(RunCommand(command, {"-h"}, &out));
    EXPECT_EQ(out,
              "repair -f [-v]\n"
              " f* : file to read.\n"
              "  v : print version string.\n");
}

// The third list shows that parsing stops at "-v": the "x" after "-e" would be an invalid time
// limit, yet no error appears. The "-s" does not silence the version, whether it comes before or
// after.
TEST_F(HBatchCommandBaseTest, VersionEndsTheParsing) {
    for (std::vector<std::string> words :
         {std::vector<std::string>{"-s", "-v"}, {"-v", "-s"}, {"-v", "-e", "x"}}) {
        TestCommand command;
        std::string out;
        EXPECT_TRUE(RunCommand(command, words, &out));
        EXPECT_EQ(out, "repair 9.0\n");
        EXPECT_EQ(command.executed, 0);
        EXPECT_FALSE(Exists(LogPath()));
    }
}

TEST_F(HBatchCommandBaseTest, InvalidParameters) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // A missing value shows as empty parentheses. The word "5=text" is reported as 5 alone and
    // refused because of the text attached to it, whereas a bare number such as 30 is accepted in
    // the next test.
    const Case cases[] = {
        {{"-e"}, "Error : Invalid parameter: -e ()\n"},
        {{"-e", "-5"}, "Error : Invalid parameter: -e (-5)\n"},
        {{"-e", "abc"}, "Error : Invalid parameter: -e (abc)\n"},
        {{"-e", "12x"}, "Error : Invalid parameter: -e (12x)\n"},
        {{"-e", "5=text"}, "Error : Invalid parameter: -e (5)\n"},
        {{"-l"}, "Error : Invalid parameter: -l ()\n"},
        {{"-l", "/no/such/dir"}, "Error : Invalid parameter: -l (/no/such/dir)\n"},
        {{"-i"}, "Error : Invalid parameter: -i ()\n"},
        {{"-i", "/no/such/dir"}, "Error : Invalid parameter: -i (/no/such/dir)\n"},
    };
    for (const Case& c : cases) {
        TestCommand command;
        std::string out;
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "-s");  // errors still reach stdout
        EXPECT_FALSE(RunCommand(command, words, &out));
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(command.executed, 0);
        // Parameters are checked before the log is opened and before maintenance is set, so a
        // refused command line leaves neither file behind.
        EXPECT_FALSE(Exists(LogPath()));
        EXPECT_FALSE(Exists(MaintPath()));
    }
}

TEST_F(HBatchCommandBaseTest, TimeLimitAndInstallDirectory) {
    TestCommand command;
    HCGIArgs args;
    // A limit of 0 means no deadline, and a word such as "x=1" that is no option does not stop the
    // parsing. ParseArgs answers 1 when the command may go on.
    FillArgs(args, {"-e", "0", "x=1"});
    EXPECT_EQ(command.ParseArgs(args), 1);
    EXPECT_EQ(command.GetDeadline(), 0);
    FillArgs(args, {"-e", "30"});
    EXPECT_EQ(command.ParseArgs(args), 1);
    // The limit counts from the start of the command and not from the moment of parsing.
    EXPECT_EQ(command.GetDeadline(), command.GetStartTime() + 30);

    // One "-i" moves both the program and the root directory and supplies the closing slash that
    // the given path lacks.
    FillArgs(args, {"-i", logs_, "-nomaint"});
    EXPECT_EQ(command.ParseArgs(args), 1);
    EXPECT_EQ(std::string(ProgramDirectory().GetText()), logs_ + "/");
    EXPECT_EQ(std::string(RootDirectory().GetText()), logs_ + "/");
    EXPECT_EQ(command.GetMaintenanceFlag(), 0);
}

// The paths are asked for while the process stands in the log directory but compared only after it
// has moved back, so a failed comparison cannot leave later tests in the wrong directory. The
// default install directory comes without a closing slash, unlike the one set with "-i".
TEST_F(HBatchCommandBaseTest, DefaultPathsFollowTheWorkingDirectory) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(logs_.c_str()), 0);
    TestCommand command;
    HString log, stop, install;
    command.GetLogPath(log, false);
    command.GetEndFilePath(stop);
    command.GetInstallDirectory(install);
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(std::string(log.GetText()), logs_ + "/repair.log");
    EXPECT_EQ(std::string(stop.GetText()), logs_ + "/repair.end");
    EXPECT_EQ(std::string(install.GetText()), logs_);
}

TEST_F(HBatchCommandBaseTest, CompletedRunHoldsAndLiftsMaintenance) {
    TestCommand command;
    std::string during;
    // The file has to be read from inside the work, because it is gone by the time Run returns.
    command.work = [&](TestCommand&) {
        during = ReadFile(MaintPath());
        return true;
    };
    std::string out;
    EXPECT_TRUE(RunCommand(command, {}, &out));
    EXPECT_EQ(during, "Maintenance : File\nsh=00sm=00eh=00em=00\n\ncommand=" + Owner() + "\n");
    EXPECT_FALSE(Exists(MaintPath()));
    // The order matters: maintenance is set before the work and lifted only after "End" is logged.
    // The echo on stdout carries the same messages, without the name and time in front.
    std::vector<std::string> expected = {"Start " + LogPath(), "Set maintenance", "End",
                                         "Exit maintenance", "Exit"};
    EXPECT_EQ(LogMessages(LogPath()), expected);
    EXPECT_EQ(Lines(out), expected);
    EXPECT_EQ(command.GetState(), HBatchCommandBase::kStateCompleted);

    // A silent run that goes well prints nothing. The helper assigns to the string, so no text
    // from the first run can linger in it.
    TestCommand silent;
    EXPECT_TRUE(RunCommand(silent, {"-s"}, &out));
    EXPECT_EQ(out, "");
}

TEST_F(HBatchCommandBaseTest, SavedWindowIsRestoredAtExit) {
    std::string window = "Maintenance : File\nsh=13sm=00eh=14em=00\nLater\n";
    WriteFile(MaintPath(), window);
    TestCommand command;
    // The work returns the comparison itself: if the backup did not hold the old window during the
    // run, the command would count as failed and the check on RunCommand below would catch it.
    // This window, 13:00 to 14:00, does not block the command, while the one in the next test
    // does.
    command.work = [&](TestCommand&) { return ReadFile(BackupPath()) == window; };
    EXPECT_TRUE(RunCommand(command, {}));
    EXPECT_EQ(ReadFile(MaintPath()), window);
    EXPECT_FALSE(Exists(BackupPath()));
}

// A window that is in force and belongs to someone else is left byte for byte as it was. As
// nothing was set, the log has no "Exit maintenance" line either.
TEST_F(HBatchCommandBaseTest, ForeignWindowInForceRefusesTheWork) {
    std::string window = "Maintenance : File\nsh=11sm=00eh=13em=00\n\n";
    WriteFile(MaintPath(), window);
    TestCommand command;
    std::string out;
    EXPECT_FALSE(RunCommand(command, {}, &out));
    EXPECT_EQ(command.executed, 0);
    EXPECT_EQ(ReadFile(MaintPath()), window);
    EXPECT_EQ(LogMessages(LogPath()),
              (std::vector<std::string>{"Start " + LogPath(), "Error : Failed to set maintenance",
                                        "End", "Exit"}));
}

TEST_F(HBatchCommandBaseTest, NoMainDatabaseNoMaintenance) {
    ::unlink((data_ + "/tamvik.odbx").c_str());
    TestCommand command;
    EXPECT_FALSE(RunCommand(command, {}));
    EXPECT_EQ(command.executed, 0);
    EXPECT_FALSE(Exists(MaintPath()));
    std::vector<std::string> lines = LogMessages(LogPath());
    // This guards the access to lines[1] below. The message there differs from that of a foreign
    // window, so an operator can tell the two refusals apart.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Error : Failed to set command maintenance");
}

TEST_F(HBatchCommandBaseTest, NoMaintOptionLeavesSignalsAndFileAlone) {
    TestCommand command;
    struct sigaction action;
    command.work = [&](TestCommand&) {
        // With a null new action sigaction only reports the current one. It is asked during the
        // work, since that is when a run with maintenance would have its handler in place.
        sigaction(SIGINT, nullptr, &action);
        return !Exists(MaintPath());
    };
    EXPECT_TRUE(RunCommand(command, {"-nomaint"}));
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    // SIGPIPE is ignored even without maintenance, and this outlasts Run, so it can be checked
    // from outside.
    struct sigaction pipe;
    sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

// A plain failure leaves the maintenance file in place under this command's name, which keeps the
// system closed after work that went wrong. A command that stops itself by exception is treated
// differently: Run catches kStopCommand, returns false and lifts the maintenance.
TEST_F(HBatchCommandBaseTest, FailedCommandKeepsMaintenanceUnlessItStoppedItself) {
    TestCommand failed;
    failed.work = [](TestCommand&) { return false; };
    EXPECT_FALSE(RunCommand(failed, {}));
    EXPECT_TRUE(IsMaintenanceOwner(Owner().c_str()));

    TestCommand stopped;  // the same owner takes its file back
    stopped.work = [](TestCommand&) -> bool {
        throw HBatchException(__FILE__, __LINE__, HBatchException::kStopCommand);
    };
    EXPECT_FALSE(RunCommand(stopped, {}));
    EXPECT_FALSE(Exists(MaintPath()));
    EXPECT_EQ(LogMessages(LogPath()).back(), "Exit");
}

// Every exception here leaves Run again after the log has been finished. A run with an error line
// logs five lines, "Start", "Set maintenance", the error, "End" and "Exit", so the error is at
// index 2; without it there are four.
TEST_F(HBatchCommandBaseTest, ExceptionsAreLoggedAndPassedOn) {
    struct Case {
        std::function<void()> raise;
        std::string prefix;  // of the error line; empty: no error line
        std::string suffix;
    };
    const Case cases[] = {
        {[] { HTHROW(HServerException, 401); }, "Error : ServerException occurred (", "Code(401)"},
        {[] { throw 5; }, "Error : Exception occurred (5)", ""},
        {[] { throw "oops"; }, "Error : Exception occurred (oops)", ""},
        {[] { throw 2.5; }, "Error : Unknown exception occurred", ""},
        // A command's own exception is passed on without a line.
        {[] { HTHROW(HBatchException, 19002); }, "", ""},
    };
    // The round before leaves its maintenance file behind, so log and file are removed first and
    // the line counts start from nothing.
    for (const Case& c : cases) {
        ::unlink(LogPath().c_str());
        ::unlink(MaintPath().c_str());
        TestCommand command;
        command.work = [&](TestCommand&) -> bool {
            c.raise();
            return true;
        };
        bool thrown = false;
        try {
            RunCommand(command, {});
        } catch (...) {
            thrown = true;
            // The exception skipped the helper's own StopCapture, so the capture is closed here
            // before the next round starts one.
            if (capturing_) StopCapture();
        }
        EXPECT_TRUE(thrown);
        std::vector<std::string> lines = LogMessages(LogPath());
        if (c.prefix.empty()) {
            EXPECT_EQ(lines.size(), 4u);
        } else {
            ASSERT_EQ(lines.size(), 5u);
            const std::string& line = lines[2];
            EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
            // The length is compared first because the subtraction is unsigned: a line shorter
            // than the suffix would wrap to a huge position and make compare throw. An empty
            // suffix matches any line.
            EXPECT_TRUE(line.size() >= c.suffix.size() &&
                        line.compare(line.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
                << line;
        }
        EXPECT_EQ(lines.back(), "Exit");
        // Not completed: the maintenance stays.
        EXPECT_TRUE(Exists(MaintPath()));
    }
}

TEST_F(HBatchCommandBaseTest, StopFileAndDeadline) {
    // The stop file exists before the run starts, so the first question in the work already finds
    // it. Run itself removes the file and logs that, or the next command would stop at once.
    WriteFile(StopPath(), "");
    TestCommand command;
    command.work = [](TestCommand& self) { return !self.IsStopRequested(); };
    EXPECT_FALSE(RunCommand(command, {}));
    EXPECT_EQ(command.GetState(), HBatchCommandBase::kStateStopFile);
    EXPECT_FALSE(Exists(StopPath()));
    std::vector<std::string> lines = LogMessages(LogPath());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Remove " + StopPath()), lines.end());

    TestCommand late;
    late.work = [](TestCommand& self) {
        // The first question must answer no. It shows that the stop file of the first command is
        // gone and that the later yes comes from the deadline alone.
        if (self.IsStopRequested()) return false;
        self.ExpireDeadline();
        return !self.IsStopRequested();
    };
    EXPECT_FALSE(RunCommand(late, {}));
    EXPECT_EQ(late.GetState(), HBatchCommandBase::kStateTimeLimit);
}

TEST_F(HBatchCommandBaseTest, SignalLiftsMaintenanceAndWorkGoesOn) {
    std::string window = "Maintenance : File\nsh=13sm=00eh=14em=00\nLater\n";
    WriteFile(MaintPath(), window);
    TestCommand command;
    bool after = false;
    // A signal raised by the process itself is handled before raise returns, so the line after it
    // already sees the restored window. The work then carries on and the run counts as completed.
    command.work = [&](TestCommand&) {
        ::raise(SIGTERM);
        after = ReadFile(MaintPath()) == window;
        return true;
    };
    EXPECT_TRUE(RunCommand(command, {}));
    EXPECT_TRUE(after);
    EXPECT_EQ(ReadFile(MaintPath()), window);
    std::vector<std::string> lines = LogMessages(LogPath());
    // The handler has already lifted the maintenance, so the normal end has nothing to lift and
    // logs no line for it.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Exit maintenance"), lines.end());
}

TEST_F(HBatchCommandBaseTest, CopyFile) {
    std::string source = logs_ + "/source.bin";
    // The letter changes at byte 5000 of 8000, so a block that was dropped or written in the wrong
    // place would show in the comparison.
    std::string content(5000, 'a');
    content += std::string(3000, 'b');
    WriteFile(source, content);
    TestCommand command;
    HCGIArgs args;
    FillArgs(args, {"-l", logs_});
    // Parsing alone tells the command where its stop file lies. Run is not called, so no log is
    // open and the messages are read from stdout.
    ASSERT_EQ(command.ParseArgs(args), 1);
    std::string target = logs_ + "/target.bin";
    StartCapture();
    EXPECT_TRUE(command.CopyFile(source.c_str(), target.c_str(), true));
    EXPECT_EQ(ReadFile(target), content);
    EXPECT_FALSE(command.CopyFile(source.c_str(), target.c_str(), true));
    EXPECT_FALSE(command.CopyFile((logs_ + "/none").c_str(), target.c_str(), false));
    EXPECT_TRUE(command.CopyFileChecked(source.c_str(), (target + "2").c_str(), false));
    // With the stop file present the checked copy fails and leaves no target. It accounts for two
    // of the four lines, one naming the target and one the source.
    WriteFile(StopPath(), "");
    EXPECT_FALSE(command.CopyFileChecked(source.c_str(), (target + "3").c_str(), false));
    std::string echoed = StopCapture();
    std::vector<std::string> lines = Lines(echoed);
    ASSERT_EQ(lines.size(), 4u) << echoed;
    EXPECT_EQ(lines[0],
              "Error : Failed to copy, target already exists " + target + ", (17) File exists");
    EXPECT_EQ(
        lines[1].rfind(
            "Error : Failed to copy, cannot open source " + logs_ + "/none, FileException", 0),
        0u)
        << lines[1];
    EXPECT_EQ(lines[2], "Stop copy " + target + "3");
    EXPECT_EQ(lines[3], "Stop copy " + source);
    EXPECT_EQ(ReadFile(target + "2"), content);
    EXPECT_FALSE(Exists(target + "3"));
}

TEST_F(HBatchCommandBaseTest, OpenWithRetryStopsOnOtherErrors) {
    TestCommand command;
    HFile file;
    HFileException error;
    EXPECT_FALSE(
        command.OpenWithRetry(file, (logs_ + "/none").c_str(), HFile::ModeRead, &error, 5));
    EXPECT_EQ(error.GetCause(), HFileException::fileNotFound);
    WriteFile(logs_ + "/held", "");
    // The holder lives in the same process, so the exclusive share has to work between two HFile
    // objects and not just between processes. The wait of 0 keeps the test from sitting out a
    // holder that does not let go.
    HFile holder;
    ASSERT_TRUE(holder.Open((logs_ + "/held").c_str(),
                            HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive));
    EXPECT_FALSE(command.OpenWithRetry(file, (logs_ + "/held").c_str(),
                                       HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive,
                                       &error, 0));
    EXPECT_EQ(error.GetCause(), HFileException::sharingViolation);
}

// A child process runs the command until asked to stop; the parent tries
// a second instance, then stops the first with -E.
TEST_F(HBatchCommandBaseTest, SecondInstanceAndTerminate) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(stdout);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        TestCommand command;
        command.work = [&](TestCommand& self) {
            ssize_t n = ::write(ready[1], "r", 1);
            (void)n;
            // The loop is bounded, 3000 rounds of 10 ms or about 30 seconds, so the child ends by
            // itself even if the parent fails before stopping it.
            for (int i = 0; i < 3000 && !self.IsStopRequested(); ++i) HSleepMilliseconds(10);
            return true;
        };
        HCGIArgs args;
        FillArgs(args, {"-l", logs_, "-s"});
        command.Run(args);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // The byte arrives only once the child is inside its work, and so holds the log and the
    // maintenance. The parent has closed its own writing end, so a child that died early gives 0
    // here and not an endless wait.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    TestCommand second;
    std::string out;
    EXPECT_FALSE(RunCommand(second, {}, &out));
    EXPECT_EQ(out, "Error : Failed to open " + LogPath() + "\n");
    EXPECT_EQ(second.executed, 0);
    // IsRunning speaks of any instance under this name, not of the object asked: this one has just
    // failed to start.
    EXPECT_TRUE(second.IsRunning());
    // Both instances share one owner text, so the refused one could mistake the file for its own;
    // it must leave the maintenance of the first alone.
    EXPECT_TRUE(IsMaintenanceOwner(Owner().c_str()));

    TestCommand stopper;
    EXPECT_TRUE(RunCommand(stopper, {"-E"}, &out));
    EXPECT_EQ(out, "Terminate successfully\n");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(Exists(StopPath()));
    std::vector<std::string> lines = LogMessages(LogPath());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Remove " + StopPath()), lines.end());
    EXPECT_FALSE(stopper.IsRunning());
    EXPECT_FALSE(stopper.Terminate(0));  // nobody runs any more
}

// A command killed while in maintenance leaves its file behind; the next
// run (the same command or another) takes it over and, on completion,
// puts back the window the dead run had saved.
TEST_F(HBatchCommandBaseTest, KilledCommandsMaintenanceIsTakenOver) {
    std::string window = "Maintenance : File\nsh=13sm=00eh=14em=00\nLater\n";
    // The first round reuses the dead command's name. The second has another name and therefore
    // another owner text, and must take the file over all the same.
    for (const char* next : {"repair", "other"}) {
        WriteFile(MaintPath(), window);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(stdout);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TestCommand command;
            command.work = [&](TestCommand&) {
                ssize_t n = ::write(ready[1], "r", 1);
                (void)n;
                for (;;) ::pause();
                return true;
            };
            HCGIArgs args;
            FillArgs(args, {"-l", logs_, "-s"});
            command.Run(args);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        // Waiting makes sure that the child is really gone, and its locks with it, before the next
        // command starts.
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        // This confirms the starting point: the file left behind still names the dead run.
        ASSERT_TRUE(IsMaintenanceOwner(Owner().c_str()));

        TestCommand command(next);
        EXPECT_TRUE(RunCommand(command, {"-s"})) << next;
        EXPECT_EQ(command.executed, 1);
        EXPECT_EQ(ReadFile(MaintPath()), window) << next;
        EXPECT_FALSE(Exists(BackupPath()));
    }
}

// A command killed at any file call of its run, from its start to its end,
// leaves the maintenance file whole (the window that was there, or its own
// four lines) or absent, never a file that blocks the next run; the next
// run completes and leaves what was there before it: nothing, or the
// window, with no backup or temporary file beside it.
TEST_F(HBatchCommandBaseTest, KillAtAnyFileCallLeavesNothingThatBlocksTheNextRun) {
    const std::string window = "Maintenance : File\nsh=13sm=00eh=14em=00\nLater\n";
    const std::string own = CommandFile("sh=00sm=00eh=00em=00", Owner());
    const std::vector<std::string> leftovers = {BackupPath(), MaintPath() + ".tmp",
                                                BackupPath() + ".tmp"};
    // Absence gets a text of its own, so one comparison with the state before covers both the
    // missing file and the window.
    auto state = [&]() { return Exists(MaintPath()) ? ReadFile(MaintPath()) : "(none)"; };
    for (const std::string& before : {std::string("(none)"), window}) {
        int killAt = 0;
        // Each round kills one call later than the last, until the child gets through its run
        // alive; that round is checked like the others and ends the loop. The cap of 2000 only
        // stops a loop that would otherwise not end.
        for (; killAt < 2000; ++killAt) {
            SCOPED_TRACE("before: " + before + ", killed at file call " + std::to_string(killAt));
            for (const std::string& path : leftovers) ::unlink(path.c_str());
            ::unlink(MaintPath().c_str());
            ::unlink(LogPath().c_str());
            if (before != "(none)") WriteFile(MaintPath(), before);
            std::fflush(stdout);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                KillAtFileCall(killAt);
                TestCommand command;
                HCGIArgs args;
                FillArgs(args, {"-l", logs_, "-s"});
                command.Run(args);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            const std::string left = state();
            // The state is read before the next run, which rewrites the file.
            EXPECT_TRUE(left == before || left == own) << left;

            TestCommand next;
            EXPECT_TRUE(RunCommand(next, {"-s"}));
            EXPECT_EQ(next.executed, 1);
            EXPECT_EQ(state(), before);
            for (const std::string& path : leftovers) EXPECT_FALSE(Exists(path)) << path;
            // Stopping at the first failure keeps one broken state from being reported again for
            // hundreds of later calls.
            if (!killed || HasFailure()) break;
        }
        if (HasFailure()) break;
        // The kills reached past the command's end.
        EXPECT_GT(killAt, 10) << before;
        EXPECT_LT(killAt, 2000) << before;
    }
}

}  // namespace
