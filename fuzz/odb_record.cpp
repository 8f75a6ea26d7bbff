// Feeds arbitrary bytes to the stored-record decoder: as the record of the
// root of an in-memory store (header, target sections, values), then walks
// what loaded; and as the data of a B-tree node of each item type (date,
// time stamp, string, large-record value, 32-bit key), loaded, measured and
// written back. Corrupt input may raise the database's exceptions; it must
// never crash or read outside the record.
//
// Input layout: a 16-bit little-endian length n, then n bytes of the root
// record, then the node data (the rest), so that each pass has bytes of its
// own.
//
// Beyond "no crash": a node that loads measures exactly what it writes, and
// a node or root that loads and is written once is a fixed point of load and
// write (a damaged record may lose what cannot be kept, such as a key cut at
// a NUL, but what was written reads back unchanged).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "FuzzStore.h"
#include "VESKTools/HException.h"
#include "odb/HBTreeRecord.h"
#include "odb/HDWordMap.h"
#include "odb/HMap.h"
#include "odb/HDateMap.h"
#include "odb/HStringMap.h"
#include "odb/HTarget.h"
#include "odb/HTimeStampMap.h"
#include "FuzzSupport.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

// The node classes whose records the node data stands for, stored under
// object IDs 3 to 7.
const char* const kNodeClasses[] = {"DateNode", "TimeStampNode", "StringNode", "LargeRecordNode",
                                    "DWordNode"};
constexpr uint32_t kNodeClassCount = sizeof kNodeClasses / sizeof kNodeClasses[0];
constexpr uint32_t kFirstNodeOID = 3;

using fuzz::PutU32;


// The record's data as loaded; its size as the node measures it.
template <class T>
int32_t ExerciseNode(HPersist* loaded) {
    auto* node = dynamic_cast<HBTreeNode<T>*>(loaded);
    if (node == nullptr) return -1;
    const int32_t size = node->GetSize();
    node->IsStored();
    // Only leaves are walked: a separator would load a child from the
    // store, which holds no such node.
    if (node->GetLevel() == 0 && node->GetItemCount() > 0) {
        node->FindKey(HValue(), 0);
        node->GetCurrent();
    }
    node->SetModified();
    return size;
}


}  // namespace

