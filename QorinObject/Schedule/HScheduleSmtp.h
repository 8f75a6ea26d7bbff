#ifndef QORINOBJECT_SCHEDULE_HSCHEDULESMTP_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULESMTP_H_

// The schedule's one SMTP road for its plain-text mails (phone-memo
// forwarding and schedule notices): the servers of the system's mail
// settings ("Config" > "MailConfig") or of a user's own account, the POP3
// login some servers want before SMTP, and the sender of one message.
// Failures of the mail library become HMailException codes; the server's
// reply goes to the request argument "ReplyString" with any password
// masked.

#include <cstdint>

#include "QorinObject/Mail/HMailSession.h"
#include "VESKTools/HString.h"

class HObject;

// Whether the text is one bare address (local part "@" domain) that can go
// into a header and an RCPT command as it is: printable ASCII without
// blanks, and none of , ; < > ( ) [ ] " \ that would let it name more
// recipients or add header lines.
bool IsSingleMailAddress(const char* text);
// A forwarding address users store: empty (no address) or one address;
// anything else HServerException 10401.
void CheckForwardAddress(const char* text);

// Sends one message: From = sender, the To and Bcc lists (comma-separated),
// the subject and a "text/plain" body (both Shift_JIS), the mailer text of
// the e-mail module and, when `auth` is on, its authentication. Errors:
// HToolsException 2 (the server cannot be set), HQorinException 14702
// (sender refused), 14703 (no recipients, or a list refused),
// HServerException 10201 (subject or body refused), HMailException by the
// library's error: 3, 16, 17 -> 1112; 34 -> 1114; 36 -> 1115; other ->
// 1113, with the server's reply in "ReplyString".
void SendPlainTextMail(const char* host, uint16_t port, int32_t encryption, const char* sender,
                       const char* to, const char* bcc, const char* subject, const char* body,
                       const HSMTPAuthSettings& auth);

// The system's SMTP server: host "SMTP", port "SMTPPort" (25 for 0),
// "SMTPEncryptionType". With "POPBeforeSMTP" the POP3 login of the system
// account ("Name", "_Password", "POP3", "POP3Port" with 110 for 0,
// "POP3EncryptionType", "APOP") runs first, then the pause
// "WaitingTimeBeforeSMTP". 1 when a host was found and the login (if any)
// succeeded; 0 for no host, a POP3 client that cannot be set up, or a
// refused login (the reply in "ReplyString"). HMailException 1121 when the
// network is not available.
int32_t GetSystemSMTPServer(HString& host, uint16_t* port, int32_t* encryption);

// The user's own SMTP server through his "MailAccount" (made when missing)
// and the server record it names: 1 with host, port and encryption; 0 for
// an empty host or account name. HMailException 1121 (no network), 11111
// (no server or host), 1113 (its POP3 login failed); the server's pause
// when it logs in to POP3 first.
int32_t GetPersonalSMTPServer(HObject* user, HString& host, uint16_t* port, int32_t* encryption);

// The SMTP authentication of the system's mail settings (the object holds
// every switch itself).
void GetSystemSMTPAuth(HSMTPAuthSettings& out);

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULESMTP_H_
