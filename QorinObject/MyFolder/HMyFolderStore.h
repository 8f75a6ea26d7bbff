#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERSTORE_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERSTORE_H_

// The personal cabinet: the stored layout of the login user's personal
// folders and the accessors through which every personal-folder operation
// and the mail, message, notification and personal-tools code reach it.
// Everything lives in the login user's personal database (the system
// object's child "Personal", which must exist); changes are written when
// the request commits. Children and relations come into being on first use.
//
// "Personal" > "Cabinet" ("Object"):
//   children   "Folders" ("List", every "MyFolder"), "Elements"
//              ("MyFolderMap", every element keyed by "CTime"), "Subscribe"
//              ("Items"), "Filters" ("List"), "SpamFilter" ("Object")
//   relations  "Inbox", "Sent", "Unsent", "Trash", "Root" (kind 0, back link
//              "Cabinet", "MyFolder"); "Memos" (kind 2, back link "Memos",
//              "Relation"); "UnconfirmedMessages" (kind 4, back link "cab",
//              "TimeStampRelation", keyed by "MTime")
//   values     "UseTrash", "Dusts", "CleanTrashTime", "FTime", "UTime",
//              "MemoTotalSize"
// A folder: "Name", "Memo", "Version", "UnreadCount"; relations "Parent",
// "Folders" (the tree), "Elements" / "WhatsNew" (kind 4, back links
// "Folder" / "WFolder", keyed by "CTime" / "MTime"), "Deletes" (Trash only,
// back link "DFolder", keyed by the time the element went to the trash),
// "Filters" (kind 2, back link "Folder").
//
// An element is any stored target of "Elements" with an "ElementType"
// ("Mail", "SentMail", "Message", "Memo"; compared without case). The
// look-ups of an element by ID answer only such members: an ID that names a
// folder, a filter or any other personal object is not an element.
//
// Failures are HServerException: 501 a required object, folder or element
// is missing; 502 creating one failed.

#include <cstdint>

class HMyFolder;
class HObject;
class HTarget;
class HValue;

// Names of the stored layout shared by every personal-folder operation.
namespace myfolder_names {
inline constexpr const char* kCabinet = "Cabinet";
inline constexpr const char* kFolders = "Folders";
inline constexpr const char* kElements = "Elements";
inline constexpr const char* kSubscribe = "Subscribe";
inline constexpr const char* kFilters = "Filters";
inline constexpr const char* kSpamFilter = "SpamFilter";
inline constexpr const char* kUnsent = "Unsent";
inline constexpr const char* kInbox = "Inbox";
inline constexpr const char* kSent = "Sent";
inline constexpr const char* kTrash = "Trash";
inline constexpr const char* kRoot = "Root";
inline constexpr const char* kMemos = "Memos";
inline constexpr const char* kUnconfirmedMessages = "UnconfirmedMessages";
inline constexpr const char* kWhatsNew = "WhatsNew";
inline constexpr const char* kDeletes = "Deletes";
// Back links of the elements.
inline constexpr const char* kFolderLink = "Folder";
inline constexpr const char* kWhatsNewLink = "WFolder";
inline constexpr const char* kDeletesLink = "DFolder";
inline constexpr const char* kUnconfirmedLink = "cab";
// Classes.
inline constexpr const char* kMyFolderClass = "MyFolder";
inline constexpr const char* kMyFolderMapClass = "MyFolderMap";
inline constexpr const char* kMyFolderRelationClass = "MyFolderRelation";
inline constexpr const char* kElementClass = "MyFolderElement";
// Element types.
inline constexpr const char* kMail = "Mail";
inline constexpr const char* kSentMail = "SentMail";
inline constexpr const char* kMessage = "Message";
inline constexpr const char* kMemo = "Memo";
}  // namespace myfolder_names

// --- The cabinet and its folders. -----------------------------------------
HTarget* GetPersonalCabinet();
HObject* GetMyFolderList();
// The member of "Folders" with that ID as a target; 501 when missing.
HTarget* GetMyFolderByID(uint32_t id);
// The member of a given list with that ID as a target; 501 when missing.
HTarget* GetFolderInList(HObject* list, uint32_t id);
// The member of "Folders" with that ID, or null.
HTarget* FindMyFolder(uint32_t id);
// The cabinet's system folder of that relation name, made once (a new
// "MyFolder" in "Folders", linked with back link "Cabinet"). An owned child
// that holds the name (left by earlier builds) gives way to the folder.
HTarget* GetSystemFolder(const char* name);
HTarget* GetInboxFolder();
HTarget* GetSentFolder();
HTarget* GetUnsentFolder();
HTarget* GetTrashFolder();
HTarget* GetRootFolder();

// --- Elements. ---------------------------------------------------------------
HObject* GetMyFolderMap();
// The object of that ID in the database that holds anchor, or null.
HObject* LoadObjectByID(HObject* anchor, uint32_t id);
// LoadObjectByID as a target; 501 when missing or not a target.
HTarget* GetTargetByID(HObject* anchor, uint32_t id);
// The element of that ID (a member of "Elements"), or null.
HTarget* FindMyFolderElement(uint32_t id);
// The element of that ID; 501 when there is no such element.
HTarget* GetMyFolderElementByID(uint32_t id);
// True when object is a target with an "ElementType" filed in "Elements"
// under its "CTime".
bool IsMyFolderElement(HObject* object);
// A new element of className (null: "MyFolderElement") in the map's
// database with "ElementType", "CTime" and "MTime", filed in the map under
// ctime (a time stamp); filed in no folder. Given a folder's "Elements"
// (such as the unsent mails), the element is made in the cabinet's
// "Elements" and filed in that folder. 502 when it cannot be made or
// filed.
HTarget* NewMyFolderElement(HObject* map, const char* elementType, const HValue& ctime,
                            const HValue& mtime, const char* className = nullptr);

// The request time as a time-stamp value: what a change made by this
// request stores as its "CTime", "MTime" or "UTime".
HValue RequestTimeValue();

// --- A folder's element relations. --------------------------------------------
// "Elements" (back link "Folder", by "CTime") and "WhatsNew" (back link
// "WFolder", by "MTime"), made when missing.
HObject* GetFolderElements(HObject* folder);
HObject* GetFolderWhatsNew(HObject* folder);
HObject* GetFolderElementsByID(uint32_t id);
HObject* GetFolderWhatsNewByID(uint32_t id);
HObject* GetInboxElements();
HObject* GetInboxWhatsNew();
HObject* GetSentFolderElements();
HObject* GetSentFolderWhatsNew();
HObject* GetTrashElements();
HObject* GetTrashWhatsNew();
// Trash's "Deletes" (back link "DFolder").
HObject* GetTrashDeletes();
// The mails not sent yet: the Unsent folder's "Elements" (that folder made
// when missing).
HObject* GetUnsentMailMap();
// The cabinet's memo list "Memos".
HObject* GetMemoRelation();

// --- Folder tests. ---------------------------------------------------------------
// The element's folder (its "Folder" back link), or null.
HTarget* GetElementFolder(HObject* element);
// The ID of the folder of the element of that ID (0 when unfiled); 501
// when there is no such element.
uint32_t GetElementFolderID(uint32_t elementID);
bool IsTrashFolder(uint32_t id);
bool IsRootFolder(HObject* folder);
// Also true for 0.
bool IsRootFolderID(uint32_t id);
// A folder without "Name" (a system folder).
bool IsUnnamedFolder(HObject* folder);
// Also true for 0; 501 for an ID that is no folder.
bool IsUnnamedFolderID(uint32_t id);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERSTORE_H_
