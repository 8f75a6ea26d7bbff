#ifndef QORINOBJECT_MESSAGE_HDATABASEMESSAGERECIPIENTS_H_
#define QORINOBJECT_MESSAGE_HDATABASEMESSAGERECIPIENTS_H_

// Recipients of pool messages: the message's "UIDs" (value list, user IDs
// in display order) with "Names" (user ID to the name he had when added).
// A rebuild keeps the recipients that stay, adds new users and users coming
// back after they left ("OutUIDs") or deleted ("DeleteUIDs") the message,
// gives the added users (never the login user) read rights on the
// attachment files in hidden folders and on those of the follows (100 on a
// file the user uploaded), and tells them by notice: "create" for new
// users, "add" then "follow"/"modify" for returning ones. Users left out
// are dropped silently: taking users out, with its notice, is
// RemoveMessageRecipients (HMessageRecipients.h), which runs first.
//
// Failures: HQorinException 14801 nobody remains, 14816 a user other than
// the writer adds recipients or his element lies in the Trash, 14806 the
// writer's element is missing or filed nowhere; HServerException 501 a
// missing message or "Users", 101 "UIDs"/"Names" of another kind. Checks
// run before anything is changed.

#include <cstdint>
#include <vector>

class HObject;
class HValue;

// The number of users added; keepExisting non-zero keeps existing
// recipients as they are.
int32_t RebuildDatabaseMessageUIDs(HObject* message, const uint32_t* ids, int32_t count,
                                   int32_t keepExisting);
// The rebuild without its notices, for a sender whose own "create" notice
// reaches the same users once the message is complete.
int32_t RebuildDatabaseMessageUIDsQuietly(HObject* message, const uint32_t* ids, int32_t count,
                                          int32_t keepExisting);
// 1 when users were added (the message stamped as changed, "Receivers" and
// "Version" renewed), 0 when nobody was added.
int32_t AddDatabaseMessageRecipients(uint32_t elementID, int32_t dbid, uint32_t messageID,
                                     const uint32_t* ids, int32_t count);
// The recipient shown for a pool message: the first other recipient the
// system knows, else the login user's own name, else the stored name of the
// first recipient who is gone. HServerException 10103 for a message that is
// none of the login user's business.
bool GetDatabaseRecipientName(int32_t dbid, uint32_t messageID, HValue& name);
bool GetDatabaseRecipientUID(int32_t dbid, uint32_t messageID, uint32_t& userID);

// Gives each user read rights (10, or 100 on a file he uploaded) on the
// message's attachment files that lie in hidden folders and carry their
// own "Access", and on those of its follows.
void GrantMessageAttachmentRights(HObject* message, const std::vector<uint32_t>& users);

#endif  // QORINOBJECT_MESSAGE_HDATABASEMESSAGERECIPIENTS_H_
