// The parser's line source: lines, lengths and line numbers as a reader over
// a fully cleared buffer gives them, and the same trees, results and error
// lines whatever bytes the reader's memory held before it was made (the
// reader clears only the first and the last byte of its buffer).

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "script/HScriptLimits.h"
#include "script/HScriptSubMap.h"

namespace {

// One line as the parser sees it.
struct ReadLine {
    int32_t number;
    std::string bytes;  // up to the first NUL
    bool operator==(const ReadLine& other) const {
        return number == other.number && bytes == other.bytes;
    }
};

// The line source as it was when it cleared its whole buffer first: fgets
// into a zeroed buffer of the same size, the length up to the first NUL.
std::vector<ReadLine> ReadAsClearedBuffer(const std::string& path, int32_t* endNumber) {
    std::vector<ReadLine> lines;
    std::vector<char> buffer(kScriptLineBufferSize, '\0');
    FILE* file = std::fopen(path.c_str(), "r");
    int32_t number = 0;
    for (;;) {
        ++number;
        buffer[0] = '\0';
        if (file == nullptr || std::fgets(buffer.data(), kScriptMaxLineRead + 1, file) == nullptr) {
            break;
        }
        lines.push_back({number, std::string(buffer.data())});
    }
    if (file != nullptr) std::fclose(file);
    *endNumber = number;
    return lines;
}

// HScriptReader made in memory that held fill in every byte.
class FilledReader {
public:
    FilledReader(HStdioFile* file, unsigned char fill) {
        std::memset(m_storage, fill, sizeof m_storage);
        m_reader = ::new (m_storage) HScriptReader(file);
    }
    ~FilledReader() { m_reader->~HScriptReader(); }
    FilledReader(const FilledReader&) = delete;
    FilledReader& operator=(const FilledReader&) = delete;
    HScriptReader& operator*() { return *m_reader; }
    HScriptReader* operator->() { return m_reader; }

private:
    alignas(HScriptReader) unsigned char m_storage[sizeof(HScriptReader)];
    HScriptReader* m_reader;
};

// Fills that would change a name, a word or a directive if anything read past
// a line's NUL: nothing (the cleared buffer), name bytes, "$", an apostrophe,
// a quote and a byte of a Shift_JIS character.
constexpr unsigned char kFills[] = {0x00, 'a', '$', '\'', '"', 0x8A};

std::vector<std::string> Templates() {
    const std::string full(kScriptMaxLineRead, 'x');
    return {
        "",
        "\n",
        "no line break at the end",
        "'",
        "''",
        "'exit",
        "$",
        "$a",
        "a.$",
        "$name.",
        "'set $a = \"open",
        "<!--#include file=\"",
        "<!--#include file=\"part.html",
        "<!--#include files=\"list",
        "'if $a\nA $b\n'elif $c = 2\nB\n'else\nC\n'endif\n",
        "'select $s\n'case 1\nA\n'default\nB\n'endselect\n",
        "'sub S $p\n<b>$p</b>\n'endsub\n'call S x\n",
        "'for each $r in $rows\n<td>$r.Name</td>$r.Date.Year/$r.Date.Month00\n'next\n",
        "crlf $a\r\n'exit\r\n",
        "cr only $a\rmore\r",
        "joined\\\\\nline\\\\\r\n",
        std::string("nul\0 $hidden\n'exit\n", 19),
        std::string("\0'bogus\nafter\n", 14),
        std::string("'\0bogus\n", 8),
        full + "\n",
        full.substr(0, kScriptMaxLineRead - 1) + "$",
        full.substr(0, kScriptMaxLineRead - 2) + "$a",
        full.substr(0, kScriptMaxLineRead - 2) + "$a" + "b.c\n",
        full + "'bogus\n",
        "'" + full,
        "'$a = \"" + full + "\"\n",
        full + full + "x\n'endif\n",
        "\x82\xa0 $\x82\xa0 \x8a\xbf$x\x8a\n",
        "'if $a\n'frobnicate\n",
        "'for $i = 1\n",
        "'if ( $a\n",
        "'endsub",
    };
}

using ReaderTest = ScriptFixture;

TEST_F(ReaderTest, ReadsTheLinesOfAClearedBuffer) {
    std::vector<std::string> templates = Templates();
    for (size_t i = 0; i < templates.size(); ++i) {
        const std::string path = m_dir.Write("r" + std::to_string(i) + ".html", templates[i]);
        int32_t endNumber = 0;
        const std::vector<ReadLine> expected = ReadAsClearedBuffer(path, &endNumber);
        for (unsigned char fill : kFills) {
            HStdioFile file;
            ASSERT_TRUE(file.Open(path.c_str(), HFile::ModeRead | HFile::TypeText));
            FilledReader reader(&file, fill);
            EXPECT_EQ(reader->GetLineNumber(), 0);
            EXPECT_EQ(reader->GetLength(), 0);
            EXPECT_EQ(reader->GetLine()[0], '\0');
            std::vector<ReadLine> lines;
            while (reader->ReadLine()) {
                const char* line = reader->GetLine();
                ASSERT_EQ(static_cast<size_t>(reader->GetLength()), std::strlen(line));
                ASSERT_EQ(line[kScriptLineBufferSize - 1], '\0');
                lines.push_back({reader->GetLineNumber(), std::string(line)});
            }
            EXPECT_TRUE(lines == expected) << "template " << i << ", fill " << int(fill);
            EXPECT_EQ(reader->GetLineNumber(), endNumber) << "template " << i;
            EXPECT_EQ(reader->GetLength(), 0);
            EXPECT_EQ(reader->GetLine()[0], '\0');
            // The end once met stays the end.
            EXPECT_FALSE(reader->ReadLine());
            EXPECT_EQ(reader->GetLineNumber(), endNumber + 1);
        }
    }
}

TEST_F(ReaderTest, ParsesAlikeWhateverTheReadersMemoryHeld) {
    std::vector<std::string> templates = Templates();
    for (size_t i = 0; i < templates.size(); ++i) {
        const std::string path = m_dir.Write("p" + std::to_string(i) + ".html", templates[i]);
        std::string first;
        for (unsigned char fill : kFills) {
            HStdioFile file;
            ASSERT_TRUE(file.Open(path.c_str(), HFile::ModeRead | HFile::TypeText));
            FilledReader reader(&file, fill);
            auto root = std::make_unique<HScriptFlow>(nullptr, kFlowBody);
            int32_t result = -1;
            int32_t code = 0;
            try {
                result = root->Parse(*reader, true);
            } catch (const HToolsException& e) {
                code = e.GetCode();
            }
            const std::string outcome = DumpFlow(*root) + "result " + std::to_string(result) +
                                        ", code " + std::to_string(code) + ", line " +
                                        std::to_string(reader->GetLineNumber());
            root.reset();
            HScriptSubMap::ClearAll();
            if (fill == kFills[0]) {
                first = outcome;
                continue;
            }
            EXPECT_EQ(outcome, first) << "template " << i << ", fill " << int(fill);
        }
    }
}

}  // namespace
