#ifndef QORINOBJECT_ADDRESS_HADDRESSGROUPS_H_
#define QORINOBJECT_ADDRESS_HADDRESSGROUPS_H_

// The login user's personal card groups, per address book (0: the main
// book): "Groups" ("List") of the user's object in the book's "Users". A
// group is an "Object" with "Name" (not blank), "Version" (request time of
// its last change) and "PersonIndex" (an "AddressPersonList" sorted by
// "Key", back link "AUGPs"); a person lists its groups in "AUGPs". Through
// these operations a card sits in at most one group of a user.

#include <cstdint>

class HValue;

// The name is checked before the group is made (HServerException 10204);
// answers the new group's object ID.
uint32_t AddPersonalGroup(uint32_t bookID, const HValue& name);
// 501 for an unknown group, 10204 for a blank name (checked before the
// group changes); answers 1.
int32_t RenamePersonalGroup(uint32_t bookID, uint32_t groupID, const HValue& name);
// Clears the person list view's "GID" when it names the group; answers the
// list's removal result.
int32_t DeletePersonalGroup(uint32_t bookID, uint32_t groupID);
// Puts the card into the login user's group of the card's book (0: takes
// it out of all of them); every group touched gets a new "Version". Other
// users' groups and other books' are untouched. A card the login user may
// not see raises HServerException 10103. Answers 1.
int32_t SetPersonGroup(uint32_t personID, uint32_t groupID);

#endif  // QORINOBJECT_ADDRESS_HADDRESSGROUPS_H_
