#ifndef QORINOBJECT_ADDRESS_HADDRESSITEM_H_
#define QORINOBJECT_ADDRESS_HADDRESSITEM_H_

// The entry of an address index and the address key order in which the
// address book sorts its cards. The B-tree templates on the entry are
// compiled once, in HAddressItem.cpp.
//
// Address key order of two NUL-terminated key texts: at the first byte where
// they differ an ASCII space sorts first, then bytes compare as signed 8-bit
// values, so every byte from 0x80 up (Shift_JIS, half-width kana) sorts
// before ASCII; a text that ends first sorts first. So "AB CD" (a family
// name, a space and a given name) sorts before "ABC".

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollectionItem.h"

// Negative, 0 or positive as a sorts before, with or after b in the address
// key order; a null text is the empty text.
int32_t CompareAddressKeys(const char* a, const char* b);

// The first 8 bytes of a key text as one number in the address key order:
// each byte by its rank (the end of the text 0, a space 1, then the bytes
// in signed order), big-endian, zero-filled after the end. Two keys whose
// hints differ order as their hints do (unsigned); equal hints decide
// nothing. A null text is the empty text.
uint64_t AddressKeyHint(const char* text);

// One entry: the card's object ID (in an inner node the child node's), the
// loaded card (not stored) and the key. Stored form, little-endian: uint32
// object ID, int32 key length n, n key bytes without NUL; 8 + n bytes. A
// negative length, one beyond the record or one above 64 MiB raises
// HDatabaseException 6 (invalidFile): the index is damaged.
class HAddressItem : public HCollectionItem {
public:
    static constexpr int32_t kMinStoredSize = 8;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    HString key;
};

// The entry's key as a string value sharing its text.
void HBTreeItemKey(const HAddressItem* item, HValue& out);

extern template class HBTreeNode<HAddressItem>;
extern template class HBTreeMap<HAddressItem>;
extern template class HBTreeCollection<HAddressItem>;

#endif  // QORINOBJECT_ADDRESS_HADDRESSITEM_H_
