// libFuzzer target for the SQLite store's load path over damaged rows: a
// store made by HSQLiteDatabase::Create gets the input's rows written
// straight into its table (replacing the root's row when one names ID 1),
// and is then opened read-only, every row loaded (HSQLiteDatabase::Load with
// its record check) and the root's children walked; then opened read-write,
// every object that loaded written back, and opened again.
//
// Input: rows, each a 32-bit little-endian object ID, a 16-bit little-endian
// length and that many bytes of blob; an incomplete last row is dropped.
//
// Beyond "no crash": a damaged row raises the database's exceptions or
// loads as nothing, never anything else; an object that loads carries the
// ID it was loaded under; and every object the store wrote back loads again.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr size_t kMaxRows = 32;

std::string StorePath() {
    static const std::string path =
        (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm/") : std::string("/tmp/")) + "sqlite_rows_fuzz_" +
        std::to_string(getpid()) + ".odbx";
    return path;
}

void RemoveStore() {
    unlink(StorePath().c_str());
    unlink((StorePath() + "-journal").c_str());
}

std::string Row(uint32_t oid, const std::vector<uint8_t>& blob) {
    std::string row;
    for (int i = 0; i < 4; ++i) row += static_cast<char>(oid >> (8 * i));
    row += static_cast<char>(blob.size() & 0xFF);
    row += static_cast<char>((blob.size() >> 8) & 0xFF);
    row.append(blob.begin(), blob.end());
    return row;
}

// Loads every ID; true for each that gave an object.
std::map<uint32_t, bool> LoadAll(HSQLiteDatabase& db, const std::map<uint32_t, std::string>& rows) {
    std::map<uint32_t, bool> loaded;
    for (const auto& [oid, blob] : rows) {
        try {
            HPersist* object = db.Load(oid);
            if (object != nullptr) fuzz::Check(object->GetOID() == oid, "an object loaded under another ID");
            loaded[oid] = object != nullptr;
        } catch (const HException&) {
            loaded[oid] = false;
        }
    }
    return loaded;
}

void WalkRoot(HSQLiteDatabase& db) {
    try {
        HTarget* root = db.GetRoot();
        if (root == nullptr) return;
        root->GetSize();
        HPosition pos = root->GetObjects().m_map.GetStartPosition();
        while (pos != nullptr) {
            auto* item = static_cast<HObjectItem*>(root->GetObjects().m_map.GetNextValue(pos));
            root->GetObject(item->name.GetText());
        }
    } catch (const HException&) {
    }
}

}  // namespace

namespace fuzz {

// The records of a store the database wrote: a root with values and
// children, one child replaced by a damaged copy in a second seed.
void MakeSeeds(std::vector<std::string>& seeds) {
    HMemoryDatabase::Stores().erase("seed");
    HMemoryDatabase db;
    if (!db.Create("seed", HDatabase::kReadWrite)) return;
    HTarget* root = db.GetRoot();
    root->SetString("Name", "rows");
    root->SetDate("Day", HDate(2024, 2, 29));
    for (int i = 0; i < 3; ++i) {
        auto* child = static_cast<HTarget*>(db.CreateObject("Object"));
        child->SetInt("N", i);
        child->SetString("Text", "\x93\xfa\x96\x7b");
        root->SetObject(("C" + std::to_string(i)).c_str(), child);
    }
    if (!db.Commit(0)) return;
    std::string all, damaged;
    for (const auto& [oid, record] : db.Store().records) {
        all += Row(oid, record);
        std::vector<uint8_t> cut = record;
        if (oid == 2) cut.resize(cut.size() / 2);
        damaged += Row(oid, cut);
    }
    seeds.push_back(all);
    seeds.push_back(damaged);
    db.Close();
    HMemoryDatabase::Stores().erase("seed");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool configured = [] {
        HSQLiteDatabase::ConfigureMemory();
        return true;
    }();
    (void)configured;
    if (size > (1 << 18)) return 0;
    std::map<uint32_t, std::string> rows;
    size_t at = 0;
    while (at + 6 <= size && rows.size() < kMaxRows) {
        const uint32_t oid = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (uint32_t{data[at + 3]} << 24);
        const size_t length = data[at + 4] | (data[at + 5] << 8);
        at += 6;
        if (at + length > size) break;
        rows[oid].assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }

    RemoveStore();
    {
        HSQLiteDatabase made;
        if (!made.Create(StorePath().c_str(), HDatabase::kReadWrite)) fuzz::Fail("a new store cannot be made");
        made.Close();
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open(StorePath().c_str(), &raw) != SQLITE_OK) fuzz::Fail("the new store does not open");
    sqlite3_exec(raw, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT OR REPLACE INTO vesk_main(oid, object_data) VALUES(?, ?)", -1, &insert, nullptr);
    for (const auto& [oid, blob] : rows) {
        sqlite3_bind_int64(insert, 1, oid);
        sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(raw);

    std::map<uint32_t, bool> loaded;
    {
        HSQLiteDatabase db;
        try {
            if (db.Open(StorePath().c_str(), HDatabase::kReadOnly)) {
                loaded = LoadAll(db, rows);
                WalkRoot(db);
            }
        } catch (const HException&) {
        }
        db.Close();
    }
    // Written back, what loaded loads again.
    bool written = false;
    {
        HSQLiteDatabase db;
        try {
            if (db.Open(StorePath().c_str(), HDatabase::kReadWrite)) {
                for (const auto& [oid, ok] : loaded) {
                    if (!ok) continue;
                    if (HPersist* object = db.Load(oid)) object->SetModified();
                }
                written = db.Commit(1) != 0;
            }
        } catch (const HException&) {
        }
        written = db.Close() != 0 && written;
    }
    if (written) {
        HSQLiteDatabase db;
        if (!db.Open(StorePath().c_str(), HDatabase::kReadOnly)) fuzz::Fail("a store written back does not open");
        for (const auto& [oid, ok] : loaded) {
            if (!ok) continue;
            try {
                fuzz::Check(db.Load(oid) != nullptr, "an object written back does not load");
            } catch (const HException&) {
                fuzz::Fail("an object written back raises when loaded");
            }
        }
        db.Close();
    }
    RemoveStore();
    return 0;
}
