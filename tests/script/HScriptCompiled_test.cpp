// Compiled templates: every golden page runs from its compiled file with the
// bytes of its text run; the records are byte-exact and pass an independent
// decoder (decode_compiled.py); stale, damaged, locked and half-written
// files fall back to the text form.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPageOutput.h"
#include "system/HArgs.h"
#include "script/HScript.h"
#include "script/HScriptCompiled.h"
#include "script/HScriptFlow.h"
#include "script/HScriptItem.h"
#include "script/HScriptContext.h"
#include "script/HScriptRecord.h"
#include "script/HScriptScope.h"
#include "script/ScriptTestSupport.h"  // IWYU pragma: keep
#include "TestComponents.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {


std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetTime(const std::string& path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

class CompiledFixture : public PageOutputFixture {
protected:
    // A new request: empty engine, arguments as given.
    void Fresh(const std::vector<std::pair<const char*, const char*>>& args = {}) {
        HScriptContext::Instance().Reset();
        HScript::Instance().Reset();
        GetCGIArgs().RemoveAll();
        GetCGIArgs().SetSorted(0);
        for (const auto& [name, text] : args) GetCGIArgs().Add(name)->value.SetText(text);
    }

    std::string Page(const std::string& name, const std::string& text) {
        return m_dir.Write("page/" + name + ".html", text);
    }
    std::string Bin(const std::string& name) { return m_dir.path() + "/binary/" + name + ".vesks"; }

    // The page run from its text form, then its end-of-request compile.
    std::string RunText(const std::string& name) {
        HStdioFile file;
        std::string suffix;
        EXPECT_TRUE(file.Open((m_dir.path() + "/page/" + name + ".html").c_str(),
                              HFile::ModeRead | HFile::TypeText));
        try {
            HScript::Instance().Load(&file);
            file.Close();
            HScript::Instance().Run();
        } catch (const HToolsException& e) {
            suffix = "!" + std::to_string(e.GetCode());
        }
        std::string out = Output() + suffix;
        HScript::Instance().CompilePending(name.c_str());
        return out;
    }

    // The page run from its compiled file; "<text>" when it did not run.
    std::string RunBinary(const std::string& name, bool compileAfter = false) {
        std::string suffix;
        bool ran = false;
        try {
            ran = HScript::Instance().RunCompiled(name.c_str());
        } catch (const HToolsException& e) {
            ran = true;
            suffix = "!" + std::to_string(e.GetCode());
        }
        std::string out = Output() + suffix;
        if (compileAfter) HScript::Instance().CompilePending(name.c_str());
        return ran ? out : "<text>";
    }

    // Runs the independent decoder over the files; its output.
    std::string Decode(const std::vector<std::string>& files, int* status) {
        const char* source = std::getenv("QORIN_SOURCE_DIR");
        std::string decoder = std::string(source != nullptr ? source : ".") +
                              "/tests/script/decode_compiled.py";
        std::string command = "python3 '" + decoder + "'";
        for (const std::string& f : files) command += " '" + f + "'";
        return test_components::CommandOutput(command, status);
    }

};

struct Golden {
    const char* name;
    std::vector<std::pair<const char*, const char*>> args;
    const char* page;
    const char* expected;
};

const Golden kGoldens[] = {
    {"embeds", {{"raw", "<b>'&\"</b>"}}, "[$raw][$_raw]\n",
     "[&lt;b&gt;&#39;&&quot;&lt;/b&gt;][<b>'&\"</b>]\n"},
    {"assign", {{"a", "1"}}, "'$a = $b\n[$a]\n", "[]\n"},
    {"arith", {}, "'$m = $n + 1\n'inc $n\n[$m][$n]\n'$k = 2 + 3 - 1\n[$k]\n", "[1][]\n[4]\n"},
    {"toggle", {{"m", "c"}, {"x", "q"}},
     "'toggle $m a b c\n'toggle $x a b c\n'toggle $y a b c\n'toggle $z a\n'toggle $z a\n"
     "[$m][$x][$y][$z]\n",
     "[a][a][a][a]\n"},
    {"init", {{"page", ""}}, "'init $page = 1\n'init $other = 2\n[$page][$other]\n", "[][2]\n"},
    {"forto", {},
     "'for $i = 1 to 0\nX\n'next\n'for $i = 3 to 3\n[$i]\n'next\n"
     "'for $i = 1 to 5\n'if $i == 3\n'exit\n'endif\n<$i>\n'next\nend $i\n",
     "[3]\n<1>\n<2>\nend 3\n"},
    {"forcontinue", {{"e", "3"}},
     "'for $i = 1 to $e\n'$e = 9\n'if $i == 2\n'continue\n'endif\n($i)\n'next\n",
     "(1)\n(3)\n"},
    {"foreach", {{"v", "a"}, {"v", "b"}, {"v", "c"}}, "'for each $x in $v\n($x)\n'next\n",
     "(a)\n(b)\n(c)\n"},
    {"select", {{"k", "2"}},
     "'select $k\n'case 1\none\n'case 2\ntwo\n'case 2\nagain\n'default\nother\n'endselect\n",
     "two\n"},
    {"selectdefault", {{"k", "9"}}, "'select $k\n'case 1\none\n'default\nother\n'endselect\n",
     "other\n"},
    {"selectnone", {{"k", "9"}}, "'select $k\n'case 1\none\n'endselect\nend\n", "end\n"},
    {"ifelse", {{"a", "2"}},
     "'if $a == 1\none\n'elif $a == 2\ntwo\n'else\nelse\n'endif\n'if $a == 5\nno\n'else\nyes\n'endif\n",
     "two\nyes\n"},
    {"sub", {},
     "'sub greet $who $how\n<$who|$how>\n'endsub\n'call greet world\n'$greet x y\n",
     "<world|>\n<x|y>\n"},
    {"abortsub", {}, "'sub s\nin\n'abort\n'endsub\n'$s\nafter line\n'call s\nafter call\n",
     "in\nafter line\nin\n"},
    {"exitsub", {}, "'sub s\na\n'exit\nb\n'endsub\n'call s\n'call s\nend\n", "a\na\nend\n"},
    {"laterSub", {}, "'call later 1\n'for $i = 1 to 1\n'sub later $p\n<$p>\n'sub inner\nI\n'endsub\n"
                     "'call inner\n'endsub\n'next\nend\n",
     "<1>\nI\nend\n"},
    {"callvar", {{"n", "nosuch"}}, "'call $n\nok\n", "ok\n"},
    {"callunknown", {}, "'call nosuch\n", "!303"},
    {"var", {}, "'var $x\nok\n'var $x = 1\n", "ok\n!301"},
    {"varsub", {{"x", "global"}}, "'sub s\n'var $x = 5\n[$x]\n'endsub\n'call s\n[$x]\n",
     "[5]\n[global]\n"},
    {"view", {{"t", "a<b\nc"}}, "'view $t\n'view $none\n", "<tt>a&lt;b<br>\nc</tt><tt><br>\n</tt>"},
    {"sortargs", {{"b", "1"}, {"A", "2"}, {"a", "3"}},
     "'sortarguments\n'sortcheck\n'sortsearchtest\n'for each $v in $a\n($v)\n'next\n", "(2)\n(3)\n"},
    {"dotted", {{"date.Year", "2024"}}, "[$date.Year]\n", "[2024]\n"},
    {"hidden", {{"f", "_Password"}}, "[$System._Password][$System.$f]\n", "[][]\n"},
    {"exitpage", {}, "x\n'exit\ny\n", "x\n"},
    {"options", {{"s", "10"}}, "'options $s in 9 to 10 unit _00\n",
     "<option value=9>09</option><option value=10 selected>10</option>"},
    {"strings", {{"s", "Hello"}}, "'$n = $s.Length\n[$n]\n", nullptr},
    {"empty", {}, "", ""},
};

TEST_F(CompiledFixture, GoldenPagesRunAlikeFromTheirCompiledFiles) {
    std::vector<std::string> files;
    for (const Golden& g : kGoldens) {
        SCOPED_TRACE(g.name);
        Page(g.name, g.page);
        Fresh(g.args);
        const std::string text = RunText(g.name);
        if (g.expected != nullptr) {
            EXPECT_EQ(text, g.expected);
        }
        ASSERT_EQ(::access(Bin(g.name).c_str(), R_OK), 0);
        files.push_back(Bin(g.name));
        Fresh(g.args);
        EXPECT_EQ(RunBinary(g.name), text);
        EXPECT_TRUE(HScript::Instance().RanCompiled());
        EXPECT_EQ(HScriptScope::Get()->GetTop(), nullptr);
    }
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    int status = 0;
    const std::string out = Decode(files, &status);
    EXPECT_EQ(status, 0) << out;
}

// Embeds write the value's text where it stands (no copy), the writers
// gather their bytes before they reach the stream, numbers and two-digit
// dates are put together by hand and name steps live in the resolver's own
// buffer up to 63 bytes: every page below writes, in its text and its
// compiled form, on a stream and into the capture, the bytes it wrote before,
// written out here: escapes, Shift_JIS, a CR before a LF, a value longer than
// the writers' buffer, number, date and time texts, a name step longer than
// the resolver's buffer, each output mode, and an error half-way down.
TEST_F(CompiledFixture, EmbedsWriteTheBytesTheyWroteBefore) {
    const std::string longName(70, 'q');
    const std::string longYear = longName + ".Year", longMonth = longName + ".Month";
    const std::string longDay = longName + ".Day";
    std::string longValue, longEscaped;
    for (int i = 0; i < 300; ++i) {
        longValue += "a<";
        longEscaped += "a&lt;";
    }
    const std::vector<std::pair<const char*, const char*>> args = {
        {"raw", "<b>'&\"</b>"}, {"sj", "\x82\xA0\x8A\x5C<"}, {"long", longValue.c_str()},
        {"crlf", "a\r\nb\rc"},  {"d.Year", "2024"},          {"d.Month", "3"},
        {"d.Day", "7"},         {"t.Hour", "9"},             {"t.Minute", "5"},
        {longYear.c_str(), "1999"}, {longMonth.c_str(), "12"},  {longDay.c_str(), "31"},
    };
    struct Case {
        const char* name;
        int mode;  // 0 HTML, 1 CSV, 2 file
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"kinds", 0,
         "[$raw][$_raw][$sj][$crlf][$none][$_none]\n[$long]\n"
         "'$n = 1234567 + 0\n[$n][$n.number]\n"
         "[$d][$d.Month00/$d.Day00/$d.YearCE $d.wday][$t][$t.Hour00:$t.Minute00]\n"
         "[$" + longName + "][$" + longName + ".Month00/$" + longName + ".Day00]\n",
         "[&lt;b&gt;&#39;&&quot;&lt;/b&gt;][<b>'&\"</b>][\x82\xA0\x8A\x5C&lt;][a\nb\rc][][]\n[" +
             longEscaped + "]\n[1234567][1,234,567]\n[da.2024.3.7][03/07/24 Thu][tm.9.5.0][09:05]\n"
             "[da.1999.12.31][12/31]\n"},
        {"csv", 1, "\"$raw\",\"$crlf\",\"$_raw\"\n", "\"<b>'&\"\"</b>\",\"a&#010;bc\",\"<b>'&\"</b>\"\n"},
        {"file", 2, "$raw|$crlf|$_crlf\n", "<b>'&\"</b>|a\r\nbc|a\r\nb\rc\n"},
        {"error", 0, "[$raw]\n'$n = 5 + 0\n[$n.number]\n'call nosuch\nnot reached [$raw]\n",
         "[&lt;b&gt;&#39;&&quot;&lt;/b&gt;]\n[5]\n!303"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page(c.name, c.page);
        for (bool capture : {false, true}) {
            for (bool compiled : {false, true}) {
                Fresh(args);
                HSystem::ResetFlags();
                HSystem::SetCsvOutput(c.mode == 1);
                HSystem::SetFileOutput(c.mode == 2);
                HPageOutput::Instance().SetCapture(capture);
                std::string out = compiled ? RunBinary(c.name) : RunText(c.name);
                if (capture) {
                    const std::string suffix = out;  // the stream got nothing but the error mark
                    out = std::string(HPageOutput::Instance().TakeCaptured().GetText()) + suffix;
                    HPageOutput::Instance().SetCapture(false);
                }
                HSystem::ResetFlags();
                EXPECT_EQ(out, c.expected) << (capture ? "capture " : "stream ")
                                           << (compiled ? "compiled" : "text");
            }
        }
    }
}

TEST_F(CompiledFixture, IncludesShareAndCompileOnTheirOwn) {
    Page("partA", "A[$x]\n'sub fromInclude\nsubbed\n'endsub\n");
    Page("partB", "B\n");
    Page("inc", "<!--#include file=\"part$p\"-->\n'$p = B\n<!--#include file=\"part$p\"-->\n"
                "<!--#include file=\"partB\"-->\n'call fromInclude\n");
    Fresh({{"p", "A"}});
    const std::string text = RunText("inc");
    EXPECT_EQ(text, "A[]\nA[]\nB\nsubbed\n");
    EXPECT_EQ(::access(Bin("partA").c_str(), R_OK), 0);
    EXPECT_EQ(::access(Bin("partB").c_str(), R_OK), 0);
    Fresh({{"p", "A"}});
    EXPECT_EQ(RunBinary("inc"), text);

    // A stale include is compiled again while the page that ran compiled is
    // left alone.
    const std::string pageBefore = ReadBytes(Bin("inc"));
    struct stat st {};
    ASSERT_EQ(::stat(Bin("partB").c_str(), &st), 0);
    const std::string partB = Page("partB", "B2\n");
    SetTime(partB, 1000000);
    SetTime(Bin("inc"), 1);  // visible should the page be rewritten
    Fresh({{"p", "A"}});
    EXPECT_EQ(RunBinary("inc", true), "A[]\nA[]\nB2\nsubbed\n");
    EXPECT_EQ(ReadBytes(Bin("inc")), pageBefore);
    struct stat after {};
    ASSERT_EQ(::stat(Bin("inc").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 1);
    const std::string partBBin = ReadBytes(Bin("partB"));
    ASSERT_GE(partBBin.size(), 12u);
    int32_t stored;
    std::memcpy(&stored, partBBin.data() + 8, 4);
    EXPECT_EQ(stored, 1000000);
    Fresh({{"p", "A"}});
    EXPECT_EQ(RunBinary("inc"), "A[]\nA[]\nB2\nsubbed\n");
}

TEST_F(CompiledFixture, RecordsAreByteExact) {
    Page("abc", "abc");
    Page("abcd", "abcd");
    Fresh();
    RunText("abc");
    RunText("abcd");
    const std::string a = ReadBytes(Bin("abc"));
    // header, body flow {size, 3, 0; count 1, kind 0, lead 0}, empty tokens,
    // text record of 24 holding a string record of 16.
    ASSERT_EQ(a.size(), 12u + 12 + 12 + 24);
    auto i32 = [](const std::string& s, size_t at) {
        int32_t v;
        std::memcpy(&v, s.data() + at, 4);
        return v;
    };
    auto u16 = [](const std::string& s, size_t at) {
        uint16_t v;
        std::memcpy(&v, s.data() + at, 2);
        return v;
    };
    EXPECT_EQ(i32(a, 0), 6109);
    EXPECT_EQ(i32(a, 4), static_cast<int32_t>(a.size()));
    EXPECT_EQ(i32(a, 12), 48);
    EXPECT_EQ(u16(a, 16), 3);
    EXPECT_EQ(u16(a, 20), 1);
    EXPECT_EQ(a[22], 0);
    EXPECT_EQ(a[23], 0);
    EXPECT_EQ(i32(a, 24), 12);  // empty tokens record
    EXPECT_EQ(u16(a, 28), 7);
    EXPECT_EQ(u16(a, 34), 0);
    EXPECT_EQ(i32(a, 36), 24);  // text record
    EXPECT_EQ(u16(a, 40), 0);
    EXPECT_EQ(i32(a, 44), 16);  // string record
    EXPECT_EQ(u16(a, 48), 6);
    EXPECT_EQ(u16(a, 50), 0);
    EXPECT_EQ(i32(a, 52), 4);
    EXPECT_EQ(a.substr(56, 4), std::string("abc\0", 4));
    const std::string b = ReadBytes(Bin("abcd"));
    EXPECT_EQ(i32(b, 36), 28);
    EXPECT_EQ(i32(b, 44), 17);
    EXPECT_EQ(u16(b, 50), 3);

    // An empty text writes 13 bytes and 3 of padding.
    std::string path = m_dir.path() + "/empty.bin";
    {
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), HFile::ModeWrite | HFile::ModeCreate));
        ASSERT_TRUE(WriteStringRecord(&file, "", 0));
    }
    const std::string e = ReadBytes(path);
    ASSERT_EQ(e.size(), 16u);
    EXPECT_EQ(i32(e, 0), 13);
    EXPECT_EQ(u16(e, 6), 3);
    EXPECT_EQ(i32(e, 8), 1);
}

