/*
 * Turns HTML into plain text by rewriting one string through a fixed series of pattern
 * replacements, without building a tree. HtmlToPlainText first calls NormalizeHtmlLayout, which
 * drops inline tags and puts line feeds where block tags separate text; only then does it strip
 * the remaining tags and decode a few references. That order matters, because the tags are what
 * show where lines break. The compiled patterns and the inline-name set are built on first use and
 * shared by later calls.
 */
#include "server/HHtmlToText.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "VESKTools/HRegex.h"

namespace {

// A start or end tag's attributes: blanks then anything up to ">", or only
// blanks before ">".
#define TAG_REST "((\\s+[^>]*>)|(\\s*>))"

const char* const kInlineNames[] = {
    "TT",     "I",      "B",       "U",       "S",       "STRIKE", "BIG",    "SMALL", "EM",
    "STRONG", "DFN",    "CODE",    "SAMP",    "KBD",     "VAR",    "CITE",   "ABBR",  "ACRONYM",
    "A",      "IMG",    "APPLET",  "OBJECT",  "FONT",    "BASEFONT", "SCRIPT", "MAP", "Q",
    "SUB",    "SUP",    "SPAN",    "BDO",     "IFRAME",  "INPUT",  "SELECT", "TEXTAREA", "LABEL",
    "BUTTON", "BLINK",  "EMBED",   "LAYER",   "ILAYER",  "NOLAYER", "NOBR",  "WBR",   "RUBY",
    "RB",     "RP",     "RT",      "SPACER"};

const char* const kBlockNames[] = {"P",    "H1",       "H2",         "H3",    "H4",       "H5",
                                   "H6",   "OL",       "UL",         "DIR",   "MENU",     "DL",
                                   "LI",   "DT",       "DD",         "PRE",   "DIV",      "NOSCRIPT",
                                   "BLOCKQUOTE", "TABLE", "FIELDSET", "ADDRESS", "CENTER"};

// The engine of a pattern, compiled on its first use and kept for the
// process (the patterns are this file's own, a fixed few dozen).
HRegex& Compiled(const char* pattern) {
    // Keyed by a copy of the pattern text, so a pattern assembled in a temporary string finds its
    // engine again on the next call. The engine lives on the heap, so the returned reference stays
    // valid as the map grows.
    static auto* cache = new std::map<std::string, std::unique_ptr<HRegex>>();
    std::unique_ptr<HRegex>& slot = (*cache)[pattern];
    if (!slot) {
        slot = std::make_unique<HRegex>();
        slot->Compile(pattern);
    }
    return *slot;
}

// Every match of pattern (no case) replaced.
void ReplaceAll(HString& text, const char* pattern, const char* replacement) {
    HRegex& re = Compiled(pattern);
    HString out;
    if (re.ReplaceAll(text.GetText(), replacement, out, 0) > 0) text = out;
}

// A line feed put into every match of pattern, `at` answering where (an
// offset inside the match).
template <class At>
void InsertLineFeeds(HString& text, const char* pattern, At at) {
    HRegex& re = Compiled(pattern);
    const char* base = text.GetText();
    const char* from = base;
    const char* begin = nullptr;
    const char* end = nullptr;
    HString out;
    bool changed = false;
    // An empty match ends the loop, since from would not move past it.
    while (*from != '\0' && re.SearchFrom(base, from, &begin, &end, 0) && end > begin) {
        const char* cut = begin + at(begin, end);
        out.AppendChars(from, static_cast<int>(cut - from));
        out.AppendChar('\n');
        out.AppendChars(cut, static_cast<int>(end - cut));
        from = end;
        changed = true;
    }
    if (!changed) return;
    out.AppendChars(from, -1);
    // Assigned last: base, from, begin and end point into text's buffer until here.
    text = out;
}

}  // namespace

// The name is the run of ASCII letters after "<" or "</", so a digit ends it: "<H1>" gives "H".
bool GetTagName(const char* tag, HString& out) {
    out.Release();
    if (tag == nullptr || *tag != '<') return false;
    const char* p = tag + 1;
    if (*p == '/') ++p;
    const char* name = p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
    out.AssignChars(name, static_cast<int>(p - name));
    return p > name;
}

