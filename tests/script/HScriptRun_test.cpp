// Running templates: golden pages (a template, request arguments, the
// expected bytes) for statements, flows, includes, subs and name resolution,
// run through the page script with the output captured.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDWordMap.h"
#include "odb/HMap.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HRecord.h"
#include "odb/HValues.h"
#include "system/HArgs.h"
#include "script/HScript.h"
#include "script/HScriptContext.h"
#include "script/HScriptNames.h"
#include "script/HScriptScope.h"
#include "script/HScriptVariables.h"
#include "script/ScriptTestSupport.h"  // IWYU pragma: keep
#include "server/HEnv.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

// Turns a template string into the text it prints. Request arguments and bound objects stay in
// place between two calls of Run in one test, so a later template sees what an earlier one
// assigned. A test that needs a fresh start has to reset the context, the script and the arguments
// itself.
class RunFixture : public PageOutputFixture {
protected:
    // Adds an argument and replaces none, so three calls with the same name stand for a field sent
    // three times.
    void Arg(const char* name, const char* text) {
        GetCGIArgs().Add(name)->value.SetText(text);
    }
    // Stores the value as text even if it looks like a number, which the test of adding to a text
    // "5" depends on.
    void TextArg(const char* name, const char* text) {
        GetCGIArgs().Add(name)->value.SetCString(text);
    }

    // Writes where include directives look for pages. They name the page without ".html", which is
    // added here.
    void Page(const std::string& name, const std::string& text) {
        m_dir.Write("page/" + name + ".html", text);
    }

    // Loads and runs a template; the page output, or "!<code>" appended
    // when the run raised.
    std::string Run(const std::string& text) {
        std::string path = m_dir.Write("run" + std::to_string(++m_runs) + ".html", text);
        HStdioFile file;
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used
        // in a function that returns a string.
        EXPECT_TRUE(file.Open(path.c_str(), HFile::ModeRead | HFile::TypeText));
        std::string suffix;
        try {
            HScript::Instance().Load(&file);
            // Load has parsed the template by now, and running it needs the file no more. A syntax
            // error is raised by Load and skips both this line and the run.
            file.Close();
            m_code = HScript::Instance().Run();
        } catch (const HToolsException& e) {
            // Text printed before the raise stays in front of the code. "[$h]" with a time that
            // cannot be composed gives "[!10404": the bracket was already written.
            suffix = "!" + std::to_string(e.GetCode());
        }
        return Output() + suffix;
    }

    // Gives the type number and the text, as in "1:12" for an integer. Page-level assignments land
    // in the request arguments, which is why a template's variables can be read back here.
    std::string ArgText(const char* name) {
        HProperty* item = GetCGIArgs().Find(name, nullptr);
        return item == nullptr ? "<none>" : std::to_string(item->value.GetType()) + ":" +
                                                item->value.GetText();
    }

    int m_runs = 0;
    int32_t m_code = 0;
};

struct Golden {
    const char* name;
    // A list of pairs and not a map, because a row may send one name several times and the order
    // of sending matters to "for each" and "sortarguments".
    std::vector<std::pair<const char*, const char*>> args;
    const char* page;
    const char* expected;
};

