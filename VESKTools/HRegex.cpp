// HRegex: the public operations and the matcher, a walk over the DFA.
//
// Where two transitions of a state match the same byte, both continuations
// are walked recursively and the better end wins (greedy: the longest, lazy:
// the first accepting point). The recursion shares one depth counter per
// search call, limited to kMaxWalkDepth; an attempt past it gives up.
//
// Overlapping transitions would make the recursion exponential in the text
// (a pattern such as (a|[a-z])*b over a run of a's), so the outcome of every
// recursive walk from a (position, state) pair is cached for the search call.
// A cached outcome is replayed only where walking again could not reach the
// depth limit (the cache records how deep the walk went), so the results and
// the give-up rule are exactly those of the uncached walk.

#include "VESKTools/HRegex.h"

#include <algorithm>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/internal/HRegexInt.h"

namespace hregex_internal {

// Scratch of the matcher, kept between searches to avoid reallocating.
struct MatchScratch {
    // Per DFA state and case mode, built on first use: for each byte, the
    // target state of the one consuming transition that matches it, -1 when
    // none does, -2 when more than one does.
    std::vector<std::unique_ptr<int32_t[]>> tables;
    std::vector<const int32_t*> tablePointers[2];  // by state id; [0] exact, [1] folding

    struct CacheEntry {
        uint64_t key;
        int64_t end;  // offset of the match end, -1 for none
        uint32_t generation;
        int32_t height;  // how deep the walk went, counting itself
    };
    std::vector<CacheEntry> cache;  // open addressing; entries of older generations are free
    size_t cacheUsed = 0;
    uint32_t generation = 1;  // never 0 once a search runs: free entries carry 0

    struct Frame {
        const char* p;        // the walk's current position
        size_t visitedBegin;  // its states visited at p, in `visited`
        bool tainted;         // its outcome depends on the frames below it
    };
    std::vector<Frame> frames;
    std::vector<const DfaState*> visited;

    // Forgets everything that belongs to the compiled pattern.
    void Clear() {
        tables.clear();
        tablePointers[0].clear();
        tablePointers[1].clear();
        std::vector<CacheEntry>().swap(cache);
        cacheUsed = 0;
        frames.clear();
        visited.clear();
    }

    // Forgets every cached outcome in O(1).
    void NewGeneration() {
        if (++generation == 0) {
            for (CacheEntry& e : cache) e.generation = 0;
            generation = 1;
        }
        cacheUsed = 0;
    }

    CacheEntry* Find(uint64_t key) {
        if (cache.empty()) return nullptr;
        size_t mask = cache.size() - 1;
        for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
            CacheEntry& e = cache[i];
            if (e.generation != generation) return nullptr;
            if (e.key == key) return &e;
        }
    }

    void Insert(uint64_t key, int64_t end, int32_t height) {
        if ((cacheUsed + 1) * 2 > cache.size()) Grow();
        size_t mask = cache.size() - 1;
        for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
            CacheEntry& e = cache[i];
            if (e.generation != generation) {
                e = {key, end, generation, height};
                ++cacheUsed;
                return;
            }
            if (e.key == key) {
                e.end = end;
                e.height = height;
                return;
            }
        }
    }

    void Grow() {
        std::vector<CacheEntry> old;
        old.swap(cache);
        cache.assign(old.empty() ? 1024 : old.size() * 2, CacheEntry{0, 0, 0, 0});
        cacheUsed = 0;
        for (const CacheEntry& e : old) {
            if (e.generation == generation) Insert(e.key, e.end, e.height);
        }
    }

    static size_t Mix(uint64_t key) {
        key ^= key >> 31;
        key *= 0x7FB5D329728EA185ULL;
        key ^= key >> 27;
        return static_cast<size_t>(key);
    }
};

namespace {

// The cache key: the position's offset above the DFA state's id.
constexpr int kStateBits = 20;
// Byte tables kept per engine (1 KiB each).
constexpr size_t kMaxByteTables = 4096;

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Whether a consuming class matches byte c (never the NUL).
inline bool TestByte(const CharClass& cls, unsigned char c, bool caseSensitive) {
    if (c == 0) return false;
    if (cls.kind == kClassByte) {
        return caseSensitive ? c == cls.byte : Fold(c) == Fold(cls.byte);
    }
    if (caseSensitive || !IsAsciiLetter(c)) return cls.Has(c);
    // Without case a set holds a letter when it holds either case; a
    // negated set excludes a letter when it named either case.
    if (cls.negated) return cls.Has(c) && cls.Has(c ^ 0x20);
    return cls.Has(c) || cls.Has(c ^ 0x20);
}

// One search call: the text, the case mode and the shared depth counter.
class Matcher {
public:
    Matcher(const Automaton& a, MatchScratch& scratch, const char* text, bool caseSensitive)
        : a_(a), s_(scratch), t_(text), caseSensitive_(caseSensitive) {
        std::vector<const int32_t*>& tables = s_.tablePointers[caseSensitive ? 0 : 1];
        if (tables.size() < a_.dfaStates.Size()) tables.resize(a_.dfaStates.Size(), nullptr);
        tables_ = tables.data();
    }

