#include "QorinObject/Mail/HMailHeaderCreator.h"

#include <cstring>
#include <ctime>

#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "maillib/MailError.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/SmtpMessage.h"
#include "VESKTools/HConfigFile.h"
#include "server/HServerContext.h"

namespace {

constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char kFieldPrefix[] = "X-Brenla-Notify";
constexpr const char kDigestHeader[] = "X-Brenla-Notify-Digest";

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

void FreeBuffer(MimeBuffer*& buffer) {
    if (buffer == nullptr) return;
    MimeBufferFree(buffer);
    delete buffer;
    buffer = nullptr;
}

bool StartsWithNoCase(const char* text, const char* prefix, size_t length) {
    return strncasecmp(text, prefix, length) == 0;
}

}  // namespace

HString HMailHeaderCreator::EncodeValue(const char* value) {
    HString copy;
    bool ascii = true;
    for (int32_t i = 0; i < kMaxValueBytes && value[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // A character that could not end within the limit is left out whole.
        if (i >= kMaxValueBytes - 1 && IsLeadByte(c)) break;
        if (!((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n')) ascii = false;
        copy.AppendChar(static_cast<char>(c));
    }
    if (ascii) return copy;
    MimeBuffer* encoded = nullptr;
    if (!SmtpEncodeHeaderText(m_message, &encoded, copy.GetText())) {
        if (m_message->error == kMailErrNoMemory) HTHROW(HToolsException, 2);
        return copy;  // the library refuses it below with its own error
    }
    HString out;
    if (encoded != nullptr && encoded->data != nullptr) {
        // The encoder folds its words onto continuation lines; the field
        // is written on one line (the words stay apart by their blank).
        const char* data = reinterpret_cast<const char*>(encoded->data);
        for (uint32_t i = 0; i < encoded->length; ++i) {
            if (data[i] == '\r' || data[i] == '\n') continue;
            out.AppendChar(data[i]);
        }
    }
    FreeBuffer(encoded);
    return out;
}

bool HMailHeaderCreator::AddHeader(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || value == nullptr || *value == '\0') return false;
    const HString text = EncodeValue(value);
    if (!SmtpMessageAddXHeader(m_message, name, text.GetText())) return false;
    m_digestText += SkipBlanks(text.GetText());
    m_digestText += "-";
    return true;
}

bool FormatNotifyDate(int32_t time, HString& out) {
    const time_t t = time;
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return false;
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) {
        return false;
    }
    const long offset = local.tm_gmtoff;
    const int hours = static_cast<int>(offset / 3600);
    const int minutes = static_cast<int>((offset % 3600) / 60);
    const bool negative = offset < 0;
    out.Format("%s, %02u %s %02u %02u:%02u:%02u %c%02u%02u", kDays[local.tm_wday],
               static_cast<unsigned>(local.tm_mday), kMonths[local.tm_mon],
               static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
               static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
               negative ? '-' : '+', static_cast<unsigned>(negative ? -hours : hours),
               static_cast<unsigned>(negative ? -minutes : minutes));
    return true;
}

bool HMailHeaderCreator::AddDateHeader(int32_t time) {
    HString text;
    if (!FormatNotifyDate(time, text)) return false;
    return AddHeader(kNotifyDateField, text.GetText());
}

bool HMailHeaderCreator::AddDigestHeader() {
    const HString secret = GetNotifyDigestText();
    if (secret.GetLength() == 0) return false;
    HString text(m_digestText);
    text += secret;
    HString digest;
    MakeMD5Hex(digest, text.GetText(), text.GetLength());
    return SmtpMessageAddXHeader(m_message, kNotifyDigestField, digest.GetText()) != 0;
}

bool ReadQorinIniText(const char* section, const char* key, HString& out) {
    HString directories[2];
    directories[0] = ProgramDirectory();
    GetInstallationDirectory(directories[1]);
    bool found = false;
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && directories[1].Compare(directories[0].GetText(), -1) == 0) break;
        if (directories[i].GetLength() == 0) continue;
        HString path(directories[i]);
        if (path.GetText()[path.GetLength() - 1] != '/') path += "/";
        path += "qorin.ini";
        HFileException error;
        HConfigFile::ReadEntries(
            path.GetText(),
            [&](const HString& name, const HString& entry, const HString& value) {
                if (HStrCmpNoCase(name.GetText(), section) != 0) return;
                if (HStrCmpNoCase(entry.GetText(), key) != 0) return;
                out = value;
                found = true;
            },
            &error);
    }
    return found;
}

HString GetNotifyDigestText() {
    HString text;
    ReadQorinIniText("Mail", "NotifyDigestText", text);
    return text;
}

bool CheckNotifyMailDigest(const char* headers) {
    const HString secret = GetNotifyDigestText();
    if (headers == nullptr || secret.GetLength() == 0) return false;
    HString collected;
    HString digest;
    bool hasDigest = false;
    const size_t prefixLength = std::strlen(kFieldPrefix);
    const char* line = headers;
    while (*line != '\0') {
        const char* end = line;
        while (*end != '\0' && *end != '\n') ++end;
        // A line's own CR belongs to its end.
        const char* valueEnd = end > line && end[-1] == '\r' ? end - 1 : end;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', valueEnd - line));
        if (colon != nullptr && StartsWithNoCase(line, kFieldPrefix, prefixLength)) {
            HString name(line, static_cast<int32_t>(colon - line));
            const char* start = SkipBlanks(colon + 1);
            HString value(start, static_cast<int32_t>(valueEnd - start));
            if (strcasecmp(name.GetText(), kDigestHeader) == 0) {
                digest = value;
                hasDigest = true;
            } else if (value.GetLength() > 0) {
                if (collected.GetLength() > 0) collected += "-";
                collected += value;
            }
        }
        line = *end == '\0' ? end : end + 1;
    }
    if (!hasDigest) return false;
    if (collected.GetLength() > 0) collected += "-";
    collected += secret;
    HString expected;
    MakeMD5Hex(expected, collected.GetText(), collected.GetLength());
    return expected.GetLength() == digest.GetLength() &&
           std::strcmp(expected.GetText(), digest.GetText()) == 0;
}
