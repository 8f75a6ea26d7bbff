// The text of an outgoing message: the RFC 822 header with its MIME fields,
// the body in the mail charset, and the base64 attachments of a
// multipart/mixed message, written into the connection's pending output.
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "VESKTools/HBase64.h"
#include "maillib/CSocketIO.h"
#include "maillib/MimeCharset.h"
#include "maillib/internal/MimeBufferInt.h"
#include "maillib/internal/SmtpMessageInt.h"

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A body line is broken once it holds more than this many bytes (RFC 5321
// limits a text line to 1000 octets; a forced break keeps far below that).
constexpr uint32_t kBodyLineBreak = 511;
// Room of the line buffer: the break length, the second byte of a character
// that straddles it, a doubled dot and the CR LF.
constexpr uint32_t kBodyLineRoom = 1024;
// Base64 lines between two flush points of an attachment.
constexpr uint32_t kBase64LinesPerFlush = 10;
// Accepted range of the base64 line width; outside it the default applies.
constexpr int32_t kBase64WidthMin = 4;
constexpr int32_t kBase64WidthMax = 996;

const char kBoundaryPrefix[] = "------------";
const char kBoundaryAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr uint32_t kBoundaryRandomLength = 24;

// Writes text with every '"' and '\' as a quoted pair, so that a value
// enclosed in double quotes (or following a type) cannot end the quoted
// string early and add parameters of its own.
void PutQuotedPairs(SmtpTextSink* sink, const char* text) {
    const char* start = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            sink->Put(start, static_cast<uint32_t>(p - start));
            sink->Put("\\", 1);
            start = p;
        }
    }
    sink->Put(start);
}

void PutHeaderField(SmtpTextSink* sink, const char* name, const MimeBuffer* value) {
    if (value == nullptr || value->data == nullptr) return;
    sink->Put(name);
    sink->Put(value->data, value->length);
    sink->Put("\r\n", 2);
}

void PutAddressList(SmtpTextSink* sink, const char* name, SmtpAddress* const* list,
                    uint32_t count) {
    if (count == 0 || list == nullptr) return;
    sink->Put(name);
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) sink->Put(",\r\n ", 4);
        sink->Put(list[i]->text.data, list[i]->text.length);
    }
    sink->Put("\r\n", 2);
}

// 1. The Date line: the time now as seen at the record's UTC offset, so that
// the line names the right instant whatever offset was set.
void PutDate(SmtpTextSink* sink, int32_t utcOffset) {
    const time_t now = std::time(nullptr) + utcOffset;
    tm t;
    gmtime_r(&now, &t);
    const unsigned day = static_cast<unsigned>(t.tm_mday);
    const unsigned year = static_cast<unsigned>(t.tm_year + 1900);
    const unsigned hour = static_cast<unsigned>(t.tm_hour);
    const unsigned minute = static_cast<unsigned>(t.tm_min);
    const unsigned second = static_cast<unsigned>(t.tm_sec);
    if (utcOffset >= 0) {
        sink->Printf("Date: %s, %.2u %s %.2u %.2u:%.2u:%.2u +%.2u%.2u\r\n", kDayNames[t.tm_wday], day,
                     kMonthNames[t.tm_mon], year, hour, minute, second,
                     static_cast<unsigned>(utcOffset / 3600),
                     static_cast<unsigned>(utcOffset % 3600 / 60));
    } else {
        const int32_t magnitude = -utcOffset;
        sink->Printf("Date: %s, %.2u %s %.2u %.2u:%.2u:%.2u -%.2i%.2i\r\n", kDayNames[t.tm_wday], day,
                     kMonthNames[t.tm_mon], year, hour, minute, second, magnitude / 3600,
                     magnitude % 3600 / 60);
    }
}

