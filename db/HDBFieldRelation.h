#ifndef DB_HDBFIELDRELATION_H_
#define DB_HDBFIELDRELATION_H_

// Field relations of a user-defined database: HDBFieldRelations
// ("DBFieldRelations"), the inner object's ordered list "FieldRelations",
// and HDBFieldRelation ("DBFieldRelation"), one relation tying a key field
// of this database ("FID") to a key field ("RFID") of another database
// ("RDID"). Stored keys: "Name" (not blank, unique in the list), "RDID",
// "RFID", "FID", "SearchLookup" (the link opens a search instead of one
// record), "Fuzzy" (0 whenever "SearchLookup" is 0), "ShowLinkRL",
// "ShowLinkFL" (two link switches), and the relation "LookupFields" (kind
// 2: this database's fields that take their values through the relation).
//
// A relation serves lookups (HDBReLookup.h) and the link next to the key
// field on a record page (WriteRelationLink).

#include <cstdint>

#include "VESKTools/HPtrList.h"
#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HCGIArgs;
class HDBField;
class HValue;

class HDBFieldRelations : public HContainerList {
public:
    explicit HDBFieldRelations(HDatabase* database) : HContainerList(database) {}
    ~HDBFieldRelations() override;
    const char* GetClassName() override;
};

class HDBFieldRelation : public HTarget {
public:
    explicit HDBFieldRelation(HDatabase* database) : HTarget(database) {}
    ~HDBFieldRelation() override;

    // "RelationLib" (no case): the related database's catalogue entry
    // (HServerException 501 when it does not exist). Other names as the
    // target.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;

    // The inner of "RDID" in read form, or null when that database does not
    // exist (a 501 of the look-up); any other failure is passed on. The
    // catalogue entry keeps the inner; it is asked again at each call so
    // that a commit with reload of the related file leaves nothing stale.
    HObject* GetRelatedDatabase();
    // The field "RFID" of the related inner, or null.
    HDBField* GetRelatedField();
    // The field "FID" of the inner holding the relation, or null.
    HDBField* GetField();
    // The related database exists, is not the relation's own file, and the
    // current user may read it, its folder and both key fields.
    bool IsValid();
    // The same, with the related database looked up in the catalogue first:
    // HServerException 501 when it is missing.
    bool IsLinkValid();

private:
    bool TestRelated(HObject* related);
};

// Whether a key field of type `type` may be related to one of
// `relatedType` (type codes 0-19).
bool CanRelateFieldTypes(int32_t type, int32_t relatedType);

// The relation rlid of the inner's "FieldRelations", or null (also when the
// list is missing).
HDBFieldRelation* FindFieldRelation(HObject* inner, uint32_t rlid);

// A new relation in database did: HServerException 10204 for a blank name,
// HQorinException 13830 for a name in use, HServerException 501 for a
// missing key field or related database, HQorinException 13831 for key
// field types that may not be related. The related key field is given an
// index (or the creator part) when it has none. Answers the relation's ID.
uint32_t AddFieldRelation(const char* name, uint32_t did, uint32_t fid, uint32_t rdid,
                          uint32_t rfid, int32_t searchLookup, int32_t fuzzy, int32_t showLinkRL,
                          int32_t showLinkFL);
// The same checks on an existing relation (501 when rlid is missing); the
// index upkeep runs only when the related database or field changed.
uint32_t ModifyFieldRelation(uint32_t rlid, const char* name, uint32_t did, uint32_t fid,
                             uint32_t rdid, uint32_t rfid, int32_t searchLookup, int32_t fuzzy,
                             int32_t showLinkRL, int32_t showLinkFL);
// Takes the relation out of the list; the inner's "MTime" is touched.
void RemoveFieldRelation(uint32_t did, uint32_t rlid);
// IsValid / IsLinkValid of the relation; HServerException 501 when it does
// not exist.
bool IsFieldRelationValid(uint32_t did, uint32_t rlid);
bool IsFieldRelationLinkValid(uint32_t did, uint32_t rlid);
// The relation's "Fuzzy"; 501 when it does not exist.
int32_t GetRelationFuzzy(HObject* inner, uint32_t rlid);
// Empties "FieldRelations" and removes "RFID" from every field.
void ResetFieldRelations(HObject* inner);
// Empties `out`, then appends (in list order) each relation whose switch
// (0 "ShowLinkRL", 1 "ShowLinkFL") is on, whose link is valid and whose
// "FID" is the field's ID (the list holds HDBFieldRelation pointers).
void CollectLinkRelations(uint32_t did, HDBField* field, int32_t linkSwitch, HPtrList& out);
// The link of the relation for record `number`: an "a" element (target
// "_blank") holding the relation image and the relation's name.
void WriteRelationLink(uint32_t did, int32_t number, HObject* relation);
// The first relation of the list whose argument "RL<rlid>" is present, or 0.
uint32_t GetReLookupRelationFromArgs(uint32_t did, HCGIArgs& args);
// The lookup search input of a Date (8), Time (9) or DateTime (10) field:
// "Text<fid>" parsed (a text that does not parse stays a text), else the
// page engine's value of "<fid>".
void GetLookupDateInput(uint32_t fid, int32_t type, HValue& out);
// The seconds of the unit inputs "<fid>_Day" ... "<fid>_Second" of the
// units the field offers; a negative unit is left out; no unit: empty.
void GetLookupTimeSpanInput(uint32_t fid, HDBField* field, HValue& out);

// Fills the slots through which the field, value-getter, mail and log code
// reach the relations (done at start-up; tests call it again after
// resetting them).
void RegisterDBFieldRelationServices();

#endif  // DB_HDBFIELDRELATION_H_