// Records written through a buffered stream are the bytes the plain file
// gets: each record's size, patched in by a positioned write, survives the
// stream's later flush.
TEST_F(CompiledFixture, RecordsAreTheSameInAStream) {
    const struct {
        const char* text;
        std::string bytes;
    } items[] = {
        {"abc", std::string("\x18\0\0\0\0\0\0\0\x10\0\0\0\x06\0\0\0\x04\0\0\0abc\0", 24)},
        {"abcd", std::string("\x1c\0\0\0\0\0\0\0\x11\0\0\0\x06\0\x03\0\x05\0\0\0abcd\0\0\0\0",
                             28)},
    };
    const std::string path = m_dir.path() + "/item.bin";
    for (const auto& item : items) {
        SCOPED_TRACE(item.text);
        HStdioFile file;
        ASSERT_TRUE(file.Open(path.c_str(), HFile::ModeCreate | HFile::ModeWrite));
        ASSERT_TRUE(HScriptItem(item.text).Compile(&file));
        file.Close();
        EXPECT_EQ(ReadBytes(path), item.bytes);
    }

    // A page of nested flows, lines, embeds and subs: its records written
    // into a stream after the compiled file's header are that file whole.
    Page("nested", "'sub s $a\n[$a]\n'endsub\n'for $i = 1 to 2\n'if $i == 1\none [$i]\n"
                   "'else\n'$x = $i + 1\n'call s $x\n'endif\n'next\ntail\n");
    Fresh();
    RunText("nested");
    const std::string compiled = ReadBytes(Bin("nested"));
    ASSERT_GT(compiled.size(), 12u);
    HStdioFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), HFile::ModeCreate | HFile::ModeWrite));
    stream.Write(compiled.data(), 12);
    HScriptFlow& root = HScript::Instance().GetRoot();
    ASSERT_TRUE(root.CompileSubs(&stream));
    ASSERT_TRUE(root.Compile(&stream));
    stream.Close();
    EXPECT_EQ(ReadBytes(path), compiled);
}

