#include "server/HHtmlSanitizer.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HStringInputIterator.h"
#include "server/HHtmlReferences.h"

namespace {

const char* const kAllowedSchemes[] = {"file:", "ftp:",    "gopher:", "http:",   "https:",
                                       "irc:",  "mailto:", "news:",   "nntp:",   "telnet:",
                                       "webcal:", "xmpp:", "callto:", "wais:"};

const char* const kDeniedSchemeWords[] = {
    "about:",    "chrome:",   "data:",    "disk:",  "hcp:",     "help:",   "javascript:",
    "livescript:", "lynxcgi:", "lynxexec:", "ms-help:", "ms-its:", "mhtml:", "mocha:",
    "opera:",    "res:",      "resource:", "shell:", "vbscript:", "view-source:",
    "vnd.ms.radio:", "wysiwyg:"};

const char* const kAllowedElements[] = {
    "A",       "ABBR",     "ACRONYM", "ADDRESS", "B",      "BDO",    "BIG",    "BLOCKQUOTE",
    "BR",      "CAPTION",  "CENTER",  "CITE",    "CODE",   "COL",    "COLGROUP", "DD",
    "DEL",     "DFN",      "DIR",     "DIV",     "DL",     "DT",     "EM",     "FIELDSET",
    "FONT",    "H1",       "H2",      "H3",      "H4",     "H5",     "H6",     "HR",
    "I",       "INS",      "KBD",     "LEGEND",  "LI",     "MENU",   "NOBR",   "NOFRAMES",
    "NOSCRIPT", "OL",      "P",       "PRE",     "Q",      "RB",     "RP",     "RT",
    "RUBY",    "S",        "SAMP",    "SMALL",   "SPAN",   "STRIKE", "STRONG", "SUB",
    "SUP",     "TABLE",    "TBODY",   "TD",      "TFOOT",  "TH",     "THEAD",  "TR",
    "TT",      "U",        "UL",      "VAR",     "WBR"};

const char* const kEmptyElements[] = {"AREA",  "BASE",    "BASEFONT", "BR",   "COL",
                                      "FRAME", "HR",      "IMG",      "INPUT", "ISINDEX",
                                      "LINK",  "META",    "PARAM",    "WBR"};

const char* const kOptionalEndElements[] = {"COLGROUP", "DD", "DT",    "LI", "P", "TBODY",
                                            "TD",       "TFOOT", "TH", "THEAD", "TR"};

const char* const kUrlAttributes[] = {"background", "href",     "usemap", "action", "src",
                                      "classid",    "codebase", "data",   "longdesc", "cite",
                                      "profile",    "dynsrc",   "lowsrc"};

const char* const kStyleWords[] = {"absolute",       "behavior",    "bahaviour",
                                   "content",        "expression",  "fixed",
                                   "include-source", "moz-binding", "url"};

// A CSS comment, also when it spans lines: "." stops at a line feed, and a
// comment over two lines would otherwise hide a style word from the test.
const char kCommentPattern[] = "/\\*(.|\\n)*?\\*/";
const char kControlPattern[] = "[\\x01-\\x1f]";

template <size_t N>
void Fill(HHashMapStringToString& set, const char* const (&names)[N], bool caseSensitive) {
    set.SetCaseSensitive(caseSensitive);
    for (const char* name : names) set.SetAt(name, "");
}

bool Contains(const HHashMapStringToString& set, const char* key) {
    HString unused;
    return set.Lookup(key, unused);
}

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWhite(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// --- Where markup ends. ----------------------------------------------------
// The parser raises on a "<" whose markup never ends; such a "<" is text
// ("if c<d", "a<b <i>x</i>"). Each scan mirrors the parser's reading and
// answers the index of the ">" that ends the markup starting at `lt`, or -1
// when the input ends or an unquoted "<" comes first.

// Past a quoted run that starts at q (Shift_JIS pairs taken whole, as the
// attribute value reader does): the index after the closing quote, or -1.
long SkipQuoted(const char* s, long n, long q) {
    const char quote = s[q];
    for (long i = q + 1; i < n; ++i) {
        if (IsLead(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        if (s[i] == quote) return i + 1;
    }
    return -1;
}

long ScanTag(const char* s, long n, long lt) {
    bool afterEquals = false;
    for (long i = lt + 1; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '>') return i;
        if (c == '<') return -1;
        if ((c == '"' || c == '\'') && afterEquals) {
            i = SkipQuoted(s, n, i);
            if (i < 0) return -1;
            afterEquals = false;
            continue;
        }
        if (c == '=') afterEquals = true;
        else if (!IsWhite(c)) afterEquals = false;
        i += IsLead(c) ? 2 : 1;
    }
    return -1;
}

long ScanComment(const char* s, long n, long lt) {
    int dashes = 0;
    for (long i = lt + 4; i < n; ++i) {
        const char c = s[i];
        if (c == '>' && dashes >= 2) return i;
        if (c == '-') ++dashes;
        else if (c != '>') dashes = 0;
    }
    return -1;
}

long ScanCData(const char* s, long n, long lt) {
    const char* end = static_cast<const char*>(memmem(s + lt + 3, static_cast<size_t>(n - lt - 3), "]]>", 3));
    return end == nullptr ? -1 : static_cast<long>(end - s) + 2;
}

// Where a scan found no end, no later markup of the same kind finds one:
// "-->" and "]]>" are searched to the end of the input, and a comment's dash
// count from an earlier start is never below the count from a later one.
// Remembering the first failure keeps text full of unterminated comments
// linear. A DOCTYPE is read like a tag: an internal subset with markup in it
// is text, and the parser then refuses what follows.
struct MarkupScanner {
    const char* s;
    long n;
    long commentFailedFrom = -1;
    long cdataFailedFrom = -1;

    long End(long lt) {
        if (lt + 3 < n && std::strncmp(s + lt + 1, "!--", 3) == 0) {
            if (commentFailedFrom >= 0 && lt >= commentFailedFrom) return -1;
            const long end = ScanComment(s, n, lt);
            if (end < 0) commentFailedFrom = lt;
            return end;
        }
        if (lt + 2 < n && std::strncmp(s + lt + 1, "![", 2) == 0) {
            if (cdataFailedFrom >= 0 && lt >= cdataFailedFrom) return -1;
            const long end = ScanCData(s, n, lt);
            if (end < 0) cdataFailedFrom = lt;
            return end;
        }
        return ScanTag(s, n, lt);
    }
};

// Step 3 of the run: "<" that cannot open markup becomes "&lt;" ("<" before
// a byte other than a letter, "/", "!", "?" or "%"; a final "<"; a "<" whose
// markup never ends). Complete markup is copied whole, so that a "<" inside
// a quoted value or a comment is left to the parser.
void PreEscape(const char* html, HString& out) {
    const long n = static_cast<long>(std::strlen(html));
    MarkupScanner scanner{html, n};
    long i = 0;
    while (i < n) {
        const char* lt = static_cast<const char*>(std::memchr(html + i, '<', static_cast<size_t>(n - i)));
        const long at = lt == nullptr ? n : static_cast<long>(lt - html);
        out.AppendChars(html + i, static_cast<int>(at - i));
        if (at == n) break;
        const unsigned char next = static_cast<unsigned char>(html[at + 1]);
        const bool opens = IsAsciiLetter(next) || next == '/' || next == '!' || next == '?' || next == '%';
        const long end = opens ? scanner.End(at) : -1;
        if (end < 0) {
            out.AppendChars("&lt;", 4);
            i = at + 1;
        } else {
            out.AppendChars(html + at, static_cast<int>(end + 1 - at));
            i = end + 1;
        }
    }
}

// A value whose last byte is a lone Shift_JIS lead byte (a trimmed blank
// was its second byte) loses it: written before the closing quote, the lead
// byte would take the quote as its second byte when the output is read again.
void DropLoneLeadByte(HString& value) {
    const int n = value.GetLength();
    int i = 0;
    while (i < n) {
        if (IsLead(static_cast<unsigned char>(value.GetAt(i)))) {
            if (i + 1 >= n) {
                value.Truncate(i);
                return;
            }
            i += 2;
        } else {
            ++i;
        }
    }
}

// Every byte c replaced by `with`, byte by byte. HString's replace steps
// over double-byte characters, but a quote, "<", ">" or "&" after a lead byte
// is no second byte to a browser: it reads the lead byte as a broken
// character and the byte itself as markup.
void ReplaceByte(HString& text, char c, const char* with) {
    if (std::memchr(text.GetText(), c, static_cast<size_t>(text.GetLength())) == nullptr) return;
    HString out;
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    for (const char* run = p; p <= end; ++p) {
        if (p == end || *p == c) {
            out.AppendChars(run, static_cast<int>(p - run));
            if (p == end) break;
            out.AppendChars(with, -1);
            run = p + 1;
        }
    }
    text = out;
}

HString LowerCopy(const char* text) {
    HString out(text);
    out.MakeLower();
    return out;
}

}  // namespace

// --- Construction. ---------------------------------------------------------

HHtmlSanitizer::HHtmlSanitizer() {
    Fill(m_allowedSchemes, kAllowedSchemes, true);
    Fill(m_deniedSchemeWords, kDeniedSchemeWords, true);
    Fill(m_allowedElements, kAllowedElements, false);
    Fill(m_emptyElements, kEmptyElements, false);
    Fill(m_optionalEndElements, kOptionalEndElements, false);
    Fill(m_urlAttributes, kUrlAttributes, false);
}

HHtmlSanitizer::~HHtmlSanitizer() = default;

HRegex& HHtmlSanitizer::Pattern(std::unique_ptr<HRegex>& slot, const char* pattern) {
    if (!slot) {
        slot = std::make_unique<HRegex>();
        slot->Compile(pattern);
    }
    return *slot;
}

bool HHtmlSanitizer::IsAllowedElement(const char* name) const {
    return Contains(m_allowedElements, name);
}

bool HHtmlSanitizer::IsEmptyElement(const char* name) const {
    return Contains(m_emptyElements, name);
}

// --- The run. --------------------------------------------------------------

bool HHtmlSanitizer::Sanitize(const char* html) {
    m_openElements.RemoveAll();
    m_output.Release();
    m_skipName.Release();
    m_skipDepth = 0;
    if (html == nullptr || *html == '\0') return false;
    HString text;
    PreEscape(html, text);
    HStringInputIterator it(text.GetText(), text.GetLength());
    HHtmlParser parser;
    parser.SetHandler(this);
    parser.Parse(nullptr, it);
    return true;
}

bool HHtmlSanitizer::OnStartDocument(HHtmlParser&, const HString&) { return true; }
bool HHtmlSanitizer::OnXmlDeclaration(HHtmlParser&, const HString&, const HString&,
                                      const HString&) {
    return true;
}
bool HHtmlSanitizer::OnDocType(HHtmlParser&, const HString&, const HString&, const HString&) {
    return true;
}
bool HHtmlSanitizer::OnCData(HHtmlParser&, const HString&) { return true; }
bool HHtmlSanitizer::OnComment(HHtmlParser&, const HString&) { return true; }

bool HHtmlSanitizer::OnStartTag(HHtmlParser& parser, const HString& name,
                                HHashMapStringToString& attributes) {
    if (m_skipDepth >= 1) {
        if (name.CompareNoCase(m_skipName.GetText()) == 0) ++m_skipDepth;
        return true;
    }
    if (IsAllowedElement(name.GetText())) {
        m_output += "<";
        m_output += name;
        WriteAttributes(parser, attributes);
        m_output += ">";
        if (!IsEmptyElement(name.GetText()) && !Contains(m_optionalEndElements, name.GetText())) {
            m_openElements.AddTail(name);
        }
        return true;
    }
    if (!IsEmptyElement(name.GetText())) {
        m_skipName = name;
        m_skipDepth = 1;
    }
    return true;
}

bool HHtmlSanitizer::OnEndTag(HHtmlParser&, const HString& name) {
    if (m_skipDepth >= 1) {
        if (name.CompareNoCase(m_skipName.GetText()) == 0) --m_skipDepth;
        return true;
    }
    // An end tag of an element outside the allow list is dropped: written,
    // "</script>" or "</noscript>"-like tags of other raw-text elements
    // could end what a browser reads as raw text elsewhere.
    if (!IsAllowedElement(name.GetText())) return true;
    if (!IsEmptyElement(name.GetText())) {
        HPosition tail = m_openElements.GetTailPosition();
        if (tail != nullptr && m_openElements.GetAt(tail).CompareNoCase(name.GetText()) == 0) {
            m_openElements.RemoveAt(tail);
        }
    }
    m_output += "</";
    m_output += name;
    m_output += ">";
    return true;
}

bool HHtmlSanitizer::OnText(HHtmlParser&, const HString& text) {
    if (m_skipDepth < 1) m_output += text;
    return true;
}

bool HHtmlSanitizer::OnEndDocument(HHtmlParser&) {
    for (HPosition pos = m_openElements.GetTailPosition(); pos != nullptr;) {
        const HString& name = m_openElements.GetPrev(pos);
        m_output += "</";
        m_output += name;
        m_output += ">";
    }
    m_openElements.RemoveAll();
    return true;
}

// --- Attributes. -------------------------------------------------------------

void HHtmlSanitizer::WriteAttributes(HHtmlParser& parser, HHashMapStringToString& attributes) {
    HPosition pos = attributes.GetStartPosition();
    while (pos != nullptr) {
        HString name, value;
        attributes.GetNextAssoc(pos, name, value);
        HString written;
        if (!KeepAttribute(name, value, written)) continue;
        m_output += " ";
        m_output += name;
        if (parser.IsBooleanAttribute(name.GetText()) && value.CompareNoCase(name.GetText()) == 0) {
            continue;
        }
        // Besides the quote, "<" and ">" are escaped: a value must not be
        // able to close a raw-text element such as NOSCRIPT or NOFRAMES
        // that a browser reads around it.
        DropLoneLeadByte(written);
        ReplaceByte(written, '"', "&quot;");
        ReplaceByte(written, '<', "&lt;");
        ReplaceByte(written, '>', "&gt;");
        m_output += "=\"";
        m_output += written;
        m_output += "\"";
    }
}

bool HHtmlSanitizer::KeepAttribute(const HString& name, const HString& value, HString& written) {
    if (name.FindChar(':') >= 0) {
        if (name.CompareNoCase("xml:lang") != 0) return false;
        written = value;
        return true;
    }
    const HString lower = LowerCopy(name.GetText());
    if (std::strncmp(lower.GetText(), "on", 2) == 0 || std::strncmp(lower.GetText(), "data", 4) == 0 ||
        lower == "dynsrc" || lower == "id" || lower == "name") {
        return false;
    }
    if (lower == "style") return FilterStyle(value.GetText(), written);
    if (Contains(m_urlAttributes, name.GetText()) && !IsAllowedUrl(value.GetText())) return false;
    written = value;
    return true;
}

bool HHtmlSanitizer::FilterStyle(const char* value, HString& written) {
    written = value;
    written.RemoveChar('\\');
    HRegex& comments = Pattern(m_commentPattern, kCommentPattern);
    HString scratch;
    while (comments.ReplaceAll(written.GetText(), "", scratch) > 0) written = scratch;
    // "&amp;" normalised to "&", then every "&" written as "&amp;" (so no
    // reference in a style reaches the browser's style parser decoded).
    written.Replace("&amp;", 5, "&", 1);
    ReplaceByte(written, '&', "&amp;");

    // The test copy: full-width digits and letters folded, control bytes
    // removed.
    HString test;
    const char* p = written.GetText();
    while (*p != '\0') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsLead(c) && p[1] != '\0') {
            const unsigned char t = static_cast<unsigned char>(p[1]);
            if (c == 0x82 && t >= 0x4F && t <= 0x58) test += static_cast<char>('0' + (t - 0x4F));
            else if (c == 0x82 && t >= 0x60 && t <= 0x79) test += static_cast<char>('A' + (t - 0x60));
            else if (c == 0x82 && t >= 0x81 && t <= 0x9A) test += static_cast<char>('a' + (t - 0x81));
            else test.AppendChars(p, 2);
            p += 2;
            continue;
        }
        test += static_cast<char>(c);
        ++p;
    }
    HRegex& controls = Pattern(m_controlPattern, kControlPattern);
    if (controls.ReplaceAll(test.GetText(), "", scratch) > 0) test = scratch;
    test.MakeLower();
    for (const char* word : kStyleWords) {
        if (test.Find(word) >= 0) return false;
    }
    if (test.FindChar(':') >= 0) {
        for (const char* word : kDeniedSchemeWords) {
            if (test.Find(word) >= 0) return false;
        }
    }
    return true;
}

