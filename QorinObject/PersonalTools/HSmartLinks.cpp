/*
 * Builds the login link for the mobile front end, mails it to users and keeps two message lists
 * for the process. A link joins the base URL, a token made from the mobile name and the request
 * time, and a login key renewed on each build. Sending picks its route once, the system mail
 * account or each recipient's own, then handles the users one at a time until done or until an
 * exception. The lists sit in function-local slots that the getters fill and the reset and clear
 * functions empty.
 */
#include "QorinObject/PersonalTools/HSmartLinks.h"

#include <cstring>
#include <memory>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailSession.h"
#include "QorinObject/PersonalTools/HPersonalPublicMessages.h"
#include "QorinObject/PersonalTools/HSmartAccounts.h"
#include "QorinObject/PersonalTools/HSmartException.h"
#include "QorinObject/PersonalTools/HSmartPrivateMessages.h"
#include "QorinObject/Schedule/HScheduleSmtp.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"
#include "system/HQorinAdmin.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

constexpr const char* kURL = "URL";
constexpr const char* kLinkSubject = "Brenla Tamvik";
constexpr int32_t kPublicRows = 10;

HString TextOf(HObject* object, const char* name) {
    HString out;
    if (object != nullptr) out = object->GetValue(name).GetText();
    return out;
}

bool EndsWith(const HString& text, const char* tail) {
    const size_t n = std::strlen(tail);
    const size_t length = static_cast<size_t>(text.GetLength());
    // The length is compared first, since a text shorter than the tail would put the start offset
    // below zero: "cgi" against "k.cgi" is 3 against 5 and fails there. The match is
    // case-sensitive.
    return length >= n && std::memcmp(text.GetText() + length - n, tail, n) == 0;
}

// An absolute http or https URL with a host and nothing a browser, a mail
// reader or a header line would read differently: no blanks, control
// bytes, quotes or angle brackets.
bool IsAbsoluteHttpURL(const HString& url) {
    const char* text = url.GetText();
    const size_t length = static_cast<size_t>(url.GetLength());
    // A NUL inside the text would make the C string functions below see less than the stored
    // length, so such a text is refused before they run.
    if (std::strlen(text) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"'<>\\^`{|}", c) != nullptr) return false;
    }
    const char* rest = nullptr;
    if (std::strncmp(text, "http://", 7) == 0) {
        rest = text + 7;
    } else if (std::strncmp(text, "https://", 8) == 0) {
        rest = text + 8;
    } else {
        return false;
    }
    // The host runs to the first "/"; it must not be empty nor hide a user
    // part that would send the browser elsewhere.
    const char* slash = std::strchr(rest, '/');
    const size_t hostLength = slash != nullptr ? static_cast<size_t>(slash - rest) : std::strlen(rest);
    if (hostLength == 0) return false;
    return std::memchr(rest, '@', hostLength) == nullptr;
}

// The server's hosting switch; off without a server.
bool IsHosting() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && server->IsHostingService();
}

// The system mail account when links may go out through it: "AvailableKURL"
// set, "SMTP" and "Mail" given and, with POP before SMTP, "Name" and
// "POP3" too; else null.
HObject* LinkSystemAccount() {
    HObject* config = GetMailConfig();
    if (config == nullptr || config->GetValue("AvailableKURL").GetInt() == 0) return nullptr;
    if (TextOf(config, "SMTP").IsEmpty() || TextOf(config, "Mail").IsEmpty()) return nullptr;
    if (config->GetValue("POPBeforeSMTP").GetInt() != 0 &&
        (TextOf(config, "Name").IsEmpty() || TextOf(config, "POP3").IsEmpty())) {
        return nullptr;
    }
    return config;
}

// One link's session settings and sender.
struct LinkSession {
    HString host;
    uint16_t port = 25;
    int32_t encryption = 0;
    HString sender;
    HSMTPAuthSettings auth;
};

void SystemSession(HObject* config, LinkSession& session) {
    // The POP3 login (when asked for) runs here; its refusal leaves the
    // server's reply in "ReplyString".
    if (GetSystemSMTPServer(session.host, &session.port, &session.encryption) == 0) {
        HTHROW(HMailException, 1113);
    }
    session.sender = TextOf(config, "Mail");
    GetSystemSMTPAuth(session.auth);
}

// The recipient's own account throughout: his server, his address as the
// sender and his credentials, so that no user's password opens a session
// for another user's mail.
void OwnSession(HObject* user, LinkSession& session) {
    GetPersonalSMTPServer(user, session.host, &session.port, &session.encryption);
    session.sender = TextOf(user, "Mail");
    GetSMTPAuthSettings(GetOrCreateChild(user, "MailAccount", HTYPE_TARGET, "Object"),
                        session.auth, false);
}

// Handed out by reference, so the getter, reset and clear functions work on the same pointer; it
// is null until the getter fills it.
std::unique_ptr<HSmartPrivateMessages>& PrivateSlot() {
    static std::unique_ptr<HSmartPrivateMessages> list;
    return list;
}

std::unique_ptr<HPersonalPublicMessages>& PublicSlot() {
    static std::unique_ptr<HPersonalPublicMessages> list;
    return list;
}

}  // namespace

void SetMobileURL(const char* text) {
    RequireAdministratorRequest();
    HString url(text != nullptr ? text : "");
    const int cut = static_cast<int>(std::strcspn(url.GetText(), "?&"));
    if (cut < url.GetLength()) url = url.Left(cut);
    HObject* smart = GetSystemSmart(true);
    if (url.IsEmpty()) {
        smart->RemoveValue(kURL);
        return;
    }
    // Tested after the cut, so a query behind "k.cgi" does not matter, and before the store, so a
    // refused URL leaves the old one in place.
    if (std::strncmp(url.GetText(), "http", 4) != 0 || !EndsWith(url, "k.cgi") ||
        !IsAbsoluteHttpURL(url)) {
        HTHROW(HSmartException, 16504);
    }
    smart->SetString(kURL, url.GetText());
}

