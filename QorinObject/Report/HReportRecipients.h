#ifndef QORINOBJECT_REPORT_HREPORTRECIPIENTS_H_
#define QORINOBJECT_REPORT_HREPORTRECIPIENTS_H_

// What readers do with an existing report: choose the users to be told,
// subscribe and leave, read it (the personal "Read" large record holds the
// time of each report's last reading, "Check" counts unread reads since the
// last purge of read notifications) and comment on it. Comments are
// "Object"s of the report's "Comments", newest first, with "UID", "User",
// "TimeStamp", "Contents", "Group" and "FileName" when a file is attached
// (its content: the report data file "Report/<comment ID>").
//
// Rights, for runs from a web request (the command line is never refused):
// changing recipients, subscribing and commenting need a user who may read
// the report (HQorinException 16702); deleting a comment its writer, the
// report's writer or a report manager (HServerException 10103).

#include <cstdint>

#include "VESKTools/HValue.h"

class HMultiPart;
class HObject;
class HProperties;

// The request's "Notify" entries that are users and not yet told join
// "Notify" and "Subscribes" and are notified. 501 for a missing report.
void AddReportRecipients(uint32_t reportID, HProperties& values);
// RemoveReportRecipient for each "Notify" entry. 501 for a missing report.
void RemoveReportRecipients(uint32_t reportID, HProperties& values);
// "Notify" := the request's entries: the new ones are notified, the rest
// are dropped. 1 when the login user can still read the report, else 0.
int32_t SetReportRecipients(uint32_t reportID, HProperties& values);
// The login user joins / leaves "Subscribes". 501 for a missing report.
void SubscribeReport(uint32_t reportID);
void UnsubscribeReport(uint32_t reportID);
// 1 when the report exists and "Subscribes" holds the user.
// IsReportSubscriber and IsReportNoticeOnly are what the notice history asks
// of the reports; handing them to it is filled by the notice-history code,
// which has no registration point for them yet.
int32_t IsReportSubscriber(uint32_t reportID, uint32_t userID);
// The report exists and its "Readable" is not empty.
bool CanReadReport(uint32_t reportID);
// Records the login user's reading; HQorinException 16702 for a report the
// user may not read (nothing is recorded then).
void MarkReportRead(uint32_t reportID);
// 1 when the login user's only news of the report is its notification: a
// subscriber who read it before being notified again, with no change by
// others since that reading.
int32_t IsReportNoticeOnly(uint32_t reportID);
// Nothing for empty contents without a "File" part. 501 for a missing
// report, 201 when the file cannot be queued.
void AddReportComment(uint32_t reportID, const HValue& contents, const char* group,
                      HMultiPart* parts);
// The "File" part (when there is one) becomes the comment's file.
void StoreCommentFile(HObject* comment, HMultiPart* parts);
void DeleteCommentFile(HObject* comment);
// Deletes the comment and rewinds the report's last-activity stamps and
// each subscriber's notice time. 501 for a missing report.
void DeleteReportComment(uint32_t reportID, uint32_t commentID);

#endif  // QORINOBJECT_REPORT_HREPORTRECIPIENTS_H_
