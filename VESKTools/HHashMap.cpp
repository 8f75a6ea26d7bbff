#include "VESKTools/HHashMap.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "VESKTools/HAsciiWord.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/internal/HHashMapInt.h"

namespace {

// Whether key comparisons ask SameBytes first (the tests turn it off).
bool g_sameBytesFirst = true;

// b0 * 5^7 + b1 * 5^6 + ... + b7 over the word's bytes as unsigned numbers
// (b0 the lowest), exactly: pairs in 16-bit lanes, then quads in 32-bit
// lanes, then the whole (at most 255 * 97656 < 2^25 per step).
inline uint32_t WeighBytes(uint64_t w) {
    constexpr uint64_t kEven = 0x00FF00FF00FF00FFull;
    constexpr uint64_t kLow16 = 0x0000FFFF0000FFFFull;
    const uint64_t pairs = (w & kEven) * 5 + ((w >> 8) & kEven);
    const uint64_t quads = (pairs & kLow16) * 25 + ((pairs >> 16) & kLow16);
    return static_cast<uint32_t>((quads & 0xFFFFFFFFull) * 625 + (quads >> 32));
}

// The step h = h * 5 + c for the word's bytes taken as signed (a byte of
// 0x80 or above adds itself less 256), folded first unless caseSensitive.
// Bytes below keepFrom (a byte position) are not part of the key and count
// as absent; the step then covers 8 - keepFrom bytes.
inline uint32_t HashWord(uint32_t h, uint64_t w, int keepFrom, bool caseSensitive) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    static constexpr uint32_t kPowers[] = {390625, 78125, 15625, 3125, 625, 125, 25, 5};
    if (!caseSensitive) w = HLowerAsciiWord(w);
    if (keepFrom != 0) w &= ~uint64_t{0} << (8 * keepFrom);
    uint32_t sum = WeighBytes(w);
    if (const uint64_t high = w & kHigh) sum -= 256 * WeighBytes(high >> 7);
    return h * kPowers[keepFrom] + sum;
}

// HHashString of len bytes holding no NUL.
uint32_t HashRange(const char* key, size_t len, bool caseSensitive) {
    uint32_t h = 0;
    if (len < 8) {
        for (size_t i = 0; i < len; ++i) {
            int32_t c = static_cast<signed char>(key[i]);
            if (!caseSensitive && c >= 'A' && c <= 'Z') c += 32;
            h = h * 5 + static_cast<uint32_t>(c);
        }
        return h;
    }
    size_t i = 0;
    for (; i + 8 <= len; i += 8) h = HashWord(h, HLoadWord(key + i), 0, caseSensitive);
    // The last bytes: the word ending with the key, less the bytes done.
    if (i < len) h = HashWord(h, HLoadWord(key + len - 8), static_cast<int>(8 - (len - i)), caseSensitive);
    return h;
}

}  // namespace

void HHashMapSetSameBytesFirstForTesting(bool on) { g_sameBytesFirst = on; }

uint32_t HHashString(const char* key, bool caseSensitive) {
    // h = h * 5 + c, eight bytes at a time (HashRange).
    if (key == nullptr) return 0;
    return HashRange(key, std::strlen(key), caseSensitive);
}

