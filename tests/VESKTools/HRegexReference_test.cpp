// HRegex against two independent engines: RE2 in longest-match mode for the
// greedy, anchor-free core, and PCRE2 for lazy quantifiers and word
// boundaries.
//
// Where our engine deliberately differs from RE2 / PCRE2 (each row is checked
// in DeliberateDifferences below, so the list stays true):
//
// | case                  | ours                                  | RE2 / PCRE2                 |
// |-----------------------|---------------------------------------|-----------------------------|
// | empty matches         | the DFA start state never accepts: a  | the empty match at 0        |
// |                       | match follows at least one transition |                             |
// |                       | (a* finds nothing in "b"; a*? on "aab"|                             |
// |                       | takes one a; "()" never matches)      |                             |
// | depth limit           | past 512 nested recursions over       | no limit: the match is found|
// |                       | overlapping transitions the search    |                             |
// |                       | gives up for the rest of the call     |                             |
// | '.' and '\n'          | '.' is every byte but '\n' (no flag   | the same by default; a      |
// |                       | changes that)                         | dot-all flag changes it     |
// | NUL                   | the text ends at its NUL; no class    | a NUL inside the given      |
// |                       | matches it and no match runs past it  | length is an ordinary byte  |
// | X{0}, X{0,0}          | X optional                            | X{0} matches only ""        |
// | X{,n}                 | 0 to n copies                         | literal text "{,n}" (RE2)   |
// | \s                    | 0x09-0x0D and space (with \v)         | RE2: \t \n \f \r and space  |
// | case folding          | ASCII letters only                    | RE2 Latin-1 folds 0xC0-0xFE |
// | lazy + alternation    | a lazy state stops at its first       | PCRE2 tries alternatives in |
// |                       | accepting point, whatever the order   | order, then backtracks      |
// |                       | of the alternatives                   |                             |
// | \< \> \m \M \A \Z     | our own anchors                       | PCRE2 spells them \b(?=\w), |
// |                       |                                       | \b(?<=\w), \A, \z           |
//
// The tests compare only where the two definitions coincide, translating
// spellings (X{,n} to X{0,n}, \s to [\t-\r ], octal to \x) for RE2.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>

#include "VESKTools/HRegex.h"
#include "VESKTools/HString.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

std::string Range(size_t b, size_t e) {
    return "[" + std::to_string(b) + "," + std::to_string(e) + ")";
}

// "[b,e)" of our first match, or "none".
std::string OurFind(HRegex& re, const std::string& text, int caseSensitive = 1) {
    const char* b = nullptr;
    const char* e = nullptr;
    if (!re.Search(text.c_str(), &b, &e, caseSensitive)) return "none";
    return Range(static_cast<size_t>(b - text.c_str()), static_cast<size_t>(e - text.c_str()));
}

std::string OurFind(const std::string& pattern, const std::string& text, int caseSensitive = 1) {
    HRegex re;
    EXPECT_TRUE(re.Compile(pattern.c_str())) << pattern;
    return OurFind(re, text, caseSensitive);
}

RE2::Options Re2Options(bool caseSensitive) {
    RE2::Options options;
    options.set_longest_match(true);
    options.set_encoding(RE2::Options::EncodingLatin1);  // bytes, like ours
    options.set_case_sensitive(caseSensitive);
    options.set_log_errors(false);
    return options;
}

// RE2's longest match anchored at the first start position where that match
// is non-empty: what our engine reports for a pattern without anchors.
std::string Re2Find(const RE2& re, const std::string& text) {
    re2::StringPiece whole(text);
    for (size_t s = 0; s < text.size(); ++s) {
        re2::StringPiece m;
        if (re.Match(whole, s, text.size(), RE2::ANCHOR_START, &m, 1) && !m.empty()) {
            return Range(s, s + m.size());
        }
    }
    return "none";
}

// PCRE2's first match (empty ones included), or "none".
std::string PcreFind(const std::string& pattern, const std::string& text) {
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()),
                                     PCRE2_ZERO_TERMINATED, 0, &error, &errorOffset, nullptr);
    if (code == nullptr) return "pcre2-error";
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.c_str()), text.size(), 0, 0, data,
                         nullptr);
    std::string result = "none";
    if (rc > 0) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        result = Range(ov[0], ov[1]);
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return result;
}

