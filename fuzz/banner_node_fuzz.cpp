// Feeds arbitrary bytes to the reader of the banner tree's nodes
// ("BannerNode") as node data, loads them, and walks what loaded by date:
// finding, removing and purging banners and checking a range. Inner items
// may name the other stored copy as a child. Corrupt input may raise the
// database's or the request's exceptions; it must never crash or read
// outside the record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzStore.h"
#include "FuzzSupport.h"
#include "QorinObject/Schedule/HBannerMap.h"
#include "VESKTools/HException.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

using fuzz::PutU32;


// The last four input bytes choose the date the walks use.
HDate DateOf(const uint8_t* data, size_t size) {
    if (size < 4) return HDate(2013, 5, 1);
    const uint8_t* d = data + size - 4;
    return HDate(static_cast<int16_t>(d[0] | d[1] << 8), d[2], d[3]);
}

HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

}  // namespace

namespace fuzz {

// Node data the tree itself wrote: a leaf of two banners (1-3 and 8-12 May
// 2013) and an inner node naming the other copy, each followed by 1 May.
void MakeSeeds(std::vector<std::string>& seeds) {
    auto date = [](std::string& out, int32_t year, int32_t month, int32_t day) {
        out += static_cast<char>(year & 0xFF);
        out += static_cast<char>(year >> 8);
        out += static_cast<char>(month);
        out += static_cast<char>(day);
    };
    auto u32 = [](std::string& out, uint32_t value) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
    };
    std::string leaf;
    u32(leaf, 2);
    u32(leaf, 10);
    date(leaf, 2013, 5, 1);
    date(leaf, 2013, 5, 3);
    u32(leaf, 11);
    date(leaf, 2013, 5, 8);
    date(leaf, 2013, 5, 12);
    u32(leaf, 0);
    date(leaf, 2013, 5, 1);
    seeds.push_back(leaf);
    std::string inner;
    u32(inner, 1);
    u32(inner, 4);
    date(inner, 2013, 5, 1);
    date(inner, 2013, 5, 12);
    u32(inner, 1);
    date(inner, 2013, 5, 2);
    seeds.push_back(inner);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    HMemoryStore& store = HMemoryDatabase::Stores()["fuzz-banner"];
    store.records.clear();
    store.lastOID = 16;
    static const uint8_t kEmptyTarget[12] = {0};
    store.records[1] = fuzz::StoredRecord(1, "Object", kEmptyTarget, sizeof kEmptyTarget);
    // The map record: one banner, root 3.
    std::vector<uint8_t> header;
    PutU32(header, 1);
    PutU32(header, 3);
    store.records[2] = fuzz::StoredRecord(2, "BannerMap", header.data(), header.size());
    for (uint32_t oid : {3u, 4u}) store.records[oid] = fuzz::StoredRecord(oid, "BannerNode", data, size);
    const HDate date = DateOf(data, size);
    HMemoryDatabase db;
    if (!db.Open("fuzz-banner", HDatabase::kReadWrite)) return 0;
    auto* map = dynamic_cast<HBannerMap*>(db.Load(2));
    if (map == nullptr) return 0;
    auto attempt = [](auto step) {
        try {
            step();
        } catch (const HException&) {
        }
    };
    attempt([&] { map->Lookup(DateValue(date)); });
    attempt([&] { map->GetWrapper().GetValue("Span"); });
    attempt([&] { map->FindItem(date, 7, nullptr); });
    attempt([&] { map->CheckRange(date, date); });
    attempt([&] { map->RemoveEntry(DateValue(date), 7); });
    attempt([&] { map->RemoveKey(DateValue(date)); });
    attempt([&] { map->PurgeBefore(HDate(2100, 1, 1)); });
    attempt([&] { db.Commit(1); });
    return 0;
}
