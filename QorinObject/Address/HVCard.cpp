#include "QorinObject/Address/HVCard.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QorinObject/Mail/HMailCore.h"
#include "VESKTools/HAsciiWord.h"
#include "VESKTools/HCharset.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
#include "maillib/MailError.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"

namespace {

enum Slot : int32_t {
    kLastName = 0,
    kFirstName,
    kLastYomi,
    kFirstYomi,
    kPersonalMail,
    kPersonalURL,
    kCompanyName,
    kCompanyYomi,
    kPostName1,
    kPostName2,
    kCompanyAddress,
    kCompanyMail,
    kCompanyURL,
    kCompanyTel,
    kCompanyFax,
    kCompanyMemo,
    kCompanyZip,
    kTitle,
};

enum Encoding : int32_t { kNone = 0, k7bit, kQuotedPrintable, kBase64 };

constexpr int32_t kValueGrowStep = 256;

// Gives an empty mail buffer a first block of `size` bytes (at least 16);
// growth beyond it takes the buffer's own steps.
void ReserveFirstBlock(MimeBuffer& b, int32_t size) {
    const int32_t step = b.growStep;
    b.growStep = size > 16 ? size : 16;
    MimeBufferAppend(&b, "", 0);
    b.growStep = step;
}

// A mail buffer freed with its scope. A small grow step makes the buffers
// of single values as large as their text rather than a 64 KiB block each;
// it suits only the coders that size their output in one append (the
// quoted-printable and base64 ones), not piecewise appends.
struct ScopedMimeBuffer {
    MimeBuffer b;
    explicit ScopedMimeBuffer(int32_t growStep = 0) {
        MimeBufferInit(&b);
        if (growStep > 0) b.growStep = growStep;
    }
    ~ScopedMimeBuffer() { MimeBufferFree(&b); }
    ScopedMimeBuffer(const ScopedMimeBuffer&) = delete;
    ScopedMimeBuffer& operator=(const ScopedMimeBuffer&) = delete;
    const char* text() const {
        return b.data != nullptr ? reinterpret_cast<const char*>(b.data) : "";
    }
    // Empties the buffer for the next value, keeping its block.
    void Reset() { b.length = 0; }
    void Reserve(int32_t size) { ReserveFirstBlock(b, size); }
    int32_t size() const { return static_cast<int32_t>(b.length); }
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }


// The m bytes at p equal the lower-case pattern, ASCII case ignored.
bool EqualsNoCase(const char* p, const char* lowerPattern, size_t m) {
    size_t i = 0;
    for (; i + 8 <= m; i += 8) {
        if (HLowerAsciiWord(HLoadWord(p + i)) != HLoadWord(lowerPattern + i)) return false;
    }
    for (; i < m; ++i) {
        if (LowerAscii(p[i]) != lowerPattern[i]) return false;
    }
    return true;
}

// ASCII case-insensitive substring test over n bytes (NUL bytes included)
// for a lower-case pattern.
template <size_t N>
bool ContainsNoCase(const char* text, size_t n, const char (&lowerPattern)[N]) {
    constexpr size_t m = N - 1;
    static_assert(m > 0);
    if (n < m) return false;
    const char first = lowerPattern[0];
    for (size_t i = 0; i + m <= n; ++i) {
        // (c | 0x20) == first holds for every c that lower-cases to first,
        // and for few others.
        if ((text[i] | 0x20) == first && LowerAscii(text[i]) == first &&
            EqualsNoCase(text + i + 1, lowerPattern + 1, m - 1)) {
            return true;
        }
    }
    return false;
}

// The text holds the lower-case pattern, ASCII case ignored.
template <size_t N>
bool Contains(std::string_view text, const char (&pattern)[N]) {
    return ContainsNoCase(text.data(), text.size(), pattern);
}

// The text from p (up to end) begins with the lower-case prefix, ASCII case
// ignored.
template <size_t N>
bool StartsNoCase(const char* p, const char* end, const char (&lowerPrefix)[N]) {
    constexpr size_t n = N - 1;
    return static_cast<size_t>(end - p) >= n && EqualsNoCase(p, lowerPrefix, n);
}

// Field n of a value: the n-th piece between ';' characters (no escapes;
// empty pieces count; a missing field is empty).
HString Field(const HString& value, int32_t n) {
    // Most values hold no ';' byte at all, and the search below would then
    // find none: the whole value is field 0 and there is no other.
    if (std::memchr(value.GetText(), ';', static_cast<size_t>(value.GetLength())) == nullptr) {
        return n == 0 ? value : HString();
    }
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t semicolon = value.FindChar(';', start);
        if (semicolon < 0) return HString();
        start = semicolon + 1;
    }
    const int32_t end = value.FindChar(';', start);
    return end < 0 ? value.MidToEnd(start) : value.Mid(start, end - start);
}

// The properties that the values are read from.
enum Property : int32_t {
    kOtherProperty = 0,
    kPropertyN,
    kPropertyFN,
    kPropertySortString,
    kPropertyOrg,
    kPropertyOrgYomi,
    kPropertyEmail,
    kPropertyTel,
    kPropertyTitle,
    kPropertyAdr,
    kPropertyURL,
    kPropertyNote,
};