    // The byte table of state in this search's case mode.
    const int32_t* Table(const DfaState* state) {
        const int32_t* table = tables_[state->id];
        return table != nullptr ? table : BuildTable(state);
    }

    // For byte c in state: the target of the one consuming transition that
    // matches it, -1 when none does, -2 when more than one does. Tables are
    // kept for at most kMaxByteTables states (a long literal or count walks
    // through one state per byte); past that the transitions are scanned.
    int32_t Next(const DfaState* state, unsigned char c) {
        const int32_t* table = tables_[state->id];
        if (table != nullptr) return table[c];
        if (s_.tables.size() < kMaxByteTables) return BuildTable(state)[c];
        int32_t next = -1;
        for (const Transition* t = state->transitions; t != nullptr; t = t->next) {
            if (!t->cls->Consumes() || !TestByte(*t->cls, c, caseSensitive_)) continue;
            next = next == -1 ? static_cast<int32_t>(t->target->id) : -2;
        }
        return next;
    }

    // The class test at position p.
    bool Test(const CharClass& cls, const char* p) const {
        if (p == nullptr) throw HRegexException(__FILE__, __LINE__, 1002, nullptr);
        unsigned char c = static_cast<unsigned char>(*p);
        switch (cls.kind) {
            case kClassByte:
            case kClassSet:
                return TestByte(cls, c, caseSensitive_);
            case kClassLineStart:
                return p == t_ || (p[-1] == '\n' && c != 0);
            case kClassLineEnd:
                return c == 0 || c == '\n';
            case kClassWordBoundary:
                return WordStart(cls, p) || WordEnd(cls, p);
            case kClassNotWordBoundary:
                return !WordStart(cls, p) && !WordEnd(cls, p);
            case kClassWordStart:
                return WordStart(cls, p);
            case kClassWordEnd:
                return WordEnd(cls, p);
            case kClassTextStart:
                return p == t_;
            case kClassTextEnd:
                return c == 0;
            default:
                return false;
        }
    }

    // The walk from p in state while it meets only states without anchors
    // whose byte takes at most one transition: then it has no recursion and
    // changes nothing, so its outcome equals Walk's. Returns the end offset,
    // -1 for no match, or kNeedFullWalk when a state needs the full walk.
    // Once an earlier attempt of this search call has given up, the counter
    // stays raised and every further attempt must give up too: Walk does that.
    static constexpr int64_t kNeedFullWalk = -2;
    int64_t FastWalk(const char* p, const DfaState* state) {
        if (depth_ >= HRegex::kMaxWalkDepth) return kNeedFullWalk;
        int64_t best = -1;
        for (;;) {
            if (state->accepting) {
                if (state->lazy) return p - t_;
                best = p - t_;
            }
            if (state->hasAnchors) return kNeedFullWalk;
            int32_t next = Next(state, static_cast<unsigned char>(*p));
            if (next == -1) return best;
            if (next < 0) return kNeedFullWalk;
            state = &a_.dfaStates[static_cast<size_t>(next)];
            ++p;
        }
    }

    // The end offset of the match found by walking from p in state, or -1.
    // top: a first attempt from a start position (never cached: the start
    // state is no transition's target, so it is never looked up).
    int64_t Walk(const char* p, const DfaState* state, int32_t* height, bool top) {
        // A cycle of anchor transitions at one position: a state already
        // visited at p by a walk in progress ends this walk. Walks above that
        // one depend on it and are not cached.
        for (size_t i = s_.frames.size(); i-- > 0 && s_.frames[i].p == p;) {
            size_t end =
                i + 1 < s_.frames.size() ? s_.frames[i + 1].visitedBegin : s_.visited.size();
            for (size_t v = s_.frames[i].visitedBegin; v < end; ++v) {
                if (s_.visited[v] != state) continue;
                for (size_t j = i + 1; j < s_.frames.size(); ++j) s_.frames[j].tainted = true;
                *height = 0;
                return -1;
            }
        }
        static_assert(HRegex::kMaxDfaStates <= (1u << kStateBits), "state ids fit the key");
        uint64_t key = (static_cast<uint64_t>(p - t_) << kStateBits) | state->id;
        if (!top) {
            if (const MatchScratch::CacheEntry* e = s_.Find(key)) {
                if (depth_ + e->height <= HRegex::kMaxWalkDepth) {
                    *height = e->height;
                    return e->end;
                }
            }
        }
        if (++depth_ > HRegex::kMaxWalkDepth) {
            // Given up; the counter stays raised for the rest of this search call.
            ++earlyReturns_;
            *height = 1;
            return -1;
        }
        uint64_t earlyBefore = earlyReturns_;
        size_t fi = s_.frames.size();
        s_.frames.push_back({p, s_.visited.size(), false});
        s_.visited.push_back(state);

        int64_t result = Loop(p, state, fi, height);

        bool clean = earlyReturns_ == earlyBefore && !s_.frames[fi].tainted;
        s_.visited.resize(s_.frames[fi].visitedBegin);
        s_.frames.pop_back();
        --depth_;
        if (!top && clean) s_.Insert(key, result, *height);
        return result;
    }

private:
    bool IsWord(const CharClass& cls, unsigned char c) const { return c != 0 && cls.Has(c); }
    bool WordStart(const CharClass& cls, const char* p) const {
        return (p == t_ || !IsWord(cls, static_cast<unsigned char>(p[-1]))) &&
               IsWord(cls, static_cast<unsigned char>(*p));
    }
    bool WordEnd(const CharClass& cls, const char* p) const {
        return p > t_ && IsWord(cls, static_cast<unsigned char>(p[-1])) &&
               !IsWord(cls, static_cast<unsigned char>(*p));
    }

