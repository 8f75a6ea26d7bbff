// The system log: acceptance, line format, flush with purge, reading records
// back, sending files, and many processes appending to one daily file.
// Python's csv module reads the files independently.

#include "server/HLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LoginTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HSystemLog.h"
#include "VESKTools/internal/HSysCalls.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

// 2026-03-31 10:20:30 in Tokyo.
constexpr int32_t kRunTime = 1774920030;

// A missing file reads as an empty string, so a comparison with "" cannot tell a missing file from
// an empty one; Exists is used where that matters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An existing file is replaced, and a failure to open is silent. The directory must therefore
// exist before the call.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The program is placed between double quotes for the shell, so double quotes inside it need a
// backslash that survives the C++ literal, and the argument must not contain a single quote. The
// exit status is ignored: a failing program shows up as missing output.
std::string RunPython(const std::string& program, const std::string& argument) {
    const std::string command = "python3 -c \"" + program + "\" '" + argument + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::vector<std::string> Fields(const HStringList& list) {
    std::vector<std::string> out;
    for (HPosition p = list.GetHeadPosition(); p != nullptr;) {
        const HString& s = list.GetNext(p);
        // The length is passed along so that NUL bytes inside a field are kept.
        out.emplace_back(s.GetText(), s.GetLength());
    }
    return out;
}

// Each test gets its own root directory, a fixed start time and fresh singletons. The logger is
// created by the first Instance() call, so a test prepares settings, environment and directories
// before that call, or calls Reset and starts again.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These variables feed the context fields of a log line. Values inherited from the calling
        // shell would fill columns that the tests expect to be empty.
        for (const char* name : {"SCRIPT_NAME", "QUERY_STRING", "REMOTE_ADDR"}) unsetenv(name);
        HServerContext::Instance().Reset();
        HLogger::Reset();
        HPageOutput::Instance().Reset();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/qorin_logger_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        RootDirectory() = root_.c_str();
        // Only the directory of the settings is made here. The one for the log files is left to
        // the logger, so that tests can check when it appears.
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/data/log'").c_str()));
        HSetCurrentTime(kRunTime);
    }
    void TearDown() override {
        HLogger::Reset();
        HSetCurrentTime(0);
        HPageOutput::Instance().Reset();
        HServerContext::Instance().Reset();
        for (const char* name : {"SCRIPT_NAME", "QUERY_STRING", "REMOTE_ADDR"}) unsetenv(name);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // Must run before the logger is created, or be followed by a Reset, for the new text to take
    // effect.
    void Settings(const std::string& text) { WriteFile(root_ + "vesk5/data/log/logger.ini", text); }
    // This directory exists only after a logger has opened, so tests call Instance() before they
    // place files in it.
    std::string Dir() { return root_ + "vesk5/log/system/"; }
    // The name is the day of kRunTime; tests that move the clock build their own names.
    std::string DayFile() { return Dir() + "20260331.log"; }
    // Joins the lines that are queued but not yet written, in queue order and with their line
    // ends.
    std::string Pending() {
        std::string all;
        const HStringList& lines = HLogger::Instance()->GetPendingLines();
        for (HPosition p = lines.GetHeadPosition(); p != nullptr;)
            all += lines.GetNext(p).GetText();
        return all;
    }

    // The run time field of the current logger. The test clock keeps
    // running after HSetCurrentTime, so the second is read back rather than
    // assumed.
    static std::string Stamp() {
        const HDateTime& t = HLogger::Instance()->GetRunTime();
        char text[32];
        std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.date.year,
                      t.date.month, t.date.day, t.time.hour, t.time.minute, t.time.second);
        return text;
    }

    std::string root_;
};

// A store limit turns the log on, and "00" does so without removing old files. UserAdd is listed
// but switched off, and BaseSystem gives a second category whose shown name can differ.
constexpr const char kOnSettings[] =
    "[Global]\nStoreLimit=00\n[System]\nUserDelete=1\nUserAdd=0\n[BaseSystem]\nAdminLogin=1\n";

