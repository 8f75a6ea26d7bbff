// Feeds arbitrary bytes to the reader of an address index node
// ("AddressNode": int32 count, the entries as uint32 object ID, int32 key
// length and the key bytes, int32 level). A damaged node may only raise
// HDatabaseException; it must never crash or read outside the record. What
// reads is written, read and written again to the same bytes, and the
// address key order of its keys is a total order (antisymmetric and
// transitive on neighbours).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HDatabaseException.h"

namespace {

int32_t Sign(int32_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

void PutI32(std::string& out, int32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    std::string node;
    const char* keys[] = {"AB", "AB CD", "ABC", "\xb1\xb2", "\x82\xa0"};
    PutI32(node, 5);
    uint32_t oid = 10;
    for (const char* key : keys) {
        PutI32(node, static_cast<int32_t>(oid++));
        PutI32(node, static_cast<int32_t>(std::string(key).size()));
        node += key;
    }
    PutI32(node, 0);
    seeds.push_back(node);
    seeds.push_back(std::string("\x01\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff", 12));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HAddressNode node(nullptr);
    HDatabaseBuffer in;
    in.SetData(data, static_cast<int32_t>(size));
    try {
        node.Read(in);
    } catch (const HDatabaseException&) {
        return 0;
    }
    // Written and read again, the node writes the same bytes. (The first
    // read may shorten a key at a NUL byte, which no stored key holds.)
    HDatabaseBuffer first;
    first.Allocate(node.GetSize());
    node.Write(first);
    HAddressNode again(nullptr);
    HDatabaseBuffer reread;
    reread.SetData(first.GetData(), first.GetUsed());
    again.Read(reread);
    HDatabaseBuffer second;
    second.Allocate(again.GetSize());
    again.Write(second);
    if (first.GetUsed() != second.GetUsed() ||
        std::string(reinterpret_cast<const char*>(first.GetData()), first.GetUsed()) !=
            std::string(reinterpret_cast<const char*>(second.GetData()), second.GetUsed())) {
        fuzz::Fail("node written, read and written again differs");
    }
    std::vector<std::string> keys;
    HPersistItems<HAddressItem>& items = node.GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        const HString& key = items.GetNext(pos)->key;
        keys.emplace_back(key.GetText(), key.GetLength());
    }
    for (size_t i = 0; i + 2 < keys.size(); ++i) {
        const char* a = keys[i].c_str();
        const char* b = keys[i + 1].c_str();
        const char* c = keys[i + 2].c_str();
        const int32_t ab = Sign(CompareAddressKeys(a, b));
        if (ab != -Sign(CompareAddressKeys(b, a))) fuzz::Fail("order not antisymmetric");
        const int32_t bc = Sign(CompareAddressKeys(b, c));
        if (ab <= 0 && bc <= 0 && Sign(CompareAddressKeys(a, c)) > 0) {
            fuzz::Fail("order not transitive");
        }
    }
    return 0;
}
