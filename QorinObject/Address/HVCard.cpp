#include "QorinObject/Address/HVCard.h"

#include <cstring>
#include <ctime>

#include "QorinObject/Mail/HMailCore.h"
#include "VESKTools/HCharset.h"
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

struct ScopedMimeBuffer {
    MimeBuffer b;
    ScopedMimeBuffer() { MimeBufferInit(&b); }
    ~ScopedMimeBuffer() { MimeBufferFree(&b); }
    ScopedMimeBuffer(const ScopedMimeBuffer&) = delete;
    ScopedMimeBuffer& operator=(const ScopedMimeBuffer&) = delete;
    const char* text() const {
        return b.data != nullptr ? reinterpret_cast<const char*>(b.data) : "";
    }
    int32_t size() const { return static_cast<int32_t>(b.length); }
};

bool Contains(const HString& text, const char* pattern) {
    return MimeStrCaseStr(text.GetText(), pattern) != nullptr;
}

bool StartsNoCase(const char* p, const char* end, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n &&
           MimeStrCaseCmp(p, prefix, static_cast<int32_t>(n)) == 0;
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
    HString name;
    const char* end = colon + 1;
    for (const char* p = text; p < end;) {
        if (StartsNoCase(p, end, "ENCODING=")) {
            p += 9;
        } else if (StartsNoCase(p, end, "7bit") || StartsNoCase(p, end, "QUOTED-PRINTABLE")) {
            encoding = (*p == '7') ? k7bit : kQuotedPrintable;
            p += *p == '7' ? 4 : 16;
            while (p < end && *p == ';') ++p;
        } else if (StartsNoCase(p, end, "BASE64")) {
            encoding = kBase64;
            p += 6;
        } else if (StartsNoCase(p, end, "TYPE=")) {
            p += 5;
        } else {
            name += *p == ',' ? ';' : *p;
            ++p;
        }
    }
    return name;
}

