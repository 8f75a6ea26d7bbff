#ifndef QORINOBJECT_REPORT_HREPORTSTORE_H_
#define QORINOBJECT_REPORT_HREPORTSTORE_H_

// The report store's accessors, the report users and the notification
// primitives every distributing report operation uses. Everything is
// created on first access except by FindReportUser and FindReport.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"

// The "Report" database's root (the system object's child "Report");
// HServerException 501 when it is missing.
HObject* GetReportStore();
// Store > "Reports" ("TreeSet").
HObject* GetReports();
// The store's relation "Calendar" ("ReportDateRelation", back link
// "Calendar").
HObject* GetReportCalendar();
// Store > "Form" ("Object") and its "Items" ("List").
HObject* GetReportForm();
HObject* GetReportFormItems();
// The report-user object of the user in store > "Users" ("DWordMap"); made
// with "UID" and "Name" when missing; HServerException 501 for an ID that
// names no user.
HObject* GetReportUser(uint32_t userID);
// The same without making anything; null when there is no entry.
HObject* FindReportUser(uint32_t userID);
// The login user's personal "Report" object; HServerException 501 without a
// login user.
HObject* GetPersonalReportRoot();
// "Personal/<login user ID>", the module path of the login user's draft
// files; the directory is made when missing (HServerException 101 when it
// cannot be).
HString GetPersonalFilePath();
// The report of that ID in "Reports", or null.
// FindReport and GetPersonalReportRoot are what the notice history asks of
// the reports; handing them to it is filled by the notice-history code,
// which has no registration point for them yet.
HObject* FindReport(uint32_t reportID);

// Puts the report ID at the head of the user's "Notified" (once) with the
// request time in "NTS"; nothing for the login user.
void AddReportNotification(uint32_t userID, uint32_t reportID);
// Drops the report ID from the user's "Notified" and "NTS".
void RemoveReportNotification(uint32_t userID, uint32_t reportID);
// Drops the report from the user's "Received" list.
void RemoveReceivedReport(uint32_t userID, uint32_t reportID);
// Puts the report at the head of the user's "Received" list (removed first
// when it is already there).
void MoveReportToReceivedHead(uint32_t userID, HObject* report);
// Puts the report at the head of the writer's "Sent" list.
void AddSentReport(uint32_t userID, HObject* report);
// Drops the user from the report's "Notify"; on a private report a user who
// is no longer a reader also loses the subscription, the notification and
// the received entry. HServerException 501 for a missing report.
void RemoveReportRecipient(uint32_t reportID, uint32_t userID);
// Drops the login user's notifications of reports read at or after the
// notification; sets the personal "Check" to 0.
void PurgeReadNotifications();

#endif  // QORINOBJECT_REPORT_HREPORTSTORE_H_
