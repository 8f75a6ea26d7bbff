#ifndef VESKTOOLS_HASCIIWORD_H_
#define VESKTOOLS_HASCIIWORD_H_

// Eight bytes of text as one word, for compares and case folding of eight
// ASCII bytes at a time (the first byte lowest, as the machine loads it).

#include <cstdint>
#include <cstring>

// The eight bytes at p (which must hold them all).
inline uint64_t HLoadWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The word with every byte 'A'..'Z' in lower case; every other byte, 0x80
// and above included, as it is. A byte's low seven bits plus 0x80 - 'A'
// reach bit 7 exactly when they are 'A' or more, plus 0x80 - 'Z' - 1 when
// they are past 'Z'; no sum carries into the next byte.
inline uint64_t HLowerAsciiWord(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t low7 = w & ~kHigh;
    const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    const uint64_t upper = atLeastA & ~aboveZ & ~w & kHigh;
    return w | (upper >> 2);
}

#endif  // VESKTOOLS_HASCIIWORD_H_
