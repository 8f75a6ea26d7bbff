#ifndef QORINOBJECT_ADDRESS_HADDRESSREPORTLINKS_H_
#define QORINOBJECT_ADDRESS_HADDRESSREPORTLINKS_H_

// The reports filed under a company card. A company card of the company
// card set (GetAddressCards) keeps them in "Reports", an HAddressDateList
// (created when missing) of link objects ("Object") with
//   "RID"      integer  the report's object ID
//   "SetDate"  date     the date the report is listed under
// newest first; among equal dates the last added comes first. A report may
// be linked more than once. The projects and reports module calls these.

#include <cstdint>

struct HDate;
class HObject;

// Links the report to the company card under the date and answers what the
// list's sorted insertion answers (1 when inserted), or 0 when no company
// card has the ID. A date that is unset, has a month outside 1-12 or is
// otherwise invalid raises HServerException 10401 before the card is
// looked up.
int32_t AddAddressReportLink(uint32_t cardID, const HDate& date, uint32_t reportID);
// Removes the first link of the report in list order (the newest) and
// answers what the removal answers; 0 when the card or the link is missing.
int32_t RemoveAddressReportLink(uint32_t cardID, uint32_t reportID);
// The first link of the report in list order, or null.
HObject* FindAddressReportLink(uint32_t cardID, uint32_t reportID);

#endif  // QORINOBJECT_ADDRESS_HADDRESSREPORTLINKS_H_
