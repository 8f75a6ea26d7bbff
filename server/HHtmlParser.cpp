/*
 * Turns a stream of bytes into handler calls: the loop in Parse gathers text up to a "<", delivers
 * it, and hands the rest to ParseMarkup, which picks a parser by the next byte. Those parsers
 * share one iterator and one convention: they start just behind the bytes that identified the
 * markup and leave the iterator on the closing ">", which the loop then steps over. A handler's
 * false travels back as the return value and ends the loop, while a syntax error leaves by
 * exception, so OnEndDocument does not follow it. The only state kept between calls is the handler
 * table, and an event whose entry is null is parsed but not reported.
 */
#include "server/HHtmlParser.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HStringInputIterator.h"

namespace {

const char kWhiteSpace[] = " \r\n\t\f\v";

// strchr would also find the terminating NUL of the set: a NUL byte of the
// input is in no set.
bool InSet(unsigned char c, const char* set) {
    return c != 0 && std::strchr(set, c) != nullptr;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// First bytes of a two-byte Shift_JIS character. The gap from 0xA0 to 0xDF holds the single-byte
// half-width katakana, which ReadAttrValue tests separately.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The noreturn mark lets ParseCData and ParseComment end in a raise without a return value behind
// it.
[[noreturn]] void Raise(const char* file, int line, int32_t code) {
    throw HServerException(file, line, code);
}

// A macro, so that __FILE__ and __LINE__ name the place that raises and not the body of Raise.
#define HTML_RAISE(code) Raise(__FILE__, __LINE__, code)

}  // namespace

// --- Handler defaults. ---------------------------------------------------

bool HHtmlParseEventHandler::OnStartDocument(HHtmlParser&, const HString&) { return true; }
bool HHtmlParseEventHandler::OnXmlDeclaration(HHtmlParser&, const HString&, const HString&,
                                              const HString&) {
    return true;
}
bool HHtmlParseEventHandler::OnDocType(HHtmlParser&, const HString&, const HString&,
                                       const HString&) {
    return true;
}
bool HHtmlParseEventHandler::OnCData(HHtmlParser&, const HString&) { return true; }
bool HHtmlParseEventHandler::OnComment(HHtmlParser&, const HString&) { return true; }
bool HHtmlParseEventHandler::OnStartTag(HHtmlParser&, const HString&, HHashMapStringToString&) {
    return true;
}
bool HHtmlParseEventHandler::OnEndTag(HHtmlParser&, const HString&) { return true; }
bool HHtmlParseEventHandler::OnText(HHtmlParser&, const HString&) { return true; }
bool HHtmlParseEventHandler::OnEndDocument(HHtmlParser&) { return true; }
HHtmlParseEventHandler::~HHtmlParseEventHandler() = default;

// --- Handlers. -------------------------------------------------------------

HHtmlParser::HHtmlParser() {
    // Null means "no handler"; every delivery tests for it, so a parser without handlers still
    // checks the syntax.
    for (auto& h : m_handlers) h = nullptr;
}

HHtmlParser::~HHtmlParser() = default;

void HHtmlParser::SetHandler(HHtmlParseEventHandler* handler) {
    // Overwrites entries set one by one, so call SetHandler first and SetEventHandler afterwards
    // for the exceptions.
    for (auto& h : m_handlers) h = handler;
}

void HHtmlParser::SetEventHandler(int32_t event, HHtmlParseEventHandler* handler) {
    if (event >= 0 && event < kEventCount) m_handlers[event] = handler;
}

HHtmlParseEventHandler* HHtmlParser::GetEventHandler(int32_t event) const {
    return event >= 0 && event < kEventCount ? m_handlers[event] : nullptr;
}

// --- The parse loop. -------------------------------------------------------

void HHtmlParser::Parse(const char* startText, HInputIterator& it) {
    // A false from this event returns before any input is read, and OnEndDocument is not called
    // either.
    if (HHtmlParseEventHandler* h = m_handlers[kStartDocument]) {
        if (!h->OnStartDocument(*this, HString(startText))) return;
    }
    // Text runs of an in-memory range are taken whole instead of byte by
    // byte; the result is the same.
    auto* range = dynamic_cast<HStringInputIterator*>(&it);
    HString pending;
    while (it.IsValid()) {
        if (range != nullptr) {
            const char* from = range->GetCurrent();
            const char* end = range->GetEnd();
            // memchr works on a length, so a NUL byte in the input is ordinary text and does not
            // end the run.
            const void* lt = std::memchr(from, '<', static_cast<size_t>(end - from));
            const char* stop = lt != nullptr ? static_cast<const char*>(lt) : end;
            if (stop > from) pending.AppendChars(from, static_cast<int>(stop - from));
            range->SetCurrent(stop);
            // No "<" is left: the collected text is delivered behind the loop.
            if (stop == end) break;
        } else if (it.Get() != '<') {
            pending.AppendChar(static_cast<char>(it.Get()));
            it.Next();
            continue;
        }
        if (!pending.IsEmpty() && m_handlers[kText] != nullptr) {
            const bool go = m_handlers[kText]->OnText(*this, pending);
            // Emptied before the break, or the delivery behind the loop would report the same text
            // a second time.
            pending.Release();
            if (!go) break;
        }
        // Also drops text that no handler wanted; otherwise it would be joined to the next run.
        pending.Release();
        // Over the "<" here, and over the ">" after ParseMarkup. "a<b>c" thus gives OnText("a"),
        // OnStartTag("b") and, behind the loop, OnText("c").
        it.Next();
        if (!ParseMarkup(it)) break;
        it.Next();
    }
    // The answer is ignored because nothing is left to stop. After a stop by a handler, pending is
    // already empty and only OnEndDocument follows.
    if (!pending.IsEmpty() && m_handlers[kText] != nullptr) m_handlers[kText]->OnText(*this, pending);
    if (m_handlers[kEndDocument] != nullptr) m_handlers[kEndDocument]->OnEndDocument(*this);
}

void HHtmlParser::SplitWords(const char* text, HStringArray& out) {
    if (text == nullptr) return;
    const char* p = text;
    for (;;) {
        while (InSet(static_cast<unsigned char>(*p), kWhiteSpace)) ++p;
        if (*p == '\0') return;
        const char* word = p;
        while (*p != '\0' && !InSet(static_cast<unsigned char>(*p), kWhiteSpace)) ++p;
        // Writing at index GetSize() appends, so words already in out stay; callers pass an empty
        // array to get only their own.
        out.SetAtGrow(out.GetSize(), word, static_cast<int32_t>(p - word));
    }
}

// --- Byte classes. -----------------------------------------------------------

bool HHtmlParser::IsBooleanAttribute(const char* name) {
    static const char* const kNames[] = {"disabled", "checked", "readonly", "ismap",  "multiple",
                                         "selected", "defer",   "declare",  "nohref", "nowrap"};
    if (name == nullptr) return false;
    for (const char* n : kNames) {
        // The comparison ignores case, so "CHECKED" counts as well.
        if (HStrCmpNoCase(name, n) == 0) return true;
    }
    return false;
}

// An override changes where tag and attribute names end, but not SkipSpaces or SplitWords, which
// use kWhiteSpace directly.
bool HHtmlParser::IsSpace(unsigned char c) { return InSet(c, kWhiteSpace); }

bool HHtmlParser::IsNameChar(unsigned char c, bool first) {
    if (IsAsciiLetter(c)) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}

// The three answers drive ReadTagName: 0 ends the name, 1 collects the byte, -1 raises. A digit in
// first place gives -1, so "<1>" is an error while "<h1>" is a name.
int HHtmlParser::IsTagNameChar(unsigned char c, bool first) {
    if (IsSpace(c) || c == '/' || c == '>') return 0;
    return IsNameChar(c, first) ? 1 : -1;
}

// Here "/" is no end byte, unlike in a tag name: "<input checked/>" raises kHtmlBadAttribute,
// while "<input checked />" is read.
int HHtmlParser::IsAttrNameChar(unsigned char c, bool first) {
    if (IsSpace(c) || c == '=' || c == '>') return 0;
    return IsNameChar(c, first) ? 1 : -1;
}

bool HHtmlParser::IsAttrValueChar(unsigned char c, unsigned char quote, bool first) {
    if (quote != 0) return c != quote;
    if (IsNameChar(c, false)) return true;
    // Allows values such as "#ff0000" and "+1" without quotes; in a later position either byte
    // ends the value.
    return first && (c == '#' || c == '+');
}

void HHtmlParser::TrimLeft(HString& text) { text.TrimLeft(); }
void HHtmlParser::TrimRight(HString& text) { text.TrimRight(); }
void HHtmlParser::Trim(HString& text) {
    TrimRight(text);
    TrimLeft(text);
}

// --- Readers. ----------------------------------------------------------------

bool HHtmlParser::SkipUntil(HInputIterator& it, const char* stops) {
    for (; it.IsValid(); it.Next()) {
        if (InSet(it.Get(), stops)) return true;
    }
    return false;
}

bool HHtmlParser::SkipWhile(HInputIterator& it, const char* bytes) {
    for (; it.IsValid(); it.Next()) {
        if (!InSet(it.Get(), bytes)) return true;
    }
    return false;
}

bool HHtmlParser::SkipSpaces(HInputIterator& it) { return SkipWhile(it, kWhiteSpace); }

bool HHtmlParser::ReadUntil(HInputIterator& it, const char* stops, HString& out) {
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        // Tested before the quote check, and only outside quotes: with stop ">" the input "a 'x>y'
        // >" yields "a 'x>y' ", quotes included.
        if (InSet(c, stops)) return true;
        out.AppendChar(static_cast<char>(c));
        it.Next();
        if (c != '"' && c != '\'') continue;
        while (it.IsValid() && it.Get() != c) {
            out.AppendChar(static_cast<char>(it.Get()));
            it.Next();
        }
        if (!it.IsValid()) return false;
        out.AppendChar(static_cast<char>(c));
        it.Next();
    }
    return false;
}