TEST_F(LoggerTest, NothingIsQueuedWhileTheLogIsOff) {
    // Three ways to have the log off: no store limit at all, and "no" in small or capital letters.
    // The event itself is enabled each time, so only the limit can be the cause.
    for (const char* settings :
         {"[System]\nUserDelete=1\n", "[Global]\nStoreLimit=no\n[System]\nUserDelete=1\n",
          "[Global]\nStoreLimit=NO\n[System]\nUserDelete=1\n"}) {
        HLogger::Reset();
        Settings(settings);
        HLogger* logger = HLogger::Instance();
        ASSERT_TRUE(logger->IsOpen());
        EXPECT_FALSE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "x"));
        EXPECT_EQ("", Pending());
        // With nothing queued a flush succeeds and does not create the day's file.
        EXPECT_TRUE(logger->Flush());
        EXPECT_FALSE(Exists(DayFile()));
    }
}

TEST_F(LoggerTest, AcceptedEntryIsOneLineWithQuotedExtraFields) {
    Settings(kOnSettings);
    WriteFile(root_ + "keep", "");
    HLogger* logger = HLogger::Instance();
    // The old file can be placed only now, because creating the logger also made the directory.
    ASSERT_EQ(0, std::system(("touch '" + Dir() + "20200101.log'").c_str()));
    EXPECT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "say \"hi\", ok"));
    // Four context fields stay empty between the time and the message, hence five commas. The
    // message is quoted, with its inner quotes doubled.
    const std::string line =
        "NOTIFY,System,UserDelete," + Stamp() + ",,,,,\"say \"\"hi\"\", ok\"\r\n";
    // Only the start is compared, up to the tens of minutes, as the clock may have moved on by a
    // second.
    EXPECT_EQ(0u, Stamp().find("2026-03-31 10:2"));
    EXPECT_EQ(line, Pending());
    EXPECT_TRUE(logger->Flush());
    EXPECT_EQ(line, ReadFile(DayFile()));
    EXPECT_EQ("", Pending());
    EXPECT_TRUE(Exists(Dir() + "20200101.log"));  // "00" removes nothing
    struct stat info {};
    ASSERT_EQ(0, stat(DayFile().c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777u);
}