// A pattern in our syntax and the same language in RE2's.
struct PatternPair {
    std::string ours;
    std::string re2;
};

// Random patterns without anchors or lazy quantifiers: literals, escapes,
// bracket expressions with ranges and POSIX classes, every quantifier form,
// groups and empty alternatives, over a small alphabet so that classes
// overlap (the matcher's recursive case).
class PatternGen {
public:
    PatternGen(unsigned seed, bool caseSensitive) : rng_(seed), caseSensitive_(caseSensitive) {}

    PatternPair Pattern() { return Alternation(0); }

    std::string Text() {
        // Case-insensitive runs stay in ASCII: RE2 folds Latin-1 letters too.
        static const char kBytes[] = "abcABC_1 -\n.]\t\v\x82\xa0";
        size_t alphabet = caseSensitive_ ? sizeof(kBytes) - 1 : sizeof(kBytes) - 3;
        std::string t;
        size_t n = Pick(20);
        for (size_t i = 0; i < n; ++i) {
            // Favour a few letters so repetitions have runs to work on.
            t += Pick(2) ? "aabc"[Pick(4)] : kBytes[Pick(static_cast<unsigned>(alphabet))];
        }
        return t;
    }

    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

private:
    PatternPair Alternation(int depth) {
        PatternPair p = Concatenation(depth);
        while (Pick(3) == 0) {
            PatternPair q = Concatenation(depth);
            p.ours += "|" + q.ours;
            p.re2 += "|" + q.re2;
        }
        return p;
    }

    PatternPair Concatenation(int depth) {
        PatternPair p;
        if (depth > 0 && Pick(8) == 0) return p;  // an empty alternative: (|a), (a|)
        unsigned n = 1 + Pick(3);
        for (unsigned i = 0; i < n; ++i) {
            PatternPair q = Quantified(depth);
            p.ours += q.ours;
            p.re2 += q.re2;
        }
        return p;
    }

    PatternPair Quantified(int depth) {
        PatternPair atom;
        if (depth < 2 && Pick(5) == 0) {
            PatternPair inner = Alternation(depth + 1);
            atom = {"(" + inner.ours + ")", "(" + inner.re2 + ")"};
        } else {
            atom = Atom();
        }
        struct Quantifier {
            const char* ours;
            const char* re2;
        };
        static const Quantifier kQuantifiers[] = {
            {"", ""},           {"", ""},          {"", ""},         {"*", "*"},
            {"+", "+"},         {"?", "?"},        {"{2}", "{2}"},   {"{1,2}", "{1,2}"},
            {"{0,2}", "{0,2}"}, {"{,2}", "{0,2}"}, {"{2,}", "{2,}"}, {"{0}", "?"},
            {"{0,0}", "?"},     {"{1}", "{1}"},
        };
        const Quantifier& q = kQuantifiers[Pick(sizeof(kQuantifiers) / sizeof(kQuantifiers[0]))];
        return {atom.ours + q.ours, atom.re2 + q.re2};
    }

    PatternPair Atom() {
        static const PatternPair kAtoms[] = {
            {"a", "a"},
            {"b", "b"},
            {"c", "c"},
            {"A", "A"},
            {".", "."},
            {"[ab]", "[ab]"},
            {"[a-c]", "[a-c]"},
            {"[bc_]", "[bc_]"},
            {"[]a]", "[\\]a]"},
            {"[-a]", "[\\-a]"},
            {"[a-]", "[a\\-]"},
            {"[[:alpha:]]", "[[:alpha:]]"},
            {"[[:digit:][:punct:]]", "[[:digit:][:punct:]]"},
            {"[[:space:]]", "[[:space:]]"},
            {"[\\x61-\\x62]", "[\\x61-\\x62]"},
            {"\\w", "\\w"},
            {"\\d", "\\d"},
            {"\\s", "[\\t-\\r ]"},
            {"\\W", "\\W"},
            {"\\D", "\\D"},
            {"\\S", "[^\\t-\\r ]"},
            {"\\x61", "\\x61"},
            {"\\142", "b"},
            {"\\n", "\\n"},
            {"\\t", "\\t"},
            {"\\v", "\\v"},
            {"\\.", "\\."},
            {"\\]", "\\]"},
            {"\\-", "\\-"},
            {"[^\\n]", "[^\\n]"},
            // Negated sets exclude both cases of a letter without case, as
            // RE2's case-closed sets do.
            {"[^a]", "[^a]"},
            {"[^a-c]", "[^a-c]"},
            // Case-sensitive runs only: high bytes.
            {"\\x82\\xa0", "\\x82\\xa0"},
        };
        constexpr unsigned kCount = sizeof(kAtoms) / sizeof(kAtoms[0]);
        return kAtoms[Pick(caseSensitive_ ? kCount : kCount - 1)];
    }

