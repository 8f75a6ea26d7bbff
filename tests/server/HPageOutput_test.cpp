// The page output layer: the escaping writers, the printf-style writer, the
// UTF-8 flush with its XML character filter and the SOAP trace. Python's
// cp932 codec, csv module and xml.dom.minidom are the independent readers.

#include "VESKTools/HPageOutput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TestComponents.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HServerException.h"
#include "server/HOutputBuffer.h"
#include "server/HPageWriters.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSoapTrace.h"
#include "server/HSystem.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers see a failed comparison and
// not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode keeps CR, LF and bytes above 0x7F as given, which the byte-for-byte comparisons rely
// on. Earlier content of the file is replaced.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs a python3 program with the file holding `input` as its argument and
// answers its standard output.
std::string RunPython(const std::string& program, const std::string& input,
                      const std::string& dir) {
    // The names are fixed, so each run overwrites the input and script of the one before. That
    // works because the function returns only after pclose has waited for the interpreter.
    const std::string inputPath = dir + "/py_input";
    const std::string scriptPath = dir + "/py_script.py";
    WriteFileBytes(inputPath, input);
    WriteFileBytes(scriptPath, program);
    const std::string command = "python3 " + scriptPath + " " + inputPath;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    // The exit status is dropped: a script that fails is noticed only through missing or wrong
    // output.
    pclose(pipe);
    return out;
}

// A system object whose CSV writer drops line feeds.
class OmitLineFeedsSystem : public HSystem {
public:
    bool OmitCsvLineFeeds() override { return true; }
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "X"; }
};

// A server whose SOAP fields a test sets.
class TraceServer : public HServer {
public:
    // Sets the fields directly in place of a received request. Call it before the flush or
    // WriteSoapTrace call that should see them.
    void SetTrace(const std::string& logFile, const std::string& body) {
        m_logFile = logFile.c_str();
        m_rawBody = body.c_str();
        m_rawBodyFlag = 1;
    }
};

// The output layer, the server context and the system flags are shared by the whole process, so
// they are reset before and after each test. Otherwise a switch such as UTF-8 output or capture
// would carry over into the next one.
class PageOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        HPageOutput::Instance().Reset();
        HSystem::ResetFlags();
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        HPageOutput::Instance().SetStream(out_);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/qorin_output_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        // The reset comes before fclose because the output object was handed out_ and must not
        // work with a closed stream.
        HPageOutput::Instance().Reset();
        HSystem::ResetFlags();
        HServerContext::Instance().Reset();
        std::fclose(out_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Answers everything written to the stream so far. The pending bytes are flushed before the
    // rewind, and the final seek to the end is required: C demands a positioning call between
    // reading and writing, and later output must append.
    std::string Stream() {
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), out_)) > 0) text.append(buffer, got);
        std::fseek(out_, 0, SEEK_END);
        return text;
    }
    static std::string Captured() {
        HString text;
        GetOutputContents(text);
        // The explicit length keeps text after a NUL byte, which a plain C string conversion would
        // cut off.
        return std::string(text.GetText(), text.GetLength());
    }

    FILE* out_ = nullptr;
    std::string dir_;
};

// kCsv and kCsvOmit run the same writer; they differ in the system object that exists during the
// call.
enum Writer { kHtmlOff, kHtmlOn, kCsv, kCsvOmit, kFile, kEscapeToString };

void RunWriter(Writer writer, const char* text) {
    switch (writer) {
        case kHtmlOff:
            WriteHtmlEscaped(text, false, false);
            break;
        case kHtmlOn:
            WriteHtmlEscaped(text, true, true);
            break;
        case kCsv:
        case kCsvOmit:
            WriteCsvText(text);
            break;
        case kFile:
            WriteFileText(text);
            break;
        case kEscapeToString: {
            HString out;
            EscapeHtmlToString(text, out);
            // Sends the escaped string through the normal output, so this function can share the
            // table with the real writers.
            WriteOutput(out.GetText());
            break;
        }
    }
}