namespace {

// The bucket count for n. Maps are made by the thousand with a few sizes
// (each loaded object makes three maps of its members' size, and files its
// first property under the count it got), so the counts of the last two
// sizes asked for are kept instead of being looked up again.
uint32_t BucketsFor(uint32_t n) {
    static uint32_t sizes[2] = {0, 0};
    static uint32_t buckets[2] = {0, 0};
    if (n == sizes[0]) return buckets[0];
    if (n != sizes[1]) {
        sizes[1] = n;
        buckets[1] = HGetPrimeAtLeast(n, true);
    }
    // The size found moves to the front.
    std::swap(sizes[0], sizes[1]);
    std::swap(buckets[0], buckets[1]);
    return buckets[0];
}

// KeyEquals without case from byte i on, the bytes before it equal under
// ASCII folding and none of them a NUL or of 0x80 or above. Up to the first
// byte of 0x80 or above every byte is a character of its own, so ASCII
// folding decides there exactly as the comparison without case does; past
// it, that comparison (which knows double-byte characters) decides.
bool KeyEqualsFrom(const HString& stored, const char* key, int32_t len, int32_t i) {
    const char* text = stored.GetText();
    for (; i < len; ++i) {
        const unsigned char a = static_cast<unsigned char>(text[i]);
        const unsigned char b = static_cast<unsigned char>(key[i]);
        if (a == b) {
            if (a == 0) return true;
            if (a >= 0x80) return stored.CompareNoCase(key) == 0;
            continue;
        }
        if (a >= 0x80 || b >= 0x80) return stored.CompareNoCase(key) == 0;
        const unsigned char fa = a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a;
        const unsigned char fb = b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
        if (fa != fb) return false;
    }
    return true;
}

// Whether neither word holds a NUL or a byte of 0x80 or above.
inline bool PlainWords(uint64_t a, uint64_t b) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t nul = ((a - kOnes) & ~a) | ((b - kOnes) & ~b);
    return ((a | b | nul) & kHigh) == 0;
}

inline uint32_t LoadHalfWord(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the len bytes at a and at b are the same: a word at a time, the
// last bytes as the word ending with them (a key of 4 to 7 bytes as its
// first and last four, one of 1 to 3 as its first, middle and last byte),
// never reading past either end.
inline bool SameBytes(const char* a, const char* b, int32_t len) {
    if (len >= 8) {
        for (int32_t i = 0; i + 8 < len; i += 8) {
            if (HLoadWord(a + i) != HLoadWord(b + i)) return false;
        }
        return HLoadWord(a + len - 8) == HLoadWord(b + len - 8);
    }
    if (len >= 4) {
        return LoadHalfWord(a) == LoadHalfWord(b) &&
               LoadHalfWord(a + len - 4) == LoadHalfWord(b + len - 4);
    }
    if (len == 0) return true;
    return a[0] == b[0] && a[len >> 1] == b[len >> 1] && a[len - 1] == b[len - 1];
}

// A key of len bytes (1 or more) as one word holding each of its first
// bytes: those of a key of 8 or more its first eight, of one of 4 to 7 its
// first and last four, of a shorter one its first, middle and last byte,
// with five bytes of '@' beside them.
inline uint64_t HeadWord(const char* p, int32_t len) {
    if (len >= 8) return HLoadWord(p);
    if (len >= 4) return LoadHalfWord(p) | uint64_t{LoadHalfWord(p + len - 4)} << 32;
    constexpr uint64_t kPad = 0x4040404040ull << 24;
    return uint64_t{static_cast<unsigned char>(p[0])} |
           uint64_t{static_cast<unsigned char>(p[len >> 1])} << 8 |
           uint64_t{static_cast<unsigned char>(p[len - 1])} << 16 | kPad;
}

// Whether two keys of one length whose head words are a and b differ under
// the comparison without case, for certain: a pair of their bytes differs
// in more than the bit that tells case apart (which neither the ASCII
// folding nor the comparison that knows double-byte characters can make
// equal), and neither word holds a NUL (where that comparison would end).
inline bool SurelyDiffer(uint64_t a, uint64_t b) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kCaseBits = 0x2020202020202020ull;
    const uint64_t nul = ((a - kOnes) & ~a) | ((b - kOnes) & ~b);
    return ((a ^ b) & ~kCaseBits) != 0 && (nul & kHigh) == 0;
}

// The comparison without case of two keys of len bytes (1 to 16) where
// ASCII folding decides it: 1 equal, 0 not; -1 when either holds a NUL or a
// byte of 0x80 or above (KeyEqualsFrom knows those). Every byte is read:
// a key of 8 or more as its first and last eight bytes, a shorter one as
// its head word.
inline int FoldedShortEquals(const char* a, const char* b, int32_t len) {
    const uint64_t a1 = HeadWord(a, len);
    const uint64_t b1 = HeadWord(b, len);
    const uint64_t a2 = len >= 8 ? HLoadWord(a + len - 8) : a1;
    const uint64_t b2 = len >= 8 ? HLoadWord(b + len - 8) : b1;
    if (!PlainWords(a1, b1) || !PlainWords(a2, b2)) return -1;
    return HLowerAsciiWord(a1) == HLowerAsciiWord(b1) && HLowerAsciiWord(a2) == HLowerAsciiWord(b2)
               ? 1
               : 0;
}

