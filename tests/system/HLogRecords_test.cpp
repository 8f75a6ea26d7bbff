// The system log as the administration pages read it, and the change texts
// that modules write into log entries.

#include "system/HLogRecords.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HString.h"
#include "maillib/PythonOracle.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"
#include "system/HSystemSettings.h"

using namespace settings_test;

namespace {

// 2026-03-31 10:20:30 in Tokyo.
constexpr int32_t kLogTime = 1774920030;

// Builds a small installation in a temporary directory, with a logger.ini and a fixed clock, and
// lets the real logger write the day's file that the list then reads. The settings lie below
// vesk5/data/log and the log itself below vesk5/log/system. The server context, the logger, the
// page output and the clock are shared by the whole program, so they are reset around each test.
class LogRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        HLogger::Reset();
        HPageOutput::Instance().Reset();
        char dir[] = "/tmp/qorin_logrecords_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        RootDirectory() = root_.c_str();
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/data/log'").c_str()));
        std::ofstream(root_ + "vesk5/data/log/logger.ini")
            << "[Global]\nStoreLimit=00\n[System]\nUserDelete=1\n[Cabinet]\nFileDownload=1\n";
        // The fixed time decides which file the entries go to: what WriteDay writes ends up in
        // 20260331.log, the day the tests ask for.
        HSetCurrentTime(kLogTime);
    }
    void TearDown() override {
        HLogger::Reset();
        HSetCurrentTime(0);
        HPageOutput::Instance().Reset();
        HServerContext::Instance().Reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // Writes `count` entries into the day's file, a few of them with commas,
    // quotes and line breaks, in several appends.
    void WriteDay(int32_t count) {
        HLogger* logger = HLogger::Instance();
        for (int32_t i = 1; i <= count; ++i) {
            // Commas, quotes and line breaks are what CSV has to quote. Entry 7 gets the comma,
            // entry 11 the quotes and the line break, so tests with fewer than seven entries have
            // one line per entry. The two conversions of the format become two fields, which is
            // why the last field of an entry is the bare number.
            const char* extra = i % 7 == 0 ? "with,comma" : i % 11 == 0 ? "say \"hi\"\r\nbye" : "plain";
            ASSERT_TRUE(logger->WriteEntry(2, "System", nullptr, "UserDelete", "%s%d", extra, i));
            if (i % 9 == 0) {
                ASSERT_TRUE(logger->Flush());
            }
        }
        ASSERT_TRUE(logger->Flush());
    }
    std::string DayFile() { return root_ + "vesk5/log/system/20260331.log"; }

    static std::vector<std::string> Columns(HLogRecord* record) {
        std::vector<std::string> out;
        for (HVectorIterator* it = record->GetIterator(); it->HasNext();) out.push_back(it->GetNext().GetText());
        return out;
    }
    // The fields of the entries of one page, then "Last", one line per
    // entry: the fields joined by "|" (the two added columns left off).
    static std::string Page(HLogRecordList& list, std::vector<std::vector<std::string>>* columns = nullptr) {
        std::string out;
        for (HIterator* it = list.GetIterator(); it->HasNext();) {
            auto* record = static_cast<HLogRecord*>(it->GetNext());
            std::vector<std::string> all = Columns(record);
            if (columns != nullptr) columns->push_back(all);
            // Written as i + 2 < size because the size is unsigned: with fewer than two columns,
            // size - 2 would wrap round to a huge number and the loop would read past the end.
            for (size_t i = 0; i + 2 < all.size(); ++i) out += (i ? "|" : "") + all[i];
            out += "\n";
        }
        // Last is read after the iterator has run out, because walking the page is what sets it.
        return out + "last " + list.GetValue("Last").GetText() + "\n";
    }

    std::string root_;
};

// The day's file read with Python's csv module, newest first, paged like the
// list: pages of `rows` (all when negative) until the first entry.
const char kPageModel[] = R"PY(
import csv, sys
words = open(sys.argv[1]).read().split()
path = words[0]
entries = list(reversed(list(csv.reader(open(path, newline="", encoding="latin-1")))))
for rows in map(int, words[1:]):
    print("rows", rows)
    start = 0
    while True:
        page = entries[start:] if rows < 0 else entries[start:start + rows]
        for e in page: print("|".join(e))
        start += len(page)
        if start >= len(entries):
            print("last 0")
            break
        print("last more")
)PY";

