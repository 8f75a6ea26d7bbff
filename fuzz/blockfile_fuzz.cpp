// Opens a mutated block-file image read-only and read-write: loads every
// object through the index, walks the free list through allocations and
// frees, and commits. Corrupt input may raise the database's exceptions or
// refuse the open; it must never crash, loop or touch memory out of bounds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VESKTools/HException.h"
#include "odb/HOdbDatabase.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    FILE* out = std::fopen(ImagePath().c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    Exercise(1);
    Exercise(2);
    std::remove(ImagePath().c_str());
    std::remove((ImagePath() + ".mrr").c_str());
    return 0;
}