    const int32_t* BuildTable(const DfaState* state) {
        auto table = std::make_unique<int32_t[]>(256);
        std::fill(table.get(), table.get() + 256, -1);
        for (const Transition* t = state->transitions; t != nullptr; t = t->next) {
            if (!t->cls->Consumes()) continue;
            for (int c = 1; c < 256; ++c) {
                if (!TestByte(*t->cls, static_cast<unsigned char>(c), caseSensitive_)) continue;
                table[c] = table[c] == -1 ? static_cast<int32_t>(t->target->id) : -2;
            }
        }
        tables_[state->id] = table.get();
        s_.tables.push_back(std::move(table));
        return tables_[state->id];
    }

    static int Advance(const Transition* t) { return t->cls->Consumes() ? 1 : 0; }

    int64_t Loop(const char* p, const DfaState* state, size_t fi, int32_t* height) {
        int64_t best = -1;
        int32_t deepest = 0;
        for (;;) {
            if (state->accepting) {
                if (state->lazy) {
                    best = p - t_;  // the first accepting point
                    break;
                }
                best = p - t_;
            }
            if (!state->hasAnchors) {
                int32_t next = Next(state, static_cast<unsigned char>(*p));
                if (next == -1) break;  // no transition matches
                if (next >= 0) {        // exactly one: follow it
                    state = &a_.dfaStates[static_cast<size_t>(next)];
                    ++p;
                    Moved(fi, p, state);
                    continue;
                }
            }
            const Transition* chosen = nullptr;
            int64_t a = -1;
            bool decided = false;
            for (const Transition* t = state->transitions; t != nullptr; t = t->next) {
                if (!Test(*t->cls, p)) continue;
                if (chosen == nullptr) {
                    chosen = t;
                    continue;
                }
                int32_t h = 0;
                if (a < 0) {
                    a = Walk(p + Advance(chosen), chosen->target, &h, false);
                    deepest = std::max(deepest, h);
                }
                if (a < 0) {
                    chosen = t;
                    continue;
                }
                int64_t b = Walk(p + Advance(t), t->target, &h, false);
                deepest = std::max(deepest, h);
                if ((!state->lazy && b > a) || (state->lazy && b >= 0 && b <= a)) {
                    chosen = t;
                    a = b;
                }
                decided = true;
            }
            if (a >= 0 && (best < 0 || (state->lazy && a < best) || (!state->lazy && a > best))) {
                best = a;
            }
            if (decided || chosen == nullptr) break;
            const char* next = p + Advance(chosen);
            state = chosen->target;
            if (next == p) {
                // Anchor step: a state seen at this position closes a cycle.
                for (size_t v = s_.frames[fi].visitedBegin; v < s_.visited.size(); ++v) {
                    if (s_.visited[v] == state) {
                        *height = 1 + deepest;
                        return best;
                    }
                }
                s_.visited.push_back(state);
            } else {
                p = next;
                Moved(fi, p, state);
            }
        }
        *height = 1 + deepest;
        return best;
    }

    void Moved(size_t fi, const char* p, const DfaState* state) {
        MatchScratch::Frame& frame = s_.frames[fi];
        frame.p = p;
        s_.visited.resize(frame.visitedBegin);
        s_.visited.push_back(state);
    }

    const Automaton& a_;
    MatchScratch& s_;
    const char* t_;
    bool caseSensitive_;
    const int32_t** tables_ = nullptr;
    int depth_ = 0;
    uint64_t earlyReturns_ = 0;
};

}  // namespace
}  // namespace hregex_internal

