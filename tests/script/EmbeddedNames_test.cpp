// Embedded names keep their parts and the places their variables were found
// between runs. Every template of the table runs as text and from its
// compiled file, on a stream and into the capture, and must write the bytes
// of the same template whose embeds are handed to a probe object that
// resolves each name by the ordered look-up (ResolveScriptName) at that very
// point of the run. The probe also keeps a plan per name and checks its
// value and found flag against the look-up at every call: across loops,
// scopes opened and closed, variables and children that appear and go, and
// errors half-way down.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "script/HScript.h"
#include "script/HScriptCompiled.h"
#include "script/HScriptContext.h"
#include "script/HScriptNames.h"
#include "script/HScriptScope.h"
#include "script/HScriptVariables.h"
#include "script/ScriptTestSupport.h"  // IWYU pragma: keep
#include "script/internal/NamePlan.h"
#include "script/internal/ScriptOutput.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"

namespace {

// A record-like object: values by name, a child "Child" (another row), and
// a child "Extra" and a value "Late" that appear after "Grow" and go after
// "Shrink".
class Row : public HObject {
public:
    Row(uint32_t oid, const char* name, int32_t count, Row* child = nullptr)
        : m_oid(oid), m_child(child) {
        m_name.SetCString(name);
        m_date.SetDate(HDate(2024, static_cast<uint8_t>(1 + oid % 12), static_cast<uint8_t>(1 + oid)));
        m_count.SetInt(count);
        m_late.SetCString("late<");
    }
    uint32_t GetOID() override { return m_oid; }
    const HValue& GetValue(const char* name) override {
        const std::string n(name);
        if (n == "Name") return m_name;
        if (n == "Date") return m_date;
        if (n == "Count") return m_count;
        if (n == "Late" && m_grown) return m_late;
        return HValue::Empty;
    }
    HObject* GetObject(const char* name) override {
        const std::string n(name);
        if (n == "Child") return m_child;
        if (n == "Extra" && m_grown) return m_child;
        return nullptr;
    }
    const HValue& Invoke(const char* name, HVector*) override {
        if (std::string(name) == "Grow") m_grown = true;
        if (std::string(name) == "Shrink") m_grown = false;
        return HValue::Empty;
    }
    void Reset() { m_grown = false; }

private:
    uint32_t m_oid;
    Row* m_child;
    bool m_grown = false;
    HValue m_name, m_date, m_count, m_late;
};

// Each walk has an iterator of its own: "head" walks the rows inside a loop
// over them.
class RowWalk : public HIterator {
public:
    explicit RowWalk(const std::vector<Row*>& rows) : m_rows(rows) {}
    int32_t HasNext() override { return m_next < m_rows.size() ? 1 : 0; }
    HObject* GetNext() override { return m_rows[m_next++]; }

private:
    const std::vector<Row*>& m_rows;
    size_t m_next = 0;
};

class Rows : public HObject, public HCollection {
public:
    explicit Rows(std::vector<Row*> rows) : m_rows(std::move(rows)) {}
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t GetCount() override { return static_cast<int32_t>(m_rows.size()); }
    HIterator* GetIterator() override {
        m_walks.push_back(std::make_unique<RowWalk>(m_rows));
        return m_walks.back().get();
    }
    HObject* GetTail() override { return m_rows.empty() ? nullptr : m_rows.back(); }
    HObject* Lookup(uint32_t oid) override {
        for (Row* row : m_rows) {
            if (row->GetOID() == oid) return row;
        }
        return nullptr;
    }

private:
    std::vector<Row*> m_rows;
    std::vector<std::unique_ptr<RowWalk>> m_walks;
};

class List : public HObject, public HArgs {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
    }
};

