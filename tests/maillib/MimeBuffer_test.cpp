#include "maillib/MimeBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>


namespace {

struct Buffer {
    MimeBuffer b;
    Buffer() { MimeBufferInit(&b); }
    ~Buffer() { MimeBufferFree(&b); }
};

TEST(MimeBuffer, InitState) {
    Buffer buf;
    EXPECT_EQ(buf.b.growStep, 0x10000);
    EXPECT_EQ(buf.b.data, nullptr);
    EXPECT_EQ(buf.b.length, 0u);
    EXPECT_EQ(buf.b.capacity, 0u);
    EXPECT_EQ(buf.b.error, 0);
}

TEST(MimeBuffer, GrowsByStepOrByLargeAppendPlusOne) {
    Buffer small;
    ASSERT_EQ(MimeBufferAppend(&small.b, "0123456789", 10), 1);
    EXPECT_EQ(small.b.capacity, 65536u);
    EXPECT_EQ(small.b.length, 10u);

    std::vector<char> big(70000, 'x');
    Buffer large;
    ASSERT_EQ(MimeBufferAppend(&large.b, big.data(), 70000), 1);
    EXPECT_EQ(large.b.capacity, 70001u);

    // A further append that does not fit strictly grows by one step and keeps the content.
    ASSERT_EQ(MimeBufferAppend(&large.b, "abc", 3), 1);
    EXPECT_EQ(large.b.capacity, 70001u + 65536u);
    EXPECT_EQ(large.b.length, 70003u);
    EXPECT_EQ(std::memcmp(large.b.data + 70000, "abc", 3), 0);
    EXPECT_EQ(large.b.data[69999], 'x');
}

// A freed block of one grow step serves the next buffer of the thread (a
// message's buffers come and go with every message sent); a block of any
// other size goes back to the C library. Content and sizes are as without.
TEST(MimeBuffer, FreedStepBlockServesTheNextBuffer) {
    const unsigned char* first = nullptr;
    {
        Buffer a;
        ASSERT_EQ(MimeBufferAppend(&a.b, "first", 5), 1);
        first = a.b.data;
    }
    Buffer b;
    ASSERT_EQ(MimeBufferAppend(&b.b, "second", 6), 1);
    EXPECT_EQ(b.b.data, first);
    EXPECT_EQ(b.b.capacity, 65536u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.b.data), b.b.length), "second");
    MimeBufferClear(&b.b);
    Buffer c;
    ASSERT_EQ(MimeBufferReserve(&c.b, 65536), 1);
    EXPECT_EQ(c.b.capacity, 65536u);
    ASSERT_EQ(MimeBufferAppend(&c.b, "third", 5), 1);
    EXPECT_EQ(std::memcmp(c.b.data, "third", 5), 0);
    // Growing past one step frees the step block and takes a larger one.
    std::vector<char> big(70000, 'g');
    Buffer d;
    ASSERT_EQ(MimeBufferAppend(&d.b, "d", 1), 1);
    ASSERT_EQ(MimeBufferAppend(&d.b, big.data(), 70000), 1);
    EXPECT_EQ(d.b.length, 70001u);
    EXPECT_EQ(d.b.data[0], 'd');
    EXPECT_EQ(d.b.data[70000], 'g');
    // Another thread keeps its own blocks and frees them when it ends (the
    // sanitizers see a leak or a double free otherwise).
    std::thread([] {
        Buffer t;
        ASSERT_EQ(MimeBufferAppend(&t.b, "thread", 6), 1);
    }).join();
}

// A long text appended in small pieces (a decoded attachment, a message
// written line by line) is copied a bounded number of times while the
// buffer grows: each new capacity may move every byte held, and the bytes
// moved stay within a few times the text.
TEST(MimeBuffer, SmallAppendsCopyTheTextAFewTimes) {
    const std::string line(63, 'l');
    constexpr uint64_t kLines = 300000;  // about 19 MB
    Buffer buf;
    uint64_t copied = 0;
    for (uint64_t i = 0; i < kLines; ++i) {
        const uint64_t length = buf.b.length;
        const uint32_t capacity = buf.b.capacity;
        ASSERT_EQ(MimeBufferAppend(&buf.b, line.data(), 63), 1);
        if (buf.b.capacity != capacity) copied += length;
    }
    ASSERT_EQ(buf.b.length, kLines * 63);
    EXPECT_GT(buf.b.capacity, buf.b.length);
    EXPECT_LE(copied, 3 * buf.b.length);
}

TEST(MimeBuffer, AlwaysKeepsOneByteForTheTerminator) {
    Buffer buf;
    std::vector<char> block(65535, 'a');
    ASSERT_EQ(MimeBufferAppend(&buf.b, block.data(), 1), 1);
    // 1 + 65534 + 1 == capacity: not strictly below, so the buffer grows.
    ASSERT_EQ(MimeBufferAppend(&buf.b, block.data(), 65534), 1);
    EXPECT_GT(buf.b.capacity, buf.b.length);
    EXPECT_EQ(MimeBufferTerminate(&buf.b), 1);
    EXPECT_EQ(buf.b.data[buf.b.length], 0);
}

