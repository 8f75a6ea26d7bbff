// The fuzz targets linked into the fuzzsmoke program. The table is generated
// by the build (cmake/Layers.cmake), one entry per fuzz/*.cpp.
#ifndef FUZZ_SMOKE_SMOKETARGETS_H_
#define FUZZ_SMOKE_SMOKETARGETS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_smoke {

struct Target {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
    // Null for a target without seeds.
    void (*make_seeds)(std::vector<std::string>& seeds);
};

extern const Target kTargets[];
extern const size_t kTargetCount;

}  // namespace fuzz_smoke

#endif  // FUZZ_SMOKE_SMOKETARGETS_H_
