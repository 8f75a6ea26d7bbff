#ifndef DB_HDBSEARCHUTILITIES_H_
#define DB_HDBSEARCHUTILITIES_H_

// Small helpers of the notification conditions, record operations and
// searches: a sorted text list, the look-up of a user by name, and a
// record's item text read from its stored bytes.

#include <cstdint>
#include <vector>

#include "VESKTools/HString.h"

class HObject;
class HStoredRecord;

// Texts in ascending byte order (strcmp); with unique set a text is kept
// once.
class HDBStringBinarySearchTree {
public:
    explicit HDBStringBinarySearchTree(bool unique) : m_unique(unique) {}
    // Inserts by bisection; false (nothing added) for a text already kept
    // when unique, or a null text.
    bool Add(const char* text);
    bool Contains(const char* text) const;
    int32_t GetCount() const { return static_cast<int32_t>(m_texts.size()); }
    // Null past the end.
    const char* GetAt(int32_t index) const;

private:
    // The first index whose text is not below text.
    size_t LowerBound(const char* text) const;

    bool m_unique;
    std::vector<HString> m_texts;
};

class HDBUserTable {
public:
    // The first user of the system's "Users" whose "Name" equals name
    // (ASCII case ignored, nothing trimmed), or null.
    HObject* FindUserByName(const char* name);
};
HDBUserTable& GetDBUserTable();

// Splits the stored bytes of a database record with its items, as its load
// reads them: false for another stored class or bytes the reader leaves to
// the load.
bool ReadStoredDBRecordItems(HStoredRecord& record);

// The text of item fid of the database record whose stored bytes record
// holds, as GetItem(fid).GetText() of the object a load makes of them
// gives it: *text and *length (null and 0 for the empty text). False when
// only that object can tell: a stored class other than "DBRecord", bytes
// the reader leaves to the load, or an item that is no string (its text is
// a formatted number or date).
bool ReadStoredItemText(HStoredRecord& record, uint32_t fid, const char** text, int32_t* length);

#endif  // DB_HDBSEARCHUTILITIES_H_