// The property of a normalised name: it matches a property when it begins
// with the property's name (ASCII case ignored) and ':' or ';' follows.
// None of the names holds ':' or ';', so the part of the name before its
// first ':' or ';' is compared whole, once for all properties.
Property PropertyOf(std::string_view name) {
    size_t n = 0;
    while (n < name.size() && name[n] != ':' && name[n] != ';') ++n;
    if (n == name.size()) return kOtherProperty;
    auto is = [&name](std::string_view property) {
        return EqualsNoCase(name.data(), property.data(), property.size());
    };
    // The names by length.
    switch (n) {
        case 1:
            return is("n") ? kPropertyN : kOtherProperty;
        case 2:
            return is("fn") ? kPropertyFN : kOtherProperty;
        case 3:
            return is("org")   ? kPropertyOrg
                   : is("tel") ? kPropertyTel
                   : is("adr") ? kPropertyAdr
                   : is("url") ? kPropertyURL
                               : kOtherProperty;
        case 4:
            return is("note") ? kPropertyNote : kOtherProperty;
        case 5:
            return is("email") ? kPropertyEmail : is("title") ? kPropertyTitle : kOtherProperty;
        case 11:
            return is("sort-string") ? kPropertySortString : kOtherProperty;
        case 13:
            return is("x-vk-org-yomi") ? kPropertyOrgYomi : kOtherProperty;
        default:
            return kOtherProperty;
    }
}

// Bytes that may begin a parameter word dropped from names ("encoding=",
// "7bit", "quoted-printable", "base64", "type=", any case) and ',' (copied as
// ';'); every other byte of a name is copied as it is.
constexpr std::array<bool, 256> kNameSpecial = [] {
    std::array<bool, 256> special{};
    for (const unsigned char c : {'e', 'E', '7', 'q', 'Q', 'b', 'B', 't', 'T', ','})
        special[c] = true;
    return special;
}();

// Writes the normalised name of the text before the first colon (colon
// included) to `out`, which has room for all those bytes, sets the line's
// own encoding, and answers the end of what was written.
char* NormaliseName(char* out, const char* text, const char* colon, Encoding& encoding) {
    const char* end = colon + 1;
    for (const char* p = text; p < end;) {
        while (p < end && !kNameSpecial[static_cast<unsigned char>(*p)]) *out++ = *p++;
        if (p == end) break;
        // Each word begins with a letter of its own, so at most one of them
        // can stand here.
        switch (LowerAscii(*p)) {
            case 'e':
                if (StartsNoCase(p, end, "encoding=")) {
                    p += 9;
                    continue;
                }
                break;
            case '7':
            case 'q':
                if (*p == '7' ? StartsNoCase(p, end, "7bit")
                              : StartsNoCase(p, end, "quoted-printable")) {
                    encoding = *p == '7' ? k7bit : kQuotedPrintable;
                    p += *p == '7' ? 4 : 16;
                    while (p < end && *p == ';') ++p;
                    continue;
                }
                break;
            case 'b':
                if (StartsNoCase(p, end, "base64")) {
                    encoding = kBase64;
                    p += 6;
                    continue;
                }
                break;
            case 't':
                if (StartsNoCase(p, end, "type=")) {
                    p += 5;
                    continue;
                }
                break;
            default:
                break;
        }
        *out++ = *p == ',' ? ';' : *p;
        ++p;
    }
    return out;
}

// The value of a line: the text after the colon up to the line end (CR LF,
// or CR alone), blanks and tabs after the colon skipped, decoded as base64
// or else as quoted-printable, then from UTF-8 for a UTF-8 part. Empty when
// nothing but blanks and tabs follows the colon.
HString DecodeValue(const char* colon, const char* lineEnd, Encoding encoding, bool utf8,
                    MimeBuffer& decoded) {
    const char* p = colon + 1;
    while (p < lineEnd && (*p == ' ' || *p == '\t')) ++p;
    if (p >= lineEnd) return HString();
    const size_t length = static_cast<size_t>(lineEnd - p);
    // Quoted-printable text without "=" decodes to itself (mail addresses,
    // numbers, URLs): taken as it stands rather than through the buffer.
    if (encoding != kBase64 && !utf8 && std::memchr(p, '=', length) == nullptr)
        return HString(p, static_cast<int32_t>(length));
    decoded.length = 0;
    if (encoding == kBase64) {
        MimeDecodeBase64(&decoded, p, static_cast<int32_t>(lineEnd - p));
    } else {
        MimeDecodeQuotedPrintable(&decoded, p, static_cast<int32_t>(lineEnd - p));
    }
    HString value(decoded.data != nullptr ? reinterpret_cast<const char*>(decoded.data) : "",
                  static_cast<int32_t>(decoded.length));
    if (utf8) {
        HString converted;
        HConvertUtf8ToSjis(value.GetText(), value.GetLength(), converted, kUtf8ToSjisGeta);
        return converted;
    }
    return value;
}

// What the contains tests of the soft-break joining have found in a line.
struct LineMarks {
    bool quotedPrintable = false;
    bool sevenBit = false;
    bool base64 = false;

