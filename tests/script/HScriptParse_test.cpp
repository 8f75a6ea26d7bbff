// Template syntax: statement words, text lines with embedded names, include
// directives, the flow structure and the syntax errors with their lines.

#include <algorithm>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "VESKTools/HFileSystem.h"
#include "script/HScriptSubMap.h"
#include "script/HScriptWordList.h"
#include "server/HServer.h"

namespace {

using ParseTest = ScriptFixture;

// The rows compare the words joined with "|", then the expression flag. A "+" or "-" sets the flag
// only as a word of its own with white space after it: "$n + 1" does, while "$n +1", "$n+", "+)"
// and a "+" that ends the text without a line break do not.
TEST(HScriptWordListTest, SplitsStatementWords) {
    struct Case {
        const char* text;
        const char* words;
        bool expression;
    } cases[] = {
        {"set $a = (1)\n", "set|$a|=|(|1|)", false},
        {"if $a=1\n", "if|$a=1", false},
        {"set $a = \"x (y)  z\" b\n", "set|$a|=|x (y)  z|b", false},
        {"$a = \"open quote\r\n", "$a|=|open quote\r\n", false},
        {"\"unclosed at the end", "unclosed at the end", false},
        {"$n = $n + 1\n", "$n|=|$n|+|1", true},
        {"$n = $n - 1 + 2\n", "$n|=|$n|-|1|+|2", true},
        {"$n = ( $n ) -\n", "$n|=|(|$n|)|-", true},
        {"$n = $n +1\n", "$n|=|$n|+1", false},
        {"$n = $n+\n", "$n|=|$n+", false},
        {"$n = 1 +", "$n|=|1|+", false},
        {"+)\n", "+|)", false},
        {"f(a)b\n", "f|(|a|)|b", false},
        {"\t x \x0b\x0c\r\n", "x", false},
        {"a\"b c\"\n", "a\"b|c\"", false},
        {"\"\"\n", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        HScriptWordList words;
        words.Split(c.text);
        EXPECT_EQ(DumpWords(&words), c.words) << c.text;
        EXPECT_EQ(words.m_expression, c.expression) << c.text;
    }
    // An empty quoted string and an empty text both dump as "", so the table cannot tell them
    // apart. The count can: the quotes make one empty word.
    HScriptWordList empty;
    empty.Split("\"\"\n");
    EXPECT_EQ(empty.GetCount(), 1);
    EXPECT_STREQ(empty.GetWord(5).GetText(), "");
}

// The text starts behind the "$" that opens a name, and pos ends behind what the name used up. A
// closing "$" is used up but left out of the name, so "price$." gives "price" and 6. Without
// dotted the scan leaves the "$" alone, and "n_2$" ends at 3.
TEST(HScriptWordListTest, ScansEmbeddedNames) {
    struct Case {
        const char* text;
        bool dotted;
        const char* name;
        int32_t end;
    } cases[] = {
        {"name. more", true, "name.", 5},
        {"price$. more", true, "price", 6},
        {"a.$b.c rest", true, "a.$b.c", 6},
        {"a.$", true, "a.$", 3},
        {"a$b", true, "a", 2},
        {"x_1.y z", true, "x_1.y", 5},
        {"name.x", false, "name", 4},
        {"n_2$", false, "n_2", 3},
    };
    for (const Case& c : cases) {
        HString name;
        int32_t pos = 0;
        ScanEmbedName(c.text, c.dotted, name, pos);
        EXPECT_STREQ(name.GetText(), c.name) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

// A closing "$" keeps a following dot out of the name: "$name." embeds "name.", but "$name$."
// embeds "name" and leaves the dot as text. Two backslashes at the end of a line drop its line
// break, while one is plain text. An apostrophe or an include directive has to stand in the first
// column; with blanks before it the line is text, though a name in it is still embedded.
TEST_F(ParseTest, CutsTextLinesIntoPiecesAndEmbeds) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"Hello $name.\n", "T \"Hello \"\nE \"name.\"\nT \"\n\"\n"},
        {"Hello $name$.\n", "T \"Hello \"\nE \"name\"\nT \".\n\"\n"},
        {"$price$.\n", "E \"price\"\nT \".\n\"\n"},
        {"Cost $1 and $ x\n", "T \"Cost $1 and $ x\n\"\n"},
        {"$a.$b.c\n", "E \"a.$b.c\"\nT \"\n\"\n"},
        {"x.$y.z\n", "T \"x.\"\nE \"y\"\nT \".z\n\"\n"},
        {"$a$b\n", "E \"a\"\nT \"b\n\"\n"},
        {"$_raw done\n", "E \"_raw\"\nT \" done\n\"\n"},
        {"end$", "T \"end$\"\n"},
        {"cost: $\n", "T \"cost: $\n\"\n"},
        {"joined\\\\\n", "T \"joined\"\n"},
        {"joined $x\\\\\r\n", "T \"joined \"\nE \"x\"\n"},
        {"one backslash\\\n", "T \"one backslash\\\n\"\n"},
        {"  'exit\n", "T \"  'exit\n\"\n"},
        {"  'set $a = 1\n", "T \"  'set \"\nE \"a\"\nT \" = 1\n\"\n"},
        {"''a comment\n", ""},
        {"'\n", ""},
        {"'\"\n", ""},
        {"'\"\"\n", "L0 \n"},
        {"<!--#include file=\"part.html\" -->\n", "I \"part.html\"\n"},
        {"<!--#include file=\"part.html -->\n", ""},
        {" <!--#include file=\"part.html\" -->\n",
         "T \" <!--#include file=\"part.html\" -->\n\"\n"},
    };
    for (const Case& c : cases) {
        ParseOutcome out = Parse(c.text);
        ASSERT_EQ(out.code, 0) << c.text;
        EXPECT_EQ(out.result, 0) << c.text;
        EXPECT_EQ(DumpFlow(*out.root), c.dump) << c.text;
    }
}

// "set" wants a "$" name on the left and a "$" name or NULL on the right, so "set $a = b" fails.
// Words that close or divide a flow, such as "next" or "else", fail here because no flow is open.
// Line kinds are numbered apart from flow kinds: line kind 9 is "exit", flow kind 9 a sub.
TEST_F(ParseTest, ClassifiesStatementLines) {
    struct Case {
        const char* line;
        int32_t kind;  // -1: HServerException 301
    } cases[] = {
        {"$a = 1", 1},
        {"$obj.Method x", 1},
        {"set $a = $b.c", 2},
        {"SET $a = NULL", 2},
        {"set a = $b", -1},
        {"set $a := $b", -1},
        {"set $a = b", -1},
        {"set $a =", -1},
        {"init $p = 1", 3},
        {"init $p =", -1},
        {"toggle $m a b", 4},
        {"toggle $m", -1},
        {"inc $n", 5},
        {"inc n", -1},
        {"inc", -1},
        {"options $h in -1 to 23", 6},
        {"options", -1},
        {"view", 7},
        {"view $t 1", 7},
        {"view t", -1},
        {"call Sub a b", 8},
        {"call", -1},
        {"exit", 9},
        {"Continue", 10},
        {"abort", 11},
        {"sortarguments", 12},
        {"sortcheck", 13},
        {"sortsearchtest", 14},
        {"var $x = 1", 15},
        {"var $x", 15},
        {"var x", -1},
        {"var set $o = $list", 16},
        {"var set $o = null", 16},
        {"var set o = $list", -1},
        {"var set $o = x", -1},
        {"frobnicate", -1},
        {"next", -1},
        {"endif", -1},
        {"elif $a", -1},
        {"else", -1},
        {"case 1", -1},
        {"default", -1},
        {"endselect", -1},
        {"endsub", -1},
    };
    for (const Case& c : cases) {
        ParseOutcome out = Parse(std::string("'") + c.line + "\n");
        if (c.kind < 0) {
            EXPECT_EQ(out.code, 301) << c.line;
            EXPECT_EQ(out.line, 1) << c.line;
            continue;
        }
        ASSERT_EQ(out.code, 0) << c.line;
        // The statement is the first item under the root. The cast is unchecked, so a row fits
        // this table only if its statement makes an HScriptLine.
        auto* line = static_cast<HScriptLine*>(
            out.root->GetChildren().GetAt(out.root->GetChildren().GetHeadPosition()));
        EXPECT_EQ(line->GetKind(), c.kind) << c.line;
    }
}

// An "elif" is a flow of its own in the else branch of the "if" before it, and one "endif" closes
// the whole chain. A "case" gets a branch of its own under the select, "default" goes to its else
// branch. Closing words leave no item, and text before the first "case" stays in the tree.
TEST_F(ParseTest, BuildsFlowsAndBranches) {
    struct Case {
        const char* name;
        const char* text;
        const char* dump;
    } cases[] = {
        {"if elif else", "'if $a\nA\n'elif $b = 2\nB\n'ELSE\nC\n'endif\nD\n",
         "F4 if|$a\n  T \"A\n\"\nelse:\n  F4 elif|$b|=|2\n    T \"B\n\"\n  else:\n"
         "    F5 ELSE\n      T \"C\n\"\nT \"D\n\"\n"},
        {"for forms", "'for $i = 1 to $n\nx\n'next\n'For Each $v In $list readable\ny\n'Next\n",
         "F2 for|$i|=|1|to|$n\n  T \"x\n\"\nF3 For|Each|$v|In|$list|readable\n  T \"y\n\"\n"},
        {"select with cases and default",
         "'select $s\nignored\n'case 1\nA\n'case \"two\"\nB\n'default\nC\n'endselect\nD\n",
         "F6 select|$s\n  T \"ignored\n\"\ncase:\n  F7 case|1\n    T \"A\n\"\ncase:\n"
         "  F7 case|two\n    T \"B\n\"\nelse:\n  F8 default\n    T \"C\n\"\nT \"D\n\"\n"},
        {"select whose default comes first", "'select $s\n'default\nC\n'endselect\nD\n",
         "F6 select|$s\nelse:\n  F8 default\n    T \"C\n\"\nT \"D\n\"\n"},
        {"nested selects",
         "'select $a\n'case 1\n'select $b\n'case 2\nX\n'default\nY\n'endselect\n'case 3\nZ\n"
         "'endselect\n",
         "F6 select|$a\ncase:\n  F7 case|1\n    F6 select|$b\n    case:\n      F7 case|2\n"
         "        T \"X\n\"\n    else:\n      F8 default\n        T \"Y\n\"\ncase:\n"
         "  F7 case|3\n    T \"Z\n\"\n"},
        {"statements inside a loop",
         "'for $i = 1 to 2\n'$a = $a + 1\n'if $a > 1\n'exit\n'endif\n'next\n",
         "F2 for|$i|=|1|to|2\n  L1 $a|=|$a|+|1\n  F4 if|$a|>|1\n    L9 exit\n"},
    };
    for (const Case& c : cases) {
        ParseOutcome out = Parse(c.text);
        ASSERT_EQ(out.code, 0) << c.name;
        EXPECT_EQ(out.result, 0) << c.name;
        EXPECT_EQ(DumpFlow(*out.root), c.dump) << c.name;
    }
}

// The end of the text closes whatever is open, here a "for" inside an "if". Neither an exception
// nor a non-zero result reports it, and the items read so far stay in the tree.
TEST_F(ParseTest, AFlowOpenAtTheEndOfTheFileEndsSilently) {
    ParseOutcome out = Parse("'if $a\nA\n'for $i = 1 to 3\nB\n");
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(DumpFlow(*out.root), "F4 if|$a\n  T \"A\n\"\n  F2 for|$i|=|1|to|3\n    T \"B\n\"\n");
    // The end inside a select's branch ends the select and the parse.
    out = Parse("'select $a\n'case 1\nA\n");
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.result, 0);
}

