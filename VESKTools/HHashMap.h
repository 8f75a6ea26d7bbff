#ifndef VESKTOOLS_HHASHMAP_H_
#define VESKTOOLS_HHASHMAP_H_

#include <cstdint>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

// Chained hash maps with string keys: HHashMapStringToPtr (untyped pointers,
// not owned), HHashMapStringToString and HHashMapStringToValue (values owned).
// The bucket array (37 buckets by default) is made at the first insertion;
// the maps never resize themselves (owners call InitHashTable). Iteration
// follows the order in which keys were first added. Keys compare
// case-sensitively unless SetCaseSensitive(false).
//
// Two internal shortcuts change no result, order or bucket number: a map of
// up to kSmallCount associations keeps its bucket array only notionally and
// searches its insertion order instead (the array, with the bucket count
// asked for, appears when the map grows past that); and a map whose chains
// grow long gets a second index over another hash of the key bytes, so that
// keys sharing one bucket (numbered names give the h * 5 + c hash few
// distinct values) are told apart without walking the chain.

// h = h * 5 + c over the key's bytes taken as signed, with 'A'..'Z' folded to
// lower case when caseSensitive is false. A null key hashes to 0.
uint32_t HHashString(const char* key, bool caseSensitive);

// One association: on exactly one bucket chain and on the insertion order.
template <class V>
struct HHashAssoc {
    HString key;
    V value;
    HHashAssoc* nextInBucket;
    HHashAssoc* prev;
    HHashAssoc* next;
};

// The shared implementation; use the three maps below.
template <class V>
class HHashMapBase {
public:
    using Assoc = HHashAssoc<V>;

    HHashMapBase();
    // An empty map as the default one after SetCaseSensitive(caseSensitive)
    // and SetHashTableSize(n), made without their calls (n 0: invalid
    // argument). For maps made by the hundred thousand, one per object.
    HHashMapBase(uint32_t n, bool caseSensitive);
    virtual ~HHashMapBase();
    HHashMapBase(const HHashMapBase&) = delete;
    HHashMapBase& operator=(const HHashMapBase&) = delete;

    virtual int32_t GetCount() const { return m_count; }
    virtual bool IsEmpty() const { return m_count == 0; }
    // Re-files every association when the setting changes.
    virtual void SetCaseSensitive(bool flag);
    virtual bool IsCaseSensitive() const { return m_caseSensitive != 0; }
    // Copies the value into out when found.
    virtual bool Lookup(const char* key, V& out) const;
    // The key's value, made empty when the key is new.
    virtual V& FindOrAdd(const HString& key);
    virtual V& FindOrAdd(const char* key);
    // Adds key without looking for it, its association sharing key's text:
    // only for a key that FindAssoc answered null for, with no change to
    // the map since (a key already held would be held twice).
    V& AddAbsent(const HString& key) { return Add(key.GetText(), &key); }
    // A missing key raises HInvalidArgumentException.
    virtual V GetAt(const HString& key) const;
    virtual V GetAt(const char* key) const;
    virtual void SetAt(const HString& key, const V& value);
    virtual void SetAt(const char* key, const V& value);
    // Frees every association and the bucket array; keeps size and flag.
    virtual void RemoveAll();

    HPosition GetStartPosition() const { return reinterpret_cast<HPosition>(m_head); }
    // Null position: HInvalidArgumentException (also for the two below).
    virtual void GetNextAssoc(HPosition& position, HString& key, V& out) const;
    virtual HPosition AdvancePosition(HPosition& position) const;
    virtual Assoc* GetNextAssocNode(HPosition& position) const;

    // Null when not found or before the first insertion.
    virtual Assoc* FindAssoc(const HString& key) const;
    virtual Assoc* FindAssocChars(const char* key) const;
    // Null association: HInvalidArgumentException.
    virtual const HString& GetKeyAt(const Assoc* assoc) const;
    virtual V GetValueAt(const Assoc* assoc) const;
    virtual V& GetValueRefAt(Assoc* assoc);

    virtual uint32_t GetHashTableSize() const { return m_bucketCount; }
    virtual void SetHashTableSize(uint32_t n);
    // Bucket of the key under the current setting; 0 buckets raise HException.
    virtual uint32_t HashKey(const char* key) const;
    // Sizes the table to the first table prime >= n (n 0: invalid argument);
    // without force it only grows. Positions stay valid.
    virtual void InitHashTable(uint32_t n, bool force);
    virtual void Rehash();

