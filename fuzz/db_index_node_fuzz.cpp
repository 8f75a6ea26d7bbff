// Feeds arbitrary bytes to the reader of field-index nodes ("DBIndexNode",
// "DBIndexRelationNode") as node data, makes the first copy an index's root,
// and works the index: a full walk both ways, finds, a key change, an
// insertion and a removal. Inner items may name the other stored copies as
// children. Corrupt input may raise the database's exceptions; it must never
// crash or read outside the record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzStore.h"
#include "VESKTools/HException.h"
#include "db/HDBIndexMap.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

using fuzz::PutU32;


void Work(HDatabase& db, uint32_t mapOID) {
    auto* map = dynamic_cast<HDBIndexMap*>(db.Load(mapOID));
    if (map == nullptr) return;
    map->SetValue("CanIterate", HValue(1));
    for (int reverse : {1, 0}) {
        map->SetValue("Reverse", HValue(reverse));
        int steps = 0;
        for (HIterator* it = map->GetIterator(); it->HasNext() && steps < 100000; ++steps) {
            it->GetNext();
        }
    }
    map->FindFirst(HValue("a"));
    map->Find(HValue(7), 1);
    map->ContainsKey(HValue());
    map->ChangeKey(HValue(7), 1, HValue("b"));
    if (HObject* record = db.Load(1)) map->Add(HValue(3), record);
    map->RemoveEntry(HValue(3), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    HMemoryStore& store = HMemoryDatabase::Stores()["fuzz-db-index"];
    store.records.clear();
    store.lastOID = 16;
    static const uint8_t kEmptyTarget[12] = {0};
    store.records[1] = fuzz::StoredRecord(1, "Object", kEmptyTarget, sizeof kEmptyTarget);
    // Maps: count 1, root 3 (plain) and root 4 (relation nodes).
    const uint8_t kMap3[8] = {1, 0, 0, 0, 3, 0, 0, 0};
    const uint8_t kMap4[8] = {1, 0, 0, 0, 4, 0, 0, 0};
    store.records[8] = fuzz::StoredRecord(8, "DBIndexMap", kMap3, sizeof kMap3);
    store.records[9] = fuzz::StoredRecord(9, "DBIndexMap", kMap4, sizeof kMap4);
    for (uint32_t oid : {3u, 5u}) store.records[oid] = fuzz::StoredRecord(oid, "DBIndexNode", data, size);
    for (uint32_t oid : {4u, 6u}) {
        store.records[oid] = fuzz::StoredRecord(oid, "DBIndexRelationNode", data, size);
    }
    HMemoryDatabase db;
    if (!db.Open("fuzz-db-index", HDatabase::kReadWrite)) return 0;
    for (uint32_t map : {8u, 9u}) {
        try {
            Work(db, map);
        } catch (const HException&) {
        }
    }
    try {
        db.Commit(1);
    } catch (const HException&) {
    }
    return 0;
}
