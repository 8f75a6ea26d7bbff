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

namespace {

// The order CompareAddressKeys gives one byte at the first difference, as
// an unsigned rank: the end of the text (NUL) first, then the space, then
// 0x80..0xFF, then the remaining ASCII bytes. The ranks are a one-to-one
// map of the 256 byte values, so ordering texts by their ranks byte by
// byte is the address key order itself.
constexpr uint8_t AddressByteRank(unsigned b) {
    if (b == 0) return 0;
    if (b == ' ') return 1;
    if (b >= 0x80) return static_cast<uint8_t>(b - 0x80 + 2);
    return static_cast<uint8_t>(b < ' ' ? b + 129 : b + 128);
}

struct AddressRanks {
    uint8_t rank[256];
    constexpr AddressRanks() : rank() {
        for (unsigned b = 0; b < 256; ++b) rank[b] = AddressByteRank(b);
    }
};

constexpr AddressRanks kAddressRanks;

static_assert(AddressByteRank(0x1F) + 1 == AddressByteRank(0x21));
static_assert(AddressByteRank(0xFF) + 1 == AddressByteRank(0x01));
static_assert(AddressByteRank(0x7F) == 255);

}  // namespace

uint64_t AddressKeyHint(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text == nullptr ? "" : text);
    uint64_t hint = 0;
    int32_t i = 0;
    for (; i < 8 && s[i] != 0; ++i) hint = (hint << 8) | kAddressRanks.rank[s[i]];
    // The end of the text and every byte after it rank 0.
    return i == 0 ? 0 : hint << (8 * (8 - i));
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