TEST_F(LoggerTest, AcceptanceAndFormatConversions) {
    Settings(kOnSettings);
    HLogger* logger = HLogger::Instance();
    // A function and not a constant, because the time belongs to the current logger and the loops
    // below replace that logger for each case.
    auto head = [] { return "," + Stamp() + ",,,,"; };
    struct Case {
        int level;
        const char* category;
        const char* display;
        const char* event;
        bool queued;
        std::string line;
    };
    // The entry is written while the arguments are evaluated, so Pending already shows its result
    // inside. A refused case is checked only by the returned flag.
    auto add = [&](const Case& c, bool queued) {
        EXPECT_EQ(c.queued, queued) << c.line;
        if (!c.queued) return;
        std::string line = c.line;  // "@" stands for the context fields
        line.replace(line.find('@'), 1, head());
        EXPECT_EQ(line, Pending());
    };
    // Levels 2, 3 and 4 are accepted as NOTIFY, WARN and ERROR; 1, 5 and -1 are refused. The
    // settings are looked up by category, while a display name, when given, only replaces the
    // category in the line: "BaseSystem" is checked but "Shown" is written.
    const std::vector<Case> levels = {
        {1, "System", nullptr, "UserDelete", false, ""},
        {5, "System", nullptr, "UserDelete", false, ""},
        {-1, "System", nullptr, "UserDelete", false, ""},
        {2, "System", nullptr, "UserAdd", false, ""},  // the event's flag is 0
        {2, "System", nullptr, "Unknown", false, ""},
        {2, "Nothing", nullptr, "UserDelete", false, ""},
        {3, "System", nullptr, "UserDelete", true, "WARN,System,UserDelete@,\"x\"\r\n"},
        {4, "BaseSystem", "Shown", "AdminLogin", true, "ERROR,Shown,AdminLogin@,\"x\"\r\n"},
    };
    for (const Case& c : levels) {
        add(c, logger->WriteEntry(c.level, c.category, c.display, c.event, "%s", "x"));
        // Starting again empties the queue, so that Pending holds one line at most. The old
        // pointer is no longer valid and must be fetched anew.
        HLogger::Reset();
        logger = HLogger::Instance();
    }

    // Formats: one field per conversion, text between them ignored.
    struct Format {
        // The text starts with a comma for each extra field. An empty string gives a field without
        // quotes, so its line ends in a bare comma, and an empty format adds no field. A lone "%"
        // at the end is ignored, but widths, flags, length modifiers and "%%" refuse the whole
        // entry.
        std::string expected;  // "!" when the entry fails
        std::function<bool(HLogger*)> call;
    } const formats[] = {
        {",\"7\",\"ab\"",
         [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%d%s", 7, "ab"); }},
        {",\"-3\",\"4294967293\",\"fffffffd\",\"FFFFFFFD\",\"37777777775\"",
         [](HLogger* l) {
             // The same -3 is shown as a 32-bit value by the unsigned conversions: 4294967293 is 2
             // to the power of 32 minus 3, and fffffffd and 37777777775 are that number in hex and
             // octal.
             return l->WriteEntry(2, "System", 0, "UserDelete", "%i %u %x %X %o", -3, -3, -3, -3,
                                  -3);
         }},
        {",\"1.500000\",\"1.5\",\"1.500000e+00\",\"1.5E+10\"",
         [](HLogger* l) {
             // "id=", the comma and the semicolon are dropped; only the four converted values
             // become fields.
             return l->WriteEntry(2, "System", 0, "UserDelete", "id=%f, %g; %e %G", 1.5, 1.5, 1.5,
                                  1.5e10);
         }},
        {",\"a\"",
         [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%s%", "a"); }},
        {",", [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%s", ""); }},
        {"", [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "", 0); }},
        {"!", [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%02d", 5); }},
        {"!", [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%s %%", "a"); }},
        {"!", [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%ld", 5L); }},
        {"!", [](HLogger* l) { return l->WriteEntry(2, "System", 0, "UserDelete", "%-s", "a"); }},
    };
    for (const Format& f : formats) {
        HLogger::Reset();
        logger = HLogger::Instance();
        const bool failing = f.expected == "!";
        EXPECT_EQ(!failing, f.call(logger)) << f.expected;
        // A failing format must leave the queue empty, without a line that was begun and not
        // finished.
        EXPECT_EQ(failing ? "" : "NOTIFY,System,UserDelete" + head() + f.expected + "\r\n",
                  Pending());
    }

    // The fields made already.
    HLogger::Reset();
    HLog fields;
    fields.AddTailChars("a\"b");
    fields.AddTailChars("");
    fields.AddTailChars("c");
    // The fields are handed over raw and quoted by the logger: a"b becomes "a""b", while the empty
    // one stays without quotes.
    EXPECT_TRUE(HLogger::Instance()->WriteEntryFields(2, "System", "UserDelete", fields));
    EXPECT_EQ("NOTIFY,System,UserDelete" + head() + ",\"a\"\"b\",,\"c\"\r\n", Pending());
}

TEST_F(LoggerTest, WriteSystemLogGoesThroughTheRegisteredLogger) {
    Settings(kOnSettings);
    // Clearing the writer first ensures that the line can only come through the registration that
    // follows. The earlier writer is kept and put back, because it is shared by the whole process.
    HSystemLogWriter previous = HSetSystemLogWriter(nullptr);
    RegisterSystemLogWriter();
    // This call takes no level, and the expected line shows that it is logged as NOTIFY.
    WriteSystemLog("System", "UserDelete", "%s", "taro");
    HSetSystemLogWriter(previous);
    EXPECT_EQ("NOTIFY,System,UserDelete," + Stamp() + ",,,,,\"taro\"\r\n", Pending());
}

// Fields 5 to 8 from the login user, the request and the client address;
// secrets of the query are masked, and fields holding a comma, a quote or a
// line break are quoted so that they cannot shift or forge columns.
TEST_F(LoggerTest, ContextFieldsMaskSecretsAndQuoteWhatWouldBreakTheLine) {
    Settings(kOnSettings);
    logintest::TestGeneralSystem system;
    logintest::TestGeneralServer server;
    // Only the part after the last slash is logged, so the directories do not appear.
    setenv("SCRIPT_NAME", "/cgi-bin\\sub/qorin.cgi", 1);
    // Names are decoded before they are judged: "%77" is "w", so "Pass%77ord" counts as Password
    // and is masked, yet it is written in its encoded form. "a" keeps its value, and "b", having
    // none, stays as it is.
    setenv("QUERY_STRING", "Password=secret&a=1&_Salt=x&Pass%77ord=y&RETYPE=z&b", 1);
    setenv("REMOTE_ADDR", "10.1.2.3", 1);
    HLogger* logger = HLogger::Instance();
    EXPECT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "m"));
    EXPECT_EQ(
        "NOTIFY,System,UserDelete," + Stamp() +
            ",,,"
            "qorin.cgi?Password=***&a=1&_Salt=***&Pass%77ord=***&RETYPE=***&b,10.1.2.3,\"m\"\r\n",
        Pending());

    HLogger::Reset();
    setenv("QUERY_STRING", "", 1);
    // The line break and the word NOTIFY end up inside a quoted field, so a CSV reader still sees
    // one record. The empty query leaves a bare "?" after the script name.
    setenv("REMOTE_ADDR", "a,\"b\"\r\nNOTIFY", 1);
    EXPECT_TRUE(HLogger::Instance()->WriteEntry(2, "System", nullptr, "UserDelete", ""));
    EXPECT_EQ("NOTIFY,System,UserDelete," + Stamp() + ",,,qorin.cgi?,\"a,\"\"b\"\"\r\nNOTIFY\"\r\n",
              Pending());
}

TEST_F(LoggerTest, OneMonthLimitOnTheLastOfMarchKeepsTheFirstOfMarch) {
    Settings("[Global]\nStoreLimit=1m\n[System]\nUserDelete=1\n");
    HLogger* logger = HLogger::Instance();
    // One month before March 31 would be February 31, which does not exist. The limit moves to
    // March 1, so February 28 goes and March 1 stays.
    const std::vector<std::string> removed = {"20260115.log", "20260201.log", "20260228.log"};
    // Only names made of eight digits and ".log" are candidates. "notes123" has eight characters
    // that are not all digits, and "2026022" has only seven digits.
    const std::vector<std::string> kept = {"20260301.log", "20260330.log", "notes123.log",
                                           "2026022.log", "README"};
    for (const std::string& name : removed) WriteFile(Dir() + name, "x");
    for (const std::string& name : kept) WriteFile(Dir() + name, "x");
    // Nothing queued: no purge.
    EXPECT_TRUE(logger->Flush());
    EXPECT_TRUE(Exists(Dir() + removed[0]));
    // Once a line is queued, the same Flush call that did nothing before also removes the old
    // files.
    ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "x"));
    EXPECT_TRUE(logger->Flush());
    for (const std::string& name : removed) EXPECT_FALSE(Exists(Dir() + name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(Exists(Dir() + name)) << name;
    EXPECT_TRUE(Exists(DayFile()));
}

TEST_F(LoggerTest, PurgeDatesOfTheStoreLimits) {
    // Today, limit -> the oldest day kept.
    struct Case {
        int32_t today[3];
        const char* limit;
        const char* oldestKept;  // null: nothing removed
    } const cases[] = {
        {{2026, 3, 31}, "1d", "20260330"}, {{2026, 3, 1}, "3d", "20260226"},
        {{2026, 1, 3}, "1w", "20251227"},  {{2026, 3, 15}, "1m", "20260215"},
        {{2026, 5, 31}, "3m", "20260301"}, {{2026, 1, 31}, "3m", "20251031"},
        {{2024, 5, 30}, "3m", "20240301"}, {{2026, 3, 31}, "00", nullptr},
        {{2026, 3, 31}, "2m", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        HLogger::Reset();
        // The files of the previous case would disturb this one; the logger created below makes
        // the directory again.
        std::system(("rm -rf '" + root_ + "vesk5/log'").c_str());
        // Noon keeps the date fixed while the test clock runs on.
        HDateTime noon(c.today[0], c.today[1], c.today[2], 12, 0, 0);
        // The clock is set before the logger is created, since the logger takes its run time once
        // and the purge counts from it.
        HSetCurrentTime(noon.GetTimeT());
        Settings(std::string("[Global]\nStoreLimit=") + c.limit + "\n");
        HLogger* logger = HLogger::Instance();
        // The days around the expected limit.
        HDate day(c.today[0], c.today[1], c.today[2]);
        // The files cover the 100 days up to yesterday. That reaches past the longest limit here,
        // three months or at most 92 days, so both sides of each boundary are present.
        for (int i = 0; i < 100; ++i) day.PrevDay();
        std::vector<std::string> names;
        for (int i = 0; i < 100; ++i, day.NextDay()) {
            char name[16];
            std::snprintf(name, sizeof(name), "%04d%02d%02d", day.year, day.month, day.day);
            names.push_back(name);
            WriteFile(Dir() + name + ".log", "x");
        }
        logger->PurgeBefore(HDate());  // an invalid date removes nothing
        HDate from(c.today[0], c.today[1], c.today[2]);
        // The purge of SendLogFiles (to an output nobody reads).
        std::FILE* sink = std::tmpfile();
        HPageOutput::Instance().SetStream(sink);
        // Sending files purges first, which the test uses to start the purge without a log entry.
        // The range of one day in 1990 matches no file, so nothing is sent.
        logger->SendLogFiles(HDate(1990, 1, 1), HDate(1990, 1, 1));
        // The stream must be detached before it is closed, or later output would go to a closed
        // file.
        HPageOutput::Instance().SetStream(nullptr);
        std::fclose(sink);
        for (const std::string& name : names) {
            // Names of the form year, month, day with leading zeros sort like the dates, so
            // comparing them as text is enough.
            const bool expectKept = c.oldestKept == nullptr || name >= c.oldestKept;
            EXPECT_EQ(expectKept, Exists(Dir() + name + ".log")) << name;
        }
    }
}

// Reading backwards from the end, each answer fed to the next call, gives
// the day's records newest first and then -1: the records Python's csv reads
// forwards, reversed.
TEST_F(LoggerTest, ReadRecordWalksTheDayBackwardsLikePythonCsvReversed) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    Settings(kOnSettings);
    HLogger* logger = HLogger::Instance();
    // The messages cover what makes CSV hard to read backwards: separators, doubled quotes and a
    // line break inside quotes, and an empty field.
    const char* const messages[] = {"first",         "with,comma", "with \"quotes\"",
                                    "multi\r\nline", "",           "last"};
    for (const char* m : messages) {
        ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s%d", m, 1));
        // Flushing after the two messages that begin with "w" builds the file from three appends,
        // so records are read across their borders.
        if (m[0] == 'w') {
            ASSERT_TRUE(logger->Flush());  // several appends
        }
    }
    ASSERT_TRUE(logger->Flush());

    std::vector<std::vector<std::string>> backwards;
    HStringList record;
    HDate day(2026, 3, 31);
    // -1 means the end of the file. Each call answers the offset where the record it read begins,
    // which is also where the search for the one before it ends.
    int32_t position = -1;
    std::vector<int32_t> positions;
    // The limit ends the test if the position ever stops moving towards 0.
    for (int guard = 0; guard < 20; ++guard) {
        position = logger->ReadRecord(day, position, record);
        if (position < 0) break;
        backwards.push_back(Fields(record));
        positions.push_back(position);
        if (position == 0) {
            // Offset 0 is the first record, so there is nothing before it to read.
            EXPECT_EQ(-1, logger->ReadRecord(day, position, record));
            break;
        }
    }
    ASSERT_EQ(6u, backwards.size());
    EXPECT_EQ(0, positions.back());

    // newline='' keeps the line break inside the quoted field as "\r\n"; Python would otherwise
    // turn it into "\n" and the comparison would fail.
    const std::string python = RunPython(
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1')))\n"
        "for r in reversed(rows): print(repr(r))\n",
        DayFile());
    // Rebuilds what Python's repr prints for a list of strings. The single quotes around each
    // field are correct only because no message holds a single quote, for which repr would change
    // its quoting.
    std::string ours;
    for (const auto& fields : backwards) {
        ours += "[";
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string quoted = "'";
            for (char ch : fields[i]) {
                if (ch == '\r')
                    quoted += "\\r";
                else if (ch == '\n')
                    quoted += "\\n";
                else if (ch == '\'' || ch == '\\')
                    quoted += std::string("\\") + ch;
                else
                    quoted += ch;
            }
            ours += (i ? ", " : "") + quoted + "'";
        }
        ours += "]\n";
    }
    EXPECT_EQ(python, ours);

    // Skipping forwards from a record's start gives the position after it,
    // from which reading backwards gives that record again.
    const int32_t second = positions[positions.size() - 2];  // where the 2nd record begins
    const int32_t after = logger->SkipRecords(day, second, 1);
    ASSERT_GT(after, second);
    ASSERT_GE(logger->ReadRecord(day, after, record), 0);
    EXPECT_EQ(backwards[backwards.size() - 2], Fields(record));
    EXPECT_EQ(-1, logger->SkipRecords(day, -5, 1));
    // Reaching the end exactly answers -1, just as running past it does, so a result of 0 or more
    // means that another record follows.
    EXPECT_EQ(-1, logger->SkipRecords(day, 0, 6));  // reaches the end
    EXPECT_EQ(-1, logger->SkipRecords(day, 0, 7));  // the file ends first
    // A day without a file reads like an exhausted one.
    EXPECT_EQ(-1, logger->ReadRecord(HDate(2026, 3, 30), -1, record));
}

// A region reserved by a process that was killed before writing it holds NUL
// bytes; reading over it neither crashes nor loses the records around it.
TEST_F(LoggerTest, ReservedButUnwrittenRegionIsSkippedOrReadAsOneDamagedRecord) {
    Settings(kOnSettings);
    HLogger* logger = HLogger::Instance();
    ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "before"));
    ASSERT_TRUE(logger->Flush());
    {
        // Appends 300 NUL bytes straight to the file, without the logger. The first record is 59
        // bytes long, so they fill offsets 59 to 358 and the next record starts at 359.
        std::ofstream out(DayFile(), std::ios::binary | std::ios::app);
        out << std::string(300, '\0');
    }
    ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "after"));
    ASSERT_TRUE(logger->Flush());
    HStringList record;
    std::vector<std::string> lastFields;
    int32_t position = -1;
    int records = 0;
    bool sawBefore = false, sawAfter = false;
    // The loop ends at offset 0, the first record, or at -1; the guard stops a walk that makes no
    // progress.
    for (int guard = 0; guard < 10 && position != 0; ++guard) {
        position = logger->ReadRecord(HDate(2026, 3, 31), position, record);
        if (position < 0) break;
        ++records;
        const std::vector<std::string> fields = Fields(record);
        if (!fields.empty() && fields.back() == "before") sawBefore = true;
        if (!fields.empty() && fields.back() == "after") sawAfter = true;
    }
    // The region of NUL bytes is passed over: the walk reaches the record
    // before it.
    EXPECT_TRUE(sawAfter);
    EXPECT_TRUE(sawBefore);
    // Two and not three: the region must not be counted as a record of its own.
    EXPECT_EQ(2, records);
    // The starts lie inside the first record (0, 1, 50), inside the NUL region (200, 309) and
    // inside the last record (400). The results are not compared; the calls only have to return.
    for (int32_t start : {0, 1, 50, 200, 309, 400}) {
        logger->SkipRecords(HDate(2026, 3, 31), start, 2);
        logger->ReadRecord(HDate(2026, 3, 31), start, record);
    }
}

// A flush whose write the disk refuses reports false, keeps its lines for
// the next flush and leaves no region of zero bytes behind the last line.
TEST_F(LoggerTest, ARefusedWriteGivesItsRegionBackAndKeepsTheLines) {
    Settings(kOnSettings);
    HLogger* logger = HLogger::Instance();
    ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "first"));
    ASSERT_TRUE(logger->Flush());
    // The content before the failure is kept for comparison: the file must return to exactly these
    // bytes, without a gap where the new line was to go.
    const std::string before = ReadFile(DayFile());
    ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "second"));
    const std::string line = Pending();
    // The open, the reservation (ftruncate), then the write of the lines.
    HSysArmWriteFault(3, ENOSPC);
    EXPECT_FALSE(logger->Flush());
    // Confirms that the fault hit the write itself. If the number of calls before it changed, the
    // test would otherwise exercise a different failure unnoticed.
    EXPECT_STREQ("write", HSysWriteFaultCall());
    // The fault is switched off before the retry, which has to succeed with the same queued line.
    HSysDisarmWriteFault();
    EXPECT_EQ(before, ReadFile(DayFile()));
    EXPECT_EQ(line, Pending());
    EXPECT_TRUE(logger->Flush());
    // The line appears once, so the failed attempt left no part of it behind.
    EXPECT_EQ(before + line, ReadFile(DayFile()));
}

