#ifndef QORINOBJECT_ADDRESS_HADDRESSCARDS_H_
#define QORINOBJECT_ADDRESS_HADDRESSCARDS_H_

// The address book's card set as other modules reach it.
//
// GetAddressCards answers the address book's "Cards" tree set (an object
// with the collection interface, kind 5), created when missing. Its Lookup
// by object ID answers a company card with "Name", "Zip", "Address" and
// "Tel" and a relation "Book" to its address book, which may hold an
// "Access" object ("DenyRead", ...). Without a provider it is the address
// store's company card set; a provider (tests) replaces it; a null answer
// becomes an empty collection, so callers find no card. This is not the card-name hook of the database application, which
// answers a card's name and readable flag by ID.

#include <functional>

class HObject;

using HAddressCardsProvider = std::function<HObject*()>;

// Sets (or with an empty function clears) the provider.
void SetAddressCardsProvider(HAddressCardsProvider provider);
// The provider's answer, else the address store's company cards; an empty
// collection when that is null.
HObject* GetAddressCards();
// The same set without making anything: the provider's answer, else the
// address root's existing "Company" > "Cards", else null (also when the
// run has no system object).
HObject* FindAddressCards();

// Fills the database application's card look-up (its value getters, value
// editors and mail texts): a company card of the set answers its "Name"
// and whether its book lets the login user read it. Done at start-up, again
// by tests after they reset the slots.
void RegisterAddressCardServices();

#endif  // QORINOBJECT_ADDRESS_HADDRESSCARDS_H_
