#ifndef QORINOBJECT_NOTIFY_HALERTWRITERS_H_
#define QORINOBJECT_NOTIFY_HALERTWRITERS_H_

// The writers of alert files: the one way an act of one user becomes a
// pending notice for others. Each builds a file's name and text and queues
// one file item (HAlertManager.h) for all recipients; the files are written
// into "vesk5/data/notify/<user ID>/" of the installation directory when the
// data system commits. A user listed twice gets one file. Each writer
// answers 1 when the file was queued, 0 (nothing queued) when a condition
// fails; a recipient's directory that cannot be made raises HQorinException
// 14004 from the queue.
//
// Files are Shift_JIS text, one field per line, each line ended by LF, no
// header or trailer; text fields are written as given, numbers as "%d".
// A CR or LF inside a text field would shift every later line (and let the
// text forge them), so each is written as a space and a NUL is dropped.
//
// Internal alert file "<code>-<application>-<key>-<OID>.msg", or
// "<code>-<application>-<OID>.msg" when the database key's text is empty:
//   1 action word        2 application       3 database type (value text)
//   4 database key (value text)              5 OID text
//   6 creator ID         7 creator           8 creation time
//   9 modifier ID       10 modifier         11 modification time
//  12 subject           13 data             14 file count
//  15 delay             16 URL              17.. the record's lines
// "notify_add" file "NA-<application>-<unique ID>.msg": "notify_add",
// unique ID, application, type, delay, subject, data, creator, time, URL.
// "notify_del" file "ND-<application>-<unique ID>.msg": "notify_del",
// unique ID, application, time.
// In the names, \ / : * ? " | < > and control bytes of the application,
// key, OID and unique ID become "-" (never the second byte of a double-byte
// character).

#include <cstdint>

#include "VESKTools/HString.h"

class HAlertData;
class HDWordArray;

// Kinds 0-13 of internal alert files, with their file-name codes:
// "c", "m", "d", "a" (messages), "ee", "em", "ex", "ed", "et" (schedule),
// "ra", "rm", "rd", "rb", "rf" (database application).
inline constexpr int32_t kAlertKindCount = 14;

// The file-name code and the action word (line 1) of a kind, the sub-kind
// choosing among the words of kinds 1, 3, 5 and 12. False for a kind
// outside 0-13.
bool GetAlertKindWords(int32_t kind, int32_t subKind, const char** code, const char** action);

// An internal alert file from an internal record (GetKind 1); the record's
// lines become lines 17 and on. 0 when the record is null or not internal,
// its OID text or application is empty, there are no recipients, or the
// kind is outside 0-13.
int32_t WriteAlertFile(int32_t kind, int32_t subKind, HAlertData* alert, const HDWordArray& users);

// A "notify_add" file from a kind-3 record or a "notify_del" file from a
// kind-4 record. 0 when the unique ID or application is empty, there are
// no recipients, the record is of another kind, or (kind 3) its URL is
// empty.
int32_t WriteExternalAlertFile(HAlertData* alert, const HDWordArray& users);

// A "notify_add" file from loose values; 0 when the unique ID, the
// application or the URL is null, or there are no recipients.
int32_t WriteNotifyAddFile(const char* uniqueID, const char* application, int32_t type,
                           int32_t delay, const char* subject, const char* data,
                           const char* creator, const int32_t& time, const char* url,
                           const HDWordArray& users);

// A "notify_del" file; 0 when the unique ID or the application is null, or
// there are no recipients.
int32_t WriteNotifyDeleteFile(const char* uniqueID, const char* application, const int32_t& time,
                              const HDWordArray& users);

// The name part as it appears in file names: the nine characters and the
// control bytes replaced by "-", Shift_JIS aware.
HString MakeAlertNamePart(const char* text);

#endif  // QORINOBJECT_NOTIFY_HALERTWRITERS_H_