// Takes out the tags but keeps what stands between them: with B in the set, "a<B>b</B>" becomes
// "ab". Whether case counts is up to the set.
void RemoveTagsInSet(HString& text, const HHashMapStringToString& names) {
    HRegex& re = Compiled("</?[a-zA-Z]+" TAG_REST);
    const char* base = text.GetText();
    const char* from = base;
    const char* begin = nullptr;
    const char* end = nullptr;
    HString out;
    bool changed = false;
    while (*from != '\0' && re.SearchFrom(base, from, &begin, &end, 0) && end > begin) {
        HString name;
        HString value;
        GetTagName(HString(begin, static_cast<int>(end - begin)).GetText(), name);
        out.AppendChars(from, static_cast<int>(begin - from));
        if (names.Lookup(name.GetText(), value)) changed = true;
        else out.AppendChars(begin, static_cast<int>(end - begin));
        from = end;
    }
    if (!changed) return;
    out.AppendChars(from, -1);
    text = out;
}

void NormalizeHtmlLayout(HString& text) {
    ReplaceAll(text, "[\\r\\n]", "");

    static HHashMapStringToString* inlineNames = [] {
        auto* names = new HHashMapStringToString();
        names->SetCaseSensitive(false);
        for (const char* name : kInlineNames) names->SetAt(name, "");
        return names;
    }();
    // Must precede the trimming below: "a <B>b</B>" gives "a b" here, while trimming first would
    // give "ab".
    RemoveTagsInSet(text, *inlineNames);

    ReplaceAll(text, "\\s*<", "<");
    ReplaceAll(text, ">\\s*", ">");

    for (const char* name : kBlockNames) {
        if (text.FindNoCase(name) < 0) continue;
        HString open, close;
        // TAG_REST wants a blank or ">" right after the name, so the pattern for P does not match
        // "<PRE>".
        open.Format("<%s" TAG_REST, name);
        close.Format("</%s\\s*>", name);
        // Empty blocks go first, so "<P></P>" adds no line.
        ReplaceAll(text, (open + "\\s*" + close).GetText(), "");
        // Text directly before a start tag, text directly after an end tag
        // and a tag directly after an end tag each get a line between.
        InsertLineFeeds(text, ("[^<>\\s]" + open).GetText(),
                        [](const char*, const char*) { return 1; });
        // The match starts at the end tag, so the first ">" closes it: for "</P>x" the offset is
        // 4.
        auto afterClose = [](const char* begin, const char*) {
            return static_cast<int>(std::strchr(begin, '>') - begin) + 1;
        };
        InsertLineFeeds(text, (close + "[^<\\s]").GetText(), afterClose);
        InsertLineFeeds(text, (close + "<[a-zA-Z]+" TAG_REST).GetText(), afterClose);
    }

    if (text.FindNoCase("TABLE") >= 0) {
        // With blanks around tags already gone, neighbouring rows and cells touch. Two rows
        // holding 1, 2 and 3 end up as "1 2" and "3" on separate lines once the tags are stripped.
        ReplaceAll(text, "</TR\\s*><TR" TAG_REST, "\n");
        ReplaceAll(text, "</T[DH]\\s*><T[DH]" TAG_REST, " ");
    }
}

void HtmlToPlainText(const char* html, HString& out) {
    out = html == nullptr ? "" : html;
    NormalizeHtmlLayout(out);
    ReplaceAll(out, "<BR" TAG_REST, "\n");
    ReplaceAll(out, "<HR" TAG_REST, "\n");
    // Has to run before "&lt;" and "&gt;" are decoded, or text such as "&lt;b&gt;" would be
    // deleted as a tag.
    ReplaceAll(out, "<[^>]*>", "");
    ReplaceAll(out, "&nbsp;", " ");
    ReplaceAll(out, "&lt;", "<");
    ReplaceAll(out, "&gt;", ">");
    ReplaceAll(out, "&quot;", "\"");
    // Decoded last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;", not "<".
    ReplaceAll(out, "&amp;", "&");
}
