// The outgoing-mail record of the mail library, one parsed address entry, and
// the SMTP client that sends a record (RFC 5321, STARTTLS per RFC 3207, AUTH
// LOGIN, PLAIN and CRAM-MD5).
//
// A record is initialised once, filled by the setters in any order, sent by
// SmtpMessageSend (which connects, sends one message and always quits before
// it returns) and freed. Nothing throws: operations return 0 (or -1, or null)
// and leave a code of MailError.h in `error`, and the server's reply of the
// failed step in `errorText`. Everything that goes on the wire is refused with
// error 3 when it holds CR or LF (a NUL cannot occur inside a C string): header
// texts, addresses, attachment types and names, X- headers, user names and
// passwords; no password or credential block ever reaches the error text or
// the capture buffer.
#ifndef MAILLIB_SMTPMESSAGE_H_
#define MAILLIB_SMTPMESSAGE_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

class CSmtpSocketIO;
class HStringList;

// Line width of the base64 lines of attachments.
constexpr int32_t kSmtpBase64LineWidth = 72;
// Size of the local host name buffer (the EHLO/HELO argument).
constexpr uint32_t kSmtpLocalHostNameSize = 2052;
// Longest user name and longest password accepted by SmtpSetAuth: the
// credential answers are built in an authentication buffer of about 2 KiB.
constexpr uint32_t kSmtpCredentialMax = 1024;
// Wait limit of every exchange with the server.
constexpr uint32_t kSmtpTimeoutMs = 60000;

// Authentication kinds of SmtpSetAuth.
constexpr int32_t kSmtpAuthNone = 0;
constexpr int32_t kSmtpAuthLogin = 1;
constexpr int32_t kSmtpAuthPlain = 2;
constexpr int32_t kSmtpAuthCramMd5 = 3;

// Encryption settings of SmtpSetServer.
constexpr int32_t kSmtpEncryptNone = 0;
constexpr int32_t kSmtpEncryptTls = 1;       // TLS on connect
constexpr int32_t kSmtpEncryptStartTls = 2;  // STARTTLS after the greeting

// One parsed address entry: the entry's text as it goes into the header
// (display name encoded when needed), and the offsets of its addr-spec inside
// that text, used for MAIL FROM and RCPT TO.
struct SmtpAddress {
    MimeBuffer text;
    int32_t addrStart;
    int32_t addrEnd;
};

struct SmtpMessage {
    char* host;            // owned copy of the server name or dotted address
    SmtpAddress* sender;   // owned, the Sender header, or null
    SmtpAddress* from;     // owned, or null
    SmtpAddress** to;      // owned arrays of owned entries
    SmtpAddress** cc;
    SmtpAddress** bcc;
    MimeBuffer* subject;   // owned buffers holding encoded header texts, or null
    MimeBuffer* comments;
    MimeBuffer* mailer;
    MimeBuffer* references;
    MimeBuffer* inReplyTo;
    MimeBuffer* extraHeaders;  // "X-" + name + ": " + value + NUL per header, or null
    char* body;                // owned, NUL-terminated
    char* contentType;         // owned
    unsigned char** attachmentData;  // owned array of owned byte blocks
    char** attachmentTypes;          // owned array of owned strings
    char** attachmentNames;          // owned array of owned (encoded) strings
    uint32_t* attachmentSizes;       // owned
    int32_t* attachmentInline;       // owned
    uint32_t toCount;
    uint32_t ccCount;
    uint32_t bccCount;
    uint32_t attachmentCount;
    int32_t localCharset;      // 3 Shift_JIS (default), 2 EUC-JP, 1 already ISO-2022-JP
    int32_t mailCharset;       // 1 ISO-2022-JP (default), 0 US-ASCII
    int32_t utcOffset;         // seconds east of UTC
    int32_t priority;          // 0 none, 1..5
    int32_t bodyHas8Bit;
    int32_t bodyNotPlainText;
    int32_t error;             // MailError.h
    int32_t base64LineWidth;   // 72
    uint16_t port;
    char* errorText;           // owned copy of the server's last failed reply, or null
    CSmtpSocketIO* connection; // owned while connected, else null
    int32_t authKind;          // 0 none, 1 LOGIN, 2 PLAIN, 3 CRAM-MD5
    char* user;                // owned, or null
    char* password;            // owned, or null
    char* localHostName;       // owned 2,052-byte buffer
    int32_t encryption;        // 0 none, 1 TLS on connect, 2 STARTTLS
};

// --- The record and its setters ---------------------------------------------

// All fields 0/null except: line width 72, local charset 3 (Shift_JIS), mail
// charset 1 (ISO-2022-JP), an empty local host name buffer of 2,052 bytes,
// and the UTC offset of the local time zone now. Error 1 when the host name
// buffer cannot be allocated.
void SmtpMessageInit(SmtpMessage* message);
// Quits an open connection, then deletes every owned field and array. The
// record is left as after Init without its buffers; Free again is harmless.
void SmtpMessageFree(SmtpMessage* message);

// A message record owned by one scope: initialised here and freed (quitting
// an open connection) when the scope ends, whatever is thrown.
struct SmtpMessageScope {
    SmtpMessageScope() { SmtpMessageInit(&message); }
    ~SmtpMessageScope() { SmtpMessageFree(&message); }
    SmtpMessageScope(const SmtpMessageScope&) = delete;
    SmtpMessageScope& operator=(const SmtpMessageScope&) = delete;
    SmtpMessage message;
};

