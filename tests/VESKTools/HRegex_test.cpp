#include "VESKTools/HRegex.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/internal/HRegexInt.h"

using hregex_internal::Automaton;
using hregex_internal::CharClass;
using hregex_internal::DfaState;
using hregex_internal::Transition;

struct HRegexTestAccess {
    static const Automaton& Dfa(const HRegex& r) { return *r.m_automaton; }
};

namespace {

// "[b,e)" of the first match, or "none".
std::string Find(HRegex& re, const std::string& text, int caseSensitive = 1) {
    const char* b = nullptr;
    const char* e = nullptr;
    if (!re.Search(text.c_str(), &b, &e, caseSensitive)) return "none";
    return "[" + std::to_string(b - text.c_str()) + "," + std::to_string(e - text.c_str()) + ")";
}

std::string Find(const char* pattern, const std::string& text, int caseSensitive = 1) {
    HRegex re;
    EXPECT_TRUE(re.Compile(pattern)) << pattern;
    return Find(re, text, caseSensitive);
}

// Position in the pattern of the 1001 error of compiling it, or -1.
int ErrorAt(const char* pattern) {
    HRegex re;
    try {
        re.Compile(pattern);
    } catch (const HRegexException& e) {
        EXPECT_EQ(e.GetCode(), 1001) << pattern;
        EXPECT_NE(e.GetFile(), nullptr) << pattern;
        EXPECT_FALSE(re.IsCompiled());
        EXPECT_FALSE(re.Search("aaaa"));
        return e.GetPosition() ? static_cast<int>(e.GetPosition() - pattern) : -2;
    }
    return -1;
}

TEST(HRegexCompile, SyntaxErrorsCarryCodeAndPosition) {
    struct Case {
        const char* pattern;
        int position;
    } cases[] = {
        {"a{3,2}", 1},          // reversed count
        {"a{1,70000}", 1},      // upper bound above 65535
        {"a{12345678901}", 2},  // bound longer than 10 characters
        {"a{-1}", 2},           // negative bound
        {"a{2", 1},             // unterminated count
        {"a{1,2", 1},           // unterminated count
        {"a**", 2},             // quantifier where an atom is expected
        {"*a", 0},
        {"a|+", 2},
        {"(?)", 1},
        {"a{2}{3}", 4},
        {"}", 0},
        {")", 0},  // text after the pattern
        {"ab)c", 2},
        {"[z-a]", 1},    // reversed range
        {"[\\d-z]", 1},  // range start is a set
        {"[\\n-z]", 1},  // range start is a control escape
        {"[[:digit:]-z]", 1},
        {"[a-", 3},  // range end missing
        {"[a-[]", 3},
        {"a\\", 1},  // trailing backslash
        {"[ab", 3},  // missing ']'
        {"[", 1},
        {"[]", 2},
        {"(a", 2},  // missing ')'
        {"((a)", 4},
        {"\\x4", 2},  // hex escape cut by the end of the pattern
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorAt(c.pattern), c.position) << c.pattern;
}

TEST(HRegexCompile, AcceptedSyntaxMatchesAsDefined) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* expected;
    } cases[] = {
        {"a{x}b", "b", "[0,1)"},  // a{x} counts as a{0}: a optional
        {"a{x}b", "aab", "[1,3)"},
        {"a{0}b", "ab", "[0,2)"},
        {"a{0,0}b", "ab", "[0,2)"},
        {"a{2,3}", "aaaa", "[0,3)"},
        {"a{2,3}", "a", "none"},
        {"a{,2}", "aaa", "[0,2)"},
        {"a{2,}", "aaaaa", "[0,5)"},
        {"a{2}", "aaa", "[0,2)"},
        {"a{1,1}", "aa", "[0,1)"},
        {"a{,}", "aa", "[0,2)"},
        {"(ab){2,3}", "abababab", "[0,6)"},
        {"[a-\\n]+", "abn\n", "[0,3)"},  // \n as range end is the letter n
        {"[a-\\n]", "o", "none"},
        {"[]a]+", "x]a]", "[1,4)"},
        {"[-a]+", "x-a", "[1,3)"},
        {"[a-]+", "x-a", "[1,3)"},
        {"[^\\n]+", "\nab\n", "[1,3)"},
        {"[^]a]+", "]ab", "[2,3)"},
        {"\\101", "xA", "[1,2)"},
        {"\\41", "a!", "[1,2)"},
        {"\\7", "a\x07", "[1,2)"},
        {"\\1234", "S4", "[0,2)"},
        {"\\x41", "A", "[0,1)"},
        {"\\x4a", "J", "[0,1)"},
        {"\\x4G", "W", "[0,1)"},  // 'G' counts as 'G' - '0' = 23: 0x40 + 23 = 'W'
        {"[\\x41-\\x43]+", "ABCD", "[0,3)"},
        {"[a-\\143]+", "abcd", "[0,3)"},
        {"\\.", "a.", "[1,2)"},
        {"\\d+", "ab123c", "[2,5)"},
        {"\\D+", "12ab3", "[2,4)"},
        {"\\s+", "a \t\r\nb", "[1,5)"},
        {"\\w+", "--a_9--", "[2,5)"},
        {"\\W+", "ab-+c", "[2,4)"},
        {"[\\d_]+", "a1_2b", "[1,4)"},
        {"[:digit:]+", "ab123c", "[2,5)"},  // POSIX class without outer brackets
        {"[[:alpha:][:digit:]]+", "-a1-", "[1,3)"},
        {"[[:punct:]]+", "a!/:@[`{~b", "[1,9)"},
        {"[[:xdigit:]]+", "xfA9g", "[1,4)"},
        {"[[:space:]]+", "a \x0b b", "[1,4)"},
        {"[[:upper:]]+", "aBCd", "[1,3)"},
        {"[[:foo:]+", "x[:fo]", "[1,5)"},  // unknown name: ordinary bytes
        {".+", "ab\ncd", "[0,2)"},
        {"(a|)b", "b", "[0,1)"},
        {"(|a)b", "ab", "[0,2)"},
        {"x()y", "xy", "[0,2)"},
        {"()", "abc", "none"},  // only an empty match: none
        {"", "abc", "none"},
        {"a|ab|abc", "xabcd", "[1,4)"},              // the longest alternative
        {"\x82\xa0*", "\x82\xa0\xa0\xa0", "[0,4)"},  // * repeats only the trail byte
        {"\x82\xa0*", "\x82\xa0\x82\xa0", "[0,2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Find(c.pattern, c.text), c.expected) << c.pattern;
}

TEST(HRegexSearch, AnchorsLazinessAndCase) {
    struct Case {
        const char* pattern;
        const char* text;
        int caseSensitive;
        const char* expected;
    } cases[] = {
        {"a*", "b", 1, "none"},
        {"a*", "aab", 1, "[0,2)"},
        {"a*?", "aab", 1, "[0,1)"},
        {"a+?", "aaa", 1, "[0,1)"},
        {"a*?b", "aab", 1, "[0,3)"},
        {"<.*>", "<a><b>", 1, "[0,6)"},
        {"<.*?>", "<a><b>", 1, "[0,3)"},
        {"a{2,4}?", "aaaa", 1, "[0,2)"},
        {"^", "abc", 1, "[0,0)"},
        {"^x", "ax\nxy", 1, "[3,4)"},
        {"^$", "a\n\nb", 1, "[2,2)"},
        {"$", "ab\ncd", 1, "[2,2)"},
        {"$", "ab", 1, "[2,2)"},
        {"b$", "ab\ncb", 1, "[1,2)"},
        {"\\Aa", "ba\na", 1, "none"},
        {"\\Aa", "ab", 1, "[0,1)"},
        {"a\\Z", "a\na", 1, "[2,3)"},
        {"[A-C]x", "zbX", 0, "[1,3)"},
        {"[A-C]x", "zbX", 1, "none"},
        {"abc", "xABC", 0, "[1,4)"},
        // Without case a negated set excludes both cases of a letter it
        // names; a plain set takes both.
        {"[^a]", "a", 0, "none"},
        {"[^a]", "A", 0, "none"},
        {"[^a]", "Ab", 0, "[1,2)"},
        {"[^A-C]", "cd", 0, "[1,2)"},
        {"[a]", "A", 0, "[0,1)"},
        {"\\W", "A", 0, "none"},
        {"\\bfoo\\b", "a foo b", 1, "[2,5)"},
        {"\\bfoo\\b", "foobar", 1, "none"},
        {"\\<foo", "xfoo foo", 1, "[5,8)"},
        {"\\mfoo", "xfoo foo", 1, "[5,8)"},
        {"foo\\>", "foox foo", 1, "[5,8)"},
        {"foo\\M", "foox foo", 1, "[5,8)"},
        {"\\Boo", "oo foo", 1, "[4,6)"},
        {"\\b", " a", 1, "[1,1)"},
        {"\\b", "a", 1, "[0,0)"},
        {"A", "\x83\x41", 1, "[1,2)"},  // a match may begin on a trail byte
        {"\\b*a", "a", 1, "[0,1)"},     // a cycle of anchors ends the walk
        {"(^)*x", "x", 1, "[0,1)"},
        {"(^|\\b|$)*", "ab", 1, "[0,0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Find(c.pattern, c.text, c.caseSensitive), c.expected) << c.pattern;
    }
}

TEST(HRegexSearch, UncompiledEmptyAndFromPositions) {
    HRegex re;
    EXPECT_FALSE(re.Search("abc"));
    EXPECT_FALSE(re.Compile(nullptr));
    ASSERT_TRUE(re.Compile("b"));
    EXPECT_FALSE(re.Search(nullptr));
    EXPECT_FALSE(re.Search(""));
    const char* text = "abab";
    const char* b = nullptr;
    const char* e = nullptr;
    ASSERT_TRUE(re.SearchFrom(text, text + 2, &b, &e));
    EXPECT_EQ(b - text, 3);
    EXPECT_EQ(e - text, 4);
    EXPECT_FALSE(re.SearchFrom(text, text + 4, &b, &e));
    // Anchors still see the whole text's start.
    ASSERT_TRUE(re.Compile("^a|\\bb"));
    EXPECT_FALSE(re.SearchFrom(text, text + 1));
    try {
        re.SearchFrom(text, nullptr);
        FAIL() << "no exception";
    } catch (const HRegexException& ex) {
        EXPECT_EQ(ex.GetCode(), 1002);
    }
    re.Reset();
    EXPECT_FALSE(re.IsCompiled());
    EXPECT_FALSE(re.Search("a"));
    EXPECT_TRUE(re.CompileAndSearch("xyz", "y"));
    EXPECT_FALSE(re.CompileAndSearch("xyz", "Y"));
    EXPECT_TRUE(re.CompileAndSearch("xyz", "Y", 0));
}

TEST(HRegexReplace, LoopAndEmptyMatches) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* expected;
        int count;
    } cases[] = {
        {"a+", "baaab", "X", "bXb", 1},
        {"\\b", "ab", "|", "|ab|", 2},
        {"\\b", " a", "|", " |a", 1},
        {"\\b", "a b", "|", "|a| |b", 3},  // the copied 'b' was the last byte
        {"x", "abc", "X", "abc", 0},
        {"a", "aaa", "", "", 3},
        {"a", "bab", nullptr, "bb", 1},
        {"^", "a\nb", ">", ">a\n>b", 2},
        {"$", "a\nb", "<", "a<\nb<", 2},
        {"[0-9]+", "1a22b333", "#", "#a#b#", 3},
    };
    for (const auto& c : cases) {
        HRegex re;
        ASSERT_TRUE(re.Compile(c.pattern));
        HString out("stale");
        EXPECT_EQ(re.ReplaceAll(c.text, c.replacement, out), c.count) << c.pattern;
        EXPECT_STREQ(out.GetText(), c.expected) << c.pattern;
    }
    HRegex re;
    HString out("stale");
    EXPECT_EQ(re.ReplaceAll("abc", "x", out), 0);  // not compiled: empty out
    EXPECT_STREQ(out.GetText(), "");
    ASSERT_TRUE(re.Compile("b"));
    out = "stale";
    EXPECT_EQ(re.ReplaceAll("", "x", out), 0);
    EXPECT_STREQ(out.GetText(), "");
}