    // One pass over the bytes, testing each pattern where its first
    // character stands.
    void Scan(const char* text, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const char c = LowerAscii(text[i]);
            if (c == 'q') {
                quotedPrintable =
                    quotedPrintable || StartsNoCase(text + i, text + n, "quoted-printable");
            } else if (c == '7') {
                sevenBit = sevenBit || StartsNoCase(text + i, text + n, "7bit");
            } else if (c == 'b') {
                base64 = base64 || StartsNoCase(text + i, text + n, "base64");
            }
        }
    }
};

// The longest pattern of LineMarks less one: a match that spans the place
// where two lines are joined begins within this many bytes before it.
constexpr size_t kMarkOverlap = 15;

// Appends the collected lines to `text` with their quoted-printable soft
// breaks joined, and calls `take` with the offset and length of each line
// there: a line longer than two characters that names QUOTED-PRINTABLE, or
// any line without "7bit" and "BASE64" in a quoted-printable part, whose
// third character from the end is "=" loses its last three characters and
// takes the whole next line. The joined line is tested again; lines before
// it never change, so one pass gives what restarting from the first line
// after every join would, and the contains tests only look at the new bytes.
template <typename Take>
void JoinSoftBreaks(const std::vector<std::string_view>& lines, Encoding partEncoding,
                    std::string& text, Take take) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t offset = text.size();
        text.append(lines[i]);
        // Scanned only for a line that ends in a soft break: the marks
        // decide nothing for any other.
        LineMarks marks;
        bool scanned = false;
        auto joins = [&]() {
            const size_t size = text.size() - offset;
            if (i + 1 >= lines.size() || size <= 2 || text[text.size() - 3] != '=') return false;
            if (!scanned) marks.Scan(text.data() + offset, size);
            scanned = true;
            return marks.quotedPrintable ||
                   (partEncoding == kQuotedPrintable && !marks.sevenBit && !marks.base64);
        };
        while (joins()) {
            text.resize(text.size() - 3);
            const size_t size = text.size() - offset;
            const size_t from = size > kMarkOverlap ? text.size() - kMarkOverlap : offset;
            text.append(lines[++i]);
            marks.Scan(text.data() + from, text.size() - from);
        }
        take(offset, text.size() - offset);
    }
}

// No line of the card takes the next one: only a line longer than two
// characters whose third character from the end is "=" may (JoinSoftBreaks).
bool NoLineJoins(const std::vector<std::string_view>& lines) {
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.size() > 2 && line[line.size() - 3] == '=') return false;
    }
    return true;
}

// The lines of the first card in the text: lines end at each CR (the LF
// after it included), text after the last CR is no line; the card runs
// from a line "BEGIN:" [blanks] "VCARD"... to the first line beginning
// "END", both included, or to the last line.
void CollectCard(const char* text, const char* end, std::vector<std::string_view>& lines) {
    lines.clear();
    bool inCard = false;
    for (const char* p = text; p < end;) {
        const char* cr =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (cr == nullptr) break;
        const char* next = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
        if (!inCard && StartsNoCase(p, next, "begin:")) {
            const char* q = p + 6;
            while (q < next && (*q == ' ' || *q == '\t')) ++q;
            inCard = StartsNoCase(q, next, "vcard");
            if (inCard) {
                lines.emplace_back(p, static_cast<size_t>(next - p));
                p = next;
                continue;
            }
        }
        if (inCard) {
            lines.emplace_back(p, static_cast<size_t>(next - p));
            if (StartsNoCase(p, next, "end")) break;
        }
        p = next;
    }
}

// The heads (name, parameters, colon) of the lines Write writes.
constexpr char kHeadFN[] = "FN;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadSortString[] = "SORT-STRING;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadEmail[] = "EMAIL;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadOrg[] = "ORG;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadOrgYomi[] = "X-VK-ORG-YOMI;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadWorkEmail[] = "EMAIL;WORK;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadWorkURL[] = "URL;WORK;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadWorkAdr[] = "ADR;WORK;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadWorkTel[] = "TEL;WORK;VOICE;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadWorkFax[] = "TEL;WORK;FAX;ENCODING=QUOTED-PRINTABLE:";
constexpr char kHeadNote[] = "NOTE;ENCODING=QUOTED-PRINTABLE:";

// What the name of a line head comes to, worked out once for the heads
// this writer writes: cards sent by this system are read far more often
// than others, and their line heads are then only compared byte for byte.
// Every entry is made by the general steps themselves, so a line matching
// one reads as it would without the table.
struct KnownHead {
    std::string_view raw;  // the head up to its colon (its only colon)
    std::string name;      // the normalised name; empty when kept empty
    Encoding encoding = kNone;
    Property property = kOtherProperty;
    bool work = false, voice = false, fax = false, home = false;
};

struct KnownHeads {
    static constexpr size_t kCount = 16;
    std::array<KnownHead, kCount> heads;
    // The heads beginning with each byte, one bit a head.
    std::array<uint16_t, 256> byFirst{};
};

