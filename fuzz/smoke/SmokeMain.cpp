// A plain driver for the fuzz targets, built with the sanitized test build:
// it runs one target's seed inputs (made by the target itself) once each and
// then, for the given seconds, inputs mutated from them with a fixed
// pseudo-random sequence. A crash, a sanitizer report or a failed check ends
// the process with a non-zero status, so a target that no longer builds or
// fails on its seeds fails the test run. The full coverage-guided runs are
// scripts/fuzz with clang's libFuzzer.
//
//   fuzzsmoke <target> [seconds] [seed]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "smoke/SmokeTargets.h"

namespace {

using fuzz_smoke::Target;

const Target* FindTarget(const char* name) {
    for (size_t i = 0; i < fuzz_smoke::kTargetCount; ++i) {
        if (std::strcmp(fuzz_smoke::kTargets[i].name, name) == 0) return &fuzz_smoke::kTargets[i];
    }
    return nullptr;
}

void RunOne(const Target& target, const std::string& input) {
    // A copy of exactly the input's size, so that a read past its end is
    // seen by AddressSanitizer; an empty input still has a valid pointer, as
    // libFuzzer gives it.
    if (input.empty()) {
        const auto empty = std::make_unique<uint8_t[]>(1);
        target.run(empty.get(), 0);
        return;
    }
    std::vector<uint8_t> bytes(input.begin(), input.end());
    target.run(bytes.data(), bytes.size());
}

std::string Mutate(const std::string& base, const std::vector<std::string>& seeds,
                   std::mt19937& random) {
    std::string out = base;
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
        const size_t size = out.size();
        switch (random() % 6) {
            case 0:  // flip a bit
                if (size > 0) out[random() % size] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 1:  // a random byte
                if (size > 0) out[random() % size] = static_cast<char>(random());
                break;
            case 2:  // insert bytes
                out.insert(size == 0 ? 0 : random() % (size + 1), std::string(1 + random() % 8, static_cast<char>(random())));
                break;
            case 3:  // erase a run
                if (size > 0) {
                    const size_t at = random() % size;
                    out.erase(at, 1 + random() % (size - at));
                }
                break;
            case 4:  // an interesting value
                if (size >= 4) {
                    static const uint32_t kValues[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFF, 0x8000};
                    const uint32_t v = kValues[random() % (sizeof kValues / sizeof *kValues)];
                    const size_t at = random() % (size - 3);
                    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>(v >> (8 * k));
                }
                break;
            default:  // splice with another seed
                if (!seeds.empty()) {
                    const std::string& other = seeds[random() % seeds.size()];
                    out = out.substr(0, size == 0 ? 0 : random() % (size + 1)) +
                          other.substr(other.empty() ? 0 : random() % other.size());
                }
                break;
        }
    }
    if (out.size() > 1 << 20) out.resize(1 << 20);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const Target* target = argc > 1 ? FindTarget(argv[1]) : nullptr;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s <target> [seconds] [seed]\ntargets:", argv[0]);
        for (size_t i = 0; i < fuzz_smoke::kTargetCount; ++i) {
            std::fprintf(stderr, " %s", fuzz_smoke::kTargets[i].name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                                   : static_cast<unsigned>(std::random_device{}());
    std::printf("%s: %.1f s, seed %u\n", target->name, seconds, seed);
    std::fflush(stdout);

    std::vector<std::string> seeds;
    if (target->make_seeds != nullptr) target->make_seeds(seeds);
    RunOne(*target, "");
    for (const std::string& input : seeds) RunOne(*target, input);

    std::mt19937 random(seed);
    std::vector<std::string> bases = seeds;
    if (bases.empty()) bases.push_back(std::string());
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        RunOne(*target, Mutate(bases[random() % bases.size()], seeds, random));
        ++runs;
    }
    std::printf("%zu seeds and %ld mutated inputs ran\n", seeds.size(), runs);
    return 0;
}
