/*
 * Pins down the byte form of values and the bounds rules of the buffer that carries them. The
 * first tests compare encodings with literal bytes and feed short or damaged input to single reads
 * and writes, once strict, where a bad read throws, and once lenient, where it yields zero or an
 * empty value. The later tests run ReadCount, HValue::Read and HValue::Write against plain
 * step-by-step models over many lengths, cuts and room sizes. Strictness and the string limit are
 * process-wide, so tests that change them rely on the fixture to put them back. Integers are
 * copied into byte arrays in host order, so the expected bytes presume a little-endian machine.
 */
#include "VESKTools/HDatabaseBuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/internal/HValueReadInt.h"

namespace {

// Copies just the part written so far, so the zero-filled rest of the allocation does not enter a
// comparison.
std::vector<uint8_t> Used(HDatabaseBuffer& buffer) {
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetUsed());
}

// The 64 bytes leave ample room for the values passed in here, the longest of which takes 12, so
// the result of Write is not looked at.
std::vector<uint8_t> Encode(const HValue& value) {
    HDatabaseBuffer buffer;
    buffer.Allocate(64);
    EXPECT_EQ(buffer.GetUsed(), 0);
    value.Write(buffer);
    return Used(buffer);
}

// Turns an HToolsException into its code and gives -1 when nothing was thrown, which lets case
// tables hold "no exception" as an ordinary expected number. An exception of an unrelated type
// passes through and fails the test.
int ToolsCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return -1;
}

// Restores the process-wide switches whatever a test does.
class BufferTest : public ::testing::Test {
protected:
    // Strict reads and no string limit are the state that the other tests in this process start
    // from.
    void TearDown() override {
        HDatabaseBuffer::SetStrict(1);
        HDatabaseBuffer::SetStringLimit(-1);
    }
};

