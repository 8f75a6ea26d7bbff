// The escaping writers and the channel's string writer against the way they
// wrote before they gathered their bytes: one fputc a byte and one fputs an
// entity or text, kept here as the reference. On fully buffered streams of
// several buffer sizes both give the same write calls, byte for byte; on
// line-buffered and unbuffered streams the same bytes have gone out by the
// end of every call; with capture on both capture the same text. (Buffers
// start at 128 bytes: below that, stdio writes the tail of an fputs that
// overflows the buffer in a call of its own, which the old entities did and
// single bytes do not; no stream of the output has such a buffer.)

#include "server/HPageWriters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "VESKTools/HOutput.h"
#include "VESKTools/HPageOutput.h"
#include "server/HSystem.h"

namespace {

// ---- the writers as they were -------------------------------------------------

class OldSink {
public:
    explicit OldSink(FILE* stream, std::string* captured) : m_stream(stream), m_captured(captured) {}
    void Put(char c) {
        if (m_captured != nullptr) {
            m_captured->push_back(c);
        } else {
            std::fputc(static_cast<unsigned char>(c), m_stream);
        }
    }
    void Put(const char* text) {
        if (m_captured != nullptr) {
            m_captured->append(text);
        } else {
            std::fputs(text, m_stream);
        }
    }

private:
    FILE* m_stream;
    std::string* m_captured;
};

void OldHtml(OldSink& sink, const char* text, bool escapeAmpersand, bool escapeApostrophe) {
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '<': sink.Put("&lt;"); break;
            case '>': sink.Put("&gt;"); break;
            case '"': sink.Put("&quot;"); break;
            case '&': escapeAmpersand ? sink.Put("&amp;") : sink.Put('&'); break;
            case '\'': escapeApostrophe ? sink.Put("&#39;") : sink.Put('\''); break;
            case '\r':
                if (p[1] != '\n') sink.Put('\r');
                break;
            default: sink.Put(*p); break;
        }
    }
}

void OldCsv(OldSink& sink, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '"': sink.Put("\"\""); break;
            case '\r': break;
            case '\n': sink.Put("&#010;"); break;
            default: sink.Put(*p); break;
        }
    }
}

void OldFile(OldSink& sink, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n') {
            sink.Put("\r\n");
        } else {
            sink.Put(*p);
        }
    }
}

// ---- a stream that records its write calls --------------------------------------

