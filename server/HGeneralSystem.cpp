/*
 * Resolves the names and methods that page templates use, and keeps the login user, the passwords
 * and the access checks behind them. Names go to the login user, then the base objects, then the
 * main database, which is opened by the first lookup that reaches it. A login form turns account
 * and password into a user ID and a digest, compares the digest with the user's record, and writes
 * a scrambled token into the session; later requests restore the login from that token. The login
 * user points into the main database, so the code that closes the database drops that pointer
 * first. A password change needs OpenMainDatabaseForWriting before anything has opened the
 * database. Refusals leave by exception, either an error number or a switch to a login page.
 */
#include "server/HGeneralSystem.h"

#include <cstdlib>
#include <cstring>

#include "VESKTools/HDate.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"

namespace {

constexpr const char kMainDatabaseName[] = "Tamvik";
// The constructor's preset. HandleChangePassword refuses to run while the preset still has this
// kind.
constexpr int32_t kMainDatabaseKind = 1;
// The access kind that opens a database for reading and writing.
constexpr int32_t kReadWriteKind = 2;
constexpr int32_t kBusyTimeoutSeconds = 10;
// The form's placeholder for "keep the password": 15 asterisks in the
// password field and 15 hyphens in its confirmation.
constexpr const char kKeepPassword[] = "***************";
constexpr const char kKeepConfirmation[] = "---------------";
// Longest accepted password, in bytes.
constexpr size_t kMaxPasswordBytes = 64;

// A null name matches nothing, so callers may pass an optional name or filter unchecked; word must
// not be null.
bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

// Null means the argument was not sent at all. An argument sent with an empty value still counts
// as present, which is what the form switches such as "_Login" and "Cancel" test.
HProperty* Argument(const char* name) { return GetCGIArgs().Find(name, nullptr); }

// The text of a request argument, or the empty text when it is missing.
HString ArgumentText(const char* name) {
    HProperty* item = Argument(name);
    return HString(item != nullptr ? item->value.GetText() : "");
}

// Refuses the empty text, signs and blanks, which strtoul would accept or skip: "42" passes, "+42"
// and " 42" do not.
bool AllDigits(const HString& text) {
    if (text.IsEmpty()) return false;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text.GetText()[i] < '0' || text.GetText()[i] > '9') return false;
    }
    return true;
}

// Argument i of a template call as text (empty past the end).
HString ArgText(HVector* args, int32_t i) {
    if (args == nullptr || i >= args->GetCount()) return HString("");
    return HString(args->GetAt(i).GetText());
}

// A missing argument reads as 0, as with the width and height of "ImageDownload"; i must not be
// negative.
int32_t ArgInt(HVector* args, int32_t i) {
    if (args == nullptr || i >= args->GetCount()) return 0;
    return args->GetAt(i).GetInt();
}

// Never returns, so the code after a call may rely on the condition that was checked, such as a
// non-null login user.
[[noreturn]] void SwitchToPage(const char* page) { throw HSwitchPageException(page); }

// The page name of RequireLoginWithPage, kept for the whole process.
HString& LoginPageName() {
    // Static, so the text passed to the exception still exists after the throw has unwound the
    // caller's locals.
    static HString name;
    return name;
}

}  // namespace

// Sets only name and kind; the file is opened by the first lookup in GetMainDatabaseChild.
HGeneralSystem::HGeneralSystem() { m_mainDatabase.SetPreset(kMainDatabaseName, kMainDatabaseKind); }

// A failed close cannot be reported from here; Close is the call that raises 403.
HGeneralSystem::~HGeneralSystem() {
    m_loginUser = nullptr;
    if (m_mainDatabase.IsOpen()) m_mainDatabase.Close();
}

// --- Template interface. ------------------------------------------------------

HObject* HGeneralSystem::GetObject(const char* name) {
    if (name == nullptr) return nullptr;
    // Tested first, so "Login" hides a base object or root child of the same name. With nobody
    // logged in the answer is null and the search does not go on.
    if (Is(name, "Login")) return m_loginUser;
    // Base objects come before the database, so a request that names only those never opens the
    // main database.
    if (HObject* object = HSystem::GetObject(name)) return object;
    return GetMainDatabaseChild(name);
}

