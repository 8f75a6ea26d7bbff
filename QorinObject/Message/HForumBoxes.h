#ifndef QORINOBJECT_MESSAGE_HFORUMBOXES_H_
#define QORINOBJECT_MESSAGE_HFORUMBOXES_H_

// Forum boxes: every forum post is filed in one box, found by (GID, CID):
// GID not 0 a group box, else CID not 0 a category, both 0 the broadcast
// box. Children of the forum root owned here:
//   "Groups"        "DWordMap" by GID: group boxes ("Object", value "GID")
//   "Categories"    "MessageCategoryMap" by the category's own object ID:
//                   every category ever made, listed or not
//   "CategoryList"  relation (kind 2, back link "CategoryList",
//                   "Relation"): the categories offered, in creation order
//   "BroadCast"     the broadcast box ("Object")
// A category ("Object"): "CID", "Name", "Members" and "Groups" ("Items"),
// relation "Users" (kind 3, back name "Categories") mirroring the user
// members' forum entries' relation "Categories", and the record stamps. A
// category out of "CategoryList" is unlisted: its posts stay, but it counts
// as missing for GetForumBox and GetForumCategory.
//
// Failures: HQorinException 14805 CID 0, 14814 a missing or unlisted
// category; HServerException 10204 an empty name, 101 the system's
// "Groups" unusable, 10104 category changes from a page by somebody who is
// not an administrator, 501/502 from the object paths.

#include <cstdint>

class HObject;
class HProperties;

// The box of a post target: a group box or the broadcast box is created
// when missing; a category must exist and be listed (14814).
HObject* GetForumBox(uint32_t gid, uint32_t cid);
// The existing box, never created (unlisted categories too); null when
// there is none.
HObject* FindForumBox(uint32_t gid, uint32_t cid);
// The listed category (14805 for CID 0, 14814 otherwise).
HObject* GetForumCategory(uint32_t cid);
// The root's "CategoryList", null when the forum has none yet.
HObject* GetForumCategoryList();
bool IsForumCategoryListed(uint32_t cid);
// A new listed category; its members are the integer "UID" arguments.
HObject* CreateForumCategory(const char* name, HProperties& request);
// Renames the category to the "Name" argument and refills its members;
// nothing is changed when a check fails.
void ModifyForumCategory(uint32_t cid, HProperties& request);
// Refills "Members", "Groups" and "Users" from the integer "UID"
// arguments: 0 (everyone) goes to the head of "Members" and "Groups";
// other IDs are appended to "Members", and to "Groups" when the system
// knows them as groups; any other ID is taken as a user, whose forum entry
// (made when missing) is linked.
void SetCategoryMembers(HObject* category, HProperties& request);
// True when the category is listed and names everyone, one of the user's
// groups, or the user himself.
bool CanUserReadCategory(uint32_t cid, uint32_t userID);
// True when a box whose group or category is gone still holds posts.
bool HasOrphanedForumPosts();
// True when the system's "Groups" collection holds that ID (0 never).
bool IsExistingGroup(uint32_t gid);

#endif  // QORINOBJECT_MESSAGE_HFORUMBOXES_H_
