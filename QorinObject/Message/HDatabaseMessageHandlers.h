#ifndef QORINOBJECT_MESSAGE_HDATABASEMESSAGEHANDLERS_H_
#define QORINOBJECT_MESSAGE_HDATABASEMESSAGEHANDLERS_H_

// The message module's handlers of its own notices (HDatabaseMessageNotices.h).
// When the notifications module imports the login user's "Message" alerts,
// each one reaches the handler of its kind, which files, updates, marks or
// deletes the login user's elements of the pool message from the values the
// notice carries, without opening the message's data file (the "add" and
// "out" handlers look at the message only for its read marks and take-out
// time).
//
// Values read from the alert file: line 4 the DBID and line 5 the message
// ID (decimal digits only; a DBID outside 1..DatabaseMax or a message ID 0
// makes the handler pass the alert over without error and without any
// element), 3 the database type, 6/7 the sender, 8 the creation time (the
// key of the elements), 9/10/11 the author and the change time, 12 the
// subject, 13 the summary, 14 the file count; extra lines: "Receivers",
// the confirmation flag ("1"), the receivers count (below 1 counts as 1),
// the contents change time (empty: 0).
//
// Every handler answers 1 for a record that is not an internal alert. A key
// under which the user has no element yet simply finds none. Failures:
// HServerException 101 an element that cannot be re-filed in its folder's
// "WhatsNew"; errors of filing pass through.

#include <cstdint>

class HAlertData;
class HObject;
class HProperties;
class HValue;
struct AlertHandlerRow;

// Names the row "Message" and fills its create, modify, delete and add
// slots; answers the module name, null for a null row.
const char* InitMessageAlertHandlers(AlertHandlerRow* row);

int32_t OnMessageCreateAlert(HAlertData* record);
int32_t OnMessageModifyAlert(HAlertData* record);
// 0 when the alert was applied (its elements deleted), 1 otherwise.
int32_t OnMessageDeleteAlert(HAlertData* record);
// "out" (any case) goes to OnMessageOutAlert, anything else to
// OnMessageReturnAlert; 1 for a null record.
int32_t OnMessageAddAlert(HAlertData* record);
int32_t OnMessageReturnAlert(HAlertData* record);
int32_t OnMessageOutAlert(HAlertData* record);

// Receivers (when given) and count (when not 0) always; when the change
// time is set and differs from the element's "MTime": "AlertData" (when
// given), "MTime", "Modifier" (when given), "MID" (when not 0), the element
// re-filed in its folder's "WhatsNew" under the change time, its unconfirmed
// entry moved (confirmation on), "FileCount". 1 when the time moved.
int32_t UpdateMessageElementFromAlert(HObject* element, const char* alertData,
                                      const HValue& changeTime, const char* modifier,
                                      uint32_t modifierID, const char* receivers, bool confirm,
                                      int32_t receiversCount, int32_t fileCount);
// 1 when the login user's received element was found and marked read.
int32_t MarkDatabaseMessageElementRead(int32_t dbid, uint32_t messageID, const HValue& key);

#endif  // QORINOBJECT_MESSAGE_HDATABASEMESSAGEHANDLERS_H_
