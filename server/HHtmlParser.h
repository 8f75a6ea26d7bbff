#ifndef SERVER_HHTMLPARSER_H_
#define SERVER_HHTMLPARSER_H_

// HHtmlParser reads HTML and simple XML markup through a byte iterator and
// reports what it meets to event handlers: start tags with their attributes,
// end tags, text, comments, CDATA sections, the XML declaration and the
// document type. It builds no tree and decodes no character references.
// Markup it cannot read raises HServerException 11104-11112 (below); the
// events delivered before stand. One parser serves one parse at a time.

#include <cstdint>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HHashMap.h"
#include "VESKTools/HInputIterator.h"
#include "VESKTools/HString.h"

class HHtmlParser;

// Error codes of the parser (HServerException).
enum HHtmlParserError : int32_t {
    kHtmlBadTag = 11104,          // start/end tag: empty name, bad name byte, missing ">"
    kHtmlBadAttribute = 11105,    // attribute name or value, unbalanced quotes
    kHtmlBadInstruction = 11106,  // processing instruction other than "xml"
    kHtmlBadDeclaration = 11107,  // declaration other than comment, CDATA, DOCTYPE
    kHtmlBadComment = 11108,      // comment opened with one "-", or not terminated
    kHtmlBadCData = 11109,        // CDATA: missing or wrong keyword, not terminated
    kHtmlBadDocType = 11110,      // DOCTYPE: not terminated, empty, bad subset, no ">"
    kHtmlBadXmlDecl = 11111,      // XML declaration: no "?>", malformed attribute
    kHtmlNoXmlVersion = 11112,    // XML declaration without a version
};

// Receiver of the parse events. Every event answers whether the parse goes
// on; false stops it (OnEndDocument still follows). The defaults do nothing
// and answer true.
class HHtmlParseEventHandler {
public:
    virtual bool OnStartDocument(HHtmlParser& parser, const HString& text);
    virtual bool OnXmlDeclaration(HHtmlParser& parser, const HString& version,
                                  const HString& encoding, const HString& standalone);
    virtual bool OnDocType(HHtmlParser& parser, const HString& rootName,
                           const HString& systemId, const HString& publicId);
    virtual bool OnCData(HHtmlParser& parser, const HString& text);
    virtual bool OnComment(HHtmlParser& parser, const HString& text);
    // Attribute names are case-sensitive keys in the order first met; a
    // repeated name keeps its place and takes the last value.
    virtual bool OnStartTag(HHtmlParser& parser, const HString& name,
                            HHashMapStringToString& attributes);
    virtual bool OnEndTag(HHtmlParser& parser, const HString& name);
    // Text between markup, as written (no references decoded).
    virtual bool OnText(HHtmlParser& parser, const HString& text);
    virtual bool OnEndDocument(HHtmlParser& parser);
    virtual ~HHtmlParseEventHandler();
};

class HHtmlParser {
public:
    // Event indexes of SetEventHandler / GetEventHandler.
    enum Event : int32_t {
        kStartDocument = 0,
        kXmlDeclaration = 1,
        kDocType = 2,
        kCData = 3,
        kComment = 4,
        kStartTag = 5,
        kEndTag = 6,
        kText = 7,
        kEndDocument = 8,
        kEventCount = 9,
    };

    HHtmlParser();
    virtual ~HHtmlParser();
    HHtmlParser(const HHtmlParser&) = delete;
    HHtmlParser& operator=(const HHtmlParser&) = delete;

    // The same handler (not owned; null: none) for all nine events.
    void SetHandler(HHtmlParseEventHandler* handler);
    // Index 0-8; other indexes are ignored.
    void SetEventHandler(int32_t event, HHtmlParseEventHandler* handler);
    // Null for an index outside 0-8 or an event without a handler.
    HHtmlParseEventHandler* GetEventHandler(int32_t event) const;

