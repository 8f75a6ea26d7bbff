#ifndef QORINOBJECT_MESSAGE_HFORUMSUBSCRIPTIONS_H_
#define QORINOBJECT_MESSAGE_HFORUMSUBSCRIPTIONS_H_

// Which forum posts a user follows, his read marks, the access of the forum
// boxes and the deletion of a category.
//
// A user follows the posts of his groups' forums and of the categories he
// may read; beyond those he subscribes to further group forums and
// categories, and he switches single posts off. The login user's personal
// forum data ("Personal" > "Forum", "Object") keeps:
//   "SubscribeGroups", "SubscribeCategories"  ("Items": integer IDs in the
//                                             order added, repeats kept)
//   "Unsubscribe"  ("LargeRecord": post ID to 1, posts switched off)
//   "Read"         ("LargeRecord": post ID to the request time of the
//                  user's last reading or change)
// Writers make the children when missing; readers never create anything.
//
// A box's attachment folder (the hidden cabinet folder "Forum" of the box's
// object ID) follows the box's access: whoever may read the box may read
// its files (right 10); a right of 0 stays 0, so a closed box keeps its
// files closed.
//
// Failures: HQorinException 14814 a missing or unlisted category;
// HServerException 10104 access and category changes from a page by
// somebody who is not an administrator, 501 without personal data for the
// writing operations.

#include <cstdint>

class HObject;
class HProperties;
class HValue;

void SubscribeGroup(const HValue& gid);
void SubscribeCategory(const HValue& cid);
// Removes every item equal to the ID.
void UnsubscribeGroup(const HValue& gid);
void UnsubscribeCategory(const HValue& cid);
// Empties the list, then appends each ID in order.
void SetSubscribedGroups(const uint32_t* gids, int32_t count);
void SetSubscribedCategories(const uint32_t* cids, int32_t count);
void UnsubscribeForumPost(uint32_t postID);
void ResubscribeForumPost(uint32_t postID);
// 1 when the user (the login user, whose personal forum data is read)
// follows the post of that box (GID, CID), else 0; 0 also when users or
// personal data are missing.
int32_t IsForumPostSubscribed(uint32_t postID, uint32_t gid, uint32_t cid, uint32_t userID);
// The same question as the notice history asks it.
bool IsForumMessageSubscribed(uint32_t messageID, uint32_t gid, uint32_t cid, uint32_t userID);
// The post's "Read" item := the request time.
void MarkForumPostRead(uint32_t postID);
// The "Read" record, made when missing.
HObject* GetForumReadMarks();
// The box's access from the request, and its attachment folder's (when it
// has one) derived from it. 1.
int32_t SetGroupForumAccess(uint32_t gid, HProperties& request);
// SetGroupForumAccess for CID 0, else the same on the listed category.
int32_t SetForumAccess(uint32_t gid, uint32_t cid, HProperties& request);
// Empties the category's members and takes it off the list; its posts and
// the category itself stay. 1.
int32_t DeleteForumCategory(uint32_t cid);

#endif  // QORINOBJECT_MESSAGE_HFORUMSUBSCRIPTIONS_H_
