#ifndef DB_HDBRECORDINFO_H_
#define DB_HDBRECORDINFO_H_

// The names of a record's built-in properties where a field ID may name
// one (searches, value getters, conversions): "RNumber" 1, "CTime" 2,
// "Creater" and "Creator" 3, "MTime" 4, "Modifier" 5, "LRCTime" 6 (the
// time of the latest comment). One global table; no state.

#include <cstdint>

class HDBRecordInfo {
public:
    enum Code : int32_t {
        kNone = 0, kRNumber, kCTime, kCreater, kMTime, kModifier, kLatestCommentTime,
    };
    // The code of a name, ASCII case ignored; 0 for any other name or null.
    int32_t GetCode(const char* name) const;
};
const HDBRecordInfo& GetDBRecordInfo();

#endif  // DB_HDBRECORDINFO_H_
