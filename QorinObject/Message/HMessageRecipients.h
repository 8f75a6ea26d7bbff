#ifndef QORINOBJECT_MESSAGE_HMESSAGERECIPIENTS_H_
#define QORINOBJECT_MESSAGE_HMESSAGERECIPIENTS_H_

// The writer of a private message changes its recipients after sending:
// SetMessageRecipients takes the complete new list, takes out the users
// missing from it (RemoveMessageRecipients) and adds the users new to it or
// coming back (AddMessageRecipients for the Message database,
// AddDatabaseMessageRecipients for a pool file). Only the writer may, from
// an element of the message that is not in the Trash; every check runs
// before anything is written.
//
// Taking users out keeps a snapshot of the message as it was (a "Message"
// in its "DeleteMessages", keyed by the request time, one per time):
// its values and lists, "OutTargetUIDs" (the users this take-out made
// leave), the attachments numbered 1, 2, ... in "FileIDs"/"FileNames",
// "FollowFileNames", "LastFollowID", "LastFollowDatas"/"LastFollowTimes".
// Users taken out lose their rights (0) on every attachment of the message
// and its follows; added users other than the login user get 10, or 100 on
// a file they uploaded. In the Message database the users' "OIDs"/
// "OIDTimes" (taken out), "AIDs"/"AIDTimes" (coming back) and "RIDs" (new)
// tell their next requests; a pool message sends notices instead.
//
// Failures: HQorinException 14821 / 14816 / 14820 (set / add / remove) a
// user other than the writer, 14816 / 14816 / 14820 his element in the
// Trash, 14806 his element missing or filed nowhere, 14801 nobody left in
// the new list, 14822 the writer among the users to take out;
// HServerException 501 a missing message, "UIDs" or "Names".

#include <cstdint>

// 1. Users who deleted the message and are left out of the new list stay
// recipients.
int32_t SetMessageRecipients(uint32_t elementID, int32_t dbid, uint32_t messageID,
                             const uint32_t* ids, int32_t count);
// The Message database only. 1 when a user was added or came back.
int32_t AddMessageRecipients(uint32_t elementID, uint32_t messageID, const uint32_t* ids,
                             int32_t count);
// 1 when users were taken out; 0 when none of them was a recipient, or a
// take-out under the same request time was already made.
int32_t RemoveMessageRecipients(uint32_t elementID, int32_t dbid, uint32_t messageID,
                                const uint32_t* ids, int32_t count);

#endif  // QORINOBJECT_MESSAGE_HMESSAGERECIPIENTS_H_