struct Recorded {
    std::vector<std::string> writes;
    std::string All() const {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
};

ssize_t RecordWrite(void* cookie, const char* bytes, size_t size) {
    static_cast<Recorded*>(cookie)->writes.emplace_back(bytes, size);
    return static_cast<ssize_t>(size);
}

class RecordingStream {
public:
    RecordingStream(int mode, size_t size) : m_buffer(size == 0 ? 1 : size) {
        cookie_io_functions_t io{nullptr, RecordWrite, nullptr, nullptr};
        m_stream = fopencookie(&m_recorded, "w", io);
        setvbuf(m_stream, mode == _IONBF ? nullptr : m_buffer.data(), mode, size);
    }
    ~RecordingStream() { std::fclose(m_stream); }
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    FILE* Get() { return m_stream; }
    const Recorded& Writes() const { return m_recorded; }

private:
    Recorded m_recorded;
    std::vector<char> m_buffer;
    FILE* m_stream;
};

// ---- the table --------------------------------------------------------------------

std::vector<std::string> Texts() {
    const std::string pieces = "ab<c>&d\"e'f\r\ng\rh\n\x82\xA0\x8A\x5C";
    std::string mixed;
    for (size_t i = 0; i < 400; ++i) mixed += pieces[i % pieces.size()];
    return {
        "",
        "plain",
        "<>&\"'",
        "a\r\nb\rc\r\r\nd\n",
        "\r",
        "ends with a CR\r",
        "\x82\xA0\x82\xA2 \x8A\xBF\x8E\x9A \x95\x5C\x8E\xA6",  // Shift_JIS, a trail byte 0x5C
        "Note <3> & \"quoted\" text",
        "user12@example.jp",
        std::string(255, 'x'),
        std::string(256, 'y'),
        std::string(257, 'z'),
        std::string(5000, 'w') + "<end>",
        std::string(300, '<'),
        std::string(1000, '\n'),
        mixed,
        "line one\nline two\nthree",
    };
}

// One step of a page: a writer call made the new way and the old way.
struct Step {
    std::function<void(const char*)> now;
    std::function<void(OldSink&, const char*)> old;
    const char* name;
};

std::vector<Step> Steps() {
    return {
        {[](const char* t) { WriteHtmlEscaped(t); },
         [](OldSink& s, const char* t) { OldHtml(s, t, false, false); }, "html"},
        {[](const char* t) { WriteHtmlEscaped(t, true, true); },
         [](OldSink& s, const char* t) { OldHtml(s, t, true, true); }, "html&'"},
        {[](const char* t) { WriteHtmlEscaped(t, true, false); },
         [](OldSink& s, const char* t) { OldHtml(s, t, true, false); }, "html&"},
        {[](const char* t) { WriteCsvText(t); }, [](OldSink& s, const char* t) { OldCsv(s, t); },
         "csv"},
        {[](const char* t) { WriteFileText(t); }, [](OldSink& s, const char* t) { OldFile(s, t); },
         "file"},
        {[](const char* t) { WriteEmbedText(t); },
         [](OldSink& s, const char* t) { OldHtml(s, t, false, true); }, "embed"},
        {[](const char* t) { WriteOutput(t); }, [](OldSink& s, const char* t) { s.Put(t); },
         "output"},
    };
}

class PageWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        HPageOutput::Instance().Reset();
        HSystem::ResetFlags();
    }
    void TearDown() override {
        HPageOutput::Instance().Reset();
        HSystem::ResetFlags();
    }

    // Runs every step over every text, in turn, on a new and an old stream
    // alike; answers, per call, how many bytes each had written by its end.
    void RunPage(RecordingStream& now, RecordingStream& old, std::vector<size_t>& nowDone,
                 std::vector<size_t>& oldDone) {
        HPageOutput::Instance().SetStream(now.Get());
        const std::vector<std::string> texts = Texts();
        for (const Step& step : Steps()) {
            for (const std::string& text : texts) {
                step.now(text.c_str());
                OldSink sink(old.Get(), nullptr);
                step.old(sink, text.c_str());
                nowDone.push_back(now.Writes().All().size());
                oldDone.push_back(old.Writes().All().size());
            }
        }
        std::fflush(now.Get());
        std::fflush(old.Get());
    }
};

TEST_F(PageWritersTest, FullyBufferedStreamsGetTheSameWriteCalls) {
    for (size_t size : {128u, 200u, 256u, 1000u, 4096u, 8192u}) {
        RecordingStream now(_IOFBF, size);
        RecordingStream old(_IOFBF, size);
        std::vector<size_t> nowDone, oldDone;
        RunPage(now, old, nowDone, oldDone);
        EXPECT_GT(old.Writes().All().size(), 60000u);
        EXPECT_EQ(now.Writes().All(), old.Writes().All()) << "buffer " << size;
        EXPECT_TRUE(now.Writes().writes == old.Writes().writes) << "buffer " << size;
        EXPECT_TRUE(nowDone == oldDone) << "buffer " << size;
    }
}

TEST_F(PageWritersTest, LineBufferedAndUnbufferedStreamsHaveWrittenTheSameByEveryCallsEnd) {
    for (int mode : {_IOLBF, _IONBF}) {
        RecordingStream now(mode, 1024);
        RecordingStream old(mode, 1024);
        std::vector<size_t> nowDone, oldDone;
        RunPage(now, old, nowDone, oldDone);
        EXPECT_EQ(now.Writes().All(), old.Writes().All()) << "mode " << mode;
        EXPECT_TRUE(nowDone == oldDone) << "mode " << mode;
    }
}

