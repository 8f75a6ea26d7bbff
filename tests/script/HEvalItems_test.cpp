// Expressions: one table of expressions over fixed variable values with the
// truth, integer and value derived by hand from the evaluation rules; the
// same table evaluated from compiled records; the records' bytes checked by
// an independent Python decoder.

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "VESKTools/HObject.h"
#include "script/HScriptVariables.h"

namespace {

// An object with a hidden value, a plain value and a child.
class TestObject : public HObject {
public:
    // Names are compared as text, and the result is a reference, so each value returned must
    // outlive the call: a member or the shared HValue::Empty. `_Secret` does hold a value here,
    // which means the table rows that expect `$list._Secret` to be empty prove that the evaluator
    // withholds it, not that the object lacks it.
    const HValue& GetValue(const char* name) override {
        if (std::string(name) == "_Secret") return m_secret;
        if (std::string(name) == "Name") return m_name;
        return HValue::Empty;
    }
    // Null ends a dotted path. `$list.none.Name` stops here because the name is unknown, and a
    // child whose own m_child was never set stops a longer path.
    HObject* GetObject(const char* name) override {
        return std::string(name) == "child" && m_child != nullptr ? m_child : nullptr;
    }
    // Not owned. The fixture points it at another of its own members.
    HObject* m_child = nullptr;

private:
    HValue m_secret{"secret"};
    HValue m_name{"n"};
};

// Holds the fixed variables that the expression table relies on, plus helpers that parse a text,
// compile the node to bytes and print a value with its type. Changing a variable here changes the
// expected results in the table.
class ExpressionTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        SetVariableInt("a", 1);
        // Text that looks like a number stays text: `$t1 = 1` compares a string with an integer
        // and is false, while `$a = 1` is true.
        SetVariableValue("t1", HValue("1"));
        SetVariableValue("t01", HValue("01"));
        // In a sum a text counts as 0, so `$t5 + 1` gives 1 and not 6.
        SetVariableValue("t5", HValue("5"));
        SetVariableValue("s", HValue("abc"));
        SetVariableValue("e", HValue(""));
        SetVariableValue("r", HValue(2.5));
        SetVariableValue("d", HValue(HDate(2024, 2, 29)));
        // 2023 has no 29 February. The value keeps its date type and still prints as da.2023.2.29,
        // but its truth is false.
        SetVariableValue("dbad", HValue(HDate(2023, 2, 29)));
        // The end of the day, 24:00, is a valid time and true; 24:30 on the next line is past it
        // and false.
        SetVariableValue("tm", HValue(HTime(24, 0, 0, 0)));
        SetVariableValue("tmbad", HValue(HTime(24, 30, 0, 0)));
        SetVariableInt("z", 0);
        SetVariableInt("n", 5);
        // The largest integer, so that `$big + 1` shows the sum wrapping round to -2147483648.
        SetVariableInt("big", INT32_MAX);
        // Both objects are fixture members, so the raw pointers handed over here stay valid for
        // the whole test body.
        m_list.m_child = &m_child;
        SetVariableObject("list", &m_list);
    }

    // Parses the words of an expression as "if" does: a node of kind 1, not
    // nested, from the first word.
    std::unique_ptr<HEvalItems> ParseExpression(HScriptWordList& words, const std::string& text) {
        // The word list belongs to the caller, so it still exists while the returned node is being
        // used.
        words.Split((text + "\n").c_str());
        auto node = std::make_unique<HEvalItems>(1, false);
        HPosition pos = words.GetHeadPosition();
        // Parse moves pos past the words it takes. A null pos afterwards means the whole line was
        // consumed; a syntax error leaves by exception before that check is reached.
        node->Parse(words, pos);
        EXPECT_EQ(pos, nullptr) << text;
        return node;
    }

    // Compiles the node into a file and reads the bytes back.
    std::vector<unsigned char> Compile(HEvalItems& node, const std::string& name) {
        std::string path = m_dir.path() + "/" + name;
        HFile file;
        EXPECT_TRUE(
            file.Open(path.c_str(), HFile::ModeCreate | HFile::ModeWrite | HFile::ModeRead));
        EXPECT_TRUE(node.Compile(&file));
        const int32_t length = file.GetLength();
        // The eight spare bytes keep the buffer non-empty even for a file of length 0. They are
        // cut off again below, so callers see exactly the record's size.
        std::vector<unsigned char> bytes(static_cast<size_t>(length) + 8, 0);
        // Writing left the position at the end of the file; without the seek the read would return
        // nothing.
        file.SeekToBegin();
        EXPECT_EQ(file.Read(bytes.data(), length), length);
        bytes.resize(static_cast<size_t>(length));
        return bytes;
    }

    // The prefix keeps types apart that would otherwise print alike: integer 1 is "i:1" and text 1
    // is "s:1". Types without a case of their own print their type number, so the real 2.5 becomes
    // "t2:2.500000".
    static std::string Show(const HValue* value) {
        switch (value->GetType()) {
            case HValue::TYPE_EMPTY:
                return "e";
            case HValue::TYPE_INT:
                return "i:" + std::to_string(value->GetInt());
            case HValue::TYPE_STRING:
                return std::string("s:") + value->GetText();
            case HValue::TYPE_OBJECT:
                return "obj";
            default:
                return std::string("t") + std::to_string(value->GetType()) + ":" + value->GetText();
        }
    }

    TestObject m_list;
    TestObject m_child;
};

