#ifndef QORINOBJECT_MESSAGE_HDATABASEMESSAGENOTICES_H_
#define QORINOBJECT_MESSAGE_HDATABASEMESSAGENOTICES_H_

// Notices of pool messages. A message kept in a data file of the message
// pool has no per-user lists; every event on it writes one internal alert
// file per user concerned (the notifications module's WriteAlertFile,
// written when the request commits), carrying what the user's element
// shows, so that the user's own request can file or update the element
// without opening the data file.
//
// Events (kind, sub-kind): 0 create; 1/1 follow, 1/0 modify; 2 delete; 3/2
// add (users coming back), 3/3 out (users taken out). File
// "<c|m|d|a>-Message-<DBID>-<message ID>.msg" in
// "vesk5/data/notify/<user ID>/". Lines 1-16: action, "Message",
// "Distributed", DBID, message ID, sender ID and name, creation time,
// author ID, name and change time, subject, summary (the reported text
// with its line breaks as spaces, cut after 128 bytes, 129 when a
// double-byte character starts at byte 128), the number of "FileIDs", 0 and
// an empty line; then "Receivers", "1"/"0" (the message asks for
// confirmation), the number of "UIDs", and "ContentsMTime" in seconds or an
// empty line.

#include <cstdint>

class HObject;
class HString;

inline constexpr int32_t kMessageNoticeCreate = 0;
inline constexpr int32_t kMessageNoticeModify = 1;
inline constexpr int32_t kMessageNoticeDelete = 2;
inline constexpr int32_t kMessageNoticeAdd = 3;
// Sub-kinds of kMessageNoticeModify and kMessageNoticeAdd.
inline constexpr int32_t kMessageNoticeFollow = 1;
inline constexpr int32_t kMessageNoticeReturn = 2;
inline constexpr int32_t kMessageNoticeOut = 3;

// Writes the notice of the event for the given users (count at least 1,
// in that order; only users the system knows), or else for the users the
// event concerns: the writer first when he is no recipient (every kind but
// create), for a deletion the users taken out, then the recipients
// (without the writer for an out notice), each only while the system knows
// him. Answers the writer's result (1 when files were queued, 0 when there
// was nobody to tell); 0 and nothing written for a kind outside 0-3.
// HServerException 101 when the message's "UIDs" is not a value list.
int32_t NotifyDatabaseMessage(int32_t kind, int32_t subKind, HObject* message,
                              const uint32_t* users, int32_t count);

// The summary line of a notice text: CR LF, and every other CR or LF, as
// one space; cut after 128 bytes without a mark (a double-byte character
// that starts at byte 128 kept whole).
HString MakeMessageNoticeSummary(const char* text);

#endif  // QORINOBJECT_MESSAGE_HDATABASEMESSAGENOTICES_H_