bool HHtmlParser::SkipBracketed(HInputIterator& it) {
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        if (c == ']') return true;
        unsigned char close = 0;
        if (c == '[') close = ']';
        else if (c == '<') close = '>';
        else if (c == '"' || c == '\'') close = c;
        // Steps over the opening byte first; a quote would otherwise match itself as its own end.
        it.Next();
        if (close == 0) continue;
        while (it.IsValid() && it.Get() != close) it.Next();
        // Runs do not nest: the first closing byte ends one. In "<!ENTITY a ']'>" the run from "<"
        // to ">" hides the "]" from the outer loop.
        if (!it.IsValid()) return false;
        it.Next();
    }
    return false;
}

bool HHtmlParser::ReadTagName(HInputIterator& it, HString& out) {
    out.Release();
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        const int kind = IsTagNameChar(c, out.IsEmpty());
        // An end byte right at the start gives false with out empty. The end of the input gives
        // true even then, so the callers in this class test the name itself instead of the result.
        if (kind == 0) return !out.IsEmpty();
        if (kind < 0) HTML_RAISE(kHtmlBadTag);
        out.AppendChar(static_cast<char>(c));
        it.Next();
    }
    return true;
}

bool HHtmlParser::ReadAttrName(HInputIterator& it, HString& out) {
    out.Release();
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        const int kind = IsAttrNameChar(c, out.IsEmpty());
        // The end byte is not consumed: ParseStartTag still has to see whether it is "=", a blank
        // or ">".
        if (kind == 0) return !out.IsEmpty();
        if (kind < 0) HTML_RAISE(kHtmlBadAttribute);
        out.AppendChar(static_cast<char>(c));
        it.Next();
    }
    return true;
}

