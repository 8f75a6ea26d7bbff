#ifndef QORINOBJECT_PERSONALTOOLS_HPERSONALDRAFTS_H_
#define QORINOBJECT_PERSONALTOOLS_HPERSONALDRAFTS_H_

// Three small stores of the login user's personal data (Personal, which
// must exist: HServerException 501 otherwise; everything below it is made
// on first use):
//
// Personal > "Draft" ("Object", GetPersonalDraft) — the draft workspace:
//   "Files"    ("List") draft file entries ("Object": "FileName",
//              "TimeStamp", "Size"); an entry's bytes are the data file
//              Personal/<user ID>/<entry ID>. Entries are never deleted
//              here: one without "FileName", or stamped more than a day
//              before the request time, is handed out again.
//   "Message"  ("Object") with the value lists "UIDs" and "FileIDs".
//   "IDs", "CSVItems" ("Items") values a page keeps between requests.
// Personal > "Marks" ("Object") — one "List" per mark kind (child named by
//   the kind text) of entries ("Object": "DataID", "SubID", "Supl",
//   "Version").
// Personal > "Assistant" ("Object") — notices ("Object": "Subject", "URL",
//   "MessageId", "CategoryId", "Category", "Extract", "TimeStamp",
//   "Expire") in "Messages" ("UniqueStringMap" by "MessageId") and the
//   relation "WhatsNew" (kind 4, "TimeStampRelation", back link
//   "Assistant", by "TimeStamp").

#include <cstdint>

class HCGIArgs;
class HFileItem;
class HObject;
class HStringList;
class HValue;

// A draft file entry stamped at or after the request time minus this many
// seconds is in use.
constexpr int32_t kDraftFileKeepSeconds = 86400;
// An assistant notice without "Expire" expires this long after the request.
constexpr int32_t kAssistantExpireSeconds = 2678400;

// The first entry of Draft > "Files" without "FileName", or whose
// "TimeStamp" is not a time stamp within the last day (its "FileName" and
// "TimeStamp" are then removed, other values stay); else a new entry at the
// end of the list.
HObject* AllocateDraftFileEntry();

// Makes an uploaded part a draft file: unless noLimit, the part may not be
// larger than the mail send limit (kind "Mail", no ASCII case) or the
// cabinet's attached-file limit (any other kind, or none); a limit of 0
// limits nothing. The entry gets "FileName" and "TimeStamp"; the upload
// becomes its data file when the run commits (HServerException 201 at once
// when an existing file there cannot be written). The entry's ID, or 0
// (nothing stored) when the part is too large.
uint32_t AddDraftUpload(HFileItem* part, bool noLimit, const char* kind);

// A draft file copied from an existing data file (word, id1, id2) when the
// run commits; the entry's ID. Only data the login user may read is
// copied: his own personal tree ("Personal", his user ID) or a document of
// a project he may read ("Project"); any other source is HServerException
// 501 before anything changes.
uint32_t AddDraftFileCopy(const char* fileName, const char* word, int32_t id1, int32_t id2);

// Draft > "Message" with its "UIDs" and "FileIDs".
HObject* GetDraftMessage();
// Replaces Draft > "IDs" by the IDs (integers, in order); the count, 0
// (list emptied) for no array or a count below 1.
int32_t SetDraftIDs(const uint32_t* ids, int32_t count);
// Replaces Draft > "CSVItems": a text of digits only becomes an integer
// ("007" is 7), any other text (also the empty one) stays a text.
void SetDraftCSVItems(const HStringList& texts);

HObject* GetPersonalMarks();
// The first entry of the kind's list whose "DataID" is dataID and, for a
// subID other than 0, whose "SubID" is subID; null when none (or for an
// empty kind).
HObject* FindMark(const char* kind, uint32_t dataID, uint32_t subID);
// The ID of the entry FindMark finds, else of a new entry at the list's
// end ("Version" the request time). HServerException 501 for an empty kind.
uint32_t AddMark(const char* kind, uint32_t dataID, uint32_t subID, const HValue& supplement);
// Removes (deletes) the entry FindMark finds: the list's answer, 0 when
// there is none.
int32_t RemoveMark(const char* kind, uint32_t dataID, uint32_t subID);
// Removes Personal > "Marks" with every list; the removal's answer.
int32_t RemoveAllMarks();

// Adds or renews (same "MessageId": same object, new time, values
// overwritten) an assistant notice from the arguments "MessageId",
// "Subject", "URL", "CategoryId", "Category", "Extract", "TimeStamp" and
// "Expire" (the last two only as time stamps: else the request time, and
// the request time plus 31 days). A "URL" whose scheme is not an allowed
// one is not stored. Answers 1.
int32_t AddAssistantMessage(HCGIArgs& args);

#endif  // QORINOBJECT_PERSONALTOOLS_HPERSONALDRAFTS_H_