// A name containing "us-ascii" selects 0, else one containing "iso-2022-jp"
// selects 1 (ASCII case ignored); anything else is error 3.
int SmtpMessageSetCharset(SmtpMessage* message, const char* name);
// "sjis" or "pck" select 3, "euc" selects 2 (contained, case ignored); else
// error 3.
int SmtpMessageSetLocalCharset(SmtpMessage* message, const char* name);
// Offset in +-hhmm form (900 = +09:00, -330 = -03:30); hours -12..12 and
// minutes -60..60, else error 3. Stored as seconds east of UTC.
int SmtpMessageSetTimezone(SmtpMessage* message, int32_t offset);

// Replace the From / Sender entry with the first address of `text` (From
// skips leading blanks and tabs). The old entry is deleted first; an entry
// that does not parse leaves none and returns 0.
int SmtpMessageSetFrom(SmtpMessage* message, const char* text);
int SmtpMessageSetSender(SmtpMessage* message, const char* text);
// Append every entry of a comma-separated list that parses (others are
// skipped); 1 when at least one was added.
int SmtpMessageAddTo(SmtpMessage* message, const char* text);
int SmtpMessageAddCc(SmtpMessage* message, const char* text);
int SmtpMessageAddBcc(SmtpMessage* message, const char* text);

// Header texts, encoded with SmtpEncodeHeaderText; an empty or null text
// removes the header.
int SmtpMessageSetSubject(SmtpMessage* message, const char* text);
int SmtpMessageSetComments(SmtpMessage* message, const char* text);
int SmtpMessageSetMailer(SmtpMessage* message, const char* text);
int SmtpMessageSetReferences(SmtpMessage* message, const char* text);
int SmtpMessageSetInReplyTo(SmtpMessage* message, const char* text);
// 1..5 ("X-Priority"); anything else is error 3.
int SmtpMessageSetPriority(SmtpMessage* message, uint32_t value);
// Appends "X-" + name + ": " + value; the value is not encoded.
int SmtpMessageAddXHeader(SmtpMessage* message, const char* name, const char* value);

// The body text (up to its NUL) and its content type (required). Sets the
// 8-bit flag when a byte is 0x80 or above and the not-text/plain flag when
// the type does not contain "text/plain".
int SmtpMessageSetBody(SmtpMessage* message, const char* text, const char* type);
// The same with exactly `length` bytes of data as the body.
int SmtpMessageSetBodyBytes(SmtpMessage* message, const void* data, uint32_t length,
                            const char* type);
// Copies `length` bytes as one more attachment. The name is encoded like a
// header text ("" when null or empty); a null type is
// "application/x-unknown". `inlined` selects "Content-Disposition: inline".
int SmtpMessageAddAttachment(SmtpMessage* message, const void* data, int32_t length,
                             const char* type, const char* name, int32_t inlined);

// Splits a comma-separated address list for callers outside the library
// (mail charset 1, local charset 3; `raw` 1 leaves display names unencoded).
// fullEntries != 0: every parsed entry's text is appended to `out`;
// fullEntries 0: each addr-spec not yet in `out`, and an empty addr-spec ends
// the walk with -1. Returns the number of parsed entries (duplicates
// included), or -1 when memory runs out.
int32_t SmtpParseHeaderWords(const char* text, HStringList* out, int32_t fullEntries, int32_t raw);

// --- The SMTP client ---------------------------------------------------------

// Replaces the host copy (null: none) and stores port and encryption (0 none,
// 1 TLS on connect, 2 STARTTLS).
int SmtpSetServer(SmtpMessage* message, const char* host, int32_t port, int32_t encryption);
// Deletes the stored user and password. A kind outside 1..3 stores 0 and
// keeps nothing; otherwise the kind and copies of the non-null user and
// password are stored. Returns the stored kind; -1 with error 1 when a copy
// fails, -1 with error 3 for a user or password with CR or LF or longer than
// kSmtpCredentialMax (the kind then stays, without credentials, so a send
// fails instead of going out unauthenticated).
int32_t SmtpSetAuth(SmtpMessage* message, uint32_t kind, const char* user, const char* password);
// Sends the message over a new connection and quits. Errors 48 (no
// recipient) and 49 (no sender) come before any connection. The send counts
// as successful once the server accepted the final "."; a QUIT that fails
// after that leaves a note in the error text and the result 1. `capture`,
// when given, receives the message text exactly as sent after DATA (without
// the final ".\r\n"): terminated on success, cleared on failure.
int SmtpMessageSend(SmtpMessage* message, MimeBuffer* capture);
// Connects (greeting, TLS, authentication), sends RSET, quits; returns
// whether RSET was accepted.
int SmtpClientTestConnection(SmtpMessage* message);
// Connects, greets, starts TLS and authenticates; 1 when already connected.
// Error 33 without a host; error 3, before connecting, when an
// authentication kind is set without a user; error 18 when the TLS handshake
// fails, and the reply's code when STARTTLS is refused; nothing but QUIT goes
// on in plain text after either.
int SmtpClientConnect(SmtpMessage* message);
// QUIT and close; 1 when not connected, else whether QUIT was accepted.
int SmtpClientQuit(SmtpMessage* message);
// The error text, or null when there is none or it is empty.
const char* SmtpGetError(SmtpMessage* message);

#endif  // MAILLIB_SMTPMESSAGE_H_
