#ifndef DB_HDBDEFS_H_
#define DB_HDBDEFS_H_

// Fixed tables of names that page templates enumerate to fill choice lists
// and that the calculation code looks up by name. HDBBaseDefs makes a table
// enumerable through the vector and iterator interfaces; each table gives
// its count and names. Tables are plain objects owned by their user.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

class HDBBaseDefs : public HObject, public HVector, public HVectorIterator {
public:
    ~HDBBaseDefs() override = default;

    // 3 answers the vector part; nothing else.
    void* QueryType(int32_t type) override;
    int32_t GetCount() override = 0;
    // The cursor on the first name; answers the iterator.
    virtual HVectorIterator* Begin();
    HVectorIterator* GetIterator() override { return Begin(); }
    // The cursor lies at or above 0 and below GetCount.
    bool HasNext() override;
    // The name at the cursor in one shared value (overwritten by the next
    // call), advancing; the shared empty value past the end.
    virtual const HValue& Next();
    const HValue& GetNext() override { return Next(); }
    // The name at an index, or null.
    virtual const char* NameAt(int32_t index) = 0;

private:
    int32_t m_cursor = 0;
    HValue m_current;
};

// The four arithmetic operators of calculated fields: 0 "Plus", 1 "Minus",
// 2 "Multi", 3 "Div".
class HDBOperatorDefs : public HDBBaseDefs {
public:
    int32_t GetCount() override;
    // Null outside 0-3.
    const char* NameAt(int32_t index) override;
    // 0-3 by name (ASCII case ignored); -1 when unknown.
    static int32_t IndexOf(const char* name);
    // The Shift_JIS display symbol of the named operator; null when unknown.
    static const char* SymbolOf(const char* name);
};

// The twenty field types by code: 0 "String", 1 "Text", 2 "Number",
// 3 "URL", 4 "Boolean", 5 "Radio", 6 "Select", 7 "User", 8 "Date", 9 "Time",
// 10 "DateTime", 11 "File", 12 "Image", 13 "Calc", 14 "Numbering",
// 15 "TimeSpan", 16 "TimeCalc", 17 "Relation", 18 "AppAddress", 19 "AppFile".
// A field stores its type as the name in "Type". The table is never empty.
class HDBFieldDefs : public HDBBaseDefs {
public:
    enum Type : int32_t {
        kString = 0, kText, kNumber, kURL, kBoolean, kRadio, kSelect, kUser, kDate, kTime,
        kDateTime, kFile, kImage, kCalc, kNumbering, kTimeSpan, kTimeCalc, kRelation,
        kAppAddress, kAppFile,
    };
    static constexpr int32_t kCount = 20;

    int32_t GetCount() override;
    bool IsEmpty() override { return false; }
    const char* NameAt(int32_t index) override;
    // The code 0-19 of a name (ASCII case ignored); -1 when unknown or null.
    static int32_t TypeFromName(const char* name);
    // The name of a code 0-19; null otherwise.
    static const char* NameOf(int32_t code);
};

#endif  // DB_HDBDEFS_H_
