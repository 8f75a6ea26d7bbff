/*
 * Checks the command log: the form of its lines, what is echoed at which level, the error texts,
 * the exclusive lock and the rotation by size. The tests write to a real file in the fixture's
 * directory with stdout captured, then compare echo and file separately, since a line may reach
 * one and not the other. The rotation tests build logs of an exact size and judge the result by
 * the names left in the directory.
 */
#include "tool/HCommandLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/internal/HSysCalls.h"
#include "tests/tool/ToolTestSupport.h"

namespace {

// Append without truncation keeps the lines of earlier runs, and the exclusive share is what makes
// a second log on the same path fail to open.
constexpr uint32_t kLogMode = HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                              HFile::ModeNoTruncate | HFile::ModeAppend | HFile::ShareExclusive;
// 10 MiB: 10 * 1024 * 1024 = 10485760 bytes.
constexpr int64_t kLimit = 10485760;

// "repair_" + 14 digits + ".log".
bool IsDated(const std::string& name) {
    // The length is 7 + 14 + 4 = 25. Testing it first makes the fixed positions below valid, with
    // the digits at 7 to 20 and ".log" at 21.
    if (name.size() != 25 || name.compare(0, 7, "repair_") != 0) return false;
    for (size_t i = 7; i < 21; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return name.compare(21, 4, ".log") == 0;
}

// Matches text against a pattern where '#' stands for one digit.
bool MatchDigits(const std::string& text, const std::string& pattern) {
    // Equal length is required first, so the index is valid in both strings and no text may follow
    // the pattern.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '#' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

class HCommandLogTest : public ToolFixture {
protected:
    std::string LogPath() const { return logs_ + "/repair.log"; }

    // A log of the given size, sparse.
    void MakeLog(off_t size) {
        // O_TRUNC drops earlier content, so ftruncate then sets the exact size by extending an
        // empty file, without writing megabytes.
        int fd = ::open(LogPath().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    // The tests rely on ls sorting the names: "repair.log" comes before "repair_2...", and dated
    // copies come oldest first.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        std::string command = "ls '" + logs_ + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            names.push_back(name);
        }
        ::pclose(pipe);
        return names;
    }
};

TEST_F(HCommandLogTest, LinesCarryNameAndLocalTimeAndEchoByLevel) {
    // Seven writes give six lines, as the empty text is dropped. At first level 0 is echoed and
    // level -1 is not; after SetEcho(0) level 0 goes to the file only, while the error at level 1
    // still reaches stdout.
    HCommandLog log;
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    StartCapture();
    log.WriteLine("repair", "first", 0);
    log.WriteLine("repair", "second\n", 0);  // no second line break
    log.WriteLine("", "nameless", -1);
    log.WriteLine("repair", "", 1);  // nothing at all
    log.SetEcho(0);
    log.WriteLine("repair", "quiet", 0);
    log.WriteLine("repair", "Error : loud", 1);
    log.WriteFormat("repair", "n=%d", 7);
    std::string echoed = StopCapture();
    log.Close();

    EXPECT_EQ(echoed, "first\nsecond\nError : loud\n");
    std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(MatchDigits(lines[0], "[repair ####-##-## ##:##:##] first")) << lines[0];
    EXPECT_TRUE(MatchDigits(lines[2], "[####-##-## ##:##:##] nameless")) << lines[2];
    EXPECT_EQ(LogMessages(LogPath()), (std::vector<std::string>{"first", "second", "nameless",
                                                                "quiet", "Error : loud", "n=7"}));
}

// Without an open file the text still reaches the operator, each call ending its own line, and no
// log file is created.
TEST_F(HCommandLogTest, ClosedLogOnlyEchoes) {
    HCommandLog log;
    StartCapture();
    log.WriteFormat("repair", "hello");
    log.Print("%s", "printed");
    EXPECT_EQ(StopCapture(), "hello\nprinted\n");
    EXPECT_FALSE(Exists(LogPath()));
}

TEST_F(HCommandLogTest, ErrorTexts) {
    HServerException exception(42);
    char message[128];
    exception.GetErrorMessage(message, sizeof message);
    struct Case {
        const HException* exception;
        bool withErrno;
        int errnoValue;
        const char* text;
        std::string expected;
    };
    // Only one trailing line break is removed, so "two\n\n" keeps one. An errno of 0 adds nothing
    // even when it is asked for, and an empty text also drops the ", " that would follow it.
    const Case cases[] = {
        {nullptr, false, 0, "plain\r\n", "Error : plain"},
        {nullptr, false, 0, "two\n\n", "Error : two\n"},
        {nullptr, true, 0, "no errno", "Error : no errno"},
        {nullptr, true, ENOENT, "open x", "Error : open x, (2) No such file or directory"},
        {nullptr, true, ENOENT, "", "Error : (2) No such file or directory"},
        {nullptr, false, ENOENT, "ignored errno", "Error : ignored errno"},
        {&exception, false, 0, "work", std::string("Error : work, ") + message},
        {&exception, false, 0, "", std::string("Error : ") + message},
    };
    for (const Case& c : cases) {
        HString out;
        if (c.exception != nullptr) {
            HCommandLog::MakeExceptionText(out, c.exception, c.text);
        } else {
            HCommandLog::MakeErrnoText(out, c.withErrno, c.errnoValue, c.text);
        }
        EXPECT_EQ(std::string(out.GetText()), c.expected) << c.text;
    }
}

TEST_F(HCommandLogTest, ErrorLinesAreEchoedEvenWhenSilent) {
    HCommandLog log;
    log.SetEcho(0);
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    StartCapture();
    // Set directly before the call, because WriteErrno reads the global value and any library call
    // in between could change it.
    errno = ENOENT;
    log.WriteErrno(true, "repair", "Failed %s", "x");
    HServerException e(7);
    // The format yields an empty text, so the line goes straight from "Error : " to the
    // exception's own message.
    log.WriteException(&e, "repair", "%s", "");
    std::string echoed = StopCapture();
    log.Close();
    std::vector<std::string> lines = Lines(echoed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error : Failed x, (2) No such file or directory");
    EXPECT_EQ(lines[1].rfind("Error : ServerException occurred", 0), 0u) << lines[1];
    EXPECT_EQ(LogMessages(LogPath()), lines);
}

// A line the disk refuses (its write or its fsync) is not lost in silence:
// the operator is told on standard output that the log lacks it.
TEST_F(HCommandLogTest, ALineTheDiskRefusesIsReported) {
    for (uint64_t refused : {1u, 2u}) {  // the write, then the fsync
        SCOPED_TRACE(refused == 1 ? "write" : "fsync");
        std::remove(LogPath().c_str());
        HCommandLog log;
        log.SetEcho(0);
        ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
        StartCapture();
        // Armed after Open, so the calls made while opening are not counted and 1 and 2 fall on
        // the line's own write and fsync.
        HSysArmWriteFault(refused, ENOSPC);
        log.WriteFormat("repair", "%s", "Repaired personal database 12");
        HSysDisarmWriteFault();
        log.WriteFormat("repair", "%s", "next");
        std::string echoed = StopCapture();
        log.Close();
        EXPECT_EQ(echoed, "Error : Failed to write " + LogPath() + "\n");
        // Only the last line is checked. When the fsync is refused the line itself may already
        // stand in the file, and in both rounds the log must go on working afterwards.
        EXPECT_EQ(LogMessages(LogPath()).back(), "next");
    }
}

TEST_F(HCommandLogTest, OpenTwiceAndHeldLock) {
    HCommandLog log;
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    // Opening the same path again is accepted as already done, but another path is refused while
    // the log is open.
    EXPECT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    EXPECT_FALSE(log.Open((logs_ + "/other.log").c_str(), kLogMode, 0));

    HCommandLog second;
    StartCapture();
    // The lock holds between two objects of one process too, and goes when the first log is
    // closed.
    EXPECT_FALSE(second.Open(LogPath().c_str(), kLogMode, 0));
    EXPECT_EQ(StopCapture(), "Error : Failed to open " + LogPath() + "\n");
    log.Close();
    EXPECT_TRUE(second.Open(LogPath().c_str(), kLogMode, 0));
}

TEST_F(HCommandLogTest, RotatesAtTheLimitOnly) {
    MakeLog(kLimit - 1);
    {
        HCommandLog log;
        ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
        EXPECT_TRUE(log.Rotate(kLimit, 10));
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"repair.log"});

    MakeLog(kLimit);
    HCommandLog log;
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    // The limit itself counts as reached: kLimit - 1 bytes stay, kLimit bytes are moved to a dated
    // copy. The log remains open and empty, so the next line goes to "repair.log".
    ASSERT_TRUE(log.Rotate(kLimit, 10));
    log.WriteLine("repair", "after", 0);
    log.Close();
    std::vector<std::string> names = Listing();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(IsDated(names[1])) << names[1];
    struct stat info;
    ASSERT_EQ(::stat((logs_ + "/" + names[1]).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kLimit);
    EXPECT_EQ(LogMessages(LogPath()), std::vector<std::string>{"after"});
}

TEST_F(HCommandLogTest, RotationKeepsNineCopiesAndLeavesOtherNames) {
    // Each name misses the dated form in one way: letters for digits, 13 digits, 15 digits, a
    // longer prefix, another extension, another command. None may be deleted as an old copy.
    std::vector<std::string> survivors = {
        "repair_abcdefghijklmn.log",  "repair_2024010100000.log",  "repair_202401010000000.log",
        "repairs_20240101000000.log", "repair_20240101000000.txt", "other_20000101000000.log"};
    for (const std::string& name : survivors) WriteFile(logs_ + "/" + name, "x");
    for (int i = 0; i < 10; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "repair_2001010100%02d00.log", i);
        WriteFile(logs_ + "/" + name, "old");
    }
    MakeLog(kLimit);
    HCommandLog log;
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    // The 10 covers the live log as well, so nine copies stay. Ten old ones and the new one make
    // eleven, and the copies numbered 00 and 01 go.
    ASSERT_TRUE(log.Rotate(kLimit, 10));
    log.Close();

    std::vector<std::string> names = Listing();
    std::vector<std::string> dated;
    for (const std::string& name : names) {
        if (IsDated(name)) {
            dated.push_back(name);
        }
    }
    ASSERT_EQ(dated.size(), 9u);
    // The two oldest went; the new copy is the newest.
    EXPECT_EQ(dated.front(), "repair_20010101000200.log");
    EXPECT_EQ(dated[7], "repair_20010101000900.log");
    for (const std::string& name : survivors) {
        EXPECT_TRUE(Exists(logs_ + "/" + name)) << name;
    }
}

TEST_F(HCommandLogTest, RotateFailsWhenClosedOrCopyRefused) {
    HCommandLog log;
    // There is nothing to rotate before Open, and this is reported as a failure.
    EXPECT_FALSE(log.Rotate(kLimit, 10));
    MakeLog(kLimit);
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes anywhere";
    // The directory now accepts no new names, so the dated copy cannot be made, while the open log
    // could still be emptied. The log must keep its content in that case.
    ASSERT_EQ(::chmod(logs_.c_str(), 0500), 0);
    EXPECT_FALSE(log.Rotate(kLimit, 10));
    ::chmod(logs_.c_str(), 0700);
    log.Close();
    struct stat info;
    ASSERT_EQ(::stat(LogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kLimit);  // not truncated
}

// A limit of 0 or less means no rotation at all: the log's size is not
// even looked at, so a log whose file can no longer be examined still
// passes; with a limit it cannot be rotated.
TEST_F(HCommandLogTest, NoLimitNeedsNoSize) {
    MakeLog(10);
    HCommandLog log;
    ASSERT_TRUE(log.Open(LogPath().c_str(), kLogMode, 0));
    // The open log keeps its file, but the path leads nowhere. With 10 bytes, far below kLimit, a
    // size that could be read would let Rotate succeed, so the last refusal comes from the failed
    // look at the file.
    ASSERT_EQ(::unlink(LogPath().c_str()), 0);
    EXPECT_TRUE(log.Rotate(0, 10));
    EXPECT_TRUE(log.Rotate(-1, 10));
    EXPECT_FALSE(log.Rotate(kLimit, 10));
    log.Close();
}

TEST_F(HCommandLogTest, RotatedPathUsesLocalTime) {
    // The dot in the directory "/a.b" must not be taken for the start of the extension. The time
    // is 09:55:27 in UTC, so 18 in the name proves that the local zone, nine hours ahead, was
    // used.
    HString out;
    // 2011-11-16 18:55:27 in Tokyo.
    HCommandLog::MakeRotatedPath(out, "/a.b/repair.log", 1321437327);
    EXPECT_STREQ(out.GetText(), "/a.b/repair_20111116185527.log");
}

}  // namespace
