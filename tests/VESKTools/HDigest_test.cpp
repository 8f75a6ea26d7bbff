/*
 * Checks the MD5 and SHA-2 code against published test vectors at each level: one-call helpers,
 * contexts fed in pieces, and the direct functions for each SHA-2 size. A context has to be
 * initialised, then updated any number of times, then finished, which writes the raw digest. Raw
 * digests are turned into lowercase hex here so they can be compared with the vectors as text. The
 * remaining tests cover refused digest sizes, letter case and the comparison of two digests.
 */
#include "VESKTools/HDigest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VESKTools/HString.h"

namespace {

std::string Hex(const unsigned char* d, int n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    // The high four bits come first, so the byte 0xba becomes "ba". The bytes have to be unsigned,
    // or the shift of a value above 127 could give a negative index.
    for (int i = 0; i < n; ++i) s += {k[d[i] >> 4], k[d[i] & 15]};
    return s;
}

const std::string kMillionA(1000000, 'a');
// 56 bytes are too many for one 64-byte block: the padding byte and the 8-byte length bring them
// to 65, so the padding spills into a second block.
const char kTwoBlocks448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same case for the 128-byte blocks of SHA-384 and SHA-512: 112 bytes, one padding byte and a
// 16-byte length make 129.
const char kTwoBlocks896[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// RFC 1321 test suite.
TEST(HDigestTest, Md5Vectors) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        HString out;
        // A length of -1 makes the function measure the text up to its NUL; the call with strlen
        // below must give the same digest.
        MakeMD5Hex(out, c.text, -1);
        EXPECT_STREQ(out.GetText(), c.hex);
        MakeMD5Hex(out, c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out.GetText(), c.hex);
        unsigned char d[16];
        MakeMD5Digest(d, c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(Hex(d, 16), c.hex);
    }
    // Explicit length: bytes after it (and NULs inside) count as given.
    HString out;
    // Three of the six bytes are hashed, so the result is the digest of "abc" from the table
    // above.
    MakeMD5Hex(out, "abcdef", 3);
    EXPECT_STREQ(out.GetText(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HDigestTest, Md5ContextInPiecesAndZeroedAfterFinal) {
    HMd5Context ctx;
    HMd5Init(&ctx);
    // RFC 1321 initial values and an empty bit count.
    EXPECT_EQ(ctx.state[0], 0x67452301u);
    EXPECT_EQ(ctx.state[1], 0xEFCDAB89u);
    EXPECT_EQ(ctx.state[2], 0x98BADCFEu);
    EXPECT_EQ(ctx.state[3], 0x10325476u);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 0u);
    // With 32-bit words, state and count take 16 + 8 bytes, which leaves 64 for one MD5 block and
    // no padding. The byte-wise comparison at the end of this test covers that whole size.
    EXPECT_EQ(sizeof(HMd5Context), 88u);
    // 999 is no multiple of the 64-byte block, so the pieces keep straddling block borders. 1001
    // full pieces make 999999 bytes, and the minimum cuts the last piece to 1.
    for (size_t i = 0; i < kMillionA.size(); i += 999)
        HMd5Update(&ctx, kMillionA.data() + i, static_cast<uint32_t>(std::min<size_t>(999, kMillionA.size() - i)));
    EXPECT_EQ(ctx.count[0], 8000000u);  // bits
    unsigned char d[16];
    HMd5Final(d, &ctx);
    EXPECT_EQ(Hex(d, 16), "7707d6ae4e027c70eea2a935c2296f21");
    // Finishing wipes the context, so it must be initialised again before another use; the digest
    // survives in d alone.
    HMd5Context zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

// FIPS 180-2 examples.
TEST(HDigestTest, Sha2Vectors) {
    struct Case {
        std::string text;
        // The size may be given in bits or in bytes: 256 and 32 both select SHA-256, and 48 and 64
        // stand for SHA-384 and SHA-512.
        uint32_t size;
        const char* hex;
    } cases[] = {
        {"abc", 256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kTwoBlocks448, 256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMillionA, 256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"abc", 384,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {kTwoBlocks896, 48,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"abc", 512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {kTwoBlocks896, 64,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {kMillionA, 512,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const Case& c : cases) {
        HSha2Context ctx;
        // 0 means success here, unlike the functions that return 1 for it. The test stops on
        // failure because hashing needs a context that was set up.
        ASSERT_EQ(HSha2Begin(&ctx, c.size), 0);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(c.text.data());
        // "abc" is split into 1 and 2 bytes, the empty text into two pieces of 0. The million
        // bytes split at 500000, which is inside a block for both block sizes.
        size_t half = c.text.size() / 2;  // in two pieces, across block boundaries
        HSha2Hash(data, static_cast<uint32_t>(half), &ctx);
        HSha2Hash(data + half, static_cast<uint32_t>(c.text.size() - half), &ctx);
        // 64 bytes hold the longest digest, that of SHA-512; shorter ones fill just the front.
        unsigned char d[64];
        HSha2End(d, &ctx);
        // digestLength is read after HSha2End, so finishing a SHA-2 context has to keep this
        // field, in contrast to MD5, where the whole context is zeroed.
        EXPECT_EQ(Hex(d, static_cast<int>(ctx.digestLength)), c.hex) << c.size;
    }
}

TEST(HDigestTest, Sha2DirectFunctions) {
    const unsigned char* abc = reinterpret_cast<const unsigned char*>("abc");
    HSha2Context ctx;
    unsigned char d[64];
    HSha384Init(&ctx);
    // SHA-384 shares its update with SHA-512. The two differ in their starting values and in how
    // much of the result is put out, so Init and Final must be the matching pair.
    HSha512Update(abc, 3, &ctx);
    HSha384Final(d, &ctx);
    // The first 8 bytes are enough to tell the algorithms apart; the full digests are compared in
    // the vector test.
    EXPECT_EQ(Hex(d, 48).substr(0, 16), "cb00753f45a35e8b");
    HSha512Init(&ctx);
    HSha512Update(abc, 3, &ctx);
    HSha512Final(d, &ctx);
    EXPECT_EQ(Hex(d, 64).substr(0, 16), "ddaf35a193617aba");
    HSha256Init(&ctx);
    HSha256Update(abc, 3, &ctx);
    HSha256Final(d, &ctx);
    EXPECT_EQ(Hex(d, 32).substr(0, 16), "ba7816bf8f01cfea");
}

TEST(HDigestTest, Sha2BeginRefusesOtherSizes) {
    HSha2Context ctx;
    ASSERT_EQ(HSha2Begin(&ctx, 256), 0);
    // A refused size must leave the context byte for byte as it was, so a hash already begun in it
    // could still go on.
    HSha2Context before = ctx;
    // 224 and 28 are the same size in bits and bytes: SHA-224 is not offered in either form.
    for (uint32_t size : {224u, 28u, 0u, 1024u}) {
        EXPECT_EQ(HSha2Begin(&ctx, size), 1);
        EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    }
}

TEST(HDigestTest, Sha256HexCase) {
    HString lower, upper, digest;
    MakeSHA256Hex(lower, "abc", -1, 0);
    // The last argument selects the letter case: 0 gives lowercase, 1 uppercase. The length 3
    // again limits the input to "abc".
    MakeSHA256Hex(upper, "abcdef", 3, 1);
    EXPECT_STREQ(lower.GetText(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_STREQ(upper.GetText(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    unsigned char d[32];
    MakeSHA256Digest(d, "abc", 3);
    EXPECT_EQ(Hex(d, 32), lower.GetText());
    EXPECT_EQ(IsNetworkAvailable(), 1);
}

TEST(HDigestTest, DigestEqualComparesWholeTexts) {
    EXPECT_TRUE(HDigestEqual("0a1b", 4, "0a1b", 4));
    EXPECT_TRUE(HDigestEqual("", 0, "", 0));
    EXPECT_FALSE(HDigestEqual("0a1b", 4, "0a1c", 4));
    // The texts are compared byte by byte, so hex digits that differ just in letter case count as
    // different.
    EXPECT_FALSE(HDigestEqual("0a1b", 4, "0A1B", 4));
    EXPECT_FALSE(HDigestEqual("0a1b", 4, "0a1b0", 5));
    // The lengths are explicit, so the comparison goes on past the NUL and finds the differing
    // third byte; a C string comparison would stop at it and call them equal.
    EXPECT_FALSE(HDigestEqual("a\0b", 3, "a\0c", 3));
    // A null pointer is not equal to an empty text, although both have length 0.
    EXPECT_FALSE(HDigestEqual(nullptr, 0, "", 0));
}

}  // namespace
