#ifndef QORINOBJECT_MESSAGE_HEVENTFOLLOWS_H_
#define QORINOBJECT_MESSAGE_HEVENTFOLLOWS_H_

// Follow data of schedule events. The follows written under an event live
// in a data file of the message pool: its root's "Calendar" ("Object") >
// "EventFollows" ("TreeSet") holds one follow object ("Object") per event,
// whose "Follows" ("TreeSet") holds the follows. The event keeps the
// pointer: "FollowDBID" (the file's number; 0 or missing: none) and
// "EventFollowID" (the object's ID in that file), shared by all candidates
// of a temporary entry. The schedule calls GetFollowCalendar (HMessage-
// Databases.h), GetEventFollows and RemoveEventFollowObject when it purges
// or deletes events.
//
// Failures: HServerException 102/401 when no data file can be picked, 401
// an unusable file, 101 a follow object the set refuses, 501/502 from the
// object path steps.

#include <cstdint>

class HObject;

HObject* GetOrCreateEventFollows(HObject* calendar);
// The stored "EventFollows", or null.
HObject* GetEventFollows(HObject* object);
HObject* GetOrCreateFollows(HObject* object);
// The stored "Follows", or null.
HObject* GetFollows(HObject* object);

// The event's follow object, made when missing (dbid 0: the event's
// "FollowDBID", or a new one in a picked file).
HObject* GetEventFollowObject(HObject* event, int32_t dbid);
// The event's follow object, or null; never creates anything.
HObject* FindEventFollowObject(HObject* event);
// A new follow object in file dbid (0: the pool picks one); the event and
// its temporary siblings point to it.
HObject* CreateEventFollowObject(HObject* event, int32_t dbid);
// 1 when there was nothing to remove, else the set's removal result. The
// event's values stay.
int32_t RemoveEventFollowObject(HObject* event);

#endif  // QORINOBJECT_MESSAGE_HEVENTFOLLOWS_H_
