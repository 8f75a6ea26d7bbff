#ifndef SYSTEM_HUSERADMIN_H_
#define SYSTEM_HUSERADMIN_H_

// Administration of the suite's users and groups over the main database's
// "Users" and "Groups" lists: adding, changing and deleting them, profiles,
// membership, the top group, the photo, group bookmarks, imported rows and
// the lookups by name. Free functions over the run's general system; both
// lists must exist (HServerException 501), and an object named by ID is
// found in its list (501 when missing). A refused relation or list change
// raises 101. Account changes are written to the system log (category
// "System"); no password or digest ever reaches the log.

#include <cstdint>

#include "VESKTools/HPtrList.h"

class HCGIArgs;
class HDWordArray;
class HFileItem;
class HObject;

// --- Users. ------------------------------------------------------------------

// A new "User" appended to the list.
HObject* NewUser(HObject* users);
// The new user's ID. Profile, account check (with checkAccount), photo, top
// group (0: none), groups in array order, stamps, then the "UserAdd" entry.
uint32_t AddUser(const char* name, const char* account, const char* yomi, const char* mail,
                 const char* url, const char* tel, const char* password, const char* confirmation,
                 uint32_t topGroupID, const uint32_t* groupIDs, int32_t count, bool checkAccount,
                 HFileItem* photo);
// The changed flag of SetUserProfile; "UserAccount" entry when the account
// text changed (case counts).
bool ModifyUser(uint32_t userID, const char* name, const char* account, const char* yomi,
                const char* mail, const char* url, const char* tel, const char* password,
                const char* confirmation, uint32_t topGroupID, const uint32_t* groupIDs,
                int32_t count, bool checkAccount, HFileItem* photo, bool removePhoto);
// Sets "Name", "Account", "Yomi", "Mail", "URL" (trimmed), "Tel", the
// password and "MailAccount" "Version"; true when anything changed.
// HQorinException 14005 (refused scheme, before any change), 10204 (blank
// name), 14003 (bad reading), 14201 (a new user without a password the rules
// demand); 10201 and 10203 of the password change pass through.
bool SetUserProfile(HObject* user, const char* name, const char* account, const char* yomi,
                    const char* mail, const char* url, const char* tel, const char* password,
                    const char* confirmation);
// With a photo: "ImageFile", "ImageFileVersion" and the data file "User" +
// ID queued (14002 for a name that is no image); without one and with
// remove: both removed and the data file's deletion queued. After either,
// the user's thumbnails go (HToolsException 3 when that fails).
void SetUserImage(HObject* user, HFileItem* photo, bool remove);
// HQorinException 14101 when another member of the list has the user's
// non-empty "Account".
void CheckAccountUnique(HObject* users, HObject* user);
// The user belongs afterwards exactly to the listed groups of "Groups".
void SetUserGroups(HObject* user, const uint32_t* groupIDs, int32_t count);
// A group of "Groups" (relation kind 1, back name "Tops") or one of the
// user's "MyGroups" (kind 0, back name "Top"); 0 only removes the top group.
void SetUserTopGroup(HObject* user, uint32_t groupID);
int32_t SetUserGroupsAndTop(uint32_t userID, uint32_t topGroupID, const uint32_t* groupIDs,
                            int32_t count);
// Whether the user was removed; its personal data goes first.
bool DeleteUser(uint32_t userID);
// Whether "Users" is empty afterwards.
bool DeleteAllUsers();
void SetNotifySmart(HObject* user, int32_t value);
int32_t GetNotifySmart(HObject* user);

// --- Groups. -----------------------------------------------------------------

// A new "Group" appended to the list with its member relation "Users".
HObject* NewGroup(HObject* groups);
uint32_t AddGroup(const char* name, const char* yomi, const char* mail, const char* url,
                  const char* tel, const char* fax);
int32_t ModifyGroup(uint32_t groupID, const char* name, const char* yomi, const char* mail,
                    const char* url, const char* tel, const char* fax);
// As SetUserProfile's checks: 14005 first, then 10204 and 14003.
void SetGroupProfile(HObject* group, const char* name, const char* yomi, const char* mail,
                     const char* url, const char* tel, const char* fax);
// Empties the group's "Users" and "Tops" and moves it to "Config" >
// "DeleteGroups"; the answer of that attach.
int32_t DeleteGroup(uint32_t groupID);
int32_t DeleteAllGroups();
// The group's members become exactly the users of the array, in order.
int32_t SetGroupMembers(uint32_t groupID, const uint32_t* userIDs, int32_t count);
// Only a member of the group may change its bookmarks (HServerException
// 10103).
uint32_t AddGroupBookmark(uint32_t groupID, HCGIArgs& args);
int32_t ModifyGroupBookmark(uint32_t groupID, uint32_t linkID, HCGIArgs& args);

// --- Imported rows and lookups. ----------------------------------------------

// Row: group ID, name, reading, mail, address, telephone, fax. Answers 0,
// 10204, 14003 or 14005 (nothing changed for a code).
int32_t ImportGroup(const HStringList& row);
// Row: user ID, user name, mail server ID, unused, mail address, account,
// password, SMTP name, SMTP password. A password beginning with "*" keeps
// the stored one.
void ImportUserMailAccount(const HStringList& row);
// The first user (group) whose "Name" equals the trimmed text, ASCII case
// ignored; 0 for none or an empty text.
uint32_t FindUserIDByName(const char* text);
uint32_t FindGroupByName(const char* text);
// The first user whose "Name" equals the text byte for byte.
uint32_t FindUserIDByExactName(const char* text);
// A user ID, or the members of a group ID, appended unless already there.
void AddUserOrGroupMembers(uint32_t id, HDWordArray& out);
// The distinct user IDs of the users and groups listed, in first order.
void ExpandUserAndGroupIDs(const HDWordArray& ids, HDWordArray& out);

#endif  // SYSTEM_HUSERADMIN_H_
