#ifndef QORINOBJECT_ADDRESS_HADDRESSREMOVAL_H_
#define QORINOBJECT_ADDRESS_HADDRESSREMOVAL_H_

// Removing many address cards at once: emptying the main book or one book
// (in batches of 101 cards, committing the address database and dropping
// its object cache after each batch, and stopping after 180 seconds so that
// the caller repeats the call), removing a user's private cards when the
// user's personal data is removed, and removing every private card.
//
// A run that stops for time loses nothing: every finished batch is stored,
// and the next call finds the rest. The time limit is a deadline of one
// call. After a batch every object pointer of the address database held
// before is invalid (HDatabase::CommitAndReload).

#include <cstdint>
#include <functional>

// Seams of the removal: the clock (seconds; empty: HGetCurrentTime), a hook
// called after each batch's commit, and one called before each card of a
// user's removal is deleted. Tests set them; empty by default.
struct HAddressRemovalHooks {
    std::function<int32_t()> clock;
    std::function<void()> afterCommit;
    std::function<void(uint32_t cardID)> beforeUserCardDelete;
};
HAddressRemovalHooks& AddressRemovalHooks();

// scope -1: the main book (persons except private ones, then every
// company; afterwards the sign numbering restarts: "Max" := 0); 0: the
// cards of no book; a book ID: that book's cards; other negatives: nothing.
// Answers 1 when the time limit stopped it, else 0. A request needs an
// administrator or a manager of the book (HQorinException 15103).
int32_t DeleteAllCards(int32_t scope);
// Deletes the user's (0: the login user's) private cards with the acting
// user set to him (and back to 0 on every way out, exceptions included);
// stops when the index is empty or a deletion makes no progress. Answers 1.
int32_t RemoveUserAddressCards(uint32_t userID);
// Removes every private person card (the IDs are collected first). A
// request needs an administrator (HServerException 10104).
void DeleteAllPrivateCards();
// Deletes the book's cards (as DeleteAllCards) and then the book: 0 when
// the book is gone, 1 when its cards are not all deleted yet (call again).
// HQorinException 15120 for book 0; the rights of DeleteAllCards.
int32_t DeleteAddressBook(uint32_t bookID);

#endif  // QORINOBJECT_ADDRESS_HADDRESSREMOVAL_H_
