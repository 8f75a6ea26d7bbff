#include "QorinObject/Address/HAddressItem.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"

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

// Item: uint32 object ID, int32 key length n, n bytes of key text.
void HAddressItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    const int32_t length = buffer.ReadI32();
    if (length < 0) throw HToolsException(__FILE__, __LINE__, 3);
    if (length > HDatabaseBuffer::kMaxStoredSize) throw HToolsException(__FILE__, __LINE__, 5);
    const int32_t limit = HDatabaseBuffer::GetStringLimit();
    if (HDatabaseBuffer::GetStrict() && limit > 0 && length > limit) {
        throw HToolsException(__FILE__, __LINE__, 3);
    }
    const uint8_t* text = buffer.ReadView(HDatabaseBuffer::kErrorString, length);
    if (text == nullptr) {
        key = HString();
        return;
    }
    key.AssignChars(reinterpret_cast<const char*>(text), length);
}

void HAddressItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    buffer.WriteString(key);
}

int32_t HAddressItem::GetSize() { return kMinStoredSize + key.GetLength(); }

void HBTreeItemKey(const HAddressItem* item, HValue& out) { out.SetString(item->key); }