// One row of the table. When syntaxError is set, the remaining three fields are not looked at.
struct ExpressionCase {
    const char* text;
    bool syntaxError;
    bool truth;
    // GetInt is not the same as the value: `$a = 1` has the value i:1 but the integer 0, since
    // only sums and plain integers yield one. Sums run left to right, so 5 - 3 - 1 is 2 - 1 = 1,
    // while 5 - ( 3 - 1 ) is 3.
    int32_t integer;
    const char* value;
};

// Variables: a=1, t1="1", t01="01", t5="5", s="abc", e="", r=2.5,
// d=2024-02-29, dbad=2023-02-29, tm=24:00, tmbad=24:30, z=0, n=5,
// big=INT32_MAX, list an object; everything else missing.
const ExpressionCase kCases[] = {
    // Equality and order need equal types.
    {"$a = 1", false, true, 0, "i:1"},
    {"$t1 = 1", false, false, 0, "i:0"},
    {"$t01 = 1", false, false, 0, "i:0"},
    {"abc = $s", false, true, 0, "i:1"},
    {"$s == abc", false, true, 0, "i:1"},
    {"$s != abc", false, false, 0, "i:0"},
    {"$e = \"\"", false, true, 0, "i:1"},
    {"$s < 10", false, false, 0, "i:0"},
    {"$s != 10", false, true, 0, "i:1"},
    {"$a < 10", false, true, 0, "i:1"},
    {"$a < $n", false, true, 0, "i:1"},
    {"$n <= 4", false, false, 0, "i:0"},
    {"$n >= 5", false, true, 0, "i:1"},
    {"$n > 4", false, true, 0, "i:1"},
    {"$d > da.2024.2.28", false, true, 0, "i:1"},
    // Arithmetic counts integers only, without precedence.
    {"$a + 1", false, true, 2, "i:2"},
    {"$t5 + 1", false, true, 1, "i:1"},
    {"$r + 1", false, true, 1, "i:1"},
    {"$d + 1", false, true, 1, "i:1"},
    {"5 - 3 - 1", false, true, 1, "i:1"},
    {"5 - ( 3 - 1 )", false, true, 3, "i:3"},
    {"$n - 5", false, false, 0, "i:0"},
    {"$missing + $n", false, true, 5, "i:5"},
    {"$big + 1", false, true, INT32_MIN, "i:-2147483648"},
    {"( $a + 1 ) > 3", false, false, 0, "i:0"},
    {"( $n + 1 ) > 3", false, true, 0, "i:1"},
    // Truth by type.
    {"$a", false, true, 1, "i:1"},
    {"$z", false, false, 0, "i:0"},
    {"$s", false, true, 0, "s:abc"},
    {"$e", false, false, 0, "s:"},
    {"$r", false, true, 0, "t2:2.500000"},
    {"$d", false, true, 0, "t5:da.2024.2.29"},
    {"$dbad", false, false, 0, "t5:da.2023.2.29"},
    {"$tm", false, true, 0, "t6:tm.24.0.0"},
    {"$tmbad", false, false, 0, "t6:tm.24.30.0"},
    {"$list", false, true, 0, "obj"},
    {"$list.Name = n", false, true, 0, "i:1"},
    {"$list.child.Name", false, true, 0, "s:n"},
    {"$list._Secret", false, false, 0, "e"},
    {"$list.child._Secret", false, false, 0, "e"},
    {"$list.none.Name", false, false, 0, "e"},
    {"$list.child", false, true, 0, "obj"},
    {"$missing", false, false, 0, "e"},
    {"literal", false, true, 0, "s:literal"},
    {"-12", false, true, -12, "i:-12"},
    {"007", false, true, 0, "s:007"},
    // Negation, grouping, and/or.
    {"! $missing", false, true, 0, "e"},
    {"! ! $a", false, true, 1, "i:1"},
    {"!$a", false, true, 0, "s:!$a"},
    {"! ( $a = 1 )", false, false, 0, "i:0"},
    {"( $a and $z ) or $n", false, true, 0, "i:1"},
    {"$a AND $n and $z", false, false, 0, "i:0"},
    {"$z or $z OR $a", false, true, 0, "i:1"},
    {"$a and ! $z", false, true, 0, "i:1"},
    {"( $a = 1 ) and ( $n = 5 )", false, true, 0, "i:1"},
    {"( ( $n ) )", false, true, 5, "i:5"},
    {"! ( $n - 5 )", false, true, 0, "i:0"},
    // Syntax errors.
    {"", true, false, 0, ""},
    {"! $a = 1", true, false, 0, ""},
    {"$a and $b or $c", true, false, 0, ""},
    {"$a + 1 > 3", true, false, 0, ""},
    {"$a > 1 and $b", true, false, 0, ""},
    {"$a = 1 and $b", true, false, 0, ""},
    {"$a = 1 = 1", true, false, 0, ""},
    {"( $a = 1 $b )", true, false, 0, ""},
    {"$a +", true, false, 0, ""},
    {"( $a", true, false, 0, ""},
    {"$a )", true, false, 0, ""},
    {")", true, false, 0, ""},
    {"- 1", true, false, 0, ""},
    {"1 - - 1", true, false, 0, ""},
    {"$a + ! $z", true, false, 0, ""},
    {"! $a + 1", true, false, 0, ""},
    {"$a $b", true, false, 0, ""},
    {"$a and", true, false, 0, ""},
    {"( )", true, false, 0, ""},
};

