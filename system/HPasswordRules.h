#ifndef SYSTEM_HPASSWORDRULES_H_
#define SYSTEM_HPASSWORDRULES_H_

// The suite's password rules: the object "Config" > "PasswordConstraint"
// ("DenyModify", "MinLength" 0-8, "ExpirationDays" 0-999, "AlertDays"
// 0-999 and not above the expiration days, "CTime" and "MTime"), and the
// checks the login and the password forms make with it. Without a
// constraint only "Config" "PasswordLength" (a minimum length) applies.
// Times are 32-bit stamps compared without sign; a day is 86400 seconds.

#include <cstdint>

class HObject;

// Highest values the rules accept.
inline constexpr uint32_t kMaxPasswordMinLength = 8;
inline constexpr uint32_t kMaxPasswordDays = 999;

// "Config" > "PasswordConstraint"; null when missing and create is false;
// made (class "Object", "CTime" and "MTime" the request time) when missing
// and create is true.
HObject* GetPasswordConstraint(bool create);
// Sets the four rules and "MTime", and writes what changed to the system
// log ("System" / "PasswordConstraint", texts of the catalogue section
// Logger.System.PasswordConstraint). HQorinException 14150 for a minimum
// length above 8, 14148 for expiration days above 999, 14149 for alert
// days above 999 or above the expiration days (all compared without sign,
// so a negative number is refused); nothing changes then. Answers 1.
int32_t SetPasswordConstraint(int32_t denyModify, int32_t minLength, int32_t expirationDays,
                              int32_t alertDays);
// A constraint exists and "DenyModify" is not 0.
bool IsPasswordChangeDenied();
// The password's length in bytes (null: 0) is at least the minimum: the
// constraint's "MinLength", or "Config" "PasswordLength" without one; a
// minimum below 1 accepts everything.
bool IsPasswordLengthValid(const char* password);
// A constraint exists and "ExpirationDays" is not 0.
bool IsPasswordExpirationEnabled();
// referenceTime: when the password was last set; 0 stands for the
// constraint's "MTime". With D expiration days, A alert days, T that time
// and now the request time:
// Expired: T + D days < now; false without a constraint, with D = 0 or
// with "DenyModify" set; HServerException 101 when T is still 0.
bool IsPasswordExpired(uint32_t referenceTime);
// Near: T + (D - A) days < now (so also once expired); false as above and
// with A = 0; 101 when T is still 0.
bool IsPasswordExpiryNear(uint32_t referenceTime);
// -1 without a constraint or when T is still 0; with E = T + D days: 0
// when now > E, else (E - now) / 86400 + 1 (the last day counts as 1).
int32_t GetPasswordDaysLeft(uint32_t referenceTime);

#endif  // SYSTEM_HPASSWORDRULES_H_