bool HHtmlParser::ReadAttrValue(HInputIterator& it, HString& out) {
    out.Release();
    unsigned char quote = 0;
    if (it.IsValid() && (it.Get() == '"' || it.Get() == '\'')) {
        quote = it.Get();
        it.Next();
    }
    bool first = true;
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        if (IsLead(c)) {
            // A double-byte character is taken whole: its second byte may be
            // any byte, the quote included.
            out.AppendChar(static_cast<char>(c));
            it.Next();
            if (it.IsValid()) {
                out.AppendChar(static_cast<char>(it.Get()));
                it.Next();
            }
        } else if (c >= 0xA1 && c <= 0xDF) {  // half-width katakana
            out.AppendChar(static_cast<char>(c));
            it.Next();
        } else if (IsAttrValueChar(c, quote, first)) {
            out.AppendChar(static_cast<char>(c));
            it.Next();
        } else {
            // Steps back so that both forms end on their last byte and the caller can step once
            // for either. In "a=1 b" the blank ends the value and the iterator returns to "1". For
            // the empty value in "a=>" it returns to "=", and the caller's step reaches ">" again.
            if (quote == 0) it.Prev();
            return true;
        }
        first = false;
    }
    // The end of the input may close an unquoted value, but not a quoted one.
    return quote == 0;
}

