/*
 * Decides who may use the administration pages and whether the administrator password has been
 * given in this session. The settings are read from a text file on first use, changed in memory
 * and written back as a whole by Save. The decisions build on one another: IsValid feeds IsDenied,
 * which together with CheckPassword makes IsLoggedIn, and GrantsAdministrator rests on these for
 * real operations. Their results are kept in cache fields where -1 means not yet decided. Login
 * and SetPassword put a token with the password digest into the session, and later requests are
 * checked against it.
 */
#include "system/HQorinAdmin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HMessageCatalog.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSession.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

namespace {

constexpr const char kSettingsFile[] = "vesk5/data/admin";
// The session value that remembers an administrator login. The leading "_"
// keeps it out of reach of requests and templates.
constexpr const char kSessionToken[] = "_Admin";

// Serves both the words of the settings file and the names asked by templates, so case does not
// matter in either; a null name matches nothing.
bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

// Null when there is no system or when it is of another kind, so callers must test the result.
HGeneralSystem* CurrentSystem() { return dynamic_cast<HGeneralSystem*>(HSystem::FindSystem()); }

// Passes a null system on as a null collection, so callers need one test for both cases.
HCollection* SystemCollection(HGeneralSystem* system, const char* name) {
    return system != nullptr ? AsCollection(system->GetObject(name)) : nullptr;
}

// Falls back to the clock when no system exists, so that time stamps can be made outside a request
// too.
int32_t RequestTime() {
    HSystem* system = HSystem::FindSystem();
    return system != nullptr ? system->GetRequestTime() : static_cast<int32_t>(HGetCurrentTime());
}

// A text of decimal digits that fits in 32 unsigned bits; false otherwise.
bool ParseID(const char* text, uint32_t& id) {
    // Tested first because strtoull would also take leading blanks and a sign, and would turn "-1"
    // into a large number.
    if (!HIsDigits(text)) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like a failure here.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // 4294967295 is the last number accepted; 4294967296 is refused instead of being cut down to
    // 0.
    if (errno != 0 || value > 0xFFFFFFFFull) {
        errno = 0;
        return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

// Digest comparison whose time does not depend on where the texts differ.
bool SameDigest(const HString& a, const char* b, int32_t bLength) {
    return HDigestEqual(a.GetText(), a.GetLength(), b, bLength);
}

bool SameDigest(const HString& a, const HString& b) {
    return SameDigest(a, b.GetText(), b.GetLength());
}

// Seconds a session lives: the session store's expiry ([Server]
// SessionExpires, else a day).
int64_t SessionLifeSeconds() {
    const int32_t seconds = HSessionStore::Get().GetExpires();
    return seconds >= 1 ? seconds : HQorinAdmin::kDefaultSessionSeconds;
}

}  // namespace

// --- HQorinAdminIDs. ----------------------------------------------------------

void* HQorinAdminIDs::QueryType(int32_t type) {
    // The cast is needed before the pointer becomes void*: with several base classes the HVector
    // part may lie at another address than the object itself, and the receiver can no longer
    // adjust it.
    if (type == HTYPE_VECTOR) return static_cast<HVector*>(this);
    return HObject::QueryType(type);
}

// The view is its own iterator and has a single index, so a second call restarts a walk that is
// still going on.
HVectorIterator* HQorinAdminIDs::GetIterator() {
    m_index = 0;
    return this;
}

bool HQorinAdminIDs::HasNext() { return m_index < m_owner->GetAdminIDs().GetSize(); }

const HValue& HQorinAdminIDs::GetNext() {
    HDWordArray& ids = m_owner->GetAdminIDs();
    // Tested against the list as it is now, so a list shortened during the walk raises an error
    // instead of being read past its end.
    if (m_index >= ids.GetSize()) throw HInvalidArgumentException(__FILE__, __LINE__);
    // The result is a reference to this one member, so the next call overwrites it; a caller that
    // keeps an ID must copy it.
    m_current.SetInt(static_cast<int32_t>(ids.GetAt(m_index++)));
    return m_current;
}

// --- HQorinAdmin: file. -------------------------------------------------------

HQorinAdmin::HQorinAdmin() : m_ids(this) {}

HQorinAdmin::~HQorinAdmin() = default;

void HQorinAdmin::GetSettingsPath(HString& path) {
    GetInstallationDirectory(path);
    path.AppendChars(kSettingsFile, -1);
}

// Digits are tried first, then the three words. "17" joins the list, "guest" sets its flag, while
// "0", "-5" or an unknown word is dropped without an error and is therefore gone after the next
// Save.
void HQorinAdmin::ReadSettingLine(const HString& line) {
    uint32_t id = 0;
    if (ParseID(line.GetText(), id)) {
        if (id != 0) m_adminIDs.Add(id);
    } else if (Is(line.GetText(), "All")) {
        m_all = 1;
    } else if (Is(line.GetText(), "User")) {
        m_user = 1;
    } else if (Is(line.GetText(), "Guest")) {
        m_guest = 1;
    }
}

void HQorinAdmin::Load() {
    if (m_loaded) return;
    // Set before the file is opened, so a missing or unreadable file is not tried again by each
    // accessor.
    m_loaded = true;
    HString path;
    GetSettingsPath(path);
    HStdioFile file;
    // A file that cannot be opened is no error: the flags, the list and the digest simply stay
    // empty.
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) {
        errno = 0;
        return;
    }
    try {
        HString line;
        if (!file.ReadString(line, false)) return;
        // The file is ASCII: the colon is found byte by byte, so that a
        // damaged digest ending in a Shift_JIS lead byte cannot hide it.
        const void* found = std::memchr(line.GetText(), ':', line.GetLength());
        // For the line "ab12:1700" the colon is at 4, which makes the digest "ab12" and the time
        // 1700.
        const int colon = found != nullptr
                              ? static_cast<int>(static_cast<const char*>(found) - line.GetText())
                              : -1;
        // A line without a colon is taken as the digest alone, and the password time stays 0.
        if (colon < 0) {
            m_passwordDigest = line;
        } else {
            m_passwordDigest = line.Left(colon);
            HString time = line.MidToEnd(colon + 1);
            if (!time.IsEmpty()) {
                m_passwordTime = static_cast<int32_t>(std::strtol(time.GetText(), nullptr, 10));
            }
        }
        while (file.ReadString(line, false)) ReadSettingLine(line);
    } catch (const HFileException&) {
        // An unreadable rest of the file leaves what was read so far.
    }
}

void HQorinAdmin::Save() {
    // Saving settings that were never read would drop the password.
    Load();
    // The whole text is put together in memory before any file is touched. Digest "ab12", time
    // 1700, the User flag and the IDs 5 and 9 give "ab12:1700", "User", "5" and "9" on four lines.
    HString text(m_passwordDigest);
    HString line;
    line.Format(":%ld\n", static_cast<long>(m_passwordTime));
    text += line;
    if (m_all != 0) text.AppendChars("All\n", -1);
    if (m_user != 0) text.AppendChars("User\n", -1);
    if (m_guest != 0) text.AppendChars("Guest\n", -1);
    for (int32_t i = 0; i < m_adminIDs.GetSize(); ++i) {
        // Unsigned, so that an ID above 31 bits reads back as itself (a
        // signed form would write a minus sign, which reading skips); every
        // smaller ID is written exactly as before.
        line.Format("%u\n", m_adminIDs.GetAt(i));
        text += line;
    }

    HString path;
    GetSettingsPath(path);
    HString directory;
    // The temporary file goes into the directory of the target, because a rename can replace a
    // file in one step only within one file system.
    if (!HGetParentPath(path, directory)) HTHROW(HToolsException, 3);
    // The old file stays whole until the complete new one replaces it.
    HTempFile file;
    if (!file.Open(directory.GetText(), HFile::ModeWrite | HFile::ShareDenyNone)) {
        errno = 0;
        HTHROW(HToolsException, 3);
    }
    // Copied because the name is still needed after the file is closed, for the rename and for the
    // removal on failure.
    HString temporary = file.GetFilePath();
    bool written = false;
    try {
        file.Write(text.GetText(), text.GetLength());
        file.Flush();
        file.Close();
        // Runs only when writing, flushing and closing raised nothing, so an incomplete file does
        // not take the place of the old one.
        written = HRenameFile(temporary.GetText(), path.GetText(), true);
    } catch (const HFileException&) {
        written = false;
    }
    // A write error and a refused rename both end here: the temporary file is removed, the old
    // settings stay in place and the caller gets the exception.
    if (!written) {
        file.Close();
        HRemoveFile(temporary.GetText());
        errno = 0;
        HTHROW(HToolsException, 3);
    }
    // Syncs the directory as well, since the rename is a change to the directory and not to the
    // file's contents.
    HSyncParentDirectory(path.GetText());
}

// --- HQorinAdmin: checks. -----------------------------------------------------

bool HQorinAdmin::GetAll() {
    Load();
    return m_all != 0;
}

bool HQorinAdmin::GetUser() {
    Load();
    return m_user != 0;
}

// Load must come first: run later, it would set the flag again from the file and undo a call with
// false. The other setters follow the same pattern, and the change stays in memory until Save.
void HQorinAdmin::SetAll(bool on) {
    Load();
    m_all = on ? 1 : 0;
}

void HQorinAdmin::SetUser(bool on) {
    Load();
    m_user = on ? 1 : 0;
}

void HQorinAdmin::SetGuest(bool on) {
    Load();
    m_guest = on ? 1 : 0;
}

// Gives out the live list, so changes made through the reference are changes to the settings. It
// is loaded first because a later Load would append the file's IDs to whatever the caller had put
// in.
HDWordArray& HQorinAdmin::GetAdminIDs() {
    Load();
    return m_adminIDs;
}

bool HQorinAdmin::GetGuest() {
    Load();
    return m_guest != 0;
}

const HString& HQorinAdmin::GetPasswordDigest() {
    Load();
    return m_passwordDigest;
}

int32_t HQorinAdmin::GetPasswordTime() {
    Load();
    return m_passwordTime;
}

// User and group IDs share one list, so the same search serves the visitor and the groups he
// belongs to.
bool HQorinAdmin::IsAdminID(uint32_t id) {
    Load();
    for (int32_t i = 0; i < m_adminIDs.GetSize(); ++i) {
        if (m_adminIDs.GetAt(i) == id) return true;
    }
    return false;
}

bool HQorinAdmin::IsValid() {
    if (m_validCache >= 0) return m_validCache != 0;
    Load();
    // Stored before the tests, so the early return of false below is remembered as well.
    m_validCache = 0;
    if (m_all != 0 || m_guest != 0) {
        m_validCache = 1;
        return true;
    }
    HGeneralSystem* system = CurrentSystem();
    HCollection* users = SystemCollection(system, "Users");
    HCollection* groups = SystemCollection(system, "Groups");
    // Without users nobody can sign in, so neither the User flag nor a listed ID can let anybody
    // in.
    if (users == nullptr || groups == nullptr || users->GetCount() == 0) return false;
    if (m_user != 0) {
        m_validCache = 1;
        return true;
    }
    // An ID counts when it belongs to an existing user or to a group with at least one member. IDs
    // left over from deleted users and empty groups are passed over, so a list of only such IDs is
    // not valid.
    for (int32_t i = 0; i < m_adminIDs.GetSize(); ++i) {
        const uint32_t id = m_adminIDs.GetAt(i);
        if (users->ContainsOID(id) != 0) {
            m_validCache = 1;
            break;
        }
        auto* group = dynamic_cast<HTarget*>(groups->Lookup(id));
        if (group == nullptr) continue;
        HCollection* members = AsCollection(group->GetRelationOfKind("Users", 3));
        if (members != nullptr && members->GetCount() > 0) {
            m_validCache = 1;
            break;
        }
    }
    return m_validCache != 0;
}

bool HQorinAdmin::IsDenied() {
    if (m_denyCache >= 0) return m_denyCache != 0;
    Load();
    // Stored in advance for the returns of false below; the two places that deny set it to 1
    // themselves.
    m_denyCache = 0;
    // Settings that let nobody in deny nobody here; GrantsAdministrator treats that case
    // separately.
    if (!IsValid() || m_all != 0) return false;
    HGeneralSystem* system = CurrentSystem();
    HTarget* login = system != nullptr ? system->GetLoginUser() : nullptr;
    if (login != nullptr) {
        // The user's own ID is tried before his groups, which saves reading the relation when he
        // is listed himself.
        if (m_user != 0 || IsAdminID(login->GetOID())) return false;
        HCollection* groups = AsCollection(login->GetRelationOfKind("Groups", 3));
        if (groups != nullptr) {
            for (HIterator* it = groups->GetIterator(); it != nullptr && it->HasNext();) {
                HObject* group = it->GetNext();
                if (group != nullptr && IsAdminID(group->GetOID())) return false;
            }
        }
        m_denyCache = 1;
        return true;
    }
    // The Guest flag counts only here, where nobody is signed in; a signed-in user has already
    // been decided above by the User flag or the list.
    if (m_guest != 0) return false;
    HCollection* users = SystemCollection(system, "Users");
    if (users == nullptr || users->GetCount() == 0) return false;
    m_denyCache = 1;
    return true;
}

// Expects the settings to be loaded and the digest not to be empty, both of which CheckPassword
// sees to. Anything missing or malformed in the token answers false, so the visitor has to enter
// the password again.
bool HQorinAdmin::SessionTokenMatches() {
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr || system->GetSession() == nullptr) return false;
    HObject* data = system->GetSessionData();
    if (data == nullptr) return false;
    const HValue& stored = data->GetValue(kSessionToken);
    if (stored.GetType() != HValue::TYPE_STRING || stored.IsEmpty()) return false;
    HString plain;
    if (!plain.DecodeScrambledHex(stored.GetText(), nullptr)) return false;
    // The first colon separates the parts, since the time in front of it is a plain number:
    // "1700:ab12" gives 1700 and "ab12".
    const int colon = plain.FindChar(':', 0);
    if (colon < 0) return false;
    const int32_t length = plain.GetLength() - colon - 1;
    if (length <= 0) return false;
    // Compared with the digest stored now, so a changed password ends the tokens that were made
    // with the old one.
    if (!SameDigest(m_passwordDigest, plain.GetText() + colon + 1, length)) return false;
    // The token stands for a login within one session: once the session's
    // life has passed since it was stored, it no longer counts.
    HString timeText = plain.Left(colon);
    const int64_t stamp = std::strtoll(timeText.GetText(), nullptr, 10);
    // Added in 64 bits so that the sum cannot overflow. With a stamp of 1000 and a life of 3600
    // seconds the token counts up to and including 4600.
    return stamp + SessionLifeSeconds() >= static_cast<int64_t>(RequestTime());
}

