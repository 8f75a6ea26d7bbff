#ifndef SYSTEM_HQORINADMIN_H_
#define SYSTEM_HQORINADMIN_H_

// HQorinAdmin: the administrator settings that guard the suite's system
// administration pages: who may see them (everybody, every signed-in user,
// guests, or listed users and groups) and the administrator password that
// must be entered once per session. The settings live in the file
// "vesk5/data/admin" under the installation root; a successful
// administrator login is remembered in the session as the hidden value
// "_Admin". The data system owns the one instance and answers it to
// templates as "QorinAdmin".
//
// Settings file (text, lines ended by "\n"):
//   <password digest>:<password time in decimal>   ("%s:%ld")
//   All / User / Guest                              (each when its flag is set)
//   <administrator ID>                              ("%u\n", in list order)
// Settings that name nobody and set no password (no file at all, as on a
// fresh installation) leave the template view open, as the pages expect,
// but make no visitor from the network an administrator: only a
// command-line run and a request from the installation's own host
// (IsAdministratorRequest).

#include <cstdint>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

class HQorinAdmin;

// The template view "IDs": the administrator IDs in file order. Only the
// walk is offered; the count reads 0 and nothing can be changed.
class HQorinAdminIDs : public HObject, public HVector, public HVectorIterator {
public:
    explicit HQorinAdminIDs(HQorinAdmin* owner) : m_owner(owner) {}

    // 3 answers the vector interface.
    void* QueryType(int32_t type) override;
    // Puts the index on the first ID.
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    // The ID at the index as an integer; HInvalidArgumentException past the
    // end.
    const HValue& GetNext() override;

private:
    HQorinAdmin* m_owner;
    int32_t m_index = 0;
    HValue m_current;
};

class HQorinAdmin : public HObject {
public:
    // The value the flags and listed IDs read as in templates.
    static constexpr int32_t kGranted = 100;
    // Session life assumed for the "_Admin" token when the server sets none.
    static constexpr int32_t kDefaultSessionSeconds = 86400;

    HQorinAdmin();
    ~HQorinAdmin() override;
    HQorinAdmin(const HQorinAdmin&) = delete;
    HQorinAdmin& operator=(const HQorinAdmin&) = delete;

    // Names without case, each after loading the file: "Deny" (1 when
    // IsDenied), "IsValid" (1 when IsValid), "CheckPassword" (1 when
    // CheckPassword is not 0), "All", "User", "Guest" (100 when the flag is
    // set), a name of digits only (100 when that ID is listed); the empty
    // value otherwise.
    const HValue& GetValue(const char* name) override;
    // "IDs" (no case): the view of the administrator IDs; else null.
    HObject* GetObject(const char* name) override;

    // Reads the settings file once; later calls do nothing. A missing or
    // unreadable file leaves the settings empty.
    void Load();
    // Replaces the settings file with the current settings (loaded first,
    // so that nothing read is lost). The new file is
    // written under a temporary name in the same directory (0600), synced
    // and renamed over the old one, so a crash or a full disk never leaves
    // an empty or partial file (which would open the administration to
    // every visitor). HToolsException 3 when it cannot be written.
    void Save();

    bool IsAdminID(uint32_t id);
    // True when the settings let anybody in (cached for the run).
    bool IsValid();
    // True when the current visitor may not use the administration pages
    // (cached for the run).
    bool IsDenied();
    // 2 when no password is set, 1 when the session holds a live token for
    // the stored digest, else 0 (cached for the run).
    int32_t CheckPassword();
    // Not denied and CheckPassword not 0 (cached for the run).
    bool IsLoggedIn();
    // The administrator login of the request (argument "Password"):
    // HServerException 10104 for a denied visitor, 10202 for a missing or
    // wrong password, 101 when no session or token can be had. Writes the
    // system-log entry "BaseSystem" / "AdminLogin".
    void Login();
    // Sets a new password (digest, time, file, session token); false when
    // it equals the current one. Raises as Save and the token do.
    bool SetPassword(const char* password);
    // Whether this web request may administer: settings that name nobody
    // and set no password grant it to a request from the loopback address
    // (REMOTE_ADDR 127.0.0.0/8 or ::1) only; other settings to a visitor
    // they let in who has passed the password step (IsLoggedIn: with a
    // password, a live "_Admin" token of this session).
    bool GrantsAdministrator();

    // The stored digest and time, after loading.
    const HString& GetPasswordDigest();
    int32_t GetPasswordTime();

    // The flags and the ID list, each after loading; changes are kept by
    // Save.
    bool GetAll();
    bool GetUser();
    bool GetGuest();
    void SetAll(bool on);
    void SetUser(bool on);
    void SetGuest(bool on);
    HDWordArray& GetAdminIDs();

    // The settings file's path.
    static void GetSettingsPath(HString& path);

private:
    // Hashes the password, encodes "<request time>:<digest>" with a random
    // key and stores it as the session's "_Admin" (the session is made when
    // there is none).
    void StoreSessionToken(const HString& digest);
    // Whether the session's "_Admin" token names the stored digest and is
    // still within the session's life.
    bool SessionTokenMatches();
    // Parses one line of the settings file after the first.
    void ReadSettingLine(const HString& line);

    HQorinAdminIDs m_ids;
    int32_t m_all = 0;
    int32_t m_user = 0;
    int32_t m_guest = 0;
    HDWordArray m_adminIDs;
    HString m_passwordDigest;
    int32_t m_passwordTime = 0;
    int32_t m_validCache = -1;
    int32_t m_denyCache = -1;
    int32_t m_passwordCache = -1;
    bool m_loaded = false;
    int32_t m_loggedInCache = -1;
};

// The administrator test of administration operations: a command-line run
// (no REQUEST_METHOD) is never refused; a request needs what
// HQorinAdmin::GrantsAdministrator of the run's data system grants. The
// second raises HServerException 10104 where the first answers false.
bool IsAdministratorRequest();
void RequireAdministratorRequest();
// A web request (REQUEST_METHOD set and not empty), not a command-line run.
bool IsWebRequestRun();
// REMOTE_ADDR is a loopback address: 127.0.0.0/8, ::1, or an IPv4 one of
// those mapped into IPv6.
bool IsLoopbackRequest();

#endif  // SYSTEM_HQORINADMIN_H_
