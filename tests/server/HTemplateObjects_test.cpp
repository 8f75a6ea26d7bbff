// The template objects "Sanitize" (request-argument escaping) and the
// regular-expression object that "CreateRegex" makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HRegex.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "server/HRegexObject.h"
#include "server/HSanitize.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// An argument vector of values.
class Args : public HVector {
public:
    // Elements of an initializer list are const, so each value is copied into the vector.
    Args(std::initializer_list<HValue> values) {
        for (const HValue& v : values) m_values.push_back(v);
    }
    int32_t GetCount() override { return static_cast<int32_t>(m_values.size()); }
    // An index outside the range, negative ones included, gives HValue::Empty, so a method may ask
    // for an optional argument without checking the count.
    const HValue& GetAt(int32_t i) override {
        return i >= 0 && i < GetCount() ? m_values[static_cast<size_t>(i)] : HValue::Empty;
    }

private:
    std::vector<HValue> m_values;
};

HValue Str(const char* text) {
    HValue v;
    v.SetChars(text);
    return v;
}

// The copy into std::string makes EXPECT_EQ compare characters; two char pointers would be
// compared by address.
std::string Text(const HValue& v) { return v.GetText(); }

TEST(RegexObject, CompileMatchReplace) {
    HRegexObject re;
    Args text{Str("abc abd")};
    EXPECT_EQ(HValue::TYPE_EMPTY, re.Invoke("Match", &text).GetType());  // no engine yet
    Args replace{Str("abc"), Str("x")};
    // Without a compiled pattern Replace hands the subject back unchanged, while Match gives an
    // empty value. Neither call creates the engine.
    EXPECT_EQ("abc", Text(re.Invoke("Replace", &replace)));
    EXPECT_EQ(nullptr, re.GetEngine());

    Args pattern{Str("ab[cd]")};
    EXPECT_EQ(1, re.Invoke("compile", &pattern).GetInt());
    HRegex* engine = re.GetEngine();
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ("abc", Text(re.Invoke("MATCH", &text)));  // the leftmost of two
    // A second argument of 0 makes Match ignore case. The result is the text as it stands in the
    // subject, "ABD", without the leading x.
    Args upper{Str("xABD"), HValue(0)};
    EXPECT_EQ("ABD", Text(re.Invoke("Match", &upper)));
    Args upperCase{Str("xABD")};
    EXPECT_EQ(HValue::TYPE_EMPTY, re.Invoke("Match", &upperCase).GetType());
    Args empty{Str("")};
    EXPECT_EQ(HValue::TYPE_EMPTY, re.Invoke("Match", &empty).GetType());

    // Every match is replaced, not just the first, and "ABC" stays because case counts by default.
    Args all{Str("abc-abd-ABC"), Str("<>")};
    EXPECT_EQ("<>-<>-ABC", Text(re.Invoke("Replace", &all)));
    // Here the case switch is the third argument. Both halves match and are replaced by nothing,
    // which leaves "-".
    Args noCase{Str("abc-ABC"), Str(""), HValue(0)};
    EXPECT_EQ("-", Text(re.Invoke("Replace", &noCase)));
    Args none{Str("no match here "), Str("")};
    EXPECT_EQ("no match here ", Text(re.Invoke("Replace", &none)));

    Args again{Str("z+")};
    EXPECT_EQ(1, re.Invoke("Compile", &again).GetInt());
    EXPECT_EQ(engine, re.GetEngine());  // the engine is made once

    // With the replacement missing the result is empty, not the unchanged subject.
    Args tooFew{Str("x")};
    EXPECT_EQ(HValue::TYPE_EMPTY, re.Invoke("Replace", &tooFew).GetType());
    EXPECT_EQ(HValue::TYPE_EMPTY, re.Invoke("Compile", nullptr).GetType());
    EXPECT_EQ(HValue::TYPE_EMPTY, re.Invoke("Other", &text).GetType());
}