TEST_F(ParseTest, SyntaxErrorsRecordTheirLine) {
    // Line numbers count reads of the line buffer, not line breaks. With its break this line has
    // 20001 characters and takes two reads, so after "x" on 1 the "'endif" is on 4. The doubled
    // line has 40001 and takes three, which puts "'bogus" on 4 too. Both numbers hold for reads of
    // 13334 to 20000 characters; another size changes them.
    const std::string longLine(20000, 'x');
    struct Case {
        const char* name;
        std::string text;
        int32_t line;
    } cases[] = {
        {"case after default", "'select $a\n'default\nX\n'case 1\n'endselect\n", 4},
        {"endif without if", "A\nB\n'endif\n", 3},
        {"next closes no if", "'if $a\n'next\n'endif\n", 2},
        {"endsub outside a sub", "'sub S\n'endsub\n'endsub\n", 3},
        {"for of neither form", "'for $i = 1\n", 1},
        {"for each without in", "'for each $v of $list\n", 1},
        {"if without condition", "'if\n", 1},
        {"select without value", "x\n'select\n", 2},
        {"case without value", "'select $a\n'case\n", 2},
        {"broken elif", "'if $a\n'elif $b and\n", 2},
        {"trailing plus", "'if $a +\n", 1},
        {"unclosed group", "'if ( $a\n", 1},
        {"negated comparison", "'if ! $a = 1\n", 1},
        {"long line counts twice", "x\n" + longLine + "\n'endif\n", 4},
        {"statement in an included-style text after a long line",
         longLine + longLine + "\n'bogus\n", 4},
    };
    for (const Case& c : cases) {
        ParseOutcome out = Parse(c.text);
        EXPECT_EQ(out.code, 301) << c.name;
        EXPECT_EQ(out.line, c.line) << c.name;
    }
}