// KeyEquals without case for two keys of len bytes whose texts are not
// the same bytes (or not known to be).
[[gnu::noinline]] bool FoldedKeyEquals(const HString& stored, const char* key, int32_t len) {
    const char* text = stored.GetText();
    if (g_sameBytesFirst && len > 0 && SurelyDiffer(HeadWord(text, len), HeadWord(key, len)))
        return false;
    if (g_sameBytesFirst && len <= 16) {
        const int folded = FoldedShortEquals(text, key, len);
        if (folded >= 0) return folded == 1;
    }
    // Eight bytes at a time while the words are plain (KeyEqualsFrom
    // decides the rest); the last bytes as the word ending with the key.
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint64_t a = HLoadWord(text + i);
        const uint64_t b = HLoadWord(key + i);
        if (!PlainWords(a, b)) return KeyEqualsFrom(stored, key, len, i);
        if (a != b && HLowerAsciiWord(a) != HLowerAsciiWord(b)) return false;
    }
    if (i < len && i != 0) {
        const uint64_t a = HLoadWord(text + len - 8);
        const uint64_t b = HLoadWord(key + len - 8);
        if (PlainWords(a, b)) return a == b || HLowerAsciiWord(a) == HLowerAsciiWord(b);
    }
    return KeyEqualsFrom(stored, key, len, i);
}

// Whether an association's key equals key (len bytes).
[[gnu::always_inline]] inline bool KeyEquals(const HString& stored, const char* key, int32_t len,
                                             bool caseSensitive) {
    if (stored.GetLength() != len) return false;
    const char* text = stored.GetText();
    // A key sharing the stored key's text (a name held by its owner).
    if (text == key) return true;
    // Names are mostly asked for as they were stored. The same bytes are
    // equal under the comparison without case too: it tells bytes apart
    // only where they differ (a NUL or double-byte character they share
    // compares equal), so only keys that differ go on to it.
    if (g_sameBytesFirst) {
        if (SameBytes(text, key, len)) return true;
        if (caseSensitive) return false;
        return FoldedKeyEquals(stored, key, len);
    }
    if (caseSensitive) return std::memcmp(text, key, static_cast<size_t>(len)) == 0;
    return FoldedKeyEquals(stored, key, len);
}

// The list's walk from a (towards the newest, or back towards the oldest)
// for the first key that equals key (len bytes).
template <class Assoc>
[[gnu::noinline]] Assoc* WalkList(Assoc* a, bool back, const char* key, int32_t len,
                                  bool caseSensitive) {
    for (; a; a = back ? a->prev : a->next) {
        // Keys of another length never compare equal: passed over here.
        if (a->key.GetLength() == len && KeyEquals(a->key, key, len, caseSensitive)) return a;
    }
    return nullptr;
}

// HHashString of the key's bytes up to len or its first NUL (noNul: there
// is none before len).
uint32_t HashBytes(const char* key, int32_t len, bool caseSensitive, bool noNul) {
    const size_t n = static_cast<size_t>(len);
    return HashRange(key, noNul ? n : strnlen(key, n), caseSensitive);
}

// ---- The second index ----
//
// Open addressing (linear probing, a power-of-two number of slots, at most
// half of them used) of {fingerprint, association}, keyed by a 64-bit hash
// of the key's bytes up to its first NUL, with 'A'..'Z' folded to lower case
// in maps without case, exactly as the specified hash folds them. Keys that
// the map's comparison finds equal therefore always share that hash, so the
// index finds what the chain walk would: the one association with that key.
// It is made once a lookup walks a chain longer than kLongChain in a map of
// kIndexMinCount or more associations, follows every insertion and removal,
// and goes with RemoveAll or a change of case sensitivity.
constexpr int32_t kLongChain = 8;
constexpr int32_t kIndexMinCount = 64;
constexpr uint32_t kIndexMinSlots = 128;
constexpr uint32_t kFingerprintEmpty = 0;
constexpr uint32_t kFingerprintFreed = 1;