TEST(RegexObject, RefusedPatternsRaise) {
    HRegexObject re;
    Args bad{Str("a(b")};
    EXPECT_THROW(re.Invoke("Compile", &bad), HRegexException);
    // Over the automaton's size limit.
    Args huge{Str("(a|b)*a(a|b){20}")};  // 2^21 automaton states
    EXPECT_THROW(re.Invoke("Compile", &huge), HRegexException);
}

class SanitizeObject : public ::testing::Test {
protected:
    // The request arguments are shared by the whole process, so the context is reset before and
    // after each test.
    void SetUp() override { HServerContext::Instance().Reset(); }
    void TearDown() override { HServerContext::Instance().Reset(); }
    // Finds the first argument of that name in any case. The result is used without a null check,
    // so the argument must have been added.
    static HValue& Arg(const char* name) { return GetCGIArgs().Find(name, nullptr)->value; }
    // Adding appends and does not overwrite: "Title" and "title" below become two separate
    // arguments.
    static void Add(const char* name, const HValue& value) { GetCGIArgs().Add(name)->value = value; }
};

TEST_F(SanitizeObject, EscapeParametersChangesStringArgumentsOnce) {
    Add("Title", Str("<b>\"x\" & 'y'"));
    Add("title", Str("second <"));
    Add("n", HValue(42));
    Add("kept", Str("&lt;already"));
    Add("lead", Str("\x81<script>\x81\""));
    HSanitize sanitize;
    // "TITLE" and "title" both lead to the first argument, which is thus visited twice. The result
    // is the same as after one pass, since "&" is left alone and the escaped text holds no more
    // markup characters or quotes. "missing" has no argument and is passed over.
    Args names{Str("TITLE"), Str("title"), Str("n"), Str("kept"), Str("missing"), Str("lead")};
    EXPECT_EQ(HValue::TYPE_EMPTY, sanitize.Invoke("escapeparameters", &names).GetType());
    EXPECT_EQ("&lt;b&gt;&quot;x&quot; & &#39;y&#39;", Text(Arg("title")));
    // A lookup by name only reaches the first "title", so the second is read by position: one
    // GetNext steps over the first.
    HPosition pos = GetCGIArgs().GetHeadPosition();
    GetCGIArgs().GetNext(pos);
    EXPECT_EQ("second <", Text(GetCGIArgs().GetNext(pos)->value));  // only the first of a name
    EXPECT_EQ(HValue::TYPE_INT, Arg("n").GetType());
    EXPECT_EQ(42, Arg("n").GetInt());
    EXPECT_EQ("&lt;already", Text(Arg("kept")));
    // Byte by byte: a "<" after a lead byte is still markup to a browser.
    EXPECT_EQ("\x81&lt;script&gt;\x81&quot;", Text(Arg("lead")));

    // Args has no default constructor, so the empty braces select the list constructor and give a
    // vector with no values.
    Args none{};
    sanitize.Invoke("EscapeParameters", &none);
    sanitize.Invoke("Other", &names);
    EXPECT_EQ("&lt;b&gt;&quot;x&quot; & &#39;y&#39;", Text(Arg("title")));
}

class PlainSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "X"; }
};

TEST_F(SanitizeObject, IsTheSystemObjectsChild) {
    PlainSystem system;
    HObject* child = system.GetObject("sanitize");
    // dynamic_cast gives null for a null pointer as well as for a wrong class, so one check covers
    // both.
    ASSERT_NE(nullptr, dynamic_cast<HSanitize*>(child));
    // Both spellings must give the same pointer, which shows that the child is not made anew for
    // each lookup.
    EXPECT_EQ(child, system.GetObject("Sanitize"));
    Add("q", Str("<"));
    Args names{Str("q")};
    child->Invoke("EscapeParameters", &names);
    EXPECT_EQ("&lt;", Text(Arg("q")));
}

}  // namespace