// Statement lines print nothing themselves, so the expected text comes from text lines and from
// statements that write. In the toggle row "c" is the last choice and wraps to "a", "q" is no
// choice and starts at "a", and so does the missing $y. In the loop row "1 to 0" runs no round and
// "3 to 3" runs one; the "exit" inside the "if" leaves the loop, and $i keeps its 3 for the line
// after it.
TEST_F(RunFixture, GoldenPages) {
    const Golden cases[] = {
        {"embeds escape, underscore form raw", {{"raw", "<b>'&\"</b>"}},
         "[$raw][$_raw]\n", "[&lt;b&gt;&#39;&&quot;&lt;/b&gt;][<b>'&\"</b>]\n"},
        {"assignment from a missing variable removes", {{"a", "1"}},
         "'$a = $b\n[$a]\n", "[]\n"},
        {"arithmetic over a missing variable; inc of it does nothing", {},
         "'$m = $n + 1\n'inc $n\n[$m][$n]\n", "[1][]\n"},
        {"toggle cycles and restarts", {{"m", "c"}, {"x", "q"}},
         "'toggle $m a b c\n'toggle $x a b c\n'toggle $y a b c\n'toggle $z a\n'toggle $z a\n"
         "[$m][$x][$y][$z]\n",
         "[a][a][a][a]\n"},
        {"init keeps a sent field, even empty", {{"page", ""}},
         "'init $page = 1\n'init $other = 2\n[$page][$other]\n", "[][2]\n"},
        {"for-to bounds and exit inside if", {},
         "'for $i = 1 to 0\nX\n'next\n'for $i = 3 to 3\n[$i]\n'next\n"
         "'for $i = 1 to 5\n'if $i == 3\n'exit\n'endif\n<$i>\n'next\nend $i\n",
         "[3]\n<1>\n<2>\nend 3\n"},
        {"for-each over a field sent three times", {{"v", "a"}, {"v", "b"}, {"v", "c"}},
         "'for each $x in $v\n($x)\n'next\n", "(a)\n(b)\n(c)\n"},
        {"select takes the first equal case, no fall-through", {{"k", "2"}},
         "'select $k\n'case 1\none\n'case 2\ntwo\n'case 2\nagain\n'default\nother\n'endselect\n",
         "two\n"},
        {"select default", {{"k", "9"}},
         "'select $k\n'case 1\none\n'default\nother\n'endselect\n", "other\n"},
        {"sub with parameters; missing argument empty", {},
         "'sub greet $who $how\n<$who|$how>\n'endsub\n'call greet world\n'$greet x y\n",
         "<world|>\n<x|y>\n"},
        {"abort in a call stops the page; in a call line it is dropped", {},
         "'sub s\nin\n'abort\n'endsub\n'$s\nafter line\n'call s\nafter call\n",
         "in\nafter line\nin\n"},
        {"exit and continue end only the sub", {},
         "'sub s\na\n'exit\nb\n'endsub\n'call s\n'call s\nend\n", "a\na\nend\n"},
        {"call through a variable naming no sub does nothing", {{"n", "nosuch"}},
         "'call $n\nok\n", "ok\n"},
        {"call of an unknown literal name", {}, "'call nosuch\n", "!303"},
        {"var at page level", {}, "'var $x\nok\n'var $x = 1\n", "ok\n!301"},
        {"var inside a sub", {{"x", "global"}},
         "'sub s\n'var $x = 5\n[$x]\n'endsub\n'call s\n[$x]\n", "[5]\n[global]\n"},
        {"view escapes and marks missing text", {{"t", "a<b\nc"}},
         "'view $t\n'view $none\n", "<tt>a&lt;b<br>\nc</tt><tt><br>\n</tt>"},
        {"view links URLs and mail addresses and keeps leading spaces", {{"t", "  see http://x.jp/ or a@b.jp"}},
         "'view $t\n",
         "<tt>&nbsp;&nbsp;see <a href=\"http://x.jp/\">http://x.jp/</a> or "
         "<a href=\"mailto:a@b.jp\">a@b.jp</a></tt>"},
        {"sortarguments orders by name, equal names keep order", {{"b", "1"}, {"A", "2"}, {"a", "3"}},
         "'sortarguments\n'sortcheck\n'sortsearchtest\n'for each $v in $a\n($v)\n'next\n",
         "(2)\n(3)\n"},
        {"dotted name of a form field without an object", {{"date.Year", "2024"}},
         "[$date.Year]\n", "[2024]\n"},
        {"hidden names are never read", {{"f", "_Password"}},
         "[$System._Password][$System.$f]\n", "[][]\n"},
    };
    for (const Golden& c : cases) {
        // Puts the row's name on every failure below, including those reported inside Run.
        SCOPED_TRACE(c.name);
        HScriptContext::Instance().Reset();
        HScript::Instance().Reset();
        GetCGIArgs().RemoveAll();
        // Being sorted is a state of the argument list apart from its contents. It is set back
        // before the arguments are added, so that the "sortarguments" row cannot affect the rows
        // after it.
        GetCGIArgs().SetSorted(0);
        for (const auto& [name, text] : c.args) Arg(name, text);
        EXPECT_EQ(Run(c.page), c.expected);
    }
}

// The number before the colon is the type: 1 for an integer, 3 for text, 5 for a date. A leading
// zero keeps "007" text. "1234567890" would fit in 32 bits and is text all the same, so fitting is
// not what decides.
TEST_F(RunFixture, LiteralWordsFollowTheIntegerRule) {
    Run("'$a = 12\n'$b = -12\n'$c = 007\n'$d = 1234567890\n'$e = da.2024.1.2\n");
    EXPECT_EQ(ArgText("a"), "1:12");
    EXPECT_EQ(ArgText("b"), "1:-12");
    EXPECT_EQ(ArgText("c"), "3:007");
    EXPECT_EQ(ArgText("d"), "3:1234567890");
    EXPECT_EQ(ArgText("e"), "5:da.2024.1.2");
}

// The two ways to add differ on text: "$n + 1" takes the text as 0 and gives 1, while "inc" reads
// the 5 in it and adds 2 to give 7.
TEST_F(RunFixture, TextFiveAddsAsZeroButIncrements) {
    TextArg("n", "5");
    EXPECT_EQ(Run("'$m = $n + 1\n'inc $n 2\n[$m][$n]\n"), "[1][7]\n");
}