TEST(HRegexReplace, CompileAndReplace) {
    HRegex re;
    HString text("Hello World");
    EXPECT_EQ(re.CompileAndReplace(text, "o", "0"), 2);
    EXPECT_STREQ(text.GetText(), "Hell0 W0rld");
    EXPECT_STREQ(re.GetResult().GetText(), "Hell0 W0rld");
    EXPECT_EQ(re.CompileAndReplace(text, "L", "_", 0), 3);
    EXPECT_STREQ(text.GetText(), "He__0 W0r_d");
    EXPECT_EQ(re.CompileAndReplace(text, nullptr, "x"), -1);
    EXPECT_STREQ(text.GetText(), "He__0 W0r_d");
    EXPECT_THROW(re.CompileAndReplace(text, "(a", "x"), HRegexException);
    EXPECT_STREQ(text.GetText(), "He__0 W0r_d");
    EXPECT_FALSE(re.IsCompiled());
}

// Patterns that would exhaust the machine are refused with 1001 and leave
// the engine uncompiled; nothing recurses on the machine stack per byte.
TEST(HRegexLimits, OversizedPatternsAreRefused) {
    std::vector<std::string> refused = {
        "(ab){1,65535}",                                        // NFA states
        "((ab){1000}){1000}",                                   // nested counts
        "a{99999999,}",                                         // parse nodes
        "(a|b|c|d|e|f|g|h|i|j){1,65535}",                       // NFA edges
        "(a|b)*a(a|b){20}",                                     // DFA states: 2^21 subsets
        std::string(2000, '(') + "a" + std::string(2000, ')'),  // nesting
        std::string(150000, 'a'),  // one NFA state per byte of concatenation
    };
    for (const std::string& p : refused) {
        HRegex re;
        EXPECT_THROW(re.Compile(p.c_str()), HRegexException) << p.substr(0, 40);
        EXPECT_FALSE(re.IsCompiled());
        EXPECT_FALSE(re.Search("ab"));
        EXPECT_TRUE(re.Compile("b"));  // the engine is usable again
        EXPECT_TRUE(re.Search("ab"));
    }
    // Every count the syntax allows on one atom compiles (one DFA state per
    // copy), and the matcher walks it over a text longer than its byte tables.
    std::string run(70000, 'a');
    struct Counted {
        const char* pattern;
        const char* expected;
    } counted[] = {
        {"a{65535}", "[0,65535)"},      {"a{0,65535}", "[0,65535)"},
        {"a{1,65535}", "[0,65535)"},    {"a{65535,}", "[0,70000)"},
        {"[ab]{,65535}", "[0,65535)"},  {"(a|b){1,65535}", "[0,65535)"},
        {"a{1,65535}?", "[0,1)"},       {"a{65536}", "error"},
    };
    for (const Counted& c : counted) {
        HRegex re;
        std::string result;
        try {
            ASSERT_TRUE(re.Compile(c.pattern));
            result = Find(re, run);
        } catch (const HRegexException& e) {
            EXPECT_EQ(e.GetCode(), 1001);
            result = "error";
        }
        EXPECT_EQ(result, c.expected) << c.pattern;
    }
    // Large but within the limits (one DFA state per byte of a literal).
    std::string longLiteral(20000, 'a');
    HRegex re;
    ASSERT_TRUE(re.Compile(longLiteral.c_str()));
    EXPECT_TRUE(re.Search((longLiteral + "b").c_str()));
    std::string nested = std::string(200, '(') + "a" + std::string(200, ')') + "+";
    ASSERT_TRUE(re.Compile(nested.c_str()));
    EXPECT_EQ(Find(re, "baab"), "[1,3)");
}

