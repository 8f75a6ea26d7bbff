#include "server/HHtmlReferences.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
// The longest name of the table has 32 characters before its ";"; a run of
// letters and digits is read no further than this.
constexpr int32_t kMaxNameLength = 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAsciiAlnum(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint32_t DigitValue(char c) {
    return IsDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

void AppendCodePoint(HString& out, uint32_t codePoint) {
    out.AppendChar(codePoint < 0x80 ? static_cast<char>(codePoint) : kHtmlNonAsciiMark);
}

// One mark per character of a UTF-8 text outside ASCII.
void AppendUtf8(HString& out, const char* utf8) {
    for (const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8); *u != 0; ++u) {
        if (*u < 0x80) {
            out.AppendChar(static_cast<char>(*u));
        } else if (*u >= 0xC0) {
            out.AppendChar(kHtmlNonAsciiMark);
        }
    }
}

// "&#..." at text: the bytes read, 0 when no digit follows (the text then
// stays as it is); the character in codePoint.
int32_t ReadNumeric(const char* text, uint32_t& codePoint) {
    int32_t i = 2;
    const bool hex = text[i] == 'x' || text[i] == 'X';
    if (hex) ++i;
    const int32_t start = i;
    uint32_t value = 0;
    for (; hex ? IsHexDigit(text[i]) : IsDigit(text[i]); ++i) {
        // Every digit belongs to the reference however many there are; past
        // U+10FFFF the value only has to stay past it, without wrapping
        // round to a character.
        if (value <= kMaxCodePoint) value = value * (hex ? 16 : 10) + DigitValue(text[i]);
    }
    if (i == start) return 0;
    if (text[i] == ';') ++i;
    if (value == 0 || value > kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) {
        value = kReplacementCharacter;
    }
    codePoint = value;
    return i;
}

// The table's entry named exactly by the `length` bytes at key, or null.
const HHtmlNamedReference* LookUpName(const char* key, int32_t length) {
    const HHtmlNamedReference* end = kHtmlNamedReferences + kHtmlNamedReferenceCount;
    const auto compare = [key, length](const char* name) {
        const int order = std::strncmp(name, key, static_cast<size_t>(length));
        return order != 0 ? order : (name[length] == '\0' ? 0 : 1);
    };
    const HHtmlNamedReference* at = std::partition_point(
        kHtmlNamedReferences, end,
        [&compare](const HHtmlNamedReference& entry) { return compare(entry.name) < 0; });
    return at != end && compare(at->name) == 0 ? at : nullptr;
}

// "&name" at text: the bytes read, 0 when it stays text; the characters'
// UTF-8 bytes in utf8.
int32_t ReadNamed(const char* text, const char*& utf8) {
    const char* name = text + 1;
    int32_t run = 0;
    while (run < kMaxNameLength && IsAsciiAlnum(name[run])) ++run;
    if (name[run] == ';') {
        if (const HHtmlNamedReference* entry = LookUpName(name, run + 1)) {
            utf8 = entry->utf8;
            return run + 2;
        }
    }
    // The longest legacy name (one without ";") that starts the run.
    for (int32_t length = run; length > 0; --length) {
        const HHtmlNamedReference* entry = LookUpName(name, length);
        if (entry == nullptr) continue;
        // Inside an attribute value such a name stays text when the value
        // goes on with "=" or a letter or digit ("?a=1&copy=2").
        if (name[length] == '=' || IsAsciiAlnum(name[length])) return 0;
        utf8 = entry->utf8;
        return length + 1;
    }
    return 0;
}

}  // namespace

void DecodeHtmlReferences(const char* text, HString& out) {
    out.Truncate(0);
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0';) {
        int32_t length = 0;
        if (p[0] == '&' && p[1] == '#') {
            uint32_t codePoint = 0;
            length = ReadNumeric(p, codePoint);
            if (length > 0) AppendCodePoint(out, codePoint);
        } else if (p[0] == '&') {
            const char* utf8 = nullptr;
            length = ReadNamed(p, utf8);
            if (length > 0) AppendUtf8(out, utf8);
        }
        if (length > 0) {
            p += length;
        } else {
            out.AppendChar(*p++);
        }
    }
}
