/*
 * Stores mail accounts from request arguments into database objects and then tries the stored
 * logins against the real servers. StoreMailAccount is the core, reached directly for the system
 * account and through the administrator and personal entry points for users. It writes address,
 * names and passwords, fills one LoginSettings each for POP3 and SMTP, from the arguments for the
 * system or from a server record for a user, and hands both to the login tests. The tests read
 * names and passwords back from the account object, so storing has to come first. The remaining
 * functions answer permission questions and fetch settings objects.
 */
#include "QorinObject/Mail/HMailAccount.h"

#include "QorinObject/Cabinet/HFilterConditions.h"
#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

using namespace mail_detail;

namespace {

constexpr const char* kStarMask = "***************";
constexpr const char* kDashMask = "---------------";
constexpr int32_t kMinCheckInterval = 10;

// A missing user list and an unknown ID both end in 501, so callers can use the result without a
// null check.
HObject* FindUser(uint32_t userID) {
    HObject* users = GetGeneralSystem()->GetObject("Users");
    HCollection* list = AsCollection(users);
    HObject* user = list != nullptr ? list->Lookup(userID) : nullptr;
    if (user == nullptr) throw HServerException(501);
    return user;
}

// A question never makes the settings object: "Config" > "Mail" is read
// when it exists, and a missing one denies nothing.
bool IsDenied(const char* name) {
    HObject* settings = GetConfig()->GetObject("Mail");
    return settings != nullptr && settings->GetValue(name).GetInt() != 0;
}

// "0"/"1" of a switch argument.
int32_t SwitchArg(HCGIArgs& args, const char* name) { return ArgInt(args, name) != 0 ? 1 : 0; }

// An empty value removes the property instead of storing an empty one.
void SetOrRemoveText(HObject* object, const char* name, const HValue& value) {
    if (value.IsEmpty()) {
        object->RemoveValue(name);
        return;
    }
    // The reference may point into storage this function does not control, so SetValue gets a
    // value that stays put while the object changes.
    const HValue copy(value);
    object->SetValue(name, copy);
}

// Step 6: a password argument equal to the shown mask ("Code") keeps the
// stored password; an empty "Code" always replaces it.
void StorePassword(HObject* account, HCGIArgs& args, const char* argument, const char* property) {
    const HString code(Arg(args, "Code").GetText());
    const HValue& given = Arg(args, argument);
    // With a "Code" of fifteen '*', a password argument of the same fifteen '*' writes nothing,
    // while "secret" replaces the stored password. An argument left empty differs from the mask
    // too and so removes the password.
    if (code.IsEmpty() || code.Compare(given.GetText(), -1) != 0) {
        SetOrRemoveText(account, property, given);
    }
}

// The settings a POP3 or SMTP login test runs with.
struct LoginSettings {
    HString host;
    // Kept as given; EffectivePort receives it together with 110 or 25 at the point of use, so the
    // stored number stays what was entered.
    int32_t port = 0;
    int32_t encryption = 0;
    int32_t apop = 0;
    int32_t auth = 0;
    int32_t type = 0;
    // Nonzero makes the SMTP login use "SMTPName" and "_SMTPPassword" in place of the POP3 name
    // and password.
    int32_t separateAccount = 0;
    // Stays false unless the function filling the settings asks for a test.
    bool test = false;
};

void TestPop3Login(HObject* account, const LoginSettings& pop) {
    const HString name = TextOf(account, "Name");
    if (!pop.test || name.IsEmpty()) return;
    const HString password = TextOf(account, "_Password");
    Pop3Session session;
    // Error 1 is reported as the tools exception; any other refusal of host, name or password
    // becomes 10201.
    if (!Pop3ClientSetServer(&session.client, name.GetText(), password.GetText(),
                             pop.host.GetText(), EffectivePort(pop.port, 110), pop.encryption)) {
        if (session.client.error == 1) throw HToolsException(2);
        throw HServerException(10201);
    }
    // Asked only after the settings were accepted, so an unusable name is reported as 10201 even
    // when there is no network.
    if (!IsNetworkAvailable()) throw HMailException(1121);
    if (Pop3ClientTestLogin(&session.client, pop.apop)) return;
    // Taken before the reply text is fetched, so the exception is chosen by the login's own error
    // code.
    const int32_t error = session.client.error;
    SetReplyStringMasked(Pop3ClientGetError(&session.client), password, HString());
    ThrowPop3LoginError(error, 1102);
}

void TestSmtpLogin(HObject* account, const LoginSettings& smtp) {
    if (!smtp.test) return;
    SmtpSession session;
    if (!SmtpSetServer(&session.message, smtp.host.GetText(), EffectivePort(smtp.port, 25),
                       smtp.encryption)) {
        throw HToolsException(2);
    }
    // Declared outside the branch because the failure path below needs the password; without
    // authentication both stay empty and only the connection is tested.
    HString user;
    HString password;
    if (smtp.auth != 0) {
        user = TextOf(account, smtp.separateAccount != 0 ? "SMTPName" : "Name");
        password = TextOf(account, smtp.separateAccount != 0 ? "_SMTPPassword" : "_Password");
        // A negative result means failure here, unlike the other session calls, which answer true
        // for success.
        if (SmtpSetAuth(&session.message, static_cast<uint32_t>(SmtpAuthKindOfType(smtp.type)),
                        user.GetText(), password.GetText()) < 0) {
            if (session.message.error == 1) throw HToolsException(2);
            throw HServerException(10201);
        }
    }
    if (!IsNetworkAvailable()) throw HMailException(1121);
    if (SmtpClientTestConnection(&session.message)) return;
    const int32_t error = session.message.error;
    SetReplyStringMasked(SmtpGetError(&session.message), password, HString());
    ThrowSmtpError(error, 1112);
}

// Steps 8 and 10 for the system account: the servers come from the
// arguments and are stored into the account.
void StoreSystemServers(HObject* account, HCGIArgs& args, LoginSettings& pop,
                        LoginSettings& smtp) {
    const bool popBeforeSmtp = ArgInt(args, "POPBeforeSMTP") != 0;
    pop.host.AssignChars(Arg(args, "POP3").GetText(), -1);
    // The cast keeps the port within 0 to 65535 by dropping higher bits: 65646 becomes 110. The
    // stored and the tested port both come from this field and so agree.
    pop.port = static_cast<uint16_t>(ArgInt(args, "POP3Port"));
    CheckSessionText(pop.host);
    // The system account's POP3 server is checked against the permitted ones, and later tested,
    // only when POP before SMTP is switched on.
    if (popBeforeSmtp) CheckPop3ServerAllowed(pop.host.GetText(), EffectivePort(pop.port, 110));
    account->SetInt("POPBeforeSMTP", popBeforeSmtp ? 1 : 0);
    account->SetInt("WaitingTimeBeforeSMTP", ArgInt(args, "WaitingTimeBeforeSMTP"));
    SetOrRemoveText(account, "POP3", Arg(args, "POP3"));
    account->SetInt("POP3Port", pop.port);
    pop.apop = SwitchArg(args, "APOP");
    account->SetInt("APOP", pop.apop);
    // One stored property carries both switch and type: with the switch off, 0 is stored whatever
    // type was sent.
    pop.encryption =
        ArgInt(args, "POP3Encryption") != 0 ? ArgInt(args, "POP3EncryptionType") : 0;
    account->SetInt("POP3EncryptionType", pop.encryption);
    pop.test = popBeforeSmtp;

    smtp.host.AssignChars(Arg(args, "SMTP").GetText(), -1);
    smtp.port = static_cast<uint16_t>(ArgInt(args, "SMTPPort"));
    CheckSessionText(smtp.host);
    // A refusal throws after the POP3 settings above were stored but before any SMTP property is
    // written.
    CheckSmtpServerAllowed(smtp.host.GetText(), EffectivePort(smtp.port, 25));
    SetOrRemoveText(account, "SMTP", Arg(args, "SMTP"));
    account->SetInt("SMTPPort", smtp.port);
    smtp.auth = static_cast<uint16_t>(ArgInt(args, "SMTPAuth"));
    smtp.type = static_cast<uint16_t>(ArgInt(args, "SMTPType"));
    smtp.separateAccount = static_cast<uint16_t>(ArgInt(args, "SMTPAccount"));
    account->SetInt("SMTPAuth", smtp.auth);
    account->SetInt("SMTPType", smtp.type);
    account->SetInt("SMTPAccount", smtp.separateAccount);
    smtp.encryption =
        ArgInt(args, "SMTPEncryption") != 0 ? ArgInt(args, "SMTPEncryptionType") : 0;
    account->SetInt("SMTPEncryptionType", smtp.encryption);
    smtp.test = !smtp.host.IsEmpty();
}

// Steps 8 and 10 for a user account: the servers come from the record.
void ReadServerRecord(uint32_t serverID, LoginSettings& pop, LoginSettings& smtp) {
    // Only fills the two settings; nothing of the server record is copied into the account, which
    // keeps just the "MailServerID".
    HObject* server = FindMailServer(serverID);
    if (server == nullptr) throw HServerException(501);
    pop.host = TextOf(server, "POP3");
    pop.port = server->GetValue("POP3Port").GetInt();
    pop.apop = server->GetValue("APOP").GetInt() != 0 ? 1 : 0;
    pop.encryption = server->GetValue("POP3EncryptionType").GetInt();
    pop.test = true;
    smtp.host = TextOf(server, "SMTP");
    smtp.port = server->GetValue("SMTPPort").GetInt();
    smtp.auth = server->GetValue("SMTPAuth").GetInt();
    smtp.type = server->GetValue("SMTPType").GetInt();
    smtp.separateAccount = server->GetValue("SMTPAccount").GetInt();
    smtp.encryption = server->GetValue("SMTPEncryptionType").GetInt();
    // A user's SMTP server is tried only when it wants a login, whereas the system's is tried
    // whenever a host is given.
    smtp.test = smtp.auth != 0;
    CheckSessionText(pop.host);
    CheckSessionText(smtp.host);
}

}  // namespace

