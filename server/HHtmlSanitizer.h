#ifndef SERVER_HHTMLSANITIZER_H_
#define SERVER_HHTMLSANITIZER_H_

// HHtmlSanitizer turns HTML written by users into HTML that is safe to show
// inside a page: an allow-list of elements (others are dropped with their
// content), no event-handler or identity attributes, URLs only with allowed
// schemes (tested after character references are decoded), no dangerous
// style values, and elements left open closed at the end. It is an event
// handler of HHtmlParser and writes its result into its output text; one
// sanitizer may run any number of times, one run at a time.

#include <cstdint>
#include <memory>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HRegex.h"
#include "VESKTools/HString.h"
#include "server/HHtmlParser.h"

class HHtmlSanitizer : public HHtmlParseEventHandler {
public:
    HHtmlSanitizer();
    ~HHtmlSanitizer() override;
    HHtmlSanitizer(const HHtmlSanitizer&) = delete;
    HHtmlSanitizer& operator=(const HHtmlSanitizer&) = delete;

    // Sanitizes html into the output text (GetOutput). False, with an empty
    // output, for a null or empty text; true after a complete run. Markup the
    // parser cannot read (a closed tag with a bad byte or an unquoted value
    // holding "/", a processing instruction other than the XML declaration,
    // an unknown declaration) raises its HServerException (11104-11112); the
    // output then holds what was written before. A "<" that starts no
    // complete markup is written as "&lt;".
    bool Sanitize(const char* html);

    const HString& GetOutput() const { return m_output; }

    // --- Parser events. ----------------------------------------------------
    bool OnStartDocument(HHtmlParser& parser, const HString& text) override;
    bool OnXmlDeclaration(HHtmlParser& parser, const HString& version, const HString& encoding,
                          const HString& standalone) override;
    bool OnDocType(HHtmlParser& parser, const HString& rootName, const HString& systemId,
                   const HString& publicId) override;
    bool OnCData(HHtmlParser& parser, const HString& text) override;
    bool OnComment(HHtmlParser& parser, const HString& text) override;
    bool OnStartTag(HHtmlParser& parser, const HString& name,
                    HHashMapStringToString& attributes) override;
    bool OnEndTag(HHtmlParser& parser, const HString& name) override;
    bool OnText(HHtmlParser& parser, const HString& text) override;
    bool OnEndDocument(HHtmlParser& parser) override;

    // --- Rules, public for the tests and the fuzz target. ----------------
    bool IsAllowedElement(const char* name) const;
    bool IsEmptyElement(const char* name) const;
    // The test copy of a URL value: "&nbsp;" read as a space, character
    // references decoded as a browser decodes them (DecodeHtmlReferences),
    // control bytes removed, leading white space removed.
    HString MakeUrlTestCopy(const char* value);
    // True when a URL attribute with this value may stay.
    bool IsAllowedUrl(const char* value);
    // The written form of a style value, or false when the style is dropped.
    bool FilterStyle(const char* value, HString& written);

private:
    void WriteAttributes(HHtmlParser& parser, HHashMapStringToString& attributes);
    bool KeepAttribute(const HString& name, const HString& value, HString& written);
    HRegex& Pattern(std::unique_ptr<HRegex>& slot, const char* pattern);

    std::unique_ptr<HRegex> m_commentPattern;
    std::unique_ptr<HRegex> m_controlPattern;

    HHashMapStringToString m_allowedSchemes;
    HHashMapStringToString m_deniedSchemeWords;
    HHashMapStringToString m_allowedElements;
    HHashMapStringToString m_emptyElements;
    HHashMapStringToString m_optionalEndElements;
    HHashMapStringToString m_urlAttributes;

    HStringList m_openElements;  // innermost last
    HString m_output;
    int32_t m_skipDepth = 0;
    HString m_skipName;
};

#endif  // SERVER_HHTMLSANITIZER_H_