const KnownHeads& Heads() {
    static const KnownHeads table = [] {
        KnownHeads out;
        const std::string_view raws[KnownHeads::kCount] = {
            kHeadFN,      kHeadSortString, kHeadEmail,   kHeadOrg,     kHeadOrgYomi, kHeadWorkEmail,
            kHeadWorkURL, kHeadWorkAdr,    kHeadWorkTel, kHeadWorkFax, kHeadNote,    "BEGIN:",
            "VERSION:",   "PRODID:",       "TZ:",        "END:",
        };
        for (size_t i = 0; i < KnownHeads::kCount; ++i) {
            KnownHead& head = out.heads[i];
            head.raw = raws[i];
            std::string name(head.raw.size(), '\0');
            char* end = NormaliseName(name.data(), head.raw.data(),
                                      head.raw.data() + head.raw.size() - 1, head.encoding);
            name.resize(static_cast<size_t>(end - name.data()));
            if (!name.empty() && name[0] != '\0') head.name = name;
            head.property = PropertyOf(head.name);
            head.work = Contains(head.name, "work");
            head.voice = Contains(head.name, "voice");
            head.fax = Contains(head.name, "fax");
            head.home = Contains(head.name, "home");
            out.byFirst[static_cast<unsigned char>(head.raw[0])] |= static_cast<uint16_t>(1u << i);
        }
        return out;
    }();
    return table;
}

// The known head the line of `length` bytes at `text` begins with, or -1.
int32_t KnownHeadOf(const char* text, size_t length) {
    if (length == 0) return -1;
    const KnownHeads& table = Heads();
    for (uint32_t m = table.byFirst[static_cast<unsigned char>(text[0])]; m != 0; m &= m - 1) {
        const int32_t i = __builtin_ctz(m);
        const std::string_view raw = table.heads[static_cast<size_t>(i)].raw;
        if (length >= raw.size() && std::memcmp(text, raw.data(), raw.size()) == 0) return i;
    }
    return -1;
}

// The first block of the buffer header fields are decoded into.
constexpr int32_t kFieldBlock = 256;

// The value of a header field of the part as a text keeps it (one that
// begins with NUL is empty), read into `field`; empty without the field.
std::string_view HeaderValue(MimePart* record, const char* name, ScopedMimeBuffer& field) {
    if (field.b.data == nullptr) field.Reserve(kFieldBlock);
    field.Reset();
    field.b.error = kMailErrNone;
    if (!MimePartGetHeader(record, name, &field.b, nullptr) || field.size() == 0 ||
        field.text()[0] == '\0') {
        return {};
    }
    return std::string_view(field.text(), static_cast<size_t>(field.size()));
}

// HeaderValue of a field the body's decode has already read: its raw value
// is taken from `known` instead of searching the header again, decoded and
// answered as HeaderValue would, down to the record's error field (which
// the search resets).
std::string_view KnownHeaderValue(MimePart* record, const char* name, const MimeHeaderField& known,
                                  ScopedMimeBuffer& field) {
    if (known.state == kMimeFieldUnknown) return HeaderValue(record, name, field);
    field.Reset();
    field.b.error = kMailErrNone;
    record->error = kMailErrNone;
    if (known.state != kMimeFieldFound) return {};
    const char* raw =
        known.value->data != nullptr ? reinterpret_cast<const char*>(known.value->data) : "";
    // Without "=", line breaks and escapes the decode copies every byte as
    // it stands (the usual field: a plain type or encoding name).
    const size_t length = known.value->length;
    size_t plain = 0;
    while (plain < length && raw[plain] != '=' && raw[plain] != '\r' && raw[plain] != '\n' &&
           raw[plain] != '\x1b') {
        ++plain;
    }
    if (plain == length) {
        if (length == 0 || raw[0] == '\0') return {};
        return std::string_view(raw, length);
    }
    if (field.b.data == nullptr) field.Reserve(kFieldBlock);
    if (!MimeDecodeEncodedWords(record, &field.b, name, raw,
                                static_cast<int32_t>(known.value->length)) ||
        field.size() == 0 || field.text()[0] == '\0') {
        return {};
    }
    return std::string_view(field.text(), static_cast<size_t>(field.size()));
}

// `head` (the property name with ";ENCODING=QUOTED-PRINTABLE:") and the
// encoded text, up to its first NUL as the encoder takes it.
template <size_t N>
void AppendEncoded(HString& out, const char (&head)[N], const char* text,
                   ScopedMimeBuffer& encoded) {
    // Printable ASCII without "=" short enough to need no soft break encodes
    // to itself (mail addresses, numbers, URLs): appended as it stands.
    size_t plain = 0;
    while (plain <= static_cast<size_t>(kMimeQuotedPrintableLine) && text[plain] >= '!' &&
           text[plain] <= '~' && text[plain] != '=') {
        ++plain;
    }
    if (text[plain] == '\0' && plain <= static_cast<size_t>(kMimeQuotedPrintableLine) + 1) {
        out.AppendChars(head, static_cast<int32_t>(N - 1));
        out.AppendChars(text, static_cast<int32_t>(plain));
        out.AppendChars("\r\n", 2);
        return;
    }
    encoded.Reset();
    MimeEncodeQuotedPrintable(&encoded.b, text);
    out.AppendChars(head, static_cast<int32_t>(N - 1));
    out.AppendChars(encoded.text(), encoded.size());
    out.AppendChars("\r\n", 2);
}

