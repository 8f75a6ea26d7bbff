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

protected:
    // Unlinks and frees assoc; false for null or without a bucket array.
    bool RemoveAssocImpl(Assoc* assoc);
    Assoc* NextAssoc(HPosition& position) const;

private:
    Assoc* Find(const char* key, int32_t len) const;
    V& Add(const char* key, const HString* shared);
    void File(Assoc* assoc);

    int32_t m_count;
    Assoc** m_buckets;
    Assoc* m_head;
    Assoc* m_tail;
    uint32_t m_bucketCount;
    int32_t m_caseSensitive;
};

class HHashMapStringToPtr : public HHashMapBase<void*> {
public:
    // The removed value (never deleted here), null when none.
    virtual void* RemoveKey(const char* key);
    virtual void* RemoveAssoc(Assoc* assoc);
    virtual void* GetNextValue(HPosition& position) const;
};

class HHashMapStringToString : public HHashMapBase<HString> {
public:
    using HHashMapBase<HString>::SetAt;
    virtual void SetAt(const HString& key, const char* value);
    virtual void SetAt(const char* key, const char* value);
    virtual bool RemoveKey(const char* key);
    virtual bool RemoveAssoc(Assoc* assoc);
    virtual HString& GetNextValue(HPosition& position);
};

class HHashMapStringToValue : public HHashMapBase<HValue> {
public:
    virtual bool RemoveKey(const char* key);
    virtual bool RemoveAssoc(Assoc* assoc);
    virtual HValue& GetNextValue(HPosition& position);
};

extern template class HHashMapBase<void*>;
extern template class HHashMapBase<HString>;
extern template class HHashMapBase<HValue>;

#endif  // VESKTOOLS_HHASHMAP_H_
