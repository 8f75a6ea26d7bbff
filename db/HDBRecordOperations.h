#ifndef DB_HDBRECORDOPERATIONS_H_
#define DB_HDBRECORDOPERATIONS_H_

// Record-level services shared by the record editors, the notification
// mails, the copy and conversion jobs and the list pages: finding and
// creating records with their numbers, stamping a change, request inputs
// to field values, numbering fields. Other layers reach FindDBRecord
// through the data system's service of that name
// (system/HDataSystemServices.h), which these operations fill.

#include <cstdint>

class HCGIArgs;
class HDBField;
class HDBRecord;
class HObject;
class HValue;

// The record numbered `number` in the inner's "Records", or null (also
// without a record map).
HObject* FindDBRecordInInner(HObject* inner, int32_t number);

// --- Creation and change stamps. ---------------------------------------------
// Record numbers run from 1 to this; "LastNumber" keeps the highest given.
constexpr int32_t kMaxDBRecordNumber = 999999999;
// A new "DBRecord" numbered `number` (0: "LastNumber" + 1) in the record
// map. HServerException 101 for a negative "LastNumber" or a map that
// refuses the record; HQorinException 13727 for a number out of range, no
// number left, or an explicit number already in the map (nothing is made
// then).
HDBRecord* CreateDBRecord(HObject* inner, HObject* records, int32_t number);
// The same in the inner's "Records" (made as "DBRecords" when missing).
HDBRecord* CreateDBRecordInDatabase(HObject* inner, int32_t number);
// "MTime" := the request time, "MID"/"Modifier" := the signed-in user (or
// removed), and the record's entry in the inner's "WhatsNew" moved (added
// when new).
void TouchRecordModified(HObject* inner, HObject* record, bool isNew);
// The same with the inner's "WhatsNew" map at hand.
void TouchRecordModified(HObject* inner, HObject* whatsNew, HObject* record, bool isNew);

// --- Request inputs ("%d" is the field ID). ----------------------------------
// "%d" into the item (texts as they are, other values as text);
// HServerException 10204 when required and empty.
void SetRecordItemFromInput(HObject* record, uint32_t fid, HCGIArgs& input, bool required);
// Then "%d_Alias" into the hidden value (removed when empty).
void SetRecordItemAndAliasFromInput(HObject* record, uint32_t fid, HCGIArgs& input,
                                    bool required);
// "EditMode%d" non-zero: "%d" into the hidden value and the item empty;
// else the other way round.
void SetRecordItemWithEditMode(HObject* record, HDBField* field, HCGIArgs& input);
// A Date (8), Time (9) or DateTime (10) from "Text%d", else from the
// template value named by the field ID. HServerException 10401, 10404 or
// 10415 for an invalid value, 10204 when required and empty.
void SetRecordDateFromInput(HObject* record, uint32_t fid, int32_t type, HCGIArgs& input,
                            bool required);
// Seconds from "%d_Day", "%d_Hour", "%d_Minute", "%d_Second" of the units
// the field uses; HQorinException 13911 for an input that is not digits
// only or a total beyond 32 bits. No input given: the empty value.
void SetRecordTimeSpanFromInput(HObject* record, HDBField* field, HCGIArgs& input);

// --- Numbering. ---------------------------------------------------------------
// The field's "NextNumber" formatted into the item, the number itself into
// the hidden value, "NextNumber" + 1; HQorinException 13728 above
// kMaxDBRecordNumber.
void AssignNumbering(HObject* record, HObject* field);
// Numbers every record anew in steps of 1000 records, committing the file
// after each full step; the field's index follows.
void ReformatFieldInAllRecords(uint32_t did, uint32_t fid);
// One step from *position (a record number key; empty: the first); 1 when
// another step is due.
int32_t ReformatFieldStep(uint32_t did, uint32_t fid, HValue* position);

// Fills the data system's record look-up and the field code's numbering
// and hidden-value slots (done at start-up).
void RegisterDBRecordOperations();

#endif  // DB_HDBRECORDOPERATIONS_H_
