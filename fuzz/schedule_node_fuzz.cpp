// Feeds arbitrary bytes to the readers of the schedule's event-tree nodes
// ("SpotNode", "RegularNode") as node data, loads them, and walks what
// loaded by date: listing a day, finding and removing an event. Inner items
// may name the other stored copies as children. Corrupt input may raise the
// database's exceptions; it must never crash or read outside the record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record of the class around data: capacity, object ID, counted class
// name, data, zero filler up to a power of two of at least 64 bytes.
std::vector<uint8_t> NodeRecord(uint32_t oid, const char* className, const uint8_t* data,
                                size_t size) {
    const size_t nameLength = std::strlen(className);
    size_t capacity = 64;
    while (capacity < 12 + nameLength + size) capacity *= 2;
    std::vector<uint8_t> record;
    PutU32(record, static_cast<uint32_t>(capacity));
    PutU32(record, oid);
    PutU32(record, static_cast<uint32_t>(nameLength));
    record.insert(record.end(), className, className + nameLength);
    record.insert(record.end(), data, data + size);
    record.resize(capacity, 0);
    return record;
}

// The last four input bytes choose the date the walks use.
HDate DateOf(const uint8_t* data, size_t size) {
    if (size < 4) return HDate();
    const uint8_t* d = data + size - 4;
    return HDate(static_cast<int16_t>(d[0] | d[1] << 8), d[2], d[3]);
}

template <class Map, class Node>
void Walk(HDatabase& db, uint32_t oid, const HDate& date) {
    Map map(&db);
    Node* node = dynamic_cast<Node*>(db.Load(oid));
    if (node == nullptr) return;
    node->SetMap(&map);
    node->GetSize();
    HPtrList list;
    if constexpr (std::is_same_v<Node, HRegularNode>) {
        node->CollectDay(list, date, 1);
        node->SetRemovalMark(1);
    } else {
        node->CollectDay(list, date);
    }
    list.RemoveAll();
    Node* leaf = nullptr;
    node->FindAtDate(HDate(), 0, &leaf);
    node->FindAtDate(date, 7, &leaf);
    HPersist* event = nullptr;
    node->RemoveAtDate(date, 7, &event);
    node->RemoveAtDate(HDate(), 8, &event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    HMemoryStore& store = HMemoryDatabase::Stores()["fuzz-schedule"];
    store.records.clear();
    store.lastOID = 16;
    static const uint8_t kEmptyTarget[12] = {0};
    store.records[1] = NodeRecord(1, "Object", kEmptyTarget, sizeof kEmptyTarget);
    // Each class twice, so that an inner item naming the other copy loads a
    // node (which must then be one level down).
    for (uint32_t oid : {3u, 5u}) store.records[oid] = NodeRecord(oid, "SpotNode", data, size);
    for (uint32_t oid : {4u, 6u}) store.records[oid] = NodeRecord(oid, "RegularNode", data, size);
    const HDate date = DateOf(data, size);
    HMemoryDatabase db;
    if (!db.Open("fuzz-schedule", HDatabase::kReadWrite)) return 0;
    try {
        Walk<HSpotMap, HSpotNode>(db, 3, date);
    } catch (const HException&) {
    }
    try {
        Walk<HRegularMap, HRegularNode>(db, 4, date);
    } catch (const HException&) {
    }
    try {
        db.Commit(1);
    } catch (const HException&) {
    }
    return 0;
}