TEST_F(PageOutputTest, WritersEscapeByteForByteCapturedOrNot) {
    // Holds a CR LF pair, a lone CR and a lone LF, so each line end rule shows. The HTML forms
    // drop the CR only in front of an LF. CSV drops each CR and writes LF as "&#010;", or as
    // nothing with the omit switch. The file form drops the lone CR and writes both LFs as CR LF.
    const char* const input = "a<b>\"c\"&d'e\r\nf\rg\nh";
    struct Case {
        Writer writer;
        const char* expected;
    } const cases[] = {
        {kHtmlOff, "a&lt;b&gt;&quot;c&quot;&d'e\nf\rg\nh"},
        {kHtmlOn, "a&lt;b&gt;&quot;c&quot;&amp;d&#39;e\nf\rg\nh"},
        {kCsv, "a<b>\"\"c\"\"&d'e&#010;fg&#010;h"},
        {kCsvOmit, "a<b>\"\"c\"\"&d'efgh"},
        {kFile, "a<b>\"c\"&d'e\r\nfg\r\nh"},
        {kEscapeToString, "a&lt;b&gt;&quot;c&quot;&amp;d'e\nf\rg\nh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.writer));
        // No further call installs the object, so the test relies on construction making it the
        // current system. It has to live through both passes and is deleted before the next row.
        OmitLineFeedsSystem* system = c.writer == kCsvOmit ? new OmitLineFeedsSystem : nullptr;
        // Captured.
        SetOutputBuffering(1, 65536);
        ClearOutputBuffer();
        RunWriter(c.writer, input);
        EXPECT_EQ(c.expected, Captured());
        ClearOutputBuffer();
        // Straight to the stream.
        SetOutputBuffering(0, 65536);
        // The stream keeps the output of earlier rows, so only the part behind this offset belongs
        // to the current writer.
        const size_t before = Stream().size();
        RunWriter(c.writer, input);
        EXPECT_EQ(c.expected, Stream().substr(before));
        delete system;
    }
    // A null text writes nothing.
    const size_t before = Stream().size();
    WriteHtmlEscaped(nullptr);
    WriteCsvText(nullptr);
    WriteFileText(nullptr);
    EXPECT_EQ(before, Stream().size());
}

TEST_F(PageOutputTest, EmbedWriterFollowsTheSystemSwitches) {
    SetOutputBuffering(1, 65536);
    const char* const value = "<'&\"\n";
    // The first row escapes the apostrophe but leaves "&" alone, which is neither of the two HTML
    // settings tested above. With both switches on, CSV wins: the quote is doubled and LF becomes
    // "&#010;".
    struct Case {
        bool csv, file;
        const char* expected;
    } const cases[] = {
        {false, false, "&lt;&#39;&&quot;\n"},
        {true, false, "<'&\"\"&#010;"},
        {false, true, "<'&\"\r\n"},
        {true, true, "<'&\"\"&#010;"},
    };
    for (const Case& c : cases) {
        HSystem::SetCsvOutput(c.csv);
        HSystem::SetFileOutput(c.file);
        ClearOutputBuffer();
        WriteEmbedText(value);
        EXPECT_EQ(c.expected, Captured()) << c.csv << c.file;
    }
}

// The cell text of WriteCsvText inside the template's quotes reads back with
// Python's csv as the value with CR dropped and LF written as "&#010;".
TEST_F(PageOutputTest, CsvCellReadsBackWithPythonCsv) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    const char* const value = "say \"hi\", \"\"twice\"\"\r\nnext,line\n";
    SetOutputBuffering(1, 65536);
    // The writer emits only the content of a cell, so the surrounding quotes come from the caller,
    // as they do in a template.
    WriteOutput("\"");
    WriteCsvText(value);
    WriteOutput("\",\"x\"\r\n");
    // An empty newline argument stops Python from changing line ends before the csv module sees
    // them, and latin-1 accepts every byte value.
    const std::string got = RunPython(
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1')))\n"
        "sys.stdout.write(repr(rows))\n",
        Captured(), dir_);
    // Each quote was doubled on output and halved by the reader, so the pair around "twice" comes
    // back as a pair. The CR LF became one "&#010;".
    EXPECT_EQ("[['say \"hi\", \"\"twice\"\"&#010;next,line&#010;', 'x']]", got);
}

