#ifndef QORINOBJECT_SCHEDULE_HCALENDAREVENT_H_
#define QORINOBJECT_SCHEDULE_HCALENDAREVENT_H_

// HCalendarEvent ("CalendarEvent"): the stored record of one schedule event
// (one-off, repeating, banner or temporary). It holds texts, flags, member
// lists and stamps as an HTarget; its dates, times and repeat rule live in
// the items of the calendar trees, which name it by its object ID. Owned by
// its database's object cache.
//
// Properties: "Event" (kind word), "Detail" (title text), "Memo", "Private",
// "Banner", "Temporary", "CompanyID", "Version" and the record stamps.
// Value lists (stored "Items"): "Users", "Facilities", "Partners",
// "Exception" (dates on which a repeating event does not occur).

#include "odb/HTarget.h"

class HCalendarEvent : public HTarget {
public:
    explicit HCalendarEvent(HDatabase* database) : HTarget(database) {}
    ~HCalendarEvent() override;

    // Computed names, answered in the shared result value:
    //   "Title"        "Event" ":" "Detail" (either alone when the other is
    //                  empty, "--" when both are), with "<" and ">" written
    //                  as "&lt;" and "&gt;"
    //   "LineMemo"     "Memo" on one line (CR LF, then CR and LF, to a space)
    //   "Shared"       "+" for more than one member (users and facilities)
    //   "MembersCount" users plus facilities; empty without "Users"
    //   "TempMark"     the Shift_JIS text of the temporary mark when
    //                  "Temporary" is not 0
    // Any other name: the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    // Number of members: entries of "Users" plus those of "Facilities";
    // -1 when the event has no "Users" list.
    int32_t CountMembers();
};

#endif  // QORINOBJECT_SCHEDULE_HCALENDAREVENT_H_
