#include "QorinObject/Address/HAddressItem.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HDatabaseException.h"
#include "odb/HStringMap.h"

template class HBTreeNode<HAddressItem>;
template class HBTreeMap<HAddressItem>;
template class HBTreeCollection<HAddressItem>;

int32_t CompareAddressKeys(const char* a, const char* b) {
    const char* p = a == nullptr ? "" : a;
    const char* q = b == nullptr ? "" : b;
    while (*p != '\0' && *p == *q) {
        ++p;
        ++q;
    }
    if (*p == '\0') return *q == '\0' ? 0 : -1;
    if (*q == '\0') return 1;
    // The space rule puts "family given" names ahead of longer family names.
    if (*p == ' ') return -1;
    if (*q == ' ') return 1;
    // Stored indexes are in this order: bytes compare signed.
    return static_cast<signed char>(*p) < static_cast<signed char>(*q) ? -1 : 1;
}

// Item: uint32 object ID, int32 key length n, n bytes of key text (the
// string map's stored form).
void HAddressItem::Read(HDatabaseBuffer& buffer) {
    try {
        ReadTextKeyItem(buffer, oid, key);
    } catch (const HToolsException&) {
        // A key length that does not fit the record: the index is damaged.
        throw HDatabaseException(__FILE__, __LINE__, 6);
    }
}

void HAddressItem::Write(HDatabaseBuffer& buffer) { WriteTextKeyItem(buffer, oid, key); }

int32_t HAddressItem::GetSize() { return kMinStoredSize + key.GetLength(); }

void HBTreeItemKey(const HAddressItem* item, HValue& out) { out.SetString(item->key); }
