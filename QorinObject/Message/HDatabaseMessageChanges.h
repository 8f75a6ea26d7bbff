#ifndef QORINOBJECT_MESSAGE_HDATABASEMESSAGECHANGES_H_
#define QORINOBJECT_MESSAGE_HDATABASEMESSAGECHANGES_H_

// Follows, contents changes and deletion of pool messages. Each change
// tells the users concerned by a notice (HDatabaseMessageNotices.h) instead
// of reordering per-user lists; their elements follow when their own
// requests handle the notices. Nothing here commits.
//
// A follow is an "Object" in the message's "Follows" ("Data", "HtmlData",
// "URL", "CTime", "UID", "Creator", "Group", "FileID" of its one attached
// cabinet file, or the older "FileName" of a data file "Message"/<follow
// ID>). The message keeps "LastFollowIDs" (user ID to his newest follow).
//
// Attachment files of follows get their rights from a list of their own:
// the writer and every recipient 10, then the follow's writer 100; the
// request's arguments never reach them.
//
// Failures: HServerException 501 a missing message, 101 one without "UIDs";
// the access refusals of CheckMessageAccess ("write", "delete");
// HQorinException 14804 a follow with neither text nor file (checked
// before anything is added); errors of the cabinet, the contents change
// and the notices pass through.

#include <cstdint>

class HCollection;
class HMultiPart;
class HProperties;

// The new follow's object ID.
uint32_t AddDatabaseFollow(int32_t dbid, uint32_t messageID, HProperties& request,
                           HMultiPart& uploads, int32_t time, const char* data,
                           const char* htmlData, const char* group, const char* url);
// 1 when the follow was removed, else 0.
int32_t DeleteDatabaseFollow(int32_t dbid, uint32_t messageID, uint32_t followID, bool noLogin);
// The writer's change of the contents; the message's object ID.
uint32_t ModifyDatabaseMessage(HProperties& request, int32_t dbid, uint32_t messageID, int32_t time,
                               const char* subject, const char* data, const char* htmlData,
                               const char* group);
// 1 when the message was removed from its set, else 0 (also when missing).
// Its "delete" notice is written first, while the record still holds its
// values. A web request by a user with no part in the message (neither its
// writer, a recipient nor gone from it) and no administrator: 10103,
// nothing changed.
int32_t DeleteDatabaseMessage(int32_t dbid, uint32_t messageID, bool noLogin);
// DeleteDatabaseMessage once the data file's "PrivateMessages" is at hand
// (set, of a file still open): a purge finds it once per file instead of
// once per message, each look-up being an examination of the file on disk.
int32_t DeleteDatabaseMessageIn(HCollection* set, uint32_t messageID, bool noLogin);

#endif  // QORINOBJECT_MESSAGE_HDATABASEMESSAGECHANGES_H_
