#ifndef QORINOBJECT_MESSAGE_HMESSAGESENDING_H_
#define QORINOBJECT_MESSAGE_HMESSAGESENDING_H_

// Writing a new item from a request: a private message from the login user
// to a list of users, or a post to a forum box. A message is listed in its
// "UIDs" (recipients in the order given, repeats kept), "Names" (recipient
// ID to his "Name" when sent) and each recipient's "RIDs" (head); the
// writer's copy is a Message element of his personal cabinet, filed in his
// Sent folder under the message's "CTime". A post is filed in its box's
// "Messages" and "WhatsNew", the forum's "PublicWhatsNew" (all keyed by
// the request time) and "Update" order, and at the head of the writer's
// forum entry's "Sent" (kind 2, back link "User").
//
// Attachment files get their rights from the module, never from the
// request: the writer 100 and, for a message, each recipient 10.
//
// Failures: HServerException 10102 nobody logged in, 10103 a box that
// refuses new posts, a GID that names no group or (from a page) a
// category the writer may not read, 101 the writer's copy cannot be filed;
// HQorinException 14801 none of the recipients exists, 14814 a missing or
// unlisted category; the attachment errors of HMessageContents.h. Nothing
// here commits; every check that needs no stored change comes first.

#include <cstdint>

class HMultiPart;
class HProperties;

uint32_t SendMessage(HProperties& request, HMultiPart& uploads, const uint32_t* recipients,
                     int32_t count);
uint32_t PostForumMessage(HProperties& request, HMultiPart& uploads, uint32_t gid, uint32_t cid);

#endif  // QORINOBJECT_MESSAGE_HMESSAGESENDING_H_