void StoreMailAccount(HObject* target, HCGIArgs& args, bool system) {
    if (target == nullptr) throw HServerException(501);
    if (system) RequireMailAdministrator();
    // All five texts are checked before the first write, so a rejected one leaves the target
    // unchanged.
    for (const char* name : {"Mail", "Name", "Password", "SMTPName", "SMTPPassword"}) {
        CheckSessionValue(Arg(args, name));
    }
    // 1-2.
    SetOrRemoveText(target, "Mail", Arg(args, "Mail"));
    HObject* account =
        GetOrCreateChild(target, system ? "MailConfig" : "MailAccount", 0, "Object");
    // 3-4.
    if (!system) {
        account->SetDWord("MailServerID", Arg(args, "MailServerID").GetDWord());
        account->SetTimeStamp("Version", RequestTime());
    } else {
        SetOrRemoveText(account, "Mail", Arg(args, "Mail"));
    }
    // 5-6.
    SetOrRemoveText(account, "SMTPName", Arg(args, "SMTPName"));
    StorePassword(account, args, "SMTPPassword", "_SMTPPassword");
    SetOrRemoveText(account, "Name", Arg(args, "Name"));
    StorePassword(account, args, "Password", "_Password");
    // 7.
    const uint32_t serverID = account->GetValue("MailServerID").GetDWord();
    if (!system) {
        // A user account without a name counts as complete: it needs no server and no login is
        // tried.
        if (TextOf(account, "Name").IsEmpty()) return;
        if (serverID == 0) throw HServerException(10204);
    }
    // 8-11.
    LoginSettings pop;
    LoginSettings smtp;
    if (system) {
        StoreSystemServers(account, args, pop, smtp);
    } else {
        ReadServerRecord(serverID, pop, smtp);
    }
    // A failed POP3 test throws, so SMTP is tried only after POP3 passed or was skipped.
    TestPop3Login(account, pop);
    TestSmtpLogin(account, smtp);
}

