#ifndef QORINOBJECT_CABINET_HCABINETNOTICES_H_
#define QORINOBJECT_CABINET_HCABINETNOTICES_H_

// Cabinet subscriptions, notices and read marks. A folder's "Subscribes"
// ("Items") lists the user IDs subscribed to it. When a file of a
// subscribed folder changes, its ID goes to the head of the "NotifyFiles"
// ("Items", newest first) of each subscriber's entry in the cabinet's
// "Users" map, except for the user who made the change and for subscribers
// the folder's governing access record denies reading. The lists hold only
// files changed within the window (31 days before the request time). Each
// user's read marks are "Personal" > "File" > "Read" ("Record": file ID to
// the time stamp of the last read, oldest first).

#include <cstdint>

class HDWordArray;
class HObject;

// Seconds a notice and a read mark stay: 31 days.
constexpr int32_t kCabinetNoticeWindow = 2678400;

// Subscribes (or unsubscribes) the login user (10102 without one); with
// `recursive` also the subfolders down to 51 levels below the folder.
// Unsubscribing also drops the folder's files from his "NotifyFiles".
void SetFolderSubscription(uint32_t folderID, bool subscribe, bool recursive);
// The file exists and the user is in its folder's "Subscribes".
bool IsCabinetFileSubscribed(uint32_t fileID, uint32_t userID);
// UpdateNotifyFiles for every subscriber of the file's folder whom the
// folder's governing access lets read it.
void NotifyFolderSubscribers(HObject* file, bool removeOnly);
// Takes the file out of the user's "NotifyFiles", trims stale entries from
// the oldest end, and (unless removeOnly or the user is the login user)
// puts the file at the head.
void UpdateNotifyFiles(HObject* file, uint32_t userID, bool removeOnly);
void ClearFolderNotices(HObject* file);
void RemoveFromNotifyFiles(HObject* file, uint32_t userID);
// Appends each subscriber of the folder not yet in ids.
void CollectSubscribers(HObject* folder, HDWordArray& ids);
// Records the request time as the login user's read of the file, dropping
// read marks older than the window from the oldest end.
void MarkCabinetFileRead(uint32_t fileID);
// "Personal" > "File" ("Object", made when missing); 501 without
// "Personal".
HObject* GetPersonalFileData();

#endif  // QORINOBJECT_CABINET_HCABINETNOTICES_H_
