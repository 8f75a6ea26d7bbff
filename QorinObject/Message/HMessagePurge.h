#ifndef QORINOBJECT_MESSAGE_HMESSAGEPURGE_H_
#define QORINOBJECT_MESSAGE_HMESSAGEPURGE_H_

// Purging old messages by age: forum posts (all, or one box's) and private
// messages of the default message database and of every pool file whose
// last change ("MTime"; missing or not a time stamp: the zero time) lies
// before a time limit are counted or deleted for good. Forum posts are
// purged in one pass (at most 10000 looked at when deleting); private
// messages in batches of at most 100 per call, each database committed and
// closed as soon as its step is done, so that a large purge is a series of
// short requests; the "more" flag tells the page to call again. Messages
// passed over are unloaded at once, so memory holds only the current
// database's batch.
//
// From a page the purges need an administrator (HServerException 10104),
// and deleting forum posts, like any purge of private messages, needs a
// POST request: any other method changes nothing and answers 0, so that a
// link cannot delete. Counting forum posts works on any method; the
// command line is never refused.
//
// Failures: HQorinException 14814 an unlisted category; HServerException
// 403 a failed commit of a message database.

#include <cstdint>

class HDWordArray;

inline constexpr int32_t kPrivatePurgeBatch = 100;
inline constexpr int32_t kForumPurgeBatch = 10000;

// Scope 0 every post, 1 the group box GID, 2 the category (or broadcast
// box, CID 0) CID; any other scope 0. Counting: the posts found old;
// deleting: the posts deleted.
int32_t PurgeOldForumPosts(int32_t scope, uint32_t gid, uint32_t cid, int32_t limit,
                           int32_t deleteFlag);
// The box's posts in activity order: counting stops at the first post that
// is not old; deleting takes the oldest again and again.
int32_t PurgeOldBoxPosts(uint32_t gid, uint32_t cid, int32_t limit, int32_t deleteFlag);
// Counting: 1 when any private message is old. Deleting: the number
// deleted by this call (at most 100), more set when old messages remain.
int32_t PurgeOldPrivateMessages(int32_t limit, int32_t deleteFlag, int32_t* more);
// One database (0 the default one, else the pool file's number): counting,
// 1 at its first old message; deleting, the messages deleted, collected
// while done stays within batch (batch below 1: no limit). IDs that fail
// are added to skip and passed over.
int32_t PurgeOldMessagesOfDatabase(int32_t done, int32_t batch, int32_t database, int32_t limit,
                                   int32_t deleteFlag, int32_t* more, HDWordArray& skip);
// 100 for private messages, 10000 for forum posts.
int32_t GetPurgeBatchLimit(int32_t isPrivate);
// Whether a pool file's messages are deleted through its set as found
// once per step (on by default) or each through a look-up of its own;
// tests compare the two.
void SetPurgeSetFoundOnceForTesting(bool on);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEPURGE_H_