// A limit has to raise 301 before the nesting exhausts the stack. Both ways down are driven: flows
// inside flows, and parentheses inside one condition.
TEST_F(ParseTest, DeepNestingFailsCleanly) {
    std::string ifs;
    for (int i = 0; i < 100000; ++i) ifs += "'if $a\n";
    ParseOutcome out = Parse(ifs);
    EXPECT_EQ(out.code, 301);
    // The depth is kept in the shared context, so it must be back at 0 after a raise. Any rest
    // would count against the next parse.
    EXPECT_EQ(HScriptContext::Instance().ParseDepth(), 0);

    std::string groups = "'if";
    for (int i = 0; i < 100000; ++i) groups += " (";
    groups += " $a\n";
    out = Parse(groups);
    EXPECT_EQ(out.code, 301);

    // Nesting below the limit parses.
    std::string fine;
    for (int i = 0; i < 200; ++i) fine += "'if ( ( $a ) )\n";
    for (int i = 0; i < 200; ++i) fine += "'endif\n";
    out = Parse(fine);
    EXPECT_EQ(out.code, 0);
}

// A "sub" goes into the context's map and leaves an entry, dumped as S, where it stood, even
// inside an "if". The second "SHOW" still gets its entry, but the map keeps the first definition,
// since names match without regard to case.
TEST_F(ParseTest, SubsRegisterWhereverTheyStandAndTheFirstWins) {
    ParseOutcome out = Parse(
        "'sub Show $a $b\nfirst $a\n'endsub\n"
        "'if $x\n'sub inner\nI\n'endsub\n'endif\n"
        "'sub SHOW\nsecond\n'endsub\n");
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(DumpFlow(*out.root), "S Show\nF4 if|$x\n  S inner\nS SHOW\n");
    HScriptSubMap& subs = HScriptContext::Instance().GetSubMap();
    HScriptSub* show = subs.Find("show");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(DumpWords(show->GetWords()), "sub|Show|$a|$b");
    EXPECT_EQ(DumpFlow(*show), "F9 sub|Show|$a|$b\n  T \"first \"\n  E \"a\"\n  T \"\n\"\n");
    ASSERT_NE(subs.Find("INNER"), nullptr);
    // Sub definitions and their entries are flows of kind 9; the entry
    // forwards to its sub and never owns it.
    auto* entry = static_cast<HScriptItem*>(
        out.root->GetChildren().GetAt(out.root->GetChildren().GetHeadPosition()));
    EXPECT_TRUE(entry->IsFlowKind(kFlowSub));
    EXPECT_FALSE(HScriptSubEntry(nullptr).IsFlowKind(kFlowSub));
    // The tree is destroyed first, and the sub must still be found at the same address, because
    // the map holds it.
    out.root.reset();
    EXPECT_EQ(subs.Find("show"), show);
    EXPECT_TRUE(subs.RemoveSub("Show"));
    EXPECT_FALSE(subs.RemoveSub("Show"));
    // The server run empties the map at its end through its hook.
    ASSERT_TRUE(static_cast<bool>(HServerContext::Instance().Hooks().clearSubs));
    HServerContext::Instance().Hooks().clearSubs();
    // "inner" was not touched by RemoveSub, so its absence shows that the hook emptied the map.
    EXPECT_EQ(subs.Find("inner"), nullptr);
}

