#include "maillib/MailMd5.h"

// See VESKTools/HDigest.cpp: the caller-owned context functions fit a plain record.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

#include <cstring>

namespace {

// The record keeps the RFC 1321 layout; libcrypto's MD5_CTX holds the same words plus the
// fill of the block, which follows from the count.
void Update(MailMd5Context* ctx, const void* data, uint32_t length) {
    if (length == 0) return;
    MD5_CTX md5;
    md5.A = ctx->state[0];
    md5.B = ctx->state[1];
    md5.C = ctx->state[2];
    md5.D = ctx->state[3];
    md5.Nl = ctx->count[0];
    md5.Nh = ctx->count[1];
    std::memcpy(md5.data, ctx->buffer, sizeof ctx->buffer);
    md5.num = (ctx->count[0] >> 3) & 0x3F;
    MD5_Update(&md5, data, length);
    ctx->state[0] = md5.A;
    ctx->state[1] = md5.B;
    ctx->state[2] = md5.C;
    ctx->state[3] = md5.D;
    ctx->count[0] = md5.Nl;
    ctx->count[1] = md5.Nh;
    std::memcpy(ctx->buffer, md5.data, sizeof ctx->buffer);
}

void EncodeLe(unsigned char* out, const uint32_t* in, int n) {
    for (int i = 0, j = 0; j < n; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i]);
        out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

}  // namespace

const char* MailMd5Hex(MailMd5Context* ctx, const char* text) {
    std::memset(ctx->state, 0, sizeof ctx->state);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
    if (text != nullptr) Update(ctx, text, static_cast<uint32_t>(std::strlen(text)));

    // Final step: pad to 56 bytes modulo 64 with 0x80 and zeros, append the bit count as it
    // stood; the context is left as the padding leaves it.
    static const unsigned char kPadding[64] = {0x80};
    unsigned char bits[8];
    EncodeLe(bits, ctx->count, 8);
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
    Update(ctx, bits, 8);
    EncodeLe(ctx->digest, ctx->state, 16);

    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        ctx->hex[2 * i] = kDigits[ctx->digest[i] >> 4];
        ctx->hex[2 * i + 1] = kDigits[ctx->digest[i] & 0x0F];
    }
    ctx->hex[32] = 0;
    return ctx->hex;
}