void StoreUserMailAccount(uint32_t userID, HCGIArgs& args) {
    // Checked before the lookup, so a caller without the right gets 10104 whether or not the ID
    // exists.
    RequireMailAdministrator();
    StoreMailAccount(FindUser(userID), args, false);
}

void StorePersonalMailAccount(HCGIArgs& args) {
    HTarget* user = RequireLoginUser();
    // An exception from here leaves the function, so the switches below are stored only after the
    // account was accepted or when users may not change it.
    if (IsMailAccountChangeAllowed()) StoreMailAccount(user, args, false);
    HObject* account = GetOrCreateChild(user, "MailAccount", 0, "Object");
    // A denied setting keeps its stored value; the argument is ignored rather than treated as off.
    if (!IsDenied("DenyMailLeave")) {
        if (ArgInt(args, "Leave") != 0) {
            account->SetInt("Leave", 1);
        } else {
            account->RemoveValue("Leave");
        }
    }
    if (!IsDenied("DenyMailCheck")) {
        if (ArgInt(args, "MailCheck") != 0) {
            account->SetInt("MailCheck", 1);
        } else {
            account->RemoveValue("MailCheck");
        }
        const int32_t interval = ArgInt(args, "MailCheckInterval");
        // Raises small values to the minimum: 3 or -1 is stored as 10, while 15 stays 15.
        account->SetInt("MailCheckInterval", interval < kMinCheckInterval ? kMinCheckInterval
                                                                          : interval);
    }
    account->SetTimeStamp("Version", RequestTime());
}

