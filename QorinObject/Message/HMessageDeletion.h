#ifndef QORINOBJECT_MESSAGE_HMESSAGEDELETION_H_
#define QORINOBJECT_MESSAGE_HMESSAGEDELETION_H_

// The final removal of a private message (database "Message") or a forum
// post ("Forum") of the default store, with everything kept elsewhere on
// its behalf: the older attachment data files "Message"/<ID> or
// "Forum"/<ID> of its "Files" members and of follows with a "FileName",
// the cabinet files of its "FileIDs" and of its follows' "FileID" that lie
// in hidden folders (files in visible folders are the users' and stay), and
// for a message that asks for confirmation its reader status directory.
// Data files and status files go when the request commits. A private
// message is first recorded in the "DIDs" of its writer and recipients, so
// their personal folders drop their elements of it.

#include <cstdint>
#include <functional>

class HObject;
class HValue;

// 1 when the message was removed from its set, 0 when it is not there
// (nothing changes then). `noLogin` lets the cabinet remove attachments in
// a run without a login user; errors of the cabinet removal pass through.
int32_t DeleteMessageForGood(uint32_t messageID, int32_t isPrivate, bool noLogin);

// Walks what a message's removal lets go of, for this deletion and the
// database messages' one: each member of its "Files" (attachment, with the
// member's ID), each entry of its "FileIDs" (hiddenFile), then each follow
// of its "Follows", made walkable first (follow, then hiddenFile with the
// follow's "FileID" when that is not empty).
void WalkMessageFiles(HObject* message, const std::function<void(uint32_t)>& attachment,
                      const std::function<void(const HValue&)>& hiddenFile,
                      const std::function<void(HObject*)>& follow);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEDELETION_H_
