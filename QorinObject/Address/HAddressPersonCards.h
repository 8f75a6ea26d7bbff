#ifndef QORINOBJECT_ADDRESS_HADDRESSPERSONCARDS_H_
#define QORINOBJECT_ADDRESS_HADDRESSPERSONCARDS_H_

// Creating, changing and deleting person cards (HAddressPerson), linking a
// person to its company, and switching a card between public and private.
// A private card ("Private" 1) stays in the shared card set and the person
// key index and is also listed in its owner's ("UID") private person index.
// Each person's "Mail" addresses (split at commas and blanks) have one entry
// each in the mail address map ("Mails", entries with "PID"). "Version" is
// the request time of the last change, creation and company (un)linking.
//
// The person form: "LastName", "FirstName", "LastYomi", "FirstYomi",
// "Post", "Tel", "Mail", "Memo", the upload "Image", the card items by
// decimal definition ID, "Remove" ("Image" or item IDs) and, on change,
// "Private".
//
// Every value is checked before a card is created or an index entry moves.
// Another user's private card may be changed or deleted only by an
// administrator or during the removal of that user's cards (HServerException
// 10103); only its owner makes a card private. The command line is never
// refused.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HMultiPart;
class HObject;
class HProperties;

// Creates a card (book 0: the main book; another book must be writable) and
// answers its object ID. A private card of a book raises HQorinException
// 15123 before anything is made. companyID 0: no company ("SearchCompany"
// "\n"). sourceID: a person whose image and file items are copied.
uint32_t CreatePerson(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                      uint32_t companyID, int32_t isPrivate, uint32_t sourceID);
// HServerException 501 for an unknown card, 15122 for a write-denied book.
// A card without a book turns private or public by the request's "Private".
// Answers 1.
int32_t ModifyPerson(uint32_t cardID, HProperties& request, HMultiPart& uploads);
// Answers the card set's removal result, 0 for an unknown card; the card's
// company rebuilds its person search and its mail entries go.
int32_t DeletePerson(uint32_t cardID);
// Links the card to the company (0: unlinks it); answers 1. Both the old and
// the new company rebuild their person search texts.
int32_t SetPersonCompany(uint32_t cardID, uint32_t companyID);
// The person joins the company's "Persons" list; answers the relation's
// result.
int32_t LinkPersonToCompany(HObject* person, HObject* company);
// Answer 1 when the card changed, else 0. Private: the card stays only in
// the first of its owner's groups that lists it and leaves every other
// group, other users' included.
int32_t MakePersonPublic(uint32_t cardID);
int32_t MakePersonPrivate(uint32_t cardID);

// The field step of the person form: names (10204 when both are blank),
// readings (10204, 14003, 10201), "Remove", "Post", "Tel", "Mail", the
// "Image" upload (14002 unless an image name), "Memo", card items.
void ApplyPersonRequest(HObject* person, HProperties& request, HMultiPart& uploads);
// The same rules with a draft's values, then the draft's files move onto
// the card.
void CopyPersonFields(HObject* person, HObject* source);
// The checks of CopyPersonFields on the source alone; nothing is stored.
void CheckPersonValues(HObject* source);
// The checks of ApplyPersonRequest on a form alone; nothing is stored.
void CheckPersonRequest(HProperties& request, HMultiPart& uploads);
// What the checks of a person form made and read: its reading key and its
// standard fields ("LastName", "FirstName", "LastYomi", "FirstYomi",
// "Post", "Tel", "Mail", "Memo"; read: all of them were). The form and the
// person settings must stay as they were checked until the operation that
// takes them is done: it neither checks the form again nor reads those
// fields again.
struct HCheckedPersonForm {
    HString key;
    HValue fields[8];
    bool read = false;
};
// The same checks, answering what they made and read.
HCheckedPersonForm CheckPersonForm(HProperties& request, HMultiPart& uploads);
// Off: the field step reads the form's standard fields again after its
// checks read them (for tests that compare both ways). On unless set.
void SetPersonFormReadOnce(bool on);
// CreatePerson (no source) of a form that CheckPersonForm passed.
uint32_t CreateCheckedPerson(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                             uint32_t companyID, int32_t isPrivate,
                             const HCheckedPersonForm& checked);
// A new person card in the card set with its stamps and "Version".
HObject* NewPersonCard();
// One mail map entry per address of the card's "Mail".
void AddPersonMailEntries(HObject* person);
// A new card's indexes: the person key index (HServerException 101 when
// taken), private ("Private" 1): its owner's private person index, and the
// book unless 0.
void IndexNewPerson(HObject* card, uint32_t bookID, bool isPrivate);
// A new card's company link (none: null), its "SearchCompany" (the
// company's, or "\n") and its mail map entries.
void LinkNewPersonToCompany(HObject* card, HObject* company);

#endif  // QORINOBJECT_ADDRESS_HADDRESSPERSONCARDS_H_