// --- URLs. -------------------------------------------------------------------

HString HHtmlSanitizer::MakeUrlTestCopy(const char* value) {
    // A no-break space counts as white space for the test: it is read as a
    // space before the references are decoded (which would mark it as a
    // character outside ASCII).
    HString raw(value == nullptr ? "" : value);
    raw.Replace("&nbsp;", 6, " ", 1);
    HString copy;
    DecodeHtmlReferences(raw.GetText(), copy);
    // Browsers drop tabs and line breaks anywhere in a URL and control bytes
    // around it; removing every control byte here can only make more
    // schemes visible to the test.
    HString scratch;
    HRegex& controls = Pattern(m_controlPattern, kControlPattern);
    if (controls.ReplaceAll(copy.GetText(), "", scratch) > 0) copy = scratch;
    int lead = 0;
    while (IsWhite(static_cast<unsigned char>(copy.GetAt(lead)))) ++lead;
    if (lead > 0) copy = HString(copy.GetText() + lead);
    return copy;
}

bool HHtmlSanitizer::IsAllowedUrl(const char* value) {
    const HString copy = MakeUrlTestCopy(value);
    const char* colon = HMbsChr(copy.GetText(), ':');
    if (colon == nullptr) return true;
    HString scheme(copy.GetText(), static_cast<int>(colon - copy.GetText()) + 1);
    scheme.MakeLower();
    return Contains(m_allowedSchemes, scheme.GetText());
}
