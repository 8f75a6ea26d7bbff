#ifndef QORINOBJECT_ADDRESS_HADDRESSDRAFTS_H_
#define QORINOBJECT_ADDRESS_HADDRESSDRAFTS_H_

// Card drafts: the login user's person and company card being edited over
// several pages before it is stored. The drafts are the records "Person"
// ("AddressPerson") and "Company" ("AddressCompany") under the personal
// address object's "Draft" (HPersonalAddress.h); they are full card objects
// of the personal database that no index lists.
//
// A draft keeps its own "Files" ("List") with one "Object" per file
// ("FileName", and "TimeStamp" or "Size" or both). A draft file's content is
// the data file Personal/<login user ID>/<file object ID>; a card file's is
// Address/<file object ID>. The draft's "Image" and its file items hold
// object IDs of its own "Files". Only integer IDs ever reach a path: an
// upload's name is stored as "FileName" and nothing else.
//
// Every data-file change is queued and happens when the request commits,
// except that an upload's data file is made at once. Without a login user no
// draft data file is deleted (there is no personal area to name).
//
// kind: 0 companies, 1 persons. An item definition is a file item when its
// "Type" is "File" (ASCII case-insensitive).

#include <cstdint>

class HFileItem;
class HMultiPart;
class HObject;
class HProperties;

// Clears the draft and, with a card ID of a card in the card set, loads the
// card into it; answers the draft. A card that the login user may not read
// (another user's private card, a card of a book whose access denies
// reading) raises HServerException 10103 before the draft is touched, so no
// card file is copied into the user's area.
HObject* BeginPersonDraft(uint32_t cardID);
HObject* BeginCompanyDraft(uint32_t cardID);

// Remove the draft's values and items; every draft file's data file is
// queued for deletion and "Files" is emptied.
void ClearPersonDraft(HObject* draft);
void ClearCompanyDraft(HObject* draft);

// Copy a card into the draft: its values, its non-file items, a person's
// company as "CompanyID", and its files as new draft files whose data files
// are copied at commit. A company's "Code" and "BID" are not copied.
void LoadPersonDraft(HObject* draft, HObject* card);
void LoadCompanyDraft(HObject* draft, HObject* card);

// The form's values (persons: the same names; companies: "CompanyName" to
// "Name" and so on, "BID" as given) and non-file items ("%d"), then the
// removals and uploads.
void SetPersonDraftFromRequest(HObject* draft, HProperties& request, HMultiPart& uploads);
void SetCompanyDraftFromRequest(HObject* draft, HProperties& request, HMultiPart& uploads);

// Fills the person draft for a new card: "BID" from the request (with the
// private flag a book ID raises HQorinException 15123 before anything
// changes), the form, "Private" 1 or removed, "CompanyID" or empty.
HObject* PreparePersonDraft(HProperties& request, HMultiPart& uploads, uint32_t companyID,
                            int32_t isPrivate);
// The person draft's "CompanyID" := the ID; 0 also clears the company draft.
void SetPersonDraftCompany(uint32_t companyID);
// The company form into the company draft; answers the draft.
HObject* FillCompanyDraft(HProperties& request, HMultiPart& uploads);

// "Remove" values: persons "Image" (any case) drops the image, any other
// text is an item ID; companies every value is an item ID. Then the
// uploads: persons "Image" (HQorinException 14002 unless an image file
// name), then each file item's upload named by its decimal ID.
void ApplyPersonDraftFiles(HObject* draft, HProperties& request, HMultiPart& uploads);
void ApplyCompanyDraftFiles(HObject* draft, HProperties& request, HMultiPart& uploads);

// Replaces the draft file held in the value `name` by the upload (nothing
// without one): the old file's data file goes at commit.
void SetDraftImage(HObject* draft, const char* name, HFileItem* upload);
// The same for a file item's value ("Size" := the upload's size).
void SetDraftFileItem(HObject* draft, HObject* definition, HFileItem* upload);

// Copies the card's image (persons, unless the "Image" field is disabled)
// and file items into new draft files ("Size" of the card's data file).
void CopyCardFilesToDraft(HObject* card, HObject* draft, int32_t kind);
// Moves the draft's image and file items onto the card as new card files
// (data files moved at commit). A card file that a moved draft file
// replaces, or whose draft copy was removed, leaves the card's "Files" and
// its data file is deleted at commit, so no card file is left behind
// without an owner. Answers 0.
int32_t MoveDraftFilesToCard(HObject* card, HObject* draft, int32_t kind);

#endif  // QORINOBJECT_ADDRESS_HADDRESSDRAFTS_H_
