/*
 * Keeps the settings for mobile access: a system record with module switches and a list of barred
 * users, and a "Smart" record under each user with login name, address, switches, terminal ID and
 * login key. Account and switch setters check who is asking before they write, and log some of
 * their changes through MobileLog. Lookups by name or terminal ID walk through the users in order
 * and compare record values. The parts depend on each other: barring a user or ending his terminal
 * checks drops his terminal ID, and a new password replaces his login key.
 */
#include "QorinObject/PersonalTools/HSmartAccounts.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HSmartException.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMessageCatalog.h"
#include "server/HObjectPath.h"
#include "system/HLogRecords.h"
#include "system/HQorinAdmin.h"

namespace {

constexpr const char* kSmart = "Smart";
constexpr const char* kName = "Name";
constexpr const char* kMail = "Mail";
constexpr const char* kForbid = "Forbid";
constexpr const char* kUseUtn = "UseUtn";
constexpr const char* kUtnId = "UtnId";
constexpr const char* kUTime = "UTime";
constexpr const char* kLoginKey = "_LKey";
// Stored the other way round: when the value is absent, terminal IDs are in use.
constexpr const char* kNotUseUtn = "NotUseUtn";
constexpr const char* kForbiddenUsers = "Users";
// SetSmartModules fills these by index, so its list of values must keep this order.
constexpr const char* kModuleSwitches[] = {"Basic", "WorkFlow", "Report", "Project", "Library"};
// Bytes of a login key: 128 bits, written as 32 hex digits.
constexpr size_t kLoginKeyBytes = 16;

// An absent value and a stored 0 both count as off.
bool IsSet(HObject* object, const char* name) {
    const HValue& value = object->GetValue(name);
    return !value.IsEmpty() && value.GetInt() != 0;
}

// For callers that can go on without the collection, such as SetTerminalID; RequireUsers is for
// those that cannot.
HCollection* UsersOrNull() { return AsCollection(GetGeneralSystem()->GetObject("Users")); }

HCollection* RequireUsers() {
    HCollection* users = UsersOrNull();
    if (users == nullptr) HTHROW(HServerException, 501);
    return users;
}

// Calls visit for every user in "Users" order until it answers false.
void ForEachUser(HCollection* users, const std::function<bool(HObject*)>& visit) {
    HIterator* it = users->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* user = it->GetNext();
        // A null member is skipped; only a false answer from visit ends the walk.
        if (user != nullptr && !visit(user)) return;
    }
}

// A user may change his own mobile settings; another user's need the
// administrator.
void RequireSelfOrAdministrator(uint32_t userID) {
    // ID 0 stands for no login. Without the first test a request without a login would pass as the
    // owner of user ID 0.
    if (userID != 0 && userID == LoginUserID()) return;
    RequireAdministratorRequest();
}

// The label of a key in the log section of a mobile event.
class MobileLog {
public:
    // Keeps the pointer and not a copy, so the event text must outlive the object; the callers
    // here pass literals.
    explicit MobileLog(const char* event)
        : m_event(event), m_catalog(FindMessageCatalog("%s.%s.%s", "Logger", "Mobile", event)) {}
    const char* Label(const char* key) const { return HMessageCatalog::Get(m_catalog, key, true); }
    HMessageCatalog* Catalog() const { return m_catalog; }
    // The text goes in as an argument of a fixed format, so a percent sign in a user's name is not
    // read as a format code.
    void Write(const HString& text) const { WriteSystemLog("Mobile", m_event, "%s", text.GetText()); }

private:
    const char* m_event;
    HMessageCatalog* m_catalog;
};

// "(Personal)[old]new" of a switch, with the labels of its two states.
void LogSwitch(const char* event, bool from, bool to, const char* on, const char* off) {
    MobileLog log(event);
    HString text;
    text.Format("(%s)[%s]%s", log.Label("Personal"), log.Label(from ? on : off),
                log.Label(to ? on : off));
    log.Write(text);
}

// Turns a switch of the record on or off; answers whether it changed.
bool SetSwitch(HObject* record, const char* name, bool on) {
    const bool was = IsSet(record, name);
    // Answers before writing, so an unchanged switch is neither stored again nor logged by callers
    // that test the result.
    if (was == on) return false;
    if (on) {
        record->SetInt(name, 1);
    } else {
        // Off is stored as an absent value, which IsSet reads the same way as 0.
        record->RemoveValue(name);
    }
    return true;
}

