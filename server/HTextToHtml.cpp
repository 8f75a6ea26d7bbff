/*
 * Turns plain text into page HTML with clickable links. WriteTextAsHtml cuts the text at its
 * separators and hands each piece to WriteLinkedLine, which asks FindLinkInText for the next link
 * until none is left, sending the text before each link through WriteHtmlEscapedSpaces and writing
 * the anchor itself. The output column is carried from piece to piece of a line so that tab stops
 * stay right after a link. The script name and aliases sit in one process-wide LinkContext, which
 * FindLinkInText fills on first use and WriteLinkedLine then reads.
 */
#include "server/HTextToHtml.h"

#include <cstring>

#include "VESKTools/HOutput.h"
#include "VESKTools/HPtrList.h"
#include "server/HEnv.h"
#include "server/HOutputBuffer.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The script name and aliases, read once per process: the server does not
// change them while it runs.
struct LinkContext {
    bool loaded = false;
    HString scriptName;
    HStringList aliases;
};

// The object is never deleted, so no destructor runs for it at process exit.
LinkContext& Context() {
    static LinkContext* context = new LinkContext();
    return *context;
}

// First byte of a two-byte Shift_JIS character. The second byte can have the value of an ASCII
// character such as "@" or a letter, so a scan must step over it.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsAddressChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr("#$%&+,-./:;=?\\_|~", c) != nullptr;
}

// "@" may occur inside a link that has begun, but it is no address byte, because the mail search
// uses it as the divider.
bool IsLinkChar(unsigned char c) { return c == '@' || IsAddressChar(c); }

// Offset of the first occurrence of word in text, or -1.
int32_t FirstOccurrence(const char* text, const char* word) {
    // strstr finds an empty word at offset 0; without this test an unset script name or alias
    // would match every text.
    if (word == nullptr || *word == '\0') return -1;
    const char* at = std::strstr(text, word);
    return at == nullptr ? -1 : static_cast<int32_t>(at - text);
}

// Offset of word's first occurrence when "?" follows it, else -1.
int32_t OccurrenceBeforeQuery(const char* text, const char* word) {
    const int32_t at = FirstOccurrence(text, word);
    if (at < 0 || text[at + std::strlen(word)] != '?') return -1;
    return at;
}

// Earlier than `than` where -1 stands for "not found".
bool Before(int32_t a, int32_t than) { return a >= 0 && (than < 0 || a < than); }

}  // namespace

void LoadLinkContext() {
    LinkContext& context = Context();
    if (context.loaded) return;
    // Set before the server is looked up, so a missing server is remembered too: the name and
    // aliases then stay empty and match nothing until ResetLinkContext.
    context.loaded = true;
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr) return;
    context.scriptName = server->GetScriptName();
    HStringList& aliases = server->GetScriptAliases();
    for (HPosition pos = aliases.GetHeadPosition(); pos != nullptr;) {
        context.aliases.AddTail(aliases.GetNext(pos));
    }
}

void ResetLinkContext() {
    LinkContext& context = Context();
    context.loaded = false;
    context.scriptName.Release();
    // Loading appends to the list, so it must be emptied here or a reload would hold the aliases
    // twice.
    context.aliases.RemoveAll();
}

HTextLinkKind FindLinkInText(const char* text, int32_t length, int32_t* start,
                             int32_t* prefixLength) {
    LoadLinkContext();
    const LinkContext& context = Context();
    *start = -1;
    *prefixLength = 7;
    const int32_t h = FirstOccurrence(text, "http://");
    const int32_t s = FirstOccurrence(text, "https://");
    const int32_t c = OccurrenceBeforeQuery(text, context.scriptName.GetText());
    // The first alias in list order that stands before a "?" is taken, and its length is kept for
    // the prefix.
    int32_t a = -1;
    int32_t aliasLength = 0;
    for (HPosition pos = context.aliases.GetHeadPosition(); pos != nullptr;) {
        const HString& alias = context.aliases.GetNext(pos);
        a = OccurrenceBeforeQuery(text, alias.GetText());
        if (a >= 0) {
            aliasLength = alias.GetLength();
            break;
        }
    }
    // Found URLs lie inside the first length bytes only when they start there.
    HTextLinkKind kind = kTextLinkNone;
    if (s >= 0 && (h < 0 || s < h) && (c < 0 || s < c) && (a < 0 || s < a)) {
        *start = s;
        *prefixLength = 8;
    } else if (Before(c, h) && (a < 0 || c < a)) {
        *start = c;
        *prefixLength = context.scriptName.GetLength() + 1;
    } else if (Before(a, h)) {
        *start = a;
        *prefixLength = aliasLength + 1;
    } else if (h >= 0) {
        *start = h;
    }
    if (*start >= 0) kind = kTextLinkUrl;

    // Offset where the current run of address bytes began, or -1 outside a run.
    int32_t b = -1;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (IsLead(ch)) {
            ++i;
            b = -1;
        } else if (ch == '@') {
            if (b == -1) continue;
            if (kind == kTextLinkNone || b < *start) {
                *start = b;
                *prefixLength = i - b + 1;
                return kTextLinkMail;
            }
            // This address begins at or after the URL, and later ones lie further right, so the
            // URL stands.
            break;
        } else if (IsAddressChar(ch)) {
            if (b == -1) b = i;
        } else {
            b = -1;
        }
    }
    return kind;
}

