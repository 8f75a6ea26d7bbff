#include "script/internal/ScriptOutput.h"

#include <cstring>

#include "VESKTools/HOutput.h"
#include "VESKTools/HString.h"
#include "server/HEnv.h"
#include "server/HPageWriters.h"

namespace script_output {

namespace {

// Writes text with the replacement for each byte that `replace` answers
// (null: the byte itself), in runs.
template <class Replace>
void WriteMapped(const char* text, Replace replace) {
    HString out;
    const char* run = text;
    for (const char* p = text; *p != '\0'; ++p) {
        const char* with = replace(p);
        if (with == nullptr) continue;
        out.AppendChars(run, static_cast<int>(p - run));
        out.AppendChars(with, -1);
        run = p + 1;
    }
    out.AppendChars(run, -1);
    WriteOutput(out.GetText());
}

const char* HtmlReplacement(const char* p) {
    switch (*p) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        case '\r': return p[1] == '\n' ? "" : nullptr;
        default: return nullptr;
    }
}

}  // namespace

void WriteHtml(const char* text) { WriteHtmlEscaped(text); }

void WriteEmbed(const char* text) { WriteEmbedText(text); }

// Filled by the text-to-HTML code; until then line breaks become "<br>\n"
// and the text is escaped.
void WriteTextAsHtml(const char* text) {
    if (*text == '\0') {
        WriteOutput("<br>\n");
        return;
    }
    WriteMapped(text, [](const char* p) -> const char* {
        if (*p == '\n') return "<br>\n";
        if (*p == '\r') return p[1] == '\n' ? "" : nullptr;
        return HtmlReplacement(p);
    });
}

bool IsMSIE() { return ::IsMSIE(); }

}  // namespace script_output
