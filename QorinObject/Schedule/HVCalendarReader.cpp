/*
 * Reads one calendar event out of a mail part and hands it over as an HVCalendarRecord. Open
 * settles which part is read and who may read it, Parse decodes its body, and ParseText takes the
 * text through fixed stages: cut into lines, join soft breaks, split into name, parameters and
 * value, then map to the event's fields. The stages work on one shared property list, so their
 * order matters. ExportRecord answers 1 only after both a successful Open and a successful parse,
 * and the record it fills borrows the attendee names from the reader.
 */
#include "QorinObject/Schedule/HVCalendarReader.h"

#include <cstdlib>
#include <cstring>

#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailParts.h"
#include "VESKTools/HServerException.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

// A mail buffer freed with its scope.
struct ScopedBuffer {
    MimeBuffer b;
    ScopedBuffer() { MimeBufferInit(&b); }
    ~ScopedBuffer() { MimeBufferFree(&b); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    const char* data() const { return reinterpret_cast<const char*>(b.data); }
    // A buffer without data counts as size 0, whatever its length field says, so callers can test
    // the size alone.
    int32_t size() const { return b.data == nullptr ? 0 : static_cast<int32_t>(b.length); }
};

// The length is checked first, so the text may be a slice of the mail body with no terminator of
// its own.
bool StartsNoCase(const char* text, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && HStrNCmpNoCase(text, prefix, static_cast<int>(n)) == 0;
}

bool StartsNoCase(const HString& text, const char* prefix) {
    return StartsNoCase(text.GetText(), static_cast<size_t>(text.GetLength()), prefix);
}

// "BEGIN:" or "END:", blanks and tabs, then "VCALENDAR" (case ignored).
bool IsCalendarMark(const char* line, size_t length, const char* mark) {
    if (!StartsNoCase(line, length, mark)) return false;
    size_t p = std::strlen(mark);
    while (p < length && (line[p] == ' ' || line[p] == '\t')) ++p;
    // The line still carries its line end here, so only its beginning can be compared.
    return StartsNoCase(line + p, length - p, vcal::kCalendar);
}

// The bytes of the line end the line finishes with: CR LF, CR or LF.
int32_t LineEndLength(const HString& line) {
    const int32_t n = line.GetLength();
    // The pair is tested before the single characters; otherwise "abc" with CR LF would answer 1
    // and leave the CR in the value.
    if (n >= 2 && line.GetAt(n - 2) == '\r' && line.GetAt(n - 1) == '\n') return 2;
    if (n >= 1 && (line.GetAt(n - 1) == '\r' || line.GetAt(n - 1) == '\n')) return 1;
    return 0;
}

// Compares beginnings only: when ENCODING is the last parameter, SplitLine leaves the colon in its
// value, as in "QUOTED-PRINTABLE:".
HVCalendarReader::Encoding EncodingOfValue(const HString& value) {
    if (StartsNoCase(value, vcal::k7bit)) return HVCalendarReader::kEncoding7bit;
    if (StartsNoCase(value, vcal::kBase64)) return HVCalendarReader::kEncodingBase64;
    if (StartsNoCase(value, vcal::kQuotedPrintable)) return HVCalendarReader::kEncodingQP;
    return HVCalendarReader::kEncodingNone;
}

// Which of the texts that decide soft-break joining a line contains. The
// joined line is scanned only where it grew (with an overlap as long as the
// longest text), so joining stays linear in the line's length.
struct JoinMarks {
    bool sevenBit = false;
    bool base64 = false;
    bool quotedPrintable = false;

