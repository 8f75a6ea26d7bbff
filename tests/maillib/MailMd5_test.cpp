#include "maillib/MailMd5.h"

#include <gtest/gtest.h>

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

}  // namespace
