// Feeds arbitrary bytes to the stored-record decoder: as the record of the
// root of an in-memory store (header, target sections, values), then walks
// what loaded; and as the data of a B-tree node of each item type (date,
// time stamp, string, large-record value), loaded, measured and written
// back. Corrupt input may raise the database's exceptions; it must never
// crash or read outside the record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "odb/HBTreeRecord.h"
#include "odb/HDateMap.h"
#include "odb/HStringMap.h"
#include "odb/HTarget.h"
#include "odb/HTimeStampMap.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

// The node classes whose records the input also stands for, stored under
// object IDs 3 to 6.
const char* const kNodeClasses[] = {"DateNode", "TimeStampNode", "StringNode", "LargeRecordNode"};
constexpr uint32_t kFirstNodeOID = 3;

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

template <class T>
void ExerciseNode(HPersist* loaded) {
    auto* node = dynamic_cast<HBTreeNode<T>*>(loaded);
    if (node == nullptr) return;
    node->GetSize();
    node->IsStored();
    // Only leaves are walked: a separator would load a child from the
    // store, which holds no such node.
    if (node->GetLevel() == 0 && node->GetItemCount() > 0) {
        node->FindKey(HValue(), 0);
        node->GetCurrent();
    }
    node->SetModified();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    HMemoryStore& store = HMemoryDatabase::Stores()["fuzz"];
    store.records.clear();
    store.lastOID = 16;
    std::vector<uint8_t> record(data, data + size);
    store.records[1] = record;
    // A second copy under ID 2, so that a child entry naming 2 loads too.
    store.records[2] = record;
    if (record.size() >= 8)
        store.records[2][4] = 2, store.records[2][5] = 0, store.records[2][6] = 0,
        store.records[2][7] = 0;
    HMemoryDatabase db;
    try {
        if (!db.Open("fuzz", HDatabase::kReadWrite)) return 0;
        HTarget* root = db.GetRoot();
        root->GetSize();
        HPosition pos = root->GetObjects().m_map.GetStartPosition();
        while (pos != nullptr) {
            HObjectItem* item =
                static_cast<HObjectItem*>(root->GetObjects().m_map.GetNextValue(pos));
            root->GetObject(item->name.GetText());
        }
        root->IsStored();
        root->SetModified();
        db.Commit(1);
    } catch (const HException&) {
    }
    db.Close();

    // The same bytes as node data. The root is a valid empty "Object".
    static const uint8_t kEmptyTarget[12] = {0};
    store.records.clear();
    store.records[1] = NodeRecord(1, "Object", kEmptyTarget, sizeof kEmptyTarget);
    for (uint32_t i = 0; i < 4; ++i) {
        store.records[kFirstNodeOID + i] =
            NodeRecord(kFirstNodeOID + i, kNodeClasses[i], data, size);
    }
    HMemoryDatabase nodes;
    if (!nodes.Open("fuzz", HDatabase::kReadWrite)) return 0;
    for (uint32_t i = 0; i < 4; ++i) {
        try {
            HPersist* loaded = nodes.Load(kFirstNodeOID + i);
            if (loaded == nullptr) continue;
            switch (i) {
                case 0:
                    ExerciseNode<HDateItem>(loaded);
                    break;
                case 1:
                    ExerciseNode<HTimeStampItem>(loaded);
                    break;
                case 2:
                    ExerciseNode<HStringItem>(loaded);
                    break;
                default:
                    ExerciseNode<HRecordValueItem>(loaded);
                    break;
            }
        } catch (const HException&) {
        }
    }
    try {
        nodes.Commit(1);
    } catch (const HException&) {
    }
    return 0;
}
