// The users, groups or facilities a benchmark's system object lists: an
// object answering the collection interface's membership test over a
// sorted list of object IDs (the iterator lists nothing).

#ifndef BENCH_BENCHIDS_H_
#define BENCH_BENCHIDS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "VESKTools/HObject.h"
#include "odb/HCollection.h"

class IDs : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t ContainsOID(uint32_t oid) override {
        return std::binary_search(ids.begin(), ids.end(), oid) ? 1 : 0;
    }
    HIterator* GetIterator() override { return this; }
    std::vector<uint32_t> ids;  // sorted
};

#endif  // BENCH_BENCHIDS_H_
