#ifndef DB_HDBHELPERS_H_
#define DB_HDBHELPERS_H_

// Small helpers shared by the database application: unique names, time and
// user stamps, moves in value lists, text masks and invoke arguments, and
// the seams through which the catalogue and the access lists reach code
// that is built on top of them (the creator index and the record notices).
// The file-name tests are the data system's (IsImageFileName,
// GetFileExtension in system/HRecordStamps.h).

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"

class HObject;
class HValue;
class HVector;

// The name for a copy of source among the members of container: the
// source's "Name" without a trailing " -<digits>" (cut only when the last
// space stands at index 3 or later), then "%s - %d" with the first N from 1
// that no member has.
void MakeUniqueCopyName(HObject* source, HObject* container, HString& out);
// Throws `code` as a bare int when a member of the collection (other than
// exceptID, when not 0) has "Name" (or `propertyName`) equal to text;
// nothing without a collection.
void CheckUniqueName(HObject* collection, const char* text, int32_t code, uint32_t exceptID);
void CheckUniqueName(HObject* collection, const char* propertyName, const char* text,
                     int32_t code, uint32_t exceptID);
// Looks for `name` among the folder's sub-folders ("Folders"), then its
// databases ("Databases"), both relations of kind 2: found, it throws code
// as a bare int, or answers true for code 0; else false.
bool IsNameTakenInDBFolder(HObject* folder, const char* name, int32_t code, uint32_t exceptID);

// Sets the time-stamp property name of the object to the run's request
// time.
void TouchTime(HObject* object, const char* name = "MTime");
// user: idKey := its ID, nameKey := its "Name"; else nameText: idKey
// removed, nameKey := the text; else the signed-in user's; else both
// removed.
void SetUserStamp(HObject* object, const char* idKey, const char* nameKey, HObject* user,
                  const char* nameText);

// Moves in a value list (interface 3); the item's new index, the last index
// for MoveItemDown on the last item, -1 when the item is absent.
int32_t MoveItemUp(HObject* list, const HValue& item);
int32_t MoveItemDown(HObject* list, const HValue& item);
int32_t MoveItemToTop(HObject* list, const HValue& item);
int32_t MoveItemToEnd(HObject* list, const HValue& item);

// The object of argument `index` when it is an object value, else null.
HObject* GetObjectArgument(HVector* arguments, int32_t index);
// Fifteen "-" when the text's first byte is non-zero and even, else fifteen
// "*" (also for null).
const char* MaskText(const char* text);
// Removes the child "Notification" (a copied database starts without).
void RemoveNotificationSettings(HObject* object);
// The process-wide record-notice list, set to database did; null until
// the record-notice code is present.
HObject* GetNotifyList(uint32_t did);

// --- Seams to the code built on the catalogue and the access lists. ---------
struct HDBLaterServices {
    // Rebuilds the inner's "CreatorIndex" of database did from its records
    // (fieldID 0: the record creators); filled by the index upkeep code.
    std::function<void(uint32_t did, uint32_t fieldID)> rebuildCreatorIndex;
    // The record-notice list set to database did; filled by the record
    // notice code.
    std::function<HObject*(uint32_t did)> notifyList;
    // Enters a record's value of a field into the field's index (isNew) or
    // moves it from oldValue; filled by the index upkeep code.
    std::function<void(HObject* inner, HObject* field, HObject* record, const HValue& oldValue,
                       bool isNew)>
        updateFieldIndex;
    // The inner object of the related database of a field-relation
    // definition when the definition is valid, else null; filled by the
    // field-relation code.
    std::function<HObject*(HObject* definition)> relatedInner;
};
HDBLaterServices& GetDBLaterServices();
void RebuildCreatorIndex(uint32_t did, uint32_t fieldID);

#endif  // DB_HDBHELPERS_H_