// The definition is in the map although "endsub" never came, but the tree has no entry for it.
TEST_F(ParseTest, ASubOpenAtTheEndLeavesNoEntry) {
    ParseOutcome out = Parse("'sub Open\nbody\n");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(DumpFlow(*out.root), "");
    EXPECT_NE(HScriptContext::Instance().GetSubMap().Find("open"), nullptr);
}

class FilesIncludeTest : public ScriptFixture {
protected:
    // Patterns are taken from the "page" directory under the root. "c.txt" has an extension that a
    // listing must leave out, and "secret.html" lies one level above the pages, where a pattern
    // that climbs out would find it.
    void SetUp() override {
        ScriptFixture::SetUp();
        m_server = std::make_unique<HServer>();
        RootDirectory() = (m_dir.path() + "/").c_str();
        m_dir.Write("page/list/a.html", "A");
        m_dir.Write("page/list/b.html", "B");
        m_dir.Write("page/list/c.txt", "C");
        m_dir.Write("secret.html", "S");
    }
    void TearDown() override {
        m_server.reset();
        ScriptFixture::TearDown();
    }
    // Looks at the direct children alone; items that are not includes are skipped, and nested
    // flows are not entered.
    std::vector<std::string> Includes(const HScriptFlow& flow) {
        std::vector<std::string> names;
        for (HPosition pos = flow.GetChildren().GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HScriptItem*>(flow.GetChildren().GetNext(pos));
            if (auto* include = dynamic_cast<HScriptInclude*>(item)) {
                EXPECT_FALSE(include->IsUnlisted());
                names.push_back(include->GetText().GetText());
            }
        }
        // Sorted because a directory listing comes in no fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<HServer> m_server;
};

TEST_F(FilesIncludeTest, ListsPageFilesByTheirNameBelowThePageDirectory) {
    ParseOutcome out = Parse("<!--#include files=\"list/*\" -->\n");
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(Includes(*out.root), (std::vector<std::string>{"list/a.html", "list/b.html"}));

    out = Parse("<!--#include files=\"list/b*.html\" -->\n");
    EXPECT_EQ(Includes(*out.root), (std::vector<std::string>{"list/b.html"}));
}

TEST_F(FilesIncludeTest, PatternsLeavingThePageDirectoryListNothing) {
    const std::string root = m_dir.path();
    for (const std::string& pattern :
         {std::string("../*"), std::string("list/../../*"), root + "/*", std::string("..\\*")}) {
        ParseOutcome out = Parse("<!--#include files=\"" + pattern + "\" -->\n");
        ASSERT_EQ(out.code, 0) << pattern;
        EXPECT_EQ(DumpFlow(*out.root), "") << pattern;
    }
}

// The second argument of Parse says whether the files form is allowed. Where it is not, the
// directive is kept word for word as text; where it is, a missing closing quote makes the line
// vanish.
TEST_F(FilesIncludeTest, FilesFormIsTextWhereFilesAreNotAllowed) {
    ParseOutcome out = Parse("<!--#include files=\"list/*\" -->\n", false);
    EXPECT_EQ(DumpFlow(*out.root), "T \"<!--#include files=\"list/*\" -->\n\"\n");
    out = Parse("<!--#include files=\"list/* -->\n", true);
    EXPECT_EQ(DumpFlow(*out.root), "");
}

}  // namespace