    std::mt19937 rng_;
    bool caseSensitive_;
};

void CompareWithRe2(unsigned seed, bool caseSensitive, int patterns, int textsPerPattern) {
    PatternGen gen(seed, caseSensitive);
    RE2::Options options = Re2Options(caseSensitive);
    for (int i = 0; i < patterns; ++i) {
        PatternPair p = gen.Pattern();
        RE2 reference(p.re2, options);
        ASSERT_TRUE(reference.ok()) << p.re2 << ": " << reference.error();
        HRegex re;
        ASSERT_TRUE(re.Compile(p.ours.c_str())) << p.ours;
        bool nullable = RE2::FullMatch("", reference);
        bool highBytes = p.re2.find("\\x82") != std::string::npos;
        for (int j = 0; j < textsPerPattern; ++j) {
            std::string text = gen.Text();
            ASSERT_EQ(OurFind(re, text, caseSensitive ? 1 : 0), Re2Find(reference, text))
                << "pattern " << p.ours << " (RE2 " << p.re2 << ") text \"" << text << "\" cs "
                << caseSensitive;
            // Without empty matches, RE2's leftmost-longest global replace
            // makes the same replacements as our loop. (RE2 20220601's
            // unanchored search misses Latin-1 matches of a literal prefix
            // above 0x7F, "\x82-|\x82\xa0{2}" on "\x82-": such patterns only
            // take the anchored comparison above.)
            if (!nullable && !highBytes) {
                std::string expected = text;
                int count = RE2::GlobalReplace(&expected, reference, "<>");
                HString out;
                ASSERT_EQ(re.ReplaceAll(text.c_str(), "<>", out, caseSensitive ? 1 : 0), count)
                    << "pattern " << p.ours << " text \"" << text << "\"";
                ASSERT_EQ(std::string(out.GetText(), static_cast<size_t>(out.GetLength())),
                          expected)
                    << "pattern " << p.ours << " text \"" << text << "\"";
            }
        }
    }
}

TEST(HRegexReference, LongestMatchAgreesWithRe2) { CompareWithRe2(1105, true, 1200, 8); }

TEST(HRegexReference, CaseInsensitiveLongestMatchAgreesWithRe2) {
    CompareWithRe2(1106, false, 600, 8);
}

// Lazy quantifiers and word boundaries, where our walk and PCRE2's
// backtracking give the same first match. PCRE2 spells \< as \b(?=\w) and
// \> as \b(?<=\w).
TEST(HRegexReference, LazyAndWordBoundariesAgreeWithPcre2) {
    struct Case {
        const char* ours;
        const char* pcre2;  // null: the same spelling
        const char* text;
    } cases[] = {
        {"a*?b", nullptr, "aab"},
        {"a+?", nullptr, "aaa"},
        {"a+?b", nullptr, "xaaab"},
        {"<.*?>", nullptr, "<a><b>"},
        {"<.+?>", nullptr, "<><b>"},
        {"a{2,4}?", nullptr, "aaaa"},
        {"a{2,}?", nullptr, "aaaa"},
        {"[0-9]+?x", nullptr, "12x3x"},
        {"\"[^\"]*?\"", nullptr, "a=\"b\" c=\"d\""},
        {"<!--.*?-->", nullptr, "<!-- a --> b <!-- c -->"},
        {"(ab)+?", nullptr, "ababab"},
        {"x(ab)*?y", nullptr, "xababy"},
        {"\\bfoo\\b", nullptr, "a foo b"},
        {"\\bfoo\\b", nullptr, "foobar"},
        {"\\bfoo\\b", nullptr, "foo"},
        {"\\Boo\\B", nullptr, "foo fooo"},
        {"\\Boo", nullptr, "oo foo"},
        {"\\b\\w+\\b", nullptr, "  word1 word2"},
        {"\\w+\\b", nullptr, "ab-cd"},
        {"\\b[a-z]+?\\b", nullptr, "  abc de"},
        {"\\<foo", "\\b(?=\\w)foo", "xfoo foo"},
        {"\\mfoo", "\\b(?=\\w)foo", "xfoo foo"},
        {"foo\\>", "foo\\b(?<=\\w)", "foox foo"},
        {"foo\\M", "foo\\b(?<=\\w)", "foox foo"},
        {"\\<[a-z]+\\>", "\\b(?=\\w)[a-z]+\\b(?<=\\w)", "12 ab3 cd"},
        {"\\Afoo", "\\Afoo", "foo foo"},
        {"\\Afoo", "\\Afoo", "xfoo foo"},
        {"foo\\Z", "foo\\z", "foo foo"},
        {"\\bon[a-z]+?=", nullptr, "<a onclick=x onload=y>"},
        {"<script.*?>", nullptr, "<p><script src=a><script>"},
    };
    for (const Case& c : cases) {
        const char* pcre2 = c.pcre2 != nullptr ? c.pcre2 : c.ours;
        EXPECT_EQ(OurFind(c.ours, c.text), PcreFind(pcre2, c.text))
            << c.ours << " on \"" << c.text << "\"";
    }
}

