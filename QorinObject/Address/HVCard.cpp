#include "QorinObject/Address/HVCard.h"

#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QorinObject/Mail/HMailCore.h"
#include "VESKTools/HCharset.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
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

// The property matches when the name begins with it and ':' or ';' follows.
bool IsProperty(const HString& name, const char* property) {
    const int32_t n = static_cast<int32_t>(std::strlen(property));
    if (name.GetLength() <= n || MimeStrCaseCmp(name.GetText(), property, n) != 0) return false;
    return name.GetAt(n) == ':' || name.GetAt(n) == ';';
}

// The normalised name of the text before the first colon (colon included)
// and the line's own encoding.
HString NormaliseName(const char* text, const char* colon, Encoding& encoding) {
    std::string name;
    const char* end = colon + 1;
    for (const char* p = text; p < end;) {
        if (StartsNoCase(p, end, "encoding=")) {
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
                                             std::deque<std::string>& joined) {
    std::vector<std::string_view> out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        LineMarks marks;
        marks.Scan(line.data(), line.size());
        std::string* owned = nullptr;  // the joined text, once there is one
        while (i + 1 < lines.size() && line.size() > 2 && line[line.size() - 3] == '=' &&
               (marks.quotedPrintable ||
                (partEncoding == kQuotedPrintable && !marks.sevenBit && !marks.base64))) {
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

// "Last First", or the one that is set.
HString JoinPair(const HString& last, const HString& first) {
    if (!last.IsEmpty() && !first.IsEmpty()) return last + " " + first;
    return last.IsEmpty() ? first : last;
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

const HValue& HVCard::GetValue(const char* name) {
    for (int32_t i = 0; i < kValueCount; ++i) {
        if (HStrCmpNoCase(name, kValueNames[i]) == 0) {
            HObject::SharedResult.SetString(m_values[i]);
            return HObject::SharedResult;
        }
    }
    return HValue::Empty;
}

void HVCard::SetValue(const char* name, const HValue& value) {
    for (int32_t i = 0; i < kValueCount; ++i) {
        if (HStrCmpNoCase(name, kValueNames[i]) == 0) {
            m_values[i] = value.GetText();
            return;
        }
    }
}

void HVCard::SetSource(HMailCore* source) {
    m_source = source;
    m_parsed = 0;
    m_lines.clear();
}

int32_t HVCard::Read() {
    if (m_parsed != 0) return 1;
    if (m_source == nullptr) return 0;
    if (!ReadSource()) {
        m_lines.clear();
        return 0;
    }
    MapLines();
    m_parsed = 1;
    return 1;
}

bool HVCard::ReadSource() {
    MimePart* record = m_source->GetSource();
    if (record == nullptr) return false;
    ScopedMimeBuffer body;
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

    m_lines.clear();
    m_lines.reserve(card.size());
    std::deque<std::string> joined;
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
        m_lines.push_back(std::move(line));
    }
    return true;
}

void HVCard::MapLines() {
    for (const Line& line : m_lines) {
        if (IsProperty(line.name, "N")) {
            m_values[kLastName] = Field(line.value, 0);
            m_values[kFirstName] = Field(line.value, 1);
            break;
        }
        if (IsProperty(line.name, "FN") && m_values[kLastName].IsEmpty() &&
            m_values[kFirstName].IsEmpty()) {
            HSplitBySpace(line.value.GetText(), m_values[kLastName], m_values[kFirstName]);
        }
    }
    bool sortString = false, org = false, orgYomi = false, title = false, adr = false, note = false;
    bool telDone = false, faxDone = false;
    for (const Line& line : m_lines) {
        const HString& name = line.name;
        const HString& value = line.value;
        if (!sortString && IsProperty(name, "SORT-STRING")) {
            sortString = true;
            HSplitBySpace(value.GetText(), m_values[kLastYomi], m_values[kFirstYomi]);
        } else if (!org && IsProperty(name, "ORG")) {
            org = true;
            m_values[kCompanyName] = Field(value, 0);
            m_values[kPostName1] = Field(value, 1);
            m_values[kPostName2] = Field(value, 2);
        } else if (!orgYomi && IsProperty(name, "X-VK-ORG-YOMI")) {
            orgYomi = true;
            m_values[kCompanyYomi] = Field(value, 0);
        } else if (IsProperty(name, "EMAIL")) {
            m_values[Contains(name, "work") ? kCompanyMail : kPersonalMail] = Field(value, 0);
        } else if (IsProperty(name, "TEL")) {
            const bool work = Contains(name, "work");
            const bool voice = Contains(name, "voice");
            const bool fax = Contains(name, "fax");
            if (!telDone && work && (voice || !fax)) {
                m_values[kCompanyTel] = Field(value, 0);
                telDone = voice;
            }
            if (!faxDone && fax && (work || !Contains(name, "home"))) {
                m_values[kCompanyFax] = Field(value, 0);
                faxDone = work;
            }
        } else if (!title && IsProperty(name, "TITLE")) {
            title = true;
            m_values[kTitle] = Field(value, 0);
        } else if (!adr && IsProperty(name, "ADR") && Contains(name, "work")) {
            adr = true;
            m_values[kCompanyAddress] = Field(value, 4) + Field(value, 3) + Field(value, 2);
            m_values[kCompanyZip] = Field(value, 5);
        } else if (IsProperty(name, "URL")) {
            m_values[Contains(name, "work") ? kCompanyURL : kPersonalURL] = Field(value, 0);
        } else if (!note && IsProperty(name, "NOTE")) {
            note = true;
            m_values[kCompanyMemo] = Field(value, 0);
        }
    }
}

int32_t HVCard::Write(HString& out) {
    out.SetLength(0);
    AppendLine(out, "BEGIN", "VCARD");
    AppendLine(out, "VERSION", "2.1");
    AppendLine(out, "PRODID", "-//Brenla, Inc.//Brenla(R) Tamvik 7.0//JP");
    ScopedMimeBuffer scratch(kValueGrowStep);
    AppendValue(out, "FN", JoinPair(m_values[kLastName], m_values[kFirstName]), scratch);
    AppendValue(out, "SORT-STRING", JoinPair(m_values[kLastYomi], m_values[kFirstYomi]), scratch);
    AppendValue(out, "EMAIL", m_values[kPersonalMail], scratch);
    AppendValue(out, "ORG", m_values[kCompanyName], scratch);
    AppendValue(out, "X-VK-ORG-YOMI", m_values[kCompanyYomi], scratch);
    AppendValue(out, "EMAIL;WORK", m_values[kCompanyMail], scratch);
    AppendValue(out, "URL;WORK", m_values[kCompanyURL], scratch);
    AppendValue(out, "ADR;WORK", m_values[kCompanyAddress], scratch);
    AppendValue(out, "TEL;WORK;VOICE", m_values[kCompanyTel], scratch);
    AppendValue(out, "TEL;WORK;FAX", m_values[kCompanyFax], scratch);
    AppendValue(out, "NOTE", m_values[kCompanyMemo], scratch);

    // The offset east of UTC of the local zone at the program's current
    // time. The sign belongs to the whole offset: a zone behind UTC by less
    // than an hour is "-00:30", where signing the hours alone would write
    // the minutes as a huge unsigned number.
    const time_t now = static_cast<time_t>(HGetCurrentTime());
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
    const unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
    HString zone;
    zone.Format("%s:%c%02lu:%02lu%s", "TZ", offset < 0 ? '-' : '+', magnitude / 3600,
                (magnitude % 3600) / 60, "\r\n");
    out += zone;
    AppendLine(out, "END", "VCARD");
    return 1;
}

void HVCard::EscapeLineBreaks(HString& text) { text.Replace("\r\n", 2, "\\n", 2); }
