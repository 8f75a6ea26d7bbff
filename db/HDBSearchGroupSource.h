#ifndef DB_HDBSEARCHGROUPSOURCE_H_
#define DB_HDBSEARCHGROUPSOURCE_H_

// Where a saved query or a search draft takes its condition groups from
// when it is loaded: a search form, another search. Groups are numbered
// from 1, conditions from 0 within their group. The caller owns the
// source; the texts it answers stay valid until the next call.

#include <cstdint>

class HDBSearchGroupSource {
public:
    virtual ~HDBSearchGroupSource() = default;

    virtual int32_t GetGroupCount() = 0;
    virtual int32_t GetOR(int32_t group) = 0;
    virtual int32_t GetFuzzy(int32_t group) = 0;
    virtual int32_t GetConditionCount(int32_t group) = 0;
    // A field ID in decimal, a record-information name, "RComment" or
    // empty (all fields).
    virtual const char* GetFIDText(int32_t group, int32_t index) = 0;
    virtual const char* GetSearchText(int32_t group, int32_t index) = 0;
    // The operator keyword ("CO" ... "NO").
    virtual const char* GetExpr(int32_t group, int32_t index) = 0;
    // The condition searches for the user logged in.
    virtual bool IsLoginSearch(int32_t group, int32_t index) = 0;
    virtual int32_t GetDaySpanValue(int32_t group, int32_t index) = 0;
    // The day-span keyword ("DA" ... "YB").
    virtual const char* GetDaySpanExpr(int32_t group, int32_t index) = 0;
};

#endif  // DB_HDBSEARCHGROUPSOURCE_H_