TEST_F(ExpressionTest, EvaluatesTheTable) {
    for (const ExpressionCase& c : kCases) {
        HScriptWordList words;
        if (c.syntaxError) {
            try {
                ParseExpression(words, c.text);
                // Reached only when parsing returned normally. An exception of another type is not
                // caught below and fails the test as well.
                ADD_FAILURE() << "no syntax error: " << c.text;
            } catch (const HServerException& e) {
                EXPECT_EQ(e.GetCode(), 301) << c.text;
            }
            continue;
        }
        std::unique_ptr<HEvalItems> node = ParseExpression(words, c.text);
        EXPECT_EQ(node->IsTrue(), c.truth) << c.text;
        EXPECT_EQ(node->GetInt(), c.integer) << c.text;
        EXPECT_EQ(Show(node->GetValue()), c.value) << c.text;
    }
}

TEST_F(ExpressionTest, RecordsEvaluateLikeTheParsedObjects) {
    int index = 0;
    for (const ExpressionCase& c : kCases) {
        if (c.syntaxError) continue;
        HScriptWordList words;
        std::unique_ptr<HEvalItems> node = ParseExpression(words, c.text);
        // The counter gives each compiled row its own file: e1, e2 and so on.
        std::vector<unsigned char> record = Compile(*node, "e" + std::to_string(++index));
        // Stops the test here if it fails, because the checks below read the 16-byte node header
        // and what follows it.
        ASSERT_GE(record.size(), 16u) << c.text;
        EXPECT_EQ(record.size() % 4, 0u) << c.text;
        const unsigned char* r = record.data();
        EXPECT_EQ(HBSEvalItems::IsTrue(r), c.truth) << c.text;
        EXPECT_EQ(HBSEvalItems::GetInt(r), c.integer) << c.text;
        EXPECT_EQ(Show(HBSEvalItems::GetValue(r)), c.value) << c.text;
        // The table has no column for Evaluate and Sum, so the record is compared with the parsed
        // node instead.
        EXPECT_EQ(HBSEvalItems::Evaluate(r), node->Evaluate()) << c.text;
        EXPECT_EQ(HBSEvalItems::Sum(r), node->Sum()) << c.text;
        // A node built over the record answers through the record.
        HEvalItems over(r);
        EXPECT_EQ(over.GetOperator(), node->GetOperator()) << c.text;
        EXPECT_EQ(over.IsTrue(), c.truth) << c.text;
        EXPECT_EQ(over.GetInt(), c.integer) << c.text;
        EXPECT_EQ(Show(over.GetValue()), c.value) << c.text;
        // The operand twins take an operand record and dispatch a node.
        EXPECT_EQ(HBSEvalItem::IsTrue(r), c.truth) << c.text;
        // The first operand starts right after the node's 16-byte header. Type 8 at its offset 4
        // marks a plain operand; in `( $a + 1 ) > 3` the first operand is a nested node, so the
        // block is skipped.
        const unsigned char* first = r + 16;
        if (first[4] == 8) {
            // The downcast is unchecked and holds only because the record's type has just shown
            // that the first operand is a plain one.
            auto* operand = static_cast<HEvalItem*>(
                node->GetOperands().GetAt(node->GetOperands().GetHeadPosition()));
            EXPECT_EQ(HBSEvalItem::IsTrue(first), operand->IsTrue()) << c.text;
            EXPECT_EQ(HBSEvalItem::GetInt(first), operand->GetInt()) << c.text;
        }
    }
}

