#ifndef QORINOBJECT_MESSAGE_HMESSAGESTORE_H_
#define QORINOBJECT_MESSAGE_HMESSAGESTORE_H_

// The message store: private messages live in the application database
// "Message" (root child "Message": "PrivateMessages", a "TreeSet" of
// "Message" records, and "Users", a "DWordMap" of one user entry per user a
// message touched), forum posts in "Forum" ("PublicMessages", "Users",
// "CanModify", the forum boxes and orders). A private message may instead
// live in a data file of the message pool (HMessageDatabases.h): the
// accessors that take a DBID go there only for DBID != 0 and private != 0.
//
// A user entry of the Message database keeps these lists (value lists
// "Items" and records "Record", made when missing; the head of a list is
// position 0): "RIDs" (delivered), "WIDs" (received and changed), "SIDs"
// (written and changed), "AIDs"/"AIDTimes" (added again), "OIDs"/"OIDTimes"
// (taken out), "DIDs" (deleted for good: message ID to its "CTime"). The
// login user's personal data holds "Message" > "SaveData" and "Forum" >
// "Unsubscribe", "SubscribeGroups", "SubscribeCategories", "Read".
//
// `isPrivate` is non-zero for private messages (database "Message") and 0
// for forum posts (database "Forum"). Children that must exist raise
// HServerException 501 when missing; creations that fail raise 502.

#include <cstdint>

// Names of the stored layout, shared by every message operation.
namespace message_names {
// Lists of a user entry in the Message database.
inline constexpr const char* kDeliveredIDs = "RIDs";
inline constexpr const char* kChangedReceivedIDs = "WIDs";
inline constexpr const char* kChangedSentIDs = "SIDs";
inline constexpr const char* kAddedAgainIDs = "AIDs";
inline constexpr const char* kAddedAgainTimes = "AIDTimes";
inline constexpr const char* kTakenOutIDs = "OIDs";
inline constexpr const char* kTakenOutTimes = "OIDTimes";
inline constexpr const char* kDeletedIDs = "DIDs";
// The login user's personal message and forum data.
inline constexpr const char* kPersonalMessage = "Message";
inline constexpr const char* kSaveData = "SaveData";
inline constexpr const char* kPersonalForum = "Forum";
inline constexpr const char* kUnsubscribe = "Unsubscribe";
inline constexpr const char* kSubscribeGroups = "SubscribeGroups";
inline constexpr const char* kSubscribeCategories = "SubscribeCategories";
inline constexpr const char* kRead = "Read";
}  // namespace message_names

class HObject;
class HRecord;
class HValue;
class HVector;

// The system child "Message" (private) or "Forum".
HObject* GetMessageRoot(int32_t isPrivate);
// The pool file's root for DBID != 0 and private, else GetMessageRoot.
HObject* GetMessageRootIn(int32_t dbid, int32_t isPrivate);
// The root's "PrivateMessages" (private) or "PublicMessages" ("TreeSet").
HObject* GetMessageSetOf(HObject* root, int32_t isPrivate);
HObject* GetMessages(int32_t isPrivate);
HObject* GetMessagesIn(int32_t dbid, int32_t isPrivate);
// The member of GetMessages with that ID, a target; 501 when missing.
HObject* GetMessage(uint32_t oid, int32_t isPrivate);
HObject* GetMessageIn(int32_t dbid, uint32_t oid, int32_t isPrivate);
// The member of GetMessages with that ID, or null.
HObject* FindMessage(uint32_t oid, int32_t isPrivate);
HObject* FindMessageIn(int32_t dbid, uint32_t oid, int32_t isPrivate);
// 1 when DBID is not 0.
int32_t IsDistributedMessage(int32_t dbid);
// The message's "Follows" ("TreeSet", made when missing).
HObject* GetMessageFollows(HObject* message);

// The root's "Users" map ("DWordMap", made when missing).
HObject* GetMessageUsers(int32_t isPrivate);
// The user's entry (class "Object"), made when missing, also for a user the
// system does not know; 101 when the map does not take it.
HObject* GetMessageUser(uint32_t userID, int32_t isPrivate);
// The object's value list of that name ("Items", made when missing).
HVector* GetIDList(HObject* object, const char* name);
// GetIDList of the user's entry in the Message database.
HVector* GetMessageUserList(uint32_t userID, const char* name);
// The entry's "DIDs" record ("Record", made when missing).
HRecord* GetDeletedMessageIDs(HObject* userEntry);

// Private messages: "TimeStamp" and "Version" become the request time;
// the message moves to the head of the writer's "SIDs" and of every
// recipient's "WIDs" (in "UIDs" order; "UIDs" must exist).
void MarkMessageChanged(HObject* message);
// One list update of one user: for a user the system still knows, the
// message ID moves to the head of his list (when he has an entry); a user
// gone from the system loses his whole entry. Nothing is created.
void MoveMessageToUserListHead(HObject* systemUsers, HObject* messageUsers, uint32_t userID,
                               uint32_t messageID, const char* listName);
// Private messages: the writer's and every recipient's "DIDs" get the
// message's "CTime" under its object ID.
void RecordMessageDeletion(HObject* message);
void AddUserDeletedMessage(HObject* systemUsers, HObject* messageUsers, uint32_t userID,
                           uint32_t messageID, const HValue& createTime);

// The system configuration's child "Message" (class "Object").
HObject* GetMessageConfig();
// The process-wide message search object (an HMessageSearch), built on
// first use and kept until the process ends.
HObject* GetMessageSearch();

// Closes the database "Message" (private) or "Forum" without committing
// (the close ends its transaction: what CommitMessageStore wrote reaches
// the file); nothing when the system has none. HServerException 403 when
// the close failed.
void CloseMessageStore(int32_t isPrivate);
// Commits that database when it is open for writing; 403 when the commit
// fails. Closed or read-only: nothing.
void CommitMessageStore(int32_t isPrivate);

// A message, user or element ID as the stored value lists hold it (int).
HValue MessageIDValue(uint32_t id);

// A time-stamp value of the given seconds.
HValue TimeStampValue(int32_t seconds);

#endif  // QORINOBJECT_MESSAGE_HMESSAGESTORE_H_