TEST_F(LoggerTest, SendLogFilesByRange) {
    // With the limit "00" the purge that comes with sending removes none of the files made below.
    Settings(kOnSettings);
    HLogger* logger = HLogger::Instance();
    for (const char* day : {"20260101", "20260102", "20260103"}) {
        // Each file begins with its own date, which later tells which files were sent. The long
        // filler makes each larger than 5000 bytes, so that more than a short first part has to be
        // copied.
        WriteFile(Dir() + day + ".log", std::string(day) + "\r\n" + std::string(5000, 'x') + "\n");
    }
    std::FILE* out = std::tmpfile();
    HPageOutput::Instance().SetStream(out);
    // Returns the dates found in what one call added to the stream. It notes the length before and
    // after, reads the new part back and collects each "2026" with the four digits behind it.
    auto sent = [&](const HDate& from, const HDate& to) {
        std::fflush(out);
        const long start = std::ftell(out);
        EXPECT_TRUE(logger->SendLogFiles(from, to));
        std::fflush(out);
        const long end = std::ftell(out);
        std::string text(static_cast<size_t>(end - start), '\0');
        std::fseek(out, start, SEEK_SET);
        EXPECT_EQ(text.size(), std::fread(text.data(), 1, text.size(), out));
        // The position goes back to the end because the next call appends there, and C requires a
        // reposition between reading and writing the same stream.
        std::fseek(out, 0, SEEK_END);
        std::string days;
        for (size_t at = text.find("2026"); at != std::string::npos;
             at = text.find("2026", at + 1)) {
            days += text.substr(at, 8) + " ";
        }
        return days;
    };
    // Capture is switched off and what it held goes first.
    HPageOutput::Instance().SetCapture(true);
    WriteOutput("captured ");
    // The captured text is part of what this call adds, but it holds no date and so does not show
    // in the result.
    EXPECT_EQ("20260102 ", sent(HDate(2026, 1, 2), HDate(2026, 1, 2)));
    EXPECT_FALSE(HPageOutput::Instance().IsCapturing());
    // Two invalid dates mean no limits. An invalid start alone means from the oldest file, but an
    // invalid end after a valid start selects nothing.
    EXPECT_EQ("20260101 20260102 20260103 ", sent(HDate(), HDate()));
    EXPECT_EQ("20260102 20260103 ", sent(HDate(2026, 1, 2), HDate(2026, 2, 1)));
    EXPECT_EQ("20260101 20260102 ", sent(HDate(), HDate(2026, 1, 2)));
    EXPECT_EQ("", sent(HDate(2026, 1, 2), HDate()));
    HPageOutput::Instance().SetStream(nullptr);
    std::fclose(out);
}

