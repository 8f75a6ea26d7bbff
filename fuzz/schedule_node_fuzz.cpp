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

#include "FuzzStore.h"
#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

using fuzz::PutU32;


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
    store.records[1] = fuzz::StoredRecord(1, "Object", kEmptyTarget, sizeof kEmptyTarget);
    // Each class twice, so that an inner item naming the other copy loads a
    // node (which must then be one level down).
    for (uint32_t oid : {3u, 5u}) store.records[oid] = fuzz::StoredRecord(oid, "SpotNode", data, size);
    for (uint32_t oid : {4u, 6u}) store.records[oid] = fuzz::StoredRecord(oid, "RegularNode", data, size);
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