inline uint64_t Mix(uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

// The index hash of len bytes (no NUL among them).
uint64_t SecondHash(const char* key, int32_t len, bool caseSensitive) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = static_cast<uint64_t>(len) * kMul;
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w = HLoadWord(key + i);
        if (!caseSensitive) w = HLowerAsciiWord(w);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    if (i < len) {
        uint64_t w = 0;
        std::memcpy(&w, key + i, static_cast<size_t>(len - i));
        if (!caseSensitive) w = HLowerAsciiWord(w);
        h = (h ^ w) * kMul;
    }
    return Mix(h);
}

inline uint32_t FingerprintOf(uint64_t hash) {
    uint32_t f = static_cast<uint32_t>(hash >> 32);
    return f < 2 ? f + 2 : f;
}

// The map's own RemoveAll, out of line: the destructor of a map that holds
// nothing then stays a few instructions.
template <class Map>
[[gnu::noinline]] void RemoveAllOf(Map& map) {
    map.Map::RemoveAll();
}

}  // namespace

template <class V>
HHashMapBase<V>::HHashMapBase()
    : m_count(0),
      m_buckets(nullptr),
      m_head(nullptr),
      m_tail(nullptr),
      m_bucketCount(37),
      m_caseSensitive(1) {}

template <class V>
HHashMapBase<V>::HHashMapBase(uint32_t n, bool caseSensitive)
    : m_count(0),
      m_buckets(nullptr),
      m_head(nullptr),
      m_tail(nullptr),
      m_bucketCount(n != 0 ? BucketsFor(n) : 0),
      m_caseSensitive(caseSensitive ? 1 : 0) {
    if (n == 0) HTHROW(HInvalidArgumentException);
}

template <class V>
HHashMapBase<V>::~HHashMapBase() {
    // Maps are made by the hundred thousand (three per loaded object) and
    // most of them never hold anything: a map without associations, bucket
    // array or index has nothing to free, and goes without the calls.
    if (m_head != nullptr || m_buckets != nullptr) RemoveAllOf(*this);
    // A map left without a bucket array by a failed resize still has these.
    if (m_index != nullptr) DropIndex();
}

template <class V>
void HHashMapBase<V>::SetCaseSensitive(bool flag) {
    int32_t value = flag ? 1 : 0;
    if (value == m_caseSensitive) return;
    m_caseSensitive = value;
    // The index hash folds by the setting; it is made again when needed.
    DropIndex();
    // Distinct keys stay distinct under the exact comparison; under the
    // folding one, two of them may now compare equal.
    if (flag) m_equalKeys = kNoEqualKeys;
    else if (m_count >= 2) m_equalKeys = kMayHoldEqualKeys;
    Rehash();
}