// The ID and its registration time go together; leaving the time behind would make GetTerminalTime
// report a terminal that is no longer registered.
void ClearTerminalID(HObject* record) {
    record->RemoveValue(kUtnId);
    record->RemoveValue(kUTime);
}

// The kernel's random source: a key that cannot be guessed from the clock,
// the free disk space or the C library's generator.
void RandomBytes(unsigned char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
        // A call interrupted by a signal is repeated; any other error throws, so a key is never
        // made from a partly filled buffer.
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            HTHROW(HServerException, 101);
        }
        got += static_cast<size_t>(n);
    }
}

}  // namespace

void CheckMobileText(const HString& text) {
    const char* bytes = text.GetText();
    const size_t length = static_cast<size_t>(text.GetLength());
    // strlen stops at the first zero byte, so a different length shows a zero byte inside the
    // text. Example: "ab", a zero byte and "c" have length 4, but strlen gives 2.
    if (std::strlen(bytes) != length || std::strpbrk(bytes, "\r\n") != nullptr) {
        HTHROW(HServerException, 10201);
    }
}

// --- Records. ----------------------------------------------------------------

HObject* GetSystemSmart(bool create) {
    HGeneralSystem* system = GetGeneralSystem();
    HObject* smart = system->GetObject(kSmart);
    if (smart != nullptr || !create) return smart;
    HObject* made = NewObjectInDatabase("Object", "Tamvik");
    // A new system record starts with every module of the table switched on.
    for (const char* name : kModuleSwitches) made->SetInt(name, 1);
    if (system->SetObject(kSmart, made) == 0) HTHROW(HServerException, 501);
    // Read back from the system, so the caller gets the object now held under the name.
    smart = system->GetObject(kSmart);
    if (smart == nullptr) HTHROW(HServerException, 501);
    return smart;
}

HObject* GetUserSmart(HObject* user, bool create) {
    // A null user gives null even with create, which lets callers such as SetTerminalID treat it
    // like a user without a record.
    if (user == nullptr) return nullptr;
    HObject* smart = user->GetObject(kSmart);
    if (smart != nullptr || !create) return smart;
    return GetOrCreateChild(user, kSmart, HTYPE_TARGET, "Object");
}

HObject* GetUserSmartByID(uint32_t userID, bool create) {
    HObject* user = RequireUsers()->Lookup(userID);
    // An unknown user throws, whereas a known user without a record gives null when create is
    // false. Callers must still test for null.
    if (user == nullptr) HTHROW(HServerException, 501);
    return GetUserSmart(user, create);
}

HValue GetUserMobileMail(HObject* user) {
    HObject* smart = GetUserSmart(user, false);
    return smart != nullptr ? smart->GetValue(kMail) : HValue();
}

// --- The account. ----------------------------------------------------------------

