#include "VESKTools/HCSVReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestComponents.h"

using namespace std::string_literals;

namespace {

using Record = std::vector<std::string>;

// A byte iterator over a std::string with the file iterator's conventions: positions run
// from -1 (before the first byte) to the length (at the end), 0xFF means "no byte".
class StringIterator : public HInputIterator {
public:
    // pos -1 = at the end.
    explicit StringIterator(std::string s, int pos = 0) : m_s(std::move(s)), m_pos(pos < 0 ? Len() : pos) {}
    bool IsValid() const override { return m_pos >= 0 && m_pos < Len(); }
    bool AtBegin() const override { return m_pos == 0; }
    bool AtEnd() const override { return m_pos == Len(); }
    int32_t GetPosition() const override { return m_pos; }
    int32_t GetLength() const override { return Len(); }
    unsigned char PeekPrev() const override { return m_pos > 0 && m_pos <= Len() ? At(m_pos - 1) : 0xFF; }
    unsigned char PeekNext() const override { return m_pos + 1 < Len() ? At(m_pos + 1) : 0xFF; }
    HInputIterator& Next() override {
        if (m_pos < Len()) ++m_pos;
        return *this;
    }
    HInputIterator& Prev() override {
        if (m_pos >= 0) --m_pos;
        return *this;
    }
    unsigned char Get() const override { return IsValid() ? At(m_pos) : 0xFF; }

private:
    int Len() const { return static_cast<int>(m_s.size()); }
    unsigned char At(int i) const { return static_cast<unsigned char>(m_s[i]); }
    std::string m_s;
    int m_pos;
};

Record ToRecord(const HStringList& list) {
    Record r;
    for (HPosition p = list.GetHeadPosition(); p;) {
        const HString& s = list.GetNext(p);
        r.emplace_back(s.GetText(), s.GetLength());
    }
    return r;
}

// Every record read forwards until the reader says false; ok tells whether that false
// came at the end of the input.
std::vector<Record> ReadAll(HInputIterator& it, bool* ok = nullptr) {
    std::vector<Record> out;
    HStringList fields;
    while (HCSVReader::ReadRecord(it, &fields)) out.push_back(ToRecord(fields));
    if (ok) *ok = it.AtEnd() || !it.IsValid();
    return out;
}

std::vector<Record> ReadAllBackward(HInputIterator& it) {
    std::vector<Record> out;
    HStringList fields;
    while (HCSVReader::ReadPrevRecord(it, &fields)) out.push_back(ToRecord(fields));
    return out;
}

TEST(HCSVReaderTest, ForwardRecords) {
    struct Case {
        std::string input;
        std::vector<Record> records;
    } cases[] = {
        {"a,\"b,\"\"c\"\"\",\r\n", {{"a", "b,\"c\"", ""}}},
        {"\"x\r\ny\",z\r\n", {{"x\r\ny", "z"}}},
        {"a,b", {{"a", "b"}}},
        {"a\nb\rc\r\n", {{"a"}, {"b"}, {"c"}}},
        {",\r\n", {{"", ""}}},
        {",x\r\n,", {{"", "x"}, {"", ""}}},     // an empty first field; a ',' ending the input
        {"\r\n\r\n", {{""}, {""}}},
        {"a,b\r\nc", {{"a", "b"}, {"c"}}},        // a final one-byte record is kept
        {"a\r\n\0b\r\n"s, {{"a"}, {"b"}}},         // NUL padding after a line end
        {"a\0b,c\r\n"s, {{"ab", "c"}}},            // NUL never enters a field
        {"\x82\xA0,\"\x95\x5C\"\r\n", {{"\x82\xA0", "\x95\x5C"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        StringIterator it(c.input);
        EXPECT_EQ(ReadAll(it), c.records) << c.input;
    }
}

TEST(HCSVReaderTest, MalformedRecords) {
    // A closing quote followed by anything but ',', a line end or a second quote.
    StringIterator it("x,\"a\"b,c\r\nnext\r\n");
    HStringList fields;
    EXPECT_FALSE(HCSVReader::ReadRecord(it, &fields));
    EXPECT_EQ(ToRecord(fields), Record{"x"});  // the fields before it stay

    StringIterator end("\"a\"");  // the closing quote meets the end
    EXPECT_FALSE(HCSVReader::ReadRecord(end, &fields));

    StringIterator skip("a,b\r\nc\r\n");
    EXPECT_TRUE(HCSVReader::ReadRecord(skip, nullptr));  // null fields skip the record
    EXPECT_TRUE(HCSVReader::ReadRecord(skip, &fields));
    EXPECT_EQ(ToRecord(fields), Record{"c"});
}

TEST(HCSVReaderTest, BackwardRecords) {
    StringIterator it("x,y\r\nz,w\r\n", -1);
    EXPECT_EQ(ReadAllBackward(it), (std::vector<Record>{{"z", "w"}, {"x", "y"}}));

    // The start of the input ends the first record, also when its first field is quoted.
    StringIterator quoted("\"a,\"\"b\",c\n\"\",\"d\"\r\n", -1);
    EXPECT_EQ(ReadAllBackward(quoted), (std::vector<Record>{{"", "d"}, {"a,\"b", "c"}}));

    StringIterator empty(",x\r\n", -1);  // an empty first field before a ',' at the start
    EXPECT_EQ(ReadAllBackward(empty), (std::vector<Record>{{"", "x"}}));

    StringIterator nul("a\r\n\0b\r\n\0"s, -1);
    EXPECT_EQ(ReadAllBackward(nul), (std::vector<Record>{{"b"}, {"a"}}));

    // From inside a record: the record before it.
    StringIterator middle("aa,bb\r\ncc,dd\r\n", 9);
    HStringList fields;
    ASSERT_TRUE(HCSVReader::ReadPrevRecord(middle, &fields));
    EXPECT_EQ(ToRecord(fields), (Record{"aa", "bb"}));
    EXPECT_FALSE(HCSVReader::ReadPrevRecord(middle, &fields));
}

TEST(HCSVReaderTest, BackwardMatchesForward) {
    const std::string input =
        "1,\"q\"\"uote\",\r\n\"multi\r\nline\",x\n,,\r\"last\",\"\x82\xA0\"\r\n";
    StringIterator fwd(input);
    std::vector<Record> forward = ReadAll(fwd);
    ASSERT_EQ(forward.size(), 4u);
    StringIterator bwd(input, -1);
    std::vector<Record> backward = ReadAllBackward(bwd);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
}

TEST(HCSVReaderTest, FieldCap) {
    std::string line;
    for (int i = 0; i < kCSVMaxFields + 1; ++i) line += (i ? "," : "") + std::to_string(i);
    line += "\r\nnext\r\n";
    StringIterator it(line);
    HStringList fields;
    ASSERT_TRUE(HCSVReader::ReadRecord(it, &fields));
    EXPECT_EQ(fields.GetCount(), kCSVMaxFields);
    EXPECT_EQ(ToRecord(fields).back(), std::to_string(kCSVMaxFields - 1));
}

std::string TempPath(const char* name) {
    return ::testing::TempDir() + "csv_" + std::to_string(getpid()) + "_" + name;
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(HCSVReaderTest, WriterOutput) {
    std::string path = TempPath("writer.csv");
    {
        HCSVWriter w(path.c_str(), HFile::ModeCreate | HFile::ModeWrite);
        w.BeginLine();
        w.WriteField(HString("a"));
        w.WriteField(HString(""));
        w.WriteField(HString("\""));
        w.EndLine(true);
        w.EndLine(false);  // no record open: nothing
        w.BeginLine();
        w.WriteField(HString(""));
        w.WriteField(HString(""));
        w.EndLine(false);
        HStringList list;
        list.AddTail(HString("x,y"));
        list.AddTail(HString("l1\r\nl2"));
        w.WriteRecord(list);
    }
    EXPECT_EQ(Slurp(path), "\"a\",,\"\"\"\"\r\n,\r\n\"x,y\",\"l1\r\nl2\"\r\n");

    HString s("say \"hi\"");
    HCSVWriter::Quote(s);
    EXPECT_STREQ(s.GetText(), "\"say \"\"hi\"\"\"");
    HString empty;
    HCSVWriter::Quote(empty);
    EXPECT_EQ(empty.GetLength(), 0);
    std::remove(path.c_str());
}

// Python's csv module is the independent reader of what we write, and the writer of what
// we read.
TEST(HCSVReaderTest, RoundTripWithPythonCsv) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    const std::vector<Record> records = {
        {"plain", "with,comma", "with \"quotes\"", ""},
        {"multi\r\nline", "", "\x82\xA0\x82\xA2", "trailing space "},
        {"\"", ",", "\r\n"},
    };
    std::string ours = TempPath("ours.csv");
    {
        HCSVWriter w(ours.c_str(), HFile::ModeCreate | HFile::ModeWrite);
        for (const Record& r : records) {
            HStringList list;
            for (const std::string& f : r) list.AddTail(HString(f.c_str(), static_cast<int>(f.size())));
            w.WriteRecord(list);
        }
    }
    // Python reads our file and writes it again with its own quoting (QUOTE_ALL, CR LF).
    std::string theirs = TempPath("theirs.csv");
    std::string cmd =
        "python3 -c \"import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1')))\n"
        "w=csv.writer(open(sys.argv[2],'w',newline='',encoding='latin-1'),quoting=csv.QUOTE_ALL,lineterminator='\\r\\n')\n"
        "w.writerows(rows)\n"
        "\" " + ours + " " + theirs;
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    HCSVReader reader(theirs.c_str(), HFile::ModeRead);
    std::vector<Record> back = ReadAll(reader.GetIterator());
    EXPECT_EQ(back, records);

    // Backwards through the real file iterator, from the end.
    reader.Seek(0, 2);
    std::vector<Record> backward = ReadAllBackward(reader.GetIterator());
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, records);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

TEST(HCSVReaderTest, SeekAndWindowBoundaries) {
    std::string path = TempPath("big.csv");
    std::vector<Record> records;
    {
        HCSVWriter w(path.c_str(), HFile::ModeCreate | HFile::ModeWrite);
        for (int i = 0; i < 800; ++i) {
            Record r = {std::to_string(i), std::string(i % 37, 'x'), "q\"" + std::to_string(i)};
            HStringList list;
            for (const std::string& f : r) list.AddTail(HString(f.c_str()));
            w.WriteRecord(list);
            records.push_back(r);
        }
    }
    HCSVReader reader;
    HFileException err;
    ASSERT_TRUE(reader.Open(path.c_str(), HFile::ModeRead, &err));
    EXPECT_EQ(ReadAll(reader.GetIterator()), records);

    HStringList fields;
    reader.Seek(reader.GetFile().GetLength() / 2, 0);  // into the middle of some record
    ASSERT_TRUE(reader.ReadRecord(&fields));
    int next = std::stoi(ToRecord(fields)[0]);
    ASSERT_TRUE(reader.ReadPrevRecord(&fields));  // the record just read
    EXPECT_EQ(std::stoi(ToRecord(fields)[0]), next);
    ASSERT_TRUE(reader.ReadPrevRecord(&fields));
    EXPECT_EQ(std::stoi(ToRecord(fields)[0]), next - 1);

    reader.Close();
    EXPECT_EQ(reader.Seek(0, 0), 0);  // not open
    HFileException missing;
    EXPECT_FALSE(reader.Open((path + ".missing").c_str(), HFile::ModeRead, &missing));
    EXPECT_EQ(missing.GetCause(), HFileException::fileNotFound);
    EXPECT_THROW(HCSVReader((path + ".missing").c_str(), HFile::ModeRead), HFileException);
    std::remove(path.c_str());
}

// Seeded inputs of commas, quotes, line ends, NULs and long runs of plain
// bytes (runs that cross the file iterator's 4095-byte windows), read from
// a file, where the reader takes runs of a window in place, and through a
// plain byte iterator over the same bytes: the same records, refusals and
// positions, record by record, also past malformed ones, forwards and
// backwards.
TEST(HCSVReaderTest, FileWindowsReadAsAnyIterator) {
    struct Step {
        bool ok;
        Record record;
        int32_t position;
        bool operator==(const Step&) const = default;
    };
    auto readSteps = [](HInputIterator& it) {
        std::vector<Step> steps;
        HStringList fields;
        for (int n = 0; n < 20000 && !it.AtEnd(); ++n) {
            const int32_t before = it.GetPosition();
            const bool ok = HCSVReader::ReadRecord(it, &fields);
            steps.push_back({ok, ToRecord(fields), it.GetPosition()});
            // A malformed field the reader stopped at: read on past it.
            if (!ok && it.GetPosition() == before) it.Next();
        }
        return steps;
    };
    auto readBackSteps = [](HInputIterator& it) {
        std::vector<Step> steps;
        HStringList fields;
        for (int n = 0; n < 20000 && it.GetPosition() > 0; ++n) {
            const int32_t before = it.GetPosition();
            const bool ok = HCSVReader::ReadPrevRecord(it, &fields);
            steps.push_back({ok, ToRecord(fields), it.GetPosition()});
            if (!ok && it.GetPosition() == before) it.Prev();
        }
        return steps;
    };
    const std::string path = TempPath("windows.csv");
    uint32_t seed = 5;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::string pieces[] = {",",  ",",   "\r\n", "\r\n",     "\n",
                                  "\r", "\0"s, "a",    "\x82\xA0", "\"\""};
    size_t recordsBack = 0;
    for (int round = 0; round < 24; ++round) {
        // Every other round is well formed (no stray or open quotes), so
        // that a backward read finds many records there too.
        const bool wellFormed = round % 2 == 1;
        // Not a lone line end first: an empty first record ended by one byte
        // is read again at every call, as the iterator cannot stand after it.
        // NULs inside a quoted and an unquoted field are left out.
        std::string bytes = "a\r\n\"q\0r\",s\0t\r\n"s;
        while (bytes.size() < 14000) {
            const uint32_t pick = next(15);
            if (pick < 10) {
                if (!wellFormed || pick != 9) bytes += pieces[pick];
                continue;
            }
            // A run of plain bytes, long now and then (across a window's
            // end), quoted or not; a quoted one followed by a byte that makes
            // it malformed, or left open up to the next quote.
            const bool quoted = pick >= 12;
            if (quoted) bytes += '"';
            bytes += std::string(next(pick == 11 ? 5000 : 300), static_cast<char>('b' + next(3)));
            if (wellFormed && quoted) {
                bytes += next(2) == 0 ? "\",x" : "\"\r\n";
                continue;
            }
            if (pick == 12 || pick == 13) bytes += '"';
            if (pick == 13) bytes += 'x';
        }
        std::ofstream(path, std::ios::binary) << bytes;
        HCSVReader reader(path.c_str(), HFile::ModeRead);
        StringIterator plain(bytes);
        const std::vector<Step> fromFile = readSteps(reader.GetIterator());
        const std::vector<Step> fromString = readSteps(plain);
        ASSERT_EQ(fromFile.size(), fromString.size()) << round;
        for (size_t i = 0; i < fromFile.size(); ++i)
            ASSERT_EQ(fromFile[i], fromString[i]) << round << " " << i;
        EXPECT_EQ((Record{"qr", "st"}), fromFile[1].record);
        // Read to the end, over every window.
        ASSERT_FALSE(fromFile.empty());
        EXPECT_EQ(static_cast<int32_t>(bytes.size()), fromFile.back().position) << round;

        // And backwards from the end, where runs end at the iterator's byte.
        reader.Seek(0, 2);
        StringIterator plainFromEnd(bytes, -1);
        const std::vector<Step> backFromFile = readBackSteps(reader.GetIterator());
        const std::vector<Step> backFromString = readBackSteps(plainFromEnd);
        ASSERT_EQ(backFromFile.size(), backFromString.size()) << round;
        for (size_t i = 0; i < backFromFile.size(); ++i)
            ASSERT_EQ(backFromFile[i], backFromString[i]) << round << " " << i;
        ASSERT_LT(backFromFile.back().position, 1) << round;
        recordsBack += backFromFile.size();
    }
    EXPECT_GT(recordsBack, 300u);
    std::remove(path.c_str());
}

}  // namespace