// The line of a value when the value is set.
template <size_t N>
void AppendValue(HString& out, const char (&head)[N], const HString& value,
                 ScopedMimeBuffer& encoded) {
    if (!value.IsEmpty()) AppendEncoded(out, head, value.GetText(), encoded);
}

// The offset east of UTC of the local zone at `now`. localtime_r takes the
// zone lock and searches the zone's transitions on every call, while the
// cards of one run are written within the same second: the last answer is
// kept per thread, for the same time under the same zone (the TZ text and
// what tzset last made of it).
long LocalOffset(time_t now) {
    struct Zone {
        time_t now = 0;
        bool known = false;
        bool hasTZ = false;
        std::string tz;
        const char* names[2] = {nullptr, nullptr};
        long west = 0;
        int summer = 0;
        long offset = 0;
    };
    thread_local Zone last;
    const char* tz = std::getenv("TZ");
    const bool same = last.known && last.now == now && last.hasTZ == (tz != nullptr) &&
                      (tz == nullptr || last.tz == tz) && last.names[0] == tzname[0] &&
                      last.names[1] == tzname[1] && last.west == timezone && last.summer == daylight;
    if (same) return last.offset;
    std::tm local{};
    localtime_r(&now, &local);
    // What localtime_r found, with the zone as it stands after the call
    // (a first call loads it).
    last.now = now;
    last.known = true;
    last.hasTZ = tz != nullptr;
    last.tz = tz != nullptr ? tz : "";
    last.names[0] = tzname[0];
    last.names[1] = tzname[1];
    last.west = timezone;
    last.summer = daylight;
    last.offset = local.tm_gmtoff;
    return last.offset;
}

// The line of "Last First", or of the one that is set. The string type's
// join drops a part that begins with NUL; when neither does, the text
// the encoder takes is that of the bytes joined with a space, formed here
// without two allocations of that type.
template <size_t N>
void AppendPair(HString& out, const char (&head)[N], const HString& last, const HString& first,
                ScopedMimeBuffer& encoded) {
    if (last.IsEmpty() || first.IsEmpty()) {
        AppendValue(out, head, last.IsEmpty() ? first : last, encoded);
    } else if (last.GetText()[0] == '\0' || first.GetText()[0] == '\0') {
        AppendValue(out, head, last + " " + first, encoded);
    } else {
        std::string joined(last.GetText(), static_cast<size_t>(last.GetLength()));
        joined += ' ';
        joined.append(first.GetText(), static_cast<size_t>(first.GetLength()));
        AppendEncoded(out, head, joined.c_str(), encoded);
    }
}

}  // namespace

const char* const HVCard::kValueNames[kValueCount] = {
    "VCardLastName",     "VCardFirstName",   "VCardLastYomi",       "VCardFirstYomi",
    "VCardPersonalMail", "VCardPersonalURL", "VCardCompanyName",    "VCardCompanyYomi",
    "VCardPostName1",    "VCardPostName2",   "VCardCompanyAddress", "VCardCompanyMail",
    "VCardCompanyURL",   "VCardCompanyTel",  "VCardCompanyFax",     "VCardCompanyMemo",
    "VCardCompanyZip",   "VCardTitle",
};

HVCard::HVCard() = default;

HVCard::HVCard(HMailCore* source) : m_source(source) { Read(); }

HVCard::~HVCard() = default;

namespace {

// The slot of a value name (ASCII case ignored), or -1. The names are
// ASCII, so a name equal to one of them is ASCII too and equals it byte for
// byte once both are lower-cased: the name is lower-cased into three
// zero-filled words and compared word by word with the names of its length.
int32_t ValueSlot(const char* name) {
    constexpr size_t kLongest = 19;
    constexpr size_t kWords = 3;
    constexpr size_t kPerLength = 8;
    using Words = std::array<uint64_t, kWords>;
    struct Names {
        std::array<Words, HVCard::kValueCount> lower{};
        // The slots of each length, -1 after the last.
        std::array<std::array<int8_t, kPerLength>, kLongest + 1> byLength{};
    };
    static const Names names = [] {
        Names out;
        for (auto& slots : out.byLength) slots.fill(-1);
        for (int32_t i = 0; i < HVCard::kValueCount; ++i) {
            char bytes[kWords * 8] = {};
            size_t n = 0;
            for (const char* p = HVCard::kValueNames[i]; *p != '\0'; ++p)
                bytes[n++] = LowerAscii(*p);
            std::memcpy(out.lower[i].data(), bytes, sizeof(bytes));
            size_t k = 0;
            while (out.byLength[n][k] >= 0) ++k;
            out.byLength[n][k] = static_cast<int8_t>(i);
        }
        return out;
    }();
    if (name == nullptr) return -1;
    const size_t length = strnlen(name, kLongest + 1);
    // No name is shorter than a word (the shortest has ten bytes): a length
    // without names ends the search before any word is read.
    if (length > kLongest || length < 8 || names.byLength[length][0] < 0) return -1;
    // The zero-filled words of the name, read from the name itself: the
    // last word is the one ending at its last byte, shifted down past the
    // bytes the word before holds. (Copying the name into a zeroed buffer
    // first made each read wait for the bytes written piece by piece.)
    static_assert(std::endian::native == std::endian::little);
    Words words{HLoadWord(name), 0, 0};
    if (length <= 16) {
        words[1] = HLoadWord(name + length - 8) >> (8 * (16 - length));
    } else {
        words[1] = HLoadWord(name + 8);
        words[2] = HLoadWord(name + length - 8) >> (8 * (24 - length));
    }
    for (size_t k = 0; k < kWords; ++k) words[k] = HLowerAsciiWord(words[k]);
    for (const int8_t i : names.byLength[length]) {
        if (i < 0) break;
        if (names.lower[static_cast<size_t>(i)] == words) return i;
    }
    return -1;
}

}  // namespace

