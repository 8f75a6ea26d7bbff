#ifndef QORINOBJECT_MESSAGE_HDATABASEMESSAGESENDING_H_
#define QORINOBJECT_MESSAGE_HDATABASEMESSAGESENDING_H_

// Sending a private message into a data file of the message pool. The
// record ("Message" in the file's "PrivateMessages", "DatabaseType"
// "Distributed", "DBID" the file's number) exists only there: the writer's
// Sent element is filed at once, and the recipients learn of it by a
// "create" notice that their own requests turn into elements. The per-user
// lists of the Message database are not used. Nothing here commits.
//
// Attachment files get their rights from a list of their own: each
// recipient 10, then the writer 100. The request's arguments never reach
// them, so an "All" or a user ID added to the form opens nothing.
//
// Failures, every check before the record is made unless noted:
// HServerException 10102 nobody logged in, 102/401 no data file could be
// had, 501 a missing draft file; HQorinException 14801 no recipient the
// system knows (also after the record is made, when the rebuild keeps
// nobody), 14906 draft files over the folder's limit; HServerException 101
// "UIDs"/"Names" of another kind or a Sent folder that refuses the element.

#include <cstdint>

class HMultiPart;
class HObject;
class HProperties;
class HValue;

// The new message's object ID; its file number goes to dbid.
uint32_t SendDatabaseMessage(HProperties& request, HMultiPart& uploads, int32_t sendTime,
                             const char* subject, const char* data, const char* htmlData,
                             const char* group, const char* url, const uint32_t* recipients,
                             int32_t count, int32_t& dbid);
// A new "Message" record in the set with its texts, stamps, "ReadTimes"
// (the request's "UseConfirm" not 0) and attachments (uploads, or the
// request's draft files when there are none) in the folder, each file
// given the rights of `access`.
HObject* CreateDatabaseMessage(HObject* messageSet, int32_t dbid, HProperties& request,
                               HMultiPart& uploads, int32_t sendTime, const char* subject,
                               const char* data, const char* htmlData, const char* group,
                               const char* url, uint32_t folderID, HProperties& access);
// "Receivers": the name of the first recipient other than the writer, else
// of the last one (the writer himself), else the empty text.
void SetDatabaseMessageReceivers(HObject* message);
// Files the writer's element in his Sent folder and, when he is no
// recipient, records it under his sent distribution.
void FileSentDatabaseMessage(HObject* message, bool writerIsRecipient);
// Adds an entry of that name with the value; nothing for a null list.
void SetArgumentValue(HProperties* list, const char* name, const HValue& value);

#endif  // QORINOBJECT_MESSAGE_HDATABASEMESSAGESENDING_H_