TEST_F(PageOutputTest, WriteOutputFormatCutsCapturedResultsAt4095Bytes) {
    SetOutputBuffering(1, 65536);
    // The 5000 characters exceed the limit by 905; the surplus is cut without an error.
    const std::string longText(5000, 'x');
    WriteOutputFormat("%s", longText.c_str());
    EXPECT_EQ(std::string(4095, 'x'), Captured());
    ClearOutputBuffer();
    WriteOutputFormat("%d-%s", 42, "y");
    EXPECT_EQ("42-y", Captured());

    // Uncaptured, UTF-8 on: only the format text is converted.
    SetOutputBuffering(0, 65536);
    ClearOutputBuffer();
    SetOutputUTF8(1);
    // The two format bytes before the bracket become three UTF-8 bytes, while the argument's two
    // bytes pass through unchanged. Arguments must therefore already be in the output encoding.
    WriteOutputFormat("\x93\xfa[%s]", "\x96\x7b");
    EXPECT_EQ("\xe6\x97\xa5[\x96\x7b]", Stream());
}

TEST_F(PageOutputTest, IsXmlCharAndFilter) {
    // The values sit on both sides of each range edge. 0x0D is refused although XML 1.0 allows it,
    // which is why CR LF leaves the filter as LF.
    struct Case {
        uint32_t c;
        bool allowed;
    } const chars[] = {{0x09, true},    {0x0A, true},    {0x0D, false},    {0x01, false},
                       {0x1F, false},   {0x20, true},    {0xD7FF, true},   {0xD800, false},
                       {0xDFFF, false}, {0xE000, true},  {0xFFFD, true},   {0xFFFE, false},
                       {0xFFFF, false}, {0x10000, true}, {0x10FFFF, true}, {0x110000, false}};
    for (const Case& c : chars) EXPECT_EQ(c.allowed, IsXmlChar(c.c)) << std::hex << c.c;

    HString out;
    // Malformed input refuses the whole text: the leading "ok" is not kept. In the row with length
    // 4 the third character needs bytes 2 to 4, but the length ends after byte 3, so "ab" remains
    // and the call still succeeds.
    struct Filter {
        std::string in;
        int length;  // -1: the text's size
        bool ok;
        std::string out;
    } const filters[] = {
        {"a\tb\r\nc\x01\xe6\x97\xa5", -1, true, "a\tb\nc\xe6\x97\xa5"},
        {"ab\xe6\x97\xa5", 4, true, "ab"},  // a character reaching past the length ends the copy
        {"", -1, false, ""},
        {"a", 0, false, ""},
        {"ok\xc0\xbc", -1, false, ""},      // overlong '<'
        {"ok\xe0\x80\xbc", -1, false, ""},  // overlong '<', three bytes
        {"ok\xe6\x3c\xa5", -1, false, ""},  // a '<' where a continuation byte belongs
        {"ok\x80", -1, false, ""},          // a lone continuation byte
        {"ok\xf8\x88\x80\x80\x80", -1, false, ""},
        {"\xef\xbf\xbe!", -1, true, "!"},  // U+FFFE is dropped
        {"\xf0\x9f\x98\x80", -1, true, "\xf0\x9f\x98\x80"},
    };
    for (const Filter& f : filters) {
        // The old content proves that the result is replaced in every row, and emptied where the
        // call fails.
        out = "stale";
        const int length = f.length < 0 ? static_cast<int>(f.in.size()) : f.length;
        EXPECT_EQ(f.ok, FilterXmlChars(f.in.c_str(), length, out)) << f.in;
        EXPECT_EQ(f.out, std::string(out.GetText(), out.GetLength())) << f.in;
    }
    EXPECT_FALSE(FilterXmlChars(nullptr, 3, out));
}