bool GetMobileBaseURL(HString& out, bool raise) {
    // Cleared first, so that out is empty after every failure, exceptions included.
    out = "";
    if (IsHosting()) {
        const HString& host = HServerContext::Instance().GetServer()->GetMobileFQDN();
        if (host.IsEmpty()) return false;
        out.Format("http://%s/o/k.cgi", host.GetText());
        return true;
    }
    HObject* smart = GetSystemSmart(false);
    if (smart == nullptr) {
        if (raise) HTHROW(HServerException, 501);
        return false;
    }
    HString url = TextOf(smart, kURL);
    if (url.IsEmpty()) {
        if (raise) HTHROW(HSmartException, 16506);
        return false;
    }
    // A URL stored before it was checked never goes into a mail.
    if (!IsAbsoluteHttpURL(url)) {
        if (raise) HTHROW(HSmartException, 16504);
        return false;
    }
    out = url;
    return true;
}

bool BuildMobileLoginToken(HObject* user, HString& out) {
    HObject* record = GetUserSmart(user, false);
    if (record == nullptr) return false;
    const HString name = TextOf(record, "Name");
    if (name.IsEmpty()) return false;
    HString text;
    // A name "ann" at request time 1000 gives "ann:1000" before the scrambling.
    text.Format("%s:%d", name.GetText(), GetGeneralSystem()->GetRequestTime());
    if (out.EncodeScrambledHex(text.GetText(), -1) == 0) HTHROW(HServerException, 101);
    return true;
}

bool BuildMobileLoginURL(HObject* user, HString& out, bool raise) {
    HString base;
    if (!GetMobileBaseURL(base, raise)) base = "";
    HString token;
    if (!BuildMobileLoginToken(user, token)) {
        if (raise) HTHROW(HSmartException, 16502);
        return false;
    }
    HString key;
    // Renewed only after the token succeeded, so a user without a mobile name keeps his present
    // key and the links that carry it.
    RenewLoginKey(user, key);
    UrlEncodeString(key);
    out.Format("%s?%s=%s&%s=%s", base.GetText(), "sa", token.GetText(), "lk", key.GetText());
    return true;
}

void SendMobileURLs(const uint32_t* userIDs, int32_t count) {
    const uint32_t login = LoginUserID();
    if (login == 0) HTHROW(HServerException, 10102);
    // Every link renews the user's key, which ends the links sent before:
    // only the administrator may do that for others.
    if (!(count == 1 && userIDs != nullptr && userIDs[0] == login)) RequireAdministratorRequest();
    // Chosen once for the whole run. A usable system account also lets the run go ahead when mail
    // use is denied; only the lack of both raises 14707.
    HObject* system = LinkSystemAccount();
    if (!IsMailUseAllowed() && system == nullptr) HTHROW(HQorinException, 14707);
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    // A null or empty list sends nothing, though it needs the administrator too. An ID listed
    // twice gets two mails, and the second renewal ends the first link.
    for (int32_t i = 0; userIDs != nullptr && i < count; ++i) {
        HObject* user = users != nullptr ? users->Lookup(userIDs[i]) : nullptr;
        if (user == nullptr) HTHROW(HServerException, 501);
        HObject* record = GetUserSmart(user, false);
        if (record == nullptr) HTHROW(HServerException, 501);
        const HString to = TextOf(record, "Mail");
        // The address is tested before the link is built, because building renews the key: a user
        // without a usable address keeps his old one.
        if (to.IsEmpty()) HTHROW(HSmartException, 16505);
        CheckMobileText(to);
        HString link;
        BuildMobileLoginURL(user, link, true);

        LinkSession session;
        if (system != nullptr) {
            SystemSession(system, session);
        } else {
            OwnSession(user, session);
        }
        if (session.host.IsEmpty()) HTHROW(HMailException, 11111);
        if (!IsNetworkAvailable()) HTHROW(HMailException, 1121);
        SendPlainTextMail(session.host.GetText(), session.port, session.encryption,
                          session.sender.GetText(), to.GetText(), nullptr, kLinkSubject,
                          link.GetText(), session.auth);
    }
}

HSmartPrivateMessages* GetSmartPrivateMessages() {
    auto& slot = PrivateSlot();
    if (slot == nullptr) slot = std::make_unique<HSmartPrivateMessages>();
    return slot.get();
}

HPersonalPublicMessages* GetSmartPublicMessages() {
    auto& slot = PublicSlot();
    if (slot == nullptr) slot = std::make_unique<HPersonalPublicMessages>();
    slot->SetInt("Rows", kPublicRows);
    return slot.get();
}

// Destroys the objects, so pointers handed out by the getters before are dead; the next getter
// call makes new ones.
void ResetSmartLists() {
    PrivateSlot().reset();
    PublicSlot().reset();
}

void ClearSmartLists() {
    // A slot is still null when its getter has not run. The objects themselves stay, so pointers
    // from the getters remain valid, unlike after a reset.
    if (PrivateSlot() != nullptr) PrivateSlot()->Clear();
    if (PublicSlot() != nullptr) PublicSlot()->Clear();
}

void RegisterSmartServices() {
    HDBPersonalServices& services = GetDBPersonalServices();
    // The slot passes an integer where the builder takes a switch; a nonzero value acts as raise,
    // so 2 throws on failure just as 1 does.
    services.buildMobileLoginURL = [](HObject* user, HString& out, int32_t flags) {
        return BuildMobileLoginURL(user, out, flags != 0);
    };
    services.smartMail = [](HObject* user) { return GetUserMobileMail(user); };
}
