/*
 * Checks HGrowBuffer through its sizes, its bytes and the exceptions it throws. The tests follow
 * one buffer through a chain of edits, so each expected value depends on the calls before it. They
 * cover block growth, editing, argument checks, searching and Base64. Several operations store a
 * closing NUL that counts in GetSize, which is why many expected sizes are one larger than the
 * text.
 */
#include "VESKTools/HGrowBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VESKTools/HException.h"

namespace {

// A freed buffer returns null data, which std::string must not be given. Going by GetSize keeps
// NUL bytes in the comparison.
std::string Content(const HGrowBuffer& b) { return std::string(b.GetData() ? b.GetData() : "", b.GetSize()); }

TEST(HGrowBuffer, BlocksOfOneKibGrowButNeverShrink) {
    HGrowBuffer b;
    b.SetSize(1023);
    std::memset(b.GetData(), 'a', 1023);
    // A size that fills a block exactly moves on to the next one: 1023 fits in 1,024 bytes, 1024
    // does not. The old bytes must survive the move.
    b.SetSize(1024);  // needs the 2,048-byte block
    b.GetData()[2047] = 'z';  // inside the block (AddressSanitizer checks)
    EXPECT_EQ(b.GetData()[1022], 'a');
    b.SetSize(2000);
    char* block = b.GetData();
    b.SetSize(10);
    EXPECT_EQ(b.GetData(), block);
    b.GetData()[2047] = 'y';  // the 2,048-byte block is kept
    EXPECT_EQ(b.GetSize(), 10);
}

TEST(HGrowBuffer, EditingOperations) {
    HGrowBuffer b;
    b.Assign("hello", 5);
    b.Append(" world", 6);
    b.AppendByte('!');
    EXPECT_EQ(Content(b), "hello world!");
    b.Insert(5, ",", 1);
    EXPECT_EQ(Content(b), "hello, world!");
    b.Insert(0, ">", 1);
    b.Insert(b.GetSize(), "<", 1);
    EXPECT_EQ(Content(b), ">hello, world!<");
    // The source lies inside the buffer being extended, so it has to stay correct even when growth
    // moves the block.
    b.Append(b.GetData(), 3);  // its own bytes
    EXPECT_EQ(Content(b), ">hello, world!<>he");
    b.RemoveHead(1);
    EXPECT_EQ(Content(b), "hello, world!<>he");
    // Takes 7 of 17 bytes and adds a NUL: 10 characters remain and the size is 11. RemoveHead
    // above adds none.
    b.RemoveHeadText(7);
    EXPECT_EQ(b.GetSize(), 11);
    EXPECT_STREQ(b.GetData(), "world!<>he");
    // This call adds two bytes to the length, 3 + 2 = 5, while SetLengthForText below adds one, 4
    // + 1 = 5.
    b.SetLengthTerminated(3);
    EXPECT_EQ(b.GetSize(), 5);
    EXPECT_EQ(b.GetData()[4], 0);
    b.SetLengthForText(4);
    EXPECT_EQ(b.GetSize(), 5);
    b.Zero(2);
    EXPECT_EQ(b.GetData()[0], 0);
    EXPECT_EQ(b.GetData()[2], 'r');
    b.SetSizeZeroed(3000);
    EXPECT_EQ(std::string(b.GetData(), 3000), std::string(3000, '\0'));

    HGrowBuffer other;
    other.Assign("xy", 2);
    b.Swap(other);
    EXPECT_EQ(Content(b), "xy");
    EXPECT_EQ(other.GetSize(), 3000);
    b.Free();
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetData(), nullptr);
}

TEST(HGrowBuffer, BadSizesAndPositionsThrowBeforeTouchingMemory) {
    HGrowBuffer b;
    b.Assign("abc", 3);
    EXPECT_THROW(b.SetSize(-1), HInvalidArgumentException);
    // With three bytes held, positions 0 to 3 are valid, 3 meaning the end; 4 would leave a gap.
    EXPECT_THROW(b.Insert(4, "x", 1), HInvalidArgumentException);
    EXPECT_THROW(b.Insert(-1, "x", 1), HInvalidArgumentException);
    EXPECT_THROW(b.RemoveHead(4), HInvalidArgumentException);
    EXPECT_THROW(b.Append("x", -2), HInvalidArgumentException);
    EXPECT_THROW(b.Zero(4), HInvalidArgumentException);
    EXPECT_THROW(b.Find("a", 1, -1, 1), HInvalidArgumentException);
    // 3 + 0x7FFFFFFF does not fit in 32 signed bits. The refusal must come before copying, as the
    // source is far shorter than the count claims.
    EXPECT_THROW(b.Append("x", 0x7FFFFFFF), HBadAllocException);  // size would overflow
    EXPECT_EQ(Content(b), "abc");
}

