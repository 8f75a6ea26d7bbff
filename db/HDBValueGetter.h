#ifndef DB_HDBVALUEGETTER_H_
#define DB_HDBVALUEGETTER_H_

// Value getters: what a search condition asks for the value it tests in a
// record. A getter hides where the value lives (the record, the related
// record of a relation field, the record's own stamps, or the card or
// cabinet file an application-link field points to). Every getter is made
// and owned by the one global HDBValueGetterFactory; conditions borrow
// them. A getter only reads: whatever is missing yields the shared empty
// value, never an error and never a new object in a database.

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;
class HStoredRecord;

// The address book's and the cabinet's part in the getters, the value
// editors and mail texts, filled by those modules at start-up. An empty
// slot means "not found".
struct HDBApplicationServices {
    // Card cardID: *name := its "Name", *readable := false when its book's
    // "Access" has a non-zero "DenyRead". False when there is no such card.
    std::function<bool(uint32_t cardID, HString* name, bool* readable)> findCard;
    // Cabinet file fileID: its "Subject" and "FileName", *removed := it lies
    // in the trash, *readable := its folder's "DenyRead" is 0. False when
    // there is no such file.
    std::function<bool(uint32_t fileID, HString* subject, HString* fileName, bool* removed,
                       bool* readable)>
        findFile;
    // The record that a field's lookup relation reaches from record (the
    // record of the related database whose field "RFID" holds this record's
    // key field value), or null; filled by the field-relation code.
    std::function<HObject*(HObject* inner, HObject* relation, HObject* record)> relatedRecord;
};
HDBApplicationServices& GetDBApplicationServices();

class HDBValueGetter {
public:
    virtual ~HDBValueGetter() = default;
    // A value held elsewhere, or the shared empty value; never a new one.
    virtual const HValue& GetValue(HObject* record) = 0;
    // The text a text condition compares for the database record whose
    // stored bytes record holds (ReadFields with items answered true): a
    // string value's stored bytes as the loaded string keeps them, the
    // empty text for no value. False when only GetValue of the loaded
    // record can tell (a value that is no string, one held elsewhere).
    virtual bool GetStoredText(const HStoredRecord& record, std::string_view* text);
};

// A stored value (type word, string bytes as HStoredRecord gives them) as
// a text condition's text: a string as the loaded string keeps it, the
// empty text for no value; false for other types.
bool DBStoredValueText(bool found, int32_t type, const char* bytes, int32_t length,
                       std::string_view* text);

// The value of one field: the record getter's record item keyed by the
// field getter's field ID. A Relation field without a valid lookup
// relation has neither part and yields the empty value.
class HDBFieldValueGetter : public HDBValueGetter {
public:
    class RecordGetter {
    public:
        virtual ~RecordGetter() = default;
        virtual HObject* Get(HObject* record) { return record; }
    };
    class RelationRecordGetter : public RecordGetter {
    public:
        RelationRecordGetter(HObject* inner, HObject* relation)
            : m_inner(inner), m_relation(relation) {}
        HObject* Get(HObject* record) override;

    private:
        HObject* m_inner;
        HObject* m_relation;
    };
    class FieldGetter {
    public:
        explicit FieldGetter(HObject* field) : m_field(field) {}
        virtual ~FieldGetter() = default;
        virtual HObject* Get() { return m_field; }

    protected:
        HObject* m_field;
    };
    // The related field, resolved once when made (null when missing).
    class RelationFieldGetter : public FieldGetter {
    public:
        explicit RelationFieldGetter(HObject* field);
        HObject* Get() override { return m_related; }

    private:
        HObject* m_related = nullptr;
    };

    explicit HDBFieldValueGetter(HObject* field);
    const HValue& GetValue(HObject* record) override;
    // The record's own item of the field; a subclass, or a relation's
    // record, is left to GetValue.
    bool GetStoredText(const HStoredRecord& record, std::string_view* text) override;
    virtual HObject* GetRecord(HObject* record);
    virtual HObject* GetField();
    // The field the getter was made for (the relation field itself for a
    // relation).
    HObject* GetOwnField() const { return m_ownField; }

private:
    HObject* m_ownField;
    std::unique_ptr<RecordGetter> m_recordGetter;
    std::unique_ptr<FieldGetter> m_fieldGetter;
    // The ID of GetField(), taken once when made (0: no field to read).
    uint32_t m_fid = 0;
};

class HDBNumberingValueGetter : public HDBFieldValueGetter {
public:
    using HDBFieldValueGetter::HDBFieldValueGetter;
};

class HDBCalculateValueGetter : public HDBFieldValueGetter {
public:
    using HDBFieldValueGetter::HDBFieldValueGetter;
};

// The display text of the card (AppAddress) or cabinet file (AppFile) the
// field's item names by object ID.
class HDBApplicationValueGetter : public HDBFieldValueGetter {
public:
    using HDBFieldValueGetter::HDBFieldValueGetter;
    const HValue& GetValue(HObject* record) override;

private:
    HValue m_text;
};

// 1 "RNumber", 2 "CTime", 3 "Creater", 4 "MTime", 5 "Modifier",
// 6 "LatestCommentTime"; other codes the empty value.
class HDBRecordInfoGetter : public HDBValueGetter {
public:
    explicit HDBRecordInfoGetter(int32_t code) : m_code(code) {}
    const HValue& GetValue(HObject* record) override;
    // "Creater" and "Modifier", the record's stored properties.
    bool GetStoredText(const HStoredRecord& record, std::string_view* text) override;
    int32_t GetCode() const { return m_code; }

private:
    int32_t m_code;
};

// A URL field's value with the link's display text: the record's item of
// the field in its child "Hidden1" when the field's "Alias" is set.
class HDBURLValueGetter : public HDBFieldValueGetter {
public:
    using HDBFieldValueGetter::HDBFieldValueGetter;
    virtual const char* GetAliasText(HObject* record);
    virtual bool UsesAlias();
    // The field's "OtherWindow".
    virtual bool OpensOtherWindow();

private:
    HString m_alias;
};

// Makes every getter and owns it until DeleteGetter or exit.
class HDBValueGetterFactory {
public:
    virtual ~HDBValueGetterFactory();
    virtual HDBRecordInfoGetter* CreateRecordInfoGetter(int32_t code);
    virtual HDBFieldValueGetter* CreateFieldGetter(HObject* field);
    virtual HDBURLValueGetter* CreateURLGetter(HObject* field);
    virtual HDBNumberingValueGetter* CreateNumberingGetter(HObject* field);
    virtual HDBCalculateValueGetter* CreateCalculateGetter(HObject* field);
    virtual HDBApplicationValueGetter* CreateApplicationGetter(HObject* field);
    // True when the getter was made here: it is deleted.
    virtual bool DeleteGetter(HDBValueGetter* getter);
    int32_t GetCount() const { return static_cast<int32_t>(m_getters.size()); }

private:
    template <class T, class... A>
    T* Keep(A&&... args);

    std::vector<HDBValueGetter*> m_getters;
};
HDBValueGetterFactory& GetDBValueGetterFactory();

// The record's item of the field in its child "Hidden1" (the plain number
// of a numbering field, the display text of a URL field), or the empty
// value.
const HValue& GetDBHiddenItem(HObject* record, HObject* field);

// Runs make, turning a failed allocation into HToolsException 2.
template <class F>
auto DBNewOrThrow(F make) -> decltype(make());
[[noreturn]] void ThrowDBOutOfMemory();
template <class F>
auto DBNewOrThrow(F make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        ThrowDBOutOfMemory();
    }
    return decltype(make())();
}

#endif  // DB_HDBVALUEGETTER_H_
