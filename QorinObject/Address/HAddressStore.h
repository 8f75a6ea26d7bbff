#ifndef QORINOBJECT_ADDRESS_HADDRESSSTORE_H_
#define QORINOBJECT_ADDRESS_HADDRESSSTORE_H_

// The layout of the address database and its accessors. The system object
// answers the address root as "Address"; the root (or a further address
// book, GetAddressBook) holds:
//   "Company", "Person"   ("Object") the card containers and field settings,
//                         each with "Cards" ("TreeSet", every card, book
//                         cards too) and "Items" ("List", item definitions)
//   "CompanyIndex", "PersonIndex"  ("AddressStringRelation", back links
//                         "AC" / "AP") the cards by "Key"
//   "SignIndex"           ("AddressSignRelation", back link "SignIndex")
//   "Queries" ("List"), "Books" ("List"), "Config" ("Object")
//   "Users"               ("DWordMap") per user ID an "Object" with its
//                         private "PersonIndex" (back link "AUP"), its
//                         "CompanyIndex" (back link "User<ID>") and "Groups"
//   "Mails"               ("StringMap") per mail address "Object"s whose
//                         "PID" is the person card holding the address
// The user-list card items live in the system's "Config" > "UserList".
//
// Every accessor follows the object-path steps (odb/HObjectPath.h): a
// missing root or a child of the wrong kind raises HServerException 501, a
// child that cannot be made 502. Children are created when missing. The
// optional book ID 0 names the address root itself.

#include <cstdint>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HAddressStringRelation;
class HObject;

// An open scope keeps what the accessors below find for the address root
// (book 0): the root, its "Company" and "Person" settings objects and their
// children asked for by name ("Items", "Cards", field settings), so that an
// operation that asks for them dozens of times looks each up once. What is
// kept is dropped as soon as a change names an object it was found in (a
// child added, replaced or removed there) or names no single object (a
// database dropped its objects). It lasts from one operation to the next:
// when an outermost scope opens, each kept stored object must still be
// what its database loads for its ID and the system must still answer the
// same root, else all is dropped. Within an operation the settings objects
// are never unloaded. Scopes nest; one thread, as the databases.
class HAddressSettingsScope {
public:
    HAddressSettingsScope();
    ~HAddressSettingsScope();
    HAddressSettingsScope(const HAddressSettingsScope&) = delete;
    HAddressSettingsScope& operator=(const HAddressSettingsScope&) = delete;
};
// Off: scopes keep nothing and every accessor looks up again (for tests
// that compare both ways). On unless set.
void SetAddressSettingsKept(bool on);
// parent->GetObject(name), kept while a scope is open (null answers too);
// parent is the system object (which answers the same root while its
// databases stay open) or a stored object. Null for a null parent.
HObject* GetKeptAddressChild(HObject* parent, const char* name);

HObject* GetAddressRoot();
HObject* GetAddressBooks();
// The member of "Books" with that object ID (a target); the root for 0.
HObject* GetAddressBook(uint32_t bookID);
HObject* GetCompanyRoot(uint32_t bookID = 0);
HObject* GetPersonRoot(uint32_t bookID = 0);
// "Config" of the system object (which must exist), then its "UserList".
HObject* GetUserListRoot();
// 0 company root, 1 person root, 2 user-list root; another kind raises
// HServerException 10201.
HObject* GetAddressKindRoot(int32_t kind);
HObject* GetAddressItemList(int32_t kind);
HObject* GetAddressCards(uint32_t bookID = 0);
HObject* GetCompanyCard(uint32_t oid);
HObject* GetPersonCards(uint32_t bookID = 0);
HObject* GetPersonCard(uint32_t oid);
HAddressStringRelation* GetCompanyKeyIndex(uint32_t bookID = 0);
HAddressStringRelation* GetPersonKeyIndex(uint32_t bookID = 0);
HObject* GetSignIndex();
HObject* GetAddressQueries(uint32_t bookID = 0);
// The user's object in "Users" of the book, created when missing.
HObject* GetUserAddressData(uint32_t bookID, uint32_t userID);
HObject* GetLoginUserAddressData(uint32_t bookID);
// The user's private person index (in the root's "Users").
HAddressStringRelation* GetUserPrivatePersonIndex(uint32_t userID);
HAddressStringRelation* GetUserCompanyIndex(uint32_t bookID, uint32_t userID);
// The login user's personal groups, and one of them by object ID.
HObject* GetPersonalGroups(uint32_t bookID);
HObject* GetPersonalGroup(uint32_t bookID, uint32_t oid);

// The company card signed `key`, or null. With retry, an all-digit key is
// tried again without its leading zeros padded with zeros to 2..9
// characters (a sign typed without the zeros of the numbering); a key with
// any other character, or of zeros only, or of more than eight significant
// digits is not retried. Never raises: a store that cannot answer gives
// null.
HObject* FindAddressByKey(const char* key, bool retry);

HObject* GetMailAddressMap();
// list := the distinct (case-sensitive) addresses of a "Mail" text: the text
// cut at every "," and space, each piece split by SplitMailAddress, empty
// addresses left out.
void ParseMailAddresses(const char* text, HStringList& list);
// The entry under `address` whose "PID" is the person, or null.
HObject* FindMailEntry(HObject* map, const char* address, uint32_t personID);

// A person's "Key" changed: its entry in its owner's private index (for a
// private card) follows the key (HServerException 101 when the index
// refuses), and every personal group that lists it places it anew. The
// private index is that of the card's owner ("UID"), never the acting
// user's: a manager who changes another user's private card must not touch
// his own index.
void ReindexPersonKey(HObject* person, const HValue& oldKey, const HValue& newKey);
// Before a person card is deleted: its files are queued for deletion, it
// leaves its company (whose person search is rebuilt) and its entries in
// "Mails" go.
void RemovePersonLinks(HObject* person);
// Before a company card is deleted: its files are queued for deletion and
// its persons lose its search text ("\n").
void RemoveCompanyLinks(HObject* company);
// True when the stored value is the value byte for byte (texts, numbers
// and time stamps; any other type, the typeless empty value included,
// counts as different).
bool SameStoredValue(const HValue& stored, const HValue& value);
// Every person of the company: "SearchCompany" := text, "Version" := the
// request time.
void SetPersonsCompanyText(HObject* company, const char* text);
// Off: every call walks the company's persons, also when the last walk
// left each of them holding the text and the version and none of them
// changed since (for tests that compare both ways). On unless set.
void SetCompanyStampsKept(bool on);
// The company's person search: "SearchPerson" the joined texts of its
// public persons ("\n" when none), "Search<UID>" those of each owner's
// private persons.
void RebuildCompanyPersonSearch(HObject* company);
// Off: a rebuild of a short person list reads every member again instead of
// taking over the shares of members unchanged since they were read (for
// tests that compare both ways). On unless set.
void SetCompanySearchMemberShares(bool on);
// Off: the member shares of a short list are appended to the texts one by
// one instead of copied once into a block of the public text's length (for
// tests that compare both ways). On unless set.
void SetCompanySearchSharesJoinedOnce(bool on);
// person->SetValue("SearchCompany", text). No person's share of a company's
// person search reads that value, so the rebuilds that follow take over the
// share made of the card before, instead of reading the card again.
void SetPersonCompanyText(HObject* person, const HValue& text);
// Off: setting a person's "SearchCompany" makes its share anew at the next
// rebuild (for tests that compare both ways). On unless set.
void SetCompanyTextKeepsShares(bool on);

#endif  // QORINOBJECT_ADDRESS_HADDRESSSTORE_H_