// Overlapping transitions make the literal walk exponential in the text; the
// cached walk finishes, and finds the match the literal walk would find.
TEST(HRegexLimits, OverlappingTransitionsOnLongTexts) {
    std::string text(3000, 'a');
    HRegex re;
    ASSERT_TRUE(re.Compile("(a|[ab])*(a|[a-c])*(a|.)*c"));
    EXPECT_EQ(Find(re, text), "none");
    EXPECT_EQ(Find(re, text + "c"), "[0,3001)");
    HString out;
    EXPECT_EQ(re.ReplaceAll((text + "c").c_str(), "x", out), 1);
    EXPECT_STREQ(out.GetText(), "x");
}

// ---------------------------------------------------------------------------
// A literal walk over the same DFA, written from the matcher's definition and
// without the cache or the byte tables: the cached matcher must agree with it
// everywhere, including where overlapping transitions recurse.

struct ReferenceWalk {
    const char* t;
    bool cs;
    int counter = 0;

    static unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
    bool Word(const CharClass& k, unsigned char c) const { return c != 0 && k.Has(c); }
    bool Start(const CharClass& k, const char* p) const {
        return (p == t || !Word(k, p[-1])) && Word(k, *p);
    }
    bool End(const CharClass& k, const char* p) const {
        return p > t && Word(k, p[-1]) && !Word(k, *p);
    }
    bool Test(const CharClass& k, const char* p) const {
        unsigned char c = *p;
        switch (k.kind) {
            case 1:
                return c != 0 && (cs ? c == k.byte : Fold(c) == Fold(k.byte));
            case 2:
                if (c == 0) return false;
                if (cs || !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return k.Has(c);
                if (k.negated) return k.Has(c) && k.Has(c ^ 0x20);
                return k.Has(c) || k.Has(c ^ 0x20);
            case 3:
                return p == t || (p[-1] == '\n' && c != 0);
            case 4:
                return c == 0 || c == '\n';
            case 5:
                return Start(k, p) || End(k, p);
            case 6:
                return !Start(k, p) && !End(k, p);
            case 7:
                return Start(k, p);
            case 8:
                return End(k, p);
            case 9:
                return p == t;
            case 10:
                return c == 0;
        }
        return false;
    }
    static int Adv(const Transition* tr) { return tr->cls->Consumes() ? 1 : 0; }

    long Walk(const char* p, const DfaState* s) {
        if (++counter > 512) return -1;
        long best = -1;
        for (;;) {
            if (s->accepting) {
                if (s->lazy) {
                    --counter;
                    return p - t;
                }
                best = p - t;
            }
            const Transition* chosen = nullptr;
            long a = -1;
            bool decided = false;
            for (const Transition* tr = s->transitions; tr; tr = tr->next) {
                if (!Test(*tr->cls, p)) continue;
                if (!chosen) {
                    chosen = tr;
                    continue;
                }
                if (a < 0) a = Walk(p + Adv(chosen), chosen->target);
                if (a < 0) {
                    chosen = tr;
                    continue;
                }
                long b = Walk(p + Adv(tr), tr->target);
                if ((!s->lazy && b > a) || (s->lazy && b >= 0 && b <= a)) {
                    chosen = tr;
                    a = b;
                }
                decided = true;
            }
            if (a >= 0 && (best < 0 || (s->lazy && a < best) || (!s->lazy && a > best))) best = a;
            if (decided || !chosen) {
                --counter;
                return best;
            }
            p += Adv(chosen);
            s = chosen->target;
        }
    }
};

std::string ReferenceFind(const HRegex& re, const std::string& text, int cs) {
    const Automaton& a = HRegexTestAccess::Dfa(re);
    if (text.empty()) return "none";
    ReferenceWalk w{text.c_str(), cs != 0};
    for (const char* s = text.c_str();; ++s) {
        long e = w.Walk(s, a.dfaStart);
        if (e >= 0) {
            return "[" + std::to_string(s - text.c_str()) + "," + std::to_string(e) + ")";
        }
        if (!*s) return "none";
    }
}

// Random patterns over a small alphabet with many overlapping classes; no
// anchor sits under a repetition (an anchor cycle is ended by the matcher's
// own rule, which the literal walk does not have).
class PatternGen {
public:
    explicit PatternGen(unsigned seed, bool anchors, bool lazy)
        : rng_(seed), anchors_(anchors), lazy_(lazy) {}

