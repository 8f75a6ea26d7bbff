/*
 * Checks where text passed to WriteOutput ends up (the stream, the capture buffer or the UTF-8
 * conversion) and that log entries reach a registered writer function. The page output and the log
 * writer are shared by the whole process, so the fixture sets up the first and resets both around
 * each test. Written() returns all that the stream has received since the test began, not just the
 * latest piece.
 */
#include "VESKTools/HOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VESKTools/HPageOutput.h"
#include "VESKTools/HSystemLog.h"

namespace {

// Routes the page output into a memory stream for one test and restores the start state.
class HOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        HPageOutput::Instance().Reset();
        m_stream = open_memstream(&m_buffer, &m_size);
        HPageOutput::Instance().SetStream(m_stream);
    }
    void TearDown() override {
        HPageOutput::Instance().Reset();
        HSetSystemLogWriter(nullptr);
        // The stream is closed before the buffer is freed, because fclose still flushes into it
        // and updates m_buffer and m_size. After that the buffer belongs to the caller.
        std::fclose(m_stream);
        std::free(m_buffer);
    }
    std::string Written() {
        // open_memstream brings the pointer and size up to date only on a flush or close; without
        // this the string could be built from stale values.
        std::fflush(m_stream);
        return std::string(m_buffer, m_size);
    }

    FILE* m_stream = nullptr;
    char* m_buffer = nullptr;
    size_t m_size = 0;
};

TEST_F(HOutputTest, PlainOutputIsWrittenUnchanged) {
    WriteOutput("a\x82\xA0");
    WriteOutput("\xF0\x40");
    WriteOutput(nullptr);
    EXPECT_EQ(Written(), "a\x82\xA0\xF0\x40");
}

TEST_F(HOutputTest, CaptureTakesTheTextInstead) {
    WriteOutput("before ");
    HPageOutput::Instance().SetCapture(true);
    EXPECT_EQ(Written(), "before ");  // switching capture on flushed the stream
    WriteOutput("one");
    WriteOutput("\x82\xA0");
    EXPECT_EQ(Written(), "before ");
    EXPECT_STREQ(HPageOutput::Instance().GetCaptured().GetText(), "one\x82\xA0");
    HString taken = HPageOutput::Instance().TakeCaptured();
    EXPECT_STREQ(taken.GetText(), "one\x82\xA0");
    EXPECT_EQ(HPageOutput::Instance().GetCaptured().GetLength(), 0);
    HPageOutput::Instance().SetCapture(false);
    WriteOutput("after");
    // "one" and the two bytes after it went to the capture buffer only, so they are absent here.
    EXPECT_EQ(Written(), "before after");
}

TEST_F(HOutputTest, Utf8OutputConvertsAndDropsUnmappableText) {
    HPageOutput::Instance().SetUtf8(true);
    WriteOutput("a\x82\xA0");       // a, あ
    // One unmappable character drops the whole piece, x and y included, so only the first call
    // leaves bytes in the stream.
    WriteOutput("x\xF0\x40y");      // user-defined character: nothing at all
    WriteOutput("");
    EXPECT_EQ(Written(), "a\xE3\x81\x82");
}

struct LoggedEntry {
    int level;
    std::string category;
    bool hasOverride;
    std::string event;
    std::string field;
};
// Global because the writer is a plain function with no context argument. The test clears it
// before use.
std::vector<LoggedEntry> g_logged;

int32_t RecordEntry(int32_t level, const char* category, const char* categoryOverride, const char* event,
                const char* format, va_list args) {
    char field[64];
    // Formatted at once, since args is valid only during the call. Text beyond 63 characters would
    // be cut, as the last byte holds the terminator.
    std::vsnprintf(field, sizeof field, format, args);
    g_logged.push_back({level, category, categoryOverride != nullptr, event, field});
    return 1;
}

TEST_F(HOutputTest, SystemLogGoesThroughTheRegisteredWriter) {
    g_logged.clear();
    WriteSystemLog("BaseSystem", "AdminLogin", "%s", "admin");  // nothing registered yet
    EXPECT_TRUE(g_logged.empty());

    HSetSystemLogWriter(RecordEntry);
    EXPECT_EQ(HGetSystemLogWriter(), &RecordEntry);
    WriteSystemLog("System", "UserDelete", "%s", "taro");
    ASSERT_EQ(g_logged.size(), 1u);
    // The caller passes no level; WriteSystemLog supplies the 2 itself.
    EXPECT_EQ(g_logged[0].level, 2);
    EXPECT_EQ(g_logged[0].category, "System");
    EXPECT_FALSE(g_logged[0].hasOverride);
    EXPECT_EQ(g_logged[0].event, "UserDelete");
    EXPECT_EQ(g_logged[0].field, "taro");
    EXPECT_EQ(Written(), "");
}

}  // namespace