TEST_F(LoggerTest, SettingsAreSavedByTheNextFlush) {
    Settings("[Global]\nStoreLimit=00\n[Cabinet]\nFileDownload=1\n");
    HLogger* logger = HLogger::Instance();
    HString value;
    EXPECT_TRUE(logger->GetStoreLimit(value));
    EXPECT_FALSE(logger->GetSetting("Global", "Missing", value));
    EXPECT_FALSE(logger->GetSetting("NoSection", "Key", value));
    EXPECT_TRUE(logger->IsEventEnabled("Cabinet", "FileDownload"));
    // The flag is copied from the old section to the new one before the old section is removed; in
    // the other order it would read as off and be lost.
    EXPECT_TRUE(logger->SetConfigFlag("General", "FileDownload",
                                      logger->IsEventEnabled("Cabinet", "FileDownload")));
    EXPECT_TRUE(logger->RemoveSettingsSection("Cabinet"));
    EXPECT_FALSE(logger->IsEventEnabled("Cabinet", "FileDownload"));
    EXPECT_TRUE(logger->SetStoreLimit("1w"));
    // A line break in a value or key would begin a new line of the settings file, here even a new
    // section, so both are refused and nothing is stored.
    EXPECT_FALSE(logger->SetSetting("System", "Bad", "a\r\n[Global]"));
    EXPECT_FALSE(logger->SetSetting("System", "Bad\n", "1"));
    // Changed settings are written although no log line is queued. The Reset below then forces the
    // logger to read them from the file.
    EXPECT_TRUE(logger->Flush());

    HLogger::Reset();
    logger = HLogger::Instance();
    EXPECT_TRUE(logger->IsEventEnabled("General", "FileDownload"));
    EXPECT_FALSE(logger->IsEventEnabled("Cabinet", "FileDownload"));
    EXPECT_TRUE(logger->GetStoreLimit(value));
    EXPECT_STREQ("1w", value.GetText());
    EXPECT_FALSE(logger->GetSetting("System", "Bad", value));

    HString path;
    // These calls only build the path; the file is made by the test afterwards.
    EXPECT_TRUE(logger->GetNamedPath("export", path));
    EXPECT_EQ(Dir() + "export.log", path.GetText());
    EXPECT_TRUE(logger->GetDailyPath(HDate(2026, 1, 2), path));
    EXPECT_EQ(Dir() + "20260102.log", path.GetText());
    WriteFile(path.GetText(), "x");
    logger->RemoveDailyFile(HDate(2026, 1, 2));
    EXPECT_FALSE(Exists(path.GetText()));
}

