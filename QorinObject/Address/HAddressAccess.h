#ifndef QORINOBJECT_ADDRESS_HADDRESSACCESS_H_
#define QORINOBJECT_ADDRESS_HADDRESSACCESS_H_

// Who may read, change and manage the cards of an address book. The main
// book (the address root, book ID 0) and every further book carry:
//   "Access"     an HAccess record (may be missing: then nothing is denied)
//   "Authorize"  empty: management follows "Access" (full rights);
//                integer 1: only the listed managers manage
//   "Managers"   ("Items") the user IDs of the managers, as integers
// A user ID of 0 means the login user wherever the access record is asked.

#include <cstdint>

class HObject;
class HProperties;

// 1 when the user may read the book; 0 for a book that "Books" does not
// hold.
int32_t IsBookReadable(uint32_t bookID, uint32_t userID);
// 1 when the book's access record allows the level (10 read, 20 write, 30
// create, 100 full) to the user; book 0 always 1. HQorinException 15120
// for a book that "Books" does not hold.
int32_t IsBookLevelAllowed(uint32_t bookID, int32_t level, uint32_t userID);
// 1 when the login user has full rights on the book (HServerException 501
// for a missing book).
int32_t IsBookWritable(uint32_t bookID);
// Book 0: nothing. 15120 for a missing book, 15122 when not writable.
void CheckBookWritable(uint32_t bookID);
// 1 when the login user manages the book (the root for 0).
int32_t CanManageBook(uint32_t bookID);
// 1 when the login user manages the main book or any book; always 1 while
// the main book's "Authorize" is empty.
int32_t CanManageAnyBook();
// Whether the person card may be reached: mode 1 by its private owner
// only, mode 2 by book rights or as a public card, mode 3 both. 0 for a
// card that is not in the person card set.
int32_t CanAccessPersonCard(uint32_t cardID, int32_t level, uint32_t userID, int32_t mode);
// Stores "Authorize" (empty for flag 0, else 1) and "Managers" (emptied;
// with the flag, the request's "Managers" values as integer user IDs, each
// once, non-numeric values left out). A request needs an administrator or
// a manager of the book (HQorinException 15103); the command line is never
// denied.
void SetBookManagers(uint32_t bookID, int32_t flag, HProperties& request);
// A book other than 0 (15120 when missing) gets its access record rebuilt
// from the request, then its managers as SetBookManagers; the same rights
// check.
void SetBookAccess(uint32_t bookID, int32_t flag, HProperties& request);
// Adds to the value list the users of the group of that ID (from the
// system's "Groups"), or the ID itself when the system's "Users" holds such
// a user; each ID once, as an integer.
void AddUserIDsOfMember(HObject* list, uint32_t id);
// The company card of that ID, or null. For a card in a book: bookID := the
// book's ID, and readable := 0 when the book's access denies reading (the
// card is answered all the same).
HObject* GetLinkedCompanyCard(uint32_t cardID, uint32_t& bookID, int32_t& readable);

#endif  // QORINOBJECT_ADDRESS_HADDRESSACCESS_H_
