// Message digests: MD5 (RFC 1321) and SHA-256, SHA-384, SHA-512 (FIPS 180-2), computed by
// OpenSSL's libcrypto behind the program's own context types, argument orders and hex forms.
// Contexts are plain values: no resource needs freeing, a context may simply be dropped.
#ifndef VESKTOOLS_HDIGEST_H_
#define VESKTOOLS_HDIGEST_H_

#include <cstdint>

class HString;

// MD5 context in the RFC 1321 reference layout.
struct HMd5Context {
    uint32_t state[4];          // A, B, C, D
    uint32_t count[2];          // number of bits digested, modulo 2^64, low word first
    unsigned char buffer[64];   // input block
};

// One context for the three SHA-2 sizes; HSha2Begin (or one of the Init functions) selects
// the size, digestLength then holds 32, 48 or 64.
struct HSha2Context {
    alignas(8) unsigned char state[256];
    uint32_t digestLength;
};

void HMd5Init(HMd5Context* ctx);
void HMd5Update(HMd5Context* ctx, const char* data, uint32_t length);
// Writes the 16-byte digest, then zeroes the whole context.
void HMd5Final(unsigned char digest[16], HMd5Context* ctx);

// MD5 of length bytes of data (length < 0: up to the NUL).
void MakeMD5Digest(unsigned char digest[16], const char* data, int length);
// out = the MD5 of text as 32 lowercase hex digits; length < 0 means strlen(text).
void MakeMD5Hex(HString& out, const char* text, int length);

// Whether two digests (or other secrets) are equal, in a time that does not depend on where
// they differ; texts of different lengths are unequal.
bool HDigestEqual(const char* a, int aLength, const char* b, int bLength);

void HSha256Init(HSha2Context* ctx);
void HSha384Init(HSha2Context* ctx);
void HSha512Init(HSha2Context* ctx);
// Data first, context last. SHA-384 uses the SHA-512 update.
void HSha256Update(const unsigned char* data, uint32_t length, HSha2Context* ctx);
void HSha512Update(const unsigned char* data, uint32_t length, HSha2Context* ctx);
void HSha256Final(unsigned char digest[32], HSha2Context* ctx);
void HSha384Final(unsigned char digest[48], HSha2Context* ctx);
void HSha512Final(unsigned char digest[64], HSha2Context* ctx);

// size 32 or 256 selects SHA-256, 48 or 384 SHA-384, 64 or 512 SHA-512 and returns 0; any
// other size returns 1 and leaves the context unchanged.
int HSha2Begin(HSha2Context* ctx, uint32_t size);
// The update of the selected size.
void HSha2Hash(const unsigned char* data, uint32_t length, HSha2Context* ctx);
// The final step of the selected size: writes 32, 48 or 64 bytes.
void HSha2End(unsigned char* digest, HSha2Context* ctx);

// SHA-256 of length bytes of data (length < 0: up to the NUL).
void MakeSHA256Digest(unsigned char digest[32], const char* data, int length);
// out = the SHA-256 of text as 64 hex digits, upper-case when upper != 0; length < 0 means
// strlen(text).
void MakeSHA256Hex(HString& out, const char* text, int length, int upper);

// Network-availability probe consulted by the mail and HTTP clients before they connect;
// always 1.
int IsNetworkAvailable();

#endif  // VESKTOOLS_HDIGEST_H_
