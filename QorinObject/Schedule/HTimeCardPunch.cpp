/*
 * Records a work day's four punches on one card per date in the personal database and derives the
 * day's state from them. A moment first becomes a work date, then the card of that date is looked
 * up or made, and the punch is stored on it and passed on to the marker files. Manual punches, the
 * automatic punch at first access and edits share this path, but only edits check the order of the
 * times. Edits can also reach another user's database, which is opened, committed and closed
 * within the call.
 */
#include "QorinObject/Schedule/HTimeCardPunch.h"

#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HTimeCard.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"
#include "system/HQorinException.h"

namespace {

// The order matters: EditTimeCard walks this table in step with its own array of in, leave, out
// and back times.
constexpr const char* kPunches[] = {"PIn", "POut", "Out", "In"};

// The run's date and time: the request's, else the clock's.
HDateTime Now() {
    HDateTime now = GetGeneralSystem()->GetRequestDateTime();
    if (!now.IsValid()) now.SetFromTimeT(HGetCurrentTime());
    return now;
}

HObject* SystemCalendar() { return GetGeneralSystem()->GetObject("Calendar"); }

int32_t SystemFlag(const char* name) {
    HObject* calendar = SystemCalendar();
    return calendar == nullptr ? 0 : calendar->GetValue(name).GetInt();
}

// Whether punches also set the whereabouts: the user's own "SyncWhere"
// when he stored one, else the system's switch.
bool PunchesSyncWhere() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* calendar = personal == nullptr ? nullptr : personal->GetObject("Calendar");
    if (calendar != nullptr) {
        const HValue& own = calendar->GetValue("SyncWhere");
        // A stored 0 is a choice too and switches the whereabouts off even when the system has
        // them on; only an empty value falls through to the system's flag.
        if (!own.IsEmpty()) return own.GetInt() != 0;
    }
    return SystemFlag("SyncWhere") != 0;
}

// A value of another type counts as no punch, just like an invalid time.
bool IsSet(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIME && value.GetTime().IsValid();
}

HValue TimeValue(const HTime& time) {
    HValue value;
    value.SetTime(time);
    return value;
}

HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

// The work date of date and time with day-change hour dayHour; false when
// it cannot move back.
bool WorkDate(HDate date, const HTime& time, int32_t dayHour, HDate& out) {
    // With dayHour 5, 02:30 on 10 May belongs to 9 May, while 05:00 stays on 10 May. A negative
    // dayHour turns the shift off. The date is a by-value copy, so the caller's own date is not
    // moved, and out stays untouched on failure.
    if (dayHour >= 0 && time.hour < dayHour && !date.PrevDay()) return false;
    out = date;
    return true;
}

HObject* TimeCardMapOf(HObject* root) {
    if (root == nullptr) HTHROW(HServerException, 501);
    HObject* calendar = GetOrCreateChild(root, "Calendar", schedule_data::kObject, "Object");
    return GetOrCreateChild(calendar, "TimeCard", schedule_data::kMap, "TimeCardMap");
}

bool IsAdministrator() {
    HGeneralSystem* system = GetGeneralSystem();
    return system->GetLoginUser() != nullptr && system->IsAdministrator();
}

// Closes another user's database without committing it.
void Abandon(HDatabase& database) {
    if (database.IsOpen()) database.Close();
}

}  // namespace

int32_t IsTimeCardUsed() {
    HObject* settings = GetGeneralSystem()->GetObject("Tamvik");
    if (settings == nullptr) return -1;
    const HValue& use = settings->GetValue("UseTimeCard");
    return use.IsEmpty() || use.GetInt() != 0 ? 1 : 0;
}

HObject* GetMyTimeCardMap() { return TimeCardMapOf(GetGeneralSystem()->GetObject("Personal")); }

HObject* GetUserTimeCardMap(uint32_t uid, HDatabase* handle, bool create) {
    HGeneralSystem* system = GetGeneralSystem();
    // The login user's own card never goes through handle, which therefore stays closed;
    // EditTimeCard relies on this to tell whether it has a database to commit.
    if (uid != 0 && LoginUserID() == uid) return GetMyTimeCardMap();
    if (handle == nullptr) HTHROW(HServerException, 501);
    // A handle that is already open is used as it stands, without a check of whose database it
    // holds. A refusal to open becomes false, so that a missing database can be made below.
    auto open = [&] {
        try {
            return handle->IsOpen() ||
                   system->OpenDatabase(handle, "Personal", 3, static_cast<int32_t>(uid), nullptr,
                                        false, 0, false);
        } catch (const HServerException&) {
            return false;
        }
    };
    if (!open()) {
        if (!create) return nullptr;
        // The user must be known before the file is made, otherwise a mistyped ID would leave a
        // personal database belonging to nobody.
        HCollection* users = AsCollection(system->GetObject("Users"));
        if (uid == 0 || users == nullptr || !users->ContainsOID(uid)) {
            HTHROW(HServerException, 501);
        }
        system->CreateDatabaseFile("Personal", static_cast<int32_t>(uid), nullptr, "Personal");
        if (!open()) HTHROW(HServerException, 402);
    }
    return TimeCardMapOf(handle->GetRootChild("Personal"));
}