TEST_F(CompiledFixture, SubsAreHoistedAndIfBranchesCounted) {
    Page("subs", "'for $i = 1 to 1\n'sub one\n'sub two\nT\n'endsub\nO\n'endsub\nloop\n'next\n"
                 "'if $a == 1\nx\n'elif $a == 2\ny\n'else\nz\n'endif\n");
    Fresh();
    RunText("subs");
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    int status = 0;
    const std::string out = Decode({Bin("subs")}, &status);
    ASSERT_EQ(status, 0) << out;
    // Two top-level subs, then the body; the loop holds only its text; the
    // "if" is one record of 3 branches of kinds 4, 4, 5.
    EXPECT_NE(out.find("sub count=1 lead=1 words=sub|one\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sub count=1 lead=1 words=sub|two\n"), std::string::npos) << out;
    EXPECT_LT(out.find("words=sub|one"), out.find("words=sub|two"));
    EXPECT_LT(out.find("words=sub|two"), out.find("body"));
    EXPECT_NE(out.find("  flow kind=2 count=1 lead=1 words=for|$i|=|1|to|1\n    text 'loop\\n'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  flow kind=4 count=3 lead=0\n    flow kind=4 count=1 lead=1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    flow kind=5 count=1 lead=0\n"), std::string::npos) << out;
}

