#include "maillib/MailMd5.h"

// See VESKTools/HDigest.cpp: the caller-owned context functions fit a plain record.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

#include <cstring>

static_assert(sizeof(MD5_CTX) <= sizeof(MailMd5Context::state));

const char* MailMd5Hex(MailMd5Context* ctx, const char* text) {
    MD5_CTX* md5 = reinterpret_cast<MD5_CTX*>(ctx->state);
    MD5_Init(md5);
    if (text != nullptr) MD5_Update(md5, text, std::strlen(text));
    // MD5_Final wipes the context it finishes; finish a copy so the record's running state
    // is left as it was, as the mail library's final step promises.
    MD5_CTX kept = *md5;
    MD5_Final(ctx->digest, &kept);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        ctx->hex[2 * i] = kDigits[ctx->digest[i] >> 4];
        ctx->hex[2 * i + 1] = kDigits[ctx->digest[i] & 0x0F];
    }
    ctx->hex[32] = 0;
    return ctx->hex;
}
