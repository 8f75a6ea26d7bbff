#ifndef QORINOBJECT_MAIL_HMAILSEND_H_
#define QORINOBJECT_MAIL_HMAILSEND_H_

// The send road of the e-mail module: a compose form's values become one
// SMTP message, sent through the mail library, and a "SentMail" copy of it
// (with copies of its attachments) is filed in the login user's "Sent"
// folder. Also the sender's From text and vCard, the wrapping of body text,
// the keeping of attachment copies and the mail icon of an element.

#include <cstdint>

#include "QorinObject/Mail/HMailSession.h"
#include "VESKTools/HString.h"

class HCGIArgs;
class HObject;

// The mailer header text of every sent mail.
constexpr const char* kMailerText = "Brenla Tamvik 9.0";
// The largest "SendLimit" (KiB) that limits anything.
constexpr int32_t kMaxSendLimitKiB = 2097150;

// The login user's From text: "Title" <addr> with the personal "Title",
// else "Name" <addr> with the user's "Name", else the bare address; '<' and
// '>' are added only where missing, '"' and '\' in the display name are
// written as quoted pairs. HServerException 10102 without a login,
// HQorinException 14702 without an address, HServerException 10201 for a
// name or address holding CR, LF or NUL.
void BuildFromAddress(HString& out);

// The vCard 2.1 text of a user (name, reading, address) and the
// organisation record "Tamvik"; the writer's result. The second looks the
// user up by ID and answers 0 when there is none.
int32_t BuildUserVCard(HObject* user, HString& out);
int32_t BuildUserVCardByID(uint32_t userID, HString& out);

// Appends the text wrapped at `width` bytes. A double-byte Shift_JIS
// character is never cut in two: without `split` the line grows one byte
// past the width, with it the line ends before the character. A CR LF that
// follows a line of exactly the width is absorbed by the inserted break.
void WrapMailText(HString& out, const char* text, int32_t width, bool split);
// The body as the user's settings want it: wrapped at "MaxRows" (70 for 0)
// when "AutoNewLine" is 1, else unchanged.
void WrapBodyText(const char* text, HString& out);

// Keeps a copy of an attachment: a new entry ("TimeStamp", "FileName",
// "Size") in the list and the bytes in its data file
// "Personal/<user>/<entry>". False for a list without a collection, no
// bytes or a length below 1, or when the file cannot be written (the entry
// stays listed).
bool StoreAttachedFile(uint32_t userID, HObject* files, const void* bytes, int32_t length,
                       const char* fileName);

// Sets "MailIconType" on the login user's element of that ID, if any;
// nothing for a null type.
void SetElementMailIcon(uint32_t elementID, const char* type);

// Builds, sends and records one message; the "SentMail" element's ID. See
// the failure codes in the source.
uint32_t SendMailMessage(uint32_t userID, HObject* settings, const char* host, uint16_t port,
                         int32_t encryption, int64_t sendLimit, int32_t userLimit,
                         const char* from, const char* to, const char* cc, const char* bcc,
                         const char* subject, const char* body, const char* signature,
                         const char* references, uint32_t forwardID, const uint32_t* fileIDs,
                         int32_t fileCount, const char* vcard, const HSMTPAuthSettings& auth);

// The send handler: the compose form's values in `args`; with `detach` the
// run's transaction database is closed and its databases marked closed
// before the network exchange. The new "SentMail" element's ID.
uint32_t SendMail(HCGIArgs& args, bool detach);

#endif  // QORINOBJECT_MAIL_HMAILSEND_H_