int32_t WriteHtmlEscapedSpaces(const char* text, int32_t length, int32_t column) {
    // Netscape 3 or later keeps spaces and tabs as they are.
    const bool keep = IsNS3(true);
    HString out;
    int32_t extra = 0;
    for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        // No lead-byte check is needed: the characters handled here all lie below 0x40, where no
        // second byte of a Shift_JIS character falls.
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\r':
                if (i + 1 >= length || text[i + 1] != '\n') out += c;
                break;
            case ' ': {
                // Spaces of a run and a space at column 0 would be folded or
                // dropped by the browser.
                const bool inRun = (i + 1 < length && text[i + 1] == ' ') || (i > 0 && text[i - 1] == ' ');
                out += (!keep && (inRun || column == 0)) ? "&nbsp;" : " ";
                break;
            }
            case '\t':
                if (!keep) {
                    // At column 3 a tab gives n = 5: five "&nbsp;" are written, column grows by 4
                    // here and by 1 below to reach 8, and extra grows by 4.
                    const int32_t n = 8 - column % 8;
                    for (int32_t k = 0; k < n; ++k) out += "&nbsp;";
                    column += n - 1;
                    extra += n - 1;
                } else {
                    out += c;
                }
                break;
            default: out += c; break;
        }
        ++column;
    }
    if (!out.IsEmpty()) WriteOutput(out.GetText());
    return extra;
}

void WriteLinkedLine(const char* line, int32_t length, bool noBreak) {
    // The searches run over a terminated copy, so they never see the lines
    // that follow.
    const HString copy(line, length);
    const char* rest = copy.GetText();
    int32_t left = copy.GetLength();
    int32_t column = 0;
    int32_t start = -1;
    int32_t prefix = 0;
    HTextLinkKind kind;
    while ((kind = FindLinkInText(rest, left, &start, &prefix)) != kTextLinkNone) {
        const int32_t extra = WriteHtmlEscapedSpaces(rest, start, column);
        int32_t end = start + prefix;
        while (end < left && IsLinkChar(static_cast<unsigned char>(rest[end]))) ++end;
        const HString link(rest + start, end - start);
        if (kind == kTextLinkMail) {
            HString rendered;
            HSystem* system = HSystem::FindSystem();
            // The system object may render a mail link itself; the plain mailto anchor is used
            // when there is none or it answers false.
            if (system != nullptr && system->RenderDetectedLink(rendered, link.GetText())) {
                WriteOutput(rendered.GetText());
            } else {
                WriteOutputFormat("<a href=\"mailto:%s\">%s</a>", link.GetText(), link.GetText());
            }
        } else {
            HString target = link;
            const LinkContext& context = Context();
            for (HPosition pos = context.aliases.GetHeadPosition(); pos != nullptr;) {
                const HString& alias = context.aliases.GetNext(pos);
                if (!alias.IsEmpty() && HStrNCmpNoCase(link.GetText(), alias.GetText(), alias.GetLength()) == 0) {
                    // The target names the script itself while the visible text keeps the alias:
                    // with alias "/a" and script name "/b", "/a?x=1" links to "/b?x=1".
                    target = context.scriptName + HString(link.GetText() + alias.GetLength());
                    break;
                }
            }
            WriteOutputFormat("<a href=\"%s\">%s</a>", target.GetText(), link.GetText());
        }
        // end covers the plain text and the link; extra adds the widened tabs. A tab followed by a
        // 10-byte link gives 11 + 7 = 18.
        column += end + extra;
        rest += end;
        left -= end;
    }
    WriteHtmlEscapedSpaces(rest, left, column);
    if (!noBreak) WriteOutput("<br>\n");
}

void WriteTextAsHtml(const char* text, int32_t, bool noBreak) {
    if (text == nullptr || *text == '\0') {
        WriteOutput("<br>\n");
        return;
    }
    const char* separator = "\n";
    if (std::strchr(text, '\n') == nullptr && std::strstr(text, "&#010;") != nullptr) {
        separator = "&#010;";
    }
    const size_t step = std::strlen(separator);
    const char* part = text;
    for (const char* at; (at = std::strstr(part, separator)) != nullptr; part = at + step) {
        WriteLinkedLine(part, static_cast<int32_t>(at - part), noBreak);
    }
    // "a\nb" ends without a break after "b", and "a\n" writes nothing after the break of "a".
    if (*part != '\0') WriteLinkedLine(part, static_cast<int32_t>(std::strlen(part)), true);
}
