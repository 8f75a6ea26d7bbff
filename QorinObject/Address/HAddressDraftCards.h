#ifndef QORINOBJECT_ADDRESS_HADDRESSDRAFTCARDS_H_
#define QORINOBJECT_ADDRESS_HADDRESSDRAFTCARDS_H_

// Storing the login user's card drafts (HAddressDrafts.h) as new cards, with
// the field steps of the company and person forms, so a draft passes the
// checks a form would pass. Every draft, and the company draft when the
// person needs a new company, is checked before any card is created.

#include <cstdint>

class HObject;
class HProperties;

// A person card from the person draft in book bookID (15120 / 15122 for a
// missing or write-denied book; 15123 for a private draft and a book).
// Without noCompany the person is linked to the draft's "CompanyID", or to
// a company made from the company draft when there is none; a company of
// another book is first copied into this one. Both drafts are cleared.
// Answers the new card's object ID.
uint32_t CreatePersonFromDraft(uint32_t bookID, HProperties& request, int32_t noCompany);
// A company card from the company draft: numbered when the draft's "Sign"
// is empty and signs are not typed, else the draft's sign (15102 when
// taken). The draft is cleared; answers the card.
HObject* CreateCompanyFromDraft(uint32_t bookID, HProperties& request);
// A copy of a stored company in the book, with a new number as its sign and
// copies of the source's attached files; answers the copy.
HObject* CopyCompanyIntoBook(uint32_t bookID, HObject* source, HProperties& request);

#endif  // QORINOBJECT_ADDRESS_HADDRESSDRAFTCARDS_H_
