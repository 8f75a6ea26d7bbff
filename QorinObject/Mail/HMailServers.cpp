#include "QorinObject/Mail/HMailServers.h"

#include <arpa/inet.h>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "VESKTools/HConfigFile.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HRegex.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "maillib/MailError.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"

using namespace mail_detail;

namespace {

HCollection* ServerCollection() { return RequireCollection(GetMailServers()); }

HObject* FindServerRecord(uint32_t id) {
    if (id == 0) return nullptr;
    HObject* config = GetGeneralSystem()->GetObject("Config");
    HObject* servers = config != nullptr ? config->GetObject("MailServers") : nullptr;
    auto* list = AsCollection(servers);
    return list != nullptr ? list->Lookup(id) : nullptr;
}

// Another record of the list (not `record` itself, by object or ID) whose
// "Name" equals `name` byte for byte.
bool HasOtherServerNamed(HObject* record, const HString& name) {
    HCollection* list = ServerCollection();
    const uint32_t oid = record->GetOID();
    for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* other = it->GetNext();
        if (other == nullptr || other == record || (oid != 0 && other->GetOID() == oid)) continue;
        if (TextOf(other, "Name").Compare(name.GetText(), -1) == 0) return true;
    }
    return false;
}

// The "Pattern" entries (key without case) of the sections "White" and
// "Black" of "mailserver.ini", in file order. Every line counts, so a list
// of several patterns is honoured whole (reading the file into sections
// would keep only the last line of a repeated key, and a deny list would
// silently lose entries); the pattern is the text as written.
struct AllowPatterns {
    HStringList white;
    HStringList black;
};

// A list matches when one of its patterns, compiled as a regular
// expression, is found anywhere in the text, letters without case.
bool ListMatches(HStringList& patterns, const HString& text) {
    for (HPosition pos = patterns.GetHeadPosition(); pos != nullptr;) {
        HRegex regex;
        regex.Compile(patterns.GetNext(pos).GetText());
        if (regex.Search(text.GetText(), nullptr, nullptr, 0)) return true;
    }
    return false;
}

}  // namespace

HObject* GetMailServers() {
    return GetOrCreateChild(GetConfig(), "MailServers", HTYPE_COLLECTION, "List");
}

uint32_t AddMailServer(HCGIArgs& args) {
    RequireMailAdministrator();
    HCollection* list = ServerCollection();
    HObject* record = NewObjectOfClass("Object", GetMailServers());
    if (list->Add(record) == 0) throw HServerException(502);
    StoreMailServer(record, args);
    return record->GetOID();
}

int32_t ModifyMailServer(uint32_t id, HCGIArgs& args) {
    RequireMailAdministrator();
    HObject* record = FindServerRecord(id);
    if (record == nullptr) throw HServerException(501);
    StoreMailServer(record, args);
    return 1;
}

void RemoveMailServer(uint32_t id) {
    RequireMailAdministrator();
    ServerCollection()->RemoveByOID(id);
}

void StoreMailServer(HObject* record, HCGIArgs& args) {
    // 1-3: the texts and switches as they stand; the three names not blank.
    for (const char* name :
         {"Name", "SMTP", "POP3", "POPBeforeSMTP", "WaitingTimeBeforeSMTP", "APOP"}) {
        CopyArg(record, args, name);
    }
    for (const char* name : {"Name", "SMTP", "POP3"}) {
        if (HMbsIsBlank(TextOf(record, name).GetText())) throw HServerException(10204);
    }
    for (const char* name : {"SMTPAuth", "SMTPType", "SMTPAccount"}) CopyArg(record, args, name);
    // 4-5: ports and encryption.
    record->SetInt("POP3Port", ArgInt(args, "POP3Port"));
    record->SetInt("SMTPPort", ArgInt(args, "SMTPPort"));
    record->SetInt("SMTPEncryptionType",
                   ArgInt(args, "SMTPEncryption") != 0 ? ArgInt(args, "SMTPEncryptionType") : 0);
    record->SetInt("POP3EncryptionType",
                   ArgInt(args, "POP3Encryption") != 0 ? ArgInt(args, "POP3EncryptionType") : 0);
    // 6: the name is unique; storing a record again under its own name is not
    // a clash.
    if (HasOtherServerNamed(record, TextOf(record, "Name"))) throw HQorinException(14701);
    // 7-8: allow list and connection tests. Both use the port a session
    // really connects to (0 means 25 and 110 when mail is sent and
    // received), so that an allow list written for port 25 also governs a
    // stored 0.
    const HString smtp = TextOf(record, "SMTP");
    const HString pop3 = TextOf(record, "POP3");
    CheckSessionText(smtp);
    CheckSessionText(pop3);
    const int32_t smtpPort = EffectivePort(record->GetValue("SMTPPort").GetInt(), 25);
    const int32_t pop3Port = EffectivePort(record->GetValue("POP3Port").GetInt(), 110);
    CheckSmtpServerAllowed(smtp.GetText(), smtpPort);
    CheckPop3ServerAllowed(pop3.GetText(), pop3Port);
    TestSmtpServer(smtp.GetText(), smtpPort, record->GetValue("SMTPEncryptionType").GetInt());
    TestPop3Server(pop3.GetText(), pop3Port, record->GetValue("POP3EncryptionType").GetInt(),
                   record->GetValue("APOP").GetInt());
    // 9.
    record->SetTimeStamp("Version", RequestTime());
}