TEST_F(LoggerTest, MissingSettingsFileLeavesEverythingFalse) {
    // No settings file was written, though its directory exists. Setting a value fails too, so the
    // logger does not create the file by itself.
    HLogger* logger = HLogger::Instance();
    HString value;
    EXPECT_FALSE(logger->GetStoreLimit(value));
    EXPECT_FALSE(logger->SetStoreLimit("00"));
    EXPECT_FALSE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "x"));
}

TEST_F(LoggerTest, DisabledLogWritesNothingAndMakesNoDirectory) {
    Settings(kOnSettings);
    // Must come before the first Instance(), since an opened logger would already have made its
    // directory.
    EXPECT_TRUE(DisableSystemLog());
    HLogger* logger = HLogger::Instance();
    EXPECT_FALSE(logger->IsOpen());
    EXPECT_FALSE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s", "x"));
    // Here the flush fails even with nothing queued, unlike a log that is merely off in its
    // settings, where it succeeds.
    EXPECT_FALSE(logger->Flush());
    HStringList record;
    EXPECT_EQ(-1, logger->ReadRecord(HDate(2026, 3, 31), -1, record));
    HString path;
    EXPECT_FALSE(logger->GetDailyPath(HDate(2026, 3, 31), path));
    EXPECT_FALSE(Exists(root_ + "vesk5/log"));
}

