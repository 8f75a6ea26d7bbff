// The card reader and writer as first written, kept as the reference that
// the tests compare HVCard's reading and writing with: every line record
// made at once, the body's lines collected into a list, each soft-break
// join in a text of its own, and the values mapped from the records.

#include "VCardReference.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VESKTools/HCharset.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HSjis.h"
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
    // Gives the empty buffer a first block of `size` bytes (at least 16);
    // growth beyond it takes the buffer's own steps.
    void Reserve(int32_t size) {
        const int32_t step = b.growStep;
        b.growStep = size > 16 ? size : 16;
        MimeBufferAppend(&b, "", 0);
        b.growStep = step;
    }
    int32_t size() const { return static_cast<int32_t>(b.length); }
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The m bytes at p equal the lower-case pattern, ASCII case ignored.
bool EqualsNoCase(const char* p, const char* lowerPattern, size_t m) {
    for (size_t i = 0; i < m; ++i) {
        if (LowerAscii(p[i]) != lowerPattern[i]) return false;
    }
    return true;
}

// ASCII case-insensitive substring test over n bytes (NUL bytes included)
// for a lower-case pattern.
bool ContainsNoCase(const char* text, size_t n, const char* lowerPattern) {
    const size_t m = std::strlen(lowerPattern);
    if (m == 0) return true;
    if (n < m) return false;
    const char first = lowerPattern[0];
    for (size_t i = 0; i + m <= n; ++i) {
        if (LowerAscii(text[i]) == first && EqualsNoCase(text + i + 1, lowerPattern + 1, m - 1)) {
            return true;
        }
    }
    return false;
}

// The text holds the lower-case pattern, ASCII case ignored.
bool Contains(const HString& text, const char* pattern) {
    return ContainsNoCase(text.GetText(), static_cast<size_t>(text.GetLength()), pattern);
}

// The text from p (up to end) begins with the lower-case prefix, ASCII case
// ignored.
bool StartsNoCase(const char* p, const char* end, const char* lowerPrefix) {
    const size_t n = std::strlen(lowerPrefix);
    return static_cast<size_t>(end - p) >= n && EqualsNoCase(p, lowerPrefix, n);
}