HObject* GetOrCreateTimeCard(HObject* map, const HDate& date) {
    HMap* cards = AsMap(map);
    if (cards == nullptr) HTHROW(HServerException, 501);
    const HValue key = DateValue(date);
    if (HObject* card = cards->Lookup(key)) return card;
    HObject* card = NewObjectOfClass("TimeCard", map);
    if (card == nullptr || !cards->Add(key, card)) HTHROW(HServerException, 501);
    // The card is fetched again through the map, so the date is set on, and the caller receives,
    // the entry the map holds under this key.
    card = cards->Lookup(key);
    if (card == nullptr) HTHROW(HServerException, 501);
    card->SetValue("Date", key);
    return card;
}

int32_t PunchTimeCard(const HDate& date, const char* action, const HTime& time) {
    const uint32_t user = RequireLoginUserID();
    const int32_t dayHour = GetDateHour();
    HDate workDate;
    if (!WorkDate(date, time, dayHour, workDate)) HTHROW(HServerException, 501);
    HObject* card = GetOrCreateTimeCard(GetMyTimeCardMap(), workDate);
    const char* name = nullptr;
    for (const char* punch : kPunches) {
        // The table's spelling is kept rather than the caller's: "pout" is stored under "POut",
        // where the readers look for it. An unknown or null action stores no time, though the card
        // has been made by then and the marker files are still called.
        if (action != nullptr && HStrCmpNoCase(action, punch) == 0) name = punch;
    }
    if (name != nullptr) {
        card->SetValue(name, TimeValue(time));
        // Leaving while still out ends the outing at the same moment: "Out" 12:00 and "POut" 18:00
        // give "In" 18:00. Without it the day would hold the combination that OrderError refuses
        // with 14407.
        if (HStrCmpNoCase(name, "POut") == 0 && IsSet(card->GetValue("Out")) &&
            !IsSet(card->GetValue("In"))) {
            card->SetValue("In", TimeValue(time));
        }
    }
    GetTimeCardStatusFiles().Punch(user, action == nullptr ? "" : action, workDate, time, dayHour);
    if (PunchesSyncWhere()) {
        GetWhereStatusFiles().SetStatus(user, HDateTime(date, time), action == nullptr ? "" : action);
    }
    return 1;
}

void AutoPunchIn() {
    // Only 0 stops here; the -1 for absent settings counts as used.
    if (!IsTimeCardUsed()) return;
    const uint32_t user = LoginUserID();
    if (user == 0) return;
    const int32_t dayHour = GetDateHour();
    const HDateTime now = Now();
    HDate today;
    if (!WorkDate(now.date, now.time, dayHour, today)) return;
    HObject* map = GetMyTimeCardMap();
    HObject* card = GetOrCreateTimeCard(map, today);
    // An arrival already stored ends the call, so everything below runs only at the first access
    // of a work day.
    if (IsSet(card->GetValue("PIn"))) return;
    card->SetValue("PIn", TimeValue(now.time));
    GetTimeCardStatusFiles().Punch(user, "PIn", today, now.time, dayHour);
    GetTimeCardStatusFiles().Commit();
    if (PunchesSyncWhere()) {
        GetWhereStatusFiles().SetStatus(user, HDateTime(today, now.time), "PIn");
        GetWhereStatusFiles().Commit();
    }
    // A forgotten leaving punch is filled in from the last access. With dayHour 5, a last access
    // on 9 May at 19:40 and a first access on 10 May, the card of 9 May gets "POut" 19:40.
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* config = personal == nullptr ? nullptr : personal->GetObject("Config");
    if (config == nullptr) return;
    const HValue& last = config->GetValue("LastAccessTime");
    if (last.GetType() != HValue::TYPE_TIMESTAMP) return;
    HDateTime access;
    if (!access.SetFromTimeT(last.GetInt()) || !access.IsValid()) return;
    HDate lastDay;
    // A last access within today's work day must not close anything, since that day has only just
    // begun.
    if (!WorkDate(access.date, access.time, dayHour, lastDay) || !(lastDay < today)) return;
    HMap* cards = AsMap(map);
    // A plain lookup, so a day without a card does not get one here.
    HObject* previous = cards == nullptr ? nullptr : cards->Lookup(DateValue(lastDay));
    // Only a day with an arrival and no leaving time is completed; a leaving time the user punched
    // is never overwritten.
    if (previous != nullptr && IsSet(previous->GetValue("PIn")) &&
        !IsSet(previous->GetValue("POut"))) {
        previous->SetValue("POut", TimeValue(access.time));
    }
}

int32_t CompareWorkTimes(const HTime& a, const HTime& b, int32_t dayHour) {
    // Hours before the day change lie at the end of the work day: with dayHour 5, 01:30 is after
    // 23:00. When both times are on the same side of that hour, the plain clock order below
    // decides.
    if (a.hour < dayHour && b.hour >= dayHour) return 1;
    if (b.hour < dayHour && a.hour >= dayHour) return -1;
    const int32_t fa[] = {a.hour, a.minute, a.second, a.hundredths};
    const int32_t fb[] = {b.hour, b.minute, b.second, b.hundredths};
    for (int32_t i = 0; i < 4; ++i) {
        if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
    }
    return 0;
}