    // Runs the parse over the iterator from its position: OnStartDocument
    // with startText, the events of the markup, OnEndDocument. Events without
    // a handler are skipped. Syntax errors raise HServerException (codes
    // above). The end of the input is told by the iterator (IsValid), never
    // by a byte's value.
    void Parse(const char* startText, HInputIterator& it);

    // Splits text into words at white space; quotes mean nothing.
    static void SplitWords(const char* text, HStringArray& out);

    // --- Virtual operations. --------------------------------------------
    // The lower-cased name is one of "disabled", "checked", "readonly",
    // "ismap", "multiple", "selected", "defer", "declare", "nohref", "nowrap".
    virtual bool IsBooleanAttribute(const char* name);
    // Space, CR, LF, tab, form feed or vertical tab.
    virtual bool IsSpace(unsigned char c);
    // first: an ASCII letter; else a letter, digit, "-", ".", ":" or "_".
    virtual bool IsNameChar(unsigned char c, bool first);
    // 0 for white space, "/" or ">"; 1 for a name byte; -1 otherwise.
    virtual int IsTagNameChar(unsigned char c, bool first);
    // 0 for white space, "=" or ">"; 1 for a name byte; -1 otherwise.
    virtual int IsAttrNameChar(unsigned char c, bool first);
    // Unquoted (quote 0): a name byte, or "#" or "+" as the first byte.
    // Quoted: any byte but the quote.
    virtual bool IsAttrValueChar(unsigned char c, unsigned char quote, bool first);
    virtual void TrimLeft(HString& text);
    virtual void TrimRight(HString& text);
    virtual void Trim(HString& text);
    // The iterator stands after "<"; every Parse... operation leaves it on
    // the ">" that ends the markup. False: a handler stopped the parse.
    virtual bool ParseMarkup(HInputIterator& it);
    virtual bool ParseProcessingInstruction(HInputIterator& it);
    virtual bool ParseDeclaration(HInputIterator& it);
    virtual bool ParseXmlDeclaration(HInputIterator& it);
    virtual bool ParseCData(HInputIterator& it);
    virtual bool ParseComment(HInputIterator& it);
    virtual bool ParseDocType(HInputIterator& it);
    virtual bool ParseStartTag(HInputIterator& it);
    virtual bool ParseEndTag(HInputIterator& it);
    // name=value (quotes removed) or a bare boolean attribute; false for
    // anything else. Unbalanced quotes raise 11105.
    virtual bool SplitAttribute(const HString& word, HString& name, HString& value);
    // On to a stop byte; false at the end of the input.
    virtual bool SkipUntil(HInputIterator& it, const char* stops);
    // On while the byte is in the set; true when another byte is reached.
    virtual bool SkipWhile(HInputIterator& it, const char* bytes);
    // Collects bytes up to a stop byte (true) or the end (false); a quote
    // starts a run collected up to its matching quote, stop bytes inside
    // included (an unterminated quote: false).
    virtual bool ReadUntil(HInputIterator& it, const char* stops, HString& out);
    // On to the next "]" (true); "[", a quote or "<" starts a run skipped up
    // to its matching "]", quote or ">". False at the end of the input.
    virtual bool SkipBracketed(HInputIterator& it);
    virtual bool SkipSpaces(HInputIterator& it);
    // Collect while IsTagNameChar / IsAttrNameChar answers 1; true when a
    // name was collected (or the input ended); a bad byte raises 11104 /
    // 11105.
    virtual bool ReadTagName(HInputIterator& it, HString& out);
    virtual bool ReadAttrName(HInputIterator& it, HString& out);
    // A quoted or unquoted value, Shift_JIS aware; leaves an unquoted value's
    // iterator on its last byte, a quoted one on the closing quote. False for
    // an unterminated quote.
    virtual bool ReadAttrValue(HInputIterator& it, HString& out);

protected:
    HHtmlParseEventHandler* Handler(Event event) const { return m_handlers[event]; }

private:
    void CheckSpace(HInputIterator& it, int32_t code);

    HHtmlParseEventHandler* m_handlers[kEventCount];
};

#endif  // SERVER_HHTMLPARSER_H_