bool SetSmartAccount(uint32_t userID, const char* name, const char* mail, const char* mail2,
                     const char* password, const char* password2, bool forbid, bool useUtn) {
    // Rights come first, before any record is made or read for the given user.
    RequireSelfOrAdministrator(userID);
    const HString newName(name != nullptr ? name : "");
    const HString newMail(mail != nullptr ? mail : "");
    // The name and the address go into login links, mail headers and log
    // lines; a line break in them would add lines of its own.
    CheckMobileText(newName);
    CheckMobileText(newMail);

    // 1. The user, the system record and the login user's draft and Inbox.
    HObject* user = RequireUsers()->Lookup(userID);
    if (user == nullptr) HTHROW(HServerException, 501);
    GetSystemSmart(true);
    // Draft and Inbox belong to whoever is logged in, which is the administrator when he edits
    // another user's account. They need a login, hence the test.
    if (LoginUserID() != 0) {
        GetOrCreateChild(GetPersonalMailSettings(), "Draft", HTYPE_TARGET, "Object");
        GetInboxFolder();
    }
    // 2.
    HObject* record = GetUserSmart(user, true);
    // 3. The mobile login name is unique among users.
    if (!newName.IsEmpty()) {
        bool taken = false;
        ForEachUser(RequireUsers(), [&](HObject* other) {
            // The user's own record is passed over; otherwise saving the account with an unchanged
            // name would be refused as taken.
            if (other->GetOID() == userID) return true;
            HObject* theirs = GetUserSmart(other, false);
            // The comparison respects case, so "Ann" and "ann" are two different names. An empty
            // name is not tested at all, so several users may have none.
            taken = theirs != nullptr &&
                    std::strcmp(theirs->GetValue(kName).GetText(), newName.GetText()) == 0;
            return !taken;
        });
        if (taken) HTHROW(HSmartException, 16501);
    }
    // 4.
    if (std::strcmp(newMail.GetText(), mail2 != nullptr ? mail2 : "") != 0) {
        // The second entry of the address must match byte for byte; a null one counts as empty.
        // Like the name test, this comes before name, address and switches are written, so a
        // refusal leaves them unchanged.
        HTHROW(HSmartException, 16503);
    }
    // A user who may not use mobile access cannot lift that himself.
    if (!forbid && IsSet(record, kForbid)) RequireAdministratorRequest();

    // 5. The name (logged when it changes) and the address.
    bool changed = false;
    {
        MobileLog log("SetAccount");
        HString text;
        // Must run before the name is stored, because it compares the new text with the value
        // still in the record.
        if (AppendChangeText(record, kName, newName.GetText(), log.Catalog(), text)) log.Write(text);
    }
    if (std::strcmp(record->GetValue(kName).GetText(), newName.GetText()) != 0) {
        record->SetString(kName, newName.GetText());
        changed = true;
    }
    record->SetString(kMail, newMail.GetText());
    // 6., 7. The switches.
    const bool wasForbidden = IsSet(record, kForbid);
    // The old state is read before this call, since SetSwitch overwrites it and the log line shows
    // both.
    if (SetSwitch(record, kForbid, forbid)) {
        LogSwitch("SetForbid", wasForbidden, forbid, "TRUE", "FALSE");
    }
    const bool usedUtn = IsSet(record, kUseUtn);
    if (SetSwitch(record, kUseUtn, useUtn)) LogSwitch("SetUseUtn", usedUtn, useUtn, "Use", "NoUse");
    // 8. The password on the record (the masks keep it).
    const bool newPassword = GetGeneralSystem()->ChangePassword(AsTarget(record), password,
                                                                 password2);
    // 9.
    if (forbid || !useUtn) ClearTerminalID(record);
    // 10. A new password invalidates every link sent so far.
    if (newPassword) {
        NewLoginKey(user);
        changed = true;
        MobileLog log("SetPassword");
        log.Write(HString(log.Label("SetPassword")));
    }
    // True when the name or the password changed; a new address or switch alone gives false.
    return changed;
}

void SetSmartModules(int32_t basic, int32_t workflow, int32_t report, int32_t project,
                     int32_t library) {
    RequireAdministratorRequest();
    HObject* smart = GetSystemSmart(true);
    const int32_t values[] = {basic, workflow, report, project, library};
    // Writes the numbers as given, so a module that is off is stored as 0 and not removed as in
    // SetSwitch.
    for (size_t i = 0; i < 5; ++i) smart->SetInt(kModuleSwitches[i], values[i]);
}

void SetForbiddenUsers(const uint32_t* ids, int32_t count) {
    RequireAdministratorRequest();
    HCollection* users = RequireUsers();
    HVector* list = RequireVector(
        GetOrCreateChild(GetSystemSmart(true), kForbiddenUsers, HTYPE_VECTOR, "Items"));
    // The given IDs replace the earlier list and do not add to it. A null or empty list therefore
    // lifts the system-wide bar for everyone.
    list->RemoveAll();
    MobileLog log("SetForbid");
    HString taken;
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        // IDs that are not among the users are dropped, both from the list and from the log.
        if (!users->ContainsOID(ids[i])) continue;
        // Stored as a signed number. IsMobileUseForbidden must use the same cast, or an ID above
        // 2147483647 would not be found again.
        list->Add(HValue(static_cast<int32_t>(ids[i])));
        HObject* user = users->Lookup(ids[i]);
        // Taking the user off the list later does not bring the terminal ID back; it has to be
        // registered again.
        if (HObject* record = GetUserSmart(user, false)) ClearTerminalID(record);
        HString piece;
        // Each piece starts with its own label, so the pieces are joined without a separator.
        // Example: users 5 and 8 give "(label)5:Ann(label)8:Bob", with the names from their user
        // objects.
        piece.Format("(%s)%ld", log.Label("UID"), static_cast<long>(ids[i]));
        if (user != nullptr) {
            piece.AppendChar(':');
            piece.AppendChars(user->GetValue(kName).GetText(), -1);
        }
        taken += piece;
    }
    HString text;
    if (taken.IsEmpty()) {
        text.Format("(%s)%s", log.Label("System"), log.Label("NoForbidUsers"));
    } else {
        text.Format("(%s)%s", log.Label("System"), taken.GetText());
    }
    log.Write(text);
}