TEST_F(PageWritersTest, CaptureTakesTheSameText) {
    RecordingStream stream(_IOFBF, 4096);
    HPageOutput::Instance().SetStream(stream.Get());
    HPageOutput::Instance().SetCapture(true);
    std::string expected;
    for (const Step& step : Steps()) {
        for (const std::string& text : Texts()) {
            step.now(text.c_str());
            OldSink sink(nullptr, &expected);
            step.old(sink, text.c_str());
        }
    }
    const HString& captured = HPageOutput::Instance().GetCaptured();
    EXPECT_EQ(std::string(captured.GetText(), static_cast<size_t>(captured.GetLength())), expected);
    std::fflush(stream.Get());
    EXPECT_TRUE(stream.Writes().writes.empty());
}

// A stream something else wrote to in between (a printf-style writer, a
// flush): the pieces keep their place among the other bytes.
TEST_F(PageWritersTest, PiecesKeepTheirPlaceAmongOtherWrites) {
    RecordingStream now(_IOFBF, 200);
    RecordingStream old(_IOFBF, 200);
    HPageOutput::Instance().SetStream(now.Get());
    const std::vector<std::string> texts = Texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        std::fprintf(now.Get(), "[%zu]", i);
        std::fprintf(old.Get(), "[%zu]", i);
        WriteHtmlEscaped(texts[i].c_str());
        OldSink sink(old.Get(), nullptr);
        OldHtml(sink, texts[i].c_str(), false, false);
        if (i % 3 == 0) {
            std::fflush(now.Get());
            std::fflush(old.Get());
        }
        WriteOutput(texts[i].c_str());
        std::fputs(texts[i].c_str(), old.Get());
    }
    std::fflush(now.Get());
    std::fflush(old.Get());
    EXPECT_TRUE(now.Writes().writes == old.Writes().writes);
}

TEST_F(PageWritersTest, CopyToStreamBufferTakesOnlyWhatPutcWouldStoreWithoutACall) {
    const std::string bytes = std::string(70, 'a') + "\n" + std::string(200, 'b');
    for (int mode : {_IOFBF, _IOLBF, _IONBF}) {
        RecordingStream now(mode, 128);
        RecordingStream old(mode, 128);
        int copies = 0;
        std::fputc('x', now.Get());
        std::fputc('x', old.Get());
        for (size_t length : {1u, 5u, 57u, 58u, 63u, 64u, 65u, 126u, 127u, 128u, 200u, 271u}) {
            if (!HCopyToStreamBuffer(now.Get(), bytes.data(), length)) {
                for (size_t i = 0; i < length; ++i) std::fputc(bytes[i], now.Get());
            } else {
                ++copies;
            }
            for (size_t i = 0; i < length; ++i) std::fputc(bytes[i], old.Get());
            EXPECT_TRUE(now.Writes().writes == old.Writes().writes) << mode << " " << length;
        }
        std::fflush(now.Get());
        std::fflush(old.Get());
        EXPECT_TRUE(now.Writes().writes == old.Writes().writes) << mode;
        // Only a fully buffered stream takes bytes without a call.
        EXPECT_EQ(copies > 0, mode == _IOFBF) << mode;
    }
}

// A stream set to bytes before its first write has no buffer yet: no bytes
// take nothing from it, and a later write goes out as usual.
TEST_F(PageWritersTest, CopyToStreamBufferOfNoBytesNeedsNoBuffer) {
    FILE* stream = std::fopen("/dev/null", "w");
    ASSERT_NE(stream, nullptr);
    ASSERT_LT(std::fwide(stream, -1), 0);
    EXPECT_TRUE(HCopyToStreamBuffer(stream, "", 0));
    EXPECT_NE(std::fputs("x", stream), EOF);
    EXPECT_EQ(std::fclose(stream), 0);
}

}  // namespace
