/*
 * Finds the SMTP server for a schedule mail and sends one plain-text message through it. The two
 * server lookups fill in host, port and encryption, which the sender takes together with the
 * authentication settings. The POP3 login and pause that some servers want belong to the lookup,
 * so it has to run before the send. Failures leave as exceptions or as a result of 0; the sender
 * and the system login store the server's reply, password masked, before they throw or return. The
 * address checks stand apart and hold no state.
 */
#include "QorinObject/Schedule/HScheduleSmtp.h"

#include <cstring>
#include <string>

#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailSend.h"
#include "QorinObject/Mail/HMailServers.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "maillib/MailError.h"
#include "maillib/Pop3Client.h"
#include "maillib/SmtpMessage.h"
#include "odb/HObjectPath.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

using Pop3Session = Pop3ClientScope;
using SmtpSession = SmtpMessageScope;

// A null object gives an empty string just as an empty value does, so one IsEmpty test covers a
// missing setting.
HString Text(HObject* object, const char* name) {
    HString out;
    if (object == nullptr) return out;
    const HValue& value = object->GetValue(name);
    if (value.GetType() == HValue::TYPE_STRING) {
        out = value.GetString().GetText();
    } else if (!value.IsEmpty()) {
        out = value.GetText();
    }
    return out;
}

// A stored port: its low 16 bits, the protocol's default for 0.
uint16_t PortOf(HObject* settings, const char* name, uint16_t defaultPort) {
    // The mask comes before the zero test: a stored 65561 gives port 25, while 65536 leaves 0 and
    // so takes the default.
    const uint16_t port = static_cast<uint16_t>(settings->GetValue(name).GetInt() & 0xFFFF);
    return port == 0 ? defaultPort : port;
}

// A server's reply for "ReplyString", with the password masked: a server
// that echoes what it was sent must not carry it onto a page.
void SetMaskedReply(const char* reply, const HString& password) {
    if (reply == nullptr) return;
    std::string text(reply);
    const std::string secret(password.GetText(), static_cast<size_t>(password.GetLength()));
    // An empty password would match at every position and the loop would not end, so masking is
    // skipped for it.
    if (!secret.empty()) {
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "*****");
            // Stepping over the five mask characters keeps a password such as "*" from matching
            // inside its own mask again and again.
            at += 5;
        }
    }
    SetReplyString(text.c_str());
}

int32_t MailErrorCode(int32_t error) {
    switch (error) {
        case kMailErrInvalidArgument:
        case kMailErrNetwork:
        case kMailErrResolve:
            return 1112;
        case kMailErrSmtpStorage:
            return 1114;
        case kMailErrSmtpMailbox:
            return 1115;
        default:
            return 1113;
    }
}

// The POP3 login of the system account: 1 logged in and out again, 0 the
// login was refused (the reply in "ReplyString"), -1 the client could not
// be set up. HMailException 1121 without network.
int32_t SystemPopLogin(HObject* config) {
    const HString user = Text(config, "Name");
    const HString password = Text(config, "_Password");
    const HString host = Text(config, "POP3");
    Pop3Session session;
    if (!Pop3ClientSetServer(&session.client, user.GetText(), password.GetText(), host.GetText(),
                             PortOf(config, "POP3Port", 110),
                             config->GetValue("POP3EncryptionType").GetInt())) {
        return -1;
    }
    // The network is tested after the client is set up, so settings the client refuses give -1
    // even while offline.
    if (!IsNetworkAvailable()) throw HMailException(1121);
    if (Pop3ClientTestLogin(&session.client, config->GetValue("APOP").GetInt())) return 1;
    SetMaskedReply(Pop3ClientGetError(&session.client), password);
    return 0;
}

}  // namespace

// One pass remembers where the "@" stands: "a@b" passes, while "@b", "a@" and "a@b@c" fail. A
// domain without a dot is accepted.
bool IsSingleMailAddress(const char* text) {
    if (text == nullptr) return false;
    const char* at = nullptr;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7F || std::strchr(",;<>()[]\"\\", c) != nullptr) return false;
        if (c == '@') {
            if (at != nullptr) return false;
            at = p;
        }
    }
    return at != nullptr && at != text && at[1] != '\0';
}