bool IsMobileUseForbidden(uint32_t userID) {
    HObject* record = GetUserSmartByID(userID, false);
    // A user without a record counts as forbidden, so mobile use needs a record first, for example
    // from SetSmartAccount. An unknown user ID throws before this test.
    if (record == nullptr || IsSet(record, kForbid)) return true;
    HObject* smart = GetSystemSmart(false);
    HVector* list = smart != nullptr ? AsVector(smart->GetObject(kForbiddenUsers)) : nullptr;
    // Without a system record or list nobody is barred system-wide, and the user's own switch has
    // already been tested.
    if (list == nullptr) return false;
    return list->Contains(HValue(static_cast<int32_t>(userID))) != 0;
}

// --- Terminal IDs. ------------------------------------------------------------------

void SetTerminalIDsInUse(bool inUse) {
    RequireAdministratorRequest();
    HObject* smart = GetSystemSmart(true);
    if (inUse) {
        // Removing the value switches terminal IDs on, as the stored switch says "not used".
        smart->RemoveValue(kNotUseUtn);
        return;
    }
    smart->SetInt(kNotUseUtn, 1);
    // Registered IDs are dropped for everyone, so switching terminal IDs on again later starts
    // with no terminal registered. The users' own switches are left as they are.
    ForEachUser(RequireUsers(), [](HObject* user) {
        if (HObject* record = GetUserSmart(user, false)) ClearTerminalID(record);
        return true;
    });
}

void SetUserUsesTerminalID(HObject* user, bool use) {
    if (user == nullptr) HTHROW(HServerException, 501);
    RequireSelfOrAdministrator(user->GetOID());
    HObject* record = GetUserSmart(user, true);
    if (use) {
        record->SetInt(kUseUtn, 1);
        return;
    }
    record->RemoveValue(kUseUtn);
    // Ending the checks also drops the registered terminal, the same rule as in SetSmartAccount.
    ClearTerminalID(record);
}

bool IsTerminalIDRequired(HObject* user) {
    HObject* smart = GetSystemSmart(false);
    // The system-wide setting overrides the users' own switches; without a system record no
    // terminal ID is required.
    if (smart == nullptr || IsSet(smart, kNotUseUtn)) return false;
    // A null user asks for the system-wide answer alone.
    if (user == nullptr) return true;
    HObject* record = GetUserSmart(user, false);
    return record != nullptr && IsSet(record, kUseUtn);
}

void SetTerminalID(HObject* user, const char* id) {
    HObject* record = GetUserSmart(user, false);
    if (record == nullptr) {
        // Clearing with null is harmless when there is no record. Any text, even an empty one,
        // needs a record and throws without it.
        if (id == nullptr) return;
        HTHROW(HServerException, 501);
    }
    if (id == nullptr || *id == '\0') {
        ClearTerminalID(record);
        return;
    }
    record->SetString(kUtnId, id);
    record->SetTimeStamp(kUTime, GetGeneralSystem()->GetRequestTime());
    // The user cannot be null here, since a null user has no record and has left the function
    // above.
    const uint32_t owner = user->GetOID();
    HCollection* users = UsersOrNull();
    if (users == nullptr) return;
    ForEachUser(users, [&](HObject* other) {
        if (other->GetOID() == owner) return true;
        HObject* theirs = GetUserSmart(other, false);
        // A terminal ID belongs to one user at a time. Example: "T1" is registered for A and now
        // set for B; B's record gets it, then this walk clears ID and time in A's record.
        if (theirs != nullptr && std::strcmp(theirs->GetValue(kUtnId).GetText(), id) == 0) {
            ClearTerminalID(theirs);
        }
        return true;
    });
}