    // Flags are only ever set, so scanning just the grown end of a line adds to what earlier scans
    // found.
    void Scan(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const char* p = text + i;
            const size_t left = length - i;
            sevenBit = sevenBit || StartsNoCase(p, left, vcal::k7bit);
            base64 = base64 || StartsNoCase(p, left, vcal::kBase64);
            quotedPrintable = quotedPrintable || StartsNoCase(p, left, vcal::kQuotedPrintable);
        }
    }
    // A line naming quoted-printable itself always qualifies. In a quoted-printable part a line
    // naming no encoding does too, while one holding "7bit" or "base64" does not.
    bool IsCandidate(bool partQP) const {
        return quotedPrintable || (partQP && !sevenBit && !base64);
    }
};
// One character less than the longest mark: sizeof counts 16 letters and the terminator, so 17 - 2
// = 15. A mark split by a soft break has at most 15 characters before the joint.
constexpr size_t kMarkOverlap = sizeof(vcal::kQuotedPrintable) - 2;

// A decimal integer as the loop code: optional sign and digits, anything
// after them ignored, saturated to 32 bits; no digits read as 0.
int32_t ReadInteger(const HString& text) {
    const char* p = text.GetText();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Holds the value one above INT32_MAX, so further digits cannot overflow the 64 bits and
        // the negative limit stays reachable: "-99999999999" ends as -2147483648, while the same
        // digits without a sign are cut to 2147483647 below.
        if (value > INT32_MAX) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// "" gives one ", any other double quote is dropped.
HString Unquote(const HString& text) {
    // Undoes the doubling the writer applies to names: "A ""B""" within its outer quotes comes
    // back as A "B". A pair is consumed as a whole, so its second quote is not looked at again.
    HString out;
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    while (p < end) {
        if (*p == '"') {
            if (p + 1 < end && p[1] == '"') {
                out += '"';
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        out += *p++;
    }
    return out;
}

// A process without a server object counts as a command line run, and Open then makes no login
// check.
bool IsCommandLine() {
    HServer* server = HServerContext::Instance().GetServer();
    return server == nullptr || server->IsCommandLine();
}

}  // namespace

HVCalendarReader::HVCalendarReader() = default;

// Open's result is dropped here: a zero user ID just leaves the reader without a part, while the
// other refusals leave the constructor as HServerException 501.
HVCalendarReader::HVCalendarReader(uint32_t userID, HMail* mail, int32_t partIndex) {
    Open(userID, mail, partIndex);
}

HVCalendarReader::~HVCalendarReader() = default;

int32_t HVCalendarReader::Open(uint32_t userID, HMail* mail, int32_t partIndex) {
    // A zero user is answered with 0 before any state changes; every other refusal in this method
    // throws.
    if (userID == 0) return 0;
    // The user decides whose personal data the mail is read from: only the
    // user himself, or an administrator, may name it.
    if (!IsCommandLine()) {
        HGeneralSystem* system = GetGeneralSystem();
        HTarget* login = system == nullptr ? nullptr : system->GetLoginUser();
        const uint32_t loginID = login == nullptr ? 0 : login->GetOID();
        // Without a general system the login ID is 0, so the first test already refuses and the
        // null pointer is not reached by the administrator test.
        if (loginID == 0 || (loginID != userID && !system->IsAdministrator())) {
            HTHROW(HServerException, 501);
        }
    }
    // Reset before the part is looked up, so that a throw further down leaves the reader closed
    // instead of still holding the part of an earlier Open.
    m_opened = 0;
    m_parsed = 0;
    m_part = nullptr;
    m_userID = userID;
    m_mail = mail;
    if (mail == nullptr) HTHROW(HServerException, 501);
    HString key;
    key.Format("%d", static_cast<int>(userID));
    mail->SetSourceLocation("Personal", key.GetText());
    auto* parts = static_cast<HCollection*>(mail->QueryType(HTYPE_COLLECTION));
    HObject* found = parts == nullptr ? nullptr : parts->Lookup(static_cast<uint32_t>(partIndex));
    auto* part = dynamic_cast<HMailPart*>(found);
    // The cast for the lookup turns a negative index into a large unsigned one, hence the separate
    // test. The null test covers both a missing object and one that is not a mail part.
    if (partIndex < 0 || part == nullptr) HTHROW(HServerException, 501);
    part->ParseContentType();
    if (HStrCmpNoCase(part->GetMIMEType().GetText(), vcal::kPartType) != 0) {
        HTHROW(HServerException, 501);
    }
    // Set only once the type has been accepted as "text/calendar", so Parse never meets a part of
    // another type.
    m_part = part;
    m_opened = 1;
    return 1;
}

// Also frees the name strings that records exported earlier point to; such a record's members must
// not be used after this.
void HVCalendarReader::Clear() {
    m_parsed = 0;
    m_properties.clear();
    m_names.clear();
    for (HValue* v : {&m_loopCode, &m_loopEnd, &m_start, &m_end, &m_eventWord, &m_summary,
                      &m_description, &m_class}) {
        v->SetEmpty();
    }
}

int32_t HVCalendarReader::Parse() {
    // Dropped first, so that each early return below also stops ExportRecord from giving out the
    // result of an earlier parse.
    m_parsed = 0;
    if (m_part == nullptr) return 0;
    MimePart* record = m_part->GetSource();
    if (record == nullptr) return 0;
    ScopedBuffer body;
    if (MimePartDecodeText(record, &body.b, 1) == 0 || body.size() == 0) return 0;
    // The part decoding drops the body's final line break, and a line
    // without its line end is not read: put it back, or a text without
    // "END:VCALENDAR" would lose its last line.
    if (record->lineBreakCut != 0 && MimeBufferAppend(&body.b, "\r\n", 2) == 0) return 0;
    // The body is already decoded at this point. The transfer encoding is passed on only because
    // JoinSoftBreaks treats lines of a quoted-printable part differently; the other values have
    // the same effect there as none.
    Encoding encoding = kEncodingNone;
    ScopedBuffer header;
    if (MimePartFindHeader(record, vcal::kTransferEncoding, &header.b, nullptr) != 0) {
        // The search below works on a terminated string, which the header buffer is made into
        // here.
        MimeBufferTerminate(&header.b);
        const char* value = header.data() != nullptr ? header.data() : "";
        if (MimeStrCaseStr(value, vcal::kTransfer7bit) != nullptr) {
            encoding = kEncoding7bit;
        } else if (MimeStrCaseStr(value, vcal::kTransferBase64) != nullptr) {
            encoding = kEncodingBase64;
        } else if (MimeStrCaseStr(value, vcal::kTransferQuotedPrintable) != nullptr) {
            encoding = kEncodingQP;
        }
    }
    return ParseText(body.data(), body.size(), encoding);
}

int32_t HVCalendarReader::ParseText(const char* text, int32_t length, Encoding partEncoding) {
    Clear();
    if (text == nullptr || length <= 0) return 0;
    // All or nothing: text without a calendar block, a line over the limit or too many lines
    // clears everything read so far. Soft breaks are joined before the lines are split, since an
    // encoded value may run over several lines and has to be decoded in one piece.
    if (!CutLines(text, length) || m_properties.empty() || !JoinSoftBreaks(partEncoding)) {
        Clear();
        return 0;
    }
    for (HVCalendarProperty& property : m_properties) SplitLine(property);
    CollectAttendeeNames();
    m_parsed = 1;
    MapProperties();
    return 1;
}

// Keeps the lines of the first calendar block, line ends included, from its BEGIN to its END mark.
// Text before the block is skipped and text after it is not looked at. A block whose END mark is
// missing is accepted with the complete lines it has.
bool HVCalendarReader::CutLines(const char* text, int32_t length) {
    bool inBlock = false;
    int32_t start = 0;
    while (start < length) {
        // A line runs to CR LF, a lone LF or a lone CR, inclusive; text after
        // the last line end is not read. Mail gateways and editors turn CR LF
        // into LF, so LF alone ends a line as well.
        int32_t end = start;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        if (end == length) break;
        end += (text[end] == '\r' && end + 1 < length && text[end + 1] == '\n') ? 2 : 1;
        const char* line = text + start;
        const size_t size = static_cast<size_t>(end - start);
        start = end;
        if (!inBlock) {
            if (!IsCalendarMark(line, size, vcal::kBeginColon)) continue;
            inBlock = true;
        }
        // The limits apply inside the block only. The size includes the line end, and with 1000
        // lines stored the next one fails the whole text.
        if (size > static_cast<size_t>(kVCalendarLineMax) ||
            m_properties.size() >= static_cast<size_t>(kVCalendarPropertyMax)) {
            return false;
        }
        HVCalendarProperty& property = m_properties.emplace_back();
        property.raw.AssignChars(line, static_cast<int>(size));
        // Tested after storing, so the END line becomes a property too; MapProperties knows no
        // such name and passes over it.
        if (IsCalendarMark(line, size, vcal::kEndColon)) break;
    }
    return true;
}

bool HVCalendarReader::JoinSoftBreaks(Encoding partEncoding) {
    // A candidate line whose last character before its line end is "=" is
    // joined with the whole following line, as often as that holds; then
    // the next line is looked at. (Going back to the first line after each
    // join, as a plain reading of the rule would, finds the same lines.)
    const bool partQP = partEncoding == kEncodingQP;
    std::vector<HVCalendarProperty> joined;
    joined.reserve(m_properties.size());
    for (size_t i = 0; i < m_properties.size(); ++i) {
        HString line = m_properties[i].raw;
        JoinMarks marks;
        marks.Scan(line.GetText(), static_cast<size_t>(line.GetLength()));
        while (i + 1 < m_properties.size() && line.GetLength() > 2 &&
               marks.IsCandidate(partQP)) {
            const int32_t end = LineEndLength(line);
            const int32_t body = line.GetLength() - end;
            // Example: a quoted-printable line ending in "ab=" and CR LF, followed by "cd" and CR
            // LF, becomes one line ending in "abcd" and CR LF. The joined line keeps the line end
            // of the last piece, so the loop can test it again.
            if (body < 1 || line.GetAt(body - 1) != '=') break;
            // Moving the index here consumes the following line, so it does not appear as a
            // property of its own.
            const HString& next = m_properties[++i].raw;
            // Checked before the text is appended, so a chain of soft breaks cannot grow a line
            // past the limit that CutLines set for single lines.
            if (body - 1 + next.GetLength() > kVCalendarLineMax) return false;
            line.Truncate(body - 1);
            // Steps back over the joint: a line of 40 characters is scanned again from 25, which
            // finds a mark whose halves stood on two lines.
            const size_t from = static_cast<size_t>(line.GetLength()) > kMarkOverlap
                                    ? static_cast<size_t>(line.GetLength()) - kMarkOverlap
                                    : 0;
            line += next;
            marks.Scan(line.GetText() + from, static_cast<size_t>(line.GetLength()) - from);
        }
        joined.emplace_back().raw = line;
    }
    m_properties = std::move(joined);
    return true;
}

void HVCalendarReader::SplitLine(HVCalendarProperty& property) {
    const HString& raw = property.raw;
    const char* text = raw.GetText();
    const int32_t length = raw.GetLength();
    const int32_t colon = raw.FindChar(':');
    // A line without a colon keeps an empty name and value, and so matches nothing in the later
    // stages.
    if (length == 0 || colon < 0) return;
    // The head: up to and including the first colon.
    const int32_t semicolon = raw.FindChar(';');
    // A semicolon after the first colon belongs to the value, as in "SUMMARY:a;b".
    const bool hasParameters = semicolon >= 0 && semicolon < colon;
    // Without parameters the name keeps its colon: "DTSTART:20240131T090000" gives "DTSTART:", but
    // "DTSTART;VALUE=DATE:20240131" gives "DTSTART" and a parameter value "DATE:". Later
    // comparisons therefore look at beginnings; a change here must be carried through to them.
    property.name.AssignChars(text, hasParameters ? semicolon : colon + 1);
    Encoding encoding = kEncodingNone;
    if (hasParameters) {
        int32_t p = semicolon + 1;
        while (p <= colon) {
            int32_t next = p;
            while (next <= colon && text[next] != ';') ++next;
            // The segment runs to the next ";" or to the end of the head,
            // the colon included.
            const int32_t segmentEnd = next <= colon ? next : colon + 1;
            HVCalendarParameter& parameter = property.parameters.emplace_back();
            int32_t equals = p;
            while (equals < segmentEnd && text[equals] != '=') ++equals;
            parameter.name.AssignChars(text + p, equals - p);
            if (equals < segmentEnd) {
                parameter.value.AssignChars(text + equals + 1, segmentEnd - equals - 1);
            }
            // When several ENCODING parameters are present, the last one decides.
            if (StartsNoCase(parameter.name, vcal::kEncodingName)) {
                encoding = EncodingOfValue(parameter.value);
            }
            p = next + 1;
        }
    }
    int32_t v = colon + 1;
    while (v < length && (text[v] == ' ' || text[v] == '\t')) ++v;
    if (v >= length) return;
    // The line end counts as something after the colon, so "SUMMARY:" with a line end has a value,
    // though an empty one; only a line that stops at the colon or at blanks after it has none.
    property.hasValue = true;
    // For "CLASS:PUBLIC" with CR LF this is 14 - 6 - 2 = 6.
    const int32_t valueLength = length - v - LineEndLength(raw);
    if (valueLength <= 0) return;
    const char* value = text + v;
    ScopedBuffer decoded;
    if (encoding == kEncodingQP) {
        MimeDecodeQuotedPrintable(&decoded.b, value, valueLength);
    } else if (encoding == kEncodingBase64) {
        MimeDecodeBase64(&decoded.b, value, valueLength);
    }
    const char* bytes = value;
    int32_t size = valueLength;
    if (encoding == kEncodingQP || encoding == kEncodingBase64) {
        // A decoder that produced nothing leaves a null pointer; the empty text stands in for it,
        // so the search below gets a valid address.
        bytes = decoded.data() != nullptr ? decoded.data() : "";
        size = decoded.size();
    }
    // Cut at the first NUL, so that the stored length agrees with what readers of the value as a
    // terminated string see.
    const void* nul = std::memchr(bytes, '\0', static_cast<size_t>(size));
    if (nul != nullptr) size = static_cast<int32_t>(static_cast<const char*>(nul) - bytes);
    property.value.AssignChars(bytes, size);
}

void HVCalendarReader::CollectAttendeeNames() {
    m_names.clear();
    for (const HVCalendarProperty& property : m_properties) {
        // A whole comparison is enough here: an attendee line without parameters still has the
        // colon in its name and fails, but it could not carry a CN anyway.
        if (HStrCmpNoCase(property.name.GetText(), vcal::kAttendee) != 0) continue;
        HString name;
        for (const HVCalendarParameter& parameter : property.parameters) {
            if (HStrCmpNoCase(parameter.name.GetText(), vcal::kCommonName) == 0) {
                name = Unquote(parameter.value);
                break;
            }
        }
        // An attendee without a CN adds an empty name, which ExportRecord leaves out.
        m_names.push_back(name);
    }
}

// Starts from empty fields and goes through the lines in order, so of two lines with the same name
// the later one wins. A date that cannot be read changes nothing and leaves the earlier value or
// the empty one.
void HVCalendarReader::MapProperties() {
    for (HValue* v : {&m_loopCode, &m_loopEnd, &m_start, &m_end, &m_eventWord, &m_summary,
                      &m_description, &m_class}) {
        v->SetEmpty();
    }
    for (const HVCalendarProperty& property : m_properties) {
        const HString& name = property.name;
        const HString& value = property.value;
        HDateTime dateTime;
        if (StartsNoCase(name, vcal::kLoopStart)) {
            // A present line with an empty value reads as code 0, the daily repetition, which
            // differs from a missing line: that leaves the code empty and the event without
            // repetition.
            m_loopCode.SetInt(ReadInteger(value));
        } else if (StartsNoCase(name, vcal::kLoopEnd)) {
            // The writer's form passes as it is: "20240131T000000" and its trailing space make 16
            // characters, a length the parser accepts.
            if (ParseVCalendarDateTime(value.GetText(), dateTime, 0)) {
                m_loopEnd.SetDateTime(dateTime);
            }
        } else if (StartsNoCase(name, vcal::kStart) || StartsNoCase(name, vcal::kEndTime)) {
            int32_t dateOnly = 0;
            for (const HVCalendarParameter& parameter : property.parameters) {
                // The parameter value may still end with the colon of the head, so its beginning
                // is compared.
                if (StartsNoCase(parameter.name, vcal::kValue) &&
                    StartsNoCase(parameter.value, vcal::kDate)) {
                    dateOnly = 1;
                }
            }
            if (ParseVCalendarDateTime(value.GetText(), dateTime, dateOnly)) {
                (StartsNoCase(name, vcal::kStart) ? m_start : m_end).SetDateTime(dateTime);
            }
        } else if (StartsNoCase(name, vcal::kEventWord)) {
            m_eventWord.SetChars(value.GetText(), value.GetLength());
        } else if (StartsNoCase(name, vcal::kSummary)) {
            m_summary.SetChars(value.GetText(), value.GetLength());
        } else if (StartsNoCase(name, vcal::kDescription)) {
            m_description.SetChars(value.GetText(), value.GetLength());
        } else if (StartsNoCase(name, vcal::kClass)) {
            m_class.SetChars(value.GetText(), value.GetLength());
        }
    }
}

// Answers 0 and leaves the record untouched unless a part is open and parsed. The UID and the time
// stamp are not carried over, so the record's event ID and stamp keep what they held.
int32_t HVCalendarReader::ExportRecord(HVCalendarRecord& record) {
    if (m_opened == 0 || m_userID == 0 || m_mail == nullptr || m_part == nullptr ||
        m_parsed == 0) {
        return 0;
    }
    // At most one of the two flags is set: code 1000 gives banner 1 and repeating 0, other codes
    // the reverse, and a missing code gives 0 for both.
    record.banner = IsBannerLoopCode(m_loopCode);
    record.repeating = IsRepeatLoopCode(m_loopCode);
    record.eventWord = m_eventWord.GetText();
    record.detail = m_summary.GetText();
    record.memo = m_description.GetText();
    // A field that was missing or unreadable is empty here and becomes an unset date and time.
    const auto dateTime = [](const HValue& value) {
        return value.GetType() == HValue::TYPE_DATETIME ? value.GetDateTime() : HDateTime();
    };
    const HDateTime start = dateTime(m_start), end = dateTime(m_end), loopEnd = dateTime(m_loopEnd);
    record.startDate = start.date;
    record.startTime = start.time;
    record.endDate = end.date;
    record.endTime = end.time;
    // Code 23, for example, gives repeat kind 1, loop kind 3 and value 3; code 115 gives 8, 8 and
    // day 15.
    DecodeLoopCode(m_loopCode, record.repeatKind, record.loopKind, record.repeatValue);
    record.repeatEndDate = loopEnd.date;
    // An end of repetition counts only with both a valid date and a valid time; a time without a
    // date does not set the flag.
    record.hasRepeatEnd = loopEnd.date.IsValid() && loopEnd.time.IsValid() ? 1 : 0;
    record.isPrivate = IsPrivateClass(m_class.GetText());
    for (const HString& name : m_names) {
        // The list receives pointers into the reader's own strings, not copies: they hold until
        // the next ParseText or the end of the reader, and must not be written through despite the
        // cast. Names are added to what the list already holds, so a record used twice needs its
        // members emptied first.
        if (!name.IsEmpty()) record.members.AddTail(const_cast<char*>(name.GetText()));
    }
    return 1;
}