TEST_F(BufferTest, ValuesEncodeByteExact) {
    struct Case {
        const char* what;
        HValue value;
        std::vector<uint8_t> bytes;
    };
    HValue text;
    text.SetChars("abc", -1);
    HValue stamp;
    stamp.SetTimeStamp(0x01020304);
    HValue empty;
    // A four-byte type word comes first, low byte first, then the payload. For the date, 2024 is
    // 0x07E8 and so is stored as E8 07, followed by month 02 and day 1D (29). A string carries its
    // length and then its characters without a terminating NUL.
    const Case cases[] = {
        {"empty", empty, {0, 0, 0, 0}},
        {"integer -2", HValue(-2), {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"real 1.0", HValue(1.0), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"string abc", text, {3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}},
        {"time stamp", stamp, {4, 0, 0, 0, 4, 3, 2, 1}},
        {"date 2024-02-29", HValue(HDate(2024, 2, 29)), {5, 0, 0, 0, 0xE8, 0x07, 0x02, 0x1D}},
        {"time 12:34:56.78", HValue(HTime(12, 34, 56, 78)), {6, 0, 0, 0, 12, 34, 56, 78}},
        {"date-time", HValue(HDateTime(2000, 1, 2, 3, 4, 5, 6)),
         {7, 0, 0, 0, 0xD0, 0x07, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Encode(c.value), c.bytes);
        EXPECT_EQ(c.value.GetSize(), static_cast<int32_t>(c.bytes.size()));
        // And back.
        HDatabaseBuffer in;
        // The buffer reads straight from the case's vector, which therefore has to outlive it.
        in.Attach(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        HValue back;
        // An old integer in the target shows that Read replaces both type and payload; in the
        // empty case a leftover 99 would be noticed.
        back.SetInt(99);
        back.Read(in);
        EXPECT_EQ(back.GetType(), c.value.GetType());
        EXPECT_EQ(back.Compare(c.value), 0);
        EXPECT_EQ(in.GetRemaining(), 0);
    }
}

TEST_F(BufferTest, ObjectReferenceWritesTypeWordAndDoesNotReadBack) {
    int dummy = 0;
    // The address is that of an int and no real object stands behind it, so encoding has to do
    // without looking at what it points to.
    HValue ref(reinterpret_cast<HObject*>(&dummy));
    std::vector<uint8_t> bytes = Encode(ref);
    // The bytes 01 10 00 00 are 0x1001, the 4097 named in the failure text below.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x10, 0, 0}));
    EXPECT_EQ(ref.GetSize(), 4);
    HDatabaseBuffer in;
    in.Attach(bytes.data(), 4);
    HValue back;
    try {
        back.Read(in);
        FAIL() << "type 4097 read back";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), 9);
    }
    // The failed read leaves the target empty.
    EXPECT_EQ(back.GetType(), HValue::TYPE_EMPTY);
}

TEST_F(BufferTest, StrictReadsPastTheEndRaiseCode3) {
    const uint8_t three[3] = {1, 2, 3};
    HDatabaseBuffer buffer;
    buffer.Attach(three, 3);
    EXPECT_EQ(ToolsCode([&] { buffer.ReadI32(); }), 3);
    EXPECT_EQ(buffer.GetRemaining(), 3);  // the cursor stays
    EXPECT_EQ(ToolsCode([&] { buffer.ReadDouble(); }), 3);
    EXPECT_EQ(ToolsCode([&] { buffer.ReadU32(); }), 3);
    uint8_t out[4];
    EXPECT_EQ(ToolsCode([&] { buffer.ReadBytes(out, 4); }), 3);
    // The failed reads above took nothing, so this one still starts at the first byte: 01 02 gives
    // 0x0201. One byte is left, too few for the next call.
    EXPECT_EQ(buffer.ReadI16(), 0x0201);
    EXPECT_EQ(ToolsCode([&] { buffer.ReadI16(); }), 3);
}

TEST_F(BufferTest, ReadI16IsZeroExtended) {
    const uint8_t bytes[2] = {0xFF, 0xFF};
    HDatabaseBuffer buffer;
    buffer.Attach(bytes, 2);
    // The two bytes FF FF come back as 65535 and not as -1, because the result is wider than 16
    // bits and is not sign-extended.
    EXPECT_EQ(buffer.ReadI16(), 65535);
}

TEST_F(BufferTest, NonStrictReadsGiveZeroAndKeepTheCursor) {
    HDatabaseBuffer::SetStrict(0);
    const uint8_t three[3] = {1, 2, 3};
    HDatabaseBuffer buffer;
    buffer.Attach(three, 3);
    EXPECT_EQ(buffer.ReadI32(), 0);
    EXPECT_EQ(buffer.GetRemaining(), 3);
    uint8_t out[4] = {9, 9, 9, 9};
    buffer.ReadBytes(out, 4);
    // The lenient read copies nothing, so the destination still holds its old 9.
    EXPECT_EQ(out[0], 9);
}

TEST_F(BufferTest, ReadStringLengths) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
        int32_t remaining;
        int code;  // -1: no exception
    };
    const Case cases[] = {
        {{0xFB, 0xFF, 0xFF, 0xFF, 'x', 'y'}, "", 2, -1},  // -5: empty, only the length read
        {{0, 0, 0, 0, 'x'}, "", 1, -1},
        {{2, 0, 0, 0, 'x', 'y', 'z'}, "xy", 1, -1},
        {{9, 0, 0, 0, 'x', 'y'}, "", 2, 3},  // longer than the rest
    };
    for (const Case& c : cases) {
        HDatabaseBuffer buffer;
        buffer.Attach(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        // Starting from "old" shows that an empty result was really stored.
        HString s("old");
        int code = ToolsCode([&] { buffer.ReadString(s); });
        EXPECT_EQ(code, c.code);
        if (code == -1) {
            EXPECT_STREQ(s.GetText(), c.text);
        }
        // In the failing case the length has already been consumed when the error is raised, so 2
        // of the 6 bytes remain, and the cursor does not go back to the start.
        EXPECT_EQ(buffer.GetRemaining(), c.remaining);
    }
}