void HHtmlParser::CheckSpace(HInputIterator& it, int32_t code) {
    // Raises only when the input ends; finding no blank at all is accepted, so a="1"b="2" reads as
    // two attributes.
    if (!SkipSpaces(it)) HTML_RAISE(code);
}

// --- Markup. -----------------------------------------------------------------

bool HHtmlParser::ParseMarkup(HInputIterator& it) {
    if (it.IsValid()) {
        switch (it.Get()) {
            case '!': it.Next(); return ParseDeclaration(it);
            case '/': it.Next(); return ParseEndTag(it);
            case '?': it.Next(); return ParseProcessingInstruction(it);
            default: break;
        }
    }
    // Also reached when the input ends right after "<": the empty name then raises kHtmlBadTag.
    return ParseStartTag(it);
}

bool HHtmlParser::ParseProcessingInstruction(HInputIterator& it) {
    HString target;
    ReadTagName(it, target);
    // The match is exact, so "XML" is refused. ReadTagName may raise first: in "<?xml?>" the
    // second "?" is a bad name byte and gives kHtmlBadTag.
    if (target != "xml") HTML_RAISE(kHtmlBadInstruction);
    return ParseXmlDeclaration(it);
}

bool HHtmlParser::ParseDeclaration(HInputIterator& it) {
    if (it.IsValid() && it.Get() == '-') {
        it.Next();
        // After "<!-" only a second dash is possible, so anything else is reported as a bad
        // comment and not as a bad declaration.
        if (!it.IsValid() || it.Get() != '-') HTML_RAISE(kHtmlBadComment);
        it.Next();
        return ParseComment(it);
    }
    if (it.IsValid() && it.Get() == '[') {
        it.Next();
        return ParseCData(it);
    }
    HString keyword;
    ReadTagName(it, keyword);
    // Browsers take the keyword in any case; "<!doctype html>" is the form
    // most editors write.
    if (keyword.IsEmpty() || keyword.CompareNoCase("DOCTYPE") != 0) {
        HTML_RAISE(kHtmlBadDeclaration);
    }
    return ParseDocType(it);
}

bool HHtmlParser::ParseXmlDeclaration(HInputIterator& it) {
    HString text;
    // Quotes are respected, so a "?" inside a quoted value does not end the declaration.
    if (!ReadUntil(it, "?", text)) HTML_RAISE(kHtmlBadXmlDecl);
    it.Next();
    if (!it.IsValid() || it.Get() != '>') HTML_RAISE(kHtmlBadXmlDecl);
    Trim(text);
    HStringArray words;
    SplitWords(text.GetText(), words);
    HString version, encoding, standalone;
    for (int32_t i = 0; i < words.GetSize(); ++i) {
        HString name, value;
        // Words are cut at white space, so blanks around "=" are not accepted: in "version =
        // '1.0'" the bare word "version" is no boolean attribute and raises. Well-formed
        // attributes with other names are passed over.
        if (!SplitAttribute(words[i], name, value)) HTML_RAISE(kHtmlBadXmlDecl);
        if (name == "version") version = value;
        else if (name == "encoding") encoding = value;
        else if (name == "standalone") standalone = value;
    }
    if (version.IsEmpty()) HTML_RAISE(kHtmlNoXmlVersion);
    HHtmlParseEventHandler* h = m_handlers[kXmlDeclaration];
    return h == nullptr || h->OnXmlDeclaration(*this, version, encoding, standalone);
}