void CheckForwardAddress(const char* text) {
    if (text == nullptr || *text == '\0') return;
    // The address goes into the mail's recipient list as it is: a comma
    // would add recipients and a line break header lines of its own.
    if (!IsSingleMailAddress(text)) throw HServerException(10401);
}

void SendPlainTextMail(const char* host, uint16_t port, int32_t encryption, const char* sender,
                       const char* to, const char* bcc, const char* subject, const char* body,
                       const HSMTPAuthSettings& auth) {
    SmtpSession session;
    SmtpMessage* message = &session.message;
    if (!SmtpSetServer(message, host, port, encryption)) throw HToolsException(2);
    if (!SmtpMessageSetFrom(message, sender)) throw HQorinException(14702);
    const bool hasTo = to != nullptr && *to != '\0';
    const bool hasBcc = bcc != nullptr && *bcc != '\0';
    // Either list alone is enough, and an empty string counts as no list, so a message with just
    // Bcc recipients is accepted.
    if (!hasTo && !hasBcc) throw HQorinException(14703);
    if (hasTo && !SmtpMessageAddTo(message, to)) throw HQorinException(14703);
    if (hasBcc && !SmtpMessageAddBcc(message, bcc)) throw HQorinException(14703);
    if (!SmtpMessageSetSubject(message, subject != nullptr ? subject : "") ||
        !SmtpMessageSetBody(message, body != nullptr ? body : "", "text/plain")) {
        throw HServerException(10201);
    }
    SmtpMessageSetMailer(message, kMailerText);
    if (auth.enabled != 0) {
        // A refused user or password keeps the kind without credentials, so
        // the send below fails instead of going out unauthenticated.
        SmtpSetAuth(message, static_cast<uint32_t>(SmtpAuthKindOfType(auth.kind)),
                    auth.user.GetText(), auth.password.GetText());
    }
    if (SmtpMessageSend(message, nullptr)) return;
    const int32_t error = message->error;
    // The reply has to be stored before the throw, which ends this function and the session the
    // message belongs to.
    SetMaskedReply(SmtpGetError(message), auth.password);
    throw HMailException(MailErrorCode(error));
}

// After a refused login host, port and encryption are already filled in, so a caller must go by
// the result and not by the host text. Port and encryption may be null when they are not wanted.
int32_t GetSystemSMTPServer(HString& host, uint16_t* port, int32_t* encryption) {
    HObject* config = GetMailConfig();
    host = Text(config, "SMTP");
    if (host.IsEmpty()) return 0;
    if (port != nullptr) *port = PortOf(config, "SMTPPort", 25);
    if (encryption != nullptr) *encryption = config->GetValue("SMTPEncryptionType").GetInt();
    if (config->GetValue("POPBeforeSMTP").GetInt() == 0) return 1;
    // A refused login (0) and a client that cannot be set up (-1) both become 0 here.
    if (SystemPopLogin(config) != 1) return 0;
    if (!IsNetworkAvailable()) throw HMailException(1121);
    // With POP before SMTP the server accepts mail once it has registered the login, so the pause
    // belongs between the two.
    WaitBeforeSMTP(config->GetValue("WaitingTimeBeforeSMTP").GetInt());
    return 1;
}

int32_t GetPersonalSMTPServer(HObject* user, HString& host, uint16_t* port, int32_t* encryption) {
    HObject* account = GetOrCreateChild(user, "MailAccount", 0, "Object");
    const uint32_t serverID = account->GetValue("MailServerID").GetDWord();
    GetSMTPServer(account, serverID, host, port, encryption, true);
    // An account without a host or a name counts as not set up and gives 0 ahead of the network
    // test below.
    if (host.IsEmpty() || Text(account, "Name").IsEmpty()) return 0;
    if (!IsNetworkAvailable()) throw HMailException(1121);
    // The record is looked up by its ID because the login switch and the pause are stored there,
    // not in the account.
    HObject* server = FindMailServer(serverID);
    if (server == nullptr) throw HMailException(11111);
    if (server->GetValue("POPBeforeSMTP").GetInt() != 0) {
        WaitBeforeSMTP(server->GetValue("WaitingTimeBeforeSMTP").GetInt());
    }
    return 1;
}

// Reads the same configuration object as GetSystemSMTPServer, so server and credentials belong
// together.
void GetSystemSMTPAuth(HSMTPAuthSettings& out) { GetSMTPAuthSettings(GetMailConfig(), out, true); }
