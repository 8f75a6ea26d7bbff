/*
 * Keeps the password rules in one configuration object and answers from it whether a password may
 * be changed, is long enough, has expired or soon will. Storing goes through
 * SetPasswordConstraint, which checks the numbers, takes a copy of the old rules, writes the new
 * ones and logs the difference. The checks read the object afresh on each call and keep no state
 * in between. The expiry checks share one calculation: a reference time, which may come from the
 * object's own change time, plus a number of days, compared with the time of the request.
 */
#include "system/HPasswordRules.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HMessageCatalog.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

constexpr uint64_t kDaySeconds = 86400;

struct Rules {
    int32_t denyModify = 0;
    int32_t minLength = 0;
    int32_t expirationDays = 0;
    int32_t alertDays = 0;
};

// Copies the four numbers out, so that SetPasswordConstraint can still compare the old rules after
// it has overwritten them in the object.
Rules ReadRules(HObject* constraint) {
    Rules rules;
    rules.denyModify = constraint->GetValue("DenyModify").GetInt();
    rules.minLength = constraint->GetValue("MinLength").GetInt();
    rules.expirationDays = constraint->GetValue("ExpirationDays").GetInt();
    rules.alertDays = constraint->GetValue("AlertDays").GetInt();
    return rules;
}

// The cast drops the sign, so a time past 2147483647 still counts as later than one before it
// instead of turning negative.
uint32_t RequestTime() { return static_cast<uint32_t>(HSystem::GetSystem()->GetRequestTime()); }

// The reference time, or the constraint's "MTime" for 0 (a "MTime" that is
// not a time stamp counts as 0).
uint32_t ReferenceTime(HObject* constraint, uint32_t referenceTime) {
    if (referenceTime != 0) return referenceTime;
    const HValue& modified = constraint->GetValue("MTime");
    return modified.GetType() == HValue::TYPE_TIMESTAMP ? modified.GetDWord() : 0;
}

// The end of the password's life: T + D days, in 64 bits so that a large
// stored day count never wraps round to an early date.
uint64_t ExpiryTime(uint32_t reference, uint32_t days) {
    // Both operands are widened before the multiplication: 49711 days are already 4295030400
    // seconds, just above the 32-bit limit of 4294967295.
    return static_cast<uint64_t>(reference) + static_cast<uint64_t>(days) * kDaySeconds;
}

// One text of the change-log section, looked up with fall-back.
class ChangeTexts {
public:
    ChangeTexts()
        : m_catalog(FindMessageCatalog("%s.%s.%s", "Logger", "System", "PasswordConstraint")) {}
    const char* Get(const char* key) { return HMessageCatalog::Get(m_catalog, key, true); }

private:
    // Found once in the constructor and reused for all labels and words of one change text; this
    // class does not free it.
    HMessageCatalog* m_catalog;
};

// The entry of a number whose 0 has a word of its own ("AllowEmpty",
// "Unlimited"): 0 -> n, n -> 0, n -> m.
void AppendNumberChange(HString& text, ChangeTexts& texts, const char* label, const char* zeroWord,
                        int32_t oldValue, int32_t newValue) {
    HString entry;
    // From 6 to 0 gives "(label)[6]word", from 6 to 8 "(label)[6]8" and from 0 to 8
    // "(label)[word]8". Equal numbers match no branch, so the entry stays empty and nothing is
    // added.
    if (newValue == 0 && oldValue != 0) {
        entry.Format("(%s)[%ld]%s", texts.Get(label), static_cast<long>(oldValue),
                     texts.Get(zeroWord));
    } else if (newValue != 0 && oldValue != 0 && newValue != oldValue) {
        entry.Format("(%s)[%ld]%ld", texts.Get(label), static_cast<long>(oldValue),
                     static_cast<long>(newValue));
    } else if (oldValue == 0 && newValue != 0) {
        entry.Format("(%s)[%s]%ld", texts.Get(label), texts.Get(zeroWord),
                     static_cast<long>(newValue));
    }
    text += entry;
}