// Field n of a value: the n-th piece between ';' characters (no escapes;
// empty pieces count; a missing field is empty).
HString Field(const HString& value, int32_t n) {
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
Property PropertyOf(const HString& name) {
    static constexpr std::pair<const char*, Property> kNames[] = {
        {"n", kPropertyN},
        {"fn", kPropertyFN},
        {"sort-string", kPropertySortString},
        {"org", kPropertyOrg},
        {"x-vk-org-yomi", kPropertyOrgYomi},
        {"email", kPropertyEmail},
        {"tel", kPropertyTel},
        {"title", kPropertyTitle},
        {"adr", kPropertyAdr},
        {"url", kPropertyURL},
        {"note", kPropertyNote},
    };
    const char* text = name.GetText();
    const int32_t length = name.GetLength();
    char word[16];
    int32_t n = 0;
    while (n < length && text[n] != ':' && text[n] != ';') {
        if (n == static_cast<int32_t>(sizeof(word))) return kOtherProperty;
        word[n] = LowerAscii(text[n]);
        ++n;
    }
    if (n == length) return kOtherProperty;
    for (const auto& [property, id] : kNames) {
        if (std::strlen(property) == static_cast<size_t>(n) &&
            std::memcmp(word, property, n) == 0) {
            return id;
        }
    }
    return kOtherProperty;
}

// The normalised name of the text before the first colon (colon included)
// and the line's own encoding.
HString NormaliseName(const char* text, const char* colon, Encoding& encoding) {
    // Every word tested below begins with one of these letters.
    auto mayBeginWord = [](char c) {
        const char lower = LowerAscii(c);
        return lower == 'e' || lower == '7' || lower == 'q' || lower == 'b' || lower == 't';
    };
    std::string name;
    const char* end = colon + 1;
    for (const char* p = text; p < end;) {
        if (*p == ',') {
            name += ';';
            ++p;
        } else if (!mayBeginWord(*p)) {
            // The bytes up to the next one that may begin a word, or a ',',
            // are copied as they are.
            const char* run = p + 1;
            while (run < end && *run != ',' && !mayBeginWord(*run)) ++run;
            name.append(p, static_cast<size_t>(run - p));
            p = run;
        } else if (StartsNoCase(p, end, "encoding=")) {
            p += 9;
        } else if (StartsNoCase(p, end, "7bit") || StartsNoCase(p, end, "quoted-printable")) {
            encoding = (*p == '7') ? k7bit : kQuotedPrintable;
            p += *p == '7' ? 4 : 16;
            while (p < end && *p == ';') ++p;
        } else if (StartsNoCase(p, end, "base64")) {
            encoding = kBase64;
            p += 6;
        } else if (StartsNoCase(p, end, "type=")) {
            p += 5;
        } else {
            name += *p == ',' ? ';' : *p;
            ++p;
        }
    }
    HString out;
    out.AssignChars(name.data(), static_cast<int32_t>(name.size()));
    return out;
}

// The value of a line: the text after the colon up to the line end (CR LF,
// or CR alone), blanks and tabs after the colon skipped, decoded as base64
// or else as quoted-printable, then from UTF-8 for a UTF-8 part. Empty when
// nothing but blanks and tabs follows the colon.
HString DecodeValue(const char* colon, const char* lineEnd, Encoding encoding, bool utf8,
                    ScopedMimeBuffer& decoded) {
    const char* p = colon + 1;
    while (p < lineEnd && (*p == ' ' || *p == '\t')) ++p;
    if (p >= lineEnd) return HString();
    decoded.Reset();
    if (encoding == kBase64) {
        MimeDecodeBase64(&decoded.b, p, static_cast<int32_t>(lineEnd - p));
    } else {
        MimeDecodeQuotedPrintable(&decoded.b, p, static_cast<int32_t>(lineEnd - p));
    }
    HString value(decoded.text(), decoded.size());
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

// The collected lines with their quoted-printable soft breaks joined: a line
// longer than two characters that names QUOTED-PRINTABLE, or any line
// without "7bit" and "BASE64" in a quoted-printable part, whose third
// character from the end is "=" loses its last three characters and takes
// the whole next line. The joined line is tested again; lines before it
// never change, so one pass gives what restarting from the first line after
// every join would, and the contains tests only look at the new bytes.
std::vector<std::string_view> JoinSoftBreaks(const std::vector<std::string_view>& lines,
                                             Encoding partEncoding,
                                             std::list<std::string>& joined) {
    std::vector<std::string_view> out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Scanned only for a line that ends in a soft break: the marks
        // decide nothing for any other.
        LineMarks marks;
        bool scanned = false;
        auto joins = [&]() {
            if (i + 1 >= lines.size() || line.size() <= 2 || line[line.size() - 3] != '=') {
                return false;
            }
            if (!scanned) marks.Scan(line.data(), line.size());
            scanned = true;
            return marks.quotedPrintable ||
                   (partEncoding == kQuotedPrintable && !marks.sevenBit && !marks.base64);
        };
        std::string* owned = nullptr;  // the joined text, once there is one
        while (joins()) {
            if (owned == nullptr) owned = &joined.emplace_back(line);
            owned->resize(owned->size() - 3);
            const size_t from = owned->size() > kMarkOverlap ? owned->size() - kMarkOverlap : 0;
            owned->append(lines[++i]);
            marks.Scan(owned->data() + from, owned->size() - from);
            line = *owned;
        }
        out.push_back(line);
    }
    return out;
}

// The lines of the first card in the text: lines end at each CR (the LF
// after it included), text after the last CR is no line; the card runs
// from a line "BEGIN:" [blanks] "VCARD"... to the first line beginning
// "END", both included, or to the last line.
std::vector<std::string_view> CollectCard(const char* text, const char* end) {
    std::vector<std::string_view> lines;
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
    return lines;
}

// The value of a header field of the part, or empty.
HString HeaderValue(MimePart* record, const char* name) {
    ScopedMimeBuffer field;
    field.Reserve(256);
    if (!MimePartGetHeader(record, name, &field.b, nullptr)) return HString();
    return HString(field.text(), field.size());
}

void AppendLine(HString& out, const char* name, const char* value) {
    out += name;
    out += ':';
    out += value;
    out += "\r\n";
}

// name;ENCODING=QUOTED-PRINTABLE:<encoded value> when the value is set.
void AppendValue(HString& out, const char* name, const HString& value, ScopedMimeBuffer& encoded) {
    if (value.IsEmpty()) return;
    encoded.Reset();
    MimeEncodeQuotedPrintable(&encoded.b, value.GetText());
    out += name;
    out += ";ENCODING=QUOTED-PRINTABLE:";
    out.AppendChars(encoded.text(), encoded.size());
    out += "\r\n";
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
                      last.names[1] == tzname[1] && last.west == timezone &&
                      last.summer == daylight;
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

// "Last First", or the one that is set.
HString JoinPair(const HString& last, const HString& first) {
    if (!last.IsEmpty() && !first.IsEmpty()) return last + " " + first;
    return last.IsEmpty() ? first : last;
}

using Line = vcard_reference::ReferenceLine;

bool ReadSource(MimePart* record, std::vector<Line>& lines) {
    if (record == nullptr) return false;
    ScopedMimeBuffer body;
    // The decoded body is no longer than the raw one, as a rule.
    body.Reserve(record->length - record->headerLength + 16);
    if (!MimePartDecodeText(record, &body.b, 0) || body.b.length == 0) return false;

    const std::vector<std::string_view> card = CollectCard(body.text(), body.text() + body.size());
    if (card.empty()) return false;

    Encoding partEncoding = kNone;
    const HString transfer = HeaderValue(record, "Content-Transfer-Encoding:");
    if (Contains(transfer, "7bit")) {
        partEncoding = k7bit;
    } else if (Contains(transfer, "base64")) {
        partEncoding = kBase64;
    } else if (Contains(transfer, "quoted-printable")) {
        partEncoding = kQuotedPrintable;
    }
    const bool utf8 = Contains(HeaderValue(record, "Content-Type:"), "utf-8");

    lines.clear();
    lines.reserve(card.size());
    std::list<std::string> joined;
    ScopedMimeBuffer scratch(kValueGrowStep);
    for (const std::string_view raw : JoinSoftBreaks(card, partEncoding, joined)) {
        Line line;
        line.raw.AssignChars(raw.data(), static_cast<int32_t>(raw.size()));
        const char* start = raw.data();
        const char* colon = static_cast<const char*>(std::memchr(start, ':', raw.size()));
        if (colon != nullptr) {
            Encoding encoding = kNone;
            line.name = NormaliseName(start, colon, encoding);
            // The line end is CR LF, or CR alone; it is not part of the value.
            const char* lineEnd = start + raw.size();
            if (lineEnd > colon + 1 && lineEnd[-1] == '\n') --lineEnd;
            if (lineEnd > colon + 1 && lineEnd[-1] == '\r') --lineEnd;
            line.value = DecodeValue(colon, lineEnd, encoding, utf8, scratch);
        }
        lines.push_back(std::move(line));
    }
    return true;
}

void MapLines(const std::vector<Line>& lines, HString* values) {
    std::vector<Property> properties;
    properties.reserve(lines.size());
    for (const Line& line : lines) properties.push_back(PropertyOf(line.name));
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (properties[i] == kPropertyN) {
            values[kLastName] = Field(line.value, 0);
            values[kFirstName] = Field(line.value, 1);
            break;
        }
        if (properties[i] == kPropertyFN && values[kLastName].IsEmpty() &&
            values[kFirstName].IsEmpty()) {
            HSplitBySpace(line.value.GetText(), values[kLastName], values[kFirstName]);
        }
    }
    bool sortString = false, org = false, orgYomi = false, title = false, adr = false, note = false;
    bool telDone = false, faxDone = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const Property property = properties[i];
        const HString& name = line.name;
        const HString& value = line.value;
        if (!sortString && property == kPropertySortString) {
            sortString = true;
            HSplitBySpace(value.GetText(), values[kLastYomi], values[kFirstYomi]);
        } else if (!org && property == kPropertyOrg) {
            org = true;
            values[kCompanyName] = Field(value, 0);
            values[kPostName1] = Field(value, 1);
            values[kPostName2] = Field(value, 2);
        } else if (!orgYomi && property == kPropertyOrgYomi) {
            orgYomi = true;
            values[kCompanyYomi] = Field(value, 0);
        } else if (property == kPropertyEmail) {
            values[Contains(name, "work") ? kCompanyMail : kPersonalMail] = Field(value, 0);
        } else if (property == kPropertyTel) {
            const bool work = Contains(name, "work");
            const bool voice = Contains(name, "voice");
            const bool fax = Contains(name, "fax");
            if (!telDone && work && (voice || !fax)) {
                values[kCompanyTel] = Field(value, 0);
                telDone = voice;
            }
            if (!faxDone && fax && (work || !Contains(name, "home"))) {
                values[kCompanyFax] = Field(value, 0);
                faxDone = work;
            }
        } else if (!title && property == kPropertyTitle) {
            title = true;
            values[kTitle] = Field(value, 0);
        } else if (!adr && property == kPropertyAdr && Contains(name, "work")) {
            adr = true;
            values[kCompanyAddress] = Field(value, 4) + Field(value, 3) + Field(value, 2);
            values[kCompanyZip] = Field(value, 5);
        } else if (property == kPropertyURL) {
            values[Contains(name, "work") ? kCompanyURL : kPersonalURL] = Field(value, 0);
        } else if (!note && property == kPropertyNote) {
            note = true;
            values[kCompanyMemo] = Field(value, 0);
        }
    }
}