const HValue& HVCard::GetValue(const char* name) {
    const int32_t i = ValueSlot(name);
    if (i < 0) return HValue::Empty;
    HObject::SharedResult.SetString(m_values[i]);
    return HObject::SharedResult;
}

void HVCard::SetValue(const char* name, const HValue& value) {
    const int32_t i = ValueSlot(name);
    if (i < 0) return;
    // The value's text up to its first NUL. A string without NUL bytes is
    // that text whole, and a card that holds no text of its own takes a
    // share of the string's block instead of a copy.
    if (value.GetType() == HValue::TYPE_STRING) {
        const HBaseString& text = value.GetString();
        const int32_t length = text.GetLength();
        if (length > 0 &&
            std::memchr(text.GetText(), '\0', static_cast<size_t>(length)) == nullptr) {
            m_values[i] = text;
            return;
        }
    }
    m_values[i] = value.GetText();
}

void HVCard::SetSource(HMailCore* source) {
    m_source = source;
    m_parsed = 0;
    ClearLines();
}

void HVCard::ClearLines() {
    m_lines.clear();
    m_lineTexts.clear();
}

int32_t HVCard::Read() {
    if (m_parsed != 0) return 1;
    if (m_source == nullptr) return 0;
    // The decoded body, and then the scratch block of the values decoded
    // from its lines, none longer than the body.
    ScopedMimeBuffer buffer;
    if (!ReadSource(buffer.b)) {
        ClearLines();
        return 0;
    }
    MapLines(buffer.b);
    m_parsed = 1;
    return 1;
}

namespace {

enum LineText : uint8_t { kNameMade = 1, kValueMade = 2, kRawMade = 4 };

}  // namespace

bool HVCard::ReadSource(MimeBuffer& body) {
    MimePart* record = m_source->GetSource();
    if (record == nullptr) return false;
    // The decoded body is no longer than the raw one, as a rule.
    ReserveFirstBlock(body, record->length - record->headerLength + 16);
    // The decode reads the two fields the card needs as well: they are kept
    // rather than searched for again.
    ScopedMimeBuffer typeRaw(1), transferRaw(1);
    MimeHeaderField type{&typeRaw.b, kMimeFieldUnknown};
    MimeHeaderField transfer{&transferRaw.b, kMimeFieldUnknown};
    // A body the decode would copy unchanged (the usual card: 7bit ASCII
    // with its values quoted-printable) is read where it stands; the block
    // reserved above is then only the values' scratch.
    const char* inPlace = nullptr;
    int32_t inPlaceLength = 0;
    if (!MimePartDecodeTextInPlace(record, &body, 0, &type, &transfer, &inPlace, &inPlaceLength)) {
        return false;
    }
    const char* bodyText = inPlace != nullptr ? inPlace : reinterpret_cast<const char*>(body.data);
    const size_t bodyLength =
        inPlace != nullptr ? static_cast<size_t>(inPlaceLength) : static_cast<size_t>(body.length);
    if (bodyLength == 0) return false;

    // The lines are collected into a list of the thread's that keeps its
    // room for the next card.
    thread_local std::vector<std::string_view> card;
    CollectCard(bodyText, bodyText + bodyLength, card);
    if (card.empty()) return false;

    Encoding partEncoding = kNone;
    // Given its first block by the first field that is decoded into it.
    ScopedMimeBuffer field;
    const std::string_view transferValue =
        KnownHeaderValue(record, "Content-Transfer-Encoding:", transfer, field);
    if (Contains(transferValue, "7bit")) {
        partEncoding = k7bit;
    } else if (Contains(transferValue, "base64")) {
        partEncoding = kBase64;
    } else if (Contains(transferValue, "quoted-printable")) {
        partEncoding = kQuotedPrintable;
    }
    m_utf8 = Contains(KnownHeaderValue(record, "Content-Type:", type, field), "utf-8");

    ClearLines();
    m_lines.reserve(card.size());
    m_text.clear();
    // The collected lines follow each other in the body and joining only
    // takes bytes away. The names of known heads are not kept here, so the
    // names that come after the lines seldom need much room; the text grows
    // when they do (lines and names are kept as offsets).
    constexpr size_t kNameRoom = 64;
    const size_t cardSize =
        static_cast<size_t>(card.back().data() + card.back().size() - card.front().data());
    m_text.reserve(cardSize + kNameRoom);
    auto take = [this](size_t offset, size_t length) {
        Line& line = m_lines.emplace_back();
        line.offset = offset;
        line.length = static_cast<int32_t>(length);
    };
    if (NoLineJoins(card)) {
        // The lines stand as they are, one after the other: copied at once.
        const char* first = card.front().data();
        m_text.append(first, cardSize);
        for (const std::string_view line : card)
            take(static_cast<size_t>(line.data() - first), line.size());
    } else {
        JoinSoftBreaks(card, partEncoding, m_text, take);
    }
    for (Line& line : m_lines) {
        const int32_t head =
            KnownHeadOf(m_text.data() + line.offset, static_cast<size_t>(line.length));
        if (head >= 0) {
            const KnownHead& known = Heads().heads[static_cast<size_t>(head)];
            line.head = static_cast<int8_t>(head);
            line.colon = static_cast<int32_t>(known.raw.size()) - 1;
            line.encoding = known.encoding;
            line.nameLength = static_cast<int32_t>(known.name.size());
            line.property = known.property;
            continue;
        }
        const char* colon = static_cast<const char*>(
            std::memchr(m_text.data() + line.offset, ':', static_cast<size_t>(line.length)));
        if (colon == nullptr) continue;
        line.colon = static_cast<int32_t>(colon - (m_text.data() + line.offset));
        const size_t nameOffset = m_text.size();
        m_text.resize(nameOffset + static_cast<size_t>(line.colon) + 1);
        const char* start = m_text.data() + line.offset;
        Encoding encoding = kNone;
        const char* nameEnd =
            NormaliseName(m_text.data() + nameOffset, start, start + line.colon, encoding);
        m_text.resize(static_cast<size_t>(nameEnd - m_text.data()));
        line.encoding = encoding;
        // Kept as the string type keeps a text: one that begins with NUL is
        // empty.
        if (m_text.size() > nameOffset && m_text[nameOffset] != '\0') {
            line.nameOffset = nameOffset;
            line.nameLength = static_cast<int32_t>(m_text.size() - nameOffset);
        } else {
            m_text.resize(nameOffset);
        }
        line.property = PropertyOf(NameOf(line));
    }
    return true;
}