void SetTerminalIDByID(uint32_t userID, const char* id) {
    HObject* user = RequireUsers()->Lookup(userID);
    if (user == nullptr) HTHROW(HServerException, 501);
    SetTerminalID(user, id);
}

void GetTerminalIDByID(uint32_t userID, HString& out) {
    HObject* record = GetUserSmartByID(userID, false);
    // No record and no registered terminal both give the empty text.
    out = record != nullptr ? record->GetValue(kUtnId).GetText() : "";
}

int32_t GetTerminalTime(HObject* user) {
    HObject* record = GetUserSmart(user, false);
    if (record == nullptr) return 0;
    const HValue& value = record->GetValue(kUTime);
    // Only a real time stamp counts; a missing or differently typed value gives 0, the same answer
    // as for no record.
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

int32_t GetTerminalTimeByID(uint32_t userID) {
    HObject* user = RequireUsers()->Lookup(userID);
    if (user == nullptr) HTHROW(HServerException, 501);
    return GetTerminalTime(user);
}

namespace {

// The first user whose record's value equals the text, or null.
HObject* FindUserByRecordValue(const char* name, const char* text) {
    // An empty text is refused, because it would match the first record in which the value is
    // unset.
    if (text == nullptr || *text == '\0') HTHROW(HServerException, 501);
    HObject* found = nullptr;
    ForEachUser(RequireUsers(), [&](HObject* user) {
        HObject* record = GetUserSmart(user, false);
        if (record != nullptr && std::strcmp(record->GetValue(name).GetText(), text) == 0) {
            found = user;
        }
        // Ends the walk at the first match, so with equal values the user who comes first in
        // "Users" is found.
        return found == nullptr;
    });
    return found;
}

}  // namespace

HObject* FindUserByTerminalID(const char* id) {
    // The search looks at records, so a user found here has one, and the switch can be read from
    // it without a null check.
    HObject* user = FindUserByRecordValue(kUtnId, id);
    if (user == nullptr) return nullptr;
    // A registered terminal logs in only a user who asked for terminal
    // checks.
    return IsSet(GetUserSmart(user, false), kUseUtn) ? user : nullptr;
}

// Compares with case, like the uniqueness test in SetSmartAccount, which keeps two users from
// taking the same name there.
HObject* FindUserBySmartName(const char* name) { return FindUserByRecordValue(kName, name); }

// --- The login key. -------------------------------------------------------------------

bool NewLoginKey(HObject* user) {
    HObject* record = GetUserSmart(user, false);
    // Makes no record of its own: a user without one gets no key and the answer false.
    if (record == nullptr) return false;
    unsigned char bytes[kLoginKeyBytes];
    RandomBytes(bytes, sizeof bytes);
    static const char kHex[] = "0123456789abcdef";
    char text[2 * kLoginKeyBytes + 1];
    for (size_t i = 0; i < kLoginKeyBytes; ++i) {
        // Two digits per byte, the high half first: a byte of 0xa7 becomes "a7". Sixteen bytes
        // fill places 0 to 31, and the closing zero goes to 32.
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    text[2 * kLoginKeyBytes] = '\0';
    // Overwrites the earlier key, so CheckLoginKey refuses links that carry the old one from now
    // on.
    record->SetString(kLoginKey, text);
    return true;
}

bool GetLoginKey(HObject* user, HString& out) {
    HObject* record = GetUserSmart(user, false);
    if (record == nullptr) return false;
    // True means only that there is a record. The text is empty when no key was made yet, so
    // callers must test for that as CheckLoginKey does.
    out = record->GetValue(kLoginKey).GetText();
    return true;
}

bool RenewLoginKey(HObject* user, HString& out) {
    // The result can be ignored: it is false only without a record, and GetLoginKey then answers
    // false as well.
    NewLoginKey(user);
    return GetLoginKey(user, out);
}

bool CheckLoginKey(HObject* user, const char* key) {
    HString stored;
    // A user without a stored key is refused outright; otherwise an empty key in a link would
    // equal his empty value and be accepted.
    if (key == nullptr || !GetLoginKey(user, stored) || stored.IsEmpty()) return false;
    return HDigestEqual(stored.GetText(), stored.GetLength(), key,
                        static_cast<int>(std::strlen(key)));
}
