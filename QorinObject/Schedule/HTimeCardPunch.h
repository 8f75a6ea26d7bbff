#ifndef QORINOBJECT_SCHEDULE_HTIMECARDPUNCH_H_
#define QORINOBJECT_SCHEDULE_HTIMECARDPUNCH_H_

// The time card's logic: punches of the login user ("PIn" arrival, "POut"
// leaving, "Out" going out, "In" coming back), the automatic punch-in at
// the first access of a work day, checked edits of a day's punches, and the
// state of a user's day. Records: Personal / "Calendar" / "TimeCard"
// ("TimeCardMap", one "TimeCard" per work day with "Date", "PIn", "POut",
// "Out", "In", "Memo"). A punch before the day-change hour (GetDateHour)
// belongs to the previous date. Punches also go to the time-card marker
// files, and with "SyncWhere" to the whereabouts marker files.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"

class HDatabase;
class HObject;

// Non-zero when the time card is used: "UseTimeCard" of the settings empty
// or non-zero, and -1 without the settings object.
int32_t IsTimeCardUsed();
HObject* GetMyTimeCardMap();
// uid's time-card map; another user's personal database is opened into
// handle (the caller commits or closes it). Null when that database does not
// exist and create is off; with create a missing one is made (501 for an
// unknown user, 402 when it cannot be made).
HObject* GetUserTimeCardMap(uint32_t uid, HDatabase* handle, bool create);
HObject* GetOrCreateTimeCard(HObject* map, const HDate& date);
// One punch of the login user at date and time; 1.
int32_t PunchTimeCard(const HDate& date, const char* action, const HTime& time);
void AutoPunchIn();
// Replaces the punches of uid's work day date after the order checks
// (HQorinException 14401-14407); an invalid time removes that punch. Editing
// another user's card needs an administrator (HServerException 10104);
// with "TW" set on the system Calendar an unprivileged edit stores only the
// memo. 1.
int32_t EditTimeCard(uint32_t uid, const HDate& date, const HTime& in, const HTime& leave,
                     const HTime& out, const HTime& back, const char* memo);
// -1, 0 or 1: a before, equal to, after b in work-day order with day-change
// hour dayHour.
int32_t CompareWorkTimes(const HTime& a, const HTime& b, int32_t dayHour);
// "Pre", "Come", "Out" or "Quit" for today's work day of the user whose root
// object (the one holding "Calendar") is root; false when the work date
// cannot be had.
bool GetTimeCardState(HObject* root, HString& state);
// The user's state from the marker files; its time, when valid, becomes the
// request argument "CardTime".
void SetCardTimeArgument(uint32_t uid, HString& state);

#endif  // QORINOBJECT_SCHEDULE_HTIMECARDPUNCH_H_
