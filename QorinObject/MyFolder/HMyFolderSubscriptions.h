#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERSUBSCRIPTIONS_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERSUBSCRIPTIONS_H_

// Which personal folders announce their new elements. The personal cabinet's
// value list "Subscribe" ("Items") holds the texts "inbox", "sent" and
// "unsent" (exactly so, lower case) for those system folders and the integer
// IDs of subscribed user folders; Trash and Root are never entries. Without
// the list Inbox and Sent count as subscribed and nothing else; the first
// change makes it with "inbox" and "sent". An element's "Unsubscribe"
// (non-zero) switches announcements off for that element alone.
//
// Failures are HServerException 501 (a missing element) and
// HQorinException 14818 (the user has left the message).

#include <cstdint>

class HObject;

// Replaces the whole list: "inbox", "sent", "unsent" in that order, each
// only when `names` holds exactly that text, then the folder IDs in order.
void SetSubscribedFolders(const char* const* names, int32_t nameCount, const uint32_t* folderIDs,
                          int32_t count);
// Adds (on) or removes the folder's entry; Trash, Root and null change
// nothing. recursive: also every user folder below it.
void SetFolderSubscribed(HObject* folder, bool on, bool recursive);
bool IsFolderSubscribed(uint32_t folderID);
// The element is filed in a subscribed folder and not unsubscribed. Not
// strict: an unsubscribed Message element still counts when the user's
// other copy of the message (same "CTime" key, "DatabaseType", "DBID" and
// "EID") is subscribed that way.
bool IsElementSubscribed(uint32_t elementID, bool strict);
// Remove or set the element's "Unsubscribe".
void SubscribeElement(uint32_t elementID);
void UnsubscribeElement(uint32_t elementID);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERSUBSCRIPTIONS_H_
