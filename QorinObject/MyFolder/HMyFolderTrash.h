#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERTRASH_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERTRASH_H_

// The personal folders' trash and deletion for good. A trashed element is
// filed in the system folder Trash like any element and also in Trash's
// "Deletes" (kind 4, "MyFolderRelation", back link "DFolder") under the
// time it was trashed, with "DTime" (that time) and "FID" (the folder it
// came from). Personal cabinet values: "UseTrash" (empty: on, 0: off),
// "Dusts" (keeping days, 1 to 10; empty or below 1: 5), "CleanTrashTime"
// (the last cleaning). Deleting an element for good also removes its
// attachments in hidden cabinet folders, its stored mail files, its share
// of the mail-size totals and, for a message nobody needs any more, the
// message itself. Message elements pass the user's state to the message:
// deleted while in Trash, removed when deleted for good.
//
// Elements are taken by ID from the login user's element map only; data
// file paths are made of the login user's ID and integer object IDs.
// Failures are HServerException: 501 a missing element or folder, 101 a
// relation change that failed, 10201 a keeping period outside 1 to 10.

#include <cstdint>

class HCGIArgs;
class HObject;

// Seconds between two trash cleanings of one user.
constexpr int32_t kTrashCleanInterval = 300;
// Most entries one cleaning visits and most elements it deletes.
constexpr int32_t kTrashCleanVisits = 299;
constexpr int32_t kTrashCleanDeletes = 100;

bool IsTrashUsed();
// 1 to 10; empty, 0 or negative "Dusts" give 5.
int32_t GetTrashKeepDays();
// "UseTrash" from the argument (0 when absent) and, when given, "Dusts",
// which must lie in 1 to 10 (10201, nothing stored).
void SetTrashSettingsFromArgs(HCGIArgs& args);
int32_t MoveElementToTrash(uint32_t elementID);
void FileElementIntoTrash(HObject* element, uint32_t originFolderID, bool countUnread);
// Filed into the folder again; "DTime" goes, "FID" stays. 1.
int32_t RestoreElementFromTrash(uint32_t elementID, uint32_t targetFolderID);
// 1 when deleted or not an element of the map; 0 when the map refused the
// removal. The element leaves the map last, after its clean-up.
int32_t DeleteMyFolderElement(HObject* map, uint32_t elementID, bool deleteOwnMessage);
int32_t DeleteElementByID(uint32_t elementID, bool deleteOwnMessage);
// Deletes the oldest expired elements of Trash (at most 100 of at most 299
// visited; messages only with includeMessages), once per 300 seconds. 0
// when a deletion was refused, else 1.
int32_t CleanTrash(bool includeMessages);
// Records the login user's state on the message of a Message element:
// removed (with deleted) or deleted (at the run's time, also the element's
// "DeleteTime"), or neither (back from the trash). Nothing while the user
// keeps a live own copy. 1 when recorded, 0 otherwise.
int32_t MarkMessageElementDeleted(HObject* element, bool removed, bool deleted);
// The ID of the login user's other copy (same key, "DBID" and "EID") of a
// message he wrote; 0 when there is none.
uint32_t FindOwnMessageCopy(HObject* element);
bool IsElementInTrash(HObject* element);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERTRASH_H_
