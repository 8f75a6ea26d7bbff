#ifndef QORINOBJECT_ADDRESS_HADDRESSCARDFIELDS_H_
#define QORINOBJECT_ADDRESS_HADDRESSCARDFIELDS_H_

// Filling a card: standard fields under their field settings, card item
// values, and attached files. A card's "Files" ("List", made when missing)
// holds one "Object" per file with "TimeStamp" (the request time) and
// "FileName"; the content is the data file Address/<file object ID>. A file
// item's value, and the card value "Image", is the file object's ID.
// Data files are created from uploads at once and otherwise changed only
// when the request commits (the queued file actions).

#include <cstdint>

class HFileItem;
class HObject;
class HProperties;
class HValue;

// card[name] := value, unless the settings child `name` has "Disable" (the
// card keeps its value). A required field ("Necessary") that is empty or
// blank raises HServerException 10204 before anything is stored.
void SetCardField(HObject* card, const char* name, const HValue& value, HObject* settings);
// The card's value item of the definition := value; 10204 when the value
// is empty and the definition is required.
void SetCardItemValue(HObject* card, HObject* definition, const HValue& value);
// Replaces the file of a file item from the upload (nothing without one):
// the old file leaves "Files" and its data file goes at commit; a new file
// object's data file is made from the upload (HServerException 201 when it
// cannot be).
void SetCardFileItem(HObject* card, HObject* definition, HFileItem* upload);
// The same for the file held in the card value `name` (the "Image").
void SetCardImage(HObject* card, const char* name, HFileItem* upload);
// Every request value "Remove" (any case): "Image" (any case) removes the
// card's image, any other value the file of the item of that ID; the item
// or image value goes, and the file when the card's "Files" holds it.
void RemoveRequestedFiles(HObject* card, HProperties& request);
// Copies the person image (kind 1, unless the "Image" field is disabled)
// and the file items of the kind (0 companies, 1 persons) from the source
// card: new file objects on the card, data files copied at commit.
void CopyCardFiles(HObject* card, HObject* source, int32_t kind);
// Takes the file out of the files list and queues the deletion of its data
// file <folder>/<ID> for the commit, when the list holds it.
void DropCardFile(HObject* files, uint32_t id, const char* folder);

#endif  // QORINOBJECT_ADDRESS_HADDRESSCARDFIELDS_H_
