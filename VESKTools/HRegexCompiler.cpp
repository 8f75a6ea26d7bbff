// Pattern compiler of HRegex: recursive-descent parser to a parse tree with
// shared subtrees, Thompson construction of the NFA, subset construction of
// the DFA. Every walk over outside data either has a named depth limit or an
// explicit stack, and every structure a pattern can grow has a size limit.

#include <bit>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "VESKTools/HException.h"
#include "VESKTools/HRegex.h"
#include "VESKTools/internal/HRegexInt.h"

// Syntax errors and refused patterns: code 1001 at the place in the pattern.
#define REGEX_SYNTAX_ERROR(pos) throw HRegexException(__FILE__, __LINE__, 1001, (pos))

namespace hregex_internal {

// Turns a pattern string into a matching automaton in three passes that share one Automaton
// object, which owns what they build. The parser reads the text once, left to right, and returns a
// tree whose leaves hold character classes; the NFA builder turns that tree into numbered states
// joined by labelled or empty edges; the DFA builder groups those states into sets and links the
// sets by transitions. Each pass needs the finished result of the one before, and edges and
// transitions keep pointers to classes inside the tree. A bad pattern or an exceeded limit leaves
// by exception, with the automaton partly built.
void ThrowBadAlloc(const char* file, int line) { throw HBadAllocException(file, line); }

// ---------------------------------------------------------------- classes

void CharClass::ToSet() {
    // Only the byte and unset forms have their bits cleared. A class that is already a set, or an
    // anchor that carries the word set, keeps its bits.
    if (kind == kClassByte) {
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
        SetBit(byte);
    } else if (kind == kClassUnset) {
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
    }
    kind = kClassSet;
}

// The first byte keeps the compact byte form; a second call converts to a set, even for the same
// byte. So "[a]" equals a plain "a" under SameAs, while "[aa]" is a set with one bit and does not.
void CharClass::AddByte(unsigned char c) {
    if (kind == kClassUnset) {
        kind = kClassByte;
        byte = c;
        return;
    }
    ToSet();
    SetBit(c);
}

void CharClass::AddRange(unsigned char lo, unsigned char hi) {
    ToSet();
    // The counter is wider than a byte so that hi = 255 ends the loop; an unsigned char would wrap
    // to 0 and never exceed hi.
    for (unsigned c = lo; c <= hi; ++c) SetBit(static_cast<unsigned char>(c));
}

// Reads only the bits of the argument, not its byte field, so the argument must already be in set
// form. The callers here pass sets made by MakeSet.
void CharClass::AddSet(const CharClass& set) {
    ToSet();
    for (int i = 0; i < 4; ++i) bits[i] |= set.bits[i];
}

// Flips the stored bits and also toggles the flag, so the bits always give the final membership.
// SameAs compares the flag, so a negated class differs from a plain one with identical bits.
void CharClass::Negate() {
    ToSet();
    for (uint64_t& word : bits) word = ~word;
    negated = !negated;
}

bool CharClass::SameAs(const CharClass& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case kClassByte:
            return byte == other.byte;
        case kClassSet:
            return negated == other.negated && std::memcmp(bits, other.bits, sizeof bits) == 0;
        // Word anchors carry the word set in their bits, so the bits take part in the comparison;
        // the anchors that reach the default branch are equal by kind alone.
        case kClassWordBoundary:
        case kClassNotWordBoundary:
        case kClassWordStart:
        case kClassWordEnd:
            return std::memcmp(bits, other.bits, sizeof bits) == 0;
        default:
            return true;
    }
}

// Must give equal values for classes that SameAs calls equal, because the DFA builder looks
// classes up by this hash first. The negated flag is left out, which only causes collisions that
// SameAs then separates.
uint64_t CharClass::Hash() const {
    uint64_t h = kind * 0x9E3779B97F4A7C15ULL;
    switch (kind) {
        case kClassByte:
            return h ^ (byte + 1) * 0xC2B2AE3D27D4EB4FULL;
        case kClassSet:
        case kClassWordBoundary:
        case kClassNotWordBoundary:
        case kClassWordStart:
        case kClassWordEnd:
            for (uint64_t word : bits) h = (h ^ word) * 0x100000001B3ULL + (h >> 29);
            return h;
        default:
            return h;
    }
}

// ---------------------------------------------------------------- state sets

bool StateSet::Contains(uint32_t state) const {
    // Counts on blocks sorted by ascending base, each covering 64 states, so the walk can stop at
    // the first base above the state. State 130 is bit 2 of the block with base 128.
    if (count == 0 || state < lowest || state > highest) return false;
    for (const SetBlock* b = first; b != nullptr && b->base <= state; b = b->next) {
        if (state - b->base < 64) return (b->bits >> (state - b->base)) & 1;
    }
    return false;
}

