// Alert records read from files: the fixed lines of the three kinds, the
// line list, validity, line ends, and the limits on foreign files.

#include "QorinObject/Notify/HAlertData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "NotifyTestSupport.h"
#include "VESKTools/HDate.h"

namespace {

using notify_test::NotifyTest;
using notify_test::WriteAll;

// Lines joined with an end each.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
    // The end also follows the last line, so {"a", "b"} gives "a\nb\n" and an empty list gives "".
    // A test that needs a last line without its end appends that text itself.
    std::string out;
    for (const std::string& line : lines) out += line + end;
    return out;
}

// Sixteen lines in the order the internal record reads them. The tests below change them by index:
// 2 is dbType, 3 is dbKey, 5 is creatorID, 7 is the time given by ctime and 13 is fileCount.
// Moving a line here therefore moves what those tests check.
std::vector<std::string> InternalLines(const std::string& ctime = "1000") {
    return {"add", "Library", "",     "5",    "12",   "3", "Creator", ctime,
            "4",   "Mod",     "1001", "Subj", "Data", "2", "7",       "http://u/"};
}

class AlertDataTest : public NotifyTest {
protected:
    // Puts the bytes in a file directly under the test's root and answers its full path, which the
    // record is expected to repeat in its path field.
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = root_ + "/" + name;
        WriteAll(path, bytes);
        return path;
    }
};

TEST_F(AlertDataTest, InternalFileFillsTheFixedFields) {
    std::vector<std::string> lines = InternalLines();
    // Three lines beyond the sixteen fixed ones bring the count to 19. No fixed field takes them,
    // so they are checked through GetLine at indexes 16 to 18.
    lines.push_back("ts.1000");
    lines.push_back("0");
    lines.push_back("99");
    const std::string path = File("ra-Library-5-12.msg", Lines(lines));
    // The access and modification times are both set to a known number, so that fileTime can be
    // compared exactly and not with the moment the test ran.
    struct utimbuf times = {1234567, 1234567};
    ASSERT_EQ(utime(path.c_str(), &times), 0);

    HInternalAlertData record;
    ASSERT_TRUE(record.Read(path.c_str()));
    EXPECT_EQ(record.GetKind(), 1);
    EXPECT_STREQ(record.action, "add");
    EXPECT_STREQ(record.application, "Library");
    EXPECT_EQ(record.dbType.GetType(), HValue::TYPE_STRING);
    EXPECT_TRUE(record.dbType.IsEmpty()) << "an empty line is an empty string";
    EXPECT_EQ(record.dbKey.GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(record.dbKey.GetText(), "5");
    EXPECT_STREQ(record.id, "12");
    EXPECT_EQ(record.creatorID, 3);
    EXPECT_STREQ(record.creator, "Creator");
    EXPECT_EQ(record.time, 1000);
    EXPECT_EQ(record.modifierID, 4);
    EXPECT_STREQ(record.modifier, "Mod");
    EXPECT_EQ(record.modifiedTime, 1001);
    EXPECT_STREQ(record.subject, "Subj");
    EXPECT_STREQ(record.data, "Data");
    EXPECT_EQ(record.fileCount, 2);
    EXPECT_EQ(record.delay, 7);
    EXPECT_STREQ(record.url, "http://u/");
    EXPECT_STREQ(record.path, path.c_str());
    EXPECT_EQ(record.fileTime, 1234567);
    EXPECT_TRUE(record.IsValid());

    // The line list holds every line, line 1 at index 0.
    EXPECT_EQ(record.lines.GetCount(), 19);
    EXPECT_STREQ(record.GetLine(0), "add");
    EXPECT_STREQ(record.GetLine(16), "ts.1000");
    EXPECT_STREQ(record.GetLine(17), "0");
    EXPECT_STREQ(record.GetLine(18), "99");
    // Index 19 is one past the last line and -1 is before the first. Both answer an empty string,
    // so a caller may ask for an optional line without checking the count.
    EXPECT_STREQ(record.GetLine(19), "");
    EXPECT_STREQ(record.GetLine(-1), "");
}

TEST_F(AlertDataTest, ValidityByLineCountAndTime) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    std::vector<std::string> fifteen = InternalLines();
    fifteen.pop_back();
    const Case cases[] = {
        {"16 lines, time 1000", Lines(InternalLines("1000")), true},
        {"time 0", Lines(InternalLines("0")), false},
        {"time not a number", Lines(InternalLines("soon")), false},
        {"15 lines", Lines(fifteen), false},
        {"empty file", "", false},
        {"last line without its end", Lines(fifteen) + "http://u/", true},
    };
    // Read has to succeed in each case, even for the empty file: reading and validity are separate
    // answers. IsValid turns false for too few lines, or for a time that is 0 or not a number.
    for (const Case& c : cases) {
        HInternalAlertData record;
        ASSERT_TRUE(record.Read(File("case.msg", c.bytes).c_str())) << c.what;
        EXPECT_EQ(record.IsValid(), c.valid) << c.what;
    }
}