int32_t HQorinAdmin::CheckPassword() {
    if (m_passwordCache >= 0) return m_passwordCache;
    Load();
    // Tested before the session, because without a password no token is needed.
    if (m_passwordDigest.IsEmpty()) {
        m_passwordCache = 2;
    } else {
        m_passwordCache = SessionTokenMatches() ? 1 : 0;
    }
    return m_passwordCache;
}

bool HQorinAdmin::IsLoggedIn() {
    if (m_loggedInCache >= 0) return m_loggedInCache != 0;
    // The conditional applies to the whole expression. IsDenied comes first, so the session of a
    // denied visitor is not examined at all.
    m_loggedInCache = !IsDenied() && CheckPassword() != 0 ? 1 : 0;
    return m_loggedInCache != 0;
}

// --- HQorinAdmin: login and password. -------------------------------------------

void HQorinAdmin::StoreSessionToken(const HString& digest) {
    HString plain;
    plain.Format("%d:%s", RequestTime(), digest.GetText());
    HString token;
    // Encoded before the session is requested, so a failure here does not leave a new session
    // behind.
    if (!token.EncodeScrambledHex(plain.GetText(), -1)) HTHROW(HServerException, 101);
    HSystem* system = HSystem::GetSystem();
    if (system->CreateSession(true) == nullptr) HTHROW(HServerException, 101);
    HObject* data = system->GetSessionData();
    if (data == nullptr) HTHROW(HServerException, 101);
    data->SetString(kSessionToken, token.GetText());
}