using hregex_internal::Automaton;
using hregex_internal::DfaState;
using hregex_internal::Matcher;
using hregex_internal::MatchScratch;

HRegex::HRegex()
    : m_automaton(std::make_unique<Automaton>()), m_scratch(std::make_unique<MatchScratch>()) {}

HRegex::~HRegex() { Reset(); }

bool HRegex::Compile(const char* pattern) {
    m_compiled = false;
    m_scratch->Clear();
    if (pattern == nullptr) {
        Reset();
        return false;
    }
    try {
        hregex_internal::CompilePattern(*m_automaton, pattern);
    } catch (...) {
        Reset();
        m_automaton->ReleaseNfa();
        m_automaton->ReleaseTree();
        throw;
    }
    m_compiled = true;
    return true;
}

void HRegex::Reset() {
    m_automaton->ReleaseDfa();
    m_scratch->Clear();
}

bool HRegex::IsCompiled() const { return m_compiled && m_automaton->dfaStart != nullptr; }

bool HRegex::Search(const char* text, const char** begin, const char** end, int caseSensitive) {
    if (text == nullptr || *text == '\0') return false;
    return SearchFrom(text, text, begin, end, caseSensitive);
}

bool HRegex::SearchFrom(const char* text, const char* from, const char** begin, const char** end,
                        int caseSensitive) {
    if (!m_compiled || m_automaton->dfaStart == nullptr || text == nullptr || *text == '\0') {
        return false;
    }
    if (from == nullptr || from < text) throw HRegexException(__FILE__, __LINE__, 1002, from);
    m_scratch->NewGeneration();
    return SearchWith(*m_scratch, text, from, begin, end, caseSensitive);
}

bool HRegex::SearchWith(MatchScratch& scratch, const char* text, const char* from,
                        const char** begin, const char** end, int caseSensitive) {
    scratch.frames.clear();  // left over only when a walk was interrupted
    scratch.visited.clear();
    Matcher matcher(*m_automaton, scratch, text, caseSensitive != 0);
    const DfaState* start = m_automaton->dfaStart;
    if (start->transitions == nullptr) return false;
    // Without anchors, a start position whose byte no transition takes gives
    // no match at once; skip those positions.
    const int32_t* table = start->hasAnchors ? nullptr : matcher.Table(start);
    for (const char* s = from;; ++s) {
        if (table != nullptr) {
            while (*s != '\0' && table[static_cast<unsigned char>(*s)] == -1) ++s;
            if (*s == '\0') return false;
        }
        int64_t matchEnd = matcher.FastWalk(s, start);
        if (matchEnd == Matcher::kNeedFullWalk) {
            int32_t height = 0;
            matchEnd = matcher.Walk(s, start, &height, true);
        }
        if (matchEnd >= 0) {
            if (begin != nullptr) *begin = s;
            if (end != nullptr) *end = text + matchEnd;
            return true;
        }
        if (*s == '\0') return false;
    }
}

bool HRegex::CompileAndSearch(const char* text, const char* pattern, int caseSensitive) {
    if (!Compile(pattern)) return false;
    return Search(text, nullptr, nullptr, caseSensitive);
}

int HRegex::ReplaceAll(const char* text, const char* replacement, HString& out, int caseSensitive) {
    out.SetLength(0);
    if (text == nullptr || *text == '\0') return 0;
    if (!m_compiled || m_automaton->dfaStart == nullptr) return 0;
    int replacementLength = replacement != nullptr ? static_cast<int>(std::strlen(replacement)) : 0;
    int count = 0;
    const char* q = text;
    // Walk outcomes depend only on the text and the position, so the cache
    // stays valid across the searches of one replacement.
    m_scratch->NewGeneration();
    for (;;) {
        const char* matchBegin = nullptr;
        const char* matchEnd = nullptr;
        if (!SearchWith(*m_scratch, text, q, &matchBegin, &matchEnd, caseSensitive)) {
            if (*q != '\0') out.AppendChars(q, -1);
            return count;
        }
        if (matchBegin > q) out.AppendChars(q, static_cast<int>(matchBegin - q));
        if (replacementLength > 0) out.AppendChars(replacement, replacementLength);
        ++count;
        if (matchBegin == matchEnd) {
            // An empty match: replaced once, then the byte at its position is
            // copied and the search goes on after it.
            if (*matchBegin == '\0') return count;
            out.AppendChars(matchBegin, 1);
            q = matchBegin + 1;
        } else {
            q = matchEnd;
        }
        if (*q == '\0') return count;
    }
}

int HRegex::CompileAndReplace(HString& text, const char* pattern, const char* replacement,
                              int caseSensitive) {
    if (!Compile(pattern)) return -1;
    int count = ReplaceAll(text.GetText(), replacement, m_result, caseSensitive);
    text.AssignChars(m_result.GetText(), m_result.GetLength());
    return count;
}
