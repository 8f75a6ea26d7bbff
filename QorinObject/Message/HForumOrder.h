#ifndef QORINOBJECT_MESSAGE_HFORUMORDER_H_
#define QORINOBJECT_MESSAGE_HFORUMORDER_H_

// The orders of forum posts. On the forum root: "Update" (kind 4,
// "DWordRelation", back link "Top", keyed by the update index; the last
// index given out is the root's "UpdateIndex", at most 2147483647) and
// "PublicWhatsNew" (kind 4, "TimeStampRelation", back link "TopWhatsNew",
// keyed by the time of the post's latest activity). On every box:
// "Messages" (back link "BoxMessages", keyed by the time the post was filed
// there) and "WhatsNew" (back link "BoxWhatsNew", latest activity). A post
// is in one box and at most once in each list: its old link is removed
// before it is filed again. A box's "Access" with "DenyRead" not 0 hides
// its posts from the forum-wide paging and neighbours.
//
// Failures are HServerException: 101 a full update index or a refused add,
// 501 a post without box or a box without "WhatsNew", 10102 nobody logged
// in where a reader is needed, 10104 moves from a page by somebody who is
// not an administrator; HQorinException 14814 from GetForumBox.

#include <cstdint>

class HObject;
class HValue;

HObject* GetForumUpdateRelation();
// Stamps "TimeStamp" and "Version" and files the post under the next
// update index.
void RaiseForumPost(HObject* post);
// Files the post in the box's "Messages" under key (back link
// "BoxMessages"), making the box's "WhatsNew" when missing: AddToWhatsNew
// then files it there. 101 when it cannot be filed.
void FileIntoBox(HObject* box, const HValue& key, HObject* post);
// Files the post in its box's "WhatsNew" under key and, unless boxOnly, in
// the forum's "PublicWhatsNew".
void AddToWhatsNew(HObject* post, const HValue& key, int32_t boxOnly);
// Counts the readable posts of "PublicWhatsNew" up to one past the page
// (start, rows) and answers the starts of the previous and next pages (-1:
// none). checkAccess skips hidden boxes and, from a login user, categories
// he may not read; vanishedOnly counts only posts of deleted groups and
// unlisted categories. 0 when "PublicWhatsNew" is not a map.
int32_t GetPublicWhatsNewPage(int32_t start, int32_t rows, int32_t* previous, int32_t* next,
                              int32_t checkAccess, int32_t vanishedOnly);
// The readable posts next to the post in "PublicWhatsNew" (-1: none); with
// skip nothing is done (0).
int32_t GetPublicWhatsNewNeighbours(uint32_t postID, int32_t* previous, int32_t* next,
                                    int32_t skip);
// Files the post in another box under its "MTime", moving its attachments
// kept in hidden folders into the new box's folder.
int32_t MoveForumPost(uint32_t postID, uint32_t gid, uint32_t cid, int32_t skipAccessCheck);
// MoveForumPost for each ID in order; 0 at the first failure.
int32_t MoveForumPosts(uint32_t gid, uint32_t cid, const uint32_t* postIDs, int32_t count);

#endif  // QORINOBJECT_MESSAGE_HFORUMORDER_H_
