#ifndef QORINOBJECT_MAIL_HMAILACCOUNT_H_
#define QORINOBJECT_MAIL_HMAILACCOUNT_H_

// Mail accounts: a user's "MailAccount" (a child of the user object in
// "Users") and the system's "Config" > "MailConfig", both stored "Object";
// the system-wide mail permissions ("Config" > "Mail": "DenyMailUse",
// "DenyModifyAccount", "DenyMailLeave", "DenyMailCheck"); the spam-filter
// settings ("Config" > "SpamFilter"). Passwords stay in plain text in
// "_Password" and "_SMTPPassword" (the servers are sent them again; the
// leading "_" keeps them from templates and requests); pages see a mask of
// fifteen '*' or '-', and a password argument equal to the mask sent back
// as "Code" means unchanged.

#include <cstdint>

class HCGIArgs;
class HObject;
class HString;

// Stores an account from the arguments: a user's (system false; target =
// the user) or the system's (system true; target = "Config", administrator
// only: HServerException 10104), then tests the POP3 and SMTP logins
// against the servers. Failures: 10204 (a user account with a name but no
// server), 501 (no such server record), 10201 (CR, LF or NUL in a host,
// name, password or address), HMailException 1121, 1123, 1124, 1102, 11102,
// 1112, 11112; HToolsException 2. The values are written before the tests
// run.
void StoreMailAccount(HObject* target, HCGIArgs& args, bool system);
// The user of that ID (501 when missing) through StoreMailAccount;
// administrator only (10104).
void StoreUserMailAccount(uint32_t userID, HCGIArgs& args);
// The login user's own account page (10102 without one): the account when
// users may change it, "Leave", "MailCheck" and "MailCheckInterval" (at
// least 10) unless denied, "Version".
void StorePersonalMailAccount(HCGIArgs& args);
// The mask shown for that user's stored POP3 password (0: the login user,
// 10102 without one; 501 for an unknown user): fifteen '*' for an empty
// password or an odd first byte, fifteen '-' otherwise, so the mask never
// equals the password.
void GetPasswordMask(uint32_t userID, HString& out);

// The login user's "MailAccount" (10102 without a login user), "Config" >
// "Mail" and "Config" > "SpamFilter", each made when missing.
HObject* GetMailAccount();
HObject* GetSystemMailSettings();
HObject* GetSpamFilterConfig();

bool IsMailUseAllowed();
bool IsMailAccountChangeAllowed();
// The login user has a "Mail", a server and an account name.
bool HasMailAccount();

// Replaces the spam filter's conditions from the arguments; administrator
// only (10104).
void StoreSpamFilter(HCGIArgs& args);

#endif  // QORINOBJECT_MAIL_HMAILACCOUNT_H_
