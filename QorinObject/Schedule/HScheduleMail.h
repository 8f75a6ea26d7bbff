#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEMAIL_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEMAIL_H_

// The schedule notification mail: each notified user's address (his own,
// his mobile one, or the one he forwards to), mails of at most 50 blind-copy
// recipients through the system's mail settings, and the user's own
// forwarding settings on his entry of Calendar / "Users":
// "NotifyForward" (integer), "NotifyForwardType" ("Other" sends to
// "NotifyForwardAddress"), "NotifyForwardAddress".

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;

// Most recipients of one mail; more addresses make more mails.
constexpr int32_t kScheduleMailBatch = 50;

// The address the user's schedule notices go to; empty when he gets none.
// HServerException 501 when a forwarding user has no user record.
HString GetScheduleNotifyAddress(uint32_t userID);

// Stores the login user's forwarding settings. HServerException 10102
// without a login user; 10401 for an address that is not one bare address.
void SetScheduleNotifyForward(int32_t forward, const char* type, const char* address);

// Mails the notice of `event` (a calendar wrapper of the occurrence) to the
// users, every recipient a blind copy. Mail type and flags as
// ComposeScheduleMail takes them. Answers 1 when every mail went out or
// schedule mails are switched off ("AvailableScheduleMail" 0); 0 when no
// user has an address, no server is set, the POP3 login or the network
// failed, or a mail failed (logged; a mail refused with 1115 does not stop
// the later ones, any other failure does). Exceptions of the address
// look-up, the text and the first settings read pass to the caller.
int32_t SendScheduleMail(const uint32_t* userIDs, int32_t count, HObject* event, int32_t mailType,
                         bool candidates, bool facilitiesPerCandidate);

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEMAIL_H_