// "Embed name" writes what an embed of name wrote when every embed resolved
// its name by the ordered look-up, between the "[" and "]" of an embed line;
// it also checks a plan kept for the name against that look-up.
class Probe : public HObject {
public:
    const HValue& Invoke(const char* method, HVector* args) override {
        if (std::string(method) != "Embed" || args == nullptr || args->GetCount() != 1) {
            return HValue::Empty;
        }
        // The line's word carries "%" for "$", which the call would expand.
        std::string text = HString(args->GetAt(0).GetText()).GetText();
        for (char& ch : text) ch = ch == '%' ? '$' : ch;
        const bool raw = text[0] == '_';
        const char* name = text.c_str() + (raw ? 1 : 0);
        // The "[" goes out first, as the embed line's text does before a
        // look-up that raises.
        WriteOutput("[");
        bool found = false;
        const HValue reference(*ResolveScriptName(name, &found));
        if (raw) {
            WriteOutput(reference.GetText());
        } else {
            script_output::WriteEmbed(reference.GetText());
        }
        WriteOutput("]\n");
        std::unique_ptr<HScriptNamePlan>& plan = m_plans[text];
        if (!plan) plan = HScriptNamePlan::ForEmbed(text.c_str());
        bool planFound = !found;
        const HValue planned(*plan->Resolve(&planFound));
        EXPECT_EQ(planned.GetType(), reference.GetType()) << text;
        EXPECT_STREQ(HString(planned.GetText()).GetText(), HString(reference.GetText()).GetText())
            << text;
        EXPECT_EQ(planFound, found) << text;
        ++m_checks;
        return HValue::Empty;
    }
    void Reset() { m_plans.clear(); }
    int m_checks = 0;

private:
    std::map<std::string, std::unique_ptr<HScriptNamePlan>> m_plans;
};

struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> args;
    std::string page;
    std::string include;  // the page "Inc", included as <!--#include file="Inc"-->
};

// Embed lines "[$name]" as probe calls: the template of the ordered look-up.
std::string ReferencePage(const std::string& page) {
    std::istringstream in(page);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.size() > 3 && line.compare(0, 2, "[$") == 0 && line.back() == ']' &&
            line.find(']') == line.size() - 1) {
            std::string name = line.substr(2, line.size() - 3);
            for (char& ch : name) ch = ch == '$' ? '%' : ch;
            line = "'$probe.Embed " + name;
        }
        out += line + "\n";
    }
    return out;
}