    // FindAssocChars of the len bytes at key, which need no terminating NUL
    // (and hold none).
    Assoc* FindAssocBytes(const char* key, int32_t len) const;

    // Associations a map holds before its bucket array is really made.
    static constexpr int32_t kSmallCount = 16;

protected:
    // Unlinks and frees assoc; false for null or without a bucket array.
    bool RemoveAssocImpl(Assoc* assoc);
    Assoc* NextAssoc(HPosition& position) const;

private:
    // One slot of the second index: fingerprint 0 empty, 1 freed, else the
    // high half of the key's second hash (moved to 2 or 3 when below 2).
    struct IndexSlot {
        uint32_t fingerprint;
        Assoc* assoc;
    };
    // The index's one block: this header, then mask + 1 slots.
    struct IndexTable {
        uint32_t mask;  // slots - 1 (slots: a power of two)
        uint32_t used;  // slots not empty (freed ones too)
        IndexSlot* Slots() { return reinterpret_cast<IndexSlot*>(this + 1); }
    };

    // key is NUL-terminated at len or earlier; noNul says it holds no NUL
    // before len (len is its strlen).
    Assoc* Find(const char* key, int32_t len, bool noNul) const;
    Assoc* FindInList(const char* key, int32_t len) const;
    V& Add(const char* key, const HString* shared);
    void File(Assoc* assoc);
    // Makes the real bucket array of the current bucket count.
    void MakeBuckets();
    bool HasTable() const { return m_buckets != nullptr || m_notional; }

    // The second index (HHashMap.cpp explains it).
    void BuildIndex() const;
    void DropIndex() const;
    // check: first look for a key that compares equal (none is added then).
    bool IndexInsert(Assoc* assoc, bool check = false) const;
    void IndexErase(Assoc* assoc);
    Assoc* IndexFind(const char* key, int32_t len, uint64_t hash) const;
    uint64_t IndexHash(const char* key, int32_t len) const;

    int32_t m_count;
    // A bucket array that exists only notionally (small maps).
    bool m_notional = false;
    // Whether keys that compare equal may coexist: only after the map turned
    // case-insensitive while holding two or more keys. Only the chains know
    // which of such keys a lookup finds, so the second index is made only
    // when they are known to be absent.
    enum EqualKeys : uint8_t { kNoEqualKeys, kMayHoldEqualKeys, kHoldsEqualKeys };
    mutable EqualKeys m_equalKeys = kNoEqualKeys;
    Assoc** m_buckets;
    Assoc* m_head;
    Assoc* m_tail;
    uint32_t m_bucketCount;
    int32_t m_caseSensitive;
    mutable IndexTable* m_index = nullptr;
};

class HHashMapStringToPtr : public HHashMapBase<void*> {
public:
    HHashMapStringToPtr() = default;
    HHashMapStringToPtr(uint32_t n, bool caseSensitive) : HHashMapBase(n, caseSensitive) {}
    // The removed value (never deleted here), null when none.
    virtual void* RemoveKey(const char* key);
    virtual void* RemoveAssoc(Assoc* assoc);
    virtual void* GetNextValue(HPosition& position) const;
};

class HHashMapStringToString : public HHashMapBase<HString> {
public:
    HHashMapStringToString() = default;
    HHashMapStringToString(uint32_t n, bool caseSensitive) : HHashMapBase(n, caseSensitive) {}
    using HHashMapBase<HString>::SetAt;
    virtual void SetAt(const HString& key, const char* value);
    virtual void SetAt(const char* key, const char* value);
    virtual bool RemoveKey(const char* key);
    virtual bool RemoveAssoc(Assoc* assoc);
    virtual HString& GetNextValue(HPosition& position);
};

class HHashMapStringToValue : public HHashMapBase<HValue> {
public:
    HHashMapStringToValue() = default;
    HHashMapStringToValue(uint32_t n, bool caseSensitive) : HHashMapBase(n, caseSensitive) {}
    virtual bool RemoveKey(const char* key);
    virtual bool RemoveAssoc(Assoc* assoc);
    virtual HValue& GetNextValue(HPosition& position);
};

extern template class HHashMapBase<void*>;
extern template class HHashMapBase<HString>;
extern template class HHashMapBase<HValue>;

#endif  // VESKTOOLS_HHASHMAP_H_
