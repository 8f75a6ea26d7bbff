#ifndef DB_HDBFIELD_H_
#define DB_HDBFIELD_H_

// Field definitions of a user-defined database: HDBFields ("DBFields"), the
// inner object's ordered list "Fields" (its order is the field order
// everywhere), and HDBField ("DBField"), one definition: "Type" (a type name,
// compared without case), "Name", "Comment", "Necessary", "NotReuse",
// "Sort", "ValidIndex", "Ext" (allowed extensions, ";"-separated), "RFID"
// (the field of another database a lookup field takes its values from), the
// children "Index" ("DBIndexMap") and "Access" ("DBAccess"), and the
// relation "LookupRelation" (kind 1). The field ID is the definition's
// object ID; the database file owns the definitions.

#include <cstdint>
#include <memory>

#include "VESKTools/HPtrList.h"
#include "odb/HContainerList.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"

class HDBFields : public HContainerList {
public:
    explicit HDBFields(HDatabase* database) : HContainerList(database) {}
    ~HDBFields() override;
    const char* GetClassName() override;
};

class HDBField : public HTarget {
public:
    explicit HDBField(HDatabase* database) : HTarget(database) {}
    ~HDBField() override;

    // "Type" (no case): nothing is written when the value equals the stored
    // one; else it is stored, the cached type code set from it and the
    // type-name list rebuilt. Other names as the target.
    void SetValue(const char* name, const HValue& value) override;
    // Stores the text as the target does, an empty text as an empty string
    // value (SetValue would remove the property); "Type" refreshes the cache
    // as in SetValue.
    void SetString(const char* name, const char* text) override;
    // "ChangableTypes": the names of the types this field may change to,
    // rebuilt at each request; "LookupField": GetRelatedField. Others as the
    // target.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;

    // The type code 0-19, parsed from "Type" once; -1 for an unknown name
    // (parsed again at the next call).
    int32_t GetType();
    int32_t IsNecessary();
    // No "DBAccess" child, or it does not deny the current user bit 1 / 2.
    bool CanRead();
    bool CanWrite();
    // "Sort" when non-zero, else "ValidIndex".
    int32_t IsIndexed();
    int32_t HasIndex();
    // Index upkeep for a record's value of this field.
    void AddToIndex(HObject* record);
    void UpdateIndex(HObject* record, const HValue& oldValue);
    // Takes the record's entry out of "Index"; nothing without one.
    void RemoveFromIndex(HObject* record);
    // The entries of "Ext": each piece between separators (an empty piece
    // between two separators too); a trailing ";" adds nothing.
    void GetAllowedExtensions(HStringList& list);
    // HQorinException 13716 unless the list is empty or the name's extension
    // is on it (ASCII case ignored); a name without one is refused.
    void CheckFileExtension(const char* fileName);
    HObject* GetLookupRelation();
    // The field "RFID" of the related database when the lookup relation is
    // valid, else null.
    HObject* GetRelatedField();
    // The result type of a TimeCalc field's calculation in its own
    // database (8, 9, 10, 15), -1 for other fields (HDBCalculator.cpp).
    int32_t GetCalcResultType();

    // The definition of that ID in the inner's "Fields", or null.
    static HDBField* FindByID(HObject* inner, uint32_t fid);
    // The type code of a type name (no case), -1 when unknown.
    static int32_t TypeFromName(const char* name);
    // The type name of a code 0-19, null otherwise.
    static const char* TypeName(int32_t code);

private:
    // The value equals the stored "Type" (kind and content).
    bool IsStoredType(const HValue& value);
    // The cached type code and type-name list after "Type" was written.
    void TypeChanged();
    void RebuildTypeNames();

    // Never stored; made on first need in the field's database.
    std::unique_ptr<HValues> m_typeNames;
    int32_t m_type = -1;
};

#endif  // DB_HDBFIELD_H_