    std::string Pattern() {
        std::string p = Alternation(0);
        if (anchors_ && Pick(4) == 0) p = (Pick(2) ? "^" : "\\b") + p;
        if (anchors_ && Pick(4) == 0) p += (Pick(2) ? "$" : "\\b");
        return p;
    }
    std::string Text() {
        std::string t;
        size_t n = 1 + Pick(12);
        for (size_t i = 0; i < n; ++i) t += "abcd A"[Pick(anchors_ ? 6 : 4)];
        return t;
    }
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

private:
    std::string Alternation(int depth) {
        std::string p = Concatenation(depth);
        while (Pick(3) == 0) p += "|" + Concatenation(depth);
        return p;
    }
    std::string Concatenation(int depth) {
        std::string p;
        unsigned n = 1 + Pick(3);
        for (unsigned i = 0; i < n; ++i) p += Quantified(depth);
        return p;
    }
    std::string Quantified(int depth) {
        std::string atom;
        static const char* kAtoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[a-c]", "[bc]"};
        if (depth < 2 && Pick(4) == 0) {
            atom = "(" + Alternation(depth + 1) + ")";
        } else {
            atom = kAtoms[Pick(8)];
        }
        static const char* kQuantifiers[] = {"", "", "*", "+", "?", "{1,2}", "{2}", "{0,2}"};
        std::string q = kQuantifiers[Pick(8)];
        if (lazy_ && !q.empty() && Pick(3) == 0) q += "?";
        return atom + q;
    }

