#ifndef QORINOBJECT_REPORT_HREPORTOPERATIONS_H_
#define QORINOBJECT_REPORT_HREPORTOPERATIONS_H_

// Creating, changing and deleting reports. They act for the login user of
// the run and stamp with the request time. Creating or changing a report
// distributes it: the writer, the members and the users to be told become
// subscribers ("Subscribes", in that order), every subscriber but the
// acting user is notified, and the report goes to the head of each
// subscriber's received list. Draft files are moved (not copied) to the
// report's data files "Report/<entry ID>" when the run commits.
//
// Rights, checked for runs from a web request (the command line is never
// refused): changing a report or making it public or private needs a user
// who may read it, deleting one its writer or a report manager (refusals
// HServerException 10103), deleting all reports the administrator (10104),
// and a report for a schedule event an event the user may see (10103).

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HObject;

// The working draft as a report: for the draft's schedule event when it has
// one that still exists, else written by the login user now (read
// notifications are purged afterwards). The new report's ID.
uint32_t CreateReportFromDraft(bool isPrivate);
// The report of the event's occurrence on the date; a repeating event's
// occurrence becomes a one-off event first, which gets the report.
// HQorinException 16720 (no such event), 16722 (it has a report);
// HServerException 501 (the new report cannot be found).
uint32_t CreateReportForEvent(uint32_t eventID, const HDate& date, bool isPrivate);
// The working draft as a new report by the writer at the time. A draft
// date that is no valid date raises HServerException 10401 from the first
// company card link (the report has been added by then).
uint32_t CreateReport(uint32_t writerID, const char* writerName, const HValue& time,
                      bool isPrivate);
// Writes the working draft into the report; 1 when the login user can still
// read it, else 0. HServerException 501 for a missing report.
int32_t ModifyReport(uint32_t reportID);
// Before a report is removed: card links, notifications, data files and the
// schedule event's "ReportID" go.
void ReleaseReport(HObject* report);
// Nothing for an ID without a report.
void DeleteReport(uint32_t reportID);
void DeleteAllReports();
// HServerException 501 for a missing report.
void MakeReportPublic(uint32_t reportID);
// Nothing when already private; HQorinException 16703 when the login user
// would not read it.
void MakeReportPrivate(uint32_t reportID);
// IsReportReader of the login user; 0 for a missing report.
int32_t IsLoginUserReportReader(uint32_t reportID);
// True while the store's "Authorize" is empty; otherwise when its
// "Managers" list holds the login user.
bool IsReportManager();

#endif  // QORINOBJECT_REPORT_HREPORTOPERATIONS_H_