// Each row of the table at the top of this file: our result as defined, and
// the reference engine's different one.
TEST(HRegexReference, DeliberateDifferences) {
    enum Engine { kRe2, kPcre2 };
    struct Case {
        Engine engine;
        const char* ours;
        const char* reference;  // the reference engine's spelling
        std::string text;
        int caseSensitive;
        const char* ourResult;
        const char* referenceResult;
    } cases[] = {
        // Empty matches.
        {kPcre2, "a*", "a*", "b", 1, "none", "[0,0)"},
        {kPcre2, "a*?", "a*?", "aab", 1, "[0,1)", "[0,0)"},
        {kPcre2, "()", "()", "abc", 1, "none", "[0,0)"},
        // X{0}: optional here, empty there.
        {kPcre2, "ba{0}", "ba{0}", "ba", 1, "[0,2)", "[0,1)"},
        // \s holds \v here only.
        {kPcre2, "\\s", "\\s", "a\vb", 1, "[1,2)", "[1,2)"},  // PCRE2 agrees
        {kRe2, "\\s", "\\s", "a\vb", 1, "[1,2)", "none"},
        // ASCII folding only.
        {kRe2, "\\xe9", "\\xe9", "\xc9", 0, "none", "[0,1)"},
        // Lazy state stops at its first accepting point.
        {kPcre2, "(a|ab)*?c", "(a|ab)*?c", "abc", 1, "[0,3)", "[0,3)"},  // the same: c decides
        {kPcre2, "(ab|a)+?", "(ab|a)+?", "ab", 1, "[0,1)", "[0,2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OurFind(c.ours, c.text, c.caseSensitive), c.ourResult) << c.ours;
        if (c.engine == kPcre2) {
            EXPECT_EQ(PcreFind(c.reference, c.text), c.referenceResult) << c.reference;
        } else {
            RE2 reference(c.reference, Re2Options(c.caseSensitive != 0));
            EXPECT_EQ(Re2Find(reference, c.text), c.referenceResult) << c.reference;
        }
    }

    // The NUL ends our text; RE2 reads on through an explicit length.
    {
        std::string text("ab\0ab", 5);
        RE2 reference("b.a", Re2Options(true));
        EXPECT_EQ(Re2Find(reference, text), "[1,4)");
        EXPECT_EQ(OurFind("b.a", text), "none");
    }

    // The depth limit: one recursion per "ab" over the overlap of 'a' and
    // [a-z]; past 512 repetitions our search gives up, and the raised counter
    // makes the rest of the call give up too (even the plain 'Z' at the end).
    // RE2 finds the match.
    {
        std::string text = "x";
        for (int i = 0; i < 600; ++i) text += "ab";
        text += "dZ";
        RE2 reference("(ab|[a-z]c)*d|Z", Re2Options(true));
        EXPECT_EQ(Re2Find(reference, text), Range(1, text.size() - 1));
        EXPECT_EQ(OurFind("(ab|[a-z]c)*d|Z", text), "none");
        EXPECT_EQ(OurFind("(ab|[a-z]c)*d|Z", text.substr(1000)), Range(1, 202));
    }
}

}  // namespace