// Opens the main database on first use and then asks it for the root child. Once the closed flag
// is set the answer is null, even for names that were found earlier in the run.
HObject* HGeneralSystem::GetMainDatabaseChild(const char* name) {
    if (m_mainDatabaseClosed != 0) return nullptr;
    if (!m_mainDatabase.IsOpen()) {
        bool opened;
        if (m_mainDatabasePath.IsEmpty()) {
            opened = OpenDatabaseOf(&m_mainDatabase, 0, nullptr, kBusyTimeoutSeconds, true);
        } else {
            // An explicit path still takes its access kind from the preset, so
            // OpenMainDatabaseForWriting works for both ways of opening.
            opened = OpenDatabase(&m_mainDatabase, m_mainDatabasePath.GetText(),
                                  m_mainDatabase.GetPresetKind(), 0, nullptr, true,
                                  kBusyTimeoutSeconds, true);
        }
        if (!opened) return nullptr;
    }
    return m_mainDatabase.GetRootChild(name);
}

const HValue& HGeneralSystem::Invoke(const char* name, HVector* args) {
    if (name == nullptr) return HSystem::Invoke(name, args);
    // Returns the empty value when access is granted; a refusal leaves by exception and the
    // template does not continue past the call.
    if (Is(name, "Access")) {
        HString kind = ArgText(args, 0);
        if (kind.CompareNoCase("Admin", -1) == 0) {
            RequireAdministrator();
        } else if (kind.CompareNoCase("Login", -1) == 0) {
            RequireLogin();
        }
        return HValue::Empty;
    }
    if (Is(name, "Readable")) {
        if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
        const HValue& value = args->GetAt(0);
        // A value that is not an object gives the empty value rather than False, so a template can
        // tell "no answer" from "not readable".
        if (value.GetType() != HValue::TYPE_OBJECT) return HValue::Empty;
        return IsGroupReadable(value.GetObject()) ? HValue::True : HValue::False;
    }
    if (Is(name, "CloseDatabase")) {
        InvokeCloseDatabase(ArgText(args, 0).GetText());
        return HValue::Empty;
    }
    bool file = Is(name, "FileDownload");
    if (file || Is(name, "ImageDownload")) {
        if (args == nullptr || args->GetCount() < 4) return HValue::Empty;
        // The main database is closed before the file is sent, and lookups in it answer null from
        // then on. In a POST request this call does nothing and the database stays open.
        InvokeCloseDatabase(kMainDatabaseName);
        HString texts[7];
        // Four arguments are required; the remaining texts, such as file name and disposition,
        // become empty when not given.
        for (int32_t i = 0; i < 7; ++i) texts[i] = ArgText(args, i);
        if (file) {
            SendDataFile(texts[0].GetText(), texts[1].GetText(), texts[2].GetText(),
                         texts[3].GetText(), texts[4].GetText(), texts[5].GetText(),
                         texts[6].GetText());
        } else {
            SendDataFileAlias(texts[0].GetText(), texts[1].GetText(), texts[2].GetText(),
                              texts[3].GetText(), texts[4].GetText(), texts[5].GetText(),
                              texts[6].GetText(), ArgInt(args, 7), ArgInt(args, 8));
        }
        return HValue::Empty;
    }
    return HSystem::Invoke(name, args);
}

void HGeneralSystem::InvokeCloseDatabase(const char* name) {
    HServer* server = HServerContext::Instance().GetServer();
    // In a POST request nothing is closed, whatever the name. Without a server object the close
    // goes ahead.
    if (server != nullptr && server->GetRequestMethod() == HServer::kMethodPost) return;
    if (name == nullptr) return;
    // The main database is tested first because it needs more than a plain close: the login user
    // must be forgotten and the closed flag set.
    if (Is(name, kMainDatabaseName)) {
        CloseMainDatabase();
    } else if (HDatabase* database = GetDatabase(name)) {
        database->Close();
    } else if (Is(name, "Session")) {
        CloseSession();
    }
}

void HGeneralSystem::CloseMainDatabase() {
    // The login user lives in the main database's object cache.
    m_loginUser = nullptr;
    if (m_mainDatabase.IsOpen()) m_mainDatabase.Close();
    // Set even if the database was never open, so a later lookup cannot open it.
    m_mainDatabaseClosed = 1;
}

