#include "VESKTools/HDigest.h"

// Compiled into the mail library, the library that links libcrypto.

// The one-shot context functions of libcrypto (MD5_Init, SHA256_Init, ...) keep the whole
// state in a caller-owned structure, which is what our plain context types need: no
// allocation, nothing to free when a caller drops a context. OpenSSL 3 marks them
// deprecated in favour of the EVP interface, whose contexts live on the heap.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>

#include "VESKTools/HString.h"

namespace {

static_assert(sizeof(SHA256_CTX) <= sizeof(HSha2Context::state));
static_assert(sizeof(SHA512_CTX) <= sizeof(HSha2Context::state));

inline SHA256_CTX* Sha256(HSha2Context* ctx) { return reinterpret_cast<SHA256_CTX*>(ctx->state); }
inline SHA512_CTX* Sha512(HSha2Context* ctx) { return reinterpret_cast<SHA512_CTX*>(ctx->state); }

inline size_t DataLength(const char* data, int length) {
    if (length >= 0) return static_cast<size_t>(length);
    return data ? std::strlen(data) : 0;
}

// The MD5 context keeps the layout of RFC 1321. libcrypto's MD5_CTX holds the same words
// (A-D, the bit count as Nl and Nh, the input block) plus the fill of the block, which
// follows from the count; the block transform runs on a copy loaded from the context.
void LoadMd5(const HMd5Context* ctx, MD5_CTX* md5) {
    md5->A = ctx->state[0];
    md5->B = ctx->state[1];
    md5->C = ctx->state[2];
    md5->D = ctx->state[3];
    md5->Nl = ctx->count[0];
    md5->Nh = ctx->count[1];
    std::memcpy(md5->data, ctx->buffer, sizeof ctx->buffer);
    md5->num = (ctx->count[0] >> 3) & 0x3F;
}

void StoreMd5(const MD5_CTX* md5, HMd5Context* ctx) {
    ctx->state[0] = md5->A;
    ctx->state[1] = md5->B;
    ctx->state[2] = md5->C;
    ctx->state[3] = md5->D;
    ctx->count[0] = md5->Nl;
    ctx->count[1] = md5->Nh;
    std::memcpy(ctx->buffer, md5->data, sizeof ctx->buffer);
}

// Little-endian bytes of n / 4 words.
void EncodeLe(unsigned char* out, const uint32_t* in, int n) {
    for (int i = 0, j = 0; j < n; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i]);
        out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

void HexInto(HString& out, const unsigned char* digest, int n, bool upper) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* digits = upper ? kUpper : kLower;
    char hex[129];
    for (int i = 0; i < n; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    hex[2 * n] = 0;
    out.AssignChars(hex, 2 * n);
}

}  // namespace

void HMd5Init(HMd5Context* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void HMd5Update(HMd5Context* ctx, const char* data, uint32_t length) {
    if (length == 0) return;
    MD5_CTX md5;
    LoadMd5(ctx, &md5);
    MD5_Update(&md5, data, length);
    StoreMd5(&md5, ctx);
}

void HMd5Final(unsigned char digest[16], HMd5Context* ctx) {
    // Pad to 56 bytes modulo 64 with 0x80 and zeros, append the bit count as it stood.
    static const char kPadding[64] = {static_cast<char>(0x80)};
    unsigned char bits[8];
    EncodeLe(bits, ctx->count, 8);
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    HMd5Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
    HMd5Update(ctx, reinterpret_cast<const char*>(bits), 8);
    EncodeLe(digest, ctx->state, 16);
    std::memset(ctx, 0, sizeof *ctx);
}

void MakeMD5Digest(unsigned char digest[16], const char* data, int length) {
    HMd5Context ctx;
    HMd5Init(&ctx);
    HMd5Update(&ctx, data, static_cast<uint32_t>(DataLength(data, length)));
    HMd5Final(digest, &ctx);
}

void MakeMD5Hex(HString& out, const char* text, int length) {
    unsigned char digest[16];
    MakeMD5Digest(digest, text, length);
    HexInto(out, digest, 16, false);
}

bool HDigestEqual(const char* a, int aLength, const char* b, int bLength) {
    if (a == nullptr || b == nullptr || aLength != bLength || aLength < 0) return false;
    return CRYPTO_memcmp(a, b, static_cast<size_t>(aLength)) == 0;
}

void HSha256Init(HSha2Context* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    SHA256_Init(Sha256(ctx));
    ctx->digestLength = 32;
}

void HSha384Init(HSha2Context* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    SHA384_Init(Sha512(ctx));
    ctx->digestLength = 48;
}

void HSha512Init(HSha2Context* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    SHA512_Init(Sha512(ctx));
    ctx->digestLength = 64;
}

void HSha256Update(const unsigned char* data, uint32_t length, HSha2Context* ctx) {
    if (length == 0) return;
    SHA256_Update(Sha256(ctx), data, length);
}

void HSha512Update(const unsigned char* data, uint32_t length, HSha2Context* ctx) {
    if (length == 0) return;
    SHA512_Update(Sha512(ctx), data, length);
}

void HSha256Final(unsigned char digest[32], HSha2Context* ctx) { SHA256_Final(digest, Sha256(ctx)); }

void HSha384Final(unsigned char digest[48], HSha2Context* ctx) { SHA384_Final(digest, Sha512(ctx)); }

void HSha512Final(unsigned char digest[64], HSha2Context* ctx) { SHA512_Final(digest, Sha512(ctx)); }

int HSha2Begin(HSha2Context* ctx, uint32_t size) {
    switch (size) {
        case 32:
        case 256:
            HSha256Init(ctx);
            return 0;
        case 48:
        case 384:
            HSha384Init(ctx);
            return 0;
        case 64:
        case 512:
            HSha512Init(ctx);
            return 0;
        default:
            return 1;
    }
}

void HSha2Hash(const unsigned char* data, uint32_t length, HSha2Context* ctx) {
    switch (ctx->digestLength) {
        case 32:
            HSha256Update(data, length, ctx);
            break;
        case 48:
        case 64:
            HSha512Update(data, length, ctx);
            break;
        default:
            break;  // no size selected
    }
}

void HSha2End(unsigned char* digest, HSha2Context* ctx) {
    switch (ctx->digestLength) {
        case 32:
            HSha256Final(digest, ctx);
            break;
        case 48:
            HSha384Final(digest, ctx);
            break;
        case 64:
            HSha512Final(digest, ctx);
            break;
        default:
            break;  // no size selected: nothing is written
    }
}

void MakeSHA256Digest(unsigned char digest[32], const char* data, int length) {
    HSha2Context ctx;
    HSha256Init(&ctx);
    HSha256Update(reinterpret_cast<const unsigned char*>(data),
                  static_cast<uint32_t>(DataLength(data, length)), &ctx);
    HSha256Final(digest, &ctx);
}

void MakeSHA256Hex(HString& out, const char* text, int length, int upper) {
    unsigned char digest[32];
    MakeSHA256Digest(digest, text, length);
    HexInto(out, digest, 32, upper != 0);
}

int IsNetworkAvailable() { return 1; }