const Case kCases[] = {
    {"variables",
     {{"a", "1"}, {"date.Year", "1999"}, {"d.Year", "2024"}, {"d.Month", "2"}, {"d.Day", "30"},
      {"img.x", "3"}, {"t", "dt.2024.3.7.9.5.0"}, {"n", "1234567"}, {"s", "abc"}, {"z", "0"}},
     "[$a]\n[$A]\n[$a.number]\n[$missing]\n[$missing.Year]\n[$date.Year]\n[$d]\n[$d.Month00]\n"
     "[$img]\n[$t.Date]\n[$t.Time]\n[$t.Year]\n[$t.hour00]\n[$t.ampm]\n[$n.number]\n"
     "[$s.Selected_abc]\n[$s.Checked_ABC]\n[$n.Selected_1234567]\n[$z.RChecked]\n[$z.checked]\n"
     "[$s.number]\n[$_s]\n[$System.TimeStamp.Year]\n[$Today]\n[$a.]\n[$a..number]\n"
     "'$a = 5\n[$a]\n[$a.number]\n'$a = $nosuch\n[$a]\n'$date = 7\n[$date.Year]\n'sortarguments\n[$d.Year]\n"
     "[$s]\n'$b = 2\n[$b]\n",
     ""},
    {"loops",
     {{"k", "Name"}, {"i", "20"}},
     "'for each $r in $rows\n[$r.Name]\n[$r.Date.Year]\n[$r.Date.wday]\n[$r.Count.number]\n"
     "[$r.id]\n[$r.Child.Name]\n[$r.Child.Child.Name]\n[$r.Missing.Year]\n[$r.]\n[$r..Year]\n"
     "[$r.$k]\n[$r._Name]\n[$r.Date.Nosuch]\n[$rows.count]\n[$rows.head]\n[$rows.tail]\n"
     "[$rows.isempty]\n[$rows.$i.Name]\n"
     "'if $r.Count == 20\n'$r = plain\n[$r.Name]\n[$r]\n'endif\n'next\n[$r.Name]\n"
     "'for $j = 1 to 3\n[$j]\n[$j.number]\n[$list.$j]\n[$list.count]\n[$list.head]\n[$list.tail]\n"
     "'next\n",
     ""},
    {"scopes",
     {{"x", "global"}, {"row", "shadowed value"}},
     "'sub show $x $depth\n[$x]\n[$x.Name]\n[$row.Name]\n[$depth]\n'if $depth < 3\n"
     "'$next = $depth + 1\n'call show $row $next\n'endif\n[$x.Name]\n[$depth]\n'var $row = 5\n"
     "[$row.Name]\n[$row]\n'endsub\n"
     "[$x]\n[$row.Name]\n'call show $row 1\n[$x]\n[$row.Name]\n'call show plain 2\n"
     "'for each $r in $rows\n'call show $r 3\n[$r.Name]\n'next\n"
     "<!--#include file=\"Inc\"-->\n'sub viaInclude $x\n[$x]\n<!--#include file=\"Inc\"-->\n[$x]\n"
     "'endsub\n'call viaInclude local\n[$x]\n",
     "[$x]\n[$row.Name]\n'$x = set in include\n[$x]\n"},
    {"appearing",
     {{"Month", "a value"}, {"y", "da.2024.1.31"}},
     "[$row.Extra.Name]\n[$row.Late]\n[$row.Extra]\n'$row.Grow\n[$row.Extra.Name]\n[$row.Late]\n"
     "'$row.Shrink\n[$row.Extra.Name]\n[$row.Late]\n[$y.Name]\n[$y.NextMonth]\n'set $y = $row\n"
     "[$y.Name]\n[$y.NextMonth]\n'set $y = null\n[$y.Name]\n[$y]\n[$Month.Day]\n[$Month]\n"
     "'set $Month = $row\n[$Month.Day]\n[$Month.Name]\n'set $System = $row\n[$system.Name]\n"
     "[$System.Name]\n'sub s\n[$y.Name]\n'var $y\n[$y.Name]\n'var set $y = $row\n[$y.Name]\n"
     "[$y.Child.Name]\n'endsub\n'call s\n[$y.Name]\n'set $y = $row\n'call s\n[$y.Name]\n",
     ""},
    {"errors",
     {{"d.Hour", "24"}, {"d.Minute", "30"}, {"ok", "fine"}},
     "'for each $r in $rows\n[$r.Name]\n[$ok]\n'if $r.Count == 20\n[$d]\n'endif\n'next\nnot reached\n",
     ""},
    {"errorInSub",
     {{"ok", "fine"}},
     "'sub s $p\n[$p]\n[$p.Name]\n'call nosuch\n'endsub\n'for each $r in $rows\n[$r.Name]\n"
     "'call s $r\n'next\n",
     ""},
};

class EmbeddedNamesFixture : public PageOutputFixture {
protected:
    EmbeddedNamesFixture()
        : m_leaf(9, "leaf", 0), m_first(10, "first", 10, &m_leaf), m_second(20, "second", 20, &m_first),
          m_third(30, "third", 30), m_row(40, "row", 40, &m_third),
          m_rows({&m_first, &m_second, &m_third}) {}

    // A new request: empty engine, the case's arguments, the objects.
    void Fresh(const Case& c) {
        HScriptContext::Instance().Reset();
        HScript::Instance().Reset();
        GetCGIArgs().RemoveAll();
        GetCGIArgs().SetSorted(0);
        for (const auto& [name, text] : c.args) GetCGIArgs().Add(name)->value.SetText(text);
        for (Row* row : {&m_leaf, &m_first, &m_second, &m_third, &m_row}) row->Reset();
        m_list.RemoveAll();
        for (const char* text : {"one", "<two>", "da.2024.5.6"}) {
            HValue value;
            value.SetText(text);
            m_list.Add(value);
        }
        SetVariableObject("probe", &m_probe);
        SetVariableObject("rows", &m_rows);
        SetVariableObject("row", &m_row);
        SetVariableObject("list", &m_list);
    }

    std::string Run(const std::string& name, bool compiled, bool capture) {
        HPageOutput::Instance().SetCapture(capture);
        std::string mark;
        bool ran = true;
        try {
            if (compiled) {
                ran = HScript::Instance().RunCompiled(name.c_str());
            } else {
                HStdioFile file;
                EXPECT_TRUE(file.Open((m_dir.path() + "/page/" + name + ".html").c_str(),
                                      HFile::ModeRead | HFile::TypeText));
                HScript::Instance().Load(&file);
                file.Close();
                HScript::Instance().Run();
            }
        } catch (const HToolsException& e) {
            mark = "!" + std::to_string(e.GetCode());
        }
        std::string out = Output();
        if (capture) {
            out = std::string(HPageOutput::Instance().TakeCaptured().GetText()) + out;
            HPageOutput::Instance().SetCapture(false);
        }
        if (!compiled) HScript::Instance().CompilePending(name.c_str());
        EXPECT_EQ(HScriptScope::Get()->GetTop(), nullptr) << name;
        return ran ? out + mark : "<not compiled>";
    }

