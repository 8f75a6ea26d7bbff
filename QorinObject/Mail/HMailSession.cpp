/*
 * Resolves a mail account and the server record named by its "MailServerID" into the values for
 * one SMTP or POP3 session. Callers that ask for an SMTP host may set off a network exchange: a
 * server with "POPBeforeSMTP" is reported as usable only after a POP3 login has gone through, and
 * that login gets its own values from ReadPOP3Settings. The variants for the login user hand over
 * to the ones that take an account. Nothing is kept here between calls; results go into the
 * caller's variables or structs.
 */
#include "QorinObject/Mail/HMailSession.h"

#include <time.h>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "odb/HTarget.h"
#include "system/HDataSystemServices.h"

using namespace mail_detail;

namespace {

// A stored port as the connection tests use it: its low 16 bits, the
// default where they are 0.
uint16_t PortOf(HObject* server, const char* name, uint16_t defaultPort) {
    return static_cast<uint16_t>(EffectivePort(server->GetValue(name).GetInt(), defaultPort));
}

// A null account, an ID of 0 and an ID without a record all end as null, so callers need a single
// test. A server that is found also proves that the account is not null.
HObject* ServerOfAccount(HObject* account) {
    const uint32_t id = account != nullptr ? account->GetValue("MailServerID").GetDWord() : 0;
    return id != 0 ? FindMailServer(id) : nullptr;
}

// Whether "Config" > "Mail" sets the switch; a missing object sets none.
bool IsMailConfigSet(const char* name) {
    HObject* settings = GetConfig()->GetObject("Mail");
    return settings != nullptr && settings->GetValue(name).GetInt() != 0;
}

// `code` tells the two failures apart: it stays 11111 without a server or host and becomes 1113
// once a host is known but the POP3 login answered false. `throwFlag` governs these two codes; an
// exception raised inside the login passes through either way.
bool SMTPServerOf(HObject* account, bool loginUser, uint32_t serverID, HString& host,
                  uint16_t* port, int32_t* encryption, bool throwFlag) {
    int32_t code = 11111;
    HObject* server = FindMailServer(serverID);
    if (server != nullptr) {
        // Written before the login, so after a 1113 case without the flag `host` is filled while
        // port and encryption are untouched.
        host = TextOf(server, "SMTP");
        if (!host.IsEmpty()) {
            bool ready = server->GetValue("POPBeforeSMTP").GetInt() == 0;
            if (!ready) {
                // `account` is null for the login user, whose account is fetched only when a POP3
                // login is really needed.
                ready = loginUser ? LoginPOPBeforeSMTP() : LoginPOPBeforeSMTPForAccount(account);
            }
            if (ready) {
                if (port != nullptr) *port = PortOf(server, "SMTPPort", 25);
                if (encryption != nullptr) {
                    *encryption = server->GetValue("SMTPEncryptionType").GetInt();
                }
                return true;
            }
            code = 1113;
        }
    }
    if (throwFlag) throw HMailException(code);
    return false;
}

}  // namespace

bool GetSMTPServer(HObject* account, uint32_t serverID, HString& host, uint16_t* port,
                   int32_t* encryption, bool throwFlag) {
    return SMTPServerOf(account, false, serverID, host, port, encryption, throwFlag);
}

bool GetLoginSMTPServer(uint32_t serverID, HString& host, uint16_t* port, int32_t* encryption,
                        bool throwFlag) {
    return SMTPServerOf(nullptr, true, serverID, host, port, encryption, throwFlag);
}

bool LoginPOPBeforeSMTPForAccount(HObject* account) {
    // Read with the throw flag and not as receiving: a missing POP3 server raises, an empty
    // account name comes back as false, and the receive limit and "Leave" keep their defaults.
    HPOP3Settings settings;
    if (!ReadPOP3Settings(account, settings, true, false)) return false;
    Pop3Session session;
    if (!Pop3ClientSetServer(&session.client, settings.user.GetText(),
                             settings.password.GetText(), settings.host.GetText(), settings.port,
                             settings.encryption)) {
        // Besides running out of memory the client refuses a user name or
        // password that would add protocol lines of its own (10201).
        if (session.client.error != 1) {
            CheckSessionText(settings.user);
            CheckSessionText(settings.password);
        }
        throw HToolsException(2);
    }
    if (!IsNetworkAvailable()) throw HMailException(1121);
    if (Pop3ClientTestLogin(&session.client, settings.apop)) return true;
    // The reply is taken while the session still exists, because the caller learns no more than
    // false.
    SetReplyStringMasked(Pop3ClientGetError(&session.client), settings.password, HString());
    return false;
}

bool LoginPOPBeforeSMTP() { return LoginPOPBeforeSMTPForAccount(GetMailAccount()); }

void WaitBeforeSMTP(int32_t milliseconds) {
    if (milliseconds < 1) return;
    // The value comes from the administrator's server record; an unbounded
    // pause would hold the request (and its database locks) for as long.
    if (milliseconds > kMaxWaitBeforeSMTP) milliseconds = kMaxWaitBeforeSMTP;
    // 1500 ms becomes 1 s and 500000000 ns. The split keeps the nanoseconds below one billion, as
    // nanosleep demands; a value it rejects would make the loop below run forever.
    timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends the sleep early and leaves the remaining time in `wait`, so the next turn
    // sleeps just the rest.
    while (nanosleep(&wait, &wait) != 0) {
    }
}

// `fromAccount` moves only the switches; name and password come from the account in both cases.
// With "SMTPAccount" set they are "SMTPName" and "_SMTPPassword", else the POP3 login's "Name" and
// "_Password" serve for SMTP too. When the result is false only `enabled` is reset, so the other
// fields must not be read.
bool GetSMTPAuthSettings(HObject* account, HSMTPAuthSettings& out, bool fromAccount) {
    HObject* source = fromAccount ? account : ServerOfAccount(account);
    if (source == nullptr || source->GetValue("SMTPAuth").GetInt() == 0) {
        out.enabled = 0;
        return false;
    }
    out.enabled = 1;
    out.kind = source->GetValue("SMTPType").GetInt();
    const bool separate = source->GetValue("SMTPAccount").GetInt() != 0;
    out.user = TextOf(account, separate ? "SMTPName" : "Name");
    out.password = TextOf(account, separate ? "_SMTPPassword" : "_Password");
    return true;
}

bool ReadPOP3Settings(HObject* account, HPOP3Settings& out, bool throwFlag, bool receiving) {
    HObject* server = ServerOfAccount(account);
    if (server != nullptr) out.host = TextOf(server, "POP3");
    if (server == nullptr || out.host.IsEmpty()) {
        if (throwFlag) throw HMailException(11101);
        return false;
    }
    if (receiving) GetMailLimits(nullptr, &out.receiveLimit);
    out.user = TextOf(account, "Name");
    if (out.user.IsEmpty()) return false;
    out.password = TextOf(account, "_Password");
    // The system-wide "DenyMailLeave" overrides the account's own "Leave". `leave` is raised here
    // but not cleared, so the caller passes a fresh struct.
    if (receiving && account->GetValue("Leave").GetInt() != 0 && !IsMailConfigSet("DenyMailLeave")) {
        out.leave = 1;
    }
    out.apop = server->GetValue("APOP").GetInt() != 0 ? 1 : 0;
    out.port = PortOf(server, "POP3Port", 110);
    out.encryption = server->GetValue("POP3EncryptionType").GetInt();
    return true;
}

bool GetPOP3Settings(HPOP3Settings& out, bool throwFlag, bool receiving) {
    return ReadPOP3Settings(GetMailAccount(), out, throwFlag, receiving);
}
