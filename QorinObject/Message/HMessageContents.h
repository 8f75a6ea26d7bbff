#ifndef QORINOBJECT_MESSAGE_HMESSAGECONTENTS_H_
#define QORINOBJECT_MESSAGE_HMESSAGECONTENTS_H_

// The contents of a "Message" record from a request: a new private message
// or forum post, a writer's change of a private message, and their
// attachments, kept as cabinet files in hidden folders ("Message" for
// private messages, "Forum"/<box ID> for each forum box) and listed by file
// ID in the record's "FileIDs" ("Items"). Attachments come from the
// request's uploads or, when there are none, from the login user's draft
// files named by integer "File" arguments ("Personal" > "Draft" > "Files").
//
// Failures: HQorinException 14906 a draft file over the folder's limit,
// 14817 a change by somebody other than the writer (or a writer who deleted
// the message); HServerException 501 a missing "UIDs", draft entry or draft
// data file, 10102 nobody logged in; HToolsException 2 a hidden folder that
// cannot be had. Nothing here commits.

#include <cstdint>

class HMultiPart;
class HObject;
class HProperties;
class HTarget;

// A new "Message" record in the set with the request's "Subject", "Data",
// "HtmlData", "URL" (when not empty), "Group", the creation stamps,
// "DisableFollow" (posts), "ReadTimes" (private messages with "UseConfirm")
// and the attachments, each given the access that `access` describes.
HObject* NewMessageFromRequest(HObject* messageSet, HProperties& request, HMultiPart& uploads,
                               HProperties& access, int32_t isPrivate, uint32_t folderID);
// The writer changes the texts of a private message and attaches the draft
// files named by the request (the writer with right 100, each recipient
// with 10); file IDs of removed cabinet files are dropped.
void UpdateMessageContents(HObject* message, HProperties& request, int32_t time,
                           const char* subject, const char* data, const char* htmlData,
                           const char* group);
// UpdateMessageContents of the message of the default store, then
// MarkMessageChanged; the message's object ID.
uint32_t ModifyPrivateMessage(HProperties& request, uint32_t messageID, int32_t time,
                              const char* subject, const char* data, const char* htmlData,
                              const char* group);
// After the message's newest follow was removed, the message's last change
// ("MTime", "MID", "Modifier", "ModifierGroup") is its contents' change when
// that came after the follow now newest (`next`; one without "CTime" counts
// as older), else that follow's, else, with no follow left, its creation
// (the modifier values removed). Answers whether the contents' change won.
bool SetLastChangeAfterFollowRemoved(HObject* message, HObject* next);
HTarget* GetMessageFileFolder();
// The box's hidden folder, made once with the box's readers (right 10 each,
// a denied "All" kept 0); an existing folder's rights are never touched.
HTarget* GetForumBoxFileFolder(HObject* box);
// The integer "File" arguments (draft file IDs), in request order.
void CollectDraftFileIDs(HProperties& request, class HDWordArray& ids);
// The checks of AttachMessageFiles, to be made before the record is: with
// no uploads, every draft file of the request exists (501) and fits the
// folder's limit (14906).
void CheckMessageAttachments(HProperties& request, HMultiPart& uploads, uint32_t folderID);
// The uploads, or without uploads the request's draft files, become cabinet
// files in the folder with the rights of `access` (never the request's),
// listed in the message's "FileIDs".
void AttachMessageFiles(HObject* message, HProperties& request, HMultiPart& uploads,
                        HProperties& access, uint32_t folderID, const char* group);

#endif  // QORINOBJECT_MESSAGE_HMESSAGECONTENTS_H_
