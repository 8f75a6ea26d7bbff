#ifndef QORINOBJECT_ADDRESS_HUSERLISTCARDS_H_
#define QORINOBJECT_ADDRESS_HUSERLISTCARDS_H_

// The user list card: kept on the user object of the system's "Users":
// "Yomi", "Mail", "URL" (stored trimmed), "Tel", the item record "Items"
// ("Record", user-list item values by definition ID), "Files" ("List" of
// "Object"s with "TimeStamp" and "FileName") and the change stamps "MTime",
// "MID", "Modifier". A file's content is the data file Tamvik/<file object
// ID>; an upload's name is only stored as "FileName".

#include <cstdint>

class HMultiPart;
class HProperties;

// Stores the user-list form ("Yomi", "Mail", "URL", "Tel", items by decimal
// definition ID, uploads of file items by the same names, "Remove" item
// IDs). 0 when "Users" holds no such user. Only the user himself or an
// administrator may change a card (HServerException 10103); the command
// line may always. Every check (reading 14003, URL 14005, required items
// 10204) runs before anything is stored. The own card keeps its "Mail"
// while mail accounts may not be changed. Answers 1.
int32_t SetUserListCard(uint32_t userID, HProperties& request, HMultiPart& uploads);

#endif  // QORINOBJECT_ADDRESS_HUSERLISTCARDS_H_
