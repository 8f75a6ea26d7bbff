#ifndef QORINOBJECT_PROJECT_HPROJECTNOTIFY_H_
#define QORINOBJECT_PROJECT_HPROJECTNOTIFY_H_

// Notices and read marks. A notice is a mark on a member's project-user
// entry: the object's ID in "TaskNotified"/"DocNotified" (newest first, once
// each) and its time in "TNTS"/"DNTS". The user's personal "Read" record of
// the project keeps when the user last read each object; a notice is unread
// while that time is missing or earlier. Each user's Project database entry
// keeps in "Notify" the IDs of the projects where the user has notices.
// Also here: the project's last-change stamp and the removal of a user, a
// document or a subtree with their marks.

#include <cstdint>

class HObject;

HObject* GetProjectDbUser(uint32_t userID);
// Null when the map or the entry is missing.
HObject* FindProjectDbUser(uint32_t userID);

void FillTaskNotified(HObject* project, HObject* collection);
void FillDocNotified(HObject* project, HObject* collection);
void StampLastModified(HObject* project, int32_t time);
void PurgeReadProjectNotices(HObject* project);

void NotifyTaskToUser(HObject* project, HObject* task, uint32_t userID);
void NotifyTaskPeople(HObject* project, HObject* task);
void UnnotifyTaskFromUser(HObject* project, HObject* task, uint32_t userID);
void UnnotifyTaskPeople(HObject* project, HObject* task);
void NotifyDocToUser(uint32_t userID, HObject* project, HObject* document);
void NotifyDocReaders(HObject* project, HObject* document);

void AddNotifyProject(uint32_t pid, uint32_t userID);
void RemoveNotifyProject(uint32_t pid, uint32_t userID);
void RecheckNotifyProject(uint32_t pid, uint32_t userID);
void RecheckNotifyProjectForAll(uint32_t pid);
void RemoveNotifyProjectForAll(uint32_t pid);

// For the notice history: whether a recorded notice is still pending. They
// create nothing.
bool IsTaskNotified(uint32_t pid, uint32_t taskID, uint32_t userID);
bool IsDocNotified(uint32_t pid, uint32_t docID, uint32_t userID);
bool IsDocContentsNotify(uint32_t pid, uint32_t docID);

void RemoveProjectUser(HObject* project, uint32_t userID);
// Withdraws the document's notices and queues the deletion of its data file
// and its comments' data files.
void RemoveProjectDocData(HObject* project, HObject* document);
// Removes everything below the node (not the node). The walk is bounded by
// the project's stored sets; a tree that leads back into itself raises
// HDatabaseException before anything is removed.
void RemoveProjectSubtree(HObject* project, HObject* node);

#endif  // QORINOBJECT_PROJECT_HPROJECTNOTIFY_H_