std::string_view HVCard::NameOf(const Line& line) const {
    if (line.head >= 0) return Heads().heads[static_cast<size_t>(line.head)].name;
    return std::string_view(m_text.data() + line.nameOffset, static_cast<size_t>(line.nameLength));
}

const HString& HVCard::LineValue(size_t index, MimeBuffer& scratch) const {
    const Line& line = m_lines[index];
    if ((line.made & kValueMade) == 0) {
        line.made |= kValueMade;
        if (line.colon >= 0) {
            const char* start = m_text.data() + line.offset;
            const char* colon = start + line.colon;
            // The line end is CR LF, or CR alone; it is not part of the value.
            const char* lineEnd = start + line.length;
            if (lineEnd > colon + 1 && lineEnd[-1] == '\n') --lineEnd;
            if (lineEnd > colon + 1 && lineEnd[-1] == '\r') --lineEnd;
            line.value =
                DecodeValue(colon, lineEnd, static_cast<Encoding>(line.encoding), m_utf8, scratch);
        }
    }
    return line.value;
}

const HString& HVCard::GetLineName(int32_t index) const {
    const Line& line = m_lines[index];
    if (m_lineTexts.empty()) m_lineTexts.resize(2 * m_lines.size());
    HString& name = m_lineTexts[2 * static_cast<size_t>(index)];
    if ((line.made & kNameMade) == 0) {
        line.made |= kNameMade;
        const std::string_view text = NameOf(line);
        name.AssignChars(text.data(), static_cast<int32_t>(text.size()));
    }
    return name;
}

const HString& HVCard::GetLineValue(int32_t index) const {
    ScopedMimeBuffer scratch(kValueGrowStep);
    return LineValue(static_cast<size_t>(index), scratch.b);
}

const HString& HVCard::GetLineRaw(int32_t index) const {
    const Line& line = m_lines[index];
    if (m_lineTexts.empty()) m_lineTexts.resize(2 * m_lines.size());
    HString& raw = m_lineTexts[2 * static_cast<size_t>(index) + 1];
    if ((line.made & kRawMade) == 0) {
        line.made |= kRawMade;
        raw.AssignChars(m_text.data() + line.offset, line.length);
    }
    return raw;
}