namespace {

// The first order error of a day's punches, or 0.
int32_t OrderError(const HTime& in, const HTime& leave, const HTime& out, const HTime& back,
                   int32_t dayHour) {
    const bool hasIn = in.IsValid(), hasLeave = leave.IsValid();
    const bool hasOut = out.IsValid(), hasBack = back.IsValid();
    // Strictly later, so equal times pass, such as coming back and leaving both at 18:00.
    auto later = [&](const HTime& a, const HTime& b) { return CompareWorkTimes(a, b, dayHour) > 0; };
    if (hasIn && hasOut && later(in, out)) return 14401;
    if (hasIn && hasLeave && later(in, leave)) return 14403;
    // Past this check, either the arrival is set or the day has no punches at all.
    if (!hasIn && (hasLeave || hasOut || hasBack)) return 14405;
    if (hasOut && hasBack && later(out, back)) return 14402;
    if (!hasOut && hasBack) return 14406;
    if (hasBack && hasLeave && later(back, leave)) return 14404;
    // An outing may stay open while the user has not left, but not once a leaving time is given.
    if (!hasBack && hasOut && hasLeave) return 14407;
    return 0;
}

}  // namespace

int32_t EditTimeCard(uint32_t uid, const HDate& date, const HTime& in, const HTime& leave,
                     const HTime& out, const HTime& back, const char* memo) {
    const uint32_t login = RequireLoginUserID();
    // Only an administrator edits another user's card, or edits past "TW".
    const bool privileged = IsAdministrator();
    if (uid != login && !privileged) HTHROW(HServerException, 10104);
    const int32_t dayHour = GetDateHour();
    HSQLiteDatabase other;
    HObject* card = nullptr;
    try {
        // The date is taken as the work date itself and is not shifted by the day-change hour.
        card = GetOrCreateTimeCard(GetUserTimeCardMap(uid, &other, true), date);
    } catch (...) {
        Abandon(other);
        throw;
    }
    // Stored ahead of the "TW" check, so that the memo can still be changed when the times are
    // locked. If the order check then refuses another user's card, closing without a commit drops
    // the memo too.
    card->SetValue("Memo", HValue(HString(memo == nullptr ? "" : memo)));
    if (!privileged && SystemFlag("TW") != 0) {
        Abandon(other);
        return 1;
    }
    if (const int32_t code = OrderError(in, leave, out, back, dayHour)) {
        Abandon(other);
        HTHROW(HQorinException, code);
    }
    const HTime* times[] = {&in, &leave, &out, &back};
    for (int32_t i = 0; i < 4; ++i) {
        if (times[i]->IsValid()) {
            card->SetValue(kPunches[i], TimeValue(*times[i]));
        } else {
            card->RemoveValue(kPunches[i]);
        }
    }
    // Open only for another user's card; the login user's own database is not committed here.
    if (other.IsOpen()) {
        const bool written = other.Commit(0) != 0;
        other.Close();
        if (!written) HTHROW(HServerException, 403);
    }
    // Reached only after a successful commit, so a failed write leaves the marker files as they
    // were.
    GetTimeCardStatusFiles().SetDay(uid, date, in, leave, back, out, dayHour);
    return 1;
}

bool GetTimeCardState(HObject* root, HString& state) {
    const HDateTime now = Now();
    HDate today;
    if (!WorkDate(now.date, now.time, GetDateHour(), today)) return false;
    // Set before the look-ups, so a missing calendar, map or card reads as a day not yet started.
    // Nothing is created on the way.
    state = "Pre";
    HObject* calendar = root == nullptr ? nullptr : root->GetObject("Calendar");
    HMap* cards = AsMap(calendar == nullptr ? nullptr : calendar->GetObject("TimeCard"));
    HObject* card = cards == nullptr ? nullptr : cards->Lookup(DateValue(today));
    if (card == nullptr || !IsSet(card->GetValue("PIn"))) return true;
    // Leaving is tested first and outweighs an outing without a return.
    if (IsSet(card->GetValue("POut"))) {
        state = "Quit";
    } else if (IsSet(card->GetValue("Out"))) {
        state = IsSet(card->GetValue("In")) ? "Come" : "Out";
    } else {
        state = "Come";
    }
    return true;
}

void SetCardTimeArgument(uint32_t uid, HString& state) {
    const HDateTime now = Now();
    HTime stateTime;
    GetTimeCardStatusFiles().GetStatus(uid, now.date, now.time, GetDateHour(), state, stateTime);
    // Without a valid time the argument is left alone, including one the request already carried.
    if (!stateTime.IsValid()) return;
    HProperty* argument = GetCGIArgs().Find("CardTime", nullptr);
    if (argument == nullptr) argument = GetCGIArgs().Add("CardTime");
    argument->value.SetTime(stateTime);
}