void PutHeader(SmtpMessage* message, SmtpTextSink* sink, const char* boundary) {
    PutDate(sink, message->utcOffset);
    // 2.-4. Originator and recipients; Bcc never appears in the header.
    if (message->from != nullptr) {
        sink->Put("From: ");
        sink->Put(message->from->text.data, message->from->text.length);
        sink->Put("\r\n", 2);
    }
    if (message->sender != nullptr) {
        sink->Put("Sender: ");
        sink->Put(message->sender->text.data, message->sender->text.length);
        sink->Put("\r\n", 2);
    }
    PutAddressList(sink, "To: ", message->to, message->toCount);
    PutAddressList(sink, "Cc: ", message->cc, message->ccCount);
    // 5. Message-ID: seconds, microseconds, process ID, local host name.
    timeval tv;
    gettimeofday(&tv, nullptr);
    sink->Printf("Message-ID: <%u%03u%.8x@%s>\r\n", static_cast<unsigned>(tv.tv_sec),
                 static_cast<unsigned>(tv.tv_usec), static_cast<unsigned>(getpid()),
                 message->localHostName != nullptr ? message->localHostName : "");
    // 6.-8. The encoded texts, the priority and the extra headers.
    PutHeaderField(sink, "References: ", message->references);
    PutHeaderField(sink, "In-Reply-To: ", message->inReplyTo);
    PutHeaderField(sink, "Subject: ", message->subject);
    PutHeaderField(sink, "Comments: ", message->comments);
    PutHeaderField(sink, "X-Mailer: ", message->mailer);
    if (message->priority != 0) sink->Printf("X-Priority: %u\r\n", static_cast<unsigned>(message->priority));
    if (const MimeBuffer* extra = message->extraHeaders; extra != nullptr && extra->data != nullptr) {
        const char* p = reinterpret_cast<const char*>(extra->data);
        const char* end = p + extra->length;
        while (p < end) {
            const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
            const char* stop = nul != nullptr ? nul : end;
            sink->Put(p, static_cast<uint32_t>(stop - p));
            sink->Put("\r\n", 2);
            p = stop + 1;
        }
    }
    // 9. The MIME fields.
    const bool attachments = message->attachmentCount != 0;
    if (message->contentType != nullptr || message->bodyHas8Bit || message->bodyNotPlainText ||
        attachments) {
        sink->Put("Mime-Version: 1.0\r\n");
        if (attachments) {
            sink->Printf("Content-Type: multipart/mixed; boundary=\"%s\"\r\n", boundary);
            sink->Put("\r\n", 2);
            sink->Printf("--%s\r\n", boundary);
        }
        const char* charset = MimeCharsetName(message->mailCharset);
        if (charset == nullptr) charset = MimeCharsetNames[kMimeMailAscii];
        const char* type = message->contentType != nullptr ? message->contentType : "text/plain";
        if (message->bodyHas8Bit) {
            sink->Printf("Content-Type: %s; charset=%s\r\n", type, charset);
            sink->Put("Content-Transfer-Encoding: 7bit\r\n");
        } else if (message->bodyNotPlainText) {
            sink->Printf("Content-Type: %s\r\n", type);
        } else if (message->contentType != nullptr) {
            sink->Printf("Content-Type: %s; charset=%s\r\n", type, charset);
            sink->Put("Content-Transfer-Encoding: 7bit\r\n");
        }
    }
    // 10. The end of the header (or of the first part's header).
    sink->Put("\r\n", 2);
}

// Queues one ended line, converted into the mail charset when the body has
// 8-bit bytes.
void PutBodyLine(SmtpMessage* message, SmtpTextSink* sink, MimeBuffer* converted,
                 const char* line, uint32_t length) {
    if (!message->bodyHas8Bit) {
        sink->Put(line, length);
        return;
    }
    converted->length = 0;
    int32_t error = kMailErrNone;
    if (!MimeConvertToMailCharset(message->mailCharset, message->localCharset, converted, line,
                                  static_cast<int32_t>(length), &error)) {
        if (!sink->failed()) sink->error = error != kMailErrNone ? error : kMailErrNoMemory;
        return;
    }
    sink->Put(converted->data, converted->length);
}