// Shift_JIS text holding a tab, LF, CR and 0x01 comes out as Python's cp932
// decoding without the CR and the 0x01, and is well-formed XML.
TEST_F(PageOutputTest, Utf8FlushMatchesPythonCp932AndParsesAsXml) {
    REQUIRE_COMPONENT(test_components::PythonHas("xml.dom.minidom"), "python3 with minidom");
    const std::string sjis =
        "<root a=\"\x93\xfa\">\x93\xfa\x96\x7b\x8c\xea\t\x83\x65\x83\x58\x83\x67\r\n"
        "\xb1\xb2\x01 \x81\x60\x87\x40\xfa\x40 end</root>";
    SetOutputUTF8(1);
    SetOutputBuffering(1, 65536);
    WriteOutput(sjis.c_str());
    FlushOutputBuffer();
    const std::string written = Stream();
    EXPECT_EQ("", Captured());

    // The reference removes just CR and 0x01 after decoding, so the tab and LF must survive the
    // flush as well.
    const std::string expected = RunPython(
        "import sys\n"
        "t=open(sys.argv[1],'rb').read().decode('cp932')\n"
        "sys.stdout.buffer.write(t.replace('\\r','').replace('\\x01','').encode('utf-8'))\n",
        sjis, dir_);
    // An empty reference would mean that the Python run failed, not that the flush wrote the wrong
    // bytes.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, written);
    // The text has no XML declaration, so the parser reads it as UTF-8, and a wrong encoding would
    // fail here.
    const std::string parsed = RunPython(
        "import sys, xml.dom.minidom\n"
        "d=xml.dom.minidom.parseString(open(sys.argv[1],'rb').read())\n"
        "sys.stdout.write(d.documentElement.tagName)\n",
        written, dir_);
    EXPECT_EQ("root", parsed);
}

TEST_F(PageOutputTest, RefusedUtf8FlushRaises101KeepsTheBufferThenWritesUnfiltered) {
    SetOutputUTF8(1);
    SetOutputBuffering(1, 65536);
    // 0xF040 is a user-defined character without a UTF-8 form here.
    WriteOutput("ab\xf0\x40");
    try {
        FlushOutputBuffer();
        FAIL() << "no exception";
    } catch (const HServerException& e) {
        EXPECT_EQ(101, e.GetCode());
    }
    // The refusal is complete: even the convertible "ab" is held back from the stream, and the
    // buffer keeps its original bytes. The filter is switched off as a side effect.
    EXPECT_EQ("", Stream());
    EXPECT_EQ("ab\xf0\x40", Captured());
    EXPECT_TRUE(IsOutputFilterOff());

    // The refused text is still in the buffer and would come out in front of the new text without
    // this call.
    ClearOutputBuffer();
    WriteOutput("x\x01y\r\n");
    FlushOutputBuffer();
    // With the filter off, the 0x01 and the CR that it would have removed both arrive.
    EXPECT_EQ("x\x01y\r\n", Stream());

    // The flag is process-wide until the output state is reset.
    HPageOutput::Instance().Reset();
    EXPECT_FALSE(IsOutputFilterOff());
}

TEST_F(PageOutputTest, FlushWithoutCaptureOrTextOnlyFlushesTheStream) {
    SetOutputUTF8(1);
    // Covers capture off, then capture on with an empty buffer. FilterXmlChars answers false for
    // empty text, so an empty buffer must not be taken for a refused conversion, which would raise
    // 101.
    FlushOutputBuffer();
    SetOutputBuffering(1, 65536);
    FlushOutputBuffer();
    EXPECT_EQ("", Stream());
}

