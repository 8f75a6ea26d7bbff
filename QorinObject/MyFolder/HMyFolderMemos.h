#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERMEMOS_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERMEMOS_H_

// Memos, attachments and the per-user storage limit of the personal
// folders. A memo is an element of type "Memo" ("Subject", "Data",
// "HtmlData"; "FileIDs" the cabinet files attached; "TotalSize" and its
// time "UTime"), also listed in the cabinet's "Memos", most recently changed
// last. Attachments are the user's draft files ("Personal" > "Draft" >
// "Files", content Personal/<user ID>/<draft ID>) made cabinet files of his
// hidden cabinet folder "Personal"/<user ID>, whose "TotalSize" is his
// usage. Personal cabinet values: "FTime" (that folder's size changed),
// "UTime" and "MemoTotalSize" (the usage as last summed). "Config" >
// "MyFolder" > "UserLimit": MiB per user, 0 (no limit) to 1024.
//
// Failures: HServerException 10204 empty subject, 101 a memo into Root,
// 501 a missing folder, element or draft file (or a non-memo), 10201 a
// limit outside 0 to 1024, 10104 a limit set from a page by somebody who
// is not an administrator; HQorinException 14601 over the user limit, 14906
// a draft file over the attachment limit (both before anything is
// attached).

#include <cstdint>

class HCGIArgs;
class HDWordArray;
class HObject;

// Bytes per MiB of "UserLimit".
constexpr int64_t kUserLimitUnit = 1048576;
constexpr int32_t kUserLimitMax = 1024;

uint32_t AddMemo(const char* subject, const char* data, const char* htmlData, uint32_t folderID);
// "Subject", "Data", "HtmlData" of the arguments, then the "File" drafts.
uint32_t AddMemoFromArgs(HCGIArgs& args, uint32_t folderID);
// The result of re-keying the memo in its folder's "WhatsNew".
int32_t ModifyMemo(uint32_t memoID, const char* subject, const char* data, const char* htmlData);
bool ModifyMemoFromArgs(uint32_t memoID, HCGIArgs& args);
// Drops removed cabinet files from the element's "FileIDs", then makes the
// draft files named by the "File" arguments cabinet files of the login
// user's hidden folder (made with full rights for him alone when missing)
// and appends their IDs.
void AttachDraftFilesToElement(HObject* element, HCGIArgs& args);
int64_t GetMemoTotalSize(uint32_t memoID);
bool IsMemoSizeStale(uint32_t memoID);
bool IsUserMemoSizeStale();
// userID 0: the login user.
int64_t GetUserMemoTotalSize(uint32_t userID);
HObject* GetMyFolderConfig();
void SetUserLimitFromArgs(HCGIArgs& args);
int64_t GetUserLimitBytes();
// limitBytes below 1: the configured limit; no limit answers false.
bool IsUserOverLimit(uint32_t userID, int64_t limitBytes);
// A draft file larger than the limit (a limit below 1: false).
bool HasDraftFileOverLimit(const HDWordArray& fileIDs, int64_t limitBytes);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERMEMOS_H_