    std::mt19937 rng_;
    bool anchors_;
    bool lazy_;
};

TEST(HRegexDifferential, CachedMatcherAgreesWithLiteralWalk) {
    PatternGen gen(20240611, /*anchors=*/true, /*lazy=*/true);
    for (int i = 0; i < 1500; ++i) {
        std::string pattern = gen.Pattern();
        HRegex re;
        ASSERT_TRUE(re.Compile(pattern.c_str())) << pattern;
        for (int j = 0; j < 6; ++j) {
            std::string text = gen.Text();
            int cs = static_cast<int>(gen.Pick(2));
            ASSERT_EQ(Find(re, text, cs), ReferenceFind(re, text, cs))
                << "pattern " << pattern << " text " << text << " cs " << cs;
        }
    }
}

// Against glibc's POSIX matcher (leftmost-longest): for patterns without
// anchors or lazy quantifiers, our match is the longest match anchored at the
// first start position where that match is non-empty.
//
// Where the engine deliberately differs from a POSIX or RE2 matcher, and so
// is not compared here:
// - empty matches: the DFA start state never accepts, so a pattern matching
//   only the empty string at a position does not match there (a* on "b" finds
//   nothing), while POSIX reports the empty match at 0;
// - the depth limit: past 512 nested recursions over overlapping transitions
//   an attempt gives up, which can lose or shorten a match on long texts;
// - '.' never matches '\n' and byte classes never match the NUL;
// - lazy quantifiers and anchors follow the DFA walk (see the tables above).
std::string PosixFind(const std::string& pattern, const std::string& text) {
    regex_t re;
    std::string anchored = "^(" + pattern + ")";
    if (regcomp(&re, anchored.c_str(), REG_EXTENDED) != 0) return "posix-error";
    std::string result = "none";
    for (size_t s = 0; s < text.size(); ++s) {
        regmatch_t m[1];
        if (regexec(&re, text.c_str() + s, 1, m, 0) == 0 && m[0].rm_eo > 0) {
            result = "[" + std::to_string(s) + "," + std::to_string(s + m[0].rm_eo) + ")";
            break;
        }
    }
    regfree(&re);
    return result;
}

TEST(HRegexDifferential, LongestMatchAgreesWithPosix) {
    PatternGen gen(77, /*anchors=*/false, /*lazy=*/false);
    for (int i = 0; i < 1500; ++i) {
        std::string pattern = gen.Pattern();
        HRegex re;
        ASSERT_TRUE(re.Compile(pattern.c_str())) << pattern;
        for (int j = 0; j < 6; ++j) {
            std::string text = gen.Text();
            ASSERT_EQ(Find(re, text), PosixFind(pattern, text))
                << "pattern " << pattern << " text " << text;
        }
    }
}

}  // namespace

