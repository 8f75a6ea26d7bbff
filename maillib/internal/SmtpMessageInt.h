// Helpers shared by the outgoing-mail record, its message writer and the SMTP
// client; private to those sources.
#ifndef MAILLIB_INTERNAL_SMTPMESSAGEINT_H_
#define MAILLIB_INTERNAL_SMTPMESSAGEINT_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"
#include "maillib/SmtpMessage.h"

class CSmtpSocketIO;

// The text of a message is sent in writes of at least this size (besides the
// end of the message), and the pending output grows in steps large enough to
// hold one such write without copying. A quarter megabyte per write keeps the
// system calls and waits for the socket few while the pending output stays
// small beside the attachments it encodes; what an attachment leaves pending
// goes out with the next part or the final dot.
constexpr uint32_t kSmtpFlushMinimum = 256 * 1024;
constexpr uint32_t kSmtpPendingGrowStep = 512 * 1024;

// A new[] copy of text (null for null or when memory runs out).
char* SmtpCopyString(const char* text);
// True when text holds CR or LF: such a value would start a header field or
// command line of its own, so it never goes on the wire.
bool SmtpHasLineBreak(const char* text);

// Where the message text goes: the connection's pending output and, when
// given, the capture buffer. Writes after a failure are dropped; `error` holds
// the first failure's code.
class SmtpTextSink {
public:
    SmtpTextSink(CSmtpSocketIO* connection, MimeBuffer* capture)
        : connection_(connection), capture_(capture) {}
    void Put(const void* data, uint32_t length);
    void Put(const char* text);
    // Room for `count` more bytes at the end of the pending output (null with
    // the error set when memory runs out); Commit then adds the `length`
    // bytes written there at `begin`, to the capture too.
    char* Reserve(uint64_t count);
    void Commit(const char* begin, uint32_t length);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Sends what is pending (nothing to send is not a failure).
    void Flush();
    // Bytes waiting in the pending output.
    uint32_t Pending() const;
    bool failed() const { return error != 0; }
    int32_t error = 0;

private:
    CSmtpSocketIO* connection_;
    MimeBuffer* capture_;
};

// Writes the header, body and attachments of the message (everything between
// DATA and the final ".") into the sink, with `boundary` as the multipart
// boundary. 0 when a write, a flush or a charset conversion failed; the code
// is then in sink->error.
int SmtpWriteMessageText(SmtpMessage* message, SmtpTextSink* sink, const char* boundary);

// A fresh boundary of the form "------------" + 24 upper-case letters and
// digits from the kernel's random source, NUL-terminated in `out`.
constexpr uint32_t kSmtpBoundarySize = 37;
bool SmtpMakeBoundary(char out[kSmtpBoundarySize]);

// An upper bound of the message text's size, to size the capture buffer once.
uint64_t SmtpEstimateMessageSize(const SmtpMessage* message);

#endif  // MAILLIB_INTERNAL_SMTPMESSAGEINT_H_