bool IsMailServerAllowed(const char* host, int32_t port) {
    HString path;
    GetInstallationDirectory(path);
    path.AppendChars("mailserver.ini", -1);
    AllowPatterns patterns;
    HFileException error;
    const bool read = HConfigFile::ReadEntries(
        path.GetText(),
        [&](const HString& section, const HString& key, const HString& value) {
            if (HStrCmpNoCase(key.GetText(), "Pattern") != 0) return;
            if (section.Compare("White", -1) == 0) patterns.white.AddTail(value);
            if (section.Compare("Black", -1) == 0) patterns.black.AddTail(value);
        },
        &error);
    if (!read) {
        if (error.GetCause() == HFileException::fileNotFound) return true;
        throw HFileException(error.GetCause());
    }
    // A numeric IPv4 host in any form the C library reads (octal, hex,
    // short forms) is compared in dotted decimal, so that "0x7f.1" cannot
    // pass a pattern written for 127.0.0.1.
    HString name(host != nullptr ? host : "");
    in_addr address;
    if (!name.IsEmpty() && inet_aton(name.GetText(), &address) != 0) {
        char dotted[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, dotted, sizeof(dotted)) != nullptr) {
            name.AssignChars(dotted, -1);
        }
    }
    HString text;
    text.Format("%s:%d", name.GetText(), static_cast<int>(static_cast<uint16_t>(port)));
    if (ListMatches(patterns.white, text)) return true;
    return !ListMatches(patterns.black, text);
}

void CheckSmtpServerAllowed(const char* host, int32_t port) {
    if (!IsMailServerAllowed(host, port)) throw HMailException(1123);
}

void CheckPop3ServerAllowed(const char* host, int32_t port) {
    if (!IsMailServerAllowed(host, port)) throw HMailException(1124);
}

void TestSmtpServer(const char* host, int32_t port, int32_t encryption) {
    if (host == nullptr) throw HServerException(101);
    if (*host == '\0') return;
    CheckSessionText(HString(host));
    SmtpSession session;
    if (!SmtpSetServer(&session.message, host, EffectivePort(port, 25), encryption)) {
        throw HToolsException(2);
    }
    if (!IsNetworkAvailable()) throw HMailException(1121);
    if (SmtpClientTestConnection(&session.message)) return;
    const int32_t error = session.message.error;
    SetReplyString(SmtpGetError(&session.message));
    if (error == kMailErrNetwork) throw HMailException(1111);
    if (error == kMailErrResolve) throw HMailException(1122);
    throw HServerException(101);
}

void TestPop3Server(const char* host, int32_t port, int32_t encryption, int32_t apop) {
    if (host == nullptr) throw HServerException(101);
    if (*host == '\0') return;
    CheckSessionText(HString(host));
    Pop3Session session;
    if (!Pop3ClientSetHost(&session.client, host, EffectivePort(port, 110), encryption)) {
        throw HToolsException(2);
    }
    if (!IsNetworkAvailable()) throw HMailException(1121);
    if (Pop3ClientTestConnection(&session.client, apop)) return;
    const int32_t error = session.client.error;
    SetReplyString(Pop3ClientGetError(&session.client));
    if (error == kMailErrResolve) throw HMailException(1122);
    throw HMailException(1101);
}

void SetReplyString(const char* text) {
    if (text == nullptr) return;
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find("ReplyString", nullptr);
    if (item == nullptr) item = args.Add("ReplyString");
    item->value.SetCString(text);
}

void ThrowPop3LoginError(int32_t error, int32_t code) {
    switch (error) {
        case kMailErrInvalidArgument:
        case kMailErrNetwork:
        case kMailErrResolve:
            throw HMailException(1102);
        case kMailErrPop3User:
        case kMailErrPop3Pass:
            throw HMailException(11102);
        default:
            throw HMailException("QorinObject/MailLogic", __LINE__, code);
    }
}

void ThrowSmtpError(int32_t error, int32_t code) {
    switch (error) {
        case kMailErrInvalidArgument:
        case kMailErrNetwork:
        case kMailErrResolve:
            throw HMailException(1112);
        case kMailErrSmtpAuth:
            throw HMailException(11112);
        default:
            throw HMailException("QorinObject/MailLogic", __LINE__, code);
    }
}

int32_t SmtpAuthKindOfType(int32_t smtpType) {
    switch (smtpType) {
        case 1:
            return kSmtpAuthPlain;
        case 2:
            return kSmtpAuthLogin;
        case 3:
            return kSmtpAuthCramMd5;
        default:
            return kSmtpAuthNone;
    }
}

void RegisterMailServices() {
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.findMailServer = FindServerRecord;
    hooks.setMailSettingsFromArgs = [](HObject*, HObject* target, HCGIArgs& args, bool system) {
        StoreMailAccount(target, args, system);
    };
    hooks.resetMailHistoryList = ClearMailHistoryList;
}

namespace {

// The slots are filled before main runs, so the data system of every
// program that carries this module finds them.
const bool kMailServicesRegistered = (RegisterMailServices(), true);

}  // namespace