void BuildChangeText(const Rules& before, const Rules& after, HString& text) {
    ChangeTexts texts;
    HString entry;
    // What counts is the step between zero and not zero, so a change from 1 to 2 adds no text.
    if (before.denyModify == 0 && after.denyModify != 0) {
        entry.Format("(%s)[%s]%s", texts.Get("DenyModify"), texts.Get("Allow"), texts.Get("Deny"));
        text += entry;
    } else if (before.denyModify != 0 && after.denyModify == 0) {
        entry.Format("(%s)[%s]%s", texts.Get("DenyModify"), texts.Get("Deny"), texts.Get("Allow"));
        text += entry;
    }
    AppendNumberChange(text, texts, "MinLength", "AllowEmpty", before.minLength, after.minLength);
    AppendNumberChange(text, texts, "ExpirationDays", "Unlimited", before.expirationDays,
                       after.expirationDays);
    // A change from one number of alert days to another is not logged.
    entry.Truncate(0);
    // The entry had to be emptied first: it may still hold the DenyModify text, which the append
    // at the end would otherwise add a second time.
    if (after.alertDays != 0 && before.alertDays == 0) {
        entry.Format("(%s)[%s]%ld", texts.Get("AlertDays"), texts.Get("NoAlert"),
                     static_cast<long>(after.alertDays));
    } else if (after.alertDays == 0 && before.alertDays != 0) {
        entry.Format("(%s)[%ld]%s", texts.Get("AlertDays"), static_cast<long>(before.alertDays),
                     texts.Get("NoAlert"));
    }
    text += entry;
}

// GetPasswordConstraint on the "Config" object the caller found.
HObject* PasswordConstraintIn(HObject* config, bool create) {
    HObject* constraint = config->GetObject("PasswordConstraint");
    if (constraint != nullptr || !create) return constraint;
    constraint = GetOrCreateChild(config, "PasswordConstraint", 0, "Object");
    const int32_t now = static_cast<int32_t>(RequestTime());
    constraint->SetTimeStamp("CTime", now);
    constraint->SetTimeStamp("MTime", now);
    return constraint;
}

}  // namespace

HObject* GetPasswordConstraint(bool create) {
    return PasswordConstraintIn(GetConfigObject(), create);
}

int32_t SetPasswordConstraint(int32_t denyModify, int32_t minLength, int32_t expirationDays,
                              int32_t alertDays) {
    const auto minimum = static_cast<uint32_t>(minLength);
    const auto expiration = static_cast<uint32_t>(expirationDays);
    const auto alert = static_cast<uint32_t>(alertDays);
    // The checks come before the object is fetched, so a refused call does not even create it.
    if (minimum > kMaxPasswordMinLength) HTHROW(HQorinException, 14150);
    if (expiration > kMaxPasswordDays) HTHROW(HQorinException, 14148);
    // Alert days count back from the end of the password's life and cannot exceed it: 30
    // expiration days with 14 alert days pass, 0 with 14 are refused. This also keeps the
    // subtraction in IsPasswordExpiryNear from wrapping below zero.
    if (alert > kMaxPasswordDays || expiration < alert) HTHROW(HQorinException, 14149);

    HObject* constraint = GetPasswordConstraint(true);
    const Rules before = ReadRules(constraint);
    const Rules after{denyModify, minLength, expirationDays, alertDays};
    constraint->SetInt("DenyModify", denyModify);
    constraint->SetInt("MinLength", minLength);
    constraint->SetInt("ExpirationDays", expirationDays);
    constraint->SetInt("AlertDays", alertDays);
    // ReferenceTime falls back to this stamp, so storing the rules, even unchanged ones, restarts
    // the password's life for callers that pass 0.
    constraint->SetTimeStamp("MTime", static_cast<int32_t>(RequestTime()));

    HString text;
    BuildChangeText(before, after, text);
    // The text is passed as an argument and not as the format, so a percent sign in a catalogue
    // text is not read as a directive. Without a difference there is no log entry.
    if (!text.IsEmpty()) WriteSystemLog("System", "PasswordConstraint", "%s", text.GetText());
    return 1;
}

