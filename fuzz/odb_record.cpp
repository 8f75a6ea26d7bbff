// Feeds arbitrary bytes to the stored-record decoder: as the record of the
// root of an in-memory store (header, target sections, values), then walks
// what loaded. Corrupt input may raise the database's exceptions; it must
// never crash or read outside the record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VESKTools/HException.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    HMemoryStore& store = HMemoryDatabase::Stores()["fuzz"];
    store.records.clear();
    store.lastOID = 16;
    std::vector<uint8_t> record(data, data + size);
    store.records[1] = record;
    // A second copy under ID 2, so that a child entry naming 2 loads too.
    store.records[2] = record;
    if (record.size() >= 8) store.records[2][4] = 2, store.records[2][5] = 0,
                                 store.records[2][6] = 0, store.records[2][7] = 0;
    HMemoryDatabase db;
    try {
        if (!db.Open("fuzz", HDatabase::kReadWrite)) return 0;
        HTarget* root = db.GetRoot();
        root->GetSize();
        HPosition pos = root->GetObjects().m_map.GetStartPosition();
        while (pos != nullptr) {
            HObjectItem* item = static_cast<HObjectItem*>(root->GetObjects().m_map.GetNextValue(pos));
            root->GetObject(item->name.GetText());
        }
        root->IsStored();
        root->SetModified();
        db.Commit(1);
    } catch (const HException&) {
    }
    return 0;
}