void HQorinAdmin::Login() {
    // Cleared first, so that any exception below leaves the visitor not logged in, whatever was
    // cached before.
    m_loggedInCache = 0;
    Load();
    if (IsDenied()) HTHROW(HServerException, 10104);
    HProperty* argument = GetCGIArgs().Find("Password", nullptr);
    if (argument == nullptr) HTHROW(HServerException, 10202);
    HString digest;
    GetGeneralSystem()->HashPassword(argument->value.GetText(), digest);
    if (!SameDigest(m_passwordDigest, digest)) HTHROW(HServerException, 10202);
    // Comes before the two caches are set: if the token cannot be stored, this object does not
    // report a login that the next request would not find.
    StoreSessionToken(digest);
    m_passwordCache = 1;
    m_loggedInCache = 1;
    WriteSystemLog("BaseSystem", "AdminLogin", "%s",
                   GetMessageText("%s.%s.%s", "Logger", "BaseSystem", "AdminLogin"));
}

bool HQorinAdmin::SetPassword(const char* password) {
    Load();
    HString digest;
    GetGeneralSystem()->HashPassword(password, digest);
    // For an unchanged password the file, the password time and the session token are left as they
    // are.
    if (SameDigest(m_passwordDigest, digest)) {
        m_passwordCache = 1;
        return false;
    }
    // Save writes from the members, so the new values must be in place before it runs; these
    // copies allow the way back.
    HString previousDigest = m_passwordDigest;
    const int32_t previousTime = m_passwordTime;
    m_passwordDigest = digest;
    m_passwordTime = RequestTime();
    try {
        Save();
    } catch (...) {
        // The file keeps the old password, so this object does too.
        m_passwordDigest = previousDigest;
        m_passwordTime = previousTime;
        throw;
    }
    // Needed because this session's token still holds the old digest and would be refused on the
    // next request. It follows Save, so no token is made for a password that was not stored.
    StoreSessionToken(digest);
    m_passwordCache = 1;
    return true;
}