    Row m_leaf, m_first, m_second, m_third, m_row;
    Rows m_rows;
    List m_list;
    Probe m_probe;
};

TEST_F(EmbeddedNamesFixture, EmbedsWriteWhatTheOrderedLookUpFindsAtEachRun) {
    const std::vector<const char*> expectedErrors = {"", "", "", "", "!10404", "!303"};
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        if (!c.include.empty()) m_dir.Write("page/Inc.html", c.include);
        m_dir.Write(std::string("page/") + c.name + ".html", c.page);
        m_dir.Write(std::string("page/") + c.name + "Ref.html", ReferencePage(c.page));
        Fresh(c);
        m_probe.Reset();
        const int checksBefore = m_probe.m_checks;
        const std::string expected = Run(std::string(c.name) + "Ref", false, false);
        EXPECT_GE(m_probe.m_checks, checksBefore + 3);
        EXPECT_NE(expected.find('['), std::string::npos);
        const std::string error = expectedErrors[i];
        EXPECT_EQ(expected.substr(expected.size() - error.size()), error) << expected;
        for (bool compiled : {false, true}) {
            for (bool capture : {false, true}) {
                Fresh(c);
                EXPECT_EQ(Run(c.name, compiled, capture), expected)
                    << (compiled ? "compiled " : "text ") << (capture ? "capture" : "stream");
            }
        }
    }
}

// A page run twice in one request keeps its embeds' plans: the second run
// must find what the first one changed (a loop variable left as a value, a
// removed object variable, a grown child) and the same bytes as a fresh
// template would.
TEST_F(EmbeddedNamesFixture, ARunAgainFindsWhatTheLastRunChanged) {
    const Case c = {"again", {}, "[$row.Name]\n[$row.Extra.Name]\n[$v]\n[$v.Name]\n'$row.Grow\n"
                                 "'set $v = $row\n'for each $r in $rows\n[$r.Name]\n'next\n", ""};
    m_dir.Write("page/again.html", c.page);
    Fresh(c);
    HStdioFile file;
    ASSERT_TRUE(file.Open((m_dir.path() + "/page/again.html").c_str(),
                          HFile::ModeRead | HFile::TypeText));
    HScript::Instance().Load(&file);
    file.Close();
    HScript::Instance().Run();
    EXPECT_EQ(Output(), "[row]\n[]\n[]\n[]\n[first]\n[second]\n[third]\n");
    HScript::Instance().Run();
    EXPECT_EQ(Output(), "[row]\n[third]\n[]\n[row]\n[first]\n[second]\n[third]\n");
}

// Records run from a caller's own buffer: an embed renamed in place, at the
// same address, between runs writes the value of its new name.
TEST_F(EmbeddedNamesFixture, AnEmbedRenamedInPlaceIsResolvedByItsNewName) {
    const Case c = {"renamed", {{"aa", "first"}, {"bb", "second"}}, "[$aa]\n", ""};
    m_dir.Write("page/renamed.html", c.page);
    Fresh(c);
    ASSERT_EQ(Run("renamed", false, false), "[first]\n");
    std::ifstream in(m_dir.path() + "/binary/renamed.vesks", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 12u);
    std::vector<unsigned char> image(bytes.begin() + 12, bytes.end());
    image.resize(image.size() + 16, 0);
    const size_t at = bytes.find("aa", 12) - 12;
    ASSERT_LT(at, image.size());
    for (const char* name : {"aa", "bb", "aa"}) {
        image[at] = static_cast<unsigned char>(name[0]);
        image[at + 1] = static_cast<unsigned char>(name[1]);
        RunCompiledBody(image.data());
    }
    EXPECT_EQ(Output(), "[first]\n[second]\n[first]\n");
}

}  // namespace