TEST_F(AlertDataTest, CrLfFilesReadLikeLfFiles) {
    std::vector<std::string> lines = InternalLines();
    lines.push_back("extra");
    HInternalAlertData lf;
    HInternalAlertData crlf;
    ASSERT_TRUE(lf.Read(File("lf.msg", Lines(lines)).c_str()));
    ASSERT_TRUE(crlf.Read(File("crlf.msg", Lines(lines, "\r\n")).c_str()));
    ASSERT_EQ(lf.lines.GetCount(), crlf.lines.GetCount());
    // A CR left at the end of a line would show up here as a difference at that index, including
    // in the extra line that no fixed field holds.
    for (int32_t i = 0; i < lf.lines.GetCount(); ++i) {
        EXPECT_STREQ(lf.GetLine(i), crlf.GetLine(i)) << i;
    }
    // The time and the URL are checked as fields too, since they are filled apart from the line
    // list and the URL is the last fixed line.
    EXPECT_EQ(crlf.time, 1000);
    EXPECT_STREQ(crlf.url, "http://u/");
    EXPECT_TRUE(crlf.IsValid());
    // A CR alone inside a line is text, not a line end.
    HAlertData plain;
    ASSERT_TRUE(plain.Read(File("cr.msg", "a\rb\r\n").c_str()));
    EXPECT_EQ(plain.lines.GetCount(), 1);
    EXPECT_STREQ(plain.GetLine(0), "a\rb");
}