// 11. The body, line by line: dot-stuffing, CR dropped, LF and the final NUL
// ending a line with CR LF, and a forced break after 512 bytes that never
// splits a two-byte character.
void PutBody(SmtpMessage* message, SmtpTextSink* sink) {
    MimeBuffer converted;
    MimeBufferInit(&converted);
    char line[kBodyLineRoom];
    uint32_t length = 0;
    bool midCharacter = false;  // the last byte began a two-byte character
    const auto* p = reinterpret_cast<const unsigned char*>(message->body != nullptr ? message->body : "");
    for (; !sink->failed(); ++p) {
        const unsigned char c = *p;
        const bool secondByte = midCharacter;
        midCharacter = false;
        if (c == '\n' || c == '\0') {
            line[length++] = '\r';
            line[length++] = '\n';
            PutBodyLine(message, sink, &converted, line, length);
            length = 0;
            if (c == '\0') break;
            continue;
        }
        if (c == '\r') {
            // Dropped; the line may still break below.
        } else if (c == '.' && length == 0) {
            line[length++] = '.';
            line[length++] = '.';
        } else {
            line[length++] = static_cast<char>(c);
            if (c >= 0x80 && !secondByte) midCharacter = true;
        }
        const unsigned char next = p[1];
        if (length > kBodyLineBreak && !midCharacter && next != '\r' && next != '\n') {
            line[length++] = '\r';
            line[length++] = '\n';
            PutBodyLine(message, sink, &converted, line, length);
            length = 0;
        }
    }
    MimeBufferFree(&converted);
}

// 12. One attachment part.
void PutAttachment(SmtpMessage* message, SmtpTextSink* sink, const char* boundary, uint32_t index) {
    const char* type = message->attachmentTypes[index];
    const char* name = message->attachmentNames[index] != nullptr ? message->attachmentNames[index] : "";
    sink->Printf("--%s\r\n", boundary);
    sink->Put("Content-Type: ");
    PutQuotedPairs(sink, type != nullptr ? type : "application/x-unknown");
    if (*name != '\0') {
        sink->Put("; name=\"");
        PutQuotedPairs(sink, name);
        sink->Put("\"");
    }
    sink->Put("\r\n", 2);
    sink->Put("Content-Transfer-Encoding: base64\r\n");
    sink->Put(message->attachmentInline[index] ? "Content-Disposition: inline"
                                               : "Content-Disposition: attachment");
    if (*name != '\0') {
        sink->Put("; filename=\"");
        PutQuotedPairs(sink, name);
        sink->Put("\"");
    }
    sink->Put("\r\n", 2);
    sink->Put("\r\n", 2);

    int32_t width = message->base64LineWidth;
    if (width < kBase64WidthMin || width > kBase64WidthMax) width = kSmtpBase64LineWidth;
    const uint32_t chunk = static_cast<uint32_t>(width) * 3 / 4;
    const uint32_t lineSize = static_cast<uint32_t>(HBase64EncodedSize(chunk)) + 2;
    const unsigned char* data = message->attachmentData[index];
    const uint32_t size = message->attachmentSizes[index];
    uint32_t offset = 0;
    uint32_t lineNumber = 0;
    while (offset < size && !sink->failed()) {
        // The lines up to the next flush point (line 1, 11, 21, ...) are
        // encoded straight into the pending output.
        const uint32_t lines = lineNumber == 0 ? 1 : kBase64LinesPerFlush;
        char* w = sink->Reserve(static_cast<uint64_t>(lines) * lineSize);
        if (w == nullptr) break;
        char* const begin = w;
        uint32_t k = 0;
        if (chunk % 3 == 0) {
            // Full lines of whole groups (no padding inside) in one call.
            const uint32_t full = (size - offset) / chunk < lines ? (size - offset) / chunk : lines;
            w += HBase64EncodeLines(data + offset, static_cast<size_t>(full) * chunk, chunk, w);
            offset += full * chunk;
            lineNumber += full;
            k = full;
        }
        for (; k < lines && offset < size; ++k) {
            const uint32_t take = size - offset < chunk ? size - offset : chunk;
            w += HBase64Encode(data + offset, take, w);
            *w++ = '\r';
            *w++ = '\n';
            offset += take;
            ++lineNumber;
        }
        sink->Commit(begin, static_cast<uint32_t>(w - begin));
        // At a flush point the pending output is sent once at least
        // kSmtpFlushMinimum bytes wait, so that a large attachment goes out
        // in large writes rather than one write every ten lines.
        if (sink->Pending() >= kSmtpFlushMinimum) sink->Flush();
    }
}

}  // namespace

void SmtpTextSink::Put(const void* data, uint32_t length) {
    if (failed() || length == 0) return;
    if (!connection_->QueueOutput(static_cast<const char*>(data), static_cast<int32_t>(length))) {
        error = kMailErrNoMemory;
        return;
    }
    if (capture_ != nullptr && !MimeBufferAppend(capture_, data, length)) error = capture_->error;
}

