#include "maillib/MailMd5.h"

#include <gtest/gtest.h>

#include <cstring>

#include "VESKTools/HDigest.h"
#include "VESKTools/HString.h"

namespace {

TEST(MailMd5Test, EqualsMakeMD5Hex) {
    // The APOP example of RFC 1939.
    const char* apop = "<1896.697170952@dbc.mtview.ca.us>tanstaaf";
    for (const char* text : {"", "abc", apop}) {
        MailMd5Context ctx;
        const char* hex = MailMd5Hex(&ctx, text);
        HString ref;
        MakeMD5Hex(ref, text, -1);
        EXPECT_STREQ(hex, ref.GetText());
        EXPECT_EQ(hex, ctx.hex);
    }
    MailMd5Context ctx;
    EXPECT_STREQ(MailMd5Hex(&ctx, apop), "c4c9334bac560ecc979e58001b3e22fb");
    EXPECT_EQ(ctx.digest[0], 0xC4);
}

TEST(MailMd5Test, FinalStepLeavesTheContext) {
    // The state holds the digest words and the count the padded length: 3 bytes of "abc",
    // padding and the 8-byte length make one 64-byte block.
    MailMd5Context ctx;
    std::memset(&ctx, 0xAB, sizeof ctx);
    MailMd5Hex(&ctx, "abc");
    EXPECT_EQ(ctx.state[0], 0x98500190u);  // 90 01 50 98 ...
    EXPECT_EQ(ctx.count[0], 512u);
    EXPECT_EQ(ctx.count[1], 0u);
    EXPECT_STREQ(ctx.hex, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