bool HGeneralSystem::OpenMainDatabaseForWriting() {
    if (IsReadOnly() || m_mainDatabase.IsOpen()) return false;
    // Changes only the preset; the next lookup opens the database with it. After an open the new
    // kind would have no effect, hence the check above.
    m_mainDatabase.SetPreset(kMainDatabaseName, kReadWriteKind);
    return true;
}

void HGeneralSystem::Close() {
    // Thrown only after all stores have been closed, so a failed main database does not leave the
    // base stores open.
    if (!CloseGeneralStores()) HTHROW(HServerException, 403);
}

bool HGeneralSystem::CloseGeneralStores() {
    // Closing the database frees the login user's record; forget it so that
    // nothing later in the process reaches a freed object.
    m_loginUser = nullptr;
    // The result is kept while the base close runs, so that close happens on failure too. Unlike
    // CloseMainDatabase this does not set the closed flag, so a later lookup would open the
    // database again.
    const bool closed = m_mainDatabase.CloseIfOpen();
    HSystem::Close();
    return closed;
}

bool HGeneralSystem::IsReadable(HObject* object, const char* filter) {
    // A null filter does not match "Group" and therefore answers true.
    if (!Is(filter, "Group")) return true;
    return IsGroupReadable(object);
}

void HGeneralSystem::SendDataFile(const char* contentType, const char* subtype, const char* module,
                                  const char* id1, const char* id2, const char* fileName,
                                  const char* disposition) {
    HSystem::SendDataFile(contentType, subtype, module, id1, id2, fileName, disposition);
}

void HGeneralSystem::SendDataFileAlias(const char* contentType, const char* subtype,
                                       const char* module, const char* id1, const char* id2,
                                       const char* fileName, const char* disposition, int32_t width,
                                       int32_t height) {
    HSystem::SendDataFileAlias(contentType, subtype, module, id1, id2, fileName, disposition, width,
                               height);
}

// --- Login state. -------------------------------------------------------------

bool HGeneralSystem::IsLoggedIn() { return m_loginUser != nullptr; }

bool HGeneralSystem::IsAdministrator() { return false; }

HTarget* HGeneralSystem::GetLoginUser() { return m_loginUser; }

int32_t HGeneralSystem::GetUserCount() {
    HCollection* users = AsCollection(GetObject("Users"));
    return users != nullptr ? users->GetCount() : 0;
}

// Takes the token from the session, splits it into user ID and digest, and logs in through
// LoginByPassword. The digest is compared with the record each time, so a token made before a
// password change no longer restores the login.
bool HGeneralSystem::RestoreLogin() {
    if (IsLoggedIn()) return true;
    HString token;
    if (!GetLoginToken(token)) return false;
    HString userIDText, digest;
    if (!DecodeLoginToken(token.GetText(), userIDText, digest)) return false;
    // Only a plain decimal user ID is accepted from a token.
    if (!AllDigits(userIDText) || userIDText.GetLength() > 10) return false;
    unsigned long userID = std::strtoul(userIDText.GetText(), nullptr, 10);
    // ID 0 is no user: SetLoginSession takes it as the order to end the session. The upper limit
    // keeps the cast to 32 bits from changing the value.
    if (userID == 0 || userID > 0xFFFFFFFFul) return false;
    return LoginByPassword(static_cast<uint32_t>(userID), digest);
}

void HGeneralSystem::InitLogin() { RestoreLogin(); }

bool HGeneralSystem::HandleSystemAction(const char* action) {
    if (Is(action, "Password")) {
        HandleChangePassword();
        return true;
    }
    if (Is(action, "Login")) {
        HandleLogin();
        return true;
    }
    if (Is(action, "Admin")) {
        HandleAdminLogin();
        return true;
    }
    return false;
}

void HGeneralSystem::HandleAdminLogin() {}

