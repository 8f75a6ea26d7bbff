// The password rules: range checks, the change texts written to the system
// log, length in bytes, and expiry around the exact day boundaries.

#include "system/HPasswordRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "system/HSystemSettings.h"

using namespace settings_test;
using logintest::CodeOf;

namespace {

// Seconds in a day, kept signed. In `now - 30 * kDay` the product 2592000 fits an int32_t and is
// converted to unsigned only at the subtraction.
constexpr int32_t kDay = 86400;

// Each test starts from its own system and calls the rule functions directly. The constraint they
// share is stored data, so within a test every SetPasswordConstraint call builds on what the
// previous one left, and the order of the steps matters.
class PasswordRulesTest : public SettingsFixture {
protected:
    // Passes false so that looking does not create the constraint. A null result therefore proves
    // that no earlier call in the test created one.
    HObject* Constraint() { return GetPasswordConstraint(false); }
};

TEST_F(PasswordRulesTest, RangesAreCheckedWithoutSignBeforeAnythingChanges) {
    MakeSystem();
    const struct {
        // When several values are bad, the minimum's code wins: the last row breaks all three
        // ranges and expects 14150. Read without sign, -1 becomes 4294967295, so it fails the
        // upper limit instead of passing as a small number. Alert days above the expiration days
        // give 14149, as with 20 against 10.
        int32_t deny, minimum, expiration, alert, code;
    } cases[] = {
        {0, 9, 0, 0, 14150},      {0, 8, 10, 20, 14149},     {0, 0, 1000, 0, 14148},
        {0, -1, 0, 0, 14150},     {0, 0, -1, 0, 14148},      {0, 0, 10, -1, 14149},
        {0, 0, 999, 1000, 14149}, {1, 9, 1000, 2000, 14150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.code,
                  CodeOf([&] { SetPasswordConstraint(c.deny, c.minimum, c.expiration, c.alert); }));
        EXPECT_EQ(nullptr, Constraint()) << "a refusal creates nothing";
    }
    // The accepted extremes: 999 is still a valid expiration, and the alert days may equal it. The
    // inner check takes the return value, the outer one shows that nothing was thrown.
    EXPECT_EQ(0, CodeOf([&] { EXPECT_EQ(1, SetPasswordConstraint(0, 8, 999, 999)); }));
    HObject* constraint = Constraint();
    ASSERT_NE(nullptr, constraint);
    EXPECT_EQ(8, constraint->GetValue("MinLength").GetInt());
    EXPECT_EQ(999, constraint->GetValue("ExpirationDays").GetInt());
    EXPECT_EQ(999, constraint->GetValue("AlertDays").GetInt());
    EXPECT_EQ(HValue::TYPE_INT, constraint->GetValue("DenyModify").GetType());
    for (const char* stamp : {"CTime", "MTime"}) {
        EXPECT_EQ(HValue::TYPE_TIMESTAMP, constraint->GetValue(stamp).GetType());
        EXPECT_EQ(kRunTime, constraint->GetValue(stamp).GetInt());
    }
    // A refused change leaves the stored rules alone.
    EXPECT_EQ(14150, CodeOf([&] { SetPasswordConstraint(1, 9, 0, 0); }));
    // The refused call also carried a valid deny flag of 1. Finding 0 below shows that no part of
    // a refused set is stored.
    EXPECT_EQ(8, Constraint()->GetValue("MinLength").GetInt());
    EXPECT_EQ(0, Constraint()->GetValue("DenyModify").GetInt());
}

TEST_F(PasswordRulesTest, ChangeTextsComeFromTheCatalogueSection) {
    MakeSystem();
    Catalogue("logger/system/passwordconstraint.ini",
              "DenyModify=Change\nAllow=allowed\nDeny=denied\nMinLength=Min\n"
              "ExpirationDays=Days\nUnlimited=forever\nAlertDays=Alert\nNoAlert=none\n");
    // A key missing in the section falls back to its parents.
    Catalogue("logger/system.ini", "AllowEmpty=empty ok\n");
    // The steps are cumulative, so rows can't be reordered: each entry reads (label)[old value]new
    // value, and the old value comes from the row before. Unchanged settings are left out. Moving
    // the alert from 5 to 10 logs nothing but is stored, since the sixth row shows 10 as the old
    // value.
    const struct {
        int32_t deny, minimum, expiration, alert;
        const char* logged;  // "" for no entry
    } steps[] = {
        {0, 6, 0, 0, "(Min)[empty ok]6"},
        {0, 8, 0, 0, "(Min)[6]8"},
        {0, 8, 30, 5, "(Days)[forever]30(Alert)[none]5"},
        {0, 8, 30, 10, ""},  // alert days 5 -> 10
        {0, 8, 30, 10, ""},  // the same values again
        {1, 0, 0, 0, "(Change)[allowed]denied(Min)[8]empty ok(Days)[30]forever(Alert)[10]none"},
        {0, 0, 0, 0, "(Change)[denied]allowed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.logged);
        // Emptied for each step, so the comparison sees only this step's entries.
        LogEntries().clear();
        SetPasswordConstraint(step.deny, step.minimum, step.expiration, step.alert);
        std::vector<std::string> expected;
        // An empty text expects no entry at all, not an entry with an empty text.
        if (*step.logged != '\0')
            expected.push_back(std::string("System/PasswordConstraint/") + step.logged);
        EXPECT_EQ(expected, LogEntries());
    }
}

TEST_F(PasswordRulesTest, LengthIsCountedInBytes) {
    MakeSystem();
    // Without a constraint "Config" "PasswordLength" is the minimum.
    EXPECT_TRUE(IsPasswordLengthValid(nullptr));
    Root("Config")->SetInt("PasswordLength", 3);
    EXPECT_FALSE(IsPasswordLengthValid("ab"));
    EXPECT_TRUE(IsPasswordLengthValid("abc"));
    // A null password counts as length 0: it passed above while no minimum was set and fails
    // against 3.
    EXPECT_FALSE(IsPasswordLengthValid(nullptr));
    // The constraint's minimum replaces it, even when lower.
    SetPasswordConstraint(0, 8, 0, 0);
    // Four two-byte characters make exactly the 8 bytes required. The next check drops the final
    // byte, leaving 7, and fails.
    const char fourDoubleByte[] = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6";
    EXPECT_TRUE(IsPasswordLengthValid(fourDoubleByte));
    EXPECT_FALSE(IsPasswordLengthValid("\x82\xa0\x82\xa2\x82\xa4\x82"));
    // A constraint minimum of 0 still overrides the 3 in "Config", so even the two-byte "ab"
    // passes.
    SetPasswordConstraint(0, 0, 0, 0);
    EXPECT_TRUE(IsPasswordLengthValid(""));
    EXPECT_TRUE(IsPasswordLengthValid("ab"));
}

TEST_F(PasswordRulesTest, DenyAndExpirationFlags) {
    MakeSystem();
    EXPECT_FALSE(IsPasswordChangeDenied());
    EXPECT_FALSE(IsPasswordExpirationEnabled());
    EXPECT_EQ(nullptr, Constraint()) << "asking creates nothing";
    SetPasswordConstraint(1, 0, 30, 0);
    EXPECT_TRUE(IsPasswordChangeDenied());
    EXPECT_TRUE(IsPasswordExpirationEnabled());
    SetPasswordConstraint(0, 0, 0, 0);
    EXPECT_FALSE(IsPasswordChangeDenied());
    EXPECT_FALSE(IsPasswordExpirationEnabled());
}

TEST_F(PasswordRulesTest, ExpiryAtTheExactDayBoundary) {
    MakeSystem();
    // Without a constraint nothing expires, and the days left are -1, not 0.
    EXPECT_FALSE(IsPasswordExpired(1));
    EXPECT_FALSE(IsPasswordExpiryNear(1));
    EXPECT_EQ(-1, GetPasswordDaysLeft(1));
    SetPasswordConstraint(0, 0, 30, 5);
    const uint32_t now = kRunTime;
    // The days left are 31 minus the age in days, with a started day counted whole: an age of 25
    // days gives 6, one second more gives 5. The alert starts once the age exceeds 30 - 5 = 25
    // days and stays on after expiry.
    const struct {
        uint32_t setAt;
        bool expired, near;
        int32_t daysLeft;
    } cases[] = {
        {now - 30 * kDay, false, true, 1},     // exactly 30 days before
        {now - 30 * kDay - 1, true, true, 0},  // one second later
        {now - 25 * kDay, false, false, 6},    // the alert starts after this second
        {now - 25 * kDay - 1, false, true, 5}, {now, false, false, 31},
        {now + 10, false, false, 31},  // set in the future: no wrap-round
    };
    for (const auto& c : cases) {
        // Widened to 64 bits so that the future case is traced as -10 instead of a huge unsigned
        // number.
        SCOPED_TRACE(static_cast<int64_t>(now) - c.setAt);
        EXPECT_EQ(c.expired, IsPasswordExpired(c.setAt));
        EXPECT_EQ(c.near, IsPasswordExpiryNear(c.setAt));
        EXPECT_EQ(c.daysLeft, GetPasswordDaysLeft(c.setAt));
    }
    // 0 stands for the constraint's "MTime" (set at this request time).
    EXPECT_FALSE(IsPasswordExpired(0));
    EXPECT_EQ(31, GetPasswordDaysLeft(0));
    // The run clock moves on: a later run sees the stored rules expire the
    // same password.
    system_->Commit();
    // One second past 30 days after the stored "MTime", the first moment at which the password
    // counts as expired.
    NewRun(kRunTime + 30 * kDay + 1);
    EXPECT_TRUE(IsPasswordExpired(0));
    EXPECT_EQ(0, GetPasswordDaysLeft(0));
}

TEST_F(PasswordRulesTest, ExpiryWithoutAReferenceTimeOrWithRulesOff) {
    MakeSystem();
    SetPasswordConstraint(0, 0, 30, 5);
    // Text in place of the timestamp leaves 0 with nothing to stand for. The two yes/no checks
    // then raise 101, while the days left report -1.
    Constraint()->SetString("MTime", "not a stamp");
    EXPECT_EQ(101, CodeOf([] { IsPasswordExpired(0); }));
    EXPECT_EQ(101, CodeOf([] { IsPasswordExpiryNear(0); }));
    EXPECT_EQ(-1, GetPasswordDaysLeft(0));
    // Off: no expiration days, no alert days (near only), or changes denied.
    Constraint()->SetInt("AlertDays", 0);
    // "MTime" is still unusable here, so false instead of 101 shows that zero alert days are
    // decided before the reference time is needed.
    EXPECT_FALSE(IsPasswordExpiryNear(0));
    EXPECT_TRUE(IsPasswordExpired(1));
    Constraint()->SetInt("DenyModify", 1);
    EXPECT_FALSE(IsPasswordExpired(1));
    Constraint()->SetInt("DenyModify", 0);
    Constraint()->SetInt("ExpirationDays", 0);
    EXPECT_FALSE(IsPasswordExpired(1));
    // With a constraint present but expiration off the answer is 0; -1 is kept for a missing
    // constraint or reference time.
    EXPECT_EQ(0, GetPasswordDaysLeft(1));
}

TEST_F(PasswordRulesTest, MissingConfigIs501) {
    MakeSystem(true, false);
    // A missing constraint is answered with null, but a missing "Config" raises 501 even for a
    // lookup that creates nothing.
    EXPECT_EQ(501, CodeOf([] { GetPasswordConstraint(false); }));
    EXPECT_EQ(501, CodeOf([] { SetPasswordConstraint(0, 0, 0, 0); }));
    EXPECT_EQ(501, CodeOf([] { IsPasswordLengthValid("x"); }));
}

}  // namespace
