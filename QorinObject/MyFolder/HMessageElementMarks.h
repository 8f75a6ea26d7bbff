#ifndef QORINOBJECT_MYFOLDER_HMESSAGEELEMENTMARKS_H_
#define QORINOBJECT_MYFOLDER_HMESSAGEELEMENTMARKS_H_

// The message module's per-user marks on the login user's Message elements:
// "Unconfirmed" (1 until he confirms; removed then), "UseConfirm" and "Out"
// (1 or 0); the cabinet's time-keyed set "UnconfirmedMessages" (kind 4,
// "TimeStampRelation", back link "cab", keyed by the element's "MTime");
// and, per writer, the entry of the personal root's "Users" ("DWordMap" by
// user ID, entries "Object") whose relation "SentDist" (kind 4,
// "TimeStampRelation", back link "User", keyed by "CTime") records the
// user's Message elements from that writer. Each operation leaves elements
// that are not Message elements alone.
//
// Failures are HServerException: 501 a missing element or personal root,
// 101 a writer entry that cannot be made.

#include <cstdint>

class HObject;
class HValue;

void SetMessageUnconfirmed(HObject* element);
// Confirms the element of that ID (501 when there is none) and the user's
// other copies of the message: every Message element filed in "Elements"
// under key with that "EID" and the same "DBID" loses "Unconfirmed" and
// leaves "UnconfirmedMessages".
void ClearMessageUnconfirmed(uint32_t elementID, uint32_t eID, const HValue& key);
void SetUseConfirm(HObject* element, bool on);
void SetMessageOut(HObject* element, bool on);
HObject* GetUnconfirmedMessages();
// Files the element in "UnconfirmedMessages" under key (its "MTime"); 1
// when filed.
int32_t AddToUnconfirmedMessages(HObject* element, const HValue& key);
// Moves the entry from oldKey to newKey; 1 when moved.
int32_t RekeyUnconfirmedMessage(const HValue& oldKey, uint32_t elementID, const HValue& newKey);
// Takes the entry under the element's "MTime" out; 1 when it was there.
int32_t RemoveFromUnconfirmedMessages(HObject* element);
HObject* GetPersonalUsers();
// The writer's entry, made when missing.
HObject* GetPersonalUserEntry(uint32_t userID);
// Records a stored Message element under its writer ("UID"): 1 when it is
// recorded now or already was (the element itself, or another copy with the
// same "DBID", "EID" and "CTime"; or, for the default store, the writer's
// "Sent" map holds the message); the map's answer when filing fails; 0 for
// anything that is not a stored Message element.
int32_t AddToSenderSentDist(HObject* element);

#endif  // QORINOBJECT_MYFOLDER_HMESSAGEELEMENTMARKS_H_
