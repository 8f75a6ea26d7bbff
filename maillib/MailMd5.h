// The mail library's own MD5, used for the APOP digest of POP3. A plain record in the mail
// library's style: the digest and its hex text stay in the context after MailMd5Hex.
#ifndef MAILLIB_MAILMD5_H_
#define MAILLIB_MAILMD5_H_

#include <cstdint>

struct MailMd5Context {
    unsigned char digest[16];
    char hex[64];  // 32 lowercase hex digits and a NUL
    alignas(8) unsigned char state[128];  // running state, bit count and input block
};

// Initialises ctx, digests strlen(text) bytes (a null text counts as empty), stores the
// digest and its 32 lowercase hex digits in ctx and returns ctx->hex. Unlike HMd5Final the
// running state is not zeroed afterwards.
const char* MailMd5Hex(MailMd5Context* ctx, const char* text);

#endif  // MAILLIB_MAILMD5_H_