bool HHtmlParser::ParseCData(HInputIterator& it) {
    // Blanks are allowed before the keyword but not after it: "CDATA [" would collect "CDATA " and
    // fail the comparison. A false result needs no check, since the test below covers the end of
    // the input.
    SkipSpaces(it);
    HString keyword;
    while (it.IsValid() && it.Get() != '[') {
        keyword.AppendChar(static_cast<char>(it.Get()));
        it.Next();
    }
    if (!it.IsValid() || keyword != "CDATA") HTML_RAISE(kHtmlBadCData);
    it.Next();
    HHtmlParseEventHandler* h = m_handlers[kCData];
    HString text;
    auto collect = [&](unsigned char c) {
        // Without a handler the section is only scanned for its end, not copied.
        if (h != nullptr) text.AppendChar(static_cast<char>(c));
    };
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        it.Next();
        if (c != ']') {
            collect(c);
            continue;
        }
        if (!it.IsValid()) break;
        if (it.Get() != ']') {
            // A single "]" is content, and so is the byte behind it, which cannot open the end
            // mark: "a]b" is kept whole.
            collect(']');
            collect(it.Get());
            it.Next();
            continue;
        }
        it.Next();
        if (!it.IsValid()) break;
        if (it.Get() == '>') return h == nullptr || h->OnCData(*this, text);
        // "]]" not followed by ">": the first "]" is content and the second
        // may still open the "]]>" ("x]]]>" ends after "x]").
        collect(']');
        it.Prev();
    }
    HTML_RAISE(kHtmlBadCData);
}

bool HHtmlParser::ParseComment(HInputIterator& it) {
    HString text;
    int dashes = 0;
    while (it.IsValid()) {
        const unsigned char c = it.Get();
        if (c == '>' && dashes >= 2) {
            // The end mark's dashes were collected before the ">" showed them to be the end, so
            // they are cut off here: "a--->" leaves "a-". The opening dashes were consumed by
            // ParseDeclaration and do not count towards the two.
            text.Truncate(text.GetLength() - 2);
            HHtmlParseEventHandler* h = m_handlers[kComment];
            return h == nullptr || h->OnComment(*this, text);
        }
        text.AppendChar(static_cast<char>(c));
        if (c == '-') ++dashes;
        else if (c != '>') dashes = 0;
        it.Next();
    }
    HTML_RAISE(kHtmlBadComment);
}

bool HHtmlParser::ParseDocType(HInputIterator& it) {
    HString text;
    if (!ReadUntil(it, "[>", text)) HTML_RAISE(kHtmlBadDocType);
    Trim(text);
    HStringArray words;
    SplitWords(text.GetText(), words);
    // Catches "<!DOCTYPE>" and guarantees that words[0], the root name, exists below.
    if (words.GetSize() == 0) HTML_RAISE(kHtmlBadDocType);
    // The internal subset is skipped and not reported; what matters is reaching the ">" behind it.
    // ReadUntil returned true, so the iterator stands on "[" or ">".
    if (it.Get() == '[') {
        it.Next();
        if (!SkipBracketed(it)) HTML_RAISE(kHtmlBadDocType);
        it.Next();
        if (!it.IsValid() || it.Get() != '>') HTML_RAISE(kHtmlBadDocType);
    }
    HString systemId, publicId;
    const int32_t n = words.GetSize();
    if (n > 1 && words[1] == "PUBLIC") {
        if (n > 2) publicId = words[2];
        if (n > 3) systemId = words[3];
    } else if (n > 1 && words[1] == "SYSTEM") {
        if (n > 2) systemId = words[2];
    }
    HHtmlParseEventHandler* h = m_handlers[kDocType];
    return h == nullptr || h->OnDocType(*this, words[0], systemId, publicId);
}

