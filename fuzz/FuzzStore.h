// Stored records for fuzz targets that feed bytes to the object layer's
// readers through an in-memory store (tests/odb/HMemoryDatabase.h).
#ifndef FUZZ_FUZZSTORE_H_
#define FUZZ_FUZZSTORE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

// Appends value little-endian.
inline void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record of the class around data, as the store keeps it: capacity,
// object ID, counted class name, data, zero filler up to a power of two of
// at least 64 bytes.
inline std::vector<uint8_t> StoredRecord(uint32_t oid, const char* className,
                                         const uint8_t* data, size_t size) {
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

}  // namespace fuzz

#endif  // FUZZ_FUZZSTORE_H_
