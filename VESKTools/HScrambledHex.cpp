// The scrambled hexadecimal text: a reversible letters-only form of a byte
// string. Layout of an encoding of n bytes (2n + 2 letters):
//   2n letters   one per upper-case hex digit of the bytes, high nibble first;
//                digit i with key position p = (key + i) % 24 and digit value
//                v = c + 1 - '0' becomes Letter((mult[p] * v + add[p]) % 47)
//   1 letter     check: Letter(sum of the digits' character codes % 47)
//   1 letter     Letter(key), key 0-23
// The alphabet and the two tables are fixed for good: stored settings and
// login tokens written by one build are read by every other.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "VESKTools/HPool.h"
#include "VESKTools/HString.h"

namespace {

constexpr int kAlphabetSize = 47;
constexpr int kKeyCount = 24;

constexpr char kAlphabet[kAlphabetSize + 1] = "krEutDyRGmQFJhZAswjXUxeBbnNqgTMVdcfPSWKCvaYpHzL";

// Every multiplier lies in 2-46, so it is invertible modulo the prime 47 and
// its inverse is at least 2; every addend lies in 0-46.
constexpr int16_t kMultiplier[kKeyCount] = {28, 42, 40, 29, 8, 20, 25, 40, 24, 43, 23, 11,
                                            23, 36, 22, 40, 6, 18, 20, 41, 8,  26, 46, 4};
constexpr int16_t kAddend[kKeyCount] = {46, 3, 22, 4,  26, 37, 38, 16, 46, 28, 22, 15,
                                        39, 7, 14, 27, 12, 23, 45, 29, 46, 0,  32, 29};

char Letter(int value) { return kAlphabet[value]; }

int IndexOf(char letter) {
    for (int i = 0; i < kAlphabetSize; ++i) {
        if (kAlphabet[i] == letter) return i;
    }
    return -1;
}

// The smallest d >= 2 with d * m = 1 modulo 47.
int Inverse(int m) {
    for (int d = 2; d < 2 * kAlphabetSize; ++d) {
        if ((d * m) % kAlphabetSize == 1) return d;
    }
    return 0;
}

// The check letter's value of a 16-bit sum; a negative remainder (a sum that
// wrapped) is brought into 0-46.
int CheckValue(int16_t sum) {
    int rest = sum % kAlphabetSize;
    return rest < 0 ? rest + kAlphabetSize : rest;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int HString::EncodeScrambledHex(const char* text, int key) {
    if (text == nullptr) text = "";
    if (key < 0) {
        HSeedRandom();
        key = HRandom() % kKeyCount;
    } else {
        key %= kKeyCount;
    }
    size_t length = std::strlen(text);
    char* work = new (std::nothrow) char[2 * length + 3];
    if (work == nullptr) return 0;

    static const char kHex[] = "0123456789ABCDEF";
    int16_t sum = 0;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        for (char digit : {kHex[byte >> 4], kHex[byte & 0x0F]}) {
            int p = static_cast<int>((key + out) % kKeyCount);
            sum = static_cast<int16_t>(sum + digit);
            int v = digit + 1 - '0';
            work[out++] = Letter((kMultiplier[p] * v + kAddend[p]) % kAlphabetSize);
        }
    }
    work[out++] = Letter(CheckValue(sum));
    work[out++] = Letter(key);
    AssignChars(work, static_cast<int>(out));
    delete[] work;
    return 1;
}

int HString::DecodeScrambledHex(const char* text, int* keyOut) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    if (n < 2 || n % 2 != 0) return 0;
    if (n == 2) return 1;
    int key = IndexOf(text[n - 1]);
    if (key < 0 || key >= kKeyCount) return 0;
    if (keyOut != nullptr) *keyOut = key;

    size_t digits = n - 2;
    char* work = new (std::nothrow) char[digits / 2 + 1];
    if (work == nullptr) return 0;
    int16_t sum = 0;
    int high = 0;
    for (size_t i = 0; i < digits; ++i) {
        int p = static_cast<int>((key + i) % kKeyCount);
        int e = IndexOf(text[i]);
        // A letter outside the alphabet, or one that stands for no hex digit
        // (foreign or damaged input), decodes to nothing.
        int digit =
            e < 0 ? -1
                  : ((e + kAlphabetSize - kAddend[p]) * Inverse(kMultiplier[p])) % kAlphabetSize +
                        kAlphabetSize;
        int value = digit < 0 ? -1 : HexValue(static_cast<char>(digit));
        if (value < 0) {
            delete[] work;
            return 0;
        }
        sum = static_cast<int16_t>(sum + digit);
        if (i % 2 == 0) {
            high = value;
        } else {
            work[i / 2] = static_cast<char>((high << 4) | value);
        }
    }
    AssignChars(work, static_cast<int>(digits / 2));
    delete[] work;
    return Letter(CheckValue(sum)) == text[n - 2] ? 1 : 0;
}