// Reading a plain name builds its value from the fields sent with dotted names. An hour of 25
// gives an unset time with -1 in all three places, and "b.x", as an image button sends it, makes
// $b 1. The composed value is stored under the plain name, so the later cases take new names
// instead of changing the fields of the first ones.
TEST_F(RunFixture, FormValuesComposeDatesAndTimes) {
    Arg("d.Year", "2024");
    Arg("d.Month", "2");
    Arg("d.Day", "30");
    Arg("t.Hour", "25");
    Arg("b.x", "3");
    EXPECT_EQ(Run("[$d][$t][$b]\n"), "[da.2024.2.30][tm.-1.-1.-1][1]\n");
    EXPECT_EQ(ArgText("d"), "5:da.2024.2.30");  // stored as given, not an error
    EXPECT_EQ(ArgText("t"), "6:tm.-1.-1.-1");  // an unset time

    Arg("h.Hour", "24");
    Arg("h.Minute", "30");
    // Hour 24 is accepted alone, as $z shows below, but with 30 minutes it raises 10404.
    EXPECT_EQ(Run("[$h]\n"), "[!10404");
    Arg("z.Hour", "24");
    EXPECT_EQ(Run("[$z]\n"), "[tm.24.0.0]\n");
    Arg("dt.Year", "2024");
    Arg("dt.Month", "1");
    Arg("dt.Day", "2");
    Arg("dt.Hour", "3");
    // Date fields together with an hour make one date and time; the minute and second that were
    // not sent become 0.
    EXPECT_EQ(Run("[$dt]\n"), "[dt.2024.1.2.3.0.0]\n");
}

TEST_F(RunFixture, OptionsRangeForms) {
    Arg("h", "x");
    std::string hours = Run("'options $h in -1 to 23 unit \x8E\x9E\n");
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the output.
    EXPECT_EQ(hours.rfind("<option value=0>0\x8E\x9E</option><option value=1>", 0), 0u) << hours;
    // The range starts at -1, yet the list starts at 0. An entry "--" with an empty value stands
    // just before 8, and it is the selected one because $h is "x" and equals no number of the
    // range.
    EXPECT_NE(hours.find("</option><option value=\"\" selected>--\x8E\x9E</option><option value=8>8"),
              std::string::npos);
    EXPECT_EQ(Run("'options $m in 1 to 3 unit _Month\n"),
              "<option value=1>Jan</option><option value=2>Feb</option>"
              "<option value=3>Mar</option>");
    Arg("s", "10");
    // Steps of 5 from 0 give 0, 5 and 10; 15 would pass the end at 14. The shown number is padded
    // to two digits with this unit, though the value is not, and the unit of the hours above does
    // not pad.
    EXPECT_EQ(Run("'options $s in 0 to 14 step 5 unit \x95\xAA\n"),
              "<option value=0>00\x95\xAA</option><option value=5>05\x95\xAA</option>"
              "<option value=10 selected>10\x95\xAA</option>");
    // With "top" the current value is written first, then a "--" entry that carries it as its
    // value, then the range. The entries of the range have no value attribute and none is
    // selected.
    EXPECT_EQ(Run("'options $s in 9 to 11 top\n"),
              "<option>10\n<option value=10>--\n<option>9</option><option>10</option>"
              "<option>11</option>");
    // The unit "_00" pads the shown text and is not printed itself; the value stays 9.
    EXPECT_EQ(Run("'options $s in 9 to 10 unit _00\n"),
              "<option value=9>09</option><option value=10 selected>10</option>");
}

// The key for sharing an include is the directive's text before its names are filled in. With $p
// set to "B" the second directive would lead to "partB", but its text equals the first one, so
// "A[]" is printed again. The sub defined inside the included page can be called from the page
// that includes it.
TEST_F(RunFixture, IncludesShareByNameTextAndRefuseUnsafeNames) {
    Page("partA", "A[$x]\n'sub fromInclude\nsubbed\n'endsub\n");
    Page("partB", "B\n");
    Arg("p", "A");
    // Both directives read "part$p"; the second shares the first body even
    // though $p changed meanwhile.
    std::string page = "<!--#include file=\"part$p\"-->\n'$p = B\n<!--#include file=\"part$p\"-->\n'call fromInclude\n";
    std::string out = Run(page);
    EXPECT_EQ(out, "A[]\nA[]\nsubbed\n");
    EXPECT_NE(out.find("subbed"), std::string::npos) << out;

    HScriptContext::Instance().Reset();
    HScript::Instance().Reset();
    GetCGIArgs().RemoveAll();
    Arg("p", "../run1");
    // The first call of Run in this test wrote "run1.html" one level above the pages. The file
    // does exist there, so the empty result shows that the name is refused and not that nothing
    // was found.
    EXPECT_EQ(Run("<!--#include file=\"$p\"-->\nend\n"), "end\n");
    EXPECT_EQ(Run("<!--#include file=\"missing\"-->\nend\n"), "end\n");
}

// The page that includes itself prints an "x" line on every level before the limit raises 101, so
// only the last four characters are compared. The sub that calls itself prints nothing, and its
// output is the code alone.
TEST_F(RunFixture, RecursionIsBounded) {
    Page("self", "x\n<!--#include file=\"self\"-->\n");
    std::string out = Run("<!--#include file=\"self\"-->\n");
    EXPECT_EQ(out.substr(out.size() - 4), "!101");
    out = Run("'sub r\n'call r\n'endsub\n'call r\n");
    EXPECT_EQ(out, "!101");
    // The scopes opened on the way were all closed.
    EXPECT_EQ(HScriptScope::Get()->GetTop(), nullptr);
}

