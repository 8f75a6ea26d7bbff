#ifndef QORINOBJECT_MAIL_HMAILCOMPOSE_H_
#define QORINOBJECT_MAIL_HMAILCOMPOSE_H_

// The state of a mail being written, kept between the compose requests in
// the login user's Personal > "Mail": "SaveData" (the form for a later
// return), "PreviewData" (what the preview page shows), "Draft" (a
// suspended mail), each an "Object" with the form values and a "FileIDs"
// list of draft file IDs, and "ForwardFileIDs" (the draft files copied out
// of a forwarded mail). A mail can also be kept as a mail-type memo of a
// personal folder. Draft files are the entries of Personal > "Draft" >
// "Files" (HPersonalDrafts.h) with their bytes in the data file
// Personal/<user ID>/<entry ID>.
//
// Every operation acts for the login user: HServerException 10102 when
// nobody is logged in.

#include <cstdint>

class HCGIArgs;
class HObject;

// Clears "SaveData", then copies "To", "CC", "BCC", "Subject", "Data",
// "Signature", "SignatureID", "SigID", "References", "InReplyTo",
// "MailIconOID", "MailIconType", "MessageDBID", "MessageMID",
// "MessageEID" (absent ones stay empty) and replaces its "FileIDs" by the
// "File" IDs. 1.
int32_t SaveMailInput(HCGIArgs& args);
// The same for "PreviewData" with "To", "CC", "BCC", "Subject", "Data",
// "Signature", "SigID", "References", "InReplyTo", "MailIconOID",
// "MailIconType" and "FileIDs", without clearing first. 1.
int32_t SavePreviewData(HCGIArgs& args);
// Copies "To", "CC", "BCC", "Subject", "Data", "SignatureID", "Signature",
// "FromSusp", "MailIconOID", "MailIconType", "References", "TDID" into
// "Draft", and "MID" only when "FromSusp" is not 0.
void SaveMailDraft(HCGIArgs& args);
// Keeps the mail as a memo of "DataType" "Mail": a new memo in the folder
// "MemoFID" names (Unsent when it names none) for elementID 0, else that
// element, which must be such a memo (HServerException 501), stamped now,
// given the request's draft files and re-keyed in its folder's "WhatsNew".
// "Data" is wrapped as the personal settings ask. The element's ID.
uint32_t SaveMailToFolder(HCGIArgs& args, uint32_t elementID);
// Copies the attachments of the login user's mail element (a stored
// "Mail") into new draft files listed in "ForwardFileIDs", leaving out the
// text body (a first text/plain part, and text/html as the first part or
// as the html half of a text/plain alternative) and parts without bytes.
// The list, or null when the element is no mail.
HObject* CopyForwardFiles(uint32_t elementID);
// A draft file of the bytes; its entry's ID, 0 for no bytes, a length
// below 1, a user other than the login user, or a file that cannot be
// written.
uint32_t StoreDraftFile(uint32_t userID, const void* bytes, int32_t length, const char* fileName);
// The size of the login user's data file Personal/<user>/<object> (or
// Personal/<user> for object 0). HServerException 10302 when it cannot be
// read, and for any other user's data.
int64_t GetPersonalFileSize(uint32_t userID, uint32_t objectID);

#endif  // QORINOBJECT_MAIL_HMAILCOMPOSE_H_
