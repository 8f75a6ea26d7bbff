#ifndef QORINOBJECT_REPORT_HREPORTDRAFTS_H_
#define QORINOBJECT_REPORT_HREPORTDRAFTS_H_

// The login user's report drafts. Under the personal report object
// (GetPersonalReportRoot):
//   "Draft"          ("Report") the working draft
//   "DraftReports"   ("TreeSet") the saved drafts
//   relation "DraftEventMap" (kind 4, "DWordRelation", back link "Report")
//                    saved drafts keyed by their schedule event's ID
// A draft holds the report's values ("Subject", "Partner", "SetDate",
// "SetTime", "EndTime", "Group", "CGID", "Private"), "Modify" (int 1 once
// the notify list was chosen by hand), "EID"/"Date" (the schedule event and
// occurrence it came from), "NoEvent", "rDID" (the saved draft it was
// loaded from), the value lists "Companies", "Members", "Notify", the files
// list "Files" ("TimeStamp", "FileName", "Size") and the form items' values
// as record items. A draft file's content is the login user's personal data
// file "Personal/<user ID>/<entry ID>"; every file change is queued in the
// run's file actions and happens at commit.
//
// Card IDs that come from a request (InitDraftReport, AddDraftCompany,
// SetDraftFromInput) only name cards whose book lets the login user read.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HMultiPart;
class HObject;
class HProperties;

// The working draft, created empty when missing.
HObject* GetDraftReport();
// Queues the deletion of the draft's files and empties it (the lists, the
// values and every record item).
void ResetReportContents(HObject* draft);
void ResetDraftReport();
// A new draft: the card (0: none) in "Companies" with its users to notify,
// the login user as the only member, today's date and the enabled form
// items' defaults.
void InitDraftReport(uint32_t cardID);
// The draft for changing a report: its contents with copies of its files.
// A missing report gives InitDraftReport(0). A report the login user may
// not read raises HServerException 10103.
void InitDraftFromReport(uint32_t reportID, bool allItems);
// The request's values into the working draft. Uploaded parts are named by
// the form item ID in decimal. HServerException 101 (personal file
// directory), 201 (file creation).
void SetDraftFromInput(const char* subject, const char* partner, const HDate& date,
                       const HTime& start, const HTime& end, HProperties& values,
                       HMultiPart& parts);
// Checks the working draft; the first failure raises HServerException 10204
// (a required value is missing), 10401 (date) or 10404 (times).
void ValidateDraftReport(bool membersRequired);
// "Notify" := the request's "Notify" values; "Modify" := 1.
void SetDraftNotify(HProperties& values);
void AddDraftCompany(const HValue& cardID);
void RemoveDraftCompany(uint32_t cardID);
// Adds the card's users to the notify list, except the login user.
void AddCompanyUsersToNotify(HObject* notifyList, HObject* card);
// Whether one of the listed cards exists and lists the user.
bool IsUserOfCompanies(uint32_t userID, HObject* cardIDs);
// Copies a draft's contents into another; the files are copied (flag) or
// moved. HServerException 501 unless both are records.
void CopyReportContents(HObject* source, HObject* target, bool copyFiles);

HObject* GetSavedDrafts();
HObject* FindSavedDraft(uint32_t draftID);
// The relation "DraftEventMap" of the personal report object.
HObject* GetDraftEventMap();
// Turns the working draft into a saved draft; its ID. HServerException 501
// for a working draft loaded to be written back, 101 when it cannot be
// filed; HQorinException 16720 (event gone), 16722 (event has a report).
uint32_t SaveDraftReport();
// Writes the working draft back into the saved draft it was loaded from
// and empties it. HServerException 501 for another or a missing draft.
void UpdateSavedDraft(uint32_t draftID);
// The saved draft into the working draft (files copied); with keepLink the
// working draft remembers it in "rDID". HServerException 501 when missing.
void LoadSavedDraft(uint32_t draftID, bool keepLink);
// Nothing for an ID without a saved draft.
void DeleteSavedDraft(uint32_t draftID);

#endif  // QORINOBJECT_REPORT_HREPORTDRAFTS_H_