TEST(HGrowBuffer, FindExactSkipsTheLastByteNoCaseDoesNot) {
    HGrowBuffer b;
    b.Assign("xxABC", 5);
    EXPECT_EQ(b.Find("ABC", 3, 0, 1), -1);   // ends at the last byte
    EXPECT_EQ(b.Find("abc", 3, 0, 0), 2);
    EXPECT_EQ(b.Find("xA", 2, 0, 1), 1);
    EXPECT_EQ(b.Find("xA", 2, 2, 1), -1);
    EXPECT_EQ(b.Find(nullptr, 1, 0, 1), -1);
    EXPECT_EQ(b.Find("x", 0, 0, 1), -1);
    EXPECT_EQ(b.Find("x", 1, 5, 1), -1);

    b.Assign("Subject\0", 8);
    // The last argument works the other way round from Find: here 1 ignores case and 0 is exact,
    // while Find takes 1 as exact.
    EXPECT_EQ(b.FindString("ject", 0, 0), 3);
    EXPECT_EQ(b.FindString("JECT", 0, 0), -1);
    EXPECT_EQ(b.FindString("JECT", 0, 1), 3);
    EXPECT_EQ(b.FindString(nullptr, 0, 0), -1);
    EXPECT_EQ(b.FindFirstOf("jc", 0), 3);
    EXPECT_EQ(b.FindFirstOf("jc", 4), 5);
    EXPECT_EQ(b.FindFirstOf("q", 0), -1);
    EXPECT_EQ(b.FindFirstNotOf("Sub", 0), 3);
    EXPECT_EQ(b.FindFirstNotOf("Subject", 0), 7);  // the NUL
    EXPECT_EQ(b.FindFirstOf(nullptr, 0), -1);
}

TEST(HGrowBuffer, Base64FormWithLines) {
    HGrowBuffer b;
    std::string bytes(57, '\0');
    for (int i = 0; i < 57; ++i) bytes[i] = static_cast<char>(i * 7);
    b.Assign(bytes.data(), 57);
    b.EncodeBase64();
    // 57 bytes give 57 / 3 * 4 = 76 characters, a full line, then CR LF and the NUL: 79.
    ASSERT_EQ(b.GetSize(), 79);
    EXPECT_EQ(std::string(b.GetData() + 76, 3), std::string("\r\n\0", 3));

    HGrowBuffer three;
    three.Assign("ABC", 3);
    three.EncodeBase64();
    EXPECT_EQ(Content(three), std::string("QUJD\0", 5));

    HGrowBuffer longer;
    std::string text(120, 'm');
    longer.Assign(text.data(), 120);
    longer.EncodeBase64();
    const std::string encoded = Content(longer);
    EXPECT_EQ(encoded.size(), 76u + 2 + 76 + 2 + 8 + 1);
    EXPECT_EQ(encoded.substr(154, 2), "\r\n");
    EXPECT_EQ(encoded.substr(76, 2), "\r\n");
    EXPECT_EQ(encoded.back(), '\0');

    longer.DecodeBase64();  // the CR LF and the NUL end the decoding cleanly
    EXPECT_EQ(Content(longer), text);

    HGrowBuffer d;
    // Padding does not stop the decoding: "QUI=" gives "AB" and the next group adds "A".
    HGrowBufferAppendBase64Decoded(d, "QUI=QQ==", 8);
    EXPECT_EQ(Content(d), "ABA");
    HGrowBufferAppendBase64Decoded(d, "QUJD", -1);  // no length left: nothing decoded
    HGrowBufferAppendBase64Decoded(d, "QUJD\0QUJD", 9);  // a NUL ends the decoding
    EXPECT_EQ(Content(d), "ABAABC");
    HGrowBufferAppendBase64Decoded(d, "====", 4);
    EXPECT_EQ(Content(d), std::string("ABAABC\0\0\0", 9));
    HGrowBuffer w;
    HGrowBufferAppendBase64(w, reinterpret_cast<const unsigned char*>("abcdef"), 6, 4);
    EXPECT_EQ(Content(w), std::string("YWJj\r\nZGVm\r\n\0", 13));
    // The line length is checked after every input byte: 0 is reached at once.
    HGrowBuffer z;
    // The first two bytes complete no group, so each yields an empty line. The third brings "YWJj"
    // and a break, the fourth a break alone; "ZA==" for the leftover byte is written after the
    // loop, without one.
    HGrowBufferAppendBase64(z, reinterpret_cast<const unsigned char*>("abcd"), 4, 0);
    EXPECT_EQ(Content(z), std::string("\r\n\r\nYWJj\r\n\r\nZA==\0", 17));
}

}  // namespace