TEST_F(ExpressionTest, DamagedRecordsReadAsEmptyWithoutLeavingTheRecord) {
    HScriptWordList words;
    std::unique_ptr<HEvalItems> node = ParseExpression(words, "$n = 5");
    std::vector<unsigned char> good = Compile(*node, "damaged");
    // The undamaged record must be true first, otherwise the false results below would prove
    // nothing about the damage.
    ASSERT_TRUE(HBSEvalItems::IsTrue(good.data()));
    // An operand size past the node's end ends the walk: no operands.
    std::vector<unsigned char> bad = good;
    // The size is stored low byte first, so these two bytes turn 28 into 0x7FFF, or 32767, far
    // beyond the 72 bytes of the node.
    bad[16] = 0xFF;
    bad[17] = 0x7F;
    EXPECT_FALSE(HBSEvalItems::IsTrue(bad.data()));
    // A string without its NUL reads as an empty word.
    bad = good;
    // Offset 42 is the NUL of "$n": 16 bytes of node header, 12 of operand header, 12 of string
    // header, then two characters. The left side then reads as empty, which does not equal 5.
    bad[16 + 12 + 12 + 2] = 'x';
    EXPECT_EQ(Show(HBSEvalItems::GetValue(bad.data())), "i:0");
    // A length field past the string record reads as an empty word.
    bad = good;
    // Offset 36 is the string's length field. It goes from 3, "$n" with its NUL, to 112, more than
    // the whole record holds.
    bad[16 + 12 + 8] = 0x70;
    EXPECT_FALSE(HBSEvalItems::IsTrue(bad.data()));
}

