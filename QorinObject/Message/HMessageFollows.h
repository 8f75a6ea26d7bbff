#ifndef QORINOBJECT_MESSAGE_HMESSAGEFOLLOWS_H_
#define QORINOBJECT_MESSAGE_HMESSAGEFOLLOWS_H_

// Follow-up posts ("follows") under a private message or a forum post: an
// "Object" in the message's "Follows" set (newest first) with "Data",
// "HtmlData", "URL" (stored as given; pages show it only through their URL
// scheme check), "CTime", "UID", "Creator", "Group" and, for an attached
// cabinet file, "FileID". The newest follow decides the message's modifier
// stamps; for a private message "LastFollowIDs" ("Record") keeps each
// user's newest follow.
//
// Failures: HServerException 501 a missing message, 101 a private message
// without "UIDs", 10103 a box that denies writing or a forum follow removed
// by somebody who neither wrote it nor the post and is no administrator;
// HQorinException 14804 a follow with neither text nor file; the message
// access checks raise their own codes. Nothing here commits.

#include <cstdint>

class HMultiPart;
class HProperties;

// The object ID of the new follow; 0 when the post refuses follows or the
// login user may not write to the message.
uint32_t AddFollow(uint32_t messageID, HProperties& request, HMultiPart& uploads,
                   int32_t isPrivate);
// 1 when the follow was removed, else 0. noLogin is passed to the cabinet.
int32_t DeleteFollow(uint32_t messageID, uint32_t followID, int32_t isPrivate, bool noLogin);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEFOLLOWS_H_
