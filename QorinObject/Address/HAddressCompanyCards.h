#ifndef QORINOBJECT_ADDRESS_HADDRESSCOMPANYCARDS_H_
#define QORINOBJECT_ADDRESS_HADDRESSCOMPANYCARDS_H_

// Creating, changing and deleting company cards (HAddressCompany) of the
// shared address book, with every index in step: the company key index
// ("Key", the normalised reading), the company name index ("Company" >
// "Index", by "NameKey"), the sign index ("SignIndex", by "Sign"), each
// member user's personal company index, and the persons' copy of the
// company's search text.
//
// The company form's values: "CompanyName", "CompanyYomi", "CompanySection",
// "CompanyZip", "CompanyAddress", "CompanyMap", "CompanyTel", "CompanyFax",
// "CompanyURL", "CompanyRoutePath", "CompanyRouteTime", "CompanyRouteFare",
// "CompanyCode", "CompanySign", the card items by decimal definition ID
// (file items as uploads of that name) and "Remove" (item IDs whose file
// goes). The request also carries the name key's "Prefix" and
// "PrefixSuffix" lists.
//
// Sign numbering: "Company" > "Sign" ("Object") holds "Manual" (signs are
// typed), "Necessary" (a typed sign is required), "Max" (the last number
// given) and "Order" (digits, 0 or absent: 5).
//
// Every value is checked before anything is created or any index entry
// moves: a refused form leaves no card and no half-moved index entry.
// Another user's private card may be changed or deleted only by an
// administrator or while the removal of that user's cards runs (acting
// user); otherwise HServerException 10103. The command line is never
// refused.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HMultiPart;
class HObject;
class HProperties;
class HValue;

// Creates a card in book bookID (0: the main book; another book must be
// writable: 15120 / 15122) and answers its object ID. sourceID names a
// company whose attached files are copied onto the new card.
uint32_t CreateCompany(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                       uint32_t sourceID);
// HServerException 501 for an unknown card, HQorinException 15122 for a
// card of a book that denies writing; answers 1.
int32_t ModifyCompany(uint32_t cardID, HProperties& request, HMultiPart& uploads);
// Answers the card set's removal result, 0 for an unknown card. Its persons
// keep "SearchCompany" "\n"; its data files go at commit.
int32_t DeleteCompany(uint32_t cardID);

// The field step of the company form, in order: name (10204) and name key
// (10201), URL scheme (14005), reading (10204, 14003) and reading key
// (10201), "Remove", standard fields, route fields (unless "Route" is
// disabled), card items, "Code".
void ApplyCompanyRequest(HObject* card, HProperties& request, HMultiPart& uploads);
// The same rules with the values of a source card (a draft); the request
// gives only the name key's lists. The URL is trimmed. Ends by moving the
// draft's files onto the card (MoveDraftFilesToCard).
void CopyCompanyFields(HObject* card, HObject* source, HProperties& request);
// As CopyCompanyFields without the file move: for a stored company copied
// into a book, whose files are copied instead.
void CopyCompanyValues(HObject* card, HObject* source, HProperties& request);
// The checks of CopyCompanyValues on the source card alone, nothing stored.
void CheckCompanyValues(HObject* source, HProperties& request);
// The checks of ApplyCompanyRequest on a form alone, nothing stored.
void CheckCompanyRequest(HProperties& request);

// The keys that the checks of a form made. The form and the company
// settings must stay as they were checked until the operation that takes
// them is done: it does not check the form again.
struct HCheckedCompanyForm {
    HString nameKey;
    HString key;
    // "Name", "Yomi" and the standard fields as the checks read them from
    // the form; read: they were kept, and the field step takes them.
    HValue fields[9];
    bool read = false;
};
// A name key that MakeNameKey (lower-casing on) made of name with the
// lists of the request it is handed on with.
struct HMadeNameKey {
    HString name;
    HString key;
};
// CheckCompanyRequest, answering the keys. made, when given and made of
// the form's trimmed "CompanyName" with the form's lists, is that name's
// key: it is not made again.
HCheckedCompanyForm CheckCompanyForm(HProperties& request, const HMadeNameKey* made = nullptr);
// CreateCompany (no source) and ModifyCompany of a form already checked.
uint32_t CreateCheckedCompany(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                              const HCheckedCompanyForm& checked);
int32_t ModifyCheckedCompany(uint32_t cardID, HProperties& request, HMultiPart& uploads,
                             const HCheckedCompanyForm& checked);
// Off: the field step reads the form's name, reading and standard fields
// again after its checks read them (for tests that compare both ways). On
// unless set.
void SetCompanyFormReadOnce(bool on);
// Off: a change writes every value of its form even when the card holds
// them all already (for tests that compare both ways). On unless set.
void SetUnchangedCompanyLeft(bool on);

// Numbers the card: "Max" + 1 (and further while the sign index holds the
// sign) padded with zeros to "Order" digits, "Max" := the number given;
// the card joins the sign index under its "Sign".
void AssignNextSign(HObject* card, HObject* signIndex, HObject* signSettings);
// The sign settings ("Company" > "Sign", made when missing).
HObject* GetSignSettings();
// The company name index ("Company" > "Index", made when missing).
HObject* GetCompanyNameIndex();
// A new card's sign: numbered when `numbered`, else the typed text (15102
// when another card holds it; 10204 when blank and "Necessary"; no sign
// when blank otherwise). CheckNewCompanySign raises the same without
// changing anything.
void SetNewCompanySign(HObject* card, bool numbered, const HValue& typed);
void CheckNewCompanySign(bool numbered, const HValue& typed);
// A new card enters the key index and the name index.
void IndexNewCompany(HObject* card);
// A new company card in the card set with its creation and change stamps.
HObject* NewCompanyCard();

// Refuses (HServerException 10103) a change to another user's private card
// unless the login user is an administrator, the card's owner is the
// acting user, or the run is the command line.
void CheckCardOwnerAccess(HObject* card);

#endif  // QORINOBJECT_ADDRESS_HADDRESSCOMPANYCARDS_H_
