#ifndef QORINOBJECT_PERSONALTOOLS_HSMARTACCOUNTS_H_
#define QORINOBJECT_PERSONALTOOLS_HSMARTACCOUNTS_H_

// Mobile access records. The system's "Smart" (class "Object", a root child
// of the main database) holds the module switches "Basic", "WorkFlow",
// "Report", "Project", "Library" (1 when made), the mobile front end's base
// "URL", "NotUseUtn" (terminal IDs off for everybody) and "Users" (an
// "Items" list of the IDs of users barred from mobile use). Each user's
// "Smart" (class "Object", a child of the user object) holds the mobile
// login "Name" (unique among users), the phone's "Mail", "Forbid",
// "UseUtn", the registered terminal "UtnId" (unique among users) with its
// "UTime", the login key "_LKey" and the password values that
// HGeneralSystem::ChangePassword writes. Every administrative change is
// written to the system log under the category "Mobile".
//
// Administration from a request needs the administrator (HServerException
// 10104); a user may set his own account and his own terminal switch.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;

// The system record; with create a missing one is made (module switches
// 1), HServerException 501 when it still cannot be had.
HObject* GetSystemSmart(bool create);
// The user's record (null for a null user); with create a missing one is
// made (501 when it cannot be).
HObject* GetUserSmart(HObject* user, bool create);
// The same for the user of that ID in "Users" (501 when the collection or
// the user is missing).
HObject* GetUserSmartByID(uint32_t userID, bool create);

// Stores a user's account: the mobile login name, the phone address (given
// twice), the password (given twice; the masks "***************" and
// "---------------", or the stored password again, keep it), and the
// switches forbid and useUtn. True when the name or the password changed;
// a new password renews the login key. HSmartException 16501 (the name
// belongs to another user), 16503 (the addresses differ); HServerException
// 501 (no such user), 10201 (a password over 64 bytes, or CR, LF or NUL in
// the name or address), 10203 (the passwords differ), 10104 (another
// user's account, or lifting one's own "Forbid", without administrator).
bool SetSmartAccount(uint32_t userID, const char* name, const char* mail, const char* mail2,
                     const char* password, const char* password2, bool forbid, bool useUtn);
// The five module switches of the system record (made when missing).
void SetSmartModules(int32_t basic, int32_t workflow, int32_t report, int32_t project,
                     int32_t library);
// Replaces the list of barred users by those of the IDs that are users;
// their terminal IDs are cleared.
void SetForbiddenUsers(const uint32_t* ids, int32_t count);
// True when the user has no record, its "Forbid" is set, or the system's
// list names him.
bool IsMobileUseForbidden(uint32_t userID);

// Off: "NotUseUtn" = 1 and every user's terminal ID cleared; on: the
// switch removed (no ID comes back).
void SetTerminalIDsInUse(bool inUse);
// "UseUtn" = 1, or "UseUtn" removed and the terminal ID cleared; the
// record is made when missing. 501 for a null user; 10104 for another
// user's switch without administrator.
void SetUserUsesTerminalID(HObject* user, bool use);
// False without a system record or with "NotUseUtn"; true for a null user;
// false without a user record; else whether "UseUtn" is set.
bool IsTerminalIDRequired(HObject* user);
// Registers the terminal ID (an empty or null one clears "UtnId" and
// "UTime"); any other user holding the same ID loses it, so that one
// terminal belongs to one user. Without a user record: nothing for a null
// ID, else 501.
void SetTerminalID(HObject* user, const char* id);
void SetTerminalIDByID(uint32_t userID, const char* id);
// "UtnId" of the user (empty without a record).
void GetTerminalIDByID(uint32_t userID, HString& out);
// "UTime" when it holds a time stamp, else 0.
int32_t GetTerminalTime(HObject* user);
int32_t GetTerminalTimeByID(uint32_t userID);
// The first user (in "Users" order) whose record holds the ID: that user
// when his "UseUtn" is set, else null; null when nobody holds it. 501 for
// an empty ID or without "Users".
HObject* FindUserByTerminalID(const char* id);
// The first user whose record's "Name" is the name, or null; 501 for an
// empty name or without "Users".
HObject* FindUserBySmartName(const char* name);

// A new login key for the user: 128 bits from the kernel's random source
// as 32 lower-case hex digits in "_LKey". False without a user record.
bool NewLoginKey(HObject* user);
// out = "_LKey"; false without a user record.
bool GetLoginKey(HObject* user, HString& out);
// NewLoginKey, then GetLoginKey.
bool RenewLoginKey(HObject* user, HString& out);
// Whether the key is the user's current login key, compared in constant
// time; false without a record, a key or a stored key.
bool CheckLoginKey(HObject* user, const char* key);

// The user record's "Mail"; empty without a record.
HValue GetUserMobileMail(HObject* user);

// A text that goes into a mail header, an SMTP command or a log line:
// refused (HServerException 10201) when it holds CR, LF or NUL.
void CheckMobileText(const HString& text);

#endif  // QORINOBJECT_PERSONALTOOLS_HSMARTACCOUNTS_H_
