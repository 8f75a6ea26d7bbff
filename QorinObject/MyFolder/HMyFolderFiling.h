#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERFILING_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERFILING_H_

// Filing elements in personal folders, moving them between folders and
// marking them read. A filed element is a member of exactly one folder's
// "Elements" (keyed by "CTime") and "WhatsNew" (keyed by "MTime", else
// "CTime"), with the back links "Folder" and "WFolder" to that folder; an
// element whose two links differ is inconsistent and is never moved. Each
// folder's "UnreadCount" counts its filed elements that IsCountedUnread
// holds for, never below 0. Moves into and out of Trash go through the
// trash operations (HMyFolderTrash.h).
//
// Failures are HServerException: 501 a missing element, folder or link;
// 101 an inconsistent element or a relation change that failed.

#include <cstdint>

class HObject;

void FileElementInFolder(HObject* element, HObject* folder, bool countUnread);
void UnfileElement(HObject* element, bool countUnread);
// Takes the element out of that folder's "Elements" and "WhatsNew" where
// it is a member (one of the two may be missing), with one unread unit
// less when it was counted there; an element filed elsewhere stays. Never
// raises for a missing link: true when a link to the folder went.
bool TakeElementOutOfFolder(HObject* element, HObject* folder);
// "UnreadCount" + 1, at least 1 (a stored negative count gives 1).
void IncrementUnreadCount(HObject* folder);
// "UnreadCount" - 1, never below 0.
void DecrementUnreadCount(HObject* folder);
// 1 moved, 0 already in that folder.
int32_t MoveElementToFolder(uint32_t elementID, HObject* folder);
int32_t MoveElementToFolderID(uint32_t elementID, uint32_t folderID);
// Moves each element in order (those already there are skipped); the
// first failure ends the loop. 1.
int32_t MoveElementsToFolderID(const uint32_t* elementIDs, int32_t count, uint32_t folderID);
// An unread Mail or Message element (never the user's own sent message)
// becomes read: one unit less in its folder, and a read mail's sender goes
// into the user's mail-address histories.
void MarkElementRead(HObject* element);
void MarkElementReadByID(uint32_t elementID);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERFILING_H_
