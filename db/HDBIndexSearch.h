#ifndef DB_HDBINDEXSEARCH_H_
#define DB_HDBINDEXSEARCH_H_

// The index path of a record search: a stored search of one EQ condition
// on an indexed field is answered by looking its value up in the field's
// index (or the user's creator index) and collecting the records found in
// a search result collection, instead of testing every record. One
// process-wide, stateless instance; the search key it makes is a single
// value overwritten by each call.

#include <cstdint>

#include "VESKTools/HValue.h"

class HDBField;
class HDBSearchResultCollection;
class HObject;

class HDBIndexSearch {
public:
    // The first entry of the search's "Conditions": its "FID" field,
    // searched for its "Text" (a Numbering field's text as the formatted
    // number its index holds, unless rawNumbering). HServerException 501
    // for a missing list, entry or field. order and descendingOff go to the
    // collection (see HDBSearchResultCollection::Create).
    HDBSearchResultCollection* Search(HObject* inner, HObject* search, const HValue& order,
                                      int32_t descendingOff, int32_t access, bool rawNumbering);
    // HServerException 501 for an unknown field.
    HDBSearchResultCollection* SearchByFieldID(HObject* inner, uint32_t fid, const HValue& value,
                                               const HValue& order, int32_t descendingOff,
                                               int32_t access);
    // Empty without an index for the access mode, or when a date, time,
    // date-time or time-span text does not parse.
    HDBSearchResultCollection* SearchField(HObject* inner, HDBField* field, const HValue& value,
                                           const HValue& order, int32_t descendingOff,
                                           int32_t access);
    // The index to look in for access mode 1, 2, 8 or 15: the field's own,
    // the current user's creator index of the field, or null.
    HObject* GetFieldIndex(HObject* inner, HDBField* field, int32_t access);
    // The key for a field type: Number and Calc a real; Date, Time,
    // DateTime, TimeSpan parsed (the empty value and *parsed false when the
    // text does not parse); other types the text.
    const HValue& MakeSearchKey(int32_t type, const HValue& value, bool* parsed = nullptr);
};

HDBIndexSearch& GetDBIndexSearch();

// Off: the index search walks every leaf it enters as a loaded node, as
// the tree's own walk does, instead of reading the leaves that are not in
// memory from their stored records (on at start). For tests comparing the
// two.
void SetDBIndexSearchStoredLeaves(bool on);

// A Numbering field's text for number n: "%s%d%s" of "Prefix", n,
// "Suffix", or "%s%0*d%s" with the width "ZeroSuppress" when that is set.
HString FormatDBNumbering(HObject* field, int32_t n);

#endif  // DB_HDBINDEXSEARCH_H_
