#ifndef QORINOBJECT_MESSAGE_HFORUMPOSTCHANGES_H_
#define QORINOBJECT_MESSAGE_HFORUMPOSTCHANGES_H_

// Changing a forum post: its writer, or an administrator, replaces the
// subject and texts (a missing argument removes the value), attaches
// uploads or draft files ("File") to the box's attachment folder and
// removes attachments ("DeleteFiles": members of the older "Files" child,
// "DeleteFileIDs": cabinet files the post lists in its "FileIDs"). The
// change counts as new activity: modifier and contents stamps, the forum's
// update order, the head of the what's-new lists and the changer's read
// mark all take the request time. The forum root's "CanModify" holding
// integer 0 switches changes off for everybody.
//
// Failures: HQorinException 14824 changes switched off, 14814 a post in no
// box or an unlisted category, 14823 neither the writer nor an
// administrator (or a box that denies creation to a non-administrator),
// 14906 a draft file over the folder's limit; HServerException 10102 no
// login, 501 a missing post or draft. Every check that needs no change
// runs first; nothing here commits.

#include <cstdint>

class HMultiPart;
class HProperties;

// The post ID it was given.
uint32_t ModifyForumPost(HProperties& request, HMultiPart& uploads, uint32_t postID);

#endif  // QORINOBJECT_MESSAGE_HFORUMPOSTCHANGES_H_
