#ifndef QORINOBJECT_SCHEDULE_HPHONEMEMOS_H_
#define QORINOBJECT_SCHEDULE_HPHONEMEMOS_H_

// Phone memos: notes one user takes for another, kept in the recipient's
// per-user calendar object (Calendar / "Users" / <user ID>): the list
// "Memos" (class "List") of memo objects ("Whom", "Request", "Tel", "Memo",
// "Writer", "UID", "CTime", "Read"), the count "UnreadMemos" and the
// forwarding settings "MemoForward", "MemoForwardType" ("Other" forwards to
// "MemoForwardAddress"). The Calendar root's "PrivateMemoUIDs" (class
// "Items") lists the users whose memos only their writers and the recipient
// see. A new memo is forwarded by mail through the system's SMTP settings
// when the administrator allows it, else through the recipient's own
// account.

#include <cstdint>

#include "VESKTools/HItems.h"

class HObject;

// Stores a memo for the recipient from the page's arguments ("Whom",
// "Request", "Tel", "Memo", "Writer", "MemoDate", the template value
// "MemoTime", and the mail's labels "Title", "TitleNone", "TitleWhom",
// "TitleTime", "TitleTel", "TitleMemo", "TitleWriter"), raises
// "UnreadMemos" (0 past the largest integer) and forwards it when the
// recipient asked for that; a failed forward is dropped. "UID" is the login
// user (on the command line, without one, the argument "LID"). Answers the
// memo's object ID. HServerException 10102 for a page without a login.
uint32_t AddPhoneMemo(uint32_t recipientID, HProperties& args);

// Stores the login user's forwarding settings; answers his per-user
// calendar object's ID. HServerException 10102 without a login user, 10401
// for an address that is not one bare address.
uint32_t SetMemoForward(int32_t forward, const char* type, const char* address);

// "None", "Unread" or "Read" for the user's memos as the login user may see
// them: of a private memo user's memos, another viewer counts only those he
// wrote.
const char* GetMemoState(uint32_t userID);

// 1 when the user is in "PrivateMemoUIDs", else 0 (also without the list).
int32_t IsPrivateMemoUser(uint32_t userID);

// Replaces "PrivateMemoUIDs" with the integer request arguments "UID", in
// order. An administrator's task: HServerException 10104 for anyone else
// in a page (the command line is never refused).
void SetPrivateMemoUsers();

// Sends one memo mail to `to` through the system route (system SMTP
// settings) or the recipient's own account; nothing when no server is
// found. Always 1; the sender's exceptions pass.
int32_t SendMemoMail(HObject* user, const char* sender, const char* to, const char* subject,
                     const char* body, bool systemRoute);

#endif  // QORINOBJECT_SCHEDULE_HPHONEMEMOS_H_
