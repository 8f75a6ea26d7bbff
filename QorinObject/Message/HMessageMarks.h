#ifndef QORINOBJECT_MESSAGE_HMESSAGEMARKS_H_
#define QORINOBJECT_MESSAGE_HMESSAGEMARKS_H_

// Per-user marks of a private message beside its recipients ("UIDs"):
// users taken out by the writer ("OutUIDs", "OutTimes", and a snapshot per
// take-out time in "DeleteMessages" listing them in "OutTargetUIDs"), users
// who deleted it ("DeleteUIDs", "DeleteTimes": the time of the first
// deletion) and users who removed it for good ("RemoveUIDs"). A user taken
// out or deleted is "gone" from the message: he may still read it but not
// write, delete or confirm it. All IDs are 32-bit user object IDs.

#include <cstdint>

class HObject;
class HValue;

// Entries of "UIDs"; 0 when missing or not a value list.
int32_t GetRecipientCount(HObject* message);
// True when the private message of that pool file (0: the default
// database) exists, lacks the user in "UIDs" and lists him in "OutUIDs".
bool HasUserLeftMessage(int32_t dbid, uint32_t messageID, uint32_t userID);
// True when "OutUIDs" lists the user.
bool IsUserTakenOut(HObject* message, uint32_t userID);
// The snapshot filed under the user's take-out time, or null.
HObject* FindTakenOutSnapshot(HObject* message, uint32_t userID);
// Clears every mark of a user who becomes a recipient again; a snapshot
// that no taken-out user needs any more goes with it. Creates nothing.
void ClearRecipientMarks(HObject* message, uint32_t userID);
// For the login user: with `trash` or `remove`, marks him deleted (the time
// of the first deletion kept) and with `remove` removed for good; with
// neither (back from the trash), takes him out of "DeleteUIDs" only.
void SetMessageDeletedForUser(HObject* message, const HValue& time, bool remove, bool trash);
// True when "RemoveUIDs" counts every recipient, every taken-out user and
// the writer (once); HServerException 501 without "UIDs".
bool IsMessageRemovedByAll(HObject* message);
// The access check that writing ("write"), deleting ("delete") and
// confirming ("confirm") make first (modes without regard to case; an
// empty mode allows). HServerException 101 without "UIDs", 10103 for a
// login user with no part in the message; for a user gone from it "write"
// raises HQorinException 14802 and "delete" 14809. "confirm" by a gone
// user answers false: the caller ends the operation quietly. Any other
// mode (such as "read") is allowed to the writer, recipients and gone
// users. True when the operation may go on.
bool CheckMessageAccess(HObject* message, const char* mode);
// Sets every stored value of the source (a target) on the target.
void CopyObjectValues(HObject* source, HObject* target);
// Copies a non-empty record or value-list child into the target's child of
// the same name and class (made when missing, emptied first); null for an
// empty or missing child or one of another kind.
HObject* CopyChildObject(HObject* source, const char* name, HObject* target);
// The object ID of the first member of the collection whose ID is not 0 and
// not above `oid`; 0 otherwise.
uint32_t FindMemberAtOrBelow(HObject* object, uint32_t oid);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEMARKS_H_