bool HHtmlParser::ParseStartTag(HInputIterator& it) {
    HString name;
    ReadTagName(it, name);
    if (name.IsEmpty()) HTML_RAISE(kHtmlBadTag);
    HHashMapStringToString attributes;
    while (it.IsValid() && it.Get() != '/' && it.Get() != '>') {
        CheckSpace(it, kHtmlBadTag);
        // Blanks before the end of the tag, as in "<br />", lead here and not to another
        // attribute.
        if (it.Get() == '/' || it.Get() == '>') break;
        HString attrName, value;
        // Skipping blanks after the name permits "a = 1"; for a bare attribute it moves on to the
        // next name or the ">".
        if (!ReadAttrName(it, attrName) || !SkipSpaces(it)) HTML_RAISE(kHtmlBadAttribute);
        if (it.Get() == '=') {
            it.Next();
            if (!SkipSpaces(it) || !ReadAttrValue(it, value)) HTML_RAISE(kHtmlBadAttribute);
            Trim(value);
            attributes.SetAt(attrName, value);
            // Off the value's last byte or its closing quote.
            it.Next();
        } else {
            // The name ended on a blank or ">": the iterator already stands
            // on what follows (stepping on would swallow the ">").
            if (IsBooleanAttribute(attrName.GetText())) value = attrName;
            attributes.SetAt(attrName, value);
        }
    }
    bool selfClosing = false;
    if (it.IsValid() && it.Get() == '/') {
        selfClosing = true;
        it.Next();
    }
    // After "/" only ">" may follow. An unquoted value ends at "/" too, so "<a href=x/y>" arrives
    // here on "y" and raises.
    if (!it.IsValid() || it.Get() != '>') HTML_RAISE(kHtmlBadTag);
    if (HHtmlParseEventHandler* h = m_handlers[kStartTag]) {
        if (!h->OnStartTag(*this, name, attributes)) return false;
    }
    // "<br/>" is reported as a start and an end tag, so handlers can count on the pair. A false
    // from OnStartTag suppresses the end event.
    if (selfClosing) {
        if (HHtmlParseEventHandler* h = m_handlers[kEndTag]) {
            if (!h->OnEndTag(*this, name)) return false;
        }
    }
    return true;
}

bool HHtmlParser::ParseEndTag(HInputIterator& it) {
    HString name;
    ReadTagName(it, name);
    // The name must run straight up to the ">": "</p >" raises. Whether a matching start tag was
    // seen is not checked.
    if (name.IsEmpty() || !it.IsValid() || it.Get() != '>') HTML_RAISE(kHtmlBadTag);
    HHtmlParseEventHandler* h = m_handlers[kEndTag];
    return h == nullptr || h->OnEndTag(*this, name);
}

bool HHtmlParser::SplitAttribute(const HString& word, HString& name, HString& value) {
    const int eq = word.FindChar('=');
    if (eq < 0) {
        name = word;
        Trim(name);
        if (!IsBooleanAttribute(name.GetText())) return false;
        value = name;
        return true;
    }
    // Nothing behind the "=": ParseXmlDeclaration turns this false into kHtmlBadXmlDecl.
    if (eq == word.GetLength() - 1) return false;
    name = HString(word.GetText(), eq);
    Trim(name);
    value = HString(word.GetText() + eq + 1);
    Trim(value);
    const char q = value.GetAt(0);
    if (q == '"' || q == '\'') {
        const int n = value.GetLength();
        // The length test keeps a lone quote from serving as both ends. For version="1.0" the "="
        // is at 7, the value is 5 bytes with its quotes, and 3 bytes from offset 1 remain: 1.0.
        if (n < 2 || value.GetAt(n - 1) != q) HTML_RAISE(kHtmlBadAttribute);
        value = HString(value.GetText() + 1, n - 2);
    }
    return true;
}
