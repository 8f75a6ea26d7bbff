#ifndef VESKTOOLS_INTERNAL_HREGEXINT_H_
#define VESKTOOLS_INTERNAL_HREGEXINT_H_

// Private to HRegex.cpp and HRegexCompiler.cpp: the pools, the parse tree,
// the NFA and the DFA of a compiled pattern, and the matcher's scratch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace hregex_internal {

// Raises HBadAllocException; kept out of line so this header needs no
// exception header.
[[noreturn]] void ThrowBadAlloc(const char* file, int line);

// Objects of the automaton come from fixed blocks of kBlock objects; nothing
// is freed singly, the whole pool is released in one sweep. Objects are
// addressable by their number (order of creation).
template <class T, size_t kBlock>
class Pool {
    static_assert(std::is_trivially_destructible_v<T>, "pool objects are never destroyed singly");

public:
    Pool() = default;
    ~Pool() { Release(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    T* New() {
        if (blocks_.empty() || used_ == kBlock) {
            void* block = ::operator new(sizeof(T) * kBlock, std::nothrow);
            if (block == nullptr) ThrowBadAlloc(__FILE__, __LINE__);
            blocks_.push_back(static_cast<T*>(block));
            used_ = 0;
        }
        ++count_;
        return new (blocks_.back() + used_++) T();
    }
    T& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    size_t Size() const { return count_; }
    void Release() {
        for (T* block : blocks_) ::operator delete(block);
        blocks_.clear();
        used_ = 0;
        count_ = 0;
    }

private:
    std::vector<T*> blocks_;
    size_t used_ = 0;
    size_t count_ = 0;
};

// What one pattern position tests.
enum ClassKind : uint8_t {
    kClassUnset = 0,
    kClassByte = 1,
    kClassSet = 2,
    kClassLineStart = 3,
    kClassLineEnd = 4,
    kClassWordBoundary = 5,
    kClassNotWordBoundary = 6,
    kClassWordStart = 7,
    kClassWordEnd = 8,
    kClassTextStart = 9,
    kClassTextEnd = 10,
};

struct CharClass {
    uint8_t kind = kClassUnset;
    uint8_t byte = 0;
    uint64_t bits[4] = {0, 0, 0, 0};  // kind 2: the byte set; kinds 5-8: the word set
    // Kind 2 made by negation ("[^...]", ".", \D, \S, \W): without case a
    // letter matches only when both of its cases are in the set, so the
    // negation excludes both cases of a letter it names.
    bool negated = false;

    bool Has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void SetBit(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
    void ToSet();  // kind 1 -> kind 2 holding the byte; unset -> empty kind 2
    void AddByte(unsigned char c);
    void AddRange(unsigned char lo, unsigned char hi);
    void AddSet(const CharClass& set);
    void Negate();
    bool Consumes() const { return kind == kClassByte || kind == kClassSet; }
    bool SameAs(const CharClass& other) const;
    uint64_t Hash() const;
};

// Parse node kinds (low byte) and the lazy bit.
enum : uint16_t {
    kNodeEmpty = 0,
    kNodeLeaf = 1,
    kNodeAlternation = 2,
    kNodeConcatenation = 4,
    kNodeStar = 8,
    kNodeLazy = 0x100,
};

struct Node {
    uint16_t kind = kNodeEmpty;
    uint32_t mark = 0;  // visit stamp of the lazy marking walk
    Node* left = nullptr;
    Node* right = nullptr;
    CharClass cls;
};

struct Edge {
    const CharClass* cls = nullptr;  // null: epsilon
    uint32_t target = 0;
    Edge* next = nullptr;
};

struct NfaState {
    Edge* edges = nullptr;
    uint32_t flags = 0;  // OR of the kind words of the nodes that touched it
};

// 64 NFA states with a base number; a set chains them in ascending order.
struct SetBlock {
    uint32_t base = 0;
    uint64_t bits = 0;
    SetBlock* next = nullptr;
};

struct StateSet {
    SetBlock* first = nullptr;
    uint32_t lowest = 0;
    uint32_t highest = 0;
    uint32_t count = 0;
    uint64_t hash = 0;

    bool Contains(uint32_t state) const;
    bool SameAs(const StateSet& other) const;
};

struct DfaState;

struct Transition {
    const CharClass* cls = nullptr;
    DfaState* target = nullptr;
    Transition* next = nullptr;
};

struct DfaState {
    StateSet set;
    Transition* transitions = nullptr;
    DfaState* hashNext = nullptr;
    uint32_t id = 0;
    bool marked = false;
    bool accepting = false;
    bool lazy = false;
    bool hasAnchors = false;  // some transition is an anchor (consumes nothing)
};

// One class of a DFA state's move list and the index of its target list.
struct MoveEntry {
    const CharClass* cls = nullptr;
    uint32_t targets = 0;
    MoveEntry* next = nullptr;
};

// A compiled pattern: parse tree, NFA and DFA, each in its own pools.
struct Automaton {
    Pool<Node, 32> nodes;

    Pool<Edge, 64> edges;
    Pool<NfaState, 32> nfaStates;
    uint32_t nfaStart = 0;
    uint32_t nfaFinal = 0;

    Pool<DfaState, 32> dfaStates;
    Pool<SetBlock, 32> sets;
    Pool<MoveEntry, 32> moves;
    Pool<Transition, 32> transitions;
    std::vector<DfaState*> dfaBuckets;  // hash of the state sets -> DFA states
    DfaState* dfaStart = nullptr;

    void ReleaseTree() { nodes.Release(); }
    void ReleaseNfa() {
        edges.Release();
        nfaStates.Release();
        nfaStart = nfaFinal = 0;
    }
    void ReleaseDfa() {
        dfaStates.Release();
        sets.Release();
        moves.Release();
        transitions.Release();
        dfaBuckets.clear();
        dfaBuckets.shrink_to_fit();
        dfaStart = nullptr;
    }
};

// Parses pattern and builds the NFA and the DFA into a (released first).
// Throws HRegexException 1001 for syntax errors and patterns over the limits.
void CompilePattern(Automaton& a, const char* pattern);

}  // namespace hregex_internal

#endif  // VESKTOOLS_INTERNAL_HREGEXINT_H_
