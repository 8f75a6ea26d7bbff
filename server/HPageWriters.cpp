#include "server/HPageWriters.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "VESKTools/HPageOutput.h"
#include "server/HSystem.h"

namespace {

// Where the writers' bytes go: the capture buffer while capture is on, else
// the output stream. Taken once per call, so a writer never switches target
// half-way. Bytes for the stream gather in a small buffer that is copied into
// the stream's own buffer in one piece when it is full and when the writer
// ends, where they fit as they would byte by byte (HCopyToStreamBuffer);
// otherwise they go out with one fputc a byte, as they always did. So the
// stream sees the same bytes, buffer fills and flushes, without a stdio call
// for every byte.
class ByteSink {
public:
    ByteSink() : m_output(HPageOutput::Instance()), m_capture(m_output.IsCapturing()) {}
    ~ByteSink() { Send(); }
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void Put(char c) {
        if (m_capture) {
            m_output.GetCaptured().AppendChar(c);
            return;
        }
        if (m_used == sizeof m_pending) Send();
        m_pending[m_used++] = c;
    }
    void Put(const char* text) {
        if (m_capture) {
            m_output.AppendCaptured(text);
            return;
        }
        for (const char* p = text; *p != '\0'; ++p) Put(*p);
    }
    // length bytes that pass unchanged.
    void PutRun(const char* text, size_t length) {
        if (m_capture) {
            m_output.AppendCaptured(text, static_cast<int>(length));
            return;
        }
        while (length > 0) {
            if (m_used == sizeof m_pending) Send();
            const size_t part = std::min(length, sizeof m_pending - m_used);
            std::memcpy(m_pending + m_used, text, part);
            m_used += part;
            text += part;
            length -= part;
        }
    }

private:
    void Send() {
        if (m_used == 0) return;
        FILE* stream = m_output.GetStream();
        if (!HCopyToStreamBuffer(stream, m_pending, m_used)) {
            for (size_t i = 0; i < m_used; ++i) {
                std::fputc(static_cast<unsigned char>(m_pending[i]), stream);
            }
        }
        m_used = 0;
    }

    HPageOutput& m_output;
    bool m_capture;
    size_t m_used = 0;
    char m_pending[256];
};

// The bytes WriteHtml may change, and the NUL that ends its text.
constexpr std::array<bool, 256> kHtmlStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : {'\0', '<', '>', '"', '&', '\'', '\r'}) stops[c] = true;
    return stops;
}();

void WriteHtml(const char* text, bool escapeAmpersand, bool escapeApostrophe) {
    ByteSink sink;
    for (const char* p = text;; ++p) {
        // The bytes up to the next one to look at pass as one run.
        const char* run = p;
        while (!kHtmlStops[static_cast<unsigned char>(*p)]) ++p;
        sink.PutRun(run, static_cast<size_t>(p - run));
        switch (*p) {
            case '\0':
                return;
            case '<':
                sink.Put("&lt;");
                break;
            case '>':
                sink.Put("&gt;");
                break;
            case '"':
                sink.Put("&quot;");
                break;
            case '&':
                escapeAmpersand ? sink.Put("&amp;") : sink.Put('&');
                break;
            case '\'':
                escapeApostrophe ? sink.Put("&#39;") : sink.Put('\'');
                break;
            case '\r':
                if (p[1] != '\n') sink.Put('\r');
                break;
        }
    }
}

bool OmitCsvLineFeeds() {
    HSystem* system = HSystem::FindSystem();
    return system != nullptr && system->OmitCsvLineFeeds();
}

}  // namespace

void WriteHtmlEscaped(const char* text, bool escapeAmpersand, bool escapeApostrophe) {
    if (text == nullptr) return;
    WriteHtml(text, escapeAmpersand, escapeApostrophe);
}

void WriteCsvText(const char* text) {
    if (text == nullptr) return;
    const bool omitLineFeeds = OmitCsvLineFeeds();
    ByteSink sink;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '"':
                sink.Put("\"\"");
                break;
            case '\r':
                break;
            case '\n':
                if (!omitLineFeeds) sink.Put("&#010;");
                break;
            default:
                sink.Put(*p);
                break;
        }
    }
}

void WriteFileText(const char* text) {
    if (text == nullptr) return;
    ByteSink sink;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n') {
            sink.Put("\r\n");
        } else {
            sink.Put(*p);
        }
    }
}

void EscapeHtmlToString(const char* text, HString& out) {
    out.SetLength(0);
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '"':
                out.AppendChars("&quot;", 6);
                break;
            case '&':
                out.AppendChars("&amp;", 5);
                break;
            case '<':
                out.AppendChars("&lt;", 4);
                break;
            case '>':
                out.AppendChars("&gt;", 4);
                break;
            case '\r':
                if (p[1] != '\n') out.AppendChar('\r');
                break;
            default:
                out.AppendChar(*p);
                break;
        }
    }
}

void WriteEmbedText(const char* text) {
    if (HSystem::IsCsvOutput()) {
        WriteCsvText(text);
    } else if (HSystem::IsFileOutput()) {
        WriteFileText(text);
    } else {
        // The apostrophe is escaped as well, so that a value embedded in an
        // attribute quoted with "'" cannot close it; "&" stays as written,
        // since templates embed values that already hold entities.
        WriteHtmlEscaped(text, false, true);
    }
}
