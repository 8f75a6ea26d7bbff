#ifndef DB_HDBRECORDSEARCH_H_
#define DB_HDBRECORDSEARCH_H_

// Listing a database's records in an order for an access mode: the row set
// of the map that lists them (all records, or the signed-in user's own
// through his creator part), or, for a search of one EQ condition on an
// indexed field, a search result collection from the index search.

#include <cstdint>

class HObject;
class HValue;

// order: empty (record number), "m" (modification time), "c" (creation
// time) or a field ID in decimal. reverse: the map's stored order (oldest
// first, numbers ascending) instead of the listing order. headNumber and
// headID (0: none) place the page. expression (a stored search) or text
// filter the records. access: 1 read, 2 write, 8 delete, 15 all.
// keepIterating: the caller walks every record (no page size). rawText: a
// Numbering field's search text is its stored text. Null for an access
// mode that grants nothing, a database without "Fields", or no map.
HObject* SearchDBRecords(uint32_t did, const char* order, bool reverse, int32_t headNumber,
                         uint32_t headID, HObject* expression, const char* text, int32_t access,
                         bool keepIterating, bool rawText);
// The search can be answered from one field index: exactly one EQ entry in
// "Conditions", none in "Conditions2", "Fuzzy1" 0, an indexed existing
// field, a non-empty text (Time and DateTime fields keep seconds; dates are
// literal or the keyword "Day").
bool IsIndexSearchable(HObject* inner, HObject* expression);
// "Rows" := the signed-in user's "Config"."ListRows" when 1-100, else 20.
void SetListRows(HObject* rowSet);

// Off: a listing finds its head record through the "Records" map's Lookup
// alone, instead of reading the map's leaf from its stored record where no
// node of it is in memory (on at start). For tests comparing the two.
void SetDBRecordSearchStoredHeads(bool on);

// Fills the record search slot of the bulk removal (done at start-up).
void RegisterDBRecordSearch();

#endif  // DB_HDBRECORDSEARCH_H_
