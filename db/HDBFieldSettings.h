#ifndef DB_HDBFIELDSETTINGS_H_
#define DB_HDBFIELDSETTINGS_H_

// Creating, changing and deleting the fields of a user-defined database from
// the arguments of a request: the common settings (name, comment, required
// input, reuse, lookup), the settings of each field type with their checks,
// the conversion of stored values when a field changes type, and the
// follow-up work on records, indexes and forms. Every argument reaches a
// stored setting only through the rule of its type: integers are checked on
// their full value before they are narrowed, URL defaults are scheme-checked
// after character references are decoded.

#include <cstdint>
#include <functional>
#include <vector>

class HCGIArgs;
class HObject;
class HDBField;

// --- Work done by code built on the field definitions. -----------------------
// Each slot is filled at start-up by the code that owns the work; an empty
// slot does nothing (or, for the checks, accepts).
struct HDBFieldServices {
    // Recalculates the listed calculated fields in every record, page by
    // page; filled by the calculation code.
    std::function<void(uint32_t did, const std::vector<uint32_t>& fids)> recalculate;
    // The Calc and TimeCalc fields after fid (in field order) whose
    // calculation uses a listed field, fid's dependants transitively;
    // filled by the calculation code.
    std::function<void(uint32_t did, std::vector<uint32_t>& list)> addDependentCalcFields;
    // The result type code of a time calculator (child "TimeCalc") from its
    // operands, -1 when the pair gives none; filled by the time-calculation
    // code.
    std::function<int32_t(HObject* timeCalc)> timeCalcResultType;
    // Index upkeep after a field changed; filled by the index upkeep code.
    std::function<void(uint32_t did, HObject* field, int32_t wantSort, int32_t oldType)>
        updateFieldSort;
    std::function<void(uint32_t did, const std::vector<uint32_t>& fids, int32_t sortFirst)>
        applyFieldSortFlags;
    std::function<void(uint32_t did, const std::vector<uint32_t>& fids)> rebuildSortedFieldIndexes;
    std::function<void(uint32_t did, uint32_t fid)> removeFieldFromCreatorIndex;
    // Gives every existing record its number in a Numbering field; filled
    // by the record code.
    std::function<void(uint32_t did, uint32_t fid)> numberExistingRecords;
    // Removes the record's hidden value of the field (a URL alias); filled
    // by the record code.
    std::function<void(HObject* record, uint32_t fid)> removeHiddenValue;
    // Offers a field to every input form, or takes it out of every form or
    // list view; filled by the form and list-view code.
    std::function<void(uint32_t did, uint32_t fid, int32_t necessary)> offerFieldToForms;
    std::function<void(uint32_t did, uint32_t fid)> removeFieldFromForms;
    std::function<void(uint32_t did, uint32_t fid)> removeFieldFromListViews;
    // Whether a field of type `type` may take its values from a field of
    // type `relatedType`; filled by the field-relation code.
    std::function<bool(int32_t type, int32_t relatedType)> canLookupFieldType;
    // Queues the removal of a directory under the file directory at the
    // data system's next commit; filled by the record-file code.
    std::function<void(const char* path)> removeDirectoryAtCommit;
};
HDBFieldServices& GetDBFieldServices();

// Makes sure the inner of did has "Fields" ("DBFields"), adds a new
// "DBField" with "Type" set and offers it to the input forms.
// HQorinException 13702 for a type outside 0-19.
HDBField* CreateField(uint32_t did, int32_t type, int32_t necessary);
// A new field from the arguments; answers its field ID.
uint32_t AddField(uint32_t did, HCGIArgs& args);
void ModifyField(uint32_t did, uint32_t fid, HCGIArgs& args);
// Nothing when the task definition uses the field (relation "TaskRoot").
void DeleteField(uint32_t did, uint32_t fid);
// The common and per-type settings; `fields` names the list on the inner
// that must not hold another field of the same name.
void ApplyFieldSettings(uint32_t did, const char* fields, HDBField* field, int32_t type,
                        HCGIArgs& args);
// on 0: removes "RFID" and the relation "LookupRelation"; else links the
// field to the field relation rlid and the related field rfid.
void SetLookupRelation(HDBField* field, int32_t on, uint32_t did = 0, uint32_t rlid = 0,
                       uint32_t rfid = 0);
void SetFieldLookup(uint32_t did, uint32_t fid, uint32_t rlid, uint32_t rfid);
bool NeedsValueConversion(int32_t oldType, int32_t newType);
// Converts one page of 1000 records from position on and commits; answers
// the position of the next page, 0 when done.
uint32_t ConvertFieldValues(uint32_t did, uint32_t fid, int32_t oldType, int32_t newType,
                            int32_t resultType, uint32_t position);
bool IsUserInFieldUIDs(HObject* field, HObject* user);
bool IsUserNameInFieldUIDs(HObject* field, const char* name);
bool IsFieldNewerThanConnect(HObject* field);
void ClearUserFieldUIDs(HObject* inner);
void ClearBadURLDefaults(HObject* inner);

#endif  // DB_HDBFIELDSETTINGS_H_
