#ifndef QORINOBJECT_NOTIFY_HNOTIFYMAILDATA_H_
#define QORINOBJECT_NOTIFY_HNOTIFYMAILDATA_H_

// The record of one external notification: what a sibling product's
// notification mail (or another sender) says about a notice for a user of
// this system. The mail reader fills it; the external notification store
// (HExternalNotify.h) and the database application's handler of its own
// notification mails read it. A plain value owned by its user.

#include <cstdint>

#include "VESKTools/HString.h"

struct NotifyMailData {
    HString AppName;
    HString AppVer;
    HString AppUniqueID;
    HString AppURL;
    HString Name;
    HString Subject;
    HString Abstract;
    // The date header text as received, and its time stamp (seconds).
    HString DateText;
    int32_t Date = 0;
    // When the notice arrived (given by whoever received it).
    int32_t ReceivedTime = 0;
    HString IconURL;
    // The mail's raw header block (folded lines joined), when the reader
    // has it: the notification digest is checked against it.
    HString Headers;
    bool hasHeaders = false;
    // Always 0 for mails.
    int32_t Delay = 0;
    // One flag per notification header field that was present.
    bool hasAppName = false;
    bool hasAppVer = false;
    bool hasAppUniqueID = false;
    bool hasAppURL = false;
    bool hasName = false;
    bool hasSubject = false;
    bool hasDate = false;
    bool hasAbstract = false;
    bool hasIconURL = false;
};

#endif  // QORINOBJECT_NOTIFY_HNOTIFYMAILDATA_H_