// --- HQorinAdmin: template interface. -------------------------------------------

const HValue& HQorinAdmin::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    Load();
    if (Is(name, "Deny")) return IsDenied() ? HValue::True : HValue::Empty;
    if (Is(name, "IsValid")) return IsValid() ? HValue::True : HValue::Empty;
    if (Is(name, "CheckPassword")) return CheckPassword() != 0 ? HValue::True : HValue::Empty;
    bool granted = false;
    uint32_t id = 0;
    if (Is(name, "All")) {
        granted = m_all != 0;
    } else if (Is(name, "User")) {
        granted = m_user != 0;
    } else if (Is(name, "Guest")) {
        granted = m_guest != 0;
    } else if (ParseID(name, id)) {
        granted = IsAdminID(id);
    }
    if (!granted) return HValue::Empty;
    // This value is shared between objects, so a caller must use or copy it before another call
    // fills it again.
    HObject::SharedResult.SetInt(kGranted);
    return HObject::SharedResult;
}

HObject* HQorinAdmin::GetObject(const char* name) {
    if (Is(name, "IDs")) {
        Load();
        // The view is a member of this object, so the caller must not delete it or keep it longer
        // than this object lives.
        return &m_ids;
    }
    return nullptr;
}

bool HQorinAdmin::GrantsAdministrator() {
    Load();
    // Without settings (a fresh installation) the pages let everybody pass
    // the administrator checks of the template view; trusted for real
    // administration, that would hand every user's accounts, servers and
    // data to anyone who can reach the web server. The installation is set
    // up from its own host until it has an administrator password or names
    // its administrators.
    if (!IsValid() && m_passwordDigest.IsEmpty()) return IsLoopbackRequest();
    // With a password set but nobody named, IsDenied is false and the session token decides. With
    // named administrators and no password, being let in is enough.
    return IsLoggedIn();
}

bool IsWebRequestRun() {
    // A web server sets this variable for a CGI program; an empty value is treated like a missing
    // one, as a command-line run.
    const char* method = std::getenv("REQUEST_METHOD");
    return method != nullptr && *method != '\0';
}

bool IsLoopbackRequest() {
    // The connection's own address only: a forwarded-for header is the
    // client's to write. (A proxy on the same host makes every request a
    // loopback one; such an installation sets an administrator password.)
    const char* address = std::getenv("REMOTE_ADDR");
    // A request without an address is not taken for a local one.
    if (address == nullptr) return false;
    in_addr v4{};
    if (inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address, &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool IsAdministratorRequest() {
    if (!IsWebRequestRun()) return true;
    // A system of another kind gives null here, and the request is then refused, not granted.
    auto* system = dynamic_cast<HQorinDataSystem*>(GetGeneralSystem());
    HQorinAdmin* admin = system != nullptr ? system->GetAdministratorSettings() : nullptr;
    return admin != nullptr && admin->GrantsAdministrator();
}

// Stops the caller by raising, so it belongs ahead of the first change an operation makes.
void RequireAdministratorRequest() {
    if (!IsAdministratorRequest()) HTHROW(HServerException, 10104);
}