TEST_F(LoggerTest, UnwritableDirectoryLeavesTheLoggerClosed) {
    // A plain file takes the name of the log directory, so the directory cannot be created
    // whatever rights the test runs with.
    WriteFile(root_ + "vesk5/log", "a file where the directory belongs");
    EXPECT_FALSE(HLogger::Instance()->IsOpen());
    // Disabling still reports success when the logger could not open.
    EXPECT_FALSE(DisableSystemLog() == false);
}

// The end-of-run flush touches no logger that the run did not use.
TEST_F(LoggerTest, EndOfRunFlushMakesNoLoggerOfItsOwn) {
    FlushSystemLog();
    // Find only looks for an existing logger. Instance would create one, and the test would then
    // cause what it is meant to rule out.
    EXPECT_EQ(nullptr, HLogger::Find());
    EXPECT_FALSE(Exists(root_ + "vesk5/log"));
}

// Twenty processes flush 200 lines each into the same day's file at once;
// Python's csv then reads 4000 whole records, none interleaved or lost.
TEST_F(LoggerTest, ManyProcessesAppendWithoutLosingOrInterleavingLines) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    Settings(kOnSettings);
    // The parent opens the logger before forking, so the directory exists and the children start
    // with it. The queue must be empty at this point, or each child would write its own copy of
    // the lines.
    ASSERT_TRUE(HLogger::Instance()->IsOpen());
    constexpr int kProcesses = 20;
    constexpr int kLines = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HLogger* logger = HLogger::Instance();
            int failures = 0;
            for (int i = 0; i < kLines; ++i) {
                // The process number and the line number form a pair that occurs once, so the
                // check can find both lost and repeated lines. The comma and quotes in the payload
                // make a torn record visible.
                logger->WriteEntry(2, "System", nullptr, "UserDelete", "%d%d%s", p, i,
                                   "payload, with \"quotes\"");
                // Flushing after every tenth line gives 20 appends per process, 400 in all, that
                // compete for the end of the file.
                if (i % 10 == 9 && !logger->Flush()) ++failures;
            }
            // A refused flush keeps its lines; the last one must get through.
            for (int tries = 0; tries < 100 && !logger->GetPendingLines().IsEmpty(); ++tries) {
                logger->Flush();
            }
            // _exit leaves without running the exit handlers or flushing the buffers inherited
            // from the test program, which belong to the parent. The status tells the parent
            // whether all lines were written.
            _exit(logger->GetPendingLines().IsEmpty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read. One that crashed fails here, as
    // WIFEXITED is then false.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A whole record has 11 fields: eight fixed ones and the three of this test, with the process
    // at index 8 and the line at 9. The three counts are all rows, the rows that are intact, and
    // the distinct pairs among them. With 20 times 200 lines each must be 4000: a torn line would
    // change the first two, a repeated or lost one the third.
    const std::string summary = RunPython(
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1')))\n"
        "ok=[r for r in rows if len(r)==11 and r[0]=='NOTIFY' and r[10]=='payload, with "
        "\\\"quotes\\\"']\n"
        "keys=set((r[8],r[9]) for r in ok)\n"
        "print(len(rows), len(ok), len(keys))\n",
        DayFile());
    EXPECT_EQ("4000 4000 4000\n", summary);
}

}  // namespace