void GetPasswordMask(uint32_t userID, HString& out) {
    HObject* user = userID == 0 ? RequireLoginUser() : FindUser(userID);
    HObject* account = user->GetObject("MailAccount");
    const HString password = account != nullptr ? TextOf(account, "_Password") : HString();
    const auto first = static_cast<unsigned char>(password.GetAt(0));
    // The parity of the first byte keeps mask and password apart. A password starting with 'a'
    // (0x61, odd) gets stars, whose byte 0x2A is even; one starting with 'b' (0x62, even) gets
    // dashes, whose byte 0x2D is odd. New mask characters must keep this pairing.
    out.AssignChars(password.IsEmpty() || (first & 1) != 0 ? kStarMask : kDashMask, -1);
}

HObject* GetMailAccount() { return GetOrCreateChild(RequireLoginUser(), "MailAccount", 0, "Object"); }

// Makes the object when missing, unlike IsDenied, which only looks at an existing one.
HObject* GetSystemMailSettings() { return GetOrCreateChild(GetConfig(), "Mail", 0, "Object"); }

HObject* GetSpamFilterConfig() { return GetOrCreateChild(GetConfig(), "SpamFilter", 0, "Object"); }

bool IsMailUseAllowed() { return !IsDenied("DenyMailUse"); }

bool IsMailAccountChangeAllowed() { return !IsDenied("DenyModifyAccount"); }

// Answers false without a login user instead of throwing, and reads the account with GetObject so
// that asking does not make one.
bool HasMailAccount() {
    HGeneralSystem* system = GetGeneralSystem();
    HTarget* user = system->IsLoggedIn() ? system->GetLoginUser() : nullptr;
    if (user == nullptr || user->GetValue("Mail").IsEmpty()) return false;
    HObject* account = user->GetObject("MailAccount");
    return account != nullptr && account->GetValue("MailServerID").GetDWord() != 0 &&
           !account->GetValue("Name").IsEmpty();
}

void StoreSpamFilter(HCGIArgs& args) {
    // Comes before GetSpamFilterConfig, so a refused call does not make a "SpamFilter" object.
    RequireMailAdministrator();
    StoreFilterConditions(GetSpamFilterConfig(), args, 0, true);
}