TEST_F(PageOutputTest, SoapTraceAppendsTheExchangeWithMaskedPasswords) {
    TraceServer server;
    const std::string trace = dir_ + "/soap.log";
    server.SetTrace(trace,
                    "<s:Envelope><s:Body><Login><Account>taro</Account>"
                    "<ns:Password>secret</ns:Password><_Salt>x</_Salt></Login></s:Body>"
                    "</s:Envelope>");
    // Fixes the request time, so the header can be compared with ctime of the same value.
    HServerContext::Instance().Hooks().requestTime = [] { return static_cast<time_t>(0); };
    SetOutputUTF8(1);
    SetOutputBuffering(1, 65536);
    WriteOutput("<r>\x93\xfa</r>");
    // Each flush appends a full exchange, request included, which is why the count further down
    // expects two requests after two flushes.
    FlushOutputBuffer();
    WriteOutput("<r>2</r>");
    FlushOutputBuffer();

    const std::string text = ReadFile(trace);
    time_t zero = 0;
    const std::string stamp = std::ctime(&zero);
    // The line break after the stamp comes from ctime itself. Password is masked despite its
    // namespace prefix, _Salt is masked too, and Account stays readable.
    const std::string request =
        "=== SOAP Request === " + stamp +
        "<s:Envelope><s:Body><Login><Account>taro</Account><ns:Password>***</ns:Password>"
        "<_Salt>***</_Salt></Login></s:Body></s:Envelope>\n\n";
    ASSERT_EQ(0u, text.find(request));
    const size_t response = text.find("=== SOAP Response === ", request.size());
    ASSERT_EQ(request.size(), response);
    // Both times vary from run to run, so the test checks only that two numbers are present in the
    // expected layout.
    double processing = -1, total = -1;
    ASSERT_EQ(2, std::sscanf(text.c_str() + response, "=== SOAP Response === %lf (%lf)\n",
                             &processing, &total));
    const size_t body = text.find('\n', response) + 1;
    // The logged response is the converted UTF-8 text, not the Shift_JIS bytes that were written
    // to the buffer.
    const std::string first = "<r>\xe6\x97\xa5</r>\n\n";
    EXPECT_EQ(first, text.substr(body, first.size()));
    EXPECT_NE(std::string::npos, text.find("<r>2</r>\n\n", body));
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = text.find("=== SOAP Request"); at != std::string::npos;
             at = text.find("=== SOAP Request", at + 1))
            ++n;
        return n;
    }());
    struct stat info {};
    ASSERT_EQ(0, stat(trace.c_str(), &info));
    // The log holds request contents such as account names, so only its owner may read or write
    // it.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(PageOutputTest, SoapTraceNeedsALogFile) {
    TraceServer server;
    server.SetTrace("", "<a/>");
    WriteSoapTrace("x", 0, 0);  // no file named: nothing happens
    server.SetTrace(dir_ + "/missing/dir/soap.log", "<a/>");
    WriteSoapTrace("x", 0, 0);  // cannot be opened: skipped without a report
    struct stat info {};
    // The missing directory must not be created as a side effect of trying to open the log.
    EXPECT_NE(0, stat((dir_ + "/missing").c_str(), &info));
}

TEST_F(PageOutputTest, OpenFileWithRetryRetriesOnlyLockConflicts) {
    const std::string path = dir_ + "/locked";
    // Holds the file with exclusive sharing, so the second HFile meets a conflict although both
    // belong to the same process.
    HFile holder;
    ASSERT_TRUE(holder.Open(path.c_str(), HFile::ModeCreate | HFile::ModeWrite | HFile::ModeRead |
                                              HFile::ShareExclusive));
    HFile file;
    HFileException err;
    // Below one second: a single attempt.
    EXPECT_FALSE(
        OpenFileWithRetry(file, path.c_str(), HFile::ModeRead | HFile::ShareDenyWrite, &err, 0));
    EXPECT_EQ(HFileException::sharingViolation, err.GetCause());
    // A missing file is not retried.
    EXPECT_FALSE(OpenFileWithRetry(file, (dir_ + "/none").c_str(), HFile::ModeRead, &err, 5));
    EXPECT_EQ(HFileException::fileNotFound, err.GetCause());
    // Releasing the lock lets the last open succeed; that call also shows that the exception
    // pointer may be null.
    holder.Close();
    EXPECT_TRUE(
        OpenFileWithRetry(file, path.c_str(), HFile::ModeRead | HFile::ShareDenyWrite, nullptr, 1));
}

}  // namespace