TEST_F(ExpressionTest, RecordsMatchAnIndependentDecoder) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    // Without the variable the decoder is looked up relative to the current directory, which must
    // then be the source root.
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    const std::string decoder =
        std::string(source != nullptr ? source : ".") + "/tests/script/decode_eval_records.py";
    struct Case {
        const char* text;
        // Sizes add up from the parts. For the third case the node header is 16, `$xyz` takes 32,
        // the nested node 72 and the empty text 28, which makes 148. The `$xyz` operand is a
        // 12-byte header plus a string of 17 bytes padded to 20.
        size_t size;
        const char* decoded;
    } cases[] = {
        {"$a = 1", 72,
         "node size=72 op=1 count=2 kind=1 nested=0\n"
         "  operand size=28 kind=1 string=15 pad=1 text='$a'\n"
         "  operand size=28 kind=1 string=14 pad=2 text='1'\n"},
        {"( $a + 1 ) > 3", 116,
         "node size=116 op=5 count=2 kind=1 nested=0\n"
         "  node size=72 op=9 count=2 kind=1 nested=1\n"
         "    operand size=28 kind=1 string=15 pad=1 text='$a'\n"
         "    operand size=28 kind=1 string=14 pad=2 text='1'\n"
         "  operand size=28 kind=1 string=14 pad=2 text='3'\n"},
        {"$xyz and ! ( $y - 2 ) and \"\"", 148,
         "node size=148 op=7 count=3 kind=1 nested=0\n"
         "  operand size=32 kind=1 string=17 pad=3 text='$xyz'\n"
         "  node size=72 op=9 count=2 kind=0 nested=1\n"
         "    operand size=28 kind=1 string=15 pad=1 text='$y'\n"
         "    operand size=28 kind=2 string=14 pad=2 text='2'\n"
         "  operand size=28 kind=1 string=13 pad=3 text=''\n"},
    };
    // One decoder run over every file keeps the test fast.
    int index = 0;
    std::string files;
    std::string expected;
    for (const Case& c : cases) {
        HScriptWordList words;
        std::unique_ptr<HEvalItems> node = ParseExpression(words, c.text);
        std::vector<unsigned char> bytes = Compile(*node, "py" + std::to_string(++index));
        EXPECT_EQ(bytes.size(), c.size) << c.text;
        // Paths and expected text grow in the same order, since the decoder's output is compared
        // as one string, with "--" closing each file's part.
        files += " " + m_dir.path() + "/py" + std::to_string(index);
        expected += std::string(c.decoded) + "--\n";
    }
    FILE* pipe = ::popen(("python3 " + decoder + files).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // A line longer than the buffer arrives in pieces, and appending them puts it together again.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // Comes after the output was read to its end; pclose waits for the decoder and returns its
    // exit status, which must be 0.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, expected);
}

TEST_F(ExpressionTest, StringRecordsCarryTheirPadding) {
    struct Case {
        const char* text;
        // -1 and 0 both take the whole text, while 2 cuts "abcdef" to "ab".
        int32_t length;
        // The size field counts the 12-byte header, the text and its NUL, but not the padding:
        // "abcd" gives 12 + 5 = 17, then 3 padding bytes fill it up to 20. The padding count is
        // stored at offset 6 and the length, including the NUL, at offset 8.
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"abc", -1, {16, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"abcd", 0, {17, 0, 0, 0, 6, 0, 3, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"", -1, {13, 0, 0, 0, 6, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"abcdef", 2, {15, 0, 0, 0, 6, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 0, 0}},
    };
    for (const Case& c : cases) {
        // Every case reuses this path. The 16-byte third record follows a 20-byte one, so its
        // check also needs ModeCreate to empty the old file.
        const std::string path = m_dir.path() + "/s";
        HFile file;
        ASSERT_TRUE(
            file.Open(path.c_str(), HFile::ModeCreate | HFile::ModeWrite | HFile::ModeRead));
        EXPECT_TRUE(WriteStringRecord(&file, c.text, c.length));
        std::vector<unsigned char> bytes(static_cast<size_t>(file.GetLength()));
        file.SeekToBegin();
        file.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(bytes, c.bytes) << c.text;
        file.Close();
    }
    // With no file to write to, the writers report failure by returning false, and so does a node
    // that was never parsed.
    EXPECT_FALSE(WriteStringRecord(nullptr, "x", -1));
    EXPECT_FALSE(WriteOperandRecord(nullptr, "x", -1, 1));
    HEvalItems empty(1, false);
    EXPECT_FALSE(empty.Compile(nullptr));
}

TEST_F(ExpressionTest, OperatorCodes) {
    // A word's index is its expected code. The mixed spellings "AND" and "Or" show that case does
    // not matter.
    const char* words[] = {"!",  "=", "!=", "<", "<=", ">", ">=", "AND",
                           "Or", "",  "+",  "-", "(",  ")", "x"};
    for (int32_t code = 0; code <= 14; ++code) {
        // Code 9 belongs to no word: it is the operator of a whole sum node, whether its operands
        // are added or subtracted. Its slot in the list only keeps the later indexes in step.
        if (code == 9) continue;
        EXPECT_EQ(HEvalItems::OperatorCode(HString(words[code])), code) << words[code];
    }
    EXPECT_EQ(HEvalItems::OperatorCode(HString("==")), 1);
    // 14 is the answer for anything that is not an operator. The whole word has to match, so
    // "andx" is not taken for "and".
    EXPECT_EQ(HEvalItems::OperatorCode(HString("=<")), 14);
    EXPECT_EQ(HEvalItems::OperatorCode(HString("andx")), 14);
}

}  // namespace