bool HGeneralSystem::LoginByPassword(uint32_t userID, const HString& digest) {
    // Cleared first, so that each failing return below leaves nobody logged in.
    m_loginUser = nullptr;
    HCollection* users = AsCollection(GetObject("Users"));
    if (users == nullptr) return false;
    // The cast also covers an unknown ID, since a null lookup result stays null.
    auto* user = dynamic_cast<HTarget*>(users->Lookup(userID));
    if (user == nullptr || !CheckPassword(user, digest)) return false;
    m_loginUser = user;
    // With "_ReSend" present the token is written again into the same session. This also applies
    // when RestoreLogin got here from a session token.
    if (Argument("_ReSend") != nullptr) RenewLoginToken(digest.GetText(), true, true);
    return true;
}

// Only the first of "_Login", "_Logout" and "_Update" that is present takes effect. A login finds
// the user, hashes the password, compares, and only then writes the session; the two hooks run
// before the comparison and after the outcome is known.
void HGeneralSystem::HandleLogin() {
    if (Argument("_Login") != nullptr) {
        if (Argument("Change") != nullptr || Argument("_Change") != nullptr) return;
        uint32_t userID = GetLoginUserID();
        HString digest;
        GetPasswordArgument(userID, digest);
        OnLoginAttempt(userID, digest);
        LoginByPassword(userID, digest);
        if (IsLoggedIn()) {
            // The digest is already made, hence true; false for keepSession replaces any session
            // from before the login.
            RenewLoginToken(digest.GetText(), true, false);
            OnLoginResult(true, userID, digest);
        } else {
            OnLoginResult(false, userID, digest);
            // Asked again because an override of OnLoginResult may have logged somebody in after
            // the failure; only if nobody is logged in does the form fail.
            if (!IsLoggedIn()) HTHROW(HServerException, 10101);
        }
    } else if (Argument("_Logout") != nullptr) {
        Logout();
    } else if (Argument("_Update") != nullptr) {
        // Runs just the two hooks, with user ID 0 and an empty digest; no user is looked up and
        // the session is not written here.
        HString empty;
        OnLoginAttempt(0, empty);
        OnLoginResult(true, 0, empty);
    }
}

void HGeneralSystem::Logout() { ClearLogin(); }

void HGeneralSystem::ClearLogin() {
    // User ID 0 makes SetLoginSession delete the session instead of writing one.
    SetLoginSession(0, "", false);
    m_loginUser = nullptr;
}

// OpenMainDatabaseForWriting must have succeeded earlier in the run, otherwise the kind is still 1
// and error 101 is raised. "Cancel" returns false with nothing written.
bool HGeneralSystem::HandleChangePassword() {
    if (m_mainDatabase.GetPresetKind() == 1) HTHROW(HServerException, 101);
    if (!IsLoggedIn()) SwitchToPage("Login");
    if (Argument("Cancel") != nullptr) return false;
    HString password = ArgumentText("Password");
    HString confirmation = ArgumentText("Retype");
    return ChangePassword(m_loginUser, password.GetText(), confirmation.GetText());
}

void HGeneralSystem::RemoveUserData(uint32_t) {}

void HGeneralSystem::RemoveAllUserData() {}

// The old login is ended first, so a null user amounts to a logout. The new one uses the user's
// own stored digest, so no password is needed, but the user must still be found in "Users" by its
// ID.
void HGeneralSystem::SwitchLoginUser(HTarget* user) {
    if (IsLoggedIn()) ClearLogin();
    if (user == nullptr) return;
    HString digest;
    GetStoredPasswordHash(user, digest);
    if (LoginByPassword(user->GetOID(), digest)) RenewLoginToken(digest.GetText(), true, false);
}

