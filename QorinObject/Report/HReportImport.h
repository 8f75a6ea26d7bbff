#ifndef QORINOBJECT_REPORT_HREPORTIMPORT_H_
#define QORINOBJECT_REPORT_HREPORTIMPORT_H_

// Reports imported from records of text fields, one report per record. A
// record takes the road of a report written by hand: it fills the login
// user's working draft, the draft is validated and CreateReport makes the
// report; companies and members are attached afterwards as the record
// names them, also when they match no card or user.
//
// Columns, in order: subject; writer (a user name); group; time of writing
// ("Y/M/D h:m[:s]"); companies ("key/name" pieces joined by ';'); partner
// (only while the form's "Partner" is not disabled); members (user names
// joined by ';'); date ("Y/M/D"); start and end time (only while the form's
// "Time" is not disabled); one column per form item that is no "File"
// item; the private mark; the users to notify (names joined by ';').

#include <cstdint>

class HProperties;
class HStringList;
class HValue;

// Imports one record. Answers 0 when the report was made, -1 for flag 0,
// 16712 when a company key names no card, 10204 when no member is given,
// and 10103 on a web request when the login user is no report manager and
// the writer is not the login user himself (nothing is touched then).
// Failures of validation and creation are raised (10204, 10401, 10404, ...).
int32_t ImportReportRecord(const HStringList& fields, int32_t flag);

// Appends {"CID", "Name"} to the report's "Companies" and links the card
// (when there is one) to the report under its date. HServerException 10204
// for an empty name, 501 for a missing report, 10401 for a report date that
// is no date.
void AddReportCompany(uint32_t reportID, uint32_t cardID, const HValue& name);
// Appends {"UID", "Name"} to the report's "Members"; the member is not
// subscribed. HServerException 10204 for an empty name, 501 for a missing
// report.
void AddReportMember(uint32_t reportID, uint32_t userID, const HValue& name);

#endif  // QORINOBJECT_REPORT_HREPORTIMPORT_H_