namespace fuzz {

// A store written by the database itself: a root with values of every kind
// and children, and a map of each node class with a few entries. Each seed
// is the root record and one node's data.
void MakeSeeds(std::vector<std::string>& seeds) {
    HMemoryDatabase::Stores().erase("seed");
    HMemoryDatabase db;
    if (!db.Create("seed", HDatabase::kReadWrite)) return;
    HTarget* root = db.GetRoot();
    root->SetInt("Count", 42);
    root->SetString("Name", "\x93\xfa\x96\x7b seed");
    root->SetReal("Ratio", 0.25);
    root->SetDate("Day", HDate(2024, 2, 29));
    root->SetTimeStamp("MTime", 1700000000);
    auto* child = static_cast<HTarget*>(db.CreateObject("Object"));
    child->SetString("Title", "child");
    root->SetObject("Child", child);
    const char* const maps[] = {"DateMap", "TimeStampMap", "StringMap", "DWordMap"};
    for (int m = 0; m < 4; ++m) {
        auto* map = dynamic_cast<HMap*>(db.CreateObject(maps[m]));
        if (map == nullptr) continue;
        root->SetObject(maps[m], dynamic_cast<HObject*>(map));
        for (int i = 0; i < 3; ++i) {
            auto* member = static_cast<HTarget*>(db.CreateObject("Object"));
            const HValue key = m == 0   ? HValue(HDate(2024, 1, 10 + i))
                               : m == 1 ? [&] { HValue v; v.SetTimeStamp(1700000000 + 3600 * i); return v; }()
                               : m == 2 ? HValue(i == 0 ? "alpha" : i == 1 ? "\x83\x41\x83\x43" : "zeta")
                                        : HValue(1000 + i);
            map->Add(key, member);
        }
    }
    if (auto* record = dynamic_cast<HBTreeRecord*>(db.CreateObject("LargeRecord"))) {
        root->SetObject("Large", record);
        for (uint32_t id = 1; id <= 5; ++id) record->SetItem(id, id % 2 ? HValue("text") : HValue(int32_t(id)));
    }
    if (!db.Commit(0)) return;
    const std::vector<uint8_t>& rootRecord = db.Store().records[1];
    for (const auto& [oid, record] : db.Store().records) {
        if (record.size() < 12) continue;
        const uint32_t nameLength = record[8] | (record[9] << 8) | (record[10] << 16) | (record[11] << 24);
        if (12 + static_cast<size_t>(nameLength) > record.size()) continue;
        const std::string name(record.begin() + 12, record.begin() + 12 + nameLength);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, "Node") != 0) continue;
        std::string seed;
        seed += static_cast<char>(rootRecord.size() & 0xFF);
        seed += static_cast<char>((rootRecord.size() >> 8) & 0xFF);
        seed.append(rootRecord.begin(), rootRecord.end());
        seed.append(record.begin() + 12 + nameLength, record.end());
        seeds.push_back(seed);
    }
    db.Close();
    HMemoryDatabase::Stores().erase("seed");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 2 || inputSize > 1 << 20) return 0;
    const size_t rootSize = std::min<size_t>(input[0] | (input[1] << 8), inputSize - 2);
    const uint8_t* data = input + 2;
    const size_t size = rootSize;
    const uint8_t* nodeData = input + 2 + rootSize;
    const size_t nodeSize = inputSize - 2 - rootSize;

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
    bool rootWritten = false;
    {
        HMemoryDatabase db;
        try {
            if (db.Open("fuzz", HDatabase::kReadWrite)) {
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
                rootWritten = db.Commit(1) != 0;
            }
        } catch (const HException&) {
        }
        db.Close();
    }
    // Written once, the root loads and writes back to the same record.
    if (rootWritten && store.records.count(1) != 0) {
        const std::vector<uint8_t> once = store.records[1];
        HMemoryDatabase again;
        try {
            if (again.Open("fuzz", HDatabase::kReadWrite)) {
                again.GetRoot()->SetModified();
                again.Commit(1);
                fuzz::Check(store.records[1] == once, "a written root record changes when written again");
            }
        } catch (const HException&) {
            fuzz::Fail("a root record the database wrote does not load");
        }
        again.Close();
    }

    // The node data. The root is a valid empty "Object".
    static const uint8_t kEmptyTarget[12] = {0};
    store.records.clear();
    store.records[1] = fuzz::StoredRecord(1, "Object", kEmptyTarget, sizeof kEmptyTarget);
    std::vector<std::vector<uint8_t>> nodeRecords(kNodeClassCount);
    for (uint32_t i = 0; i < kNodeClassCount; ++i) {
        nodeRecords[i] = fuzz::StoredRecord(kFirstNodeOID + i, kNodeClasses[i], nodeData, nodeSize);
        store.records[kFirstNodeOID + i] = nodeRecords[i];
    }
    HMemoryDatabase nodes;
    if (!nodes.Open("fuzz", HDatabase::kReadWrite)) return 0;
    std::vector<int32_t> sizes(kNodeClassCount, -1);
    for (uint32_t i = 0; i < kNodeClassCount; ++i) {
        try {
            HPersist* loaded = nodes.Load(kFirstNodeOID + i);
            if (loaded == nullptr) continue;
            switch (i) {
                case 0:
                    sizes[i] = ExerciseNode<HDateItem>(loaded);
                    break;
                case 1:
                    sizes[i] = ExerciseNode<HTimeStampItem>(loaded);
                    break;
                case 2:
                    sizes[i] = ExerciseNode<HStringItem>(loaded);
                    break;
                case 3:
                    sizes[i] = ExerciseNode<HRecordValueItem>(loaded);
                    break;
                default:
                    sizes[i] = ExerciseNode<HDWordItem>(loaded);
                    break;
            }
        } catch (const HException&) {
        }
    }
    bool committed = false;
    try {
        committed = nodes.Commit(1) != 0;
    } catch (const HException&) {
    }
    if (committed) {
        for (uint32_t i = 0; i < kNodeClassCount; ++i) {
            if (sizes[i] < 0) continue;
            const uint32_t oid = kFirstNodeOID + i;
            const std::vector<uint8_t>& written = store.records[oid];
            fuzz::Check(written.size() >= static_cast<size_t>(sizes[i]), "a node wrote less than it measures");
            fuzz::Check(std::all_of(written.begin() + sizes[i], written.end(), [](uint8_t b) { return b == 0; }),
                        "a node wrote more than it measures");
        }
        // What was written loads and writes back to the same bytes.
        const auto once = store.records;
        HMemoryDatabase again;
        if (!again.Open("fuzz", HDatabase::kReadWrite)) fuzz::Fail("a written store does not open");
        for (uint32_t i = 0; i < kNodeClassCount; ++i) {
            if (sizes[i] < 0) continue;
            try {
                HPersist* node = again.Load(kFirstNodeOID + i);
                fuzz::Check(node != nullptr, "a written node does not load");
                node->SetModified();
            } catch (const HException&) {
                const std::string what = std::string("a written ") + kNodeClasses[i] + " raises when loaded";
                fuzz::Fail(what.c_str());
            }
        }
        fuzz::Check(again.Commit(1) != 0, "a written store does not commit");
        for (uint32_t i = 0; i < kNodeClassCount; ++i) {
            const uint32_t oid = kFirstNodeOID + i;
            if (sizes[i] >= 0 && store.records[oid] != once.at(oid)) {
                const std::string what = std::string("a written ") + kNodeClasses[i] + " changes when written again";
                fuzz::Fail(what.c_str());
            }
        }
    }
    return 0;
}