TEST(MimeBuffer, TerminateUnappendReserveErrors) {
    Buffer buf;
    EXPECT_EQ(MimeBufferTerminate(&buf.b), 0);
    EXPECT_EQ(buf.b.error, 2);

    ASSERT_EQ(MimeBufferAppend(&buf.b, "abcd", 4), 1);
    EXPECT_EQ(MimeBufferUnappend(&buf.b, 5), 0);
    EXPECT_EQ(buf.b.error, 3);
    EXPECT_EQ(buf.b.length, 4u);
    EXPECT_EQ(MimeBufferUnappend(&buf.b, 3), 1);
    EXPECT_EQ(buf.b.length, 1u);

    EXPECT_EQ(MimeBufferReserve(&buf.b, 100), 0);
    EXPECT_EQ(buf.b.error, 0);
    EXPECT_EQ(buf.b.capacity, 65536u);
    ASSERT_EQ(MimeBufferReserve(&buf.b, 100000), 1);
    EXPECT_EQ(buf.b.capacity, 100000u);
    EXPECT_EQ(buf.b.length, 1u);
    EXPECT_EQ(buf.b.data[0], 'a');
}

TEST(MimeBuffer, OverflowingSizesFailWithoutShortAllocation) {
    // A buffer whose recorded capacity is near the u32 limit: growing it by a
    // step would wrap, which must fail with error 1 before any allocation.
    unsigned char block[8] = {'a', 'b', 'c'};
    MimeBuffer fake{0x10000, block, 0xFFFF0000u - 1, 0xFFFF0000u, 0};
    EXPECT_EQ(MimeBufferAppend(&fake, "d", 1), 0);
    EXPECT_EQ(fake.error, 1);
    EXPECT_EQ(fake.data, block);
    EXPECT_EQ(fake.length, 0xFFFF0000u - 1);

    Buffer buf;
    EXPECT_EQ(MimeBufferReserve(&buf.b, 0xFFFFFFFFu), 0);
    EXPECT_EQ(buf.b.error, 1);
    EXPECT_EQ(MimeBufferAppend(&buf.b, nullptr, 3), 0);
    EXPECT_EQ(buf.b.error, 3);
}

TEST(MimeBuffer, SetGrowStepHasAFloor) {
    Buffer buf;
    MimeBufferSetGrowStep(&buf.b, 10);
    EXPECT_EQ(buf.b.growStep, 0x10000);
    MimeBufferSetGrowStep(&buf.b, 0x20000);
    EXPECT_EQ(buf.b.growStep, 0x20000);
}

TEST(MimeBuffer, ClearAndFreeLeaveNoStorage) {
    Buffer buf;
    ASSERT_EQ(MimeBufferAppend(&buf.b, "abc", 3), 1);
    MimeBufferClear(&buf.b);
    EXPECT_EQ(buf.b.data, nullptr);
    EXPECT_EQ(buf.b.length, 0u);
    EXPECT_EQ(buf.b.capacity, 0u);
    ASSERT_EQ(MimeBufferAppend(&buf.b, "xy", 2), 1);
    MimeBufferFree(&buf.b);
    MimeBufferFree(&buf.b);  // a second Free is harmless
    ASSERT_EQ(MimeBufferAppend(&buf.b, "z", 1), 1);
    EXPECT_EQ(buf.b.length, 1u);
}

TEST(MimeText, CaseInsensitiveHelpers) {
    EXPECT_TRUE(MimeCharEqualNoCase('A', 'a'));
    EXPECT_FALSE(MimeCharEqualNoCase('[', '{'));  // only letters fold
    const char* text = "Content-Type: Text/Plain";
    EXPECT_EQ(MimeStrCaseStr(text, "text/plain"), text + 14);
    EXPECT_EQ(MimeStrCaseStr(text, "html"), nullptr);
    EXPECT_EQ(MimeStrCaseStr(nullptr, "x"), nullptr);

    struct Case {
        const char* a;
        const char* b;
        int length;
        int sign;
    } cases[] = {
        {"abc", "ABC", -1, 0},  {"abc", "abd", -1, -1}, {"abc", "ab", -1, 1},
        {"ab", "abc", -1, -1},  {"abX", "ABY", 2, 0},   {"", "", -1, 0},
        {"ab", "ab", 5, 0},
    };
    for (const Case& c : cases) {
        const int r = MimeStrCaseCmp(c.a, c.b, c.length);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(MimeStrCaseCmp("ab", "abc", -1), -'c');
    EXPECT_EQ(MimeStrCaseCmp("A", "b", -1), 'A' - 'b');  // unfolded difference
}

TEST(MimeText, PtrArrayAppendMovesOnlyAtPowersOfTwo) {
    void** array = nullptr;
    int32_t count = 0;
    std::vector<int> items(1000);
    int moves = 0;
    void** block = nullptr;
    for (int& item : items) {
        ASSERT_EQ(MimePtrArrayAppend(&array, &count, &item), 1);
        if (array != block) ++moves;
        block = array;
    }
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(moves, 9);  // 4, 8, 16, ..., 1024 slots
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(array[i], &items[i]);
    delete[] array;
    EXPECT_EQ(MimePtrArrayAppend(nullptr, &count, nullptr), 0);
    count = INT32_MAX;
    EXPECT_EQ(MimePtrArrayAppend(&array, &count, nullptr), 0);
}

}  // namespace
