#ifndef QORINOBJECT_SCHEDULE_HFOLLOWNOTIFYITEMS_H_
#define QORINOBJECT_SCHEDULE_HFOLLOWNOTIFYITEMS_H_

// The login user's follow notifications: one item per schedule event that
// another user registered, changed, deleted, fixed or commented on, written
// while the user's schedule alerts are imported and shown by the
// follow-notify list. Under Personal / "Calendar":
//   "FollowNotifyItems"    "List": owns every item ever made (never deleted)
//   "FollowNotifyEvents"   relation kind 2 ("Relation", back name
//                          "Personal"): the live items, in the order added
//   "FollowNotifyRecycles" relation kind 2 (the same): cleared items free
//                          for reuse
// An item ("Object") holds "EID", "Date", "SetTime", "EndTime", "Title",
// "Regular", "Banner", "Temporary", "Type" (the alert's action word),
// "User", "TimeStamp" (of the alert that last wrote it), "MTime", "Data"
// (a follow's text) and "SkipNotify" (1: not new to the user). An event
// has at most one live item. Notices about dates before today, and notices
// older than the item's "TimeStamp", are ignored; an item dated before
// yesterday is recycled at the next notice. Missing "TimeStamp" or "MTime"
// counts as 0.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;

// What a schedule alert says about an event.
struct FollowNotice {
    uint32_t eventID = 0;
    HDate date;
    HValue start;
    HValue end;
    HString title;
    int32_t regular = 0;
    int32_t banner = 0;
    int32_t temporary = 0;
    HString action;
    HString user;
    // The time stamp of the request that wrote the alert.
    int32_t stamp = 0;
};

// How far after the notice's date the event is looked for (61 more days).
inline constexpr int32_t kFollowSearchDays = 61;

void RecordFollowEntry(const FollowNotice& notice);
// Writes the entry values unless the user looked at the event at or after
// the alert (then only "SkipNotify").
void RecordFollowModify(const FollowNotice& notice);
// No look-up of the event; clears the user's read times of it.
void RecordFollowDelete(const FollowNotice& notice);
// "MTime" := the alert's time stamp.
void RecordFollowFix(const FollowNotice& notice);
// A follow (comment): "MTime" := the follow time, "Data" := its text;
// an older follow than the user saw only sets "SkipNotify".
void RecordFollowComment(const FollowNotice& notice, const HValue& followTime,
                         const char* followText);
// Marks the event's item "SkipNotify"; never creates one. The time-stamp
// test only when the alert carried a time stamp.
void RecordFollowTerminate(uint32_t eventID, const HDate& date, int32_t stamp, bool hasStamp);

// The first live item of the event (and, with exactDate, of the date), or
// null; makes the containers when missing.
HObject* FindFollowItem(uint32_t eventID, const HDate& date, bool exactDate);
// The object ID of the live item with that date and event ID; 0 for an
// invalid date, ID 0, or no relation (not created).
uint32_t FindFollowItemID(const HDate& date, uint32_t eventID);
// The first recycled item (its "SkipNotify" removed), or a new item added
// to the items list.
HObject* TakeFreeFollowItem(HObject* items, HObject* recycles);
void SetSkipNotify(HObject* item);
// Moves the live items dated before yesterday, their values cleared, to
// the recycle relation.
void RecycleOldFollowItems(HObject* events, HObject* recycles);

HObject* GetFollowNotifyItems();
HObject* GetFollowNotifyEvents();
HObject* GetFollowNotifyRecycles();

#endif  // QORINOBJECT_SCHEDULE_HFOLLOWNOTIFYITEMS_H_
