// Opens a mutated block-file image read-only and read-write: loads every
// object through the index, walks the free list through allocations and
// frees, and commits; then converts the image to an SQLite store
// (HSQLiteDatabase::ConvertFromBlockFile). Corrupt input may raise the
// database's exceptions or refuse the open; it must never crash, loop or
// touch memory out of bounds.
//
// Beyond "no crash": a conversion that fails leaves no new file and says
// why; one that succeeds gives a store that opens with the block file's
// last object ID and the block file's record of every object it holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <string>

#include <sqlite3.h>

#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "odb/HOdbDatabase.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

std::string ImagePath() {
    static std::string path = "/tmp/blockfile_fuzz_" + std::to_string(getpid()) + ".odb";
    return path;
}

void Exercise(int mode) {
    HOdbDatabase db;
    if (!db.Open(ImagePath().c_str(), mode)) return;
    try {
        uint32_t last = db.GetLastOID();
        if (last > 4096) last = 4096;
        for (uint32_t id = 1; id <= last; ++id) {
            try {
                db.Load(id);
            } catch (const HException&) {
            }
        }
        if (mode == 2) {
            CBlockFile& blocks = db.GetBlockFile();
            int32_t a = blocks.Allocate(100);
            int32_t b = blocks.Allocate(5000);
            blocks.Free(a);
            blocks.Free(b);
            db.GetRoot()->SetInt("Fuzz", 1);
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            if (child != nullptr) db.GetRoot()->SetObject("FuzzChild", child);
            db.Commit(1);
        }
    } catch (const HException&) {
        // Damaged data raises; the database stays usable or closed.
    }
}

std::string ConvertedPath() {
    static std::string path = "/tmp/blockfile_fuzz_" + std::to_string(getpid()) + ".odbx";
    return path;
}

// Conversion visits every ID up to the block file's last ID; a damaged
// header naming a last ID in the billions makes it run for minutes, so such
// images are left out here.
constexpr uint32_t kConvertLastIdMax = 1 << 16;

void Convert() {
    {
        HOdbDatabase probe;
        if (probe.Open(ImagePath().c_str(), 1)) {
            const uint32_t last = probe.GetLastOID();
            probe.Close(nullptr);
            if (last > kConvertLastIdMax) return;
        }
    }
    std::remove(ConvertedPath().c_str());
    std::remove((ConvertedPath() + "-journal").c_str());
    HSQLiteDatabase converted;
    const int32_t ok = converted.ConvertFromBlockFile(ImagePath().c_str(), ConvertedPath().c_str(), nullptr, nullptr);
    const bool exists = access(ConvertedPath().c_str(), F_OK) == 0;
    if (!ok) {
        fuzz::Check(!exists, "a failed conversion left a new file");
        fuzz::Check(converted.GetErrorText() != nullptr && *converted.GetErrorText() != '\0',
                    "a failed conversion says nothing");
        return;
    }
    fuzz::Check(exists, "a conversion made no file");
    // The same IDs and records, read straight from both files.
    HOdbDatabase block;
    fuzz::Check(block.Open(ImagePath().c_str(), 1) != 0, "a converted block file does not open");
    HSQLiteDatabase store;
    fuzz::Check(store.Open(ConvertedPath().c_str(), HDatabase::kReadOnly) != 0, "a converted store does not open");
    fuzz::Check(store.GetLastOID() == block.GetLastOID(), "the converted store has another last ID");
    store.Close();
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(ConvertedPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fuzz::Fail("the converted file does not open in SQLite");
    }
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(raw, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1, &rows, nullptr);
    std::vector<uint8_t> record;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto oid = static_cast<uint32_t>(sqlite3_column_int64(rows, 0));
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(rows, 1));
        const int length = sqlite3_column_bytes(rows, 1);
        const int32_t offset = block.GetIndex().Find(oid, nullptr);
        fuzz::Check(offset != -1, "the converted store holds an ID the block file has not");
        const int32_t capacity = block.ReadRecord(offset, record);
        fuzz::Check(capacity == length && std::equal(blob, blob + length, record.begin()),
                    "a converted row differs from the block file's record");
    }
    sqlite3_finalize(rows);
    sqlite3_close(raw);
    block.Close(nullptr);
}

}  // namespace

namespace fuzz {

// Block files the database wrote: a root with values and children, some
// removed again (free blocks), and one with a map.
void MakeSeeds(std::vector<std::string>& seeds) {
    for (int variant = 0; variant < 2; ++variant) {
        std::remove(ImagePath().c_str());
        {
            HOdbDatabase db;
            if (!db.Create(ImagePath().c_str(), 2)) return;
            db.GetRoot()->SetString("Name", "\x93\xfa\x96\x7b");
            db.GetRoot()->SetInt("Count", 7);
            for (int i = 2; i <= 9; ++i) {
                auto* child = static_cast<HTarget*>(db.CreateObject("Object"));
                db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child);
                child->SetInt("N", i);
                if (variant == 1) child->SetString("Long", std::string(300, 'x').c_str());
            }
            db.Commit(1);
            db.GetRoot()->RemoveObject("C3");
            db.GetRoot()->RemoveObject("C6");
            db.Commit(1);
            db.Close(nullptr);
        }
        seeds.push_back(ReadFile(ImagePath()));
    }
    std::remove(ImagePath().c_str());
    std::remove((ImagePath() + ".mrr").c_str());
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const bool configured = [] {
        HSQLiteDatabase::ConfigureMemory();
        return true;
    }();
    (void)configured;
    if (!fuzz::WriteFile(ImagePath(), data, size)) return 0;
    Exercise(1);
    // Converted before the read-write pass changes the image.
    Convert();
    Exercise(2);
    std::remove(ImagePath().c_str());
    std::remove(ConvertedPath().c_str());
    std::remove((ImagePath() + ".mrr").c_str());
    return 0;
}
