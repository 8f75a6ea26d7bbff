#include "VESKTools/HHashMap.h"

#include <cstring>
#include <memory>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"

uint32_t HHashString(const char* key, bool caseSensitive) {
    uint32_t h = 0;
    if (key == nullptr) return 0;
    for (const char* p = key; *p; ++p) {
        // Bytes are taken as signed: 0x80 and above add negative amounts.
        int32_t c = static_cast<signed char>(*p);
        if (!caseSensitive && c >= 'A' && c <= 'Z') c += 32;
        h = h * 5 + static_cast<uint32_t>(c);
    }
    return h;
}

namespace {

// Whether an association's key equals key (len bytes).
bool KeyEquals(const HString& stored, const char* key, int32_t len, bool caseSensitive) {
    if (stored.GetLength() != len) return false;
    if (caseSensitive) return std::memcmp(stored.GetText(), key, static_cast<size_t>(len)) == 0;
    return stored.CompareNoCase(key) == 0;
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
HHashMapBase<V>::~HHashMapBase() {
    RemoveAll();
}

template <class V>
void HHashMapBase<V>::SetCaseSensitive(bool flag) {
    int32_t value = flag ? 1 : 0;
    if (value == m_caseSensitive) return;
    m_caseSensitive = value;
    Rehash();
}

template <class V>
uint32_t HHashMapBase<V>::HashKey(const char* key) const {
    if (m_bucketCount == 0) HTHROW(HException);
    return HHashString(key, m_caseSensitive != 0) % m_bucketCount;
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::Find(const char* key, int32_t len) const {
    if (m_buckets == nullptr) return nullptr;
    if (key == nullptr) key = "";
    for (Assoc* a = m_buckets[HashKey(key)]; a; a = a->nextInBucket) {
        if (KeyEquals(a->key, key, len, m_caseSensitive != 0)) return a;
    }
    return nullptr;
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::FindAssoc(const HString& key) const {
    return Find(key.GetText(), key.GetLength());
}

template <class V>
typename HHashMapBase<V>::Assoc* HHashMapBase<V>::FindAssocChars(const char* key) const {
    return Find(key, key ? static_cast<int32_t>(std::strlen(key)) : 0);
}

template <class V>
void HHashMapBase<V>::File(Assoc* assoc) {
    uint32_t bucket = HashKey(assoc->key.GetText());
    assoc->nextInBucket = m_buckets[bucket];
    m_buckets[bucket] = assoc;
}

template <class V>
V& HHashMapBase<V>::Add(const char* key, const HString* shared) {
    if (m_buckets == nullptr) InitHashTable(m_bucketCount, false);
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
    File(assoc);
    assoc->prev = m_tail;
    assoc->next = nullptr;
    if (m_tail) m_tail->next = assoc;
    else m_head = assoc;
    m_tail = assoc;
    ++m_count;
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
    if (m_buckets == nullptr) return;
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
    m_head = m_tail = nullptr;
    m_count = 0;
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
    if (m_buckets) {
        InitHashTable(n, true);
    } else {
        if (n == 0) HTHROW(HInvalidArgumentException);
        m_bucketCount = HGetPrimeAtLeast(n, true);
    }
}

template <class V>
void HHashMapBase<V>::InitHashTable(uint32_t n, bool force) {
    if (n == 0) HTHROW(HInvalidArgumentException);
    uint32_t p = HGetPrimeAtLeast(n, true);
    if (m_buckets && (p == m_bucketCount || (!force && p < m_bucketCount))) return;
    size_t bytes = sizeof(Assoc*) * static_cast<size_t>(p);
    Assoc** buckets = static_cast<Assoc**>(HPoolAlloc(bytes));
    std::memset(buckets, 0, bytes);
    Assoc** old = m_buckets;
    m_buckets = buckets;
    m_bucketCount = p;
    for (Assoc* a = m_head; a; a = a->next) File(a);
    HPoolFree(old);
}

template <class V>
void HHashMapBase<V>::Rehash() {
    if (m_buckets == nullptr) return;
    std::memset(m_buckets, 0, sizeof(Assoc*) * static_cast<size_t>(m_bucketCount));
    for (Assoc* a = m_head; a; a = a->next) File(a);
}

template <class V>
bool HHashMapBase<V>::RemoveAssocImpl(Assoc* assoc) {
    if (assoc == nullptr || m_buckets == nullptr) return false;
    Assoc** link = &m_buckets[HashKey(assoc->key.GetText())];
    while (*link && *link != assoc) link = &(*link)->nextInBucket;
    if (*link == nullptr) return false;  // not an association of this map
    *link = assoc->nextInBucket;
    if (assoc->prev) assoc->prev->next = assoc->next;
    else m_head = assoc->next;
    if (assoc->next) assoc->next->prev = assoc->prev;
    else m_tail = assoc->prev;
    std::destroy_at(&assoc->key);
    std::destroy_at(&assoc->value);
    HPoolFree(assoc);
    --m_count;
    return true;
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