TEST_F(AlertDataTest, ValuesAreKeptAsTheTextRead) {
    std::vector<std::string> lines = InternalLines();
    // Indexes 2 and 3 go to dbType and dbKey. Text that looks like a date, such as da.2008.1.31,
    // must stay a string with the same characters and not turn into another value type.
    lines[2] = "ts.1000";
    lines[3] = "da.2008.1.31";
    lines[5] = "12abc";  // trailing text is ignored
    // Number lines may carry a sign: "-3" is kept as -3 and is not raised to zero.
    lines[13] = "-3";
    HInternalAlertData record;
    ASSERT_TRUE(record.Read(File("v.msg", Lines(lines)).c_str()));
    EXPECT_EQ(record.dbType.GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(record.dbType.GetText(), "ts.1000");
    EXPECT_EQ(record.dbKey.GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(record.dbKey.GetText(), "da.2008.1.31");
    EXPECT_EQ(record.creatorID, 12);
    EXPECT_EQ(record.fileCount, -3);
}

TEST_F(AlertDataTest, ExternalFilesReadIntoKindsThreeAndFour) {
    // The external layout differs from the internal one: the id comes second and the application
    // third, and ten lines make a complete record, with the time ninth and the URL last.
    HExternalAddAlertData added;
    ASSERT_TRUE(added.Read(File("NA-App-U1.msg", Lines({"notify_add", "U1", "App", "2", "3", "Subj",
                                                        "Data", "Creator", "1000", "http://x/"}))
                               .c_str()));
    EXPECT_EQ(added.GetKind(), 3);
    EXPECT_STREQ(added.action, "notify_add");
    EXPECT_STREQ(added.id, "U1");
    EXPECT_STREQ(added.application, "App");
    EXPECT_EQ(added.type, 2);
    EXPECT_EQ(added.delay, 3);
    EXPECT_STREQ(added.subject, "Subj");
    EXPECT_STREQ(added.data, "Data");
    EXPECT_STREQ(added.creator, "Creator");
    EXPECT_EQ(added.time, 1000);
    EXPECT_STREQ(added.url, "http://x/");
    EXPECT_TRUE(added.IsValid());

    // A removal needs four lines only: action, id, application and time.
    HExternalDeleteAlertData removed;
    ASSERT_TRUE(
        removed.Read(File("ND-App-U1.msg", Lines({"notify_del", "U1", "App", "1000"})).c_str()));
    EXPECT_EQ(removed.GetKind(), 4);
    EXPECT_STREQ(removed.id, "U1");
    EXPECT_STREQ(removed.application, "App");
    EXPECT_EQ(removed.time, 1000);
    EXPECT_TRUE(removed.IsValid());

    // Both short files lack just their last line: three lines instead of four, then nine instead
    // of ten. They are read without failure but are not valid.
    HExternalDeleteAlertData shortFile;
    ASSERT_TRUE(shortFile.Read(File("ND-short.msg", Lines({"notify_del", "U1", "App"})).c_str()));
    EXPECT_FALSE(shortFile.IsValid());
    HExternalAddAlertData nine;
    ASSERT_TRUE(nine.Read(
        File("NA-nine.msg", Lines({"notify_add", "U", "A", "1", "1", "s", "d", "c", "1000"}))
            .c_str()));
    EXPECT_FALSE(nine.IsValid());
}

TEST_F(AlertDataTest, NotifyAddGetsANewArrivalTimeAtEachRead) {
    const std::string path =
        File("NA-App-U1.msg",
             Lines({"notify_add", "U1", "App", "2", "3", "S", "D", "C", "1000", "http://x/"}));
    HExternalAddAlertData record;
    // The clock is set before each read so that arrivalTime has a known lower bound. The file's
    // own time line stays 1000 and plays no part in it.
    HSetCurrentTime(500000000);
    ASSERT_TRUE(record.Read(path.c_str()));
    // The value is copied out because the second Read fills the same record again.
    const int32_t first = record.arrivalTime;
    HSetCurrentTime(600000000);
    ASSERT_TRUE(record.Read(path.c_str()));
    const int32_t second = record.arrivalTime;
    HSetCurrentTime(0);
    EXPECT_GE(first, 500000000);
    // The upper bound leaves a hundred seconds, so the check does not depend on the read falling
    // in the very second that was set.
    EXPECT_LT(first, 500000100);
    EXPECT_GE(second, 600000000);
    EXPECT_LT(second, 600000100);
}

TEST_F(AlertDataTest, AMissingFileClearsTheRecord) {
    HInternalAlertData record;
    ASSERT_TRUE(record.Read(File("a.msg", Lines(InternalLines())).c_str()));
    // The suffix is set by hand so that the failed read has something to clear there besides what
    // came from the file.
    record.suffix = "x";
    // The record still holds a valid alert at this point. A failed read must empty it, or a caller
    // that ignores the result would go on with the previous file's values.
    EXPECT_FALSE(record.Read((root_ + "/missing.msg").c_str()));
    EXPECT_EQ(record.lines.GetCount(), 0);
    EXPECT_TRUE(record.application.IsEmpty());
    EXPECT_TRUE(record.suffix.IsEmpty());
    EXPECT_TRUE(record.path.IsEmpty());
    EXPECT_TRUE(record.dbKey.IsEmpty());
    EXPECT_EQ(record.time, 0);
    EXPECT_EQ(record.fileTime, 0);
    EXPECT_FALSE(record.IsValid());
    EXPECT_FALSE(record.Read(nullptr));
    EXPECT_FALSE(record.Read(root_.c_str())) << "a directory is no alert file";
}

TEST_F(AlertDataTest, ForeignFilesStayWithinTheLimits) {
    // Many lines: the first kMaxLines are kept.
    std::string many;
    for (int i = 0; i < HAlertData::kMaxLines + 500; ++i) many += std::to_string(i) + "\n";
    HAlertData record;
    ASSERT_TRUE(record.Read(File("many.msg", many).c_str()));
    EXPECT_EQ(record.lines.GetCount(), HAlertData::kMaxLines);
    EXPECT_STREQ(record.GetLine(HAlertData::kMaxLines - 1), "999");

    // A long line keeps its first kMaxLineBytes bytes; the next line follows.
    const std::string longLine(HAlertData::kMaxLineBytes + 1000, 'x');
    // The 1000 bytes past the limit and the CR LF must be skipped with their line. Were they read
    // as a line of their own, the count would be 3 and "next" would move to index 2.
    ASSERT_TRUE(record.Read(File("long.msg", longLine + "\r\nnext\n").c_str()));
    ASSERT_EQ(record.lines.GetCount(), 2);
    EXPECT_EQ(record.GetLine(0).GetLength(), HAlertData::kMaxLineBytes);
    EXPECT_STREQ(record.GetLine(1), "next");

    // A line exactly at the limit keeps every byte, its CR LF dropped.
    const std::string atLimit(HAlertData::kMaxLineBytes, 'y');
    ASSERT_TRUE(record.Read(File("limit.msg", atLimit + "\r\n").c_str()));
    EXPECT_EQ(record.GetLine(0).GetLength(), HAlertData::kMaxLineBytes);

    // Binary bytes give a record that is not valid, never a crash.
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is odd, so each run of 256 steps yields each byte value once. The line feed comes
        // at i = 150, 406, 662 and so on. The test below turns those from 662 on into zero bytes,
        // which leaves two line ends and so far fewer than sixteen lines.
        char c = static_cast<char>((i * 7919) & 0xFF);
        // A few line ends only, so that the fixed lines are not all there.
        if (c == '\n' && i > 600) c = '\0';
        binary += c;
    }
    HInternalAlertData internal;
    ASSERT_TRUE(internal.Read(File("binary.msg", binary).c_str()));
    EXPECT_FALSE(internal.IsValid());
}

}  // namespace
