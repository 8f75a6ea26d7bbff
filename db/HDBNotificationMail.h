#ifndef DB_HDBNOTIFICATIONMAIL_H_
#define DB_HDBNOTIFICATIONMAIL_H_

// The announcement of a finished record operation: the matching
// notification conditions of the database (HDBNotificationCondition.h) give
// one internal alert per condition to the users it names (alert files of
// application "Library", written at commit) and, with mail enabled, one
// notification mail per condition to its receivers through the configured
// SMTP server (text by HDBNotificationMailWriter.h, private headers by
// HMailHeaderCreator.h). The alerts are queued before any mail is tried;
// a mail failure is written to the system log ("CustomApp",
// "MailNotifyError") and never stops the operation.
//
// Every notifier first commits and closes the database's own file
// (CloseDatabaseByID), so that it reads the finished operation, and reads
// it through a read view (HDBReadView) that it closes again when done, so
// that the next change of the request reaches a writable file; pointers
// into the file taken before the call are invalid after it.
//
// Alert lines (from 0): 0 source mark (empty), 1 "Library", 2 empty,
// 3 database ID, 4 record number text ("0" for many records), 5-7 creator
// ID, name and time, 8-10 modifier ID, name and time, 11 empty, 12 data,
// 13-14 "0", 15 empty; extra lines 16 "ts.<request time>", 17 condition
// type, 18 comment ID (comment conditions only).

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HString.h"

class HDBNotificationCondition;
class HDBNotificationMailWriter;
class HInternalAlertData;
class HObject;
class HStringList;
class HValue;

using HDBConditionList = std::vector<HDBNotificationCondition*>;

// --- Entry points (after the operation's own work). --------------------------
void NotifyRecordAdded(uint32_t did, int32_t number, bool workerAssigned, uint32_t commentID);
void NotifyRecordModified(uint32_t did, int32_t number, const std::vector<uint32_t>& changedFIDs,
                          bool workerAssigned, uint32_t commentID);
void NotifyRecordDeleted(uint32_t did, int32_t number, uint32_t creatorID,
                         const char* creatorName, const HValue& createTime, uint32_t workerID);
void NotifyRecordsDeletedAll(uint32_t did);
void NotifyRecordsReplaced(uint32_t did, uint32_t fid, const char* fromText, const char* toText,
                           int32_t count, int32_t setValueMode);
void NotifyReLookup(uint32_t did, uint32_t relationID);
void NotifyCSVImported(uint32_t did, int32_t count);
void NotifyRecordsCopied(uint32_t did, uint32_t sourceDID, int32_t count);
void NotifyMailImported(uint32_t did, int32_t count);
// alertsOnly: no mail (a comment was deleted).
void NotifyRecordComment(uint32_t did, int32_t number, uint32_t commentID, bool alertsOnly);

// --- Steps. -------------------------------------------------------------------
// Appends the valid conditions matching operation `kind` to alertList and,
// with mail on, to mailList. False (nothing appended) for a kind above 10,
// kinds 0 and 1 without a record, or no conditions. HServerException 501
// for a missing database.
bool CollectNotificationConditions(HDBConditionList& mailList, HDBConditionList& alertList,
                                   int32_t kind, uint32_t did, HObject* record,
                                   const std::vector<uint32_t>& changedFIDs);
// "AvailableLibraryMail" of the mail configuration not 0 (empty is on) and
// the inner's "Notification" "Exec" not empty.
bool IsNotificationMailEnabled(HObject* inner);
// Alerts of kind 12 (operations on many records) for the conditions' users.
void WriteBulkAlerts(uint32_t did, const HDBConditionList& alertList, int32_t subKind);
// Lines 1, 3-7, 16 and 17 of a record alert.
void InitRecordAlert(HInternalAlertData& alert, uint32_t did, HObject* record, int32_t type);
// The comment text for an alert line: CR LF, CR and LF as blanks, cut to
// 128 bytes without splitting a character.
void FlattenAlertComment(const char* text, HString& out);

// The mails of one condition: one to all plain receivers, one to each
// smart-phone receiver (with the writer's target user). sentAddresses is
// kept across the conditions of one operation.
void SendConditionMails(uint32_t did, int32_t number, uint32_t creatorID, uint32_t workerID,
                        HDBNotificationCondition* condition, HDBNotificationMailWriter& writer,
                        int32_t kind, std::set<std::string>& sentAddresses);
// One mail through the configured server; failures are logged, not raised.
void SendNotificationMail(uint32_t did, const HStringList& addresses, const char* subject,
                          const char* body, const char* url, const char* uniqueID);
// "<ProductID>-did-number-condition-kind", or without the number when it
// is 0.
void MakeNotifyUniqueID(HString& out, uint32_t did, int32_t number, uint32_t conditionID,
                        int32_t kind);
// The installation's product ID: the system object's "ProductID", else
// [Server] "ProductID" of "qorin.ini"; empty when neither is set.
HString GetNotifyProductID();
// 0 logged in, 1121 network unavailable, 13893 login refused.
int32_t PopBeforeSmtpLogin(const char* user, const char* password, const char* host,
                           int32_t port, int32_t encryption, int32_t apop);
// The system-log line of a failed mail (codes 0-10); detail may be null.
void LogMailNotifyError(uint32_t did, int32_t code, const char* detail);

// The root's "MailNotifyURL": "NotifyURL" 1 and the trimmed text
// (HServerException 10204 when blank); Clear sets 0 and drops the text.
void SetMailNotifyURL(const char* text);
void ClearMailNotifyURL();

// What the mail code leaves to its surroundings: the wait before SMTP
// (whole seconds; tests record it instead of sleeping).
struct HDBNotifyMailServices {
    std::function<void(int32_t seconds)> sleep;
};
HDBNotifyMailServices& GetDBNotifyMailServices();

// Fills the notifier slots of the record editor, the removal of all
// records and the comment code. Runs at start-up.
void RegisterDBNotificationMail();

#endif  // DB_HDBNOTIFICATIONMAIL_H_
