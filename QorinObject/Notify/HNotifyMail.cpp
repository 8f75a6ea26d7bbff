/*
 * Turns a received mail that carries notification header fields into a notice record and decides
 * whether its source may post one. Parse walks the header block field by field, decodes each known
 * field into m_data and gathers the raw values as digest input. It then fills the gaps from the
 * mail's ordinary headers and body, and last checks the source by digest or by the process-wide
 * list of allowed addresses. Store belongs after a successful Parse and reads the same header
 * block again through a borrowed pointer, so the caller's block must still exist then. A factory
 * registered at program start hands the receiving code a reader when the settings permit one.
 */
#include "QorinObject/Notify/HNotifyMail.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "QorinObject/Mail/HMailDate.h"
#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "VESKTools/HCharset.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimeEncode.h"
#include "odb/HCollection.h"
#include "VESKTools/HObject.h"
#include "odb/HObjectCasts.h"
#include "server/HStringOps.h"

namespace {

// Fields with this prefix are kept raw in m_items, while the digest takes just those that also
// carry the longer kNotifyPrefix. Each length constant must equal its literal's character count,
// since the comparisons look at that many characters.
constexpr const char* kCollectPrefix = "X-Brenla-";
constexpr int kCollectPrefixLength = 9;
constexpr const char* kNotifyPrefix = "X-Brenla-Notify";
constexpr int kNotifyPrefixLength = 15;
constexpr const char* kDigestField = "X-Brenla-Notify-Digest";

// The icons of the sibling products, by application name.
struct ProductIcon {
    const char* appName;
    const char* icon;
};
// The table serves two steps: Complete picks an icon by application name, and CheckSource lets
// exactly these bare file names through without an address check. An entry added here therefore
// takes effect in both.
constexpr ProductIcon kProductIcons[] = {
    {"Brenla Juvet", "notify_juvet16.png"},
    {"Brenla Tirovane", "notify_tirovane16.png"},
    {"Brenla Stravenlox", "notify_stravenlox16.png"},
    {"Brenla Pindrake", "notify_pindrake16.png"},
    {"Brenla Yarl", "notify_yarl16.png"},
};

// Charsets of received text that are converted to the local one.
enum class Charset { kOther, kJis, kUtf8, kEuc, kSjis };

// Built on the first call, so the list exists whatever order the program's static objects are
// initialized in. Every reader in the process shares it.
std::vector<HString>& AllowedDomains() {
    static std::vector<HString> domains;
    return domains;
}

// Takes an unsigned char so that bytes from 0x80 up, common in Japanese text, do not turn negative
// and pass the upper bound by accident.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text need not end in a NUL: charset names inside encoded words point straight into the
// header. The bound i + n <= length keeps each comparison inside it, and a word longer than the
// text gives false.
bool ContainsNoCase(const char* text, int32_t length, const char* word) {
    const auto n = static_cast<int32_t>(std::strlen(word));
    for (int32_t i = 0; i + n <= length; ++i) {
        if (strncasecmp(text + i, word, static_cast<size_t>(n)) == 0) return true;
    }
    return false;
}

// Searches for the name anywhere in the text, so surrounding characters do not matter: "x-sjis"
// counts as kSjis and "utf-8*en" as kUtf8. An empty or unlisted name gives kOther.
Charset CharsetOf(const char* name, int32_t length) {
    if (ContainsNoCase(name, length, "iso-2022-jp")) return Charset::kJis;
    if (ContainsNoCase(name, length, "utf-8") || ContainsNoCase(name, length, "utf8")) {
        return Charset::kUtf8;
    }
    if (ContainsNoCase(name, length, "euc-jp") || ContainsNoCase(name, length, "euc_jp") ||
        ContainsNoCase(name, length, "eucjp")) {
        return Charset::kEuc;
    }
    for (const char* sjis : {"shift_jis", "shift-jis", "sjis", "cp932", "windows-31j", "ms932"}) {
        if (ContainsNoCase(name, length, sjis)) return Charset::kSjis;
    }
    return Charset::kOther;
}

// The colon is part of the comparison, so a scheme that merely begins with "http" does not count.
bool IsHttpURL(const char* url) {
    return strncasecmp(url, "http:", 5) == 0 || strncasecmp(url, "https:", 6) == 0;
}

// Compares the whole name with case, so an address that only ends in one of these file names is
// not taken for a built-in icon.
bool IsProductIcon(const char* name) {
    for (const ProductIcon& icon : kProductIcons) {
        if (std::strcmp(name, icon.icon) == 0) return true;
    }
    return false;
}

// Trims blanks (tab to carriage return, and space) at both ends.
std::string Trimmed(const std::string& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsBlank(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

void Assign(HString& target, const std::string& value) {
    target.AssignChars(value.data(), static_cast<int>(value.size()));
}

// A decoder that produced nothing may leave data null, which must not reach append.
void AppendBuffer(std::string& out, const MimeBuffer& buffer) {
    if (buffer.data != nullptr) out.append(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

// UTF-8 to Shift_JIS; characters without a Shift_JIS form become the geta
// mark. A sequence cut off by the end of the bytes (a body is handed over
// in its first bytes only) is dropped; malformed text is copied as it is.
void AppendUtf8AsSjis(std::string& out, const char* bytes, int32_t length) {
    // Looks back at most three bytes for the lead byte of the last character and compares the
    // length it announces with the bytes present. For 41 E3 81 the lead E3 is found at back = 2
    // but needs 3, so end drops from 3 to 1 and just "A" is converted. With 41 E3 81 82 it is
    // found at back = 3 and nothing is cut.
    int32_t end = length;
    for (int32_t back = 1; back <= 3 && end - back >= 0; ++back) {
        const auto c = static_cast<unsigned char>(bytes[end - back]);
        if ((c & 0xC0) == 0x80) continue;
        const int32_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back) end -= back;
        break;
    }
    // Nothing is left when the input was empty or held just the start of one character.
    if (end <= 0) return;
    HString converted;
    HConvertUtf8ToSjis(bytes, end, converted, kUtf8ToSjisGeta);
    if (converted.IsEmpty()) {
        out.append(bytes, static_cast<size_t>(end));
    } else {
        out.append(converted.GetText(), static_cast<size_t>(converted.GetLength()));
    }
}

void AppendEucAsSjis(std::string& out, const char* bytes, int32_t length) {
    // The converter rewrites its buffer, so it gets a NUL-terminated copy, and the length it
    // returns decides how much of that copy is text.
    std::string work(bytes, static_cast<size_t>(length));
    work.push_back('\0');
    const int n = HConvertEucToSjis(work.data(), length);
    out.append(work.data(), static_cast<size_t>(n));
}

// Goes from Shift_JIS to JIS and from there to EUC-JP. The second step works in place on a copy
// whose added NUL is left out of the length. The bad_alloc thrown here is turned into a false
// result when the call comes from DecodeHeaderValue.
void AppendSjisAsEuc(std::string& out, const char* bytes, int32_t length) {
    MimeBufferScope jis;
    if (!MimeSjisToJis(&jis.buffer, bytes, static_cast<uint32_t>(length))) throw std::bad_alloc();
    std::string work;
    AppendBuffer(work, jis.buffer);
    work.push_back('\0');
    const int n = HConvertJisToEuc(work.data(), static_cast<int>(work.size() - 1));
    out.append(work.data(), static_cast<size_t>(n));
}

// RFC 2047 "Q": quoted-printable with "_" for a space.
void DecodeQ(MimeBuffer* out, const char* text, int32_t length) {
    // The underscores must be replaced before decoding: "a_b=5Fc" becomes "a b=5Fc" and then "a
    // b_c". In the other order the encoded underscore would be lost to a space as well.
    std::string work(text, static_cast<size_t>(length));
    for (char& c : work) {
        if (c == '_') c = ' ';
    }
    MimeDecodeQuotedPrintable(out, work.data(), static_cast<int32_t>(work.size()));
}

}  // namespace

// ------------------------------------------------------------------ HNotifyMail

HNotifyMail::HNotifyMail() : m_version("1.0") {}

HNotifyMail::~HNotifyMail() = default;

// Resets everything that belongs to one mail but leaves m_digestText and its read flag, so one
// object checks many mails with a single read of the shared text. The header pointer is only
// dropped, as the block belongs to the caller.
void HNotifyMail::Clear() {
    m_data = NotifyMailData();
    m_version = "1.0";
    m_digest.AssignChars("", 0);
    m_from.AssignChars("", 0);
    m_mailDate.AssignChars("", 0);
    m_mailSubject.AssignChars("", 0);
    m_contentType.AssignChars("", 0);
    m_charset.AssignChars("", 0);
    m_transferEncoding.AssignChars("", 0);
    m_header = nullptr;
    m_headerLength = 0;
    m_body.clear();
    m_mode = kNotifyMailModeSjis;
    m_items.clear();
    m_digestInput.clear();
    m_passedByDigest = false;
}

// True means a notification mail whose source was accepted. An ordinary mail gives false because
// it adds nothing to the digest input. The body is copied but the header is not, so the header
// block must outlive any later Store. After a false result m_data may be partly filled and should
// not be used.
bool HNotifyMail::Parse(const char* header, int32_t headerLength, const char* body,
                        int32_t bodyLength, int32_t receivedTime, int32_t mode) {
    // 1.
    Clear();
    // Comes after Clear, so even a rejected call leaves no values of the previous mail behind.
    if (header == nullptr || headerLength < 0) return false;
    // 2.
    m_header = header;
    if (body != nullptr && bodyLength > 0) m_body.assign(body, static_cast<size_t>(bodyLength));
    m_headerLength = headerLength;
    m_mode = mode;
    m_data.ReceivedTime = receivedTime;
    // 3. At least one notification value other than the digest.
    if (!ParseHeaders() || m_digestInput.empty()) return false;
    // 4.
    if (m_data.AppName.IsEmpty() || m_data.AppURL.IsEmpty()) return false;
    // 5.
    Complete();
    // Must follow Complete, which may set the icon that the source check then examines.
    return CheckSource();
}

// Reads the fields alone: no gaps are filled and the source is not checked. A block without
// notification fields also gives true, so the result says only that the reading did not fail. The
// mode stays at the Shift_JIS default set by Clear.
bool HNotifyMail::ReadHeaderBlock(const char* header, int32_t headerLength) {
    Clear();
    if (header == nullptr || headerLength < 0) return false;
    m_header = header;
    m_headerLength = headerLength;
    return ParseHeaders();
}

// Splits the block into fields and passes each one, folded lines included, to ParseHeaderLine.
// False means a null block or a field that could not be stored; a block that ends early just ends
// the walk.
bool HNotifyMail::ParseHeaders() {
    const char* text = m_header;
    const int32_t length = m_headerLength;
    if (text == nullptr) return false;
    // The last line feed, found once: the walk stops when none remains.
    const void* lastFeed = memrchr(text, '\n', static_cast<size_t>(length));
    const int32_t lastLF =
        lastFeed != nullptr ? static_cast<int32_t>(static_cast<const char*>(lastFeed) - text) : -1;
    int32_t pos = 0;
    while (pos < length) {
        // A field counts only if a line feed still lies at or after its start. In "A: 1\r\nB: 2"
        // the last one is at 5 and the second field starts at 6, so B is not read. An empty line
        // also stops here.
        if (lastLF < pos || text[pos] == '\n') break;
        // The blank line ends the header: what follows it is body text,
        // whose lines must never count as fields.
        if (text[pos] == '\r' && pos + 1 < length && text[pos + 1] == '\n') break;
        // A field ends at the first CR whose byte two places on is not a
        // blank (a continuation line starts with one); every look stays
        // inside the block.
        int32_t end = -1;
        // In "Subject: a\r\n b\r\n" the first CR has a space two places on and is passed over, so
        // the field runs to the second CR and keeps its fold for DecodeHeaderValue. A CR too near
        // the end of the block to look past ends the field too.
        for (int32_t i = pos; i < length; ++i) {
            if (text[i] != '\r') continue;
            if (i + 2 >= length || (text[i + 2] != ' ' && text[i + 2] != '\t')) {
                end = i;
                break;
            }
        }
        // Without a closing CR the rest is taken for a cut-off field and ignored.
        if (end < 0) break;
        if (end > pos && !ParseHeaderLine(text + pos, end - pos)) return false;
        // Steps over the CR and the byte after it, which lands on the start of the next line.
        pos = end + 2;
    }
    return true;
}

// Splits the line at its first colon, so colons within the value, as in an address, stay there. A
// line without one is skipped and does not fail the parse. The name is trimmed, but the value goes
// on raw because the digest is computed over the bytes as sent.
bool HNotifyMail::ParseHeaderLine(const char* line, int32_t length) {
    const void* colonAt = std::memchr(line, ':', static_cast<size_t>(length));
    if (colonAt == nullptr) return true;
    const char* colon = static_cast<const char*>(colonAt);
    HString name;
    name.AssignChars(line, static_cast<int>(colon - line));
    name.TrimLeft();
    name.TrimRight();
    const char* raw = colon + 1;
    const auto rawLength = static_cast<int32_t>(line + length - raw);
    // SetHeader may or may not collect the field; comparing the count before and after tells
    // which.
    const size_t itemsBefore = m_items.size();
    if (!SetHeader(name, raw, rawLength)) return false;
    // The digest input grows with each collected item, which gives the
    // buffer a rebuild would give, without going over every earlier item
    // again for each field.
    if (m_items.size() > itemsBefore) AppendDigestItem(m_items.back());
    return true;
}

// Decodes a known field into its member and keeps the raw form of every field with the collect
// prefix. A decoding failure in an ordinary mail header leaves that member as it was and parsing
// goes on, whereas one in a notification field returns false and ends the parse. When a field is
// repeated the later value replaces the earlier one, yet both raw values stay in m_items and both
// enter the digest.
bool HNotifyMail::SetHeader(const HString& name, const char* raw, int32_t length) {
    const char* field = name.GetText();
    std::string value;
    auto decode = [&]() { return DecodeHeaderValue(raw, length, name, value); };
    auto is = [&](const char* known) { return HStrCmpNoCase(field, known) == 0; };
    bool ok = true;
    if (is("From")) {
        if (decode()) Assign(m_from, Trimmed(value));
    } else if (is("Date")) {
        if (decode()) Assign(m_mailDate, value);
    } else if (is("Subject")) {
        if (decode()) Assign(m_mailSubject, Trimmed(value));
    } else if (is("Content-Type")) {
        if (decode()) SetContentType(value);
    } else if (is("Content-Transfer-Encoding")) {
        if (decode()) Assign(m_transferEncoding, Trimmed(value));
    } else if (HStrNCmpNoCase(field, kNotifyPrefix, kNotifyPrefixLength) == 0 &&
               name.GetLength() > kNotifyPrefixLength) {
        struct Target {
            const char* name;
            HString* text;
            bool* flag;
        };
        // The flag records that the field was present, even with an empty value, so that Complete
        // does not overwrite it. The digest and version have no fallback and so no flag.
        const Target targets[] = {
            {kDigestField, &m_digest, nullptr},
            {"X-Brenla-Notify-App-Name", &m_data.AppName, &m_data.hasAppName},
            {"X-Brenla-Notify-App-Ver", &m_data.AppVer, &m_data.hasAppVer},
            {"X-Brenla-Notify-App-UniqueID", &m_data.AppUniqueID, &m_data.hasAppUniqueID},
            {"X-Brenla-Notify-App-URL", &m_data.AppURL, &m_data.hasAppURL},
            {"X-Brenla-Notify-Name", &m_data.Name, &m_data.hasName},
            {"X-Brenla-Notify-Subject", &m_data.Subject, &m_data.hasSubject},
            {"X-Brenla-Notify-Abstract", &m_data.Abstract, &m_data.hasAbstract},
            {"X-Brenla-Notify-Version", &m_version, nullptr},
            {"X-Brenla-Notify-Icon-URL", &m_data.IconURL, &m_data.hasIconURL},
        };
        // The date stands apart from the table because SetDate has to fill two members, the text
        // and the time stamp.
        if (is("X-Brenla-Notify-Date")) {
            ok = decode();
            if (ok) {
                SetDate(value.c_str());
                m_data.hasDate = true;
            }
        } else {
            for (const Target& target : targets) {
                if (!is(target.name)) continue;
                ok = decode();
                if (ok) {
                    Assign(*target.text, Trimmed(value));
                    if (target.flag != nullptr) *target.flag = true;
                }
                break;
            }
        }
    }
    // Returns before the collection below, so a field that failed to decode does not become part
    // of the digest input.
    if (!ok) return false;
    // This prefix is wider than the one tested above: fields with it that are not notification
    // fields are kept in m_items too, and AppendDigestItem leaves them out later.
    if (HStrNCmpNoCase(field, kCollectPrefix, kCollectPrefixLength) == 0 &&
        name.GetLength() >= kCollectPrefixLength) {
        try {
            m_items.push_back(Item{name, std::string(raw, static_cast<size_t>(length))});
        } catch (const std::bad_alloc&) {
            throw HToolsException(2);
        }
    }
    return true;
}

// Splits the value at semicolons: "text/plain; charset=\"utf-8\"; format=flowed" gives the type
// "text/plain" and the charset "utf-8", and other parameters are ignored. If charset occurs twice
// the last one holds.
void HNotifyMail::SetContentType(const std::string& value) {
    const std::string trimmed = Trimmed(value);
    const size_t semicolon = trimmed.find(';');
    Assign(m_contentType, Trimmed(trimmed.substr(0, semicolon)));
    if (semicolon == std::string::npos) return;
    size_t start = semicolon + 1;
    // start may equal the size after a trailing semicolon; substr allows that and yields an empty
    // pair, which has no equals sign and is skipped.
    while (start <= trimmed.size()) {
        const size_t next = trimmed.find(';', start);
        const std::string pair =
            trimmed.substr(start, next == std::string::npos ? std::string::npos : next - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos &&
            HStrCmpNoCase(Trimmed(pair.substr(0, equals)).c_str(), "charset") == 0) {
            std::string charset = Trimmed(pair.substr(equals + 1));
            // A quoted value loses its quotes wherever it stands; as the last
            // parameter it would otherwise keep them and name no charset.
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
                charset = charset.substr(1, charset.size() - 2);
            }
            Assign(m_charset, charset);
        }
        if (next == std::string::npos) break;
        start = next + 1;
    }
}

// Adds one raw value to the digest input, joined by "-" in the order of the mail. The values "
// Foo" and " 1.0" give "Foo-1.0". Only leading blanks are removed; folds and trailing bytes stay,
// so the sender must have computed its digest over the same form. The digest field itself is left
// out, since it cannot cover its own value.
void HNotifyMail::AppendDigestItem(const Item& item) {
    if (item.name.GetLength() < kNotifyPrefixLength ||
        HStrNCmpNoCase(item.name.GetText(), kNotifyPrefix, kNotifyPrefixLength) != 0 ||
        item.value.empty() || HStrCmpNoCase(item.name.GetText(), kDigestField) == 0) {
        return;
    }
    size_t skip = 0;
    while (skip < item.value.size() && IsBlank(static_cast<unsigned char>(item.value[skip]))) {
        ++skip;
    }
    try {
        // The separator depends on the text gathered so far, not on the number of items: a first
        // value made of blanks alone adds nothing, and the next one then starts without a "-".
        if (!m_digestInput.empty()) m_digestInput.push_back('-');
        m_digestInput.append(item.value, skip, std::string::npos);
    } catch (const std::bad_alloc&) {
        throw HToolsException(2);
    }
}

// Gives the same text that ParseHeaderLine builds step by step, as both go through
// AppendDigestItem in the order of m_items.
void HNotifyMail::BuildDigestInput() {
    m_digestInput.clear();
    for (const Item& item : m_items) AppendDigestItem(item);
}

// Unfolds a raw value, decodes its encoded words and converts them to the charset of the store.
// False means that memory ran out; badly formed text is not a failure and is copied as far as it
// goes. A null or empty value gives true and an empty result.
bool HNotifyMail::DecodeHeaderValue(const char* raw, int32_t length, const HString& fieldName,
                                    std::string& out) {
    out.clear();
    if (raw == nullptr || length <= 0) return true;
    try {
        const auto* t = reinterpret_cast<const unsigned char*>(raw);
        const auto n = static_cast<size_t>(length);
        bool afterLineEnd = false;  // the last byte was CR or LF
        bool foldSpace = false;     // one space waits before the next byte
        bool wordBroken = false;    // the last "=?" was no complete word
        size_t wordStart = 0;       // output length before that "=?"
        // Output length after the last complete word while only blanks
        // followed it: blanks between two encoded words are no part of the
        // text (RFC 2047), so the next word cuts them off.
        size_t afterWord = std::string::npos;
        size_t i = 0;
        while (i < n) {
            const unsigned char c = t[i];
            // Line breaks produce no output. The first blank after one becomes a single pending
            // space, so "a\r\n\tb" reads "a b", and a fold at the very end of the value leaves no
            // trailing space.
            if (c == '\r' || c == '\n') {
                afterLineEnd = true;
                ++i;
                continue;
            }
            if ((c == ' ' || c == '\t') && afterLineEnd) {
                afterLineEnd = false;
                foldSpace = true;
                ++i;
                continue;
            }
            afterLineEnd = false;
            if (foldSpace) {
                out.push_back(' ');
                foldSpace = false;
            }
            if (c == '=' && i + 1 < n && t[i + 1] == '?') {
                size_t marks[3];
                int found = 0;
                size_t j = i + 2;
                // Collects the three question marks that follow "=?". For "=?utf-8?B?44GC?=" they
                // are at 7, 9 and 14: the charset is 2 to 6, the letter is at 8 and the data is 10
                // to 13. The data decodes to E3 81 82, which becomes 82 A0 in Shift_JIS, and the
                // walk resumes at 16.
                for (; j < n && found < 3; ++j) {
                    if (t[j] == 0 || t[j] == '\r' || t[j] == '\n') break;
                    if (t[j] == '?') marks[found++] = j;
                }
                if (found < 3) {
                    // Not a word: copied as it stands, up to the byte that
                    // broke it, which the walk then takes as usual.
                    wordStart = out.size();
                    wordBroken = true;
                    afterWord = std::string::npos;
                    out.append(raw + i, j - i);
                    // j is at least i + 2 here, so the walk moves forward even when the word
                    // breaks off at once.
                    i = j;
                    continue;
                }
                // Cuts the blanks, including a fold space just written, back to the end of the
                // previous word. Long subjects are split over several words and would otherwise
                // show gaps.
                if (afterWord != std::string::npos) out.resize(afterWord);
                wordStart = out.size();
                wordBroken = false;
                const char* charset = raw + i + 2;
                const auto charsetLength = static_cast<int32_t>(marks[0] - (i + 2));
                // The read stays inside the value because two more marks were found after this
                // one.
                const unsigned char letter = t[marks[0] + 1];
                const char* encoded = raw + marks[1] + 1;
                const auto encodedLength = static_cast<int32_t>(marks[2] - marks[1] - 1);
                MimeBufferScope decoded;
                if (letter == 'B' || letter == 'b') {
                    MimeDecodeBase64(&decoded.buffer, encoded, encodedLength);
                } else if (letter == 'Q' || letter == 'q') {
                    DecodeQ(&decoded.buffer, encoded, encodedLength);
                } else {
                    // An unknown encoding letter is handled as plain quoted-printable, where an
                    // underscore stays an underscore.
                    MimeDecodeQuotedPrintable(&decoded.buffer, encoded, encodedLength);
                }
                // Other decoding errors are let pass, and whatever was decoded up to then is used.
                if (decoded.buffer.error == kMailErrNoMemory) return false;
                const char* bytes =
                    decoded.buffer.data != nullptr ? reinterpret_cast<const char*>(decoded.buffer.data) : "";
                ConvertCharset(out, charset, charsetLength, bytes,
                               static_cast<int32_t>(decoded.buffer.length));
                i = marks[2] + 1;
                // The closing "=" is optional, so a word that lost it is still decoded.
                if (i < n && t[i] == '=') ++i;
                afterWord = out.size();
                continue;
            }
            // Escape sequences switch the character set for the bytes after them, so the remainder
            // has to be converted in one piece. Encoded words further on are not looked for.
            if (c == 0x1B) {
                // A raw ISO-2022-JP value: the rest is JIS text.
                ConvertJis(out, raw + i, static_cast<int32_t>(n - i));
                afterWord = std::string::npos;
                break;
            }
            // Any visible character after a word makes the blanks around it part of the text, so
            // the next word must not cut them.
            if (c != ' ' && c != '\t') afterWord = std::string::npos;
            out.push_back(static_cast<char>(c));
            ++i;
        }
        // In these two fields a broken word takes everything from its "=?" on with it: text/plain;
        // name="=?utf-8 keeps just the part before the "=?". Other fields show the broken word as
        // it stands. A complete word later in the value clears the flag and nothing is cut.
        if (wordBroken && (HStrCmpNoCase(fieldName.GetText(), "Content-Type") == 0 ||
                           HStrCmpNoCase(fieldName.GetText(), "Content-Disposition") == 0)) {
            out.resize(wordStart);
        }
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

// Converts JIS to Shift_JIS or EUC-JP by mode and copies the bytes unchanged in any other mode.
// The conversion runs in place on a NUL-terminated copy, and the returned count is the new length.
void HNotifyMail::ConvertJis(std::string& out, const char* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) return;
    if (m_mode != kNotifyMailModeSjis && m_mode != kNotifyMailModeEuc) {
        out.append(bytes, static_cast<size_t>(length));
        return;
    }
    std::string work(bytes, static_cast<size_t>(length));
    work.push_back('\0');
    const int n = m_mode == kNotifyMailModeSjis ? HConvertJisToSjis(work.data(), length)
                                                : HConvertJisToEuc(work.data(), length);
    out.append(work.data(), static_cast<size_t>(n));
}

// Picks the conversion from the declared charset and the mode. Text already in the charset of the
// store falls through to the plain copy, as does an unknown charset or any text when the mode is
// neither of the two.
void HNotifyMail::ConvertCharset(std::string& out, const char* charset, int32_t charsetLength,
                                 const char* bytes, int32_t length) {
    const Charset kind = CharsetOf(charset, charsetLength);
    if (kind == Charset::kJis) {
        ConvertJis(out, bytes, length);
        return;
    }
    if (length <= 0) return;
    // The store is Shift_JIS (EUC-JP with mode 2): UTF-8, EUC-JP and
    // Shift_JIS text is converted to it; any other charset is copied.
    if (m_mode == kNotifyMailModeSjis && kind == Charset::kUtf8) {
        AppendUtf8AsSjis(out, bytes, length);
    } else if (m_mode == kNotifyMailModeSjis && kind == Charset::kEuc) {
        AppendEucAsSjis(out, bytes, length);
    } else if (m_mode == kNotifyMailModeEuc && kind == Charset::kSjis) {
        AppendSjisAsEuc(out, bytes, length);
    } else if (m_mode == kNotifyMailModeEuc && kind == Charset::kUtf8) {
        // UTF-8 reaches EUC-JP by way of Shift_JIS, so a character without a Shift_JIS form is
        // already the geta mark when the second step starts.
        std::string sjis;
        AppendUtf8AsSjis(sjis, bytes, length);
        AppendSjisAsEuc(out, sjis.data(), static_cast<int32_t>(sjis.size()));
    } else {
        out.append(bytes, static_cast<size_t>(length));
    }
}

// Gives the body as text of the store's charset for use as an abstract. False with an empty result
// means there is no body, the type is not exactly text/plain (a missing Content-Type included), or
// the transfer encoding is not one handled below, such as "8bit".
bool HNotifyMail::GetBodyText(std::string& out) {
    out.clear();
    if (m_body.empty() || m_contentType.CompareNoCase("text/plain", -1) != 0) return false;
    MimeBufferScope decoded;
    const char* bytes = m_body.data();
    auto length = static_cast<int32_t>(m_body.size());
    if (m_transferEncoding.IsEmpty() || m_transferEncoding.CompareNoCase("7bit", -1) == 0) {
        // Taken as it stands.
    } else if (m_transferEncoding.CompareNoCase("base64", -1) == 0) {
        MimeDecodeBase64(&decoded.buffer, bytes, length);
    } else if (m_transferEncoding.CompareNoCase("quoted-printable", -1) == 0) {
        MimeDecodeQuotedPrintable(&decoded.buffer, bytes, length);
    } else {
        return false;
    }
    // The same test as the first branch above, negated: just the two decoding branches replace
    // bytes and length. decoded must stay in scope until the conversion below, as bytes points
    // into it.
    if (!m_transferEncoding.IsEmpty() && m_transferEncoding.CompareNoCase("7bit", -1) != 0) {
        if (decoded.buffer.error == kMailErrNoMemory) throw HToolsException(2);
        bytes = decoded.buffer.data != nullptr ? reinterpret_cast<const char*>(decoded.buffer.data) : "";
        length = static_cast<int32_t>(decoded.buffer.length);
    }
    const Charset kind = CharsetOf(m_charset.GetText(), m_charset.GetLength());
    // A body with no charset or an unlisted one is treated as JIS, unlike an encoded word with an
    // unlisted charset, which ConvertCharset copies as it is.
    if (kind == Charset::kOther || kind == Charset::kJis) {
        ConvertJis(out, bytes, length);
    } else {
        ConvertCharset(out, m_charset.GetText(), m_charset.GetLength(), bytes, length);
    }
    return true;
}

// Goes by the flags and not by empty strings, so a notification field sent empty on purpose stays
// empty. The flags are not raised for values filled in here, so they still tell what the sender
// supplied.
bool HNotifyMail::Complete() {
    // 1.-3. What the notification fields left open, from the mail's own
    // headers.
    if (!m_data.hasName) m_data.Name = m_from;
    if (!m_data.hasSubject) m_data.Subject = m_mailSubject;
    if (!m_data.hasDate) SetDate(m_mailDate.GetText());
    // 4.
    if (!m_data.hasAbstract) {
        std::string body;
        if (GetBodyText(body)) {
            const std::string text = Trimmed(body);
            if (!text.empty()) SetAbstract(text.c_str());
        }
    }
    // 5.
    if (m_data.hasAppName && !m_data.hasIconURL) {
        // An application name outside the table leaves the notice without an icon. A match stores
        // a bare file name, which CheckSource recognizes through the same table.
        m_data.IconURL.AssignChars("", 0);
        for (const ProductIcon& icon : kProductIcons) {
            if (HStrCmpNoCase(m_data.AppName.GetText(), icon.appName) == 0) {
                m_data.IconURL = icon.icon;
                break;
            }
        }
    }
    return true;
}

// The base class keeps nothing and reports that; HNotifyMailPersonal overrides this with the
// actual storing.
bool HNotifyMail::Store() { return false; }

// Reads the shared text on first use and keeps it for the life of the object. The flag, not the
// text, records the read, so an empty setting is not fetched again for each mail.
const HString& HNotifyMail::DigestText() {
    if (!m_digestTextRead) {
        GetNotifyDigestText(m_digestText);
        m_digestTextRead = true;
    }
    return m_digestText;
}

// Sets the flag too, so DigestText returns this text and does not read the setting. Null counts as
// empty, which makes every digest check fail.
void HNotifyMail::SetDigestText(const char* text) {
    m_digestText.AssignChars(text != nullptr ? text : "", -1);
    m_digestTextRead = true;
}

// Computes the MD5 of the digest input, a "-" and the shared text, and compares it with the digest
// field. For the values "Foo" and "1.0" the hashed text is "Foo-1.0-" followed by the shared text.
bool HNotifyMail::VerifyDigest() {
    const HString& secret = DigestText();
    // Without a shared text a digest proves nothing: anybody could compute
    // it.
    if (secret.IsEmpty() || m_digest.IsEmpty()) return false;
    // Works on a copy so that the shared text does not enter m_digestInput, which holds only what
    // the mail sent.
    std::string input = m_digestInput;
    if (!input.empty()) input.push_back('-');
    input.append(secret.GetText(), static_cast<size_t>(secret.GetLength()));
    HString expected;
    MakeMD5Hex(expected, input.data(), static_cast<int>(input.size()));
    // The copy holds the shared text: it does not outlive the check.
    explicit_bzero(input.data(), input.size());
    return HDigestEqual(expected.GetText(), expected.GetLength(), m_digest.GetText(),
                        m_digest.GetLength());
}

// Accepts the mail if its digest matches or, failing that, if its application address is on the
// allowed list. A matching digest does not lift the rule that the link must be a web address. An
// unacceptable icon is merely removed and the notice still goes through.
bool HNotifyMail::CheckSource() {
    m_passedByDigest = VerifyDigest();
    if (!m_passedByDigest && !IsAllowedURL(m_data.AppURL.GetText())) return false;
    // Only web addresses are links a page may show: a "javascript:" or
    // "data:" address would run or render what the sender chose.
    if (!IsHttpURL(m_data.AppURL.GetText())) return false;
    const char* icon = m_data.IconURL.GetText();
    // These two cases need no address check: there is no icon, or it is one of the table's own
    // file names.
    if (*icon == '\0' || IsProductIcon(icon)) return true;
    if (!IsHttpURL(icon) || (!m_passedByDigest && !IsAllowedURL(icon))) {
        m_data.IconURL.AssignChars("", 0);
    }
    return true;
}

// With an empty list nothing matches, and a digest is then the only way in.
bool HNotifyMail::IsAllowedURL(const char* url) {
    if (url == nullptr || *url == '\0') return false;
    for (const HString& entry : AllowedDomains()) {
        if (MatchDomain(url, entry.GetText())) return true;
    }
    return false;
}

// Compares from the first character, so an entry must carry its scheme to match a web address.
// Case is ignored over the whole entry. An entry that ends in "/" accepts every address below it.
bool HNotifyMail::MatchDomain(const char* url, const char* entry) {
    if (url == nullptr || entry == nullptr) return false;
    const size_t n = std::strlen(entry);
    if (n == 0 || std::strlen(url) < n || strncasecmp(url, entry, n) != 0) return false;
    // A bare prefix would let "http://example.com" vouch for
    // "http://example.com.evil.net/": the entry must end at the host.
    if (entry[n - 1] == '/') return true;
    // Stays in bounds because the address is at least n long; when both are equally long this is
    // the closing NUL.
    const char next = url[n];
    return next == '\0' || next == '/' || next == ':' || next == '?';
}

// Shortens the text to kNotifyAbstractMax for the record; null becomes empty. hasAbstract is left
// alone.
void HNotifyMail::SetAbstract(const char* text) {
    TruncateSjis(text != nullptr ? text : "", kNotifyAbstractMax, m_data.Abstract, 0, true);
}

// Keeps the date text as it came and derives the time stamp from it. A missing or unreadable date
// becomes the current time, so the notice has a usable stamp in any case.
void HNotifyMail::SetDate(const char* text) {
    m_data.DateText.AssignChars(text != nullptr ? text : "", -1);
    // The parser gets its own copy, so DateText keeps the sender's wording whatever happens to the
    // argument.
    HString work(m_data.DateText);
    int32_t stamp = 0;
    if (!ParseMailDate(stamp, work)) stamp = HGetCurrentTime();
    m_data.Date = stamp;
}

// Cuts at the first "#" and drops the mark as well: "a#b#c" becomes "a". The result tells whether
// anything was cut.
bool HNotifyMail::StripFragment(HString& text) {
    const int at = text.FindChar('#');
    if (at < 0) return false;
    text.Truncate(at);
    return true;
}

// ---------------------------------------------------------- HNotifyMailPersonal

HNotifyMailPersonal::HNotifyMailPersonal() = default;

HNotifyMailPersonal::~HNotifyMailPersonal() = default;

// Offers the notice to the application's own handler first and adds it as an external notification
// only if that handler declines. True means that one of the two took it. The header block given to
// Parse must still be valid here.
bool HNotifyMailPersonal::Store() {
    // The database application's handler checks the digest itself against
    // the header block: a notice of its own is taken only from a signed
    // mail.
    if (m_header != nullptr) {
        // Copies the block by its length, so the record no longer depends on the caller's memory.
        m_data.Headers.AssignChars(m_header, m_headerLength);
        m_data.hasHeaders = true;
    }
    // A nonzero answer means the handler took the mail; going on would record the same notice a
    // second time.
    if (HandleOwnNotifyMail(&m_data) != 0) return true;
    // The notice history records external notices through its "Notify"
    // writer, by object ID, when the history list is built; storing adds
    // nothing to it here.
    return AddExternalNotify(m_data) != 0;
}

// ---------------------------------------------------------- allowed domains

void AddAllowedNotifyDomain(const char* text) {
    // An empty entry could match no address, so it is not kept.
    if (text == nullptr || *text == '\0') return;
    std::vector<HString>& domains = AllowedDomains();
    // The reader factory adds the configured entries on each call, and this check keeps the list
    // from growing every time. The comparison heeds case, so two spellings are held separately,
    // which does not change what matches.
    for (const HString& held : domains) {
        if (std::strcmp(held.GetText(), text) == 0) return;
    }
    domains.emplace_back(text);
}

// Refers to the live list, not a copy: a later add or reset shows through it and can invalidate
// references to its entries.
const std::vector<HString>& GetAllowedNotifyDomains() { return AllowedDomains(); }

void ResetAllowedNotifyDomains() { AllowedDomains().clear(); }

// ---------------------------------------------------------- the receive's reader

namespace {

// The e-mail module's view of the reader.
class NotifyMailReader : public HNotifyMailParser {
public:
    bool Parse(const char* header, int32_t headerLength, const char* body, int32_t bodyLength,
               int32_t receivedTime, int32_t mode) override {
        return m_mail.Parse(header, headerLength, body, bodyLength, receivedTime, mode);
    }
    bool Store() override { return m_mail.Store(); }
    void Clear() override { m_mail.Clear(); }

private:
    // One object serves all mails of this reader. Parse clears the previous mail itself, and the
    // shared digest text is kept between them.
    HNotifyMailPersonal m_mail;
};

}  // namespace

// Returns null when external notifications are not allowed or the user has them off, so no reader
// is made. Otherwise it loads the configured addresses into the shared list first, because the
// source check of the new reader depends on them.
std::unique_ptr<HNotifyMailParser> MakeNotifyMailReader() {
    if (!IsExternalNotifyAllowed() || !IsUserNotifyOn()) return nullptr;
    // Without a collection of allowed addresses the reader is still made; it then works with the
    // entries already held and with the digest.
    if (HCollection* domains = AsCollection(FindAllowDomains())) {
        for (HIterator* it = domains->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* entry = it->GetNext();
            if (entry != nullptr) AddAllowedNotifyDomain(GetAllowDomainText(entry).GetText());
        }
    }
    return std::make_unique<NotifyMailReader>();
}

// Hands over just the function. The settings are read each time the factory is called, not at
// registration, which happens before they could be loaded.
void RegisterNotifyMailReader() { SetNotifyMailParserFactory(MakeNotifyMailReader); }

// The slot is filled before main runs, so every receive of a program that
// carries this module reads notification mails.
const bool kNotifyMailReaderRegistered = (RegisterNotifyMailReader(), true);