template <class V>
uint32_t HHashMapBase<V>::HashKey(const char* key) const {
    if (m_bucketCount == 0) HTHROW(HException);
    return HHashString(key, m_caseSensitive != 0) % m_bucketCount;
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::FindInList(const char* key,
                                                             int32_t len) const {
    const bool caseSensitive = m_caseSensitive != 0;
    // A chain holds its associations newest first, and keys that compare
    // equal share a chain; so the newest match in the whole insertion order
    // is the one the chain walk would find. Without such keys the one match
    // is looked for from the oldest (the first keys of an object are those
    // read most).
    if (m_equalKeys != kNoEqualKeys) return WalkList(m_tail, true, key, len, caseSensitive);
    if (!g_sameBytesFirst) return WalkList(m_head, false, key, len, caseSensitive);
    // Most keys are asked for with the bytes they were stored with: this
    // walk answers those and passes over keys of other lengths and keys
    // that surely differ, calling nothing (so it saves no registers); at
    // the first key of the length that may equal the key without case, the
    // rest of the walk is left to the full comparison.
    for (Assoc* a = m_head; a; a = a->next) {
        if (a->key.GetLength() != len) continue;
        const char* text = a->key.GetText();
        if (text == key || SameBytes(text, key, len)) return a;
        if (caseSensitive) continue;
        if (SurelyDiffer(HeadWord(text, len), HeadWord(key, len))) continue;
        return WalkList(a, false, key, len, false);
    }
    return nullptr;
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::Find(const char* key, int32_t len,
                                                       bool noNul) const {
    if (!HasTable()) return nullptr;
    if (key == nullptr) key = "";
    if (m_buckets == nullptr) return FindInList(key, len);
    // The hashed look-up, out of line: the look-ups of small maps (the most
    // made) then go through here saving no registers.
    auto hashed = [ this, key, len, noNul ]() __attribute__((noinline))->Assoc* {
        if (m_index != nullptr) {
            int32_t bytes =
                noNul ? len : static_cast<int32_t>(strnlen(key, static_cast<size_t>(len)));
            return IndexFind(key, len, SecondHash(key, bytes, m_caseSensitive != 0));
        }
        int32_t walked = 0;
        for (Assoc* a = m_buckets[HashBytes(key, len, m_caseSensitive != 0, noNul) % m_bucketCount];
             a; a = a->nextInBucket) {
            if (a->key.GetLength() == len && KeyEquals(a->key, key, len, m_caseSensitive != 0))
                return a;
            ++walked;
        }
        if (walked > kLongChain && m_count >= kIndexMinCount && m_equalKeys != kHoldsEqualKeys) {
            BuildIndex();
        }
        return nullptr;
    };
    return hashed();
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::FindAssoc(const HString& key) const {
    return Find(key.GetText(), key.GetLength(), false);
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::FindAssocChars(const char* key) const {
    return Find(key, key ? static_cast<int32_t>(std::strlen(key)) : 0, true);
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::FindAssocBytes(const char* key,
                                                                 int32_t len) const {
    if (key == nullptr || len <= 0) return FindAssocChars("");
    char local[256];
    if (len < static_cast<int32_t>(sizeof local)) {
        std::memcpy(local, key, static_cast<size_t>(len));
        local[len] = '\0';
        return Find(local, len, true);
    }
    HString copy(key, len);
    return Find(copy.GetText(), copy.GetLength(), true);
}

template <class V>
void HHashMapBase<V>::File(Assoc* assoc) {
    uint32_t bucket = HashKey(assoc->key.GetText());
    assoc->nextInBucket = m_buckets[bucket];
    m_buckets[bucket] = assoc;
}

template <class V>
void HHashMapBase<V>::MakeBuckets() {
    if (m_bucketCount == 0) HTHROW(HException);
    size_t bytes = sizeof(Assoc*) * static_cast<size_t>(m_bucketCount);
    Assoc** buckets = static_cast<Assoc**>(HPoolAlloc(bytes));
    std::memset(buckets, 0, bytes);
    Assoc** old = m_buckets;
    m_buckets = buckets;
    m_notional = false;
    for (Assoc* a = m_head; a; a = a->next) File(a);
    HPoolFree(old);
}

template <class V>
V& HHashMapBase<V>::Add(const char* key, const HString* shared) {
    if (!HasTable()) {
        // InitHashTable(m_bucketCount, false)'s answer for a map without a
        // table whose bucket count is already the table's size for itself
        // (every map made with a size): the array stays notional.
        if (m_bucketCount != 0 && m_count <= kSmallCount &&
            BucketsFor(m_bucketCount) == m_bucketCount) {
            m_notional = true;
        } else {
            InitHashTable(m_bucketCount, false);
        }
    }
    // The real array is made before the association, so that a failure
    // leaves the map as it was.
    if (m_buckets == nullptr && m_count >= kSmallCount) MakeBuckets();
    Assoc* assoc = static_cast<Assoc*>(HPoolAlloc(sizeof(Assoc)));
    new (&assoc->key) HString();
    new (&assoc->value) V();
    try {
        if (shared) assoc->key = *shared;
        else assoc->key.AssignChars(key, -1);
    } catch (...) {
        std::destroy_at(&assoc->key);
        std::destroy_at(&assoc->value);
        HPoolFree(assoc);
        throw;
    }
    if (m_buckets != nullptr) File(assoc);
    else assoc->nextInBucket = nullptr;
    assoc->prev = m_tail;
    assoc->next = nullptr;
    if (m_tail) m_tail->next = assoc;
    else m_head = assoc;
    m_tail = assoc;
    ++m_count;
    if (m_index != nullptr && !IndexInsert(assoc)) DropIndex();
    return assoc->value;
}

template <class V>
bool HHashMapBase<V>::Lookup(const char* key, V& out) const {
    Assoc* assoc = FindAssocChars(key);
    if (assoc == nullptr) return false;
    out = assoc->value;
    return true;
}

template <class V>
V& HHashMapBase<V>::FindOrAdd(const HString& key) {
    if (Assoc* assoc = FindAssoc(key)) return assoc->value;
    return Add(key.GetText(), &key);
}

template <class V>
V& HHashMapBase<V>::FindOrAdd(const char* key) {
    if (Assoc* assoc = FindAssocChars(key)) return assoc->value;
    return Add(key ? key : "", nullptr);
}

template <class V>
V HHashMapBase<V>::GetAt(const HString& key) const {
    Assoc* assoc = FindAssoc(key);
    if (assoc == nullptr) HTHROW(HInvalidArgumentException);
    return assoc->value;
}

template <class V>
V HHashMapBase<V>::GetAt(const char* key) const {
    Assoc* assoc = FindAssocChars(key);
    if (assoc == nullptr) HTHROW(HInvalidArgumentException);
    return assoc->value;
}

template <class V>
void HHashMapBase<V>::SetAt(const HString& key, const V& value) {
    V copy(value);  // value may live in the association being replaced
    FindOrAdd(key) = copy;
}

template <class V>
void HHashMapBase<V>::SetAt(const char* key, const V& value) {
    V copy(value);
    FindOrAdd(key) = copy;
}

template <class V>
void HHashMapBase<V>::RemoveAll() {
    if (!HasTable()) return;
    Assoc* assoc = m_head;
    while (assoc) {
        Assoc* next = assoc->next;
        std::destroy_at(&assoc->key);
        std::destroy_at(&assoc->value);
        HPoolFree(assoc);
        assoc = next;
    }
    HPoolFree(m_buckets);
    m_buckets = nullptr;
    m_notional = false;
    m_head = m_tail = nullptr;
    m_count = 0;
    m_equalKeys = kNoEqualKeys;
    DropIndex();
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::NextAssoc(HPosition& position) const {
    if (position == nullptr) HTHROW(HInvalidArgumentException);
    Assoc* assoc = reinterpret_cast<Assoc*>(position);
    position = reinterpret_cast<HPosition>(assoc->next);
    return assoc;
}

template <class V>
void HHashMapBase<V>::GetNextAssoc(HPosition& position, HString& key, V& out) const {
    Assoc* assoc = NextAssoc(position);
    key = assoc->key;
    out = assoc->value;
}

template <class V>
HPosition HHashMapBase<V>::AdvancePosition(HPosition& position) const {
    NextAssoc(position);
    return position;
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::GetNextAssocNode(HPosition& position) const {
    return NextAssoc(position);
}

template <class V>
const HString& HHashMapBase<V>::GetKeyAt(const Assoc* assoc) const {
    if (assoc == nullptr) HTHROW(HInvalidArgumentException);
    return assoc->key;
}

template <class V>
V HHashMapBase<V>::GetValueAt(const Assoc* assoc) const {
    if (assoc == nullptr) HTHROW(HInvalidArgumentException);
    return assoc->value;
}

template <class V>
V& HHashMapBase<V>::GetValueRefAt(Assoc* assoc) {
    if (assoc == nullptr) HTHROW(HInvalidArgumentException);
    return assoc->value;
}

template <class V>
void HHashMapBase<V>::SetHashTableSize(uint32_t n) {
    if (HasTable()) {
        InitHashTable(n, true);
    } else {
        if (n == 0) HTHROW(HInvalidArgumentException);
        m_bucketCount = BucketsFor(n);
    }
}

template <class V>
void HHashMapBase<V>::InitHashTable(uint32_t n, bool force) {
    if (n == 0) HTHROW(HInvalidArgumentException);
    uint32_t p = BucketsFor(n);
    if (HasTable() && (p == m_bucketCount || (!force && p < m_bucketCount))) return;
    if (p == 0) {
        // Sizes beyond the prime search give no table at all; filing an
        // association under 0 buckets raises, as HashKey does.
        HPoolFree(m_buckets);
        m_buckets = nullptr;
        m_notional = false;
        m_bucketCount = 0;
        if (m_head != nullptr) HTHROW(HException);
        return;
    }
    if (m_buckets == nullptr && m_count <= kSmallCount) {
        m_bucketCount = p;
        m_notional = true;
        return;
    }
    uint32_t old = m_bucketCount;
    m_bucketCount = p;
    try {
        MakeBuckets();
    } catch (...) {
        m_bucketCount = old;
        throw;
    }
}

template <class V>
void HHashMapBase<V>::Rehash() {
    if (m_buckets == nullptr) return;
    std::memset(m_buckets, 0, sizeof(Assoc*) * static_cast<size_t>(m_bucketCount));
    for (Assoc* a = m_head; a; a = a->next) File(a);
}

template <class V>
bool HHashMapBase<V>::RemoveAssocImpl(Assoc* assoc) {
    if (assoc == nullptr || !HasTable()) return false;
    if (m_buckets != nullptr) {
        Assoc** link = &m_buckets[HashKey(assoc->key.GetText())];
        while (*link && *link != assoc) link = &(*link)->nextInBucket;
        if (*link == nullptr) return false;  // not an association of this map
        *link = assoc->nextInBucket;
    } else {
        Assoc* a = m_tail;
        while (a && a != assoc) a = a->prev;
        if (a == nullptr) return false;  // not an association of this map
    }
    if (m_index != nullptr) IndexErase(assoc);
    if (assoc->prev) assoc->prev->next = assoc->next;
    else m_head = assoc->next;
    if (assoc->next) assoc->next->prev = assoc->prev;
    else m_tail = assoc->prev;
    std::destroy_at(&assoc->key);
    std::destroy_at(&assoc->value);
    HPoolFree(assoc);
    --m_count;
    if (m_count <= 1) m_equalKeys = kNoEqualKeys;
    return true;
}

// ---- the second index ----

template <class V>
uint64_t HHashMapBase<V>::IndexHash(const char* key, int32_t len) const {
    return SecondHash(key, len, m_caseSensitive != 0);
}

template <class V>
void HHashMapBase<V>::DropIndex() const {
    std::free(m_index);
    m_index = nullptr;
}

template <class V>
void HHashMapBase<V>::BuildIndex() const {
    DropIndex();
    uint64_t slots = kIndexMinSlots;
    while (slots < static_cast<uint64_t>(m_count) * 4) slots *= 2;
    if (slots > (uint64_t{1} << 31)) return;
    // Only a shortcut: without memory the chains still answer.
    m_index = static_cast<IndexTable*>(std::calloc(1, sizeof(IndexTable) + slots * sizeof(IndexSlot)));
    if (m_index == nullptr) return;
    m_index->mask = static_cast<uint32_t>(slots - 1);
    bool check = m_equalKeys == kMayHoldEqualKeys;
    for (Assoc* a = m_head; a; a = a->next) {
        if (!IndexInsert(a, check)) {
            if (check) m_equalKeys = kHoldsEqualKeys;
            DropIndex();
            return;
        }
    }
    m_equalKeys = kNoEqualKeys;
}

template <class V>
bool HHashMapBase<V>::IndexInsert(Assoc* assoc, bool check) const {
    if ((static_cast<uint64_t>(m_index->used) + 1) * 2 > static_cast<uint64_t>(m_index->mask) + 1) {
        // Full (freed slots included): made again at twice the live count.
        BuildIndex();
        // The rebuild already holds every association, this one included.
        return m_index != nullptr;
    }
    const char* text = assoc->key.GetText();
    int32_t len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(assoc->key.GetLength())));
    uint64_t hash = IndexHash(text, len);
    if (check && IndexFind(text, assoc->key.GetLength(), hash) != nullptr) return false;
    IndexSlot* slots = m_index->Slots();
    uint32_t mask = m_index->mask;
    uint32_t i = static_cast<uint32_t>(hash) & mask;
    while (slots[i].fingerprint >= 2) i = (i + 1) & mask;
    if (slots[i].fingerprint == kFingerprintEmpty) ++m_index->used;
    slots[i].fingerprint = FingerprintOf(hash);
    slots[i].assoc = assoc;
    return true;
}

template <class V>
void HHashMapBase<V>::IndexErase(Assoc* assoc) {
    const char* text = assoc->key.GetText();
    int32_t len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(assoc->key.GetLength())));
    uint64_t hash = IndexHash(text, len);
    IndexSlot* slots = m_index->Slots();
    uint32_t mask = m_index->mask;
    for (uint32_t i = static_cast<uint32_t>(hash) & mask; slots[i].fingerprint != kFingerprintEmpty;
         i = (i + 1) & mask) {
        if (slots[i].assoc == assoc) {
            slots[i].fingerprint = kFingerprintFreed;
            slots[i].assoc = nullptr;
            return;
        }
    }
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::IndexFind(const char* key, int32_t len,
                                                            uint64_t hash) const {
    uint32_t fingerprint = FingerprintOf(hash);
    const IndexSlot* slots = m_index->Slots();
    uint32_t mask = m_index->mask;
    for (uint32_t i = static_cast<uint32_t>(hash) & mask; slots[i].fingerprint != kFingerprintEmpty;
         i = (i + 1) & mask) {
        if (slots[i].fingerprint == fingerprint &&
            KeyEquals(slots[i].assoc->key, key, len, m_caseSensitive != 0)) {
            return slots[i].assoc;
        }
    }
    return nullptr;
}

template class HHashMapBase<void*>;
template class HHashMapBase<HString>;
template class HHashMapBase<HValue>;

// ------------------------------------------------------ the three value types

void* HHashMapStringToPtr::RemoveKey(const char* key) { return RemoveAssoc(FindAssocChars(key)); }

void* HHashMapStringToPtr::RemoveAssoc(Assoc* assoc) {
    if (assoc == nullptr) return nullptr;
    void* value = assoc->value;
    return RemoveAssocImpl(assoc) ? value : nullptr;
}

void* HHashMapStringToPtr::GetNextValue(HPosition& position) const {
    return NextAssoc(position)->value;
}

void HHashMapStringToString::SetAt(const HString& key, const char* value) {
    HString copy(value);
    FindOrAdd(key) = copy;
}

void HHashMapStringToString::SetAt(const char* key, const char* value) {
    HString copy(value);
    FindOrAdd(key) = copy;
}

bool HHashMapStringToString::RemoveKey(const char* key) { return RemoveAssoc(FindAssocChars(key)); }

bool HHashMapStringToString::RemoveAssoc(Assoc* assoc) { return RemoveAssocImpl(assoc); }

HString& HHashMapStringToString::GetNextValue(HPosition& position) {
    return NextAssoc(position)->value;
}

bool HHashMapStringToValue::RemoveKey(const char* key) { return RemoveAssoc(FindAssocChars(key)); }

bool HHashMapStringToValue::RemoveAssoc(Assoc* assoc) { return RemoveAssocImpl(assoc); }

HValue& HHashMapStringToValue::GetNextValue(HPosition& position) {
    return NextAssoc(position)->value;
}
