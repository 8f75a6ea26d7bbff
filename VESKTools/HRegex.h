#ifndef VESKTOOLS_HREGEX_H_
#define VESKTOOLS_HREGEX_H_

// The system's own regular-expression engine. A pattern is compiled into a
// deterministic automaton (the whole automaton is built at compile time) and
// matched byte by byte. The engine works on bytes: a Shift_JIS double-byte
// character is two atoms, and case-insensitive matching folds ASCII letters
// only. Groups only group; a match reports its begin and end, nothing more.
//
// One engine belongs to one thread. Syntax errors raise HRegexException
// (code 1001) carrying the place in the pattern where the error was found.

#include <cstdint>
#include <memory>

#include "VESKTools/HString.h"

namespace hregex_internal {
struct Automaton;
struct MatchScratch;
}  // namespace hregex_internal

class HRegex {
public:
    // Limits on what a pattern may ask of the engine. Patterns come from page
    // templates and, through them, from request text, so each bound keeps a
    // hostile pattern to an ordinary error instead of exhausting the machine.

    // Nesting of parentheses: the parser recurses (four calls) per level;
    // 256 levels stay far inside any thread's stack.
    static constexpr int kMaxNestingDepth = 256;
    // Parse-tree nodes: every repetition copy is a node, so an unbounded
    // count such as a{99999999,} is refused here before the automaton.
    static constexpr uint32_t kMaxParseNodes = 400000;
    // NFA states: a counted repetition of a group costs states per copy;
    // 100,000 is far beyond any template pattern and bounds the build.
    static constexpr uint32_t kMaxNfaStates = 100000;
    // NFA edges: an alternation of many bytes under a count costs one edge
    // per byte per copy.
    static constexpr uint32_t kMaxNfaEdges = 400000;
    // DFA states: subset construction can grow exponentially with the NFA
    // (an alternation under a count); the whole DFA is built at compile time.
    // Every count the syntax allows on one atom (up to 65535, one state per
    // copy) stays inside it.
    static constexpr uint32_t kMaxDfaStates = 131072;
    // Subset-construction work (NFA states and edges visited while building
    // the DFA): bounds compile time and the memory of the state sets.
    static constexpr uint64_t kMaxSubsetWork = 30000000;
    // Blocks of 64 NFA states held by the DFA's state sets (24 bytes each):
    // bounds the memory of a DFA whose states stand for large, sparse sets.
    static constexpr uint64_t kMaxDfaSetBlocks = 1000000;
    // Depth of the matcher's recursion over overlapping transitions, shared
    // by all attempts of one search call; past it the attempt gives up.
    static constexpr int kMaxWalkDepth = 512;

    HRegex();
    ~HRegex();
    HRegex(const HRegex&) = delete;
    HRegex& operator=(const HRegex&) = delete;

    // Releases the previous automaton, then parses and compiles pattern.
    // Returns false only for a null pattern. Syntax errors and patterns over
    // the limits above throw HRegexException 1001; the engine then stays
    // uncompiled and every search reports no match.
    bool Compile(const char* pattern);

    // Releases the DFA and clears its start state (the engine no longer matches).
    void Reset();

    // Finds the first match in text, trying the start positions text,
    // text + 1, ... up to and including the terminating NUL. begin and end
    // (each optional) receive the match's first byte and the position after
    // its last byte. caseSensitive 0 folds ASCII letters. False when not
    // compiled or text is null or empty.
    bool Search(const char* text, const char** begin = nullptr, const char** end = nullptr,
                int caseSensitive = 1);

    // As Search with start positions from `from` (inside text, up to its NUL)
    // on; anchors still see text as the text start. A null `from` or one
    // outside text throws HRegexException 1002.
    bool SearchFrom(const char* text, const char* from, const char** begin = nullptr,
                    const char** end = nullptr, int caseSensitive = 1);

    // Compile(pattern), then Search without begin and end.
    bool CompileAndSearch(const char* text, const char* pattern, int caseSensitive = 1);

    // Replaces every match in text by replacement into out (emptied first)
    // and returns the number of matches replaced. An empty match is replaced
    // once and the byte at its position copied; the walk ends at the text's end.
    int ReplaceAll(const char* text, const char* replacement, HString& out, int caseSensitive = 1);

    // Compile(pattern), then ReplaceAll into the engine's result string, which
    // is then copied into text. -1 when Compile returns false; syntax errors
    // propagate as HRegexException.
    int CompileAndReplace(HString& text, const char* pattern, const char* replacement,
                          int caseSensitive = 1);

    // The result string of the last CompileAndReplace.
    const HString& GetResult() const { return m_result; }

    // Compiled and not Reset since.
    bool IsCompiled() const;

private:
    friend struct HRegexTestAccess;  // tests compare the matcher with a reference walk

    bool SearchWith(hregex_internal::MatchScratch& scratch, const char* text, const char* from,
                    const char** begin, const char** end, int caseSensitive);

    std::unique_ptr<hregex_internal::Automaton> m_automaton;
    std::unique_ptr<hregex_internal::MatchScratch> m_scratch;
    bool m_compiled = false;
    HString m_result;
};

#endif  // VESKTOOLS_HREGEX_H_