uint32_t HGeneralSystem::GetLoginUserID() {
    // An explicit "_ID" wins; no account is searched and the account cookie is left alone.
    if (HProperty* id = Argument("_ID")) return id->value.GetDWord();

    HString account = ArgumentText("_Account");
    if (account.IsEmpty()) HTHROW(HServerException, 10101);

    HObject* candidates;
    HProperty* groupID = Argument("_GID");
    // A non-zero "_GID" limits the search to the members of that group; 0 counts as not given and
    // searches all of "Users".
    if (groupID != nullptr && groupID->value.GetInt() != 0) {
        HObject* group = GetChildByOID(GetObject("Groups"), groupID->value.GetDWord(), 0);
        candidates = GetOrCreateRelation(group, "Users", 3, "Groups", "Relation");
    } else {
        candidates = GetObject("Users");
    }

    HString property("Account");
    if (HProperty* name = Argument("_PropName")) property = HString(name->value.GetText());
    // Hidden values (names starting with "_", the password digests among
    // them) are never matched against request input.
    if (property.IsEmpty() || property.GetText()[0] == '_') HTHROW(HServerException, 10101);

    HObject* user = FindChildByProperty(candidates, account.GetText(), property.GetText(), 0);
    if (user == nullptr) HTHROW(HServerException, 10101);

    HServerHooks& hooks = HServerContext::Instance().Hooks();
    // The hook may be unset, in which case no cookie is written.
    if (hooks.writeSetCookieHeader) {
        if (Argument("SaveAccount") != nullptr) {
            // Current time plus 432000 seconds (5 × 86400), so a login at 1000000 gives an expiry
            // of 1432000.
            time_t expires = static_cast<time_t>(HGetCurrentTime()) + kAccountCookieSeconds;
            hooks.writeSetCookieHeader("VESKAccount", account.GetText(), expires, nullptr, nullptr,
                                       false);
        } else {
            hooks.writeSetCookieHeader("VESKAccount", "", 0, nullptr, nullptr, false);
        }
    }
    return user->GetOID();
}

void HGeneralSystem::GetPasswordArgument(uint32_t, HString& digest) {
    HProperty* password = Argument("Password");
    if (password == nullptr) HTHROW(HServerException, 10101);
    // HashPassword leaves its output untouched for an empty password, so an old value must be
    // cleared here. An empty password thus gives an empty digest, not an error.
    digest.Release();
    HString text(password->value.GetText());
    HashPassword(text.GetText(), digest);
}

void HGeneralSystem::OnLoginAttempt(uint32_t, const HString&) {}

void HGeneralSystem::OnLoginResult(bool, uint32_t, const HString&) {}

// --- Passwords. ---------------------------------------------------------------

bool HGeneralSystem::HashPassword(const char* password, HString& digest) {
    if (password == nullptr || *password == '\0') return false;
    // The mode selects both the algorithm here and the record property read and written below, so
    // the two always match. Set it before any digest is made: one from the other mode differs in
    // length and cannot compare equal.
    if (m_digestMode == 0) {
        MakeMD5Hex(digest, password, -1);
    } else {
        MakeSHA256Hex(digest, password, -1, 1);
    }
    return true;
}

void HGeneralSystem::GetStoredPasswordHash(HTarget* user, HString& digest) {
    digest.Release();
    if (user == nullptr) return;
    const HValue& stored = user->GetValue(m_digestMode != 0 ? "_sha256" : "_md5");
    // A value of another type counts as no stored digest; the output is then empty.
    if (stored.GetType() == HValue::TYPE_STRING) digest = stored.GetString();
}

bool HGeneralSystem::CheckPassword(HTarget* user, const HString& digest) {
    HString stored;
    GetStoredPasswordHash(user, stored);
    return HDigestEqual(stored.GetText(), stored.GetLength(), digest.GetText(), digest.GetLength());
}

// An empty digest is stored as well and means that the user has no password. The time stamp is the
// request's time.
void HGeneralSystem::StorePasswordHash(HTarget* user, const HString& digest) {
    if (user == nullptr) return;
    user->SetStringValue(m_digestMode != 0 ? "_sha256" : "_md5", digest);
    user->SetTimeStamp("_PasswordTimeStamp", GetRequestTime());
}

// The order of the checks matters: placeholder, equality, length, then comparison with the stored
// digest. A result of 0 always comes with an empty digest; with 1 an empty digest means that the
// password is to be removed.
int32_t HGeneralSystem::ValidateNewPassword(HTarget* user, const char* password,
                                            const char* confirmation, HString& digest) {
    digest.Release();
    if (password == nullptr || confirmation == nullptr) HTHROW(HServerException, 10201);
    // Must come before the equality test: the two placeholders differ from each other and would
    // raise 10203.
    if (std::strcmp(password, kKeepPassword) == 0 &&
        std::strcmp(confirmation, kKeepConfirmation) == 0) {
        return 0;
    }
    if (std::strcmp(password, confirmation) != 0) HTHROW(HServerException, 10203);
    // Counts bytes, not characters: 64 bytes pass, 65 do not, and a multi-byte character uses up
    // several.
    if (std::strlen(password) > kMaxPasswordBytes) HTHROW(HServerException, 10201);
    if (*password != '\0') HashPassword(password, digest);
    if (user != nullptr && CheckPassword(user, digest)) {
        digest.Release();
        return 0;
    }
    return 1;
}

