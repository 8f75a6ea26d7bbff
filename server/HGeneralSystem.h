#ifndef SERVER_HGENERALSYSTEM_H_
#define SERVER_HGENERALSYSTEM_H_

// HGeneralSystem is the system object of the suite's server: the base system
// object plus the main database "Tamvik" (opened on demand, read-only here),
// whose root children ("Users", "Groups", ...) templates reach by name, the
// login user, passwords and the access checks of page templates. The data
// system and the command-line tool's system derive from it; the run owns the
// one instance (GetGeneralSystem).
//
// Passwords are kept as unsalted digests on the user record: "_md5" (32
// lower-case hex digits) or, in SHA-256 mode, "_sha256" (64 upper-case),
// with "_PasswordTimeStamp". A login lasts through the session values
// "_UID" and "_Login"; the login token is "<user ID>:" or
// "<user ID>:<digest>:" in the scrambled hex form. Digests are compared in
// constant time, and no password, digest or token is ever logged or put in
// an error text.

#include <cstdint>

#include "VESKTools/HString.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HSystem.h"

class HTarget;
class HVector;

class HGeneralSystem : public HSystem {
public:
    // The login cookie remembers the account for five days.
    static constexpr int32_t kAccountCookieSeconds = 432000;

    HGeneralSystem();
    ~HGeneralSystem() override;

    // --- Replaced operations of the system object. ------------------------
    // "Login" (no case) is the login user; then the base objects; then,
    // unless the main database is closed for the run, the root child of
    // that name of the main database (opened on first need; null when its
    // file is missing; other open failures raise 102 or 401).
    HObject* GetObject(const char* name) override;
    // "Access", "FileDownload", "ImageDownload", "CloseDatabase" and
    // "Readable" (no case); other methods go to the base.
    const HValue& Invoke(const char* name, HVector* args) override;
    // Closes the main database (the login user goes with it), then the
    // base close. HServerException 403 when the main database's close
    // failed (its last COMMIT did not reach the file).
    void Close() override;
    // True for every filter but "Group" (no case), which asks
    // IsGroupReadable.
    bool IsReadable(HObject* object, const char* filter) override;
    void SendDataFile(const char* contentType, const char* subtype, const char* module,
                      const char* id1, const char* id2, const char* fileName,
                      const char* disposition) override;
    void SendDataFileAlias(const char* contentType, const char* subtype, const char* module,
                           const char* id1, const char* id2, const char* fileName,
                           const char* disposition, int32_t width, int32_t height) override;

    // --- Login state. -----------------------------------------------------
    virtual bool IsLoggedIn();
    // False in this class.
    virtual bool IsAdministrator();
    virtual HTarget* GetLoginUser();
    // Makes the user the login user directly, without session or token (the
    // command-line tool walks the users this way); null clears it.
    void SetLoginUser(HTarget* user) { m_loginUser = user; }
    // True when somebody is logged in or the session's token logs the user
    // in; a missing or damaged token answers false.
    virtual bool RestoreLogin();
    virtual void InitLogin();
    // "Password", "Login" and "Admin" (no case) run their form and answer
    // true; any other action answers false.
    virtual bool HandleSystemAction(const char* action);
    // Hook; nothing in this class.
    virtual void HandleAdminLogin();
    // Makes the user of that ID the login user when its stored digest equals
    // the digest; false otherwise (nobody is then logged in).
    virtual bool LoginByPassword(uint32_t userID, const HString& digest);
    // The login form ("_Login", "_Logout", "_Update"); a failed login raises
    // HServerException 10101.
    virtual void HandleLogin();
    virtual void Logout();
    // The password form; 101 while the main database is read-only by kind.
    virtual bool HandleChangePassword();
    // Hooks for the command system; nothing in this class.
    virtual void RemoveUserData(uint32_t userID);
    virtual void RemoveAllUserData();
    // Logs the given user in (null: only logs out) with a new session.
    virtual void SwitchLoginUser(HTarget* user);
    // Ends the session (its cookie cleared) and forgets the login user.
    virtual void ClearLogin();

