#ifndef DB_HDBRELOOKUP_H_
#define DB_HDBRELOOKUP_H_

// Lookups through field relations: matching a record to the record of the
// related database whose key field holds the same value, copying the
// related values into the lookup fields with the conversions their types
// need, and the batch re-lookup that refreshes the lookup fields of many
// records at once, in committed steps of 1000 records.

#include <cstdint>

class HDBField;
class HObject;
class HValue;

// The related record of `record` (of the database whose inner is given)
// through the relation, or null: the related database is not the record's
// own, both key fields exist, and FindRelatedRecord finds it.
HObject* PrepareReLookup(HObject* inner, HObject* relation, HObject* record);

// The record of related database rdid whose related key field equals `key`
// (compared by the own key field's type), or null. A user who may read the
// whole related database searches the field's index (HServerException 501
// when an indexed field has no "Index"), else walks every record; a user
// who may read only records he created searches his own creator part.
HObject* FindRelatedRecord(uint32_t rdid, HObject* relatedInner, HObject* records,
                           HDBField* relatedField, const HValue& key, HDBField* ownField);

// The related record's value of the source field into the record's lookup
// field, converted to the lookup field's type; hidden values (HTML of a
// Text field, link text of a URL field) follow.
void CopyLookupValue(HObject* record, HDBField* lookupField, HObject* related,
                     HDBField* sourceField);

// Refreshes the lookup fields of relation rlid in the selected records of
// database did: mode 0 all records, 1 `text` as a search text, 2 the search
// draft stored under the file-store name `text`, 3 the saved query
// queryID. Only records the user may change are touched, and only lookup
// fields he may write. When any record was touched the database is
// notified and the operation logged. HServerException 501 when the
// relation or the related key field is missing.
void RunReLookup(uint32_t did, uint32_t rlid, int32_t mode, const char* text, uint32_t queryID);
// One step of at most 1000 records from record number `head` (0: the
// first); *count grows by the records touched. Commits the database file
// and answers the next step's head, 0 when done.
int32_t ReLookupStep(uint32_t did, uint32_t rlid, int32_t head, int32_t mode, const char* text,
                     uint32_t queryID, int32_t* count);

#endif  // DB_HDBRELOOKUP_H_
