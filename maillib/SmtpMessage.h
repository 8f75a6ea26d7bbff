// The outgoing-mail record of the mail library and one parsed address entry.
//
// The record's layout is fixed here so that the header encoders can use its
// charset settings and error field; the setters, the message writer and the
// SMTP client that fill and send these records are built with the SMTP client.
#ifndef MAILLIB_SMTPMESSAGE_H_
#define MAILLIB_SMTPMESSAGE_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

class CSmtpSocketIO;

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

#endif  // MAILLIB_SMTPMESSAGE_H_
