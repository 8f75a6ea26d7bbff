#include "server/HPageWriters.h"

#include <cstdio>

#include "VESKTools/HPageOutput.h"
#include "server/HSystem.h"

namespace {

// Where the writers' bytes go: the capture buffer while capture is on, else
// the output stream. Taken once per call, so a writer never switches target
// half-way.
class ByteSink {
public:
    ByteSink() : m_output(HPageOutput::Instance()), m_capture(m_output.IsCapturing()) {}

    void Put(char c) {
        if (m_capture) {
            m_output.GetCaptured().AppendChar(c);
        } else {
            std::fputc(static_cast<unsigned char>(c), m_output.GetStream());
        }
    }
    void Put(const char* text) {
        if (m_capture) {
            m_output.AppendCaptured(text);
        } else {
            std::fputs(text, m_output.GetStream());
        }
    }

private:
    HPageOutput& m_output;
    bool m_capture;
};

void WriteHtml(const char* text, bool escapeAmpersand, bool escapeApostrophe) {
    ByteSink sink;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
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
            default:
                sink.Put(*p);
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