TEST_F(LogRecordsTest, PagesNewestFirstLikePythonCsv) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    WriteDay(47);
    const int32_t rowCounts[] = {20, -1, 47, 5, 1};
    std::string input = DayFile(), ours;
    for (int32_t rows : rowCounts) {
        input += " " + std::to_string(rows);
        ours += "rows " + std::to_string(rows) + "\n";
        HLogRecordList list;
        list.SetValue("Date", HValue(HDate(2026, 3, 31)));
        list.SetValue("Head", HValue(-1));
        list.SetValue("Rows", HValue(rows));
        std::vector<int32_t> heads;
        // One row per page needs 47 rounds, the longest case here, so 60 is enough for a list that
        // ends, and it stops the loop when Last never reaches 0.
        for (int32_t guard = 0; guard < 60; ++guard) {
            heads.push_back(list.GetHead());
            std::string page = Page(list);
            const int32_t last = list.GetValue("Last").GetInt();
            ASSERT_GE(last, 0);
            // A positive Last is a position in the file, which the Python model does not know, so
            // it is replaced by the word the model prints. The 0 that ends the day is compared as
            // it is.
            if (last > 0) page.replace(page.rfind("last "), std::string::npos, "last more\n");
            ours += page;
            if (last == 0) break;
            list.SetHead(last);
        }
        // "Prev" of each page is the head of the page before it.
        for (size_t i = 0; rows > 0 && i < heads.size(); ++i) {
            // Prev follows from the head set here and the row count, without walking the page
            // first. With 47 entries and 20 rows there are three heads: the first, -1, gives -1
            // again, and the other two give the head one place earlier. Reading everything at once
            // makes a single page, so the negative count is left out.
            list.SetHead(heads[i]);
            EXPECT_EQ(i == 0 ? -1 : heads[i - 1], list.GetValue("Prev").GetInt()) << rows << " " << i;
        }
    }
    bool ok = false;
    const std::string expected = oracle::RunPython(kPageModel, input, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(expected, ours);
}

TEST_F(LogRecordsTest, HeadsRowsAndMissingDays) {
    WriteDay(3);
    HLogRecordList list;
    // The initial state.
    EXPECT_EQ(1, list.GetValue("head").GetInt());
    // Names are matched without regard to case, as head and ROWS show. Last is -1 as long as
    // nothing has been read. The head does not start at the newest entry, so a caller has to set
    // it to -1 for that.
    EXPECT_EQ(20, list.GetValue("ROWS").GetInt());
    EXPECT_EQ(-1, list.GetValue("Last").GetInt());
    EXPECT_FALSE(list.GetDate().IsValid());
    EXPECT_TRUE(list.GetValue("Other").IsEmpty());
    EXPECT_EQ(static_cast<HCollection*>(&list), list.QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(nullptr, list.QueryType(HTYPE_VECTOR));

    // A time stamp counts as its local date; a text unsets the date.
    HValue stamp;
    stamp.SetTimeStamp(kLogTime);
    list.SetValue("date", stamp);
    EXPECT_STREQ("da.2026.3.31", list.GetValue("Date").GetText());
    list.SetValue("Date", HValue("2026/03/31"));
    EXPECT_FALSE(list.GetDate().IsValid());
    list.SetValue("Date", stamp);

    list.SetValue("Head", HValue(0));
    EXPECT_EQ("last -1\n", Page(list));  // head 0: nothing
    list.SetValue("Head", HValue(-1));
    std::string page = Page(list);
    // Entries 1 to 3 contain no line breaks, so the page is three lines and the closing Last line.
    EXPECT_EQ(4, std::count(page.begin(), page.end(), '\n'));
    EXPECT_EQ(0, list.GetValue("Last").GetInt());  // a short day
    list.SetValue("Rows", HValue(0));
    EXPECT_EQ("last -1\n", Page(list));  // no rows asked: the head stays

    list.SetValue("Rows", HValue(20));
    list.SetValue("Date", HValue(HDate(2026, 3, 30)));
    EXPECT_EQ("last -1\n", Page(list));  // a missing day
}

TEST_F(LogRecordsTest, ColumnsAndGetRecord) {
    WriteDay(12);
    HLogRecordList list;
    list.SetDate(HDate(2026, 3, 31));
    list.SetHead(-1);
    std::vector<std::vector<std::string>> pages;
    Page(list, &pages);
    ASSERT_EQ(12u, pages.size());
    for (const auto& entry : pages) {
        ASSERT_GE(entry.size(), 4u);
        EXPECT_EQ("da.2026.3.31", entry[entry.size() - 2]);
        // Handing the date and position columns back reads the same entry;
        // the found record's own position column is where the entry begins.
        HArgs args;
        HValue date;
        date.SetText(entry[entry.size() - 2].c_str());
        args.Add(date);
        args.Add(HValue(entry.back().c_str()));
        HObject* found = list.Invoke("GetRecord", &args).GetObject();
        ASSERT_NE(nullptr, found);
        std::vector<std::string> again = Columns(static_cast<HLogRecord*>(found));
        // This has to stay ahead of the comparison below: std::equal is given no end for the
        // second range and would read past it if the second record were shorter.
        ASSERT_EQ(entry.size(), again.size());
        EXPECT_TRUE(std::equal(entry.begin(), entry.end() - 1, again.begin()));
        // The file is read backwards, so an entry begins before the position it was asked for
        // with. A position of -1 means the end of the file and is counted as INT_MAX, or no start
        // could be below it.
        EXPECT_LT(std::atoi(again.back().c_str()), entry.back() == "-1" ? INT_MAX : std::atoi(entry.back().c_str()));
    }

    // "GetColumn" over the columns of the newest entry.
    HLogRecord* record = ReadLogRecordAt(&list, HDate(2026, 3, 31), -1);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(static_cast<HVector*>(record), record->QueryType(HTYPE_VECTOR));
    EXPECT_EQ(nullptr, record->QueryType(HTYPE_COLLECTION));
    const int32_t count = record->GetCount();
    // The last column is where the newest entry begins: the line end of the
    // entry before it.
    HStringList newest;
    const int32_t start = HLogger::Instance()->ReadRecord(HDate(2026, 3, 31), -1, newest);
    // Eleven entries come before the newest of the 12, so it cannot begin at 0; that is where the
    // first entry of the day begins.
    ASSERT_GT(start, 0);
    EXPECT_EQ(newest.GetCount() + 2, count);
    // Valid indexes run from 0 to count - 1, and the method name is matched without regard to
    // case. An index of count or -1, a call without arguments and another method name give an
    // empty value and no exception, so a page can ask beyond the end of a record.
    const struct {
        const char* name;
        int32_t index;  // INT_MIN: no argument
        std::string text;
    } cases[] = {
        {"GetColumn", 0, "NOTIFY"},
        {"getcolumn", 1, "System"},
        {"GetColumn", count - 2, "da.2026.3.31"},
        {"GetColumn", count - 1, std::to_string(start)},
        {"GetColumn", count, ""},
        {"GetColumn", -1, ""},
        {"GetColumn", INT_MIN, ""},
        {"Column", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        HArgs args;
        if (c.index != INT_MIN) args.Add(HValue(c.index));
        const HValue& value = record->Invoke(c.name, c.index == INT_MIN ? nullptr : &args);
        EXPECT_EQ(c.text, value.GetText());
        EXPECT_EQ(c.text.empty(), value.IsEmpty());
    }

    // Fewer than two arguments, another name, nothing to read.
    HArgs one;
    one.Add(HValue(HDate(2026, 3, 31)));
    EXPECT_TRUE(list.Invoke("GetRecord", &one).IsEmpty());
    EXPECT_TRUE(list.Invoke("GetRecord", nullptr).IsEmpty());
    one.Add(HValue(-1));
    EXPECT_TRUE(list.Invoke("Records", &one).IsEmpty());
    EXPECT_NE(nullptr, list.Invoke("GetRecord", &one).GetObject());
    HArgs missing;
    missing.Add(HValue(HDate(2026, 3, 30)));
    missing.Add(HValue(-1));
    const HValue& none = list.Invoke("GetRecord", &missing);
    // For a day without a file the value is of object type but holds null, whereas a call with too
    // few arguments gives an empty value. Callers have to test the pointer before using it.
    EXPECT_EQ(HValue::TYPE_OBJECT, none.GetType());
    EXPECT_EQ(nullptr, none.GetObject());
}

// One list pages on through one open file; a new day or a head elsewhere
// reads from that place.
TEST_F(LogRecordsTest, NextPagesAndOtherDaysOfOneList) {
    WriteDay(5);
    // The clock is fixed on the 31st and UserAdd is not enabled in the ini file, so the day before
    // is written by hand, as CSV with CR LF line ends.
    std::ofstream(root_ + "vesk5/log/system/20260330.log", std::ios::binary)
        << "NOTIFY,System,UserAdd,x,,,,,\"a\"\r\nNOTIFY,System,UserAdd,x,,,,,\"b\"\r\n";
    HLogRecordList list;
    list.SetDate(HDate(2026, 3, 31));
    list.SetHead(-1);
    list.SetRows(2);
    std::string pages = Page(list);
    list.SetHead(list.GetPosition());
    pages += Page(list);
    // The position has to be kept before the date changes, because reading the other day moves it.
    // Entries 5 to 2 have been read by now, so the last page asks for two rows and finds entry 1
    // alone.
    const int32_t olderHead = list.GetPosition();
    list.SetDate(HDate(2026, 3, 30));
    list.SetHead(-1);
    pages += Page(list);
    list.SetDate(HDate(2026, 3, 31));
    list.SetHead(olderHead);
    pages += Page(list);
    // Each page ends with its "Last"; the level, category, event and the
    // entry's number (its last field) are compared.
    std::istringstream lines(pages);
    std::string line, got;
    while (std::getline(lines, line)) {
        if (line.rfind("last ", 0) == 0) {
            got += "\n";
            continue;
        }
        const std::vector<std::string> parts = [&] {
            std::vector<std::string> out;
            std::string part;
            std::istringstream fields(line);
            while (std::getline(fields, part, '|')) out.push_back(part);
            return out;
        }();
        got += parts[0] + "|" + parts[1] + "|" + parts[2] + "|" + parts.back() + "\n";
    }
    EXPECT_EQ("NOTIFY|System|UserDelete|5\nNOTIFY|System|UserDelete|4\n\n"
              "NOTIFY|System|UserDelete|3\nNOTIFY|System|UserDelete|2\n\n"
              "NOTIFY|System|UserAdd|b\nNOTIFY|System|UserAdd|a\n\n"
              "NOTIFY|System|UserDelete|1\n\n",
              got);
    EXPECT_EQ(0, list.GetValue("Last").GetInt());
}

// Positions come from requests: every position yields an entry or nothing.
TEST_F(LogRecordsTest, AnyPositionReadsAnEntryOrNothing) {
    WriteDay(12);
    std::ifstream in(DayFile(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int32_t length = static_cast<int32_t>(file.size());
    // The extremes cover negative heads other than -1, places past the end, and values where
    // adding or subtracting could overflow. The steps of 3 added below pay no heed to entry
    // borders, so heads also fall in the middle of entries.
    std::vector<int32_t> positions = {INT_MIN, INT_MIN + 1, -2, INT_MAX, INT_MAX - 1, length + 1};
    for (int32_t p = 0; p <= length; p += 3) positions.push_back(p);
    HLogRecordList list;
    list.SetDate(HDate(2026, 3, 31));
    for (int32_t position : positions) {
        SCOPED_TRACE(position);
        HArgs args;
        args.Add(HValue(HDate(2026, 3, 31)));
        args.Add(HValue(position));
        HObject* found = list.Invoke("GetRecord", &args).GetObject();
        if (found != nullptr) {
            EXPECT_GE(static_cast<HLogRecord*>(found)->GetCount(), 2);
        }
        list.SetHead(position);
        list.SetRows(3);
        int32_t entries = 0;
        for (HIterator* it = list.GetIterator(); it->HasNext(); it->GetNext()) ++entries;
        EXPECT_LE(entries, 3);
        EXPECT_GE(list.GetValue("Last").GetInt(), -1);
        // Last may come back as -1 when nothing was read, but it must not lie past the end of the
        // file, since callers hand it back as the next head.
        EXPECT_LE(list.GetValue("Last").GetInt(), length);
    }
}

TEST_F(LogRecordsTest, LoggerSettingsAndFiles) {
    HString limit;
    EXPECT_TRUE(GetLogStoreLimit(limit));
    EXPECT_STREQ("00", limit.GetText());
    EXPECT_TRUE(SetLogStoreLimit("1w"));
    ASSERT_TRUE(GetLogStoreLimit(limit));
    EXPECT_STREQ("1w", limit.GetText());

    EXPECT_TRUE(IsLogEventEnabled("System", "UserDelete"));
    // UserAdd is not listed in the ini file, and such an event counts as off until it is switched
    // on.
    EXPECT_FALSE(IsLogEventEnabled("System", "UserAdd"));
    EXPECT_TRUE(SetLogEventEnabled("System", "UserAdd", true));
    EXPECT_TRUE(IsLogEventEnabled("System", "UserAdd"));
    EXPECT_TRUE(SetLogEventEnabled("System", "UserDelete", false));
    EXPECT_FALSE(IsLogEventEnabled("System", "UserDelete"));

    const std::string dir = root_ + "vesk5/log/system/";
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "' && touch '" + dir + "20260329.log' '" + dir +
                              "20260330.log' '" + dir + "20260331.log'")
                                 .c_str()));
    // The given day itself is kept: with the 30th as the limit, the file of the 29th goes and that
    // of the 30th stays.
    EXPECT_EQ(1, PurgeLogBefore(HDate(2026, 3, 30)));
    EXPECT_EQ(1, PurgeLogBefore(HDate()));  // no date: nothing removed, still 1
    EXPECT_NE(0, std::system(("test -e '" + dir + "20260329.log'").c_str()));
    EXPECT_EQ(0, std::system(("test -e '" + dir + "20260330.log'").c_str()));
    EXPECT_TRUE(SendLogFilesBetween(HDate(2026, 3, 31), HDate(2026, 3, 31)));
}

class ChangeTextTest : public SettingsFixture {};

TEST_F(ChangeTextTest, AppendsOnePiecePerChange) {
    MakeSystem();
    Catalogue("logger/system/useredit.ini", "Mail=E-mail\n");
    HMessageCatalog* section = FindMessageCatalog("Logger.System.UserEdit");
    ASSERT_NE(nullptr, section);
    HObject* user = GetTamvikObject();
    const struct {
        const char* current;  // null: no value
        const char* next;
        bool appended;
        const char* piece;
    } cases[] = {
        {"a@example.jp", "b@example.jp", true, "(E-mail)[a@example.jp]b@example.jp"},
        {"a@example.jp", "", true, "(E-mail)[a@example.jp]"},
        {"a@example.jp", nullptr, true, "(E-mail)[a@example.jp]"},
        {nullptr, "b@example.jp", true, "(E-mail)b@example.jp"},
        {"", "b@example.jp", true, "(E-mail)b@example.jp"},
        {"a@example.jp", "a@example.jp", false, ""},
        {"a@example.jp", "A@example.jp", true, "(E-mail)[a@example.jp]A@example.jp"},
        {nullptr, "", false, ""},
        {nullptr, nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current ? c.current : "(none)") + " -> " + (c.next ? c.next : "(null)"));
        if (c.current == nullptr) {
            user->RemoveValue("Mail");
        } else {
            user->SetString("Mail", c.current);
        }
        // The text already in the string must survive the call, so that several changes can be
        // gathered in one log text.
        HString out("before:");
        EXPECT_EQ(c.appended, AppendChangeText(user, "Mail", c.next, section, out));
        EXPECT_EQ(std::string("before:") + c.piece, out.GetText());
    }
}

TEST_F(ChangeTextTest, LabelFallsBackToParentsAndToNothing) {
    MakeSystem();
    Catalogue("logger/system.ini", "Tel=Telephone\n");
    HObject* target = GetTamvikObject();
    target->SetString("Tel", "03");
    target->SetString("Fax", "04");
    HString out;
    // Found in the parent catalogue.
    EXPECT_TRUE(AppendChangeText(target, "Tel", "05", FindMessageCatalog("Logger.System.UserEdit"), out));
    // Missing everywhere, and no catalogue at all: an empty label.
    EXPECT_TRUE(AppendChangeText(target, "Fax", "06", FindMessageCatalog("Logger.System.UserEdit"), out));
    EXPECT_TRUE(AppendChangeText(target, "Fax", "", nullptr, out));
    // The three pieces are (Telephone)[03]05, ()[04]06 and ()[04]. The last still shows 04 as the
    // old value, so the call before it wrote text and did not store 06 in the object.
    EXPECT_STREQ("(Telephone)[03]05()[04]06()[04]", out.GetText());
}

}  // namespace
