#ifndef DB_HDBSEARCHUTILITIES_H_
#define DB_HDBSEARCHUTILITIES_H_

// Small helpers of the notification conditions and record operations: a
// sorted text list and the look-up of a user by name.

#include <cstdint>
#include <vector>

#include "VESKTools/HString.h"

class HObject;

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

#endif  // DB_HDBSEARCHUTILITIES_H_
