#ifndef QORINOBJECT_MAIL_HMAILHISTORY_H_
#define QORINOBJECT_MAIL_HMAILHISTORY_H_

// Mail histories: per address, the mails the login user exchanged with it.
// Personal > "Mail" > "Histories" maps the address text to a record
// ("Mail", "CTime", "MTime") whose relation "Elements" holds the mail
// elements, each with the back link "Histories". A history keeps the newest
// 100 mails.

#include <cstdint>

class HObject;

// Most elements one history keeps.
constexpr int32_t kMaxMailHistoryElements = 100;

// The login user's map of histories, made when missing.
HObject* GetMailHistories();
// The history of the address (null for an empty one). With create a missing
// one is made; without, one whose "Elements" is empty is removed and null
// answered, one without "Elements" is HServerException 501.
HObject* GetMailHistory(const char* address, bool create);
// The history record of that object ID in the login user's database, with
// the same rules as GetMailHistory without create; null when there is none.
HObject* GetMailHistoryByID(uint32_t oid);
// Links the element to the address's history (made when missing), drops
// the oldest elements beyond the limit, stamps "MTime"; 1, or 0 for an
// empty address or one holding CR, LF or NUL.
int32_t AddMailHistory(const char* address, HObject* element);
// A read received mail ("ElementType" "Mail") is linked to its "From", a
// sent mail ("SentMail") to every address of "To", "CC" and "BCC"; 1 when
// an address was linked.
int32_t AddMailHistories(HObject* element);

// Removes every history whose "Elements" is missing or empty.
void PurgeMailHistories();

// Still to come here, filled by the history list code: the sorted history
// list for templates (HMailHistoryList, GetMailHistoryList) and linking by
// my-folder element ID (AddMailHistoriesByID).

#endif  // QORINOBJECT_MAIL_HMAILHISTORY_H_
