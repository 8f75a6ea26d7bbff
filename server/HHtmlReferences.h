#ifndef SERVER_HHTMLREFERENCES_H_
#define SERVER_HHTMLREFERENCES_H_

// Character references read as a browser reads them inside an attribute
// value. Every test that judges an address by the scheme a browser will see
// (the HTML sanitizer's URL attributes, the allowed-scheme rule of stored
// addresses) decodes through this one reader, so that no spelling of a
// reference passes one test while the browser decodes it.

#include <cstdint>

#include "VESKTools/HString.h"

// The HTML5 named character references (the name with its ";" where the
// reference needs one; the legacy names also without) -> the characters'
// UTF-8 bytes; sorted by name bytes. Generated: server/HHtmlEntities.cpp.
struct HHtmlNamedReference {
    const char* name;
    const char* utf8;
};
extern const HHtmlNamedReference kHtmlNamedReferences[];
extern const int32_t kHtmlNamedReferenceCount;

// What a decoded character outside ASCII is written as: a byte that no
// scheme, blank or separator test matches, as none matches the character the
// browser reads there.
constexpr char kHtmlNonAsciiMark = '?';

// Decodes the references of an attribute value as the HTML tokenizer does:
// "&#" with decimal digits and "&#x" or "&#X" with hexadecimal digits, any
// number of them (leading zeros included), the ";" optional; 0, surrogates
// and values past U+10FFFF read as U+FFFD. Named references take the longest
// name of the table; one that ends without ";" stays text when "=" or an
// ASCII letter or digit follows it. ASCII characters are written as they
// are, every other decoded character as kHtmlNonAsciiMark; text outside
// references is copied byte for byte. A reference starts at every "&", which
// is never the second byte of a Shift_JIS character. Decoding happens once:
// "&amp;#58;" gives "&#58;".
void DecodeHtmlReferences(const char* text, HString& out);

#endif  // SERVER_HHTMLREFERENCES_H_