TEST_F(CompiledFixture, PageWithoutSubsStartsWithItsBody) {
    Page("plain", "'$a = 1\n[$a]\n");
    Fresh();
    RunText("plain");
    const std::string s = ReadBytes(Bin("plain"));
    uint16_t type;
    std::memcpy(&type, s.data() + 16, 2);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(s[22], 0);  // kind 0
}

TEST_F(CompiledFixture, StaleTimesRunTheTextAndAreCompiledAgain) {
    const std::string page = Page("st", "one\n");
    SetTime(page, 2000000);
    Fresh();
    RunText("st");
    Fresh();
    EXPECT_EQ(RunBinary("st"), "one\n");
    // Same time, other contents: the compiled file is used.
    Page("st", "two\n");
    SetTime(page, 2000000);
    Fresh();
    EXPECT_EQ(RunBinary("st"), "one\n");
    // An older time makes it stale; the text run compiles it again.
    SetTime(page, 1000000);
    Fresh();
    EXPECT_EQ(RunBinary("st"), "<text>");
    EXPECT_EQ(RunText("st"), "two\n");
    Fresh();
    EXPECT_EQ(RunBinary("st"), "two\n");
}

TEST_F(CompiledFixture, CompiledPaths) {
    HString path;
    ASSERT_TRUE(m_server->GetCompiledPath("a/b.html", path, true));
    EXPECT_EQ(std::string(path.GetText()), m_dir.path() + "/binary/a/b.vesks");
    struct stat st {};
    EXPECT_EQ(::stat((m_dir.path() + "/binary/a").c_str(), &st), 0);
    EXPECT_FALSE(m_server->GetCompiledPath("a/b/c", path, true));
    ASSERT_TRUE(m_server->GetCompiledPath("x.htm", path, false));
    EXPECT_EQ(std::string(path.GetText()), m_dir.path() + "/binary/x.vesks");
    ASSERT_TRUE(m_server->GetCompiledPath("", path, false));
    EXPECT_EQ(std::string(path.GetText()), m_dir.path() + "/binary/index.vesks");

    Page("a/b/c", "deep\n");
    Fresh();
    EXPECT_EQ(RunText("a/b/c"), "deep\n");
    EXPECT_NE(::access(Bin("a/b/c").c_str(), F_OK), 0);
}

