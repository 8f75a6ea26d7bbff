#ifndef QORINOBJECT_MAIL_HMAILSESSION_H_
#define QORINOBJECT_MAIL_HMAILSESSION_H_

// The settings of one SMTP or POP3 session, taken from a mail account
// ("MailAccount") and the server record it names ("Config" > "MailServers"):
// host, port, encryption, the SMTP authentication, and the POP3 login a
// server may ask for before it accepts mail (POP before SMTP). Shared by
// sending, receiving and the mail forwarding of other modules.

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;

// SMTP authentication of a session. `kind` numbers the kinds as the stored
// "SMTPType" does (1 PLAIN, 2 LOGIN, 3 CRAM-MD5); `SmtpAuthKindOfType`
// converts for the mail library.
struct HSMTPAuthSettings {
    int32_t enabled = 0;
    int32_t kind = 0;
    HString user;
    HString password;
};

// POP3 session settings.
struct HPOP3Settings {
    int32_t leave = 0;         // leave received mails on the server
    int32_t receiveLimit = 0;  // KiB; filled only when receiving
    int32_t apop = 0;
    HString host;
    HString user;
    HString password;
    int32_t encryption = 0;
    uint16_t port = 0;
};

// The SMTP server of that ID: host, port (25 for 0, else the stored value's
// low 16 bits) and encryption type. With "POPBeforeSMTP" the POP3 login of
// the account runs first. Without a server or host: HMailException 11111;
// a failed POP3 login: 1113; without the throw flag false instead, with the
// outputs as far as they were filled. GetLoginSMTPServer uses the login
// user's account.
bool GetSMTPServer(HObject* account, uint32_t serverID, HString& host, uint16_t* port,
                   int32_t* encryption, bool throwFlag);
bool GetLoginSMTPServer(uint32_t serverID, HString& host, uint16_t* port, int32_t* encryption,
                        bool throwFlag);

// Logs in to the account's POP3 server and quits. No POP3 server:
// HMailException 11101; an empty account name: false; no network: 1121;
// a refused login: false with the server's reply in "ReplyString".
bool LoginPOPBeforeSMTP();
bool LoginPOPBeforeSMTPForAccount(HObject* account);

// The pause an administrator sets between the POP3 login and the SMTP
// session; below 1 nothing, above kMaxWaitBeforeSMTP that maximum.
constexpr int32_t kMaxWaitBeforeSMTP = 60000;
void WaitBeforeSMTP(int32_t milliseconds);

// The SMTP authentication of the account: the switches come from the
// account itself (fromAccount) or from its server record. False when
// authentication is off or the server is missing.
bool GetSMTPAuthSettings(HObject* account, HSMTPAuthSettings& out, bool fromAccount);

// The POP3 settings of the account. An account without server or POP3 host
// raises HMailException 11101 with the throw flag, else false; an empty
// account name is false even with the throw flag. The receive limit and
// "Leave" count only when receiving. GetPOP3Settings uses the login user's
// account.
bool ReadPOP3Settings(HObject* account, HPOP3Settings& out, bool throwFlag, bool receiving);
bool GetPOP3Settings(HPOP3Settings& out, bool throwFlag, bool receiving);

#endif  // QORINOBJECT_MAIL_HMAILSESSION_H_