char* SmtpTextSink::Reserve(uint64_t count) {
    if (failed()) return nullptr;
    unsigned char* space = MimeBufferAppendSpace(connection_->pendingOutput, count);
    if (space == nullptr) error = kMailErrNoMemory;
    return reinterpret_cast<char*>(space);
}

void SmtpTextSink::Commit(const char* begin, uint32_t length) {
    connection_->pendingOutput->length += length;
    if (capture_ != nullptr && length != 0 && !MimeBufferAppend(capture_, begin, length)) error = capture_->error;
}

void SmtpTextSink::Put(const char* text) { Put(text, static_cast<uint32_t>(std::strlen(text))); }

void SmtpTextSink::Printf(const char* format, ...) {
    char line[2200];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        // Every formatted line is short (the longest carries the 2 KiB host
        // name); a longer one means a corrupt record.
        if (!failed()) error = kMailErrInvalidArgument;
        return;
    }
    Put(line, static_cast<uint32_t>(n));
}

uint32_t SmtpTextSink::Pending() const {
    const MimeBuffer* pending = connection_->pendingOutput;
    return pending != nullptr && pending->data != nullptr ? pending->length : 0;
}

void SmtpTextSink::Flush() {
    if (failed() || Pending() == 0) return;
    if (!connection_->FlushOutput()) error = connection_->error != kMailErrNone ? connection_->error : kMailErrNetwork;
}

int SmtpWriteMessageText(SmtpMessage* message, SmtpTextSink* sink, const char* boundary) {
    PutHeader(message, sink, boundary);
    PutBody(message, sink);
    for (uint32_t i = 0; i < message->attachmentCount && !sink->failed(); ++i) {
        PutAttachment(message, sink, boundary, i);
    }
    if (message->attachmentCount != 0) sink->Printf("--%s--\r\n", boundary);
    return sink->failed() ? 0 : 1;
}

bool SmtpMakeBoundary(char out[kSmtpBoundarySize]) {
    const size_t prefix = sizeof kBoundaryPrefix - 1;
    std::memcpy(out, kBoundaryPrefix, prefix);
    uint32_t filled = 0;
    unsigned char random[64];
    while (filled < kBoundaryRandomLength) {
        const ssize_t n = getrandom(random, sizeof random, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t i = 0; i < n && filled < kBoundaryRandomLength; ++i) {
            // 252 = 7 * 36: bytes above it are dropped so that every
            // character is equally likely.
            if (random[i] >= 252) continue;
            out[prefix + filled++] = kBoundaryAlphabet[random[i] % 36];
        }
    }
    out[prefix + kBoundaryRandomLength] = '\0';
    return true;
}

uint64_t SmtpEstimateMessageSize(const SmtpMessage* message) {
    // Header fields and part headers: a generous fixed allowance plus the
    // stored texts.
    uint64_t size = 8192;
    auto buffer = [](const MimeBuffer* b) -> uint64_t { return b != nullptr ? b->length + 64 : 0; };
    size += buffer(message->subject) + buffer(message->comments) + buffer(message->mailer) +
            buffer(message->references) + buffer(message->inReplyTo) + buffer(message->extraHeaders);
    auto list = [](SmtpAddress* const* entries, uint32_t count) -> uint64_t {
        uint64_t n = 0;
        for (uint32_t i = 0; entries != nullptr && i < count; ++i) n += entries[i]->text.length + 4;
        return n;
    };
    size += list(message->to, message->toCount) + list(message->cc, message->ccCount);
    if (message->from != nullptr) size += message->from->text.length;
    if (message->sender != nullptr) size += message->sender->text.length;
    // A body line can grow by its dot, its CR LF and, in ISO-2022-JP, the
    // escapes around every switch: three times the body is ample.
    if (message->body != nullptr) size += std::strlen(message->body) * 3 + 2;
    for (uint32_t i = 0; i < message->attachmentCount; ++i) {
        const uint64_t n = message->attachmentSizes[i];
        size += (n + 53) / 54 * 74 + 512 + 2 * std::strlen(message->attachmentNames[i]);
    }
    return size;
}
