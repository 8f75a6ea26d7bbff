#ifndef QORINOBJECT_MESSAGE_HMESSAGEDRAFTS_H_
#define QORINOBJECT_MESSAGE_HMESSAGEDRAFTS_H_

// Putting aside a private message or forum post being written, with the
// form's request arguments ("BC" non-zero: a post): as the one saved item
// of the login user's message data ("Personal" > "Message" > "SaveData",
// overwritten by each save) or as a memo in one of his folders ("DataType"
// "Message"). Nothing is sent.
//
// Saved values: "BC", "Subject", "Data", "HtmlData", "Group" (a missing
// argument leaves the value unset); a post adds "GID", "CID" and
// "DisableFollow" (0 when "CanFollow" is a non-zero integer, else 1); a
// message adds "UseConfirm" (1 or 0) and the child "UIDs" ("Items": the
// integer "UID" arguments in order). "SaveData" also keeps "FileIDs" (the
// integer "File" arguments).
//
// Failures: HServerException 10102 without a login user, before anything
// is written; the memo's own errors pass through.

#include <cstdint>

class HCGIArgs;

// 1.
int32_t SaveMessageDraft(HCGIArgs& request);
// The object ID of the new memo element; "MemoFID" names its folder (a
// text naming no folder: the Unsent folder; empty: the Inbox).
uint32_t SaveMessageMemo(HCGIArgs& request);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEDRAFTS_H_