// The whole template is parsed before anything is printed, so "line one" does not appear in front
// of the code.
TEST_F(RunFixture, SyntaxErrorRecordsTheTemplateLine) {
    EXPECT_EQ(Run("line one\n'nosuchstatement\n"), "!301");
    EXPECT_EQ(m_server->GetErrorLine(), 2);
}

}  // namespace

namespace {

// An object with plain values, including a hidden one.
class ValueObject : public HObject {
public:
    ValueObject() {
        m_values["Name"] = HValue();
        m_values["Name"].SetCString("card");
        // The object hands this value to any caller that asks by name. Hiding it is therefore up
        // to the engine, which must not pass the name on.
        m_values["_Password"].SetCString("secret");
    }
    // An unknown name gives the shared empty value, so the returned reference is valid in both
    // cases.
    const HValue& GetValue(const char* name) override {
        auto it = m_values.find(name);
        return it == m_values.end() ? HValue::Empty : it->second;
    }
    void SetValue(const char* name, const HValue& value) override { m_values[name] = value; }
    void RemoveValue(const char* name) override { m_values.erase(name); }
    // Public so that a test can look at the stored values directly, without going through the
    // engine's own name checks.
    std::map<std::string, HValue> m_values;
};

// The hidden name is tried written out, taken from the variable $f, and with a further part ".x"
// behind it. The second run tries to write: two assignments, and a third from a missing variable,
// which would remove the value. The last run shows that ordinary names still reach the object.
TEST_F(RunFixture, HiddenValuesStayHiddenOnEveryPath) {
    ValueObject user;
    SetVariableObject("user", &user);
    Arg("f", "_Password");
    EXPECT_EQ(Run("[$user.Name][$user._Password][$user.$f][$user._Password.x][$user.$f.x]\n"),
                  "[card][][][][]\n");
    Run("'$user._Password = changed\n'$user.$f = changed\n'$user._Password = $none\n");
    EXPECT_STREQ(user.m_values["_Password"].GetText(), "secret");
    Run("'$user.Name = other\n'$user.Extra = $none\n");
    EXPECT_STREQ(user.m_values["Name"].GetText(), "other");
}

}  // namespace