// Compares the cheap summary values before the block lists. Equal sets have equal lists because
// FindOrCreate stores blocks in ascending order and skips empty words.
bool StateSet::SameAs(const StateSet& other) const {
    if (count != other.count || hash != other.hash || lowest != other.lowest ||
        highest != other.highest)
        return false;
    const SetBlock* a = first;
    const SetBlock* b = other.first;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->base != b->base || a->bits != b->bits) return false;
    }
    return a == nullptr && b == nullptr;
}

namespace {

CharClass MakeSet(std::initializer_list<std::pair<unsigned char, unsigned char>> ranges) {
    CharClass cls;
    // Set before the first AddRange, so ToSet does not clear the bits; this relies on a fresh
    // CharClass starting with none set. It also makes an empty list of ranges a proper set.
    cls.kind = kClassSet;
    for (auto [lo, hi] : ranges) cls.AddRange(lo, hi);
    return cls;
}

// Built on first use and kept for the life of the program. Callers that need a variant copy it
// first, as the escapes \W and \b do.
const CharClass& WordSet() {
    static const CharClass set = MakeSet({{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}});
    return set;
}

struct PosixClass {
    const char* name;  // as written, "[:alpha:]"
    CharClass set;
};

const std::vector<PosixClass>& PosixClasses() {
    static const std::vector<PosixClass> classes = {
        {"[:alnum:]", MakeSet({{'a', 'z'}, {'A', 'Z'}, {'0', '9'}})},
        {"[:alpha:]", MakeSet({{'a', 'z'}, {'A', 'Z'}})},
        {"[:ascii:]", MakeSet({{0x00, 0x7F}})},
        {"[:blank:]", MakeSet({{'\t', '\t'}, {' ', ' '}})},
        {"[:cntrl:]", MakeSet({{0x00, 0x1F}, {0x7F, 0x7F}})},
        {"[:digit:]", MakeSet({{'0', '9'}})},
        {"[:graph:]", MakeSet({{0x21, 0x7E}})},
        {"[:lower:]", MakeSet({{'a', 'z'}})},
        {"[:print:]", MakeSet({{0x20, 0x7E}})},
        {"[:punct:]", MakeSet({{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}})},
        {"[:space:]", MakeSet({{0x09, 0x0D}, {' ', ' '}})},
        {"[:upper:]", MakeSet({{'A', 'Z'}})},
        {"[:xdigit:]", MakeSet({{'0', '9'}, {'A', 'F'}, {'a', 'f'}})},
        {"[:word:]", WordSet()},
    };
    return classes;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Value of a hex digit; any other byte counts as its value minus '0'.
int HexValue(unsigned char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return static_cast<int>(c) - '0';
}

// The terminating NUL counts as an end, which keeps the parser from stepping past the pattern. The
// character itself is not consumed: '|' is left to Alternation, ')' to Atom or, if unmatched, to
// ParsePattern.
bool EndsConcatenation(char c) { return c == '\0' || c == '|' || c == ')'; }

// ---------------------------------------------------------------- parser

class Parser {
public:
    // Keeps the pointer without copying the text, so the pattern must stay valid and
    // NUL-terminated while parsing.
    Parser(Automaton& a, const char* pattern) : a_(a), cur_(pattern) {}

    // Pattern: an alternation followed by the end of the pattern.
    Node* ParsePattern() {
        Node* tree = Alternation();
        if (*cur_ != '\0') REGEX_SYNTAX_ERROR(cur_);  // text after the pattern, e.g. ')'
        return tree;
    }

private:
    // AtomEscape treats the last two kinds alike, but Bracket does not: a byte escape may start a
    // range and a control escape may not, so "[\x0A-z]" parses and "[\n-z]" is an error.
    enum EscapeKind { kEscapeSet, kEscapeControl, kEscapeByte };

    Node* NewNode(uint16_t kind, Node* left = nullptr, Node* right = nullptr) {
        // Quantifiers and counts can create many nodes from a few characters, so the limit is
        // checked here, on the one path that creates them. The reported place is wherever the
        // parser stood when it ran out.
        if (a_.nodes.Size() >= HRegex::kMaxParseNodes) REGEX_SYNTAX_ERROR(cur_);
        Node* node = a_.nodes.New();
        node->kind = kind;
        node->left = left;
        node->right = right;
        return node;
    }

    // Groups to the left, so "a|b|c" becomes ((a|b)|c). The loop means a long list of alternatives
    // adds no recursion depth.
    Node* Alternation() {
        Node* left = Concatenation();
        while (*cur_ == '|') {
            ++cur_;
            Node* right = Concatenation();
            left = NewNode(kNodeAlternation, left, right);
        }
        return left;
    }

    Node* Concatenation() {
        // An empty branch gets a node of its own, so "a|", "()" and the empty pattern all parse.
        if (EndsConcatenation(*cur_)) return NewNode(kNodeEmpty);
        Node* left = Quantified();
        while (!EndsConcatenation(*cur_)) left = NewNode(kNodeConcatenation, left, Quantified());
        return left;
    }

    // Takes at most one quantifier and an optional '?' after it. A further quantifier is left for
    // the next Atom call, which rejects it, so "a**" is an error.
    Node* Quantified() {
        Node* x = Atom();
        Node* result;
        switch (*cur_) {
            case '*':
                ++cur_;
                result = NewNode(kNodeStar, x);
                break;
            case '+':
                ++cur_;
                // The same node x is used twice, as x followed by x*, so the tree is really a
                // graph with shared parts. The NFA builder visits x once for each use and gives
                // each visit its own states.
                result = NewNode(kNodeConcatenation, x, NewNode(kNodeStar, x));
                break;
            case '?':
                ++cur_;
                result = NewNode(kNodeAlternation, NewNode(kNodeEmpty), x);
                break;
            case '{':
                result = Counted(x);
                break;
            default:
                return x;
        }
        if (*cur_ == '?') {
            ++cur_;
            // Marks the whole subtree and not just the quantifier, so in "(a*b)+?" the inner star
            // becomes lazy as well.
            MarkLazy(result);
        }
        return result;
    }

    Node* Atom() {
        const char* at = cur_;
        switch (*cur_) {
            case '(': {
                // Each open parenthesis adds a round of recursion through Alternation, so this
                // count bounds the machine stack. It drops again at the ')', so "(a)(b)" reaches
                // depth 1, not 2.
                if (++depth_ > HRegex::kMaxNestingDepth) REGEX_SYNTAX_ERROR(at);
                ++cur_;
                Node* inner = Alternation();
                if (*cur_ != ')') REGEX_SYNTAX_ERROR(cur_);  // missing ')'
                ++cur_;
                --depth_;
                return inner;
            }
            case '*':
            case '+':
            case '?':
            case '{':
            case '}':
                REGEX_SYNTAX_ERROR(at);  // quantifier where an atom is expected
            default:
                break;
        }
        Node* leaf = NewNode(kNodeLeaf);
        CharClass& cls = leaf->cls;
        // Concatenation calls down to here only when the next character is not NUL, '|' or ')', so
        // this step cannot pass the end of the pattern. A lone ']' has no case below and is taken
        // literally.
        unsigned char c = static_cast<unsigned char>(*cur_++);
        switch (c) {
            case '.':
                cls.AddByte('\n');
                cls.Negate();
                break;
            case '^':
                cls.kind = kClassLineStart;
                break;
            case '$':
                cls.kind = kClassLineEnd;
                break;
            case '[':
                // Bracket expects to start on the '[' because it first tries to read a whole
                // "[:name:]" there.
                --cur_;
                Bracket(cls);
                break;
            case '\\':
                AtomEscape(cls);
                break;
            default:
                cls.AddByte(c);
                break;
        }
        return leaf;
    }

    void AtomEscape(CharClass& cls) {
        uint8_t anchor = kClassUnset;
        switch (*cur_) {
            case 'b':
                anchor = kClassWordBoundary;
                break;
            case 'B':
                anchor = kClassNotWordBoundary;
                break;
            case '<':
            case 'm':
                anchor = kClassWordStart;
                break;
            case '>':
            case 'M':
                anchor = kClassWordEnd;
                break;
            case 'A':
                anchor = kClassTextStart;
                break;
            case 'Z':
                anchor = kClassTextEnd;
                break;
            default:
                break;
        }
        if (anchor != kClassUnset) {
            ++cur_;
            // Relies on the order of the kind values: those up to kClassWordEnd need the word set
            // in their bits, the text anchors above it start from an empty class. The kind is
            // written afterwards because the copy overwrites it.
            cls = anchor <= kClassWordEnd ? WordSet() : CharClass();
            cls.kind = anchor;
            return;
        }
        CharClass set;
        unsigned char byte = 0;
        if (Escape(set, byte) == kEscapeSet) {
            cls = set;
        } else {
            cls.AddByte(byte);
        }
    }

    // Reads the escape after a backslash (cur_ on the byte after it).
    EscapeKind Escape(CharClass& set, unsigned char& byte) {
        const char* at = cur_;
        unsigned char c = static_cast<unsigned char>(*cur_);
        // Checked before the step forward, so cur_ never moves past the NUL. The error points at
        // the backslash itself.
        if (c == '\0') REGEX_SYNTAX_ERROR(at - 1);  // trailing backslash
        ++cur_;
        switch (c) {
            case 'd':
                set = MakeSet({{'0', '9'}});
                return kEscapeSet;
            case 's':
                set = MakeSet({{0x09, 0x0D}, {' ', ' '}});
                return kEscapeSet;
            case 'w':
                set = WordSet();
                return kEscapeSet;
            case 'D':
                set = MakeSet({{'0', '9'}});
                set.Negate();
                return kEscapeSet;
            case 'S':
                set = MakeSet({{0x09, 0x0D}, {' ', ' '}});
                set.Negate();
                return kEscapeSet;
            case 'W':
                set = WordSet();
                set.Negate();
                return kEscapeSet;
            case 'a':
                byte = 0x07;
                return kEscapeControl;
            case 'e':
                byte = 0x1B;
                return kEscapeControl;
            case 'f':
                byte = 0x0C;
                return kEscapeControl;
            case 'n':
                byte = 0x0A;
                return kEscapeControl;
            case 'r':
                byte = 0x0D;
                return kEscapeControl;
            case 't':
                byte = 0x09;
                return kEscapeControl;
            case 'v':
                byte = 0x0B;
                return kEscapeControl;
            case 'x':
                byte = HexEscape();
                return kEscapeByte;
            default:
                break;
        }
        // The digit already read is part of the number, so the position goes back by one before
        // OctalEscape. Letters without a case above stand for themselves, and since anchors are
        // handled only in AtomEscape, "[\b]" contains the letter b.
        if (IsOctal(static_cast<char>(c))) {
            --cur_;
            byte = OctalEscape();
            return kEscapeByte;
        }
        byte = c;
        return kEscapeByte;
    }

    // Two digits after 'x'; a digit that is not hex counts as its byte - '0'.
    // The two digits must not run into the end of the pattern: reading past
    // the terminating NUL would read outside the pattern.
    unsigned char HexEscape() {
        // The second character is read only if the first is not NUL, so the test itself stays
        // inside the pattern.
        if (cur_[0] == '\0' || cur_[1] == '\0') REGEX_SYNTAX_ERROR(cur_);
        int value = HexValue(static_cast<unsigned char>(cur_[0])) * 16 +
                    HexValue(static_cast<unsigned char>(cur_[1]));
        cur_ += 2;
        // Digits that are not hex can push the value out of range, or below zero, and the mask
        // brings it back to one byte: "\xg1" gives 55 * 16 + 1 = 881, which becomes 113, the
        // letter q.
        return static_cast<unsigned char>(value & 0xFF);
    }

    // One to three octal digits (cur_ on the first), value modulo 256.
    unsigned char OctalEscape() {
        int value = 0;
        // Stops early at a non-octal character, so "\18" is byte 1 followed by a literal 8. "\101"
        // gives 65, and "\777" gives 511, cut to 255.
        for (int i = 0; i < 3 && IsOctal(*cur_); ++i) value = value * 8 + (*cur_++ - '0');
        return static_cast<unsigned char>(value & 0xFF);
    }

    // cur_ on a '['; when it starts a known "[:name:]", adds the class and
    // moves past it.
    bool ReadPosixClass(CharClass& cls) {
        if (cur_[1] != ':') return false;
        for (const PosixClass& posix : PosixClasses()) {
            size_t len = std::strlen(posix.name);
            // Compares with the closing ":]" included, so no name can match as the prefix of
            // another. On an unknown name cur_ has not moved, and the caller reads the '[' as an
            // ordinary character.
            if (std::strncmp(cur_, posix.name, len) == 0) {
                cls.AddSet(posix.set);
                cur_ += len;
                return true;
            }
        }
        return false;
    }

    // Bracket expression, cur_ on the '['.
    void Bracket(CharClass& cls) {
        if (ReadPosixClass(cls)) return;  // "[:digit:]" without outer brackets
        ++cur_;
        bool negate = false;
        if (*cur_ == '^') {
            negate = true;
            ++cur_;
        }
        bool first = true;
        // The first member is read even when it is ']', so "[]a]" contains ']' and 'a', and "[]"
        // alone runs on to the missing-bracket error.
        while (first || *cur_ != ']') {
            if (*cur_ == '\0') REGEX_SYNTAX_ERROR(cur_);  // missing ']'
            const char* memberAt = cur_;
            bool single = true;  // a single byte that may start a range
            bool isByte = true;  // the member is the byte lo
            unsigned char lo = 0;
            // A leading ']' or '-' is taken as a plain byte. It can still start a range, because
            // single stays true.
            if (first && (*cur_ == ']' || *cur_ == '-')) {
                lo = static_cast<unsigned char>(*cur_++);
            } else if (*cur_ == '[' && ReadPosixClass(cls)) {
                single = isByte = false;
            } else if (*cur_ == '\\') {
                ++cur_;
                CharClass set;
                EscapeKind kind = Escape(set, lo);
                if (kind == kEscapeSet) {
                    cls.AddSet(set);
                    single = isByte = false;
                } else if (kind == kEscapeControl) {
                    single = false;
                }
            } else {
                lo = static_cast<unsigned char>(*cur_++);
            }
            first = false;
            // A '-' just before the closing ']' is not a range: in "[a-]" the 'a' is added here
            // and the '-' becomes the next member. Reading cur_[1] is fine because cur_[0] is then
            // known to be '-' and not NUL.
            if (!(cur_[0] == '-' && cur_[1] != ']')) {
                if (isByte) cls.AddByte(lo);
                continue;
            }
            // Rejects forms such as "[\d-z]", where the left side is a whole class. Without this
            // check lo would be used although it was never set to a meaningful byte.
            if (!single) REGEX_SYNTAX_ERROR(memberAt);  // range without a single-byte start
            ++cur_;
            unsigned char hi = RangeEnd();
            if (hi < lo) REGEX_SYNTAX_ERROR(memberAt);  // reversed range
            cls.AddRange(lo, hi);
        }
        ++cur_;
        // Done once after all members are in, since members added after the flip would join the
        // complement. "[^a]" therefore contains the newline, which '.' leaves out.
        if (negate) cls.Negate();
    }

    // The end of a range, cur_ after the '-'.
    unsigned char RangeEnd() {
        unsigned char c = static_cast<unsigned char>(*cur_);
        // The '[' is refused so that a class name cannot end a range. To end a range at a bracket,
        // the pattern has to escape it.
        if (c == '\0' || c == '[' || c == ']') REGEX_SYNTAX_ERROR(cur_);
        ++cur_;
        if (c != '\\') return c;
        unsigned char e = static_cast<unsigned char>(*cur_);
        if (e == '\0') REGEX_SYNTAX_ERROR(cur_ - 1);  // trailing backslash
        if (e == 'x') {
            ++cur_;
            return HexEscape();
        }
        if (IsOctal(static_cast<char>(e))) return OctalEscape();
        ++cur_;
        return e;  // any other escaped byte stands for itself
    }

    // A bound of a count: the text [from, to), at most 10 characters, read as
    // a decimal number (non-digits end it; empty is 0); negative is an error.
    long long ReadBound(const char* from, const char* to) {
        // Must come before the copy: 10 characters and the NUL exactly fill the buffer. Ten digits
        // also fit in a long long, so the conversion cannot overflow.
        if (to - from > 10) REGEX_SYNTAX_ERROR(from);
        char text[11];
        std::memcpy(text, from, static_cast<size_t>(to - from));
        text[to - from] = '\0';
        long long value = std::strtoll(text, nullptr, 10);
        if (value < 0) REGEX_SYNTAX_ERROR(from);
        return value;
    }

    // X{m}, X{m,}, X{m,n}, X{,n}, cur_ on the '{'.
    Node* Counted(Node* x) {
        const char* open = cur_;
        const char* p = cur_ + 1;
        const char* q = p;
        while (*q != ',' && *q != '}' && *q != '\0') ++q;
        // Only NUL can end the scan without a ',' or '}', so the later look at q[1] stays within
        // the text.
        if (*q == '\0') REGEX_SYNTAX_ERROR(open);  // unterminated count
        long long m = ReadBound(p, q);
        long long n = -1;  // -1: no upper bound
        if (*q == '}') {
            n = m;
            cur_ = q + 1;
        } else if (q[1] == '}') {
            cur_ = q + 2;
        } else {
            const char* r = q + 1;
            while (*r != '}' && *r != '\0') ++r;
            if (*r == '\0') REGEX_SYNTAX_ERROR(open);  // unterminated count
            n = ReadBound(q + 1, r);
            cur_ = r + 1;
        }
        if (n >= 0 && n < m) REGEX_SYNTAX_ERROR(open);  // reversed bounds
        // Covers "{m}" too, where n equals m. For "{m,}" n is -1 and a huge m is stopped by the
        // node limit inside Copies instead.
        if (n > 65535) REGEX_SYNTAX_ERROR(open);        // upper bound too large
        if (n < 0) {
            Node* star = NewNode(kNodeStar, x);
            if (m == 0) return star;
            return NewNode(kNodeConcatenation, Copies(x, m), star);
        }
        if (m == 0) return Optionals(x, n);
        if (m == n) return Copies(x, m);
        return NewNode(kNodeConcatenation, Copies(x, m), Optionals(x, n - m));
    }

    // m >= 1 copies of x concatenated, left-deep.
    Node* Copies(Node* x, long long m) {
        Node* node = x;
        // Repeats the pointer, not the subtree, so m copies cost m - 1 new nodes: "x{3}" is ((x x)
        // x), and m = 1 returns x itself.
        for (long long i = 1; i < m; ++i) node = NewNode(kNodeConcatenation, node, x);
        return node;
    }

    // n nested optional copies (n = 0 still gives one optional x).
    Node* Optionals(Node* x, long long n) {
        Node* node = NewNode(kNodeAlternation, NewNode(kNodeEmpty), x);
        // Builds from the inside out: for n = 2 the result is empty, or x followed by (empty or
        // x). Nesting means a later copy can be reached only through the earlier ones. Each
        // further copy costs three nodes.
        for (long long i = 1; i < n; ++i) {
            node = NewNode(kNodeAlternation, NewNode(kNodeEmpty),
                           NewNode(kNodeConcatenation, x, node));
        }
        return node;
    }

    // Sets the lazy bit on every node of the subtree. Subtrees are shared,
    // so each node is visited once (stamp), with an explicit stack.
    void MarkLazy(Node* root) {
        // A new stamp makes the marks of earlier calls stale without clearing them. Without marks,
        // nested counts such as "((a{9}){9}){9}?" would walk the shared nodes once per path, and
        // the paths multiply.
        ++stamp_;
        std::vector<Node*> stack{root};
        while (!stack.empty()) {
            Node* node = stack.back();
            stack.pop_back();
            if (node == nullptr || node->mark == stamp_) continue;
            node->mark = stamp_;
            // The lazy bit has to lie outside the low byte, because the NFA builder masks with
            // 0xFF to get the node kind.
            node->kind |= kNodeLazy;
            stack.push_back(node->left);
            stack.push_back(node->right);
        }
    }

    Automaton& a_;
    const char* cur_;
    int depth_ = 0;
    uint32_t stamp_ = 0;
};

// ---------------------------------------------------------------- NFA

class NfaBuilder {
public:
    NfaBuilder(Automaton& a, const char* pattern) : a_(a), pattern_(pattern) {}

    // Build(tree, s, s + 1) on a fresh start and final state. The recursion
    // of the construction runs on an explicit stack in the same order, so a
    // long concatenation cannot exhaust the machine stack.
    void Build(Node* tree) {
        a_.nfaStart = NewState();
        a_.nfaFinal = NewState();
        struct Task {
            Node* node;
            uint32_t from, to;
            uint32_t d, e;  // star epilogue: the loop states
            bool epilogue;
        };
        std::vector<Task> stack{{tree, a_.nfaStart, a_.nfaFinal, 0, 0, false}};
        while (!stack.empty()) {
            Task t = stack.back();
            stack.pop_back();
            // Must be tested before the node is used, since an epilogue task has a null node.
            if (t.epilogue) {
                AddEdge(t.e, t.d, nullptr);
                AddEdge(t.d, t.to, nullptr);
                continue;
            }
            Node* node = t.node;
            uint16_t kind = node->kind;
            // Carries the lazy bit from the tree to the states, where Expand looks for it. Several
            // nodes can begin at the same state, so the flags are merged and not assigned.
            Flags(t.from) |= kind;
            switch (kind & 0xFF) {
                case kNodeEmpty:
                    AddEdge(t.from, t.to, nullptr);
                    break;
                case kNodeLeaf:
                    // The edge points at the class inside the tree node, so the tree must live as
                    // long as the automaton is used.
                    AddEdge(t.from, t.to, &node->cls);
                    break;
                case kNodeAlternation:
                    // Both branches share the same two end states, so no new ones are needed. The
                    // right side is pushed first because the stack hands back the last entry, and
                    // the left must be built first to keep the numbering in recursion order.
                    stack.push_back({node->right, t.from, t.to, 0, 0, false});
                    stack.push_back({node->left, t.from, t.to, 0, 0, false});
                    break;
                case kNodeConcatenation: {
                    uint32_t m = NewState();
                    Flags(m) |= kind;
                    stack.push_back({node->right, m, t.to, 0, 0, false});
                    stack.push_back({node->left, t.from, m, 0, 0, false});
                    break;
                }
                case kNodeStar: {
                    // The loop needs states of its own because from may be shared with another
                    // branch. In "a*|b", looping on from itself would let a 'b' follow an 'a'.
                    // With d, zero passes go from, d, to, and each further pass returns from e to
                    // d.
                    uint32_t d = NewState();
                    uint32_t e = NewState();
                    Flags(d) |= kind;
                    Flags(e) |= kind;
                    AddEdge(t.from, d, nullptr);
                    // Pushed below the body, so it runs only after the body and everything the
                    // body pushes is finished.
                    stack.push_back({nullptr, t.from, t.to, d, e, true});
                    stack.push_back({node->left, d, e, 0, 0, false});
                    break;
                }
                default:
                    throw HRegexException(__FILE__, __LINE__, 1000, nullptr);
            }
        }
    }

private:
    uint32_t NewState() {
        if (a_.nfaStates.Size() >= HRegex::kMaxNfaStates) REGEX_SYNTAX_ERROR(pattern_);
        a_.nfaStates.New();
        return static_cast<uint32_t>(a_.nfaStates.Size() - 1);
    }

    uint32_t& Flags(uint32_t state) { return a_.nfaStates[state].flags; }

    // New edges go at the head of the state's list.
    void AddEdge(uint32_t from, uint32_t to, const CharClass* cls) {
        if (a_.edges.Size() >= HRegex::kMaxNfaEdges) REGEX_SYNTAX_ERROR(pattern_);
        Edge* edge = a_.edges.New();
        edge->cls = cls;
        edge->target = to;
        NfaState& state = a_.nfaStates[from];
        edge->next = state.edges;
        state.edges = edge;
    }

    Automaton& a_;
    const char* pattern_;
};

// ---------------------------------------------------------------- DFA

class DfaBuilder {
public:
    DfaBuilder(Automaton& a, const char* pattern)
        : a_(a), pattern_(pattern), dense_((a.nfaStates.Size() + 63) / 64, 0) {
        // The number of buckets must stay a power of two, since buckets are picked by masking the
        // hash. Rehash multiplies by four and so keeps that.
        a_.dfaBuckets.assign(64, nullptr);
    }

    void Build() {
        seeds_.assign(1, a_.nfaStart);
        Closure();
        // The start state is made non-accepting even if its set holds the final state. No later
        // set can be mistaken for it, because no edge leads back to nfaStart and so only this set
        // contains it.
        a_.dfaStart = FindOrCreate(true);
        // Serves as the work list: Expand appends new states, and the size is read again on each
        // turn, so the loop ends when no new set turns up. Expand holds a reference while the pool
        // grows, so the pool must not move its elements.
        for (size_t i = 0; i < a_.dfaStates.Size(); ++i) Expand(a_.dfaStates[i]);
    }

private:
    // Limits total effort, not just size: a pattern may produce few distinct sets and still need
    // long closures to find them again. The units are states and labelled edges visited.
    void Charge(uint64_t units) {
        work_ += units;
        if (work_ > HRegex::kMaxSubsetWork) REGEX_SYNTAX_ERROR(pattern_);
    }

    bool InDense(uint32_t s) const { return (dense_[s >> 6] >> (s & 63)) & 1; }
    // Call only for a state not yet in the set, or the count goes wrong and the state is walked
    // twice. The first state sets both bounds, so values left from the previous set do no harm.
    void AddDense(uint32_t s) {
        dense_[s >> 6] |= uint64_t{1} << (s & 63);
        if (count_ == 0 || s < lowest_) lowest_ = s;
        if (count_ == 0 || s > highest_) highest_ = s;
        ++count_;
        stack_.push_back(s);
    }

    // Epsilon closure of seeds_ into the dense scratch set (explicit stack).
    void Closure() {
        count_ = 0;
        for (uint32_t s : seeds_) {
            if (!InDense(s)) AddDense(s);
        }
        while (!stack_.empty()) {
            uint32_t s = stack_.back();
            stack_.pop_back();
            Charge(1);
            for (const Edge* e = a_.nfaStates[s].edges; e != nullptr; e = e->next) {
                // Only unlabelled edges are followed. Anchors have a class, so they stay behind as
                // transitions of the DFA and are not resolved here.
                if (e->cls == nullptr && !InDense(e->target)) AddDense(e->target);
            }
        }
        hash_ = 0x84222325CBF29CE4ULL;
        if (count_ == 0) return;
        // Hashes the finished bits in ascending order, so the order in which states were found
        // does not matter. Mixing in the word index separates equal bit patterns at different
        // positions.
        for (uint32_t w = lowest_ >> 6; w <= highest_ >> 6; ++w) {
            if (dense_[w] != 0)
                hash_ = (hash_ ^ (dense_[w] + w * 0x9E3779B97F4A7C15ULL)) * 0x100000001B3ULL;
        }
    }

    // Clears just the words between the current bounds, so it must run before the next Closure
    // replaces them.
    void ClearDense() {
        if (count_ == 0) return;
        for (uint32_t w = lowest_ >> 6; w <= highest_ >> 6; ++w) dense_[w] = 0;
    }

    bool SameAsDense(const StateSet& set) const {
        if (set.count != count_ || set.hash != hash_ || set.lowest != lowest_ ||
            set.highest != highest_)
            return false;
        for (const SetBlock* b = set.first; b != nullptr; b = b->next) {
            if (dense_[b->base >> 6] != b->bits) return false;
        }
        return true;  // equal counts: no member of the dense set is missing
    }

    // The DFA state of the set in the dense scratch, found by the hash of
    // the set or created. Clears the scratch.
    DfaState* FindOrCreate(bool isStart) {
        size_t bucket = hash_ & (a_.dfaBuckets.size() - 1);
        for (DfaState* d = a_.dfaBuckets[bucket]; d != nullptr; d = d->hashNext) {
            if (SameAsDense(d->set)) {
                // Both ways of returning leave the scratch empty: here in one go, and below word
                // by word as the blocks are copied out.
                ClearDense();
                return d;
            }
        }
        if (a_.dfaStates.Size() >= HRegex::kMaxDfaStates) REGEX_SYNTAX_ERROR(pattern_);
        DfaState* d = a_.dfaStates.New();
        d->id = static_cast<uint32_t>(a_.dfaStates.Size() - 1);
        StateSet& set = d->set;
        set.count = count_;
        set.lowest = lowest_;
        set.highest = highest_;
        set.hash = hash_;
        SetBlock** tail = &set.first;
        if (count_ != 0) {
            // Going upward and appending at the tail gives the ascending block order that
            // StateSet::Contains needs to stop early.
            for (uint32_t w = lowest_ >> 6; w <= highest_ >> 6; ++w) {
                if (dense_[w] == 0) continue;
                if (a_.sets.Size() >= HRegex::kMaxDfaSetBlocks) REGEX_SYNTAX_ERROR(pattern_);
                SetBlock* b = a_.sets.New();
                b->base = w << 6;
                b->bits = dense_[w];
                *tail = b;
                tail = &b->next;
                dense_[w] = 0;
            }
        }
        // The start state never accepts: a match follows at least one transition.
        d->accepting = !isStart && set.Contains(a_.nfaFinal);
        d->hashNext = a_.dfaBuckets[bucket];
        a_.dfaBuckets[bucket] = d;
        // With 64 buckets the 65th state triggers growth to 256. The new state is already in the
        // pool, so Rehash links it again along with the others.
        if (a_.dfaStates.Size() > a_.dfaBuckets.size()) Rehash();
        return d;
    }

    void Rehash() {
        std::vector<DfaState*> buckets(a_.dfaBuckets.size() * 4, nullptr);
        for (size_t i = 0; i < a_.dfaStates.Size(); ++i) {
            DfaState& d = a_.dfaStates[i];
            // Uses the hash saved in the set, so nothing is recomputed, and each hashNext is
            // overwritten as the chains are rebuilt.
            size_t bucket = d.set.hash & (buckets.size() - 1);
            d.hashNext = buckets[bucket];
            buckets[bucket] = &d;
        }
        a_.dfaBuckets.swap(buckets);
    }

    // Marks d and adds its transitions: the labelled edges of its NFA states
    // (lowest state first) grouped by class, one transition per class, each
    // added at the head of d's list.
    void Expand(DfaState& d) {
        d.marked = true;
        MoveEntry* head = nullptr;
        MoveEntry** tail = &head;
        groups_.clear();
        size_t used = 0;
        for (const SetBlock* b = d.set.first; b != nullptr; b = b->next) {
            // Clearing the lowest set bit on each turn visits only the members: bits 10100 give
            // offsets 2 and then 4.
            for (uint64_t bits = b->bits; bits != 0; bits &= bits - 1) {
                uint32_t s = b->base + static_cast<uint32_t>(std::countr_zero(bits));
                const NfaState& state = a_.nfaStates[s];
                Charge(1);
                if (state.flags & kNodeLazy) d.lazy = true;
                for (const Edge* e = state.edges; e != nullptr; e = e->next) {
                    if (e->cls == nullptr) continue;
                    Charge(1);
                    MoveEntry* move = nullptr;
                    // The hash only narrows the search and SameAs decides. Classes that overlap
                    // without being equal stay separate, so for "a|[a-c]" the start state has two
                    // transitions that both cover 'a'.
                    auto range = groups_.equal_range(e->cls->Hash());
                    for (auto it = range.first; it != range.second; ++it) {
                        if (it->second->cls->SameAs(*e->cls)) {
                            move = it->second;
                            break;
                        }
                    }
                    if (move == nullptr) {
                        move = a_.moves.New();
                        move->cls = e->cls;
                        // An index and not a pointer, because growing targets_ may move the inner
                        // vectors.
                        move->targets = static_cast<uint32_t>(used++);
                        if (targets_.size() < used) targets_.emplace_back();
                        // The slot may still hold targets from an earlier DFA state; clearing it
                        // keeps its memory for reuse.
                        targets_[move->targets].clear();
                        *tail = move;
                        tail = &move->next;
                        groups_.emplace(e->cls->Hash(), move);
                    }
                    targets_[move->targets].push_back(e->target);
                }
            }
        }
        for (MoveEntry* move = head; move != nullptr; move = move->next) {
            // Swapping lends the target list to Closure without a copy, and the second swap gives
            // it back. FindOrCreate has to follow directly, as it takes the set, bounds and hash
            // that Closure left in the members.
            seeds_.swap(targets_[move->targets]);
            Closure();
            seeds_.swap(targets_[move->targets]);
            DfaState* target = FindOrCreate(false);
            Transition* t = a_.transitions.New();
            t->cls = move->cls;
            t->target = target;
            t->next = d.transitions;
            d.transitions = t;
            // Records that at least one transition tests a position and takes no byte.
            if (!move->cls->Consumes()) d.hasAnchors = true;
        }
    }

    Automaton& a_;
    const char* pattern_;
    // Scratch set shared by Closure, which fills it, and FindOrCreate, which empties it; count_,
    // lowest_, highest_ and hash_ describe the same set.
    std::vector<uint64_t> dense_;
    std::vector<uint32_t> stack_;
    std::vector<uint32_t> seeds_;
    std::vector<std::vector<uint32_t>> targets_;
    std::unordered_multimap<uint64_t, MoveEntry*> groups_;
    uint32_t count_ = 0, lowest_ = 0, highest_ = 0;
    uint64_t hash_ = 0;
    uint64_t work_ = 0;
};

}  // namespace

void CompilePattern(Automaton& a, const char* pattern) {
    // Clears any earlier result, including one left half built by an exception. Transitions and
    // edges point into the tree, so the tree is released last.
    a.ReleaseDfa();
    a.ReleaseNfa();
    a.ReleaseTree();
    Node* tree = Parser(a, pattern).ParsePattern();
    NfaBuilder(a, pattern).Build(tree);
    DfaBuilder(a, pattern).Build();
}

}  // namespace hregex_internal
