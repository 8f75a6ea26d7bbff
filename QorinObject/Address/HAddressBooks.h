#ifndef QORINOBJECT_ADDRESS_HADDRESSBOOKS_H_
#define QORINOBJECT_ADDRESS_HADDRESSBOOKS_H_

// Further named address books beside the main one (the address root, book
// ID 0). A book is an "Object" member of the root's "Books" with "Name",
// the creation and change stamps ("CTime", "MTime" always; "UID",
// "Creator", "MID", "Modifier" only with a login user), and the relation
// lists "Persons" and "Companies" (stored class "Relation", back link
// "Book" in each member card). The cards themselves stay in the root's card
// sets and indexes; a card belongs to a book through its relation "Book".

#include <cstdint>

#include "VESKTools/HValue.h"

class HObject;

// The member of "Books" with that object ID, as a target; HServerException
// 501 when there is none.
HObject* GetBookObject(uint32_t bookID);
// Adds a book named by the value (any value type is stored as given).
void CreateAddressBook(const HValue& name);
// HQorinException 15120 for book 0 (the main book has no stored name).
void RenameAddressBook(uint32_t bookID, const HValue& name);
// The card joins the book's "Persons" / "Companies" list and its "Book"
// relation names the book (leaving a book it was in). HServerException 502
// when the card cannot be related (not a stored card of the database).
void AddPersonToBook(uint32_t bookID, HObject* person);
void AddCompanyToBook(uint32_t bookID, HObject* company);

#endif  // QORINOBJECT_ADDRESS_HADDRESSBOOKS_H_