bool HGeneralSystem::ChangePassword(HTarget* user, const char* password, const char* confirmation) {
    HString digest;
    if (ValidateNewPassword(user, password, confirmation, digest) != 1) return false;
    StorePasswordHash(user, digest);
    // The session token carries the old digest, so without a new one the next request could not
    // restore the login. IDs are compared, not pointers, so another object for the same record is
    // recognised too. When somebody else's password is changed, the caller's own session is left
    // as it is.
    if (m_loginUser != nullptr && user != nullptr && m_loginUser->GetOID() == user->GetOID()) {
        RenewLoginToken(digest.GetText(), true, true);
    }
    return true;
}

void HGeneralSystem::SetPasswordHashMode(int32_t mode) { m_digestMode = mode; }

// The colon is appended even without a user, so the text has the same separator in both cases.
void HGeneralSystem::AppendSalt(HTarget* user, HString& text) {
    text.AppendChar(':');
    if (user == nullptr) return;
    HString salt(user->GetValue("_Salt").GetText());
    text.AppendChars(salt.GetText(), salt.GetLength());
}

int32_t HGeneralSystem::GetPasswordTimeStamp(HTarget* user) {
    if (user == nullptr) return 0;
    const HValue& value = user->GetValue("_PasswordTimeStamp");
    // Only a real time stamp counts; 0 stands for "not known", as it does in GetModifiedTime.
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

int32_t HGeneralSystem::GetModifiedTime(HObject* object) {
    if (object == nullptr) return 0;
    const HValue& value = object->GetValue("MTime");
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// --- Login token and session. -----------------------------------------------

bool HGeneralSystem::EncodeLoginToken(uint32_t userID, const char* passwordOrDigest,
                                      bool digestGiven, HString& token) {
    HString digest;
    if (digestGiven) {
        digest.AssignChars(passwordOrDigest != nullptr ? passwordOrDigest : "", -1);
    } else {
        // The result may be ignored: for an empty password the fresh digest stays empty and the
        // short form below is used.
        HashPassword(passwordOrDigest, digest);
    }
    HString text;
    // User 7 with digest "abc" gives "7:abc:", and without a password "7:". DecodeLoginToken
    // relies on the closing colon.
    if (digest.IsEmpty()) {
        text.Format("%u:", userID);
    } else {
        text.Format("%u:%s:", userID, digest.GetText());
    }
    return token.EncodeScrambledHex(text.GetText(), -1) != 0;
}

bool HGeneralSystem::DecodeLoginToken(const char* token, HString& userIDText, HString& digest) {
    userIDText.Release();
    digest.Release();
    if (token == nullptr) return false;
    HString plain;
    if (!plain.DecodeScrambledHex(token, nullptr)) return false;
    int colon = plain.FindChar(':', 0);
    if (colon < 0) return false;
    int next = colon + 1;
    // For "7:abc:" the first colon is at 1 and the second at 5, so the digest is the 3 characters
    // from position 2. For "7:" nothing follows the first colon and the digest stays empty.
    // "7:abc" has no second colon and is refused.
    if (next < plain.GetLength()) {
        int second = plain.FindChar(':', next);
        if (second < 0) return false;
        digest = plain.Mid(next, second - next);
    }
    // Returned as text; RestoreLogin checks that it is a decimal number in range.
    userIDText = plain.Left(colon);
    return true;
}

bool HGeneralSystem::GetLoginToken(HString& token) {
    HObject* data = GetSessionData();
    if (data == nullptr) return false;
    const HValue& value = data->GetValue("_Login");
    // An empty or non-text value counts as no token, so RestoreLogin answers false instead of
    // trying to decode it.
    if (value.GetType() != HValue::TYPE_STRING || value.IsEmpty()) return false;
    token = value.GetString();
    return true;
}

void HGeneralSystem::SetLoginSession(uint32_t userID, const char* token, bool keepSession) {
    if (userID == 0) {
        DeleteSession(true);
        return;
    }
    // A login starts a new session: an identifier from before the login is
    // never carried into it.
    if (GetSession() != nullptr && !keepSession) DeleteSession(false);
    // With keepSession a session may still exist at this point; after a plain login the old one
    // has just been deleted.
    if (CreateSession(true) == nullptr) HTHROW(HServerException, 10101);
    HObject* data = GetSessionData();
    if (data == nullptr) HTHROW(HServerException, 10101);
    // IDs above 2147483647 are stored as negative integers. The login is restored from "_Login",
    // which holds the ID as unsigned text, so this does not affect it.
    data->SetInt("_UID", static_cast<int32_t>(userID));
    data->SetString("_Login", token != nullptr ? token : "");
}

// Somebody must be logged in already, because the ID comes from the login user and not from the
// caller. The token is made before the session is touched, so a failure there leaves the old
// session in place.
void HGeneralSystem::RenewLoginToken(const char* digest, bool digestGiven, bool keepSession) {
    if (!IsLoggedIn()) HTHROW(HServerException, 10102);
    uint32_t userID = m_loginUser->GetOID();
    HString token;
    if (!EncodeLoginToken(userID, digest, digestGiven, token)) HTHROW(HServerException, 101);
    SetLoginSession(userID, token.GetText(), keepSession);
}

// --- Access checks. -----------------------------------------------------------

void HGeneralSystem::RequireAdministrator() {
    // IsAdministrator is false in this class, so this raises 10104 for everybody unless a derived
    // class overrides it.
    if (!IsAdministrator()) HTHROW(HServerException, 10104);
}

void HGeneralSystem::RequireLogin() {
    if (!IsLoggedIn()) SwitchToPage("Login");
}

void HGeneralSystem::RequireLoginFor(const char* name, const char* flag1, const char* flag2) {
    if (IsLoggedIn()) return;
    HObject* object = GetObject(name);
    if (object == nullptr) return;
    for (const char* flag : {flag1, flag2}) {
        if (flag == nullptr) continue;
        const HValue& value = object->GetValue(flag);
        // Only an integer other than 0 asks for a login: "vr" = 1 switches the page, while 0 or a
        // value of another type does not. One such flag is enough.
        if (value.GetType() == HValue::TYPE_INT && value.GetInt() != 0) SwitchToPage("Login");
    }
}

void HGeneralSystem::RequireLoginToRead(const char* name) { RequireLoginFor(name, "vr", nullptr); }

void HGeneralSystem::RequireLoginToWrite(const char* name) { RequireLoginFor(name, "vw", "OW"); }

void HGeneralSystem::RequireLoginToCreate(const char* name) { RequireLoginFor(name, "vc", "oc"); }

void HGeneralSystem::RequireLoginWithPage(const char* prefix) {
    if (IsLoggedIn()) return;
    HString& page = LoginPageName();
    // Replaces the name left by an earlier call: the prefix "Admin" gives "AdminLogin", a null
    // prefix gives "Login".
    page.AssignChars(prefix != nullptr ? prefix : "", -1);
    page.AppendChars("Login", 5);
    SwitchToPage(page.GetText());
}

// Objects that are not private are decided first, without a login or a look at the groups. For a
// private object with "GID" 5 the login user's ID must be among the "Users" of group 5; a missing
// group, no login or a "GID" of 0 answers false.
bool HGeneralSystem::IsGroupReadable(HObject* object) {
    if (object == nullptr) return false;
    if (object->GetValue("Private").GetInt() == 0) return true;
    uint32_t groupID = object->GetValue("GID").GetDWord();
    if (groupID == 0) return false;
    HCollection* groups = AsCollection(GetObject("Groups"));
    if (groups == nullptr) return false;
    auto* group = dynamic_cast<HTarget*>(groups->Lookup(groupID));
    if (group == nullptr || !IsLoggedIn()) return false;
    HCollection* members = AsCollection(group->GetRelation("Users"));
    return members != nullptr && members->ContainsOID(m_loginUser->GetOID()) != 0;
}