    // --- Passwords. -------------------------------------------------------
    // The digest of a non-empty password in the current mode; false (out
    // untouched) for an empty one.
    virtual bool HashPassword(const char* password, HString& digest);
    // 0: nothing to change (the form's placeholder, or the same password as
    // the user's); 1: digest holds the new digest (empty for no password).
    // 10201 for a missing field or a password over 64 bytes, 10203 when the
    // two differ.
    virtual int32_t ValidateNewPassword(HTarget* user, const char* password,
                                        const char* confirmation, HString& digest);
    virtual void GetStoredPasswordHash(HTarget* user, HString& digest);
    // The stored digest equals the digest (constant time; two empty digests
    // are equal).
    virtual bool CheckPassword(HTarget* user, const HString& digest);
    virtual int32_t GetPasswordTimeStamp(HTarget* user);
    // True when the password was changed; the own change renews the login
    // token in the kept session.
    virtual bool ChangePassword(HTarget* user, const char* password, const char* confirmation);
    // token := the scrambled "<ID>:" or "<ID>:<digest>:"; the digest is the
    // given one when digestGiven, else the password's.
    virtual bool EncodeLoginToken(uint32_t userID, const char* passwordOrDigest, bool digestGiven,
                                  HString& token);
    // False for a damaged token or one without the separators.
    virtual bool DecodeLoginToken(const char* token, HString& userIDText, HString& digest);
    // 0 MD5, otherwise SHA-256.
    virtual void SetPasswordHashMode(int32_t mode);
    // Appends ":" and the user's "_Salt".
    virtual void AppendSalt(HTarget* user, HString& text);
    virtual int32_t GetModifiedTime(HObject* object);
    // The user ID of the login form: "_ID", else the first candidate whose
    // property ("_PropName", default "Account") equals "_Account"; writes
    // or deletes the cookie "VESKAccount". 10101 when nobody matches.
    virtual uint32_t GetLoginUserID();
    // digest := the digest of "Password" (10101 when missing).
    virtual void GetPasswordArgument(uint32_t userID, HString& digest);
    // A new token for the login user in the session (10102 when nobody is
    // logged in, 101 when no token can be made).
    virtual void RenewLoginToken(const char* digest, bool digestGiven, bool keepSession);
    // User 0 ends the session and clears its cookie. Otherwise the session
    // (a new one unless keepSession) gets "_UID" and "_Login"; 10101 when
    // no session can be made.
    virtual void SetLoginSession(uint32_t userID, const char* token, bool keepSession);
    // The session's "_Login"; false without a session or when empty.
    virtual bool GetLoginToken(HString& token);
    // Hooks around a login; nothing in this class.
    virtual void OnLoginAttempt(uint32_t userID, const HString& digest);
    virtual void OnLoginResult(bool success, uint32_t userID, const HString& digest);
    // Members of "Users"; 0 without that collection.
    virtual int32_t GetUserCount();
    virtual void StorePasswordHash(HTarget* user, const HString& digest);

    // --- Access checks: return when granted. -------------------------------
    // 10104 unless IsAdministrator.
    virtual void RequireAdministrator();
    // Switches to the page "Login" unless logged in.
    virtual void RequireLogin();
    // Switch to "Login" when nobody is logged in and the named object says
    // its reading ("vr"), writing ("vw", "OW") or creation ("vc", "oc")
    // needs a login.
    virtual void RequireLoginToRead(const char* name);
    virtual void RequireLoginToWrite(const char* name);
    // Switches to the page prefix + "Login" unless logged in.
    virtual void RequireLoginWithPage(const char* prefix);
    virtual void RequireLoginToCreate(const char* name);

    // Whether the login user may see the object: a non-private one always,
    // a private one ("Private") only as a member of its group ("GID").
    bool IsGroupReadable(HObject* object);

    // --- Main database. ---------------------------------------------------
    HSQLiteDatabase& GetMainDatabase() { return m_mainDatabase; }
    // An explicit path for the main database (empty: by its preset name).
    void SetMainDatabasePath(const char* path) { m_mainDatabasePath.AssignChars(path, -1); }
    const HString& GetMainDatabasePath() const { return m_mainDatabasePath; }
    // While set the main database is not opened again in this run.
    bool IsMainDatabaseClosed() const { return m_mainDatabaseClosed != 0; }
    void SetMainDatabaseClosed(bool closed) { m_mainDatabaseClosed = closed ? 1 : 0; }
    int32_t GetPasswordHashMode() const { return m_digestMode; }
    // Closes the main database, forgets the login user and keeps the main
    // database closed for the run (the template method "CloseDatabase" of
    // "Tamvik").
    void CloseMainDatabase();
    // Has the main database opened for writing in this run (a password
    // change writes the login user's record; every other request only reads
    // it). Only before it is opened, and not in a read-only run: false then,
    // and the database stays read-only.
    bool OpenMainDatabaseForWriting();

protected:
    // Close without the exception, for a system that closes more stores
    // after it: false when the main database's close failed.
    bool CloseGeneralStores();

private:
    // The main database's root child, opening the database when needed.
    HObject* GetMainDatabaseChild(const char* name);
    // Switches to the page "Login" when nobody is logged in and one of the
    // flags of the named object is a non-zero integer.
    void RequireLoginFor(const char* name, const char* flag1, const char* flag2);
    void InvokeCloseDatabase(const char* name);

    HSQLiteDatabase m_mainDatabase;
    HString m_mainDatabasePath;
    int32_t m_mainDatabaseClosed = 0;
    HTarget* m_loginUser = nullptr;
    int32_t m_digestMode = 0;
};

#endif  // SERVER_HGENERALSYSTEM_H_