namespace {

// Objects of the object database reached by method calls from templates.
class CallFixture : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // The test's name is part of the path, so two tests do not share a store.
        m_path = std::string("mem:calls:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Stores live outside the database object, so one left under this path is dropped before
        // Create, and TearDown drops it again after closing.
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(m_db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        m_root = m_db.GetRoot();
    }
    void TearDown() override {
        m_db.Close();
        HMemoryDatabase::Stores().erase(m_path);
        RunFixture::TearDown();
    }
    template <class T>
    T* Make(const char* className, const char* name) {
        // The cast is unchecked: T has to be the C++ class that the database creates for
        // className, such as HValues for "Items". The object is stored under the root and bound as
        // "$name" for the templates.
        T* object = static_cast<T*>(m_db.CreateObject(className));
        EXPECT_NE(object, nullptr) << className;
        EXPECT_EQ(m_root->SetObject(name, object), 1);
        SetVariableObject(name, object);
        return object;
    }
    // A stored object under the root, or a new one (lists take only objects
    // that are not stored yet: they store their members themselves).
    HObject* Member(const char* name, bool stored = true) {
        HObject* object = m_db.CreateObject("Object");
        if (stored) {
            EXPECT_EQ(m_root->SetObject(name, object), 1);
        }
        // The list form of "options" shows this value as the member's label.
        object->SetString("Name", name);
        SetVariableObject(name, object);
        return object;
    }

    std::string m_path;
    HMemoryDatabase m_db;
    // Comes from m_db in SetUp and is not deleted here; it must not be used after the database is
    // closed.
    HTarget* m_root = nullptr;
};

// Offers both a vector and a collection: one-argument calls take the
// vector's path.
class VectorAndCollection : public HObject, public HArgs {
public:
    explicit VectorAndCollection(HContainerList* list) : m_list(list) {}
    // The caller gets a void pointer and reads it as the interface it asked for. This class has
    // two bases, so the vector part has an address of its own, and the cast to HVector must come
    // before the pointer loses its type.
    void* QueryType(int32_t type) override {
        if (type == HTYPE_VECTOR) return static_cast<HVector*>(this);
        if (type == HTYPE_COLLECTION) return m_list->QueryType(HTYPE_COLLECTION);
        return nullptr;
    }
    const HValue& Invoke(const char* name, HVector*) override {
        invoked = name;
        return HValue::Empty;
    }
    std::string invoked;
    // Held but not owned; the list has to outlive this object.
    HContainerList* m_list;
};

// The list forms of "options": a vector's texts, selected by equal text; a
// collection's members by object ID and "Name"; every entry with "all";
// texts escaped. A source word without "$" writes nothing.
TEST_F(CallFixture, OptionsListForms) {
    Make<HValues>("Items", "vals");
    EXPECT_EQ(Run("'$vals.Add a\n'$vals.Add x<y>\n"), "");
    Arg("pick", "x<y>");
    // The choice compares the plain text: "x<y>" equals $pick and is escaped only when it is
    // written.
    EXPECT_EQ(Run("'options $pick in $vals\n"),
              "<option>a</option><option selected>x&lt;y&gt;</option>");
    Arg("all", "1");
    // A non-zero word after the vector selects every entry, and no current value is named in this
    // form.
    EXPECT_EQ(Run("'options $vals $all\n"),
              "<option selected>a</option><option selected>x&lt;y&gt;</option>");
    EXPECT_EQ(Run("'options vals $all\n"), "");

    Make<HContainerList>("List", "lst");
    HObject* a = Member("ma", false);
    HObject* b = Member("mb", false);
    EXPECT_EQ(Run("'$lst.Add $ma\n'$lst.Add $mb\n"), "");
    // The members are not stored until "Add" takes them, so their IDs are read after that run.
    const std::string idA = std::to_string(a->GetOID());
    const std::string idB = std::to_string(b->GetOID());
    Arg("id", idB.c_str());
    EXPECT_EQ(Run("'options $id in $lst\n"), "<option value=" + idA + ">ma</option><option value=" +
                                                 idB + " selected>mb</option>");
}

TEST_F(CallFixture, VectorRecordListAndMapMethods) {
    HValues* values = Make<HValues>("Items", "vals");
    // Positions count from 0: "Remove 1" takes out "b", and "RemoveValue c" then leaves "a" alone.
    // The method name matches in any case, as "add" and "Add" show.
    EXPECT_EQ(Run("'$vals.add a\n'$vals.Add b\n'$vals.Add c\n'$vals.Remove 1\n"
                  "'$vals.RemoveValue c\n'$c = $vals.Contains a\n'$d = $vals.Contains b\n[$c][$d]\n"
                  "'for each $v in $vals\n($v)\n'next\n"),
              "[1][0]\n(a)\n");
    Arg("lines", "x\r\ny\n\nz");
    // "Set" empties the vector and adds one value per line of the text. A carriage return before
    // the break is dropped and so is the empty line, which leaves x, y and z.
    EXPECT_EQ(Run("'$vals.Set $lines\n'for each $v in $vals\n($v)\n'next\n[$vals.count]\n"),
              "(x)\n(y)\n(z)\n[3]\n");

    HRecord* record = Make<HRecord>("Record", "rec");
    // "Query" gives 1 for an item that is there and the empty value, not 0, for one that is not,
    // both before an item is set and after it is removed.
    EXPECT_EQ(Run("'$rec.Set 12 twelve\n'$q = $rec.Query 12\n'$r = $rec.Query 13\n[$q][$r]\n"
                  "'$rec.Remove 12\n'$q = $rec.Query 12\n[$q]\n"),
              "[1][]\n[]\n");
    EXPECT_EQ(record->HasItem(12), 0);

    auto* list = Make<HContainerList>("List", "lst");
    HObject* a = Member("ma", false);
    HObject* b = Member("mb", false);
    HObject* c = Member("mc", false);
    // The calls make the order mc, ma, mb. Adding $nothing adds no member, so the count stays at
    // 3.
    EXPECT_EQ(Run("'$lst.Add $ma\n'$lst.AddTail $mb\n'$lst.AddHead $mc\n'$lst.Add $nothing\n"
                  "[$lst.count]\n'set $h = $lst.GetHead\n[$h.Name]\n"),
              "[3]\n[mc]\n");
    // Remove by object ID from a collection, by position from a vector.
    std::string removeB = "'$lst.Remove " + std::to_string(b->GetOID()) + "\n[$lst.count]\n";
    EXPECT_EQ(Run(removeB), "[2]\n");
    EXPECT_EQ(list->ContainsOID(a->GetOID()), 1);
    EXPECT_EQ(list->ContainsOID(c->GetOID()), 1);
    // OrderChange takes every request argument of the named field in turn.
    GetCGIArgs().Add("order")->value.SetInt(static_cast<int32_t>(a->GetOID()));
    // The field "order" is sent twice, first with ma and then with mc. The list was mc, ma, so ma
    // at the head shows that the order came from the arguments.
    GetCGIArgs().Add("order")->value.SetInt(static_cast<int32_t>(c->GetOID()));
    Run("'$lst.OrderChange order\n");
    EXPECT_EQ(list->GetHead(), a);

    auto* map = Make<HDWordMap>("DWordMap", "map");
    a = Member("stored", false);
    HValue key5(5);
    EXPECT_EQ(Run("'$map.Put 5 $stored\n'$map.Put 6 $nothing\n[$map.count]\n"), "[1]\n");
    EXPECT_EQ(map->Lookup(key5), a);
    // The arguments are the old key, the object's ID and the new key, so the entry moves from 5 to
    // 7.
    std::string rehash = "'$map.Rehash 5 " + std::to_string(a->GetOID()) + " 7\n";
    Run(rehash);
    EXPECT_EQ(map->Lookup(HValue(7)), a);
    // Any other two-argument name on a map does nothing; one-argument
    // "Remove" removes by key.
    Run("'$map.Other 7 8\n");
    Run("'$map.Remove 7\n");
    EXPECT_EQ(map->Lookup(HValue(7)), nullptr);
    (void)values;
}

// An argument is passed as an object only if the whole word is its name. "$1" stays text, because
// a name does not start with a digit.
TEST_F(CallFixture, ArgumentsAndCallLines) {
    HObject* card = Member("card");
    Arg("n", "12");
    // id$n expands to text; $card passes the object itself.
    EXPECT_EQ(Run("'sub show $a $b $c\n[$a][$b.Name][$c]\n'endsub\n'call show id$n $card $1\n"),
              "[id12][card][$1]\n");
    // A call line naming no sub, and no request argument naming one, does
    // nothing; a request argument may name the sub.
    Arg("which", "other");
    EXPECT_EQ(Run("'sub other\nshown\n'endsub\n'$nosuch\n'$which\n"), "shown\n");
    (void)card;
}

// The object offers both interfaces, and the vector is asked first. "Add" therefore leaves the
// list untouched, and a name that the engine does not know goes on to Invoke.
TEST_F(CallFixture, OtherNamesGoToTheObjectsOwnInvoke) {
    auto* list = Make<HContainerList>("List", "lst");
    VectorAndCollection both(list);
    SetVariableObject("both", &both);
    Member("m");
    Run("'$both.Add $m\n'$both.Frobnicate x\n");
    EXPECT_EQ(both.GetCount(), 1);  // the vector path: a value, not an object
    EXPECT_EQ(list->GetCount(), 0);
    // "count" answers from the vector too.
    EXPECT_EQ(Run("[$both.count]\n"), "[1]\n");
    EXPECT_EQ(both.invoked, "Frobnicate");
}

// Interface parts that write each operation the engine calls on them to one
// log, so a call line shows which interface answered it.
std::string ValueWord(const HValue& value) { return value.GetText(); }

// Each operation answers 1, which the engine takes as success or true, and stores nothing. A
// logged vector therefore stays empty whatever is added to it.
class LoggedVector : public HVector {
public:
    explicit LoggedVector(std::string& log) : m_log(log) {}
    int32_t Add(const HValue& v) override { return Note("vector.Add " + ValueWord(v)); }
    int32_t RemoveAt(int32_t i) override { return Note("vector.RemoveAt " + std::to_string(i)); }
    void RemoveEqual(const HValue& v) override { Note("vector.RemoveEqual " + ValueWord(v)); }
    void RemoveAll() override { Note("vector.RemoveAll"); }
    bool Contains(const HValue& v) override { return Note("vector.Contains " + ValueWord(v)); }

private:
    // Entries are joined without a separator. "Set" on a vector thus logs
    // "vector.RemoveAllvector.Add a", which shows two operations and their order.
    int32_t Note(const std::string& line) {
        m_log += line;
        return 1;
    }
    std::string& m_log;
};

// Derives from the real record class, which needs a database. The overrides do not call the base,
// so no item is stored.
class LoggedRecord : public HRecord {
public:
    LoggedRecord(HDatabase* db, std::string& log) : HRecord(db), m_log(log) {}
    int32_t SetItem(uint32_t id, const HValue& v) override {
        return Note("record.SetItem " + std::to_string(id) + " " + ValueWord(v));
    }
    int32_t RemoveItem(uint32_t id) override { return Note("record.RemoveItem " + std::to_string(id)); }
    void RemoveAllItems() override { Note("record.RemoveAllItems"); }
    int32_t HasItem(uint32_t id) override { return Note("record.HasItem " + std::to_string(id)); }

private:
    int32_t Note(const std::string& line) {
        m_log += line;
        return 1;
    }
    std::string& m_log;
};

class LoggedCollection : public HCollection {
public:
    explicit LoggedCollection(std::string& log) : m_log(log) {}
    int32_t Add(HObject*) override { return Note("collection.Add"); }
    int32_t AddHead(HObject*) override { return Note("collection.AddHead"); }
    int32_t AddTail(HObject*) override { return Note("collection.AddTail"); }
    int32_t RemoveByOID(uint32_t oid) override { return Note("collection.RemoveByOID " + Id(oid)); }
    int32_t RemoveHead() override { return Note("collection.RemoveHead"); }
    int32_t RemoveTail() override { return Note("collection.RemoveTail"); }
    void RemoveAll() override { Note("collection.RemoveAll"); }
    int32_t ContainsOID(uint32_t oid) override { return Note("collection.ContainsOID " + Id(oid)); }
    // The comma writes the log entry first and then gives null, so a template that asks for the
    // head gets the empty value.
    HObject* GetHead() override { return Note("collection.GetHead"), nullptr; }
    HObject* GetTail() override { return Note("collection.GetTail"), nullptr; }
    int32_t SetOrder(HDWordArray& oids) override {
        // Logs how many IDs arrived, not which. A field that was not sent gives 0.
        return Note("collection.SetOrder " + std::to_string(oids.GetSize()));
    }
    int32_t MoveUp(uint32_t oid) override { return Note("collection.MoveUp " + Id(oid)); }
    int32_t MoveDown(uint32_t oid) override { return Note("collection.MoveDown " + Id(oid)); }
    int32_t MoveToHead(uint32_t oid) override { return Note("collection.MoveToHead " + Id(oid)); }
    int32_t MoveToTail(uint32_t oid) override { return Note("collection.MoveToTail " + Id(oid)); }
    HIterator* GetIterator() override { return nullptr; }

private:
    static std::string Id(uint32_t oid) { return std::to_string(oid); }
    int32_t Note(const std::string& line) {
        m_log += line;
        return 1;
    }
    std::string& m_log;
};

class LoggedMap : public HMap {
public:
    explicit LoggedMap(std::string& log) : m_log(log) {}
    int32_t Add(const HValue& key, HObject*) override { return Note("map.Add " + ValueWord(key)); }
    int32_t RemoveKey(const HValue& key) override { return Note("map.RemoveKey " + ValueWord(key)); }
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override {
        return Note("map.RemoveEntry " + ValueWord(key) + " " + std::to_string(oid));
    }
    void RemoveAll() override { Note("map.RemoveAll"); }
    // The lookups answer that nothing is there and write no entry. A row with an empty log
    // therefore cannot show whether one of them was called.
    int32_t ContainsKey(const HValue&) override { return 0; }
    int32_t Contains(const HValue&, uint32_t) override { return 0; }
    HObject* Lookup(const HValue&) override { return nullptr; }
    HObject* LookupItem(const HValue&, uint32_t) override { return nullptr; }
    int32_t ChangeKey(const HValue& from, uint32_t oid, const HValue& to) override {
        return Note("map.ChangeKey " + ValueWord(from) + " " + std::to_string(oid) + " " +
                    ValueWord(to));
    }
    HIterator* GetIterator() override { return nullptr; }
    int32_t Unlink(const HValue&, HObject*) override { return 0; }

private:
    int32_t Note(const std::string& line) {
        m_log += line;
        return 1;
    }
    std::string& m_log;
};

// Offers the parts its `offers` letters name (V vector, R record, C
// collection, M map); its own Invoke logs the name and argument count.
class Receiver : public HObject {
public:
    Receiver(HDatabase* db, const char* offers)
        : m_offers(offers), m_vector(m_log), m_record(db, m_log), m_collection(m_log), m_map(m_log) {}
    // The parts are members and not bases, so the pointer leads to another object than the
    // receiver. The cast fixes the interface type before it becomes a void pointer.
    void* QueryType(int32_t type) override {
        if (type == HTYPE_VECTOR && Offers('V')) return static_cast<HVector*>(&m_vector);
        if (type == HTYPE_RECORD && Offers('R')) return static_cast<HRecord*>(&m_record);
        if (type == HTYPE_COLLECTION && Offers('C')) return static_cast<HCollection*>(&m_collection);
        if (type == HTYPE_MAP && Offers('M')) return static_cast<HMap*>(&m_map);
        return nullptr;
    }
    const HValue& Invoke(const char* name, HVector* args) override {
        m_log += std::string("Invoke ") + name + "/" + std::to_string(args->GetCount());
        return HValue::Empty;
    }
    // The parts keep references to this string. It is declared before them, so it is built earlier
    // and destroyed later than they are.
    std::string m_log;

private:
    // The letters form a set, and their order in the string has no effect. Which interface answers
    // first is up to the engine alone; an empty string offers none.
    bool Offers(char part) const { return std::strchr(m_offers, part) != nullptr; }
    const char* m_offers;
    LoggedVector m_vector;
    LoggedRecord m_record;
    LoggedCollection m_collection;
    LoggedMap m_map;
};

// Every method the engine answers itself, by argument count and by the
// interfaces the object offers: which interface answers, in which order they
// are tried, and which calls reach the object's own Invoke instead.
TEST_F(CallFixture, EachBuiltInMethodByInterfaceAndArgumentCount) {
    // The line is given without its apostrophe, and the log must match in full, so an extra
    // operation fails the row as well as a missing one.
    struct Case {
        const char* offers;
        const char* line;
        const char* log;
    };
    const Case cases[] = {
        // No argument: "RemoveAll" on the first of vector, record,
        // collection, map; the other names need a collection.
        {"VRCM", "$o.removeall", "vector.RemoveAll"},
        {"RCM", "$o.RemoveAll", "record.RemoveAllItems"},
        {"CM", "$o.RemoveAll", "collection.RemoveAll"},
        {"M", "$o.RemoveAll", "map.RemoveAll"},
        {"", "$o.RemoveAll", "Invoke RemoveAll/0"},
        {"VRC", "$o.RemoveHead", "collection.RemoveHead"},
        {"C", "$o.REMOVETAIL", "collection.RemoveTail"},
        {"C", "$o.GetHead", "collection.GetHead"},
        {"C", "$o.GetTail", "collection.GetTail"},
        {"VRM", "$o.GetHead", "Invoke GetHead/0"},
        {"VRCM", "$o.Add", "Invoke Add/0"},
        // One argument: only the first of vector, collection, map, record
        // the object offers is tried.
        {"VCMR", "$o.Add a", "vector.Add a"},
        {"V", "$o.Set a", "vector.RemoveAllvector.Add a"},  // emptied, then the lines
        {"V", "$o.Remove 2", "vector.RemoveAt 2"},
        {"V", "$o.RemoveValue a", "vector.RemoveEqual a"},
        {"V", "$o.Contains a", "vector.Contains a"},
        {"VC", "$o.OrderUp 5", "Invoke OrderUp/1"},
        {"CMR", "$o.Add $nothing", ""},  // no stored object named: nothing added
        {"C", "$o.AddTail $nothing", ""},
        {"C", "$o.AddHead $nothing", ""},
        {"CMR", "$o.Remove 5", "collection.RemoveByOID 5"},
        {"C", "$o.Contains 5", "collection.ContainsOID 5"},
        {"C", "$o.OrderChange nofield", "collection.SetOrder 0"},
        {"C", "$o.orderup 5", "collection.MoveUp 5"},
        {"C", "$o.OrderDown 5", "collection.MoveDown 5"},
        {"C", "$o.OrderTop 5", "collection.MoveToHead 5"},
        {"C", "$o.OrderBottom 5", "collection.MoveToTail 5"},
        {"CR", "$o.Query 5", "Invoke Query/1"},
        {"MR", "$o.Remove k", "map.RemoveKey k"},
        {"MR", "$o.Query 5", "Invoke Query/1"},
        {"R", "$o.Remove 5", "record.RemoveItem 5"},
        {"R", "$o.Query 5", "record.HasItem 5"},
        {"R", "$o.RemoveAll x", "Invoke RemoveAll/1"},
        // Two arguments: a map takes every name, a record only "Set".
        {"MR", "$o.Remove k 5", "map.RemoveEntry k 5"},
        {"M", "$o.Put k $nothing", ""},
        {"MR", "$o.Set 1 x", ""},
        {"M", "$o.Frobnicate a b", ""},
        {"R", "$o.Set 1 x", "record.SetItem 1 x"},
        {"RC", "$o.Put k v", "Invoke Put/2"},
        // Three arguments: a map's "Rehash".
        {"M", "$o.Rehash a 5 b", "map.ChangeKey a 5 b"},
        {"R", "$o.Rehash a 5 b", "Invoke Rehash/3"},
        {"M", "$o.Remove a 5 b", "Invoke Remove/3"},
        {"VRCM", "$o.Add a b c d", "Invoke Add/4"},
        // Other names, "_" names among them, are the object's to answer.
        {"VRCM", "$o.Frobnicate x", "Invoke Frobnicate/1"},
        {"VRCM", "$o._RemoveAll", "Invoke _RemoveAll/0"},
    };
    for (const Case& c : cases) {
        // A new receiver for each row, so the log starts empty.
        Receiver receiver(&m_db, c.offers);
        SetVariableObject("o", &receiver);
        Run(std::string("'") + c.line + "\n");
        EXPECT_EQ(receiver.m_log, c.log) << c.offers << " " << c.line;
        // The receiver ends with this round of the loop. Unbinding it first keeps the variable
        // from pointing at a destroyed object.
        SetVariableObject("o", nullptr);
    }
}

// The results: true or false, or the empty value for an absent record item.
TEST_F(CallFixture, BuiltInMethodResults) {
    Receiver receiver(&m_db, "C");
    SetVariableObject("o", &receiver);
    // The collection's 1 for "Contains" is printed as 1. Its null for "GetHead" leaves $h empty.
    EXPECT_EQ(Run("'$c = $o.Contains 5\n'$h = $o.GetHead\n[$c][$h]\n"), "[1][]\n");
    Receiver record(&m_db, "R");
    SetVariableObject("o", &record);
    EXPECT_EQ(Run("'$q = $o.Query 5\n[$q]\n"), "[1]\n");
    SetVariableObject("o", nullptr);
}

// "view" writes a larger font for MSIE unless its second word is non-zero.
TEST_F(RunFixture, ViewWritesTheLargerFontForMSIE) {
    TextArg("t", "a");
    Arg("one", "1");
    setenv("HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", 1);
    // The environment is read through a cache, so the new value would not be seen without this
    // reset.
    ResetEnvironmentCache();
    EXPECT_EQ(Run("'view $t\n'view $t $one\n"), "<tt><font size=+1>a</font></tt><tt>a</tt>");
    setenv("HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Firefox/120.0", 1);
    ResetEnvironmentCache();
    EXPECT_EQ(Run("'view $t\n"), "<tt>a</tt>");
    // The variable belongs to the whole process, so it is removed and the cache reset for the
    // tests that follow.
    unsetenv("HTTP_USER_AGENT");
    ResetEnvironmentCache();
}

}  // namespace
