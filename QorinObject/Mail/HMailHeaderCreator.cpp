#include "QorinObject/Mail/HMailHeaderCreator.h"

#include <cstring>
#include <string>

#include "QorinObject/Notify/HNotifyMail.h"
#include "VESKTools/HConfigFile.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "maillib/MailError.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeEncode.h"
#include "maillib/SmtpMessage.h"
#include "server/HServerContext.h"

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsPrintableAscii(const HString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(text.GetAt(i));
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

void DeleteBuffer(MimeBuffer* buffer) {
    if (buffer == nullptr) return;
    MimeBufferFree(buffer);
    delete buffer;
}

}  // namespace

HMailHeaderCreator::HMailHeaderCreator(SmtpMessage* message) : m_message(message) {}

HMailHeaderCreator::~HMailHeaderCreator() = default;

HString HMailHeaderCreator::EncodeValue(const char* value) {
    HString copy;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value != nullptr ? value : "");
    const int32_t length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(bytes)));
    // The cut steps over whole characters: a lead byte near the limit whose
    // trail byte would fall beyond it ends the copy before the character.
    // Testing single bytes against the lead-byte range (which trail bytes
    // share) could keep half a character.
    int32_t i = 0;
    while (i < length) {
        const int32_t size = HIsLeadByte(bytes[i]) && i + 1 < length ? 2 : 1;
        if (i + size > kNotifyValueMax) break;
        i += size;
    }
    copy.AssignChars(reinterpret_cast<const char*>(bytes), i);
    // A line break in a value would end the field and start header lines
    // of the sender's choosing; it becomes a blank before the encoding, and
    // the digest covers the value so written.
    copy.ReplaceChar('\r', ' ');
    copy.ReplaceChar('\n', ' ');
    if (IsPrintableAscii(copy)) return copy;

    MimeBuffer* encoded = nullptr;
    if (!SmtpEncodeHeaderText(m_message, &encoded, copy.GetText())) {
        if (m_message->error == kMailErrNoMemory) throw HToolsException(2);
        return HString();
    }
    HString result;
    if (encoded != nullptr && encoded->data != nullptr) {
        result.AssignChars(reinterpret_cast<const char*>(encoded->data),
                           static_cast<int>(encoded->length));
    }
    DeleteBuffer(encoded);
    // The library writes X- fields as single lines: the encoded words go on
    // one line, separated by the blank of the fold (a blank between encoded
    // words is no part of the decoded text).
    result.Replace("\r\n ", 3, " ", 1);
    return result;
}

bool HMailHeaderCreator::AddHeader(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || value == nullptr || *value == '\0') return false;
    HString text = EncodeValue(value);
    if (text.IsEmpty()) return false;
    if (!SmtpMessageAddXHeader(m_message, name, text.GetText())) return false;
    text.TrimLeft();
    m_digestText += text;
    m_digestText += "-";
    return true;
}

bool HMailHeaderCreator::AddDateHeader(time_t time) {
    struct tm local {};
    if (localtime_r(&time, &local) == nullptr) return false;
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) {
        return false;
    }
    const long offset = local.tm_gmtoff;
    const long hours = offset / 3600;
    const long minutes = (offset % 3600) / 60;
    HString text;
    // The sign is the whole offset's: a zone half an hour behind UTC has an
    // hour part of 0 and still needs "-".
    if (offset < 0) {
        text.Format("%s, %.2u %s %.2u %.2u:%.2u:%.2u -%.2li%.2li", kDayNames[local.tm_wday],
                    static_cast<unsigned>(local.tm_mday), kMonthNames[local.tm_mon],
                    static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
                    static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), -hours,
                    -minutes);
    } else {
        text.Format("%s, %.2u %s %.2u %.2u:%.2u:%.2u +%.2lu%.2lu", kDayNames[local.tm_wday],
                    static_cast<unsigned>(local.tm_mday), kMonthNames[local.tm_mon],
                    static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
                    static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                    static_cast<unsigned long>(hours), static_cast<unsigned long>(minutes));
    }
    return AddHeader(kNotifyDate, text.GetText());
}

bool HMailHeaderCreator::AddDigestHeader() {
    HString fixed;
    GetNotifyDigestText(fixed);
    // Without a configured text there is nothing that only the family
    // knows; a digest anybody can compute would vouch for forgeries.
    if (fixed.IsEmpty()) return true;
    HString text(m_digestText);
    text += fixed;
    HString digest;
    MakeMD5Hex(digest, text.GetText(), text.GetLength());
    SmtpMessageAddXHeader(m_message, kNotifyDigest, digest.GetText());
    return true;
}

void GetNotifyDigestText(HString& out) {
    out.AssignChars("", 0);
    HString path;
    GetInstallationDirectory(path);
    path.AppendChars("qorin.ini", -1);
    HConfigFile::ReadEntries(path.GetText(),
                             [&](const HString& section, const HString& key, const HString& value) {
                                 if (section.Compare("Mail", -1) == 0 &&
                                     key.Compare("NotifyDigestText", -1) == 0) {
                                     out = value;
                                 }
                             });
}

void BuildNotifyDigestInput(const char* header, int32_t length, const char* fixedText,
                            HString& out) {
    HNotifyMail reader;
    reader.ReadHeaderBlock(header, length);
    const std::string& input = reader.GetDigestInput();
    out.AssignChars(input.data(), static_cast<int>(input.size()));
    if (!out.IsEmpty()) out += "-";
    out += fixedText != nullptr ? fixedText : "";
}

bool VerifyNotifyDigest(const char* header, int32_t length, const char* fixedText) {
    if (fixedText == nullptr || *fixedText == '\0' || header == nullptr) return false;
    HNotifyMail reader;
    reader.SetDigestText(fixedText);
    return reader.ReadHeaderBlock(header, length) && reader.VerifyDigest();
}
