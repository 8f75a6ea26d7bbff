#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERSPAM_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERSPAM_H_

// Spam filing. Before the ordinary filters a received mail passes the spam
// check: the system-wide header conditions that the e-mail module keeps,
// then the user's own spam filter (the personal cabinet's child
// "SpamFilter"), both filing into the spam filter's "Folder" (Trash when
// the filter was made while the trash was on). The spam filter uses the
// filter format of HMyFolderFilters.h with its flags stored as the texts
// "1" and "0", "Enabled" "1" and "MTime".
//
// A received mail element holds its headers as values named by the header;
// a header that may occur repeatedly ("Received" and the "Resent" headers)
// as a count under "<name>:Count" and the occurrences under "<name>:0",
// "<name>:1", ... Header names are matched without regard to ASCII case.
//
// Failures: HQorinException 14607 (more than GetMaxFilterConditions
// conditions); HServerException 501 (a missing element, or no usable spam
// folder when a mail is reported), 101 (a link that failed).

#include <cstdint>

class HCGIArgs;
class HObject;

// The personal spam filter, made on first use.
HObject* GetSpamFilter();
void SetSpamFilterFromArgs(HCGIArgs& args, uint32_t folderID);
// Replaces the conditions from the request (blank texts dropped, the rest
// numbered from 0); the personal filter is also enabled and linked to
// folderID. The system filter keeps no folder.
void SetSpamFilterConditions(HObject* filter, HCGIArgs& args, uint32_t folderID,
                             bool systemFilter);
// Adds "From CO <the element's sender address>" unless the filter has it.
HObject* AddSenderToSpamFilter(uint32_t elementID);
// Adds the sender and moves the mail into the spam folder. 1.
int32_t ReportElementAsSpam(uint32_t elementID);
// Files the mail into the spam folder when a system header condition or
// the personal spam filter matches it: 1 filed, 0 not (file it with
// FileElementByFilters then). systemConditions may be null.
int32_t FileMailBySpamFilter(HObject* element, HObject* systemConditions);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERSPAM_H_