TEST_F(BufferTest, StringLimitBoundsReadsAndWrites) {
    HDatabaseBuffer::SetStringLimit(2);
    HDatabaseBuffer out;
    out.Allocate(16);
    // The answer 0 reports the refusal, yet four zero bytes are written, so a reader still finds a
    // well-formed empty text at this place.
    EXPECT_EQ(out.WriteChars("abc", -1), 0);
    EXPECT_EQ(out.GetUsed(), 4);  // a zero length in place of the text
    // A text exactly as long as the limit passes.
    EXPECT_EQ(out.WriteChars("ab", -1), 1);

    const uint8_t bytes[] = {3, 0, 0, 0, 'a', 'b', 'c'};
    HDatabaseBuffer in;
    in.Attach(bytes, sizeof bytes);
    HString s;
    EXPECT_EQ(ToolsCode([&] { in.ReadString(s); }), 3);
    in.Attach(bytes, sizeof bytes);
    HValue v;
    // The value reader checks the length before the bytes: type word 3.
    const uint8_t valueBytes[] = {3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    in.Attach(valueBytes, sizeof valueBytes);
    EXPECT_EQ(ToolsCode([&] { v.Read(in); }), 3);
}

TEST_F(BufferTest, CorruptStringValueLengths) {
    struct Case {
        int32_t length;
        int code;
    };
    // 64 MiB passes the size test (and then lacks the bytes); one more is 5.
    const Case cases[] = {{67108865, 5}, {67108864, 3}, {-7, -1}, {100, 3}};
    for (const Case& c : cases) {
        uint8_t bytes[12] = {3, 0, 0, 0};
        // The length goes right behind the type word, which leaves four bytes for the text. A
        // length of 100 passes the size test and then fails for lack of bytes, with code 3.
        std::memcpy(bytes + 4, &c.length, 4);
        HDatabaseBuffer in;
        in.Attach(bytes, sizeof bytes);
        HValue v;
        EXPECT_EQ(ToolsCode([&] { v.Read(in); }), c.code) << c.length;
        // A negative length is no error: the value becomes an empty string and keeps the string
        // type.
        if (c.code == -1) {
            EXPECT_EQ(v.GetType(), HValue::TYPE_STRING);
            EXPECT_TRUE(v.IsEmpty());
        }
    }
}

TEST_F(BufferTest, UnknownTypeWord) {
    const uint8_t bytes[] = {8, 0, 0, 0};
    HDatabaseBuffer in;
    in.Attach(bytes, 4);
    HValue v;
    // The last type word in the encoding table above is 7, so 8 is unknown; a strict reader
    // throws.
    EXPECT_THROW(v.Read(in), HFileException);
    HDatabaseBuffer::SetStrict(0);
    in.Attach(bytes, 4);
    // The lenient reader does not throw, but it must not leave this 5 behind either.
    v.SetInt(5);
    v.Read(in);
    EXPECT_EQ(v.GetType(), HValue::TYPE_EMPTY);
}

// The bad seek is found by the reader itself: its message carries no error
// text left by an earlier failed call.
TEST_F(BufferTest, BadSeekMessageCarriesNoStaleError) {
    const uint8_t bytes[] = {8, 0, 0, 0};
    HDatabaseBuffer in;
    in.Attach(bytes, 4);
    HValue v;
    EXPECT_FALSE(HFileExists("/nonexistent/qorin"));
    // Set by hand so that a stale error is certain to be present, whatever the look-up above did
    // to errno.
    errno = ENOENT;  // what the failed look-up leaves behind
    try {
        v.Read(in);
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        char message[256];
        e.GetErrorMessage(message, sizeof message);
        EXPECT_EQ(e.GetCause(), HFileException::badSeek);
        EXPECT_NE(std::strstr(message, "Cause(9:badSeek)"), nullptr) << message;
        EXPECT_EQ(std::strstr(message, "Error("), nullptr) << message;
        EXPECT_EQ(std::strstr(message, std::strerror(ENOENT)), nullptr) << message;
    }
}

TEST_F(BufferTest, WritesThatDoNotFitWriteNothing) {
    HDatabaseBuffer buffer;
    buffer.Allocate(6);
    EXPECT_EQ(buffer.WriteI32(7), 1);
    // Two bytes are left after the first integer. The refused calls leave them free, and the
    // 16-bit write then fills the buffer to exactly 6.
    EXPECT_EQ(buffer.WriteI32(8), 0);
    EXPECT_EQ(buffer.WriteDouble(1.0), 0);
    EXPECT_EQ(buffer.WriteI16(-1), 1);
    EXPECT_EQ(buffer.GetUsed(), 6);
    EXPECT_EQ(buffer.WriteBytes("x", 1), 0);

    HDatabaseBuffer small;
    small.Allocate(5);
    // The length word takes 4 bytes and the text 2, one more than the room of 5. The length word
    // alone fits, so a zero length is written and the answer is still 0.
    EXPECT_EQ(small.WriteChars("ab", 2), 0);  // 6 bytes needed
    EXPECT_EQ(small.GetUsed(), 4);            // an empty text instead
    EXPECT_EQ(Used(small), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(BufferTest, CountsAreCheckedAgainstTheBytesLeft) {
    struct Case {
        int32_t count;
        int32_t minEntry;
        int code;
    };
    // 8 bytes follow the count.
    const Case cases[] = {{2, 4, -1}, {3, 4, 3}, {-1, 1, 3}, {8, 1, -1}, {0x7FFFFFFF, 1, 3}};
    for (const Case& c : cases) {
        uint8_t bytes[12] = {};
        std::memcpy(bytes, &c.count, 4);
        HDatabaseBuffer in;
        in.Attach(bytes, sizeof bytes);
        // A start value that no case expects, so a match shows that ReadCount really delivered the
        // count.
        int32_t got = -5;
        // A count is accepted when count times smallest entry size fits in the 8 bytes left: 2 * 4
        // = 8 passes, 3 * 4 = 12 raises code 3. A negative count is refused as well.
        EXPECT_EQ(ToolsCode([&] { got = in.ReadCount(c.minEntry); }), c.code) << c.count;
        if (c.code == -1) {
            EXPECT_EQ(got, c.count);
        }
    }
    HDatabaseBuffer::SetStrict(0);
    int32_t huge = 1000;
    HDatabaseBuffer in;
    in.Attach(&huge, 4);
    // Nothing follows the count of 1000, so the lenient answer is 0 and a caller looping over it
    // would do no work.
    EXPECT_EQ(in.ReadCount(1), 0);
}

// A buffer that notes each read error and goes on, as a lenient one does.
class NotingBuffer : public HDatabaseBuffer {
public:
    // Does not throw, so the read that failed carries on with its fallback. An integer read with 3
    // bytes left is noted as "2/4/3;": kind, bytes needed, bytes available.
    void OnReadError(int32_t kind, int32_t needed, int32_t available) override {
        m_errors += std::to_string(kind) + "/" + std::to_string(needed) + "/" +
                    std::to_string(available) + ";";
    }
    std::string m_errors;
};

// Counts of every sign and size before 0 to 12 bytes, with entry sizes
// from none to the largest: ReadCount answers, moves the cursor and reports
// errors as the rule spelt out step by step does (an int32 read, then the
// entries the count promises against the bytes left).
TEST_F(BufferTest, CountsAnswerAsTheCheckedRuleForEverySizeLeft) {
    const int32_t counts[] = {0, 1, 2, 3, 8, 9, -1, INT32_MIN, INT32_MAX, 0x40000000};
    const int32_t entrySizes[] = {-3, 0, 1, 2, 4, 16, INT32_MAX};
    for (int32_t count : counts) {
        for (int32_t entry : entrySizes) {
            for (int32_t length = 0; length <= 12; ++length) {
                uint8_t bytes[12] = {};
                // Four bytes are copied whatever the length; the buffer is told about the first
                // `length` bytes alone, so a short length cuts the count itself.
                std::memcpy(bytes, &count, 4);
                NotingBuffer in;
                in.Attach(bytes, length);
                const int32_t got = in.ReadCount(entry);

                std::string errors;
                int32_t used = 0;
                int32_t n = 0;
                // The model starts here. With fewer than four bytes the count cannot be read: one
                // error is noted, the cursor stays and the count is taken as 0.
                if (length < 4) {
                    errors = "2/4/" + std::to_string(length) + ";";
                } else {
                    n = count;
                    used = 4;
                }
                // Entry sizes below 1 count as 1. The 64-bit type matters for the products below:
                // 0x40000000 * 4 is 2^32, which would not fit in 32 bits.
                const int64_t each = entry < 1 ? 1 : entry;
                const int32_t left = length - used;
                int32_t expected = n;
                if (n < 0 || n * each > left) {
                    const int64_t promised = n * each;
                    // The error names the bytes promised, or the bare count when it is negative or
                    // the product exceeds INT32_MAX. Three entries of 4 bytes with 8 left give
                    // "2/12/8;", while 0x40000000 entries of 2 bytes report 1073741824.
                    const int32_t needed =
                        n < 0 || promised > INT32_MAX ? n : static_cast<int32_t>(promised);
                    errors += "2/" + std::to_string(needed) + "/" + std::to_string(left) + ";";
                    expected = 0;
                }
                SCOPED_TRACE(std::to_string(count) + " " + std::to_string(entry) + " " +
                             std::to_string(length));
                EXPECT_EQ(got, expected);
                // The cursor stands behind the count even when the count was refused.
                EXPECT_EQ(in.GetUsed(), used);
                EXPECT_EQ(in.m_errors, errors);
            }
        }
    }
}

TEST_F(BufferTest, AllocateZeroFillsAndAttachedRegionsAreNotOwned) {
    HDatabaseBuffer buffer;
    buffer.Allocate(32);
    EXPECT_EQ(buffer.GetLength(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(buffer.GetData()[i], 0);
    // Dirties the first bytes, so the next Allocate has to clear them or hand out fresh zeros.
    buffer.WriteI32(-1);
    buffer.Allocate(8);
    EXPECT_EQ(buffer.GetData()[0], 0);
    // A size of zero leaves the buffer without a block, and GetData gives null.
    buffer.Allocate(0);
    EXPECT_EQ(buffer.GetData(), nullptr);

    uint8_t outside[4] = {1, 2, 3, 4};
    buffer.Attach(outside, 4);
    EXPECT_EQ(buffer.IsExternal(), 1);
    buffer.Free();
    EXPECT_EQ(outside[0], 1);  // left alone
    // Unlike Attach, SetData takes a copy: the buffer is no longer external and its data lies
    // elsewhere. Reading then starts at the first byte.
    buffer.SetData(outside, 4);
    EXPECT_EQ(buffer.IsExternal(), 0);
    EXPECT_NE(buffer.GetData(), outside);
    EXPECT_EQ(buffer.ReadI32(), 0x04030201);
}

TEST_F(BufferTest, DateReadIntoValueClearsTheTimeHalf) {
    const uint8_t bytes[] = {5, 0, 0, 0, 0xE8, 0x07, 2, 29};
    HDatabaseBuffer in;
    in.Attach(bytes, sizeof bytes);
    // The old value holds a time of 10:20:30. If Read stored the date half alone, the hour checked
    // below would still be 10.
    HValue v(HDateTime(1999, 1, 1, 10, 20, 30));
    v.Read(in);
    EXPECT_EQ(v.GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(v.GetDateTime().time.hour, 0);
    EXPECT_EQ(v.GetDate().day, 29);
}

// The value reader as it was before texts and numbers were read in one
// look: every field through the buffer's checked reads.
void ReferenceRead(HValue& value, HDatabaseBuffer& buffer) {
    // A string value is kept for now, since the helper below reads over the old value; other types
    // are emptied first.
    if (value.GetType() != HValue::TYPE_STRING) value.SetEmpty();
    try {
        const int32_t type = buffer.ReadI32();
        // The shortcut for integers applies to an emptied value; over an old string the helper
        // handles integers too.
        if (type == HValue::TYPE_INT && value.GetType() == HValue::TYPE_EMPTY) {
            value.SetInt(buffer.ReadI32());
            return;
        }
        hvalue_internal::ReadValueOver(value, buffer, type);
    } catch (...) {
        // Whatever goes wrong, the value ends up empty before the exception travels on. The
        // fingerprints taken after a failure compare this state too.
        value.SetEmpty();
        throw;
    }
}

// Type and every payload byte that the type gives meaning to.
std::string Fingerprint(const HValue& v) {
    std::string out = std::to_string(v.GetType()) + ":";
    switch (v.GetType()) {
        case HValue::TYPE_INT:
        case HValue::TYPE_TIMESTAMP:
            return out + std::to_string(v.GetInt());
        case HValue::TYPE_REAL: {
            const double real = v.GetReal();
            uint64_t bits;
            // Compares the bit pattern, because random payloads can be NaN, which is unequal even
            // to itself, and because it tells 0.0 from -0.0.
            std::memcpy(&bits, &real, sizeof bits);
            return out + std::to_string(bits);
        }
        case HValue::TYPE_STRING:
            // The length is spelt out and passed to std::string, so a text that starts with a NUL
            // is not cut short.
            return out + std::to_string(v.GetString().GetLength()) + ":" +
                   std::string(v.GetString().GetText(), v.GetString().GetLength());
        case HValue::TYPE_DATE:
        case HValue::TYPE_DATETIME:
        case HValue::TYPE_TIME: {
            // One branch is a temporary, so the whole expression yields a temporary HDateTime,
            // which the reference keeps alive until the end of the block.
            const HDateTime& dt = v.GetType() == HValue::TYPE_TIME ? HDateTime() : v.GetDateTime();
            uint8_t bytes[8];
            std::memcpy(bytes, &dt, 8);
            // A time has no date half, so its four bytes are laid over the second half of a
            // default date-time. For a plain date the time half is printed as well, which would
            // reveal leftovers from an earlier value.
            if (v.GetType() == HValue::TYPE_TIME) std::memcpy(bytes + 4, &v.GetTime(), 4);
            for (uint8_t b : bytes) out += std::to_string(b) + ",";
            return out;
        }
        default:
            return out;
    }
}

// What reading the items of a record's item list (uint32 ID, value) from
// the first `length` bytes gives, read by read: the ID, the value, the
// cursor and any exception.
template <class ReadValue>
std::string ReadItems(const std::vector<uint8_t>& bytes, int32_t length, int items,
                      const HValue& start, ReadValue read) {
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), length);
    // One value serves the whole list, so an item is read over whatever the item before it left
    // behind.
    HValue value = start;
    std::string trace;
    // Goes one item further than the list holds, so that even an uncut list ends with an attempt
    // to read past the end.
    for (int i = 0; i <= items; ++i) {
        try {
            trace += std::to_string(buffer.ReadU32()) + "=";
            read(value, buffer);
        } catch (const HToolsException& e) {
            // The first exception ends the trace; the state in which it left the value is part of
            // the result.
            return trace + "tools " + std::to_string(e.GetCode()) + " " + Fingerprint(value);
        } catch (const HFileException& e) {
            return trace + "file " + std::to_string(e.GetCause()) + " " + Fingerprint(value);
        }
        trace += Fingerprint(value) + "@" + std::to_string(buffer.GetUsed()) + ";";
    }
    return trace;
}

// Seeded item lists of every value type, repeated IDs, unknown type words
// and damaged text lengths, cut at every length, strict and lenient, with
// and without a string limit, read over an empty, a text and a number
// value: the reader answers what the checked reads answer.
TEST_F(BufferTest, ValueReadsMatchTheCheckedReadsOnEveryCut) {
    // The standard fixes the sequence of mt19937 for a given seed, so a failing round can be
    // repeated.
    std::mt19937 random(142);
    auto put = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> bytes;
        const int items = 14;
        for (int i = 0; i < items; ++i) {
            put(bytes, random() % 4);  // IDs repeat
            // Type 3 is listed three times so that a quarter of the items on average are texts.
            // The 9 and 0x1001 are the unknown type words.
            const uint32_t types[] = {0, 1, 2, 3, 3, 3, 4, 5, 6, 7, 9, 0x1001};
            const uint32_t type = types[random() % std::size(types)];
            put(bytes, type);
            // Runs parallel to types and gives the payload size; -1 marks a text, which gets a
            // length word and characters instead. A new type needs an entry in both arrays.
            const int payload[] = {0, 4, 8, -1, -1, -1, 4, 4, 4, 8, 0, 0};
            int n = 0;
            for (size_t k = 0; k < std::size(types); ++k) {
                if (types[k] == type) n = payload[k];
            }
            if (n >= 0) {
                for (int k = 0; k < n; ++k) bytes.push_back(static_cast<uint8_t>(random()));
                continue;
            }
            // Text lengths: ordinary, empty, a leading NUL, over the limit,
            // negative, past the end, over 64 MiB.
            const int32_t lengths[] = {1, 5, 0, 12, -3, 70000, 67108865};
            const int32_t len = lengths[random() % std::size(lengths)];
            put(bytes, static_cast<uint32_t>(len));
            // The negative length and the two huge ones get no characters, so what follows them is
            // the next item or the end of the data.
            if (len > 0 && len < 100) {
                for (int k = 0; k < len; ++k) {
                    // About one text in four begins with a NUL.
                    bytes.push_back(k == 0 && random() % 4 == 0 ? 0 : 'a' + random() % 26);
                }
            }
        }
        HValue text("old text");
        const HValue starts[] = {HValue(), text, HValue(5)};
        for (int strict = 0; strict <= 1; ++strict) {
            for (int32_t limit : {-1, 7}) {
                HDatabaseBuffer::SetStrict(strict);
                HDatabaseBuffer::SetStringLimit(limit);
                for (const HValue& start : starts) {
                    // The upper bound is included, so the complete list is read as well as every
                    // shorter piece, down to no bytes at all.
                    for (int32_t cut = 0; cut <= static_cast<int32_t>(bytes.size()); ++cut) {
                        const std::string fast =
                            ReadItems(bytes, cut, items, start,
                                      [](HValue& v, HDatabaseBuffer& b) { v.Read(b); });
                        const std::string checked =
                            ReadItems(bytes, cut, items, start, ReferenceRead);
                        // ASSERT stops at the first difference, whose round, switches and cut are
                        // printed; going on could repeat the same mismatch for many cuts.
                        ASSERT_EQ(fast, checked) << "round " << round << " strict " << strict
                                                 << " limit " << limit << " cut " << cut;
                    }
                }
            }
        }
    }
}

// The value writer as it was before a text's head went in one write.
int32_t ReferenceWrite(const HValue& value, HDatabaseBuffer& buffer) {
    // When even the type word does not fit, nothing more is tried. When it fits but the payload
    // does not, the type word stays written and the answer comes from the payload write.
    if (!buffer.WriteI32(value.GetType())) return 0;
    switch (value.GetType()) {
        case HValue::TYPE_INT:
        case HValue::TYPE_TIMESTAMP:
            return buffer.WriteI32(value.GetInt());
        case HValue::TYPE_REAL:
            return buffer.WriteDouble(value.GetReal());
        case HValue::TYPE_STRING:
            // A text that is too long may leave a zero length behind while the answer is 0, so the
            // answer and the bytes have to be compared separately.
            return buffer.WriteString(value.GetString());
        case HValue::TYPE_DATE:
            // Dates and times go out as their bytes in memory: 4 for a date or a time, 8 for both
            // together.
            return buffer.WriteBytes(&value.GetDate(), 4);
        case HValue::TYPE_TIME:
            return buffer.WriteBytes(&value.GetTime(), 4);
        case HValue::TYPE_DATETIME:
            return buffer.WriteBytes(&value.GetDateTime(), 8);
        // An empty value consists of its type word alone, which has been written by now.
        default:
            return 1;
    }
}

// Every value type and texts of several lengths, written into buffers of
// every room with and without a string limit: the same answer, bytes and
// cursor as the field-by-field writes.
TEST_F(BufferTest, ValueWritesMatchTheFieldWritesInEveryRoom) {
    HValue stamp;
    stamp.SetTimeStamp(-5);
    const HValue values[] = {HValue(),
                             HValue(-2),
                             HValue(0.1),
                             HValue(""),
                             HValue("a"),
                             HValue("abcdef"),
                             HValue("abcdefghijklmnopqrstu"),
                             stamp,
                             HValue(HDate(2024, 2, 29)),
                             HValue(HTime(23, 59, 58, 7)),
                             HValue(HDateTime(1999, 12, 31, 1, 2, 3, 4))};
    for (int32_t limit : {-1, 0, 6}) {
        HDatabaseBuffer::SetStringLimit(limit);
        for (const HValue& value : values) {
            // The longest text needs 4 + 4 + 21 = 29 bytes, 31 with the two bytes put in front, so
            // rooms up to 40 cover both too little and ample space for the values listed.
            for (int32_t room = 0; room <= 40; ++room) {
                HDatabaseBuffer fast;
                HDatabaseBuffer field;
                fast.Allocate(room);
                field.Allocate(room);
                // Part of the room taken, so that the writes start inside it.
                fast.WriteBytes("xy", room >= 2 ? 2 : 0);
                // Both buffers get the same two bytes in front, so a mistake that shows only away
                // from the start of the block is caught.
                field.WriteBytes("xy", room >= 2 ? 2 : 0);
                const int32_t answer = value.Write(fast);
                EXPECT_EQ(answer, ReferenceWrite(value, field))
                    << Fingerprint(value) << " room " << room << " limit " << limit;
                // Covers the refused writes too: what was left in the buffer before the failure
                // has to agree byte for byte.
                EXPECT_EQ(Used(fast), Used(field))
                    << Fingerprint(value) << " room " << room << " limit " << limit;
            }
        }
    }
}

}  // namespace