// The value after the colon, without the line end, decoded.
HString DecodeValue(const char* colon, const char* lineEnd, Encoding encoding, bool utf8) {
    const char* p = colon + 1;
    while (p < lineEnd && (*p == ' ' || *p == '\t')) ++p;
    if (p >= lineEnd) return HString();
    ScopedMimeBuffer decoded;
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

void AppendLine(HString& out, const char* name, const char* value) {
    out += name;
    out += ':';
    out += value;
    out += "\r\n";
}

// name;ENCODING=QUOTED-PRINTABLE:<encoded value> when the value is set.
void AppendValue(HString& out, const char* name, const HString& value) {
    if (value.IsEmpty()) return;
    ScopedMimeBuffer encoded;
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

HVCard::HVCard(HMailCore* source) : m_source(source) { Load(); }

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

bool HVCard::Load() {
    if (m_parsed != 0) return true;
    if (m_source == nullptr) return false;
    if (!ReadSource()) {
        m_lines.clear();
        return false;
    }
    MapLines();
    m_parsed = 1;
    return true;
}

bool HVCard::ReadSource() {
    MimePart* record = m_source->GetSource();
    if (record == nullptr) return false;
    ScopedMimeBuffer body;
    if (!MimePartDecodeText(record, &body.b, 0) || body.b.length == 0) return false;

    // Lines end at each CR (kept, with the LF after it); text after the last
    // CR is not a line. The first card runs from "BEGIN:" VCARD to "END".
    const char* text = body.text();
    const char* end = text + body.size();
    std::vector<HString> lines;
    bool inCard = false;
    for (const char* p = text; p < end;) {
        const char* cr =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (cr == nullptr) break;
        const char* next = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
        if (!inCard && StartsNoCase(p, next, "BEGIN:")) {
            const char* q = p + 6;
            while (q < next && (*q == ' ' || *q == '\t')) ++q;
            inCard = StartsNoCase(q, next, "VCARD");
        }
        if (inCard) {
            lines.emplace_back(p, static_cast<int32_t>(next - p));
            if (lines.size() > 1 && StartsNoCase(p, next, "END")) break;
        }
        p = next;
    }
    if (lines.empty()) return false;

    Encoding partEncoding = kNone;
    bool utf8 = false;
    {
        ScopedMimeBuffer field;
        if (MimePartGetHeader(record, "Content-Transfer-Encoding:", &field.b, nullptr)) {
            MimeBufferTerminate(&field.b);
            const HString value(field.text());
            if (Contains(value, "7bit")) {
                partEncoding = k7bit;
            } else if (Contains(value, "base64")) {
                partEncoding = kBase64;
            } else if (Contains(value, "quoted-printable")) {
                partEncoding = kQuotedPrintable;
            }
        }
        MimeBufferClear(&field.b);
        if (MimePartGetHeader(record, "Content-Type:", &field.b, nullptr)) {
            MimeBufferTerminate(&field.b);
            utf8 = Contains(HString(field.text()), "UTF-8");
        }
    }

    // Quoted-printable soft breaks join a line with the next. Lines before
    // the joined one are unchanged, so going on from it gives what starting
    // again from the first line would.
    for (size_t i = 0; i + 1 < lines.size();) {
        HString& line = lines[i];
        const bool candidate =
            line.GetLength() > 2 && (Contains(line, "QUOTED-PRINTABLE") ||
                                     (partEncoding == kQuotedPrintable && !Contains(line, "7bit") &&
                                      !Contains(line, "BASE64")));
        if (candidate && line.GetAt(line.GetLength() - 3) == '=') {
            line.Truncate(line.GetLength() - 3);
            line += lines[i + 1];
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i + 1));
            continue;
        }
        ++i;
    }

    for (const HString& raw : lines) {
        Line line;
        line.raw = raw;
        const char* start = raw.GetText();
        const char* colon = static_cast<const char*>(std::memchr(start, ':', raw.GetLength()));
        if (raw.IsEmpty() || colon == nullptr) {
            m_lines.push_back(line);
            continue;
        }
        Encoding encoding = kNone;
        line.name = NormaliseName(start, colon, encoding);
        const char* lineEnd = start + raw.GetLength();
        while (lineEnd > colon + 1 && (lineEnd[-1] == '\r' || lineEnd[-1] == '\n')) --lineEnd;
        line.value = DecodeValue(colon, lineEnd, encoding, utf8);
        m_lines.push_back(line);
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
            m_values[Contains(name, "WORK") ? kCompanyMail : kPersonalMail] = Field(value, 0);
        } else if (IsProperty(name, "TEL")) {
            const bool work = Contains(name, "WORK");
            const bool voice = Contains(name, "VOICE");
            const bool fax = Contains(name, "FAX");
            if (!telDone && work && (voice || !fax)) {
                m_values[kCompanyTel] = Field(value, 0);
                telDone = voice;
            }
            if (!faxDone && fax && (work || !Contains(name, "HOME"))) {
                m_values[kCompanyFax] = Field(value, 0);
                faxDone = work;
            }
        } else if (!title && IsProperty(name, "TITLE")) {
            title = true;
            m_values[kTitle] = Field(value, 0);
        } else if (!adr && IsProperty(name, "ADR") && Contains(name, "WORK")) {
            adr = true;
            m_values[kCompanyAddress] = Field(value, 4) + Field(value, 3) + Field(value, 2);
            m_values[kCompanyZip] = Field(value, 5);
        } else if (IsProperty(name, "URL")) {
            m_values[Contains(name, "WORK") ? kCompanyURL : kPersonalURL] = Field(value, 0);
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
    AppendValue(out, "FN", JoinPair(m_values[kLastName], m_values[kFirstName]));
    AppendValue(out, "SORT-STRING", JoinPair(m_values[kLastYomi], m_values[kFirstYomi]));
    AppendValue(out, "EMAIL", m_values[kPersonalMail]);
    AppendValue(out, "ORG", m_values[kCompanyName]);
    AppendValue(out, "X-VK-ORG-YOMI", m_values[kCompanyYomi]);
    AppendValue(out, "EMAIL;WORK", m_values[kCompanyMail]);
    AppendValue(out, "URL;WORK", m_values[kCompanyURL]);
    AppendValue(out, "ADR;WORK", m_values[kCompanyAddress]);
    AppendValue(out, "TEL;WORK;VOICE", m_values[kCompanyTel]);
    AppendValue(out, "TEL;WORK;FAX", m_values[kCompanyFax]);
    AppendValue(out, "NOTE", m_values[kCompanyMemo]);

    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    HString zone;
    // The sign belongs to the whole offset, so that a zone behind UTC by
    // less than an hour is not written as "+00:-30".
    zone.Format("TZ:%c%02ld:%02ld\r\n", offset < 0 ? '-' : '+', magnitude / 3600,
                (magnitude % 3600) / 60);
    out += zone;
    AppendLine(out, "END", "VCARD");
    return 1;
}

void HVCard::EscapeLineBreaks(HString& text) { text.Replace("\r\n", 2, "\\n", 2); }