TEST_F(CompiledFixture, LockedOrHalfWrittenFilesAreLeftToTheText) {
    Page("lk", "L\n");
    ::mkdir((m_dir.path() + "/binary").c_str(), 0755);
    {
        // Another writer holds the lock: the compile is skipped.
        HFile other;
        ASSERT_TRUE(other.Open(Bin("lk").c_str(), HFile::ModeRead | HFile::ModeWrite |
                                                      HFile::ModeCreate | HFile::ShareExclusive));
        Fresh();
        RunText("lk");
        EXPECT_EQ(ReadBytes(Bin("lk")).size(), 0u);
    }
    Fresh();
    RunText("lk");
    std::string bytes = ReadBytes(Bin("lk"));
    ASSERT_GT(bytes.size(), 12u);
    // A file being written has length 0 in its header.
    std::string half = bytes;
    std::memset(&half[4], 0, 4);
    std::ofstream(Bin("lk"), std::ios::binary) << half;
    Fresh();
    EXPECT_EQ(RunBinary("lk"), "<text>");
    // Current files are not rewritten.
    std::ofstream(Bin("lk"), std::ios::binary) << bytes;
    SetTime(Bin("lk"), 5);
    Fresh();
    RunText("lk");
    struct stat st {};
    ASSERT_EQ(::stat(Bin("lk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 5);
}

TEST_F(CompiledFixture, DamagedImagesFallBackToTheText) {
    Page("dm", "'sub s $a\n[$a]\n'endsub\n'if $x == 1\none\n'endif\n'call s 5\n"
               "'for $i = 1 to 2\n<$i>\n'next\n");
    Fresh();
    const std::string text = RunText("dm");
    const std::string good = ReadBytes(Bin("dm"));
    auto put32 = [](std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); };
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::vector<Damage> damages;
    {
        std::string s = good;
        put32(s, 12, 0);
        damages.push_back({"first size 0", s});
    }
    {
        std::string s = good;
        put32(s, 12, 1 << 20);
        damages.push_back({"record past the end", s});
    }
    {
        std::string s = good;
        put32(s, 12, RecordI32(reinterpret_cast<const unsigned char*>(s.data()) + 12) + 2);
        damages.push_back({"misaligned next record", s});
    }
    {
        // The NUL of every string record replaced.
        std::string s = good;
        for (size_t at = 12; at + 12 <= s.size(); at += 4) {
            uint16_t type;
            std::memcpy(&type, s.data() + at + 4, 2);
            int32_t len;
            std::memcpy(&len, s.data() + at + 8, 4);
            if (type == 6 && len >= 1 && at + 12 + len <= s.size() && s[at + 12 + len - 1] == 0) {
                s[at + 12 + len - 1] = 'x';
            }
        }
        damages.push_back({"strings without their NUL", s});
    }
    {
        // Only the sub record stays.
        std::string s = good.substr(0, 12 + RecordI32(reinterpret_cast<const unsigned char*>(good.data()) + 12));
        put32(s, 4, static_cast<int32_t>(s.size()));
        damages.push_back({"subs only", s});
    }
    {
        // The body's count off by one.
        std::string s = good;
        const size_t body = 12 + RecordI32(reinterpret_cast<const unsigned char*>(s.data()) + 12);
        s[body + 8] = static_cast<char>(s[body + 8] + 1);
        damages.push_back({"count disagrees", s});
    }
    {
        std::string s = good;
        const size_t body = 12 + RecordI32(reinterpret_cast<const unsigned char*>(s.data()) + 12);
        s[body + 4] = 1;  // not a flow record
        damages.push_back({"body not a flow", s});
    }
    {
        std::string s = good.substr(0, good.size() - 4);
        damages.push_back({"short file", s});
    }
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::ofstream(Bin("dm"), std::ios::binary | std::ios::trunc) << d.bytes;
        const std::string page = m_dir.path() + "/page/dm.html";
        struct stat st {};
        ASSERT_EQ(::stat(page.c_str(), &st), 0);
        Fresh();
        EXPECT_EQ(RunBinary("dm"), "<text>");
    }
    std::ofstream(Bin("dm"), std::ios::binary | std::ios::trunc) << good;
    Fresh();
    EXPECT_EQ(RunBinary("dm"), text);
}

// Two processes: while another process writes the file (holds its lock),
// this one skips; once it is done, this one writes.
TEST_F(CompiledFixture, AWriterInAnotherProcessMakesTheCompileSkip) {
    Page("pp", "P\n");
    ::mkdir((m_dir.path() + "/binary").c_str(), 0755);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HFile file;
        const bool ok = file.Open(Bin("pp").c_str(), HFile::ModeRead | HFile::ModeWrite |
                                                         HFile::ModeCreate | HFile::ShareExclusive);
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    Fresh();
    EXPECT_EQ(RunText("pp"), "P\n");
    EXPECT_EQ(ReadBytes(Bin("pp")).size(), 0u);
    Fresh();
    EXPECT_EQ(RunBinary("pp"), "<text>");
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    Fresh();
    RunText("pp");
    Fresh();
    EXPECT_EQ(RunBinary("pp"), "P\n");
}

// An error page that calls a sub of the same name after a compiled page:
// the sub still points into the first page's image, which must be alive.
TEST_F(CompiledFixture, SubsOfAPageImageOutliveItsRun) {
    Page("first", "'sub s\nfirst sub\n'endsub\n'call s\n'call nosuch\n");
    Page("err", "'call s\nerror page\n");
    Fresh();
    RunText("first");
    Fresh();
    EXPECT_EQ(RunBinary("first"), "first sub\n!303");
    // No Fresh: the same request goes on with its error page (text form).
    HStdioFile file;
    ASSERT_TRUE(file.Open((m_dir.path() + "/page/err.html").c_str(), HFile::ModeRead));
    HScript::Instance().Load(&file);
    file.Close();
    HScript::Instance().Run();
    EXPECT_EQ(Output(), "first sub\nerror page\n");
}

// Every byte of a good image changed to a few values: the check either
// refuses the image or the runners walk it inside its bounds (AddressSanitizer
// watches the reads), ending normally or with the engine's own errors.
TEST_F(CompiledFixture, MutatedImagesAreRefusedOrRunInsideTheirBounds) {
    Page("mu", "'sub s $a\n[$a]\n'endsub\n'if $x == 1\none\n'elif $x\ntwo\n'else\nz\n'endif\n"
               "'call s 5\n'for $i = 1 to 2\n<$i>\n'next\n'select $x\n'case 1\nc\n'default\nd\n"
               "'endselect\n'$y = $x + 1\n[$_y]\n");
    Fresh();
    RunText("mu");
    const std::string good = ReadBytes(Bin("mu"));
    ASSERT_GT(good.size(), 12u);
    const int32_t n = static_cast<int32_t>(good.size()) - 12;
    const unsigned char values[] = {0x00, 0x01, 0x05, 0xFF};
    int accepted = 0;
    for (int32_t at = 0; at < n; ++at) {
        for (unsigned char v : values) {
            const size_t block = static_cast<size_t>(n & ~7) + 16;
            std::unique_ptr<unsigned char[]> image(new unsigned char[block]());
            std::memcpy(image.get(), good.data() + 12, static_cast<size_t>(n));
            if (image[at] == v) continue;
            image[at] = v;
            if (!CheckCompiledImage(image.get(), n)) continue;
            ++accepted;
            Fresh();
            try {
                const unsigned char* body = RegisterCompiledSubs(image.get(), image.get() + n);
                ASSERT_NE(body, nullptr);
                RunCompiledBody(body);
            } catch (const HToolsException&) {
            }
            Output();
            EXPECT_EQ(HScriptScope::Get()->GetTop(), nullptr);
        }
    }
    EXPECT_GT(accepted, 0);  // text bytes and kinds still pass the check
}

// A string record whose stored length is near the largest integer is
// refused without the size sum overflowing (found by the fuzz smoke run).
TEST_F(CompiledFixture, HugeStringLengthIsRefused) {
    Page("abc", "abc");
    Fresh();
    RunText("abc");
    const std::string good = ReadBytes(Bin("abc"));
    ASSERT_EQ(good.size(), 60u);
    const int32_t n = static_cast<int32_t>(good.size()) - 12;
    std::unique_ptr<unsigned char[]> image(new unsigned char[static_cast<size_t>(n) + 16]());
    std::memcpy(image.get(), good.data() + 12, static_cast<size_t>(n));
    ASSERT_TRUE(CheckCompiledImage(image.get(), n));
    const int32_t huge = 0x7FFFFFFF;
    std::memcpy(image.get() + 52 - 12, &huge, 4);  // the string record's length
    EXPECT_FALSE(CheckCompiledImage(image.get(), n));
}

}  // namespace