namespace {

// Overlaps whose second branch dies at once: the literal walk stays linear
// but recurses once per repetition, so long texts cross the depth limit of
// 512. The cached matcher must give up exactly where the literal walk does.
TEST(HRegexDifferential, DepthLimitGiveUpIsKept) {
    const char* patterns[] = {"(ab|[a-z]c)*d", "([a-z]c|ab)*d", "(ab|[a-z]c)*", "(ab|[a-z]c)+?d",
                              "x(ab|[a-z]c)*(ab|[a-z]c)*?d"};
    const char* tails[] = {"d", "", "ac", "acd", "ad"};
    for (const char* pattern : patterns) {
        HRegex re;
        ASSERT_TRUE(re.Compile(pattern));
        for (int k : {10, 255, 256, 257, 300, 511, 512, 513, 700}) {
            for (const char* tail : tails) {
                std::string text = "x";
                for (int i = 0; i < k; ++i) text += "ab";
                text += tail;
                ASSERT_EQ(Find(re, text), ReferenceFind(re, text, 1))
                    << pattern << " k=" << k << " tail " << tail;
            }
        }
    }
    // After an attempt has given up, the counter stays raised: a later start
    // position fails too, even one whose walk needs no recursion at all.
    {
        HRegex re;
        ASSERT_TRUE(re.Compile("(ab|[a-z]c)*d|Z"));
        for (int k : {511, 512, 700}) {
            std::string text = "x";
            for (int i = 0; i < k; ++i) text += "ab";
            text += "Z";
            ASSERT_EQ(Find(re, text), ReferenceFind(re, text, 1)) << "k=" << k;
        }
    }
    // Long counts walk through more states than the matcher keeps byte
    // tables for; the outcome stays that of the literal walk.
    {
        HRegex re;
        ASSERT_TRUE(re.Compile("([a-c]|a){1,5000}d|[a-c]{4500,}e"));
        struct Case {
            int k;
            const char* tail;
        } cases[] = {{600, "d"}, {600, "b"}, {4600, "d"}, {4600, "E"}, {5200, "d"}, {5200, "e"}};
        for (const Case& c : cases) {
            std::string text = "x" + std::string(static_cast<size_t>(c.k), 'b') + c.tail;
            ASSERT_EQ(Find(re, text), ReferenceFind(re, text, 1)) << "k=" << c.k << c.tail;
            ASSERT_EQ(Find(re, text, 0), ReferenceFind(re, text, 0)) << "k=" << c.k << c.tail;
        }
    }
    // One recursion per "ab": 511 still fit under the limit, 512 give up.
    HRegex re;
    ASSERT_TRUE(re.Compile("(ab|[a-z]c)*d"));
    std::string text = "x";
    for (int i = 0; i < 511; ++i) text += "ab";
    EXPECT_EQ(Find(re, text + "d"), "[1,1024)");
    EXPECT_EQ(Find(re, text + "abd"), "none");
}

}  // namespace
