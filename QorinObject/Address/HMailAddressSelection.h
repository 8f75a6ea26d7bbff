#ifndef QORINOBJECT_ADDRESS_HMAILADDRESSSELECTION_H_
#define QORINOBJECT_ADDRESS_HMAILADDRESSSELECTION_H_

// The address book's service to the mail forms: tracing a mail address back
// to a person card through the "Mails" map, and the To, Cc and Bcc lists of
// the mail being written ("AddressTo", "AddressCc", "AddressBcc" and the
// last pick "SelectAddress" in the login user's "MailDraft", each an
// "Items" list of display texts; a text is added only when the list holds
// no equal one).

#include <cstdint>

class HObject;
class HProperties;
class HValue;

// The object ID of the first person card under the address of the text
// (split by SplitMailAddress) that the login user may see: not a private
// card of another user, not in a book the user may not read. 0 when none.
uint32_t FindPersonByMail(const char* text);
// Adds the comma-separated pieces of the text, trimmed, to the value list;
// empty pieces and texts already there are left out. Cutting stops after
// 1,000,000 pieces or past position 1,000,000 (the rest is ignored).
void AddAddressesToList(HObject* list, const char* text);
// Adds each non-empty text's addresses to "AddressTo", "AddressCc" or
// "AddressBcc".
void AddDraftAddresses(const char* to, const char* cc, const char* bcc);
void ClearDraftAddresses();
// The picks of the request ("Persons", "SelectUsers", "SelectGroups", by
// decimal ID, in request order) as display texts into the list that
// "AddTo", "AddCc" or "AddBcc" names, and into the emptied "SelectAddress".
// A request naming no list is refused (HServerException 10201); a person
// card the login user may not see, or an ID that names nothing, is passed
// over.
void AddSelectedAddresses(HProperties& request);
// Removes the request's "MailTo", "MailCc" or "MailBcc" values from
// "AddressTo", "AddressCc" or "AddressBcc", as the run's arguments
// "RemoveTo", "RemoveCc" or "RemoveBcc" choose.
void RemoveSelectedAddresses(HProperties& request);
// out := the display text of a person, user or group: its "Name" as an
// RFC 5322 quoted string ('"' and '\' escaped, Shift_JIS-aware), then each
// comma-separated piece of its "Mail" in angle brackets, pieces joined by
// ", " (a piece already in brackets follows the name directly). Control
// bytes (CR, LF and the like) never reach the text.
void GetMailAddressText(HObject* target, HValue& out);

#endif  // QORINOBJECT_ADDRESS_HMAILADDRESSSELECTION_H_
