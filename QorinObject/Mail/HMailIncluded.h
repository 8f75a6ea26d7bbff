#ifndef QORINOBJECT_MAIL_HMAILINCLUDED_H_
#define QORINOBJECT_MAIL_HMAILINCLUDED_H_

// Operations that fill and empty the compose state from stored mails:
// messages attached to a received mail taken as mails of their own
// (Personal > "Draft" > "IncludedMails", each "Mail" with its raw text in
// the data file Personal/<user ID>/<mail ID>), a schedule file attached as
// a draft file (Personal > "Draft" > "Files", where the send road takes its
// files from), the removal of a stored mail's attachments to free space,
// and a calendar attachment read into the schedule.
//
// Every operation acts for the login user and on his own mails only.

#include <cstdint>

struct MimePart;
class HMail;
class HVCalendarReader;
struct HVCalendarRecord;

// The draft subject of a forwarded schedule and the schedule file's name.
constexpr const char* kScheduleForwardSubject = "\x83\x58\x83\x50\x83\x57\x83\x85\x81\x5b\x83\x8b\x82\xcc\x93\x5d\x91\x97";
constexpr const char* kScheduleFileName = "schedule.vcs";

// Loads the message of the mail's leaf part `partNumber` (0-based, of MIME
// type "message/rfc822", ASCII case ignored) into `record`: its decoded
// body, else its raw text after the part's header. False when the mail has
// no such part or the load fails.
bool LoadAttachedMessage(MimePart* record, HMail* mail, int32_t partNumber);

// A new "Mail" in Personal > "Draft" > "IncludedMails" made from the
// message attached as part `partNumber` of the login user's received mail
// `elementID`, its raw text written at once. Null when the element is
// missing, a sent mail or no received mail, or when the part holds no
// message. HServerException 502 when the list, object, directory or file
// cannot be made; 101 when the new object is no mail.
HMail* IncludeAttachedMail(uint32_t elementID, int32_t partNumber);

// Empties "IncludedMails": the members' data files are deleted when the run
// commits. Nothing without the draft object or the list.
void ClearIncludedMails();

// Empties Personal > "Draft" > "Files"; the data files of the entries are
// deleted when the run commits. Files are deleted only for the login
// user's own ID (another ID would name another user's files).
void ClearDraftFiles(uint32_t userID);

// Replaces the draft files by one file "schedule.vcs" holding `text` and
// sets Personal > "Mail" > "Draft" "Subject" to the forward subject. False
// when the file cannot be stored (or `userID` is not the login user).
bool AttachScheduleFile(const char* text, uint32_t userID);

// The text as a reusable draft file "schedule.vcs"; the entry's ID, 0 when
// nothing was stored.
uint32_t StoreScheduleDraftFile(const char* text, uint32_t userID);

// Removes the attachments of the login user's mail element: a received
// "Mail" keeps only names of its attachments ("Files") and its body text,
// its raw file is deleted at commit and the received total lowered; a sent
// mail loses the kept copies of its files and their sizes. False when
// there is no such element. HServerException 501 for an element that is
// neither a sent mail nor an object of class "Mail".
bool RemoveAttachments(uint32_t elementID);

// Reads the calendar part `partNumber` of the login user's received mail
// into `target` through the reader. HServerException 10102 without a login,
// 501 when the element is no "Mail" or the part is no "text/calendar".
bool ImportScheduleFromMailPart(uint32_t elementID, int32_t partNumber, HVCalendarReader& reader,
                                HVCalendarRecord& target);

#endif  // QORINOBJECT_MAIL_HMAILINCLUDED_H_