void HVCard::MapLines(MimeBuffer& scratch) {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Property property = static_cast<Property>(m_lines[i].property);
        if (property == kPropertyN) {
            const HString& value = LineValue(i, scratch);
            m_values[kLastName] = Field(value, 0);
            m_values[kFirstName] = Field(value, 1);
            break;
        }
        if (property == kPropertyFN && m_values[kLastName].IsEmpty() &&
            m_values[kFirstName].IsEmpty()) {
            HSplitBySpace(LineValue(i, scratch).GetText(), m_values[kLastName],
                          m_values[kFirstName]);
        }
    }
    bool sortString = false, org = false, orgYomi = false, title = false, adr = false, note = false;
    bool telDone = false, faxDone = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Property property = static_cast<Property>(m_lines[i].property);
        if (property == kOtherProperty || property == kPropertyN || property == kPropertyFN)
            continue;
        const std::string_view name = NameOf(m_lines[i]);
        const KnownHead* known =
            m_lines[i].head >= 0 ? &Heads().heads[static_cast<size_t>(m_lines[i].head)] : nullptr;
        // The name holds the word; a known head has it worked out.
        auto contains = [&name, known](const auto& pattern, bool KnownHead::*mark) {
            return known != nullptr ? known->*mark : Contains(name, pattern);
        };
        auto value = [&]() -> const HString& { return LineValue(i, scratch); };
        if (!sortString && property == kPropertySortString) {
            sortString = true;
            HSplitBySpace(value().GetText(), m_values[kLastYomi], m_values[kFirstYomi]);
        } else if (!org && property == kPropertyOrg) {
            org = true;
            m_values[kCompanyName] = Field(value(), 0);
            m_values[kPostName1] = Field(value(), 1);
            m_values[kPostName2] = Field(value(), 2);
        } else if (!orgYomi && property == kPropertyOrgYomi) {
            orgYomi = true;
            m_values[kCompanyYomi] = Field(value(), 0);
        } else if (property == kPropertyEmail) {
            m_values[contains("work", &KnownHead::work) ? kCompanyMail : kPersonalMail] =
                Field(value(), 0);
        } else if (property == kPropertyTel) {
            const bool work = contains("work", &KnownHead::work);
            const bool voice = contains("voice", &KnownHead::voice);
            const bool fax = contains("fax", &KnownHead::fax);
            if (!telDone && work && (voice || !fax)) {
                m_values[kCompanyTel] = Field(value(), 0);
                telDone = voice;
            }
            if (!faxDone && fax && (work || !contains("home", &KnownHead::home))) {
                m_values[kCompanyFax] = Field(value(), 0);
                faxDone = work;
            }
        } else if (!title && property == kPropertyTitle) {
            title = true;
            m_values[kTitle] = Field(value(), 0);
        } else if (!adr && property == kPropertyAdr && contains("work", &KnownHead::work)) {
            adr = true;
            m_values[kCompanyAddress] = Field(value(), 4) + Field(value(), 3) + Field(value(), 2);
            m_values[kCompanyZip] = Field(value(), 5);
        } else if (property == kPropertyURL) {
            m_values[contains("work", &KnownHead::work) ? kCompanyURL : kPersonalURL] =
                Field(value(), 0);
        } else if (!note && property == kPropertyNote) {
            note = true;
            m_values[kCompanyMemo] = Field(value(), 0);
        }
    }
}

int32_t HVCard::Write(HString& out) {
    // BEGIN, VERSION and PRODID, each "%s:%s" and CR LF.
    static constexpr char kHead[] =
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "PRODID:-//Brenla, Inc.//Brenla(R) Tamvik 7.0//JP\r\n";
    out.SetLength(0);
    out.AppendChars(kHead, static_cast<int32_t>(sizeof(kHead) - 1));
    ScopedMimeBuffer scratch(kValueGrowStep);
    AppendPair(out, kHeadFN, m_values[kLastName], m_values[kFirstName], scratch);
    AppendPair(out, kHeadSortString, m_values[kLastYomi], m_values[kFirstYomi], scratch);
    AppendValue(out, kHeadEmail, m_values[kPersonalMail], scratch);
    AppendValue(out, kHeadOrg, m_values[kCompanyName], scratch);
    AppendValue(out, kHeadOrgYomi, m_values[kCompanyYomi], scratch);
    AppendValue(out, kHeadWorkEmail, m_values[kCompanyMail], scratch);
    AppendValue(out, kHeadWorkURL, m_values[kCompanyURL], scratch);
    AppendValue(out, kHeadWorkAdr, m_values[kCompanyAddress], scratch);
    AppendValue(out, kHeadWorkTel, m_values[kCompanyTel], scratch);
    AppendValue(out, kHeadWorkFax, m_values[kCompanyFax], scratch);
    AppendValue(out, kHeadNote, m_values[kCompanyMemo], scratch);

    // The offset east of UTC of the local zone at the program's current
    // time. The sign belongs to the whole offset: a zone behind UTC by less
    // than an hour is "-00:30", where signing the hours alone would write
    // the minutes as a huge unsigned number.
    const long offset = LocalOffset(static_cast<time_t>(HGetCurrentTime()));
    const unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
    // "%s:%c%02lu:%02lu%s" of "TZ", the sign, hours, minutes and CR LF.
    const unsigned long hours = magnitude / 3600;
    const unsigned long minutes = (magnitude % 3600) / 60;
    // Formed in place: minutes are below 60 (always two digits), hours take
    // at least two digits and as many more as they need.
    char zone[3 + 1 + std::numeric_limits<unsigned long>::digits10 + 1 + 1 + 2 + 2 + 8];
    char* w = zone;
    std::memcpy(w, "TZ:", 3);
    w += 3;
    *w++ = offset < 0 ? '-' : '+';
    if (hours < 10) *w++ = '0';
    w = std::to_chars(w, zone + sizeof(zone), hours).ptr;
    *w++ = ':';
    *w++ = static_cast<char>('0' + minutes / 10);
    *w++ = static_cast<char>('0' + minutes % 10);
    *w++ = '\r';
    *w++ = '\n';
    out.AppendChars(zone, static_cast<int32_t>(w - zone));
    out.AppendChars("END:VCARD\r\n", 11);
    return 1;
}

void HVCard::EscapeLineBreaks(HString& text) { text.Replace("\r\n", 2, "\\n", 2); }
