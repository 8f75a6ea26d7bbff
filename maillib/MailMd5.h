// The mail library's own MD5, used for the APOP digest of POP3. A plain record in the mail
// library's style: the digest and its hex text stay in the context after MailMd5Hex.
#ifndef MAILLIB_MAILMD5_H_
#define MAILLIB_MAILMD5_H_

#include <cstdint>

struct MailMd5Context {
    unsigned char digest[16];
    char hex[64];               // 32 lowercase hex digits and a NUL
    uint32_t state[4];          // A, B, C, D
    uint32_t count[2];          // number of bits digested, modulo 2^64, low word first
    unsigned char buffer[64];   // input block
};

// Initialises ctx, digests strlen(text) bytes (a null text counts as empty), stores the
// digest and its 32 lowercase hex digits in ctx and returns ctx->hex. Unlike HMd5Final the
// final step leaves the context as it ends (state, count and block are not zeroed).
const char* MailMd5Hex(MailMd5Context* ctx, const char* text);

#endif  // MAILLIB_MAILMD5_H_