void Write(const HString* values, HString& out) {
    out.SetLength(0);
    AppendLine(out, "BEGIN", "VCARD");
    AppendLine(out, "VERSION", "2.1");
    AppendLine(out, "PRODID", "-//Brenla, Inc.//Brenla(R) Tamvik 7.0//JP");
    ScopedMimeBuffer scratch(kValueGrowStep);
    AppendValue(out, "FN", JoinPair(values[kLastName], values[kFirstName]), scratch);
    AppendValue(out, "SORT-STRING", JoinPair(values[kLastYomi], values[kFirstYomi]), scratch);
    AppendValue(out, "EMAIL", values[kPersonalMail], scratch);
    AppendValue(out, "ORG", values[kCompanyName], scratch);
    AppendValue(out, "X-VK-ORG-YOMI", values[kCompanyYomi], scratch);
    AppendValue(out, "EMAIL;WORK", values[kCompanyMail], scratch);
    AppendValue(out, "URL;WORK", values[kCompanyURL], scratch);
    AppendValue(out, "ADR;WORK", values[kCompanyAddress], scratch);
    AppendValue(out, "TEL;WORK;VOICE", values[kCompanyTel], scratch);
    AppendValue(out, "TEL;WORK;FAX", values[kCompanyFax], scratch);
    AppendValue(out, "NOTE", values[kCompanyMemo], scratch);

    // The offset east of UTC of the local zone at the program's current
    // time. The sign belongs to the whole offset: a zone behind UTC by less
    // than an hour is "-00:30", where signing the hours alone would write
    // the minutes as a huge unsigned number.
    const long offset = LocalOffset(static_cast<time_t>(HGetCurrentTime()));
    const unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
    // "%s:%c%02lu:%02lu%s" of "TZ", the sign, hours, minutes and CR LF.
    const unsigned long hours = magnitude / 3600;
    const unsigned long minutes = (magnitude % 3600) / 60;
    std::string zone = "TZ:";
    zone += offset < 0 ? '-' : '+';
    if (hours < 10) zone += '0';
    zone += std::to_string(hours);
    zone += ':';
    if (minutes < 10) zone += '0';
    zone += std::to_string(minutes);
    zone += "\r\n";
    out.AppendChars(zone.data(), static_cast<int32_t>(zone.size()));
    AppendLine(out, "END", "VCARD");
}

}  // namespace

namespace vcard_reference {

bool ReferenceRead(MimePart* record, std::vector<ReferenceLine>& lines, HString* values) {
    if (!ReadSource(record, lines)) {
        lines.clear();
        return false;
    }
    MapLines(lines, values);
    return true;
}

void ReferenceWrite(const HString* values, HString& out) { Write(values, out); }

}  // namespace vcard_reference
