/*
 * Writes length-prefixed strings and a raw buffer to a file through the stream functions and reads
 * them back, then feeds the reader damaged input. The strings and the buffer carry no separators,
 * so they must be read in the order they were written.
 */
#include "odb/HDatabaseBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "VESKTools/HFile.h"
#include "VESKTools/HString.h"
#include "odb/HDatabaseException.h"

namespace {

// A record header written to a file and read back through the stream forms,
// then the same file cut short or holding a negative length.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes running at the same time from sharing a file.
        m_path = ::testing::TempDir() + "/odb_stream_" + std::to_string(getpid()) + ".bin";
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    void WriteRaw(const std::string& bytes) {
        HFile f;
        ASSERT_TRUE(f.Open(m_path.c_str(), HFile::ModeWrite | HFile::ModeCreate));
        if (!bytes.empty()) f.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        f.Close();
    }

    std::string m_path;
};

TEST_F(StreamTest, CountedStringsRoundTrip) {
    {
        HFile f;
        ASSERT_TRUE(f.Open(m_path.c_str(), HFile::ModeWrite | HFile::ModeCreate));
        // With -1 the length is taken from the text itself, giving 4 bytes of length and 6 of
        // text.
        HWriteCountedString(f, "Object", -1);
        HWriteCountedString(f, HString());
        // A null text is stored as length 0, whatever length is passed.
        HWriteCountedString(f, nullptr, 5);
        HDatabaseBuffer buffer;
        buffer.Allocate(16);
        buffer.WriteI32(0x11223344);
        buffer.WriteTo(f);  // only the used part
        f.Close();
    }
    HFile f;
    ASSERT_TRUE(f.Open(m_path.c_str(), HFile::ModeRead));
    EXPECT_EQ(f.GetLength(), 10 + 4 + 4 + 4);
    // Starts with text in it, so that a read which left the string alone would show.
    HString s("x");
    HReadCountedString(f, s);
    EXPECT_STREQ(s.GetText(), "Object");
    HReadCountedString(f, s);
    EXPECT_STREQ(s.GetText(), "");
    HReadCountedString(f, s);
    EXPECT_STREQ(s.GetText(), "");
    HDatabaseBuffer in;
    in.ReadFrom(f, 8);  // 4 bytes left: the rest stays zero
    EXPECT_EQ(in.ReadI32(), 0x11223344);
    EXPECT_EQ(in.ReadI32(), 0);
}

TEST_F(StreamTest, CorruptOrShortHeadersRaise) {
    struct Case {
        std::string bytes;
        int cause;  // HFileException cause; -1: HToolsException 5
    };
    // Lengths are little-endian: the last case reads as 0x04000001, or 67108865, one more than 64
    // MiB.
    const Case cases[] = {
        {std::string("\x06\x00\x00\x00Obj", 7), 14},           // name cut short
        {std::string("\x06\x00", 2), 14},                      // length cut short
        {std::string("\xFF\xFF\xFF\xFF" "abcd", 8), 6},        // negative length
        {std::string("\x01\x00\x00\x04", 4), -1},              // above 64 MiB
    };
    for (const Case& c : cases) {
        WriteRaw(c.bytes);
        HFile f;
        ASSERT_TRUE(f.Open(m_path.c_str(), HFile::ModeRead));
        HString s;
        try {
            HReadCountedString(f, s);
            ADD_FAILURE() << "no exception";
        } catch (const HFileException& e) {
            EXPECT_EQ(e.GetCause(), c.cause);
            // The negative length must raise the database's own exception class, still caught as
            // an HFileException.
            if (c.cause == 6) {
                EXPECT_STREQ(e.GetClassName(), "HDatabaseException");
            }
        } catch (const HToolsException& e) {
            EXPECT_EQ(c.cause, -1);
            EXPECT_EQ(e.GetCode(), 5);
        }
    }
}

}  // namespace
