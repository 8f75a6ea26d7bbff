#ifndef QORINOBJECT_MAIL_HMAILSERVERS_H_
#define QORINOBJECT_MAIL_HMAILSERVERS_H_

// The mail servers that mail accounts may use ("Config" > "MailServers", a
// "List" of "Object" records), the allow/deny file "mailserver.ini" of the
// installation directory, and the connection tests run before a server or
// an account is stored. The records belong to the system database;
// `FindMailServer` (system/HDataSystemServices.h) answers them through the
// slot this module fills.

#include <cstdint>

class HCGIArgs;
class HObject;

// The server list, made when missing.
HObject* GetMailServers();
// A new record in the list holding the arguments (StoreMailServer); its
// object ID. The administrator only (HServerException 10104).
uint32_t AddMailServer(HCGIArgs& args);
// The record of that ID gets the arguments; 1. HServerException 501 when
// there is none; 10104 for a non-administrator.
int32_t ModifyMailServer(uint32_t id, HCGIArgs& args);
// Removes the record of that ID (nothing when absent); 10104 as above.
void RemoveMailServer(uint32_t id);
// Stores the arguments into the record, checks the hosts against
// "mailserver.ini" and tests both servers; "Version" = the request time.
// 10204 for a blank "Name", "SMTP" or "POP3"; HQorinException 14701 when
// another record has the same "Name". A failure leaves the record changed in
// memory (the request is then not committed).
void StoreMailServer(HObject* record, HCGIArgs& args);

// Whether "mailserver.ini" lets host:port be used: no file allows all; a
// "White" pattern that matches allows, else a "Black" one denies. Another
// failure to open the file raises HFileException; a pattern that does not
// compile raises HRegexException.
bool IsMailServerAllowed(const char* host, int32_t port);
// HMailException 1123 (SMTP) or 1124 (POP3) when not allowed.
void CheckSmtpServerAllowed(const char* host, int32_t port);
void CheckPop3ServerAllowed(const char* host, int32_t port);

// Connection tests (port 0: 25 and 110, as sending and receiving use them).
// A null host is HServerException 101; an empty one tests nothing. SMTP:
// 1111 connection failed, 1122 host not found, 101 otherwise. POP3 (with
// APOP the greeting must carry a time stamp): 1122 host not found, 1101
// otherwise. The server's reply goes to "ReplyString" first.
void TestSmtpServer(const char* host, int32_t port, int32_t encryption);
void TestPop3Server(const char* host, int32_t port, int32_t encryption, int32_t apop);

// Puts a server's last reply into the request's arguments as "ReplyString"
// (added when missing); nothing for a null text.
void SetReplyString(const char* text);

// The HMailException of a failed POP3 login (library errors 3, 16, 17 ->
// 1102; 66, 67 -> 11102) or SMTP exchange (3, 16, 17 -> 1112; 39 -> 11112);
// any other error raises `code` with the source location.
[[noreturn]] void ThrowPop3LoginError(int32_t error, int32_t code);
[[noreturn]] void ThrowSmtpError(int32_t error, int32_t code);

// The stored "SMTPType" (1 PLAIN, 2 LOGIN, 3 CRAM-MD5) as the mail library
// numbers the kinds (1 LOGIN, 2 PLAIN, 3 CRAM-MD5); 0 (none) otherwise. The
// one place where the two numberings meet.
int32_t SmtpAuthKindOfType(int32_t smtpType);

// Fills the e-mail slots of the data system (FindMailServer,
// SetMailSettingsFromArgs, emptying the history list when the system
// closes). Runs at start-up; tests call it after a reset.
void RegisterMailServices();

#endif  // QORINOBJECT_MAIL_HMAILSERVERS_H_