bool IsPasswordChangeDenied() {
    HObject* constraint = GetPasswordConstraint(false);
    return constraint != nullptr && constraint->GetValue("DenyModify").GetInt() != 0;
}

bool IsPasswordLengthValid(const char* password) {
    // "Config" is found once: each look-up goes through the system's names,
    // and every user added asks this.
    HObject* config = GetConfigObject();
    HObject* constraint = PasswordConstraintIn(config, false);
    const int32_t minimum = constraint != nullptr ? constraint->GetValue("MinLength").GetInt()
                                                  : config->GetValue("PasswordLength").GetInt();
    // Must come before the cast below, which would turn a negative minimum into a huge length that
    // no password reaches.
    if (minimum < 1) return true;
    const size_t length = password != nullptr ? std::strlen(password) : 0;
    return length >= static_cast<size_t>(minimum);
}

bool IsPasswordExpirationEnabled() {
    HObject* constraint = GetPasswordConstraint(false);
    return constraint != nullptr && constraint->GetValue("ExpirationDays").GetInt() != 0;
}

bool IsPasswordExpired(uint32_t referenceTime) {
    HObject* constraint = GetPasswordConstraint(false);
    if (constraint == nullptr) return false;
    const Rules rules = ReadRules(constraint);
    // Decided before the reference time is looked at, so a missing time raises an error only when
    // the rules need it.
    if (rules.expirationDays == 0 || rules.denyModify != 0) return false;
    const uint32_t reference = ReferenceTime(constraint, referenceTime);
    if (reference == 0) HTHROW(HServerException, 101);
    // The comparison is strict: with T = 1000000 and 30 days the end is 3592000; at that second
    // the password still counts, one second later it has expired.
    return ExpiryTime(reference, static_cast<uint32_t>(rules.expirationDays)) < RequestTime();
}

bool IsPasswordExpiryNear(uint32_t referenceTime) {
    HObject* constraint = GetPasswordConstraint(false);
    if (constraint == nullptr) return false;
    const Rules rules = ReadRules(constraint);
    if (rules.expirationDays == 0 || rules.alertDays == 0 || rules.denyModify != 0) return false;
    const uint32_t reference = ReferenceTime(constraint, referenceTime);
    if (reference == 0) HTHROW(HServerException, 101);
    // With 90 expiration days and 14 alert days this is 76, so the warning starts once 76 days
    // have passed since the reference time.
    const uint32_t days =
        static_cast<uint32_t>(rules.expirationDays) - static_cast<uint32_t>(rules.alertDays);
    return ExpiryTime(reference, days) < RequestTime();
}

int32_t GetPasswordDaysLeft(uint32_t referenceTime) {
    HObject* constraint = GetPasswordConstraint(false);
    if (constraint == nullptr) return -1;
    const uint32_t reference = ReferenceTime(constraint, referenceTime);
    if (reference == 0) return -1;
    const uint64_t expiry = ExpiryTime(
        reference, static_cast<uint32_t>(constraint->GetValue("ExpirationDays").GetInt()));
    const uint64_t now = RequestTime();
    // Must come first: the subtraction below is unsigned and would wrap for a time past the end.
    if (now > expiry) return 0;
    // Whole days left plus the one under way: 86399 seconds left give 1, 86400 give 2, and 0 left
    // still gives 1.
    const uint64_t days = (expiry - now) / kDaySeconds + 1;
    // A very large stored day count can exceed the signed result, so the answer is capped at the
    // largest 32-bit value.
    return days > 2147483647u ? 2147483647 : static_cast<int32_t>(days);
}
