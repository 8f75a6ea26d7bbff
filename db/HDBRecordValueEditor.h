#ifndef DB_HDBRECORDVALUEEDITOR_H_
#define DB_HDBRECORDVALUEEDITOR_H_

// Value editors: one per field of a database during one record operation
// of the record editor. A value editor decides where the field's value
// comes from (the input, the field's default, the source record of a
// duplication, or a calculation), checks it against the field's settings,
// stores it as the record's item keyed by the field ID (a second, hidden
// item in the record's child "Hidden1") and keeps the field's index in
// step. The classes here hold every rule that does not depend on where the
// input comes from; the web-form and record-copy editors derive from them
// and implement the input operations.
//
// Field write rights are applied here: a field the signed-in user may not
// write never takes input, so a forged form field leaves the stored value
// (or the default) alone. Numbering and calculated fields ignore input and
// rights altogether. File changes are queued in the request's file actions
// and reach the disk only when the request commits.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HDBField;
class HFileItem;
class HObject;

class HDBRecordValueEditor {
public:
    explicit HDBRecordValueEditor(HDBField* field) : m_field(field) {}
    HDBRecordValueEditor(const HDBRecordValueEditor&) = delete;
    HDBRecordValueEditor& operator=(const HDBRecordValueEditor&) = delete;
    virtual ~HDBRecordValueEditor();

    // Writable and taking input: SetFromInputOnAdd, else SetDefault; then
    // the record into the field's index when the field keeps one.
    virtual void OnAdd(HObject* record, bool takesInput);
    // SaveOldValue; false (value kept) when the field is not writable or
    // takes no input; else SetFromInputOnModify, and when IsChanged the
    // index is re-keyed from the old value and true is answered.
    virtual bool OnModify(HObject* record, bool takesInput);
    // Writable and taking input: SetFromInputOnDuplicate; else CopyValue
    // unless the field has "NotReuse", else SetDefault; then the index.
    virtual void OnDuplicate(HObject* record, HObject* source, bool takesInput);
    // The record's entry out of the field's index.
    virtual void OnDelete(HObject* record);
    virtual void SetFromInputOnAdd(HObject* record);
    virtual void SetFromInputOnModify(HObject* record);
    virtual void SetFromInputOnDuplicate(HObject* record, HObject* source);
    virtual void SetFromInput(HObject* record) = 0;
    // The record's item := the source's item for this field.
    virtual void CopyValue(HObject* record, HObject* source);
    virtual void SetDefault(HObject* record) = 0;
    virtual void SaveOldValue(HObject* record);
    virtual const HValue& GetOldValue() { return m_oldValue; }
    // CompareFieldValues of the old and the current item is not 0.
    virtual bool IsChanged(HObject* record);

    HDBField* GetField() const { return m_field; }

protected:
    uint32_t FieldID() const;
    bool IsRequired() const;
    // The field's setting of that name.
    const HValue& Setting(const char* name) const;
    // The record's item of this field; store (an empty value removes it)
    // and clear.
    static const HValue& Item(HObject* record, uint32_t fid);
    void Store(HObject* record, const HValue& value) const;
    void Clear(HObject* record) const;
    // True when the field keeps an index.
    bool KeepsIndex() const;

    HDBField* m_field;
    HValue m_oldValue;
};

// String (0), Text (1), Radio (5) and Select (6).
class HDBRecordStringValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    // The text (10204 when required and empty); the hidden value is the
    // HTML of a Text field in HTML mode, else the empty value, and is
    // written in every case.
    void SetFromInput(HObject* record) override;
    // "Default": a text as it is, any other value as its text.
    void SetDefault(HObject* record) override;
    // The input text; null for none.
    virtual const char* GetInputText() = 0;
    // The cleaned HTML of an HTML-mode Text input; null for none.
    virtual const char* GetInputHtml() { return nullptr; }
    virtual bool IsHtmlMode() { return false; }
};

// Image (12): the name's extension is checked first (13716).
class HDBRecordImageValueEditor : public HDBRecordStringValueEditor {
public:
    using HDBRecordStringValueEditor::HDBRecordStringValueEditor;
    void SetFromInput(HObject* record) override;
};

// User (7): the stored text is the user's name; the default is the
// signed-in user ("login") or a user ID.
class HDBRecordUserValueEditor : public HDBRecordStringValueEditor {
public:
    using HDBRecordStringValueEditor::HDBRecordStringValueEditor;
    void SetDefault(HObject* record) override;
};

// URL (3): an allowed scheme (13707), then the link text into the hidden
// value.
class HDBRecordURLValueEditor : public HDBRecordStringValueEditor {
public:
    using HDBRecordStringValueEditor::HDBRecordStringValueEditor;
    void SetFromInput(HObject* record) override;
    // As a string; with "Alias" on, the hidden value := "DefaultAlias".
    void SetDefault(HObject* record) override;
    void CopyValue(HObject* record, HObject* source) override;
    void SaveOldValue(HObject* record) override;
    // Also changed when only the link text changed (ASCII case ignored).
    bool IsChanged(HObject* record) override;
    virtual const char* GetInputAlias() = 0;
    virtual const char* GetOldAlias() { return m_oldAlias.GetText(); }

private:
    bool AliasOn() const;
    HString m_oldAlias;
};

// Number (2): a real within "Min".."Max" with at most "Decimal" places.
class HDBRecordNumberValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;
    virtual HValue GetInputValue() = 0;
};

// TimeSpan (15): seconds from the offered units day, hour, minute, second.
class HDBRecordTimeSpanValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;
    virtual HValue GetInputDays() = 0;
    virtual HValue GetInputHours() = 0;
    virtual HValue GetInputMinutes() = 0;
    virtual HValue GetInputSeconds() = 0;
};

// Date (8), Time (9), DateTime (10).
class HDBRecordDateTimeBaseValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void SetFromInput(HObject* record) override;
    // With "Current" on, the request's date, time or date and time.
    void SetDefault(HObject* record) override;
    // False for a valid value, true when every part is unset; otherwise
    // HServerException 10401, 10404 or 10415.
    virtual bool IsUnsetValue(const HValue& value) = 0;
    virtual HValue GetInputValue() = 0;

protected:
    virtual HValue CurrentValue() = 0;
};

class HDBRecordDateValueEditor : public HDBRecordDateTimeBaseValueEditor {
public:
    using HDBRecordDateTimeBaseValueEditor::HDBRecordDateTimeBaseValueEditor;
    bool IsUnsetValue(const HValue& value) override;

protected:
    HValue CurrentValue() override;
};

class HDBRecordTimeValueEditor : public HDBRecordDateTimeBaseValueEditor {
public:
    using HDBRecordDateTimeBaseValueEditor::HDBRecordDateTimeBaseValueEditor;
    bool IsUnsetValue(const HValue& value) override;

protected:
    HValue CurrentValue() override;
};

class HDBRecordDateTimeValueEditor : public HDBRecordDateTimeBaseValueEditor {
public:
    using HDBRecordDateTimeBaseValueEditor::HDBRecordDateTimeBaseValueEditor;
    bool IsUnsetValue(const HValue& value) override;

protected:
    HValue CurrentValue() override;
};

// Boolean (4): checked stores 1, else no value.
class HDBRecordBooleanValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;
    virtual bool IsInputChecked() = 0;
};

// AppAddress (18) and AppFile (19): the ID of an address card or of a
// cabinet file that is not in the trash.
class HDBRecordApplicationValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void SetFromInput(HObject* record) override;
    // Nothing: no default.
    void SetDefault(HObject* record) override;
    // Nothing for an empty or no longer valid source value.
    void CopyValue(HObject* record, HObject* source) override;
    virtual HValue GetInputValue() = 0;

private:
    bool IsValidTarget(const HValue& value) const;
};

// File (11): the value is the file's name; the file lives at the record's
// field-file path "<file directory>/DB/<DID>/<FID>/<RNumber>", made from
// numeric IDs only.
class HDBRecordFileValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void OnDelete(HObject* record) override;
    void SetFromInputOnAdd(HObject* record) override;
    void SetFromInputOnModify(HObject* record) override;
    void SetFromInputOnDuplicate(HObject* record, HObject* source) override;
    // Not used: the three operations above replace it.
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;
    void CopyValue(HObject* record, HObject* source) override;
    bool IsChanged(HObject* record) override;

    // The upload's name is checked (13716), the file's creation queued and
    // the name stored.
    void StoreUploadedFile(HObject* record, HFileItem* upload);
    // With an input name and a staged path: the name checked, the copy
    // queued, the name stored; else nothing.
    void StoreStagedFile(HObject* record);
    // Queues the file's deletion and clears the value.
    void RemoveFile(HObject* record);

    virtual HFileItem* GetUploadedFile() = 0;
    virtual bool IsDeleteRequested() = 0;
    virtual bool HasInputName() = 0;
    virtual bool StagedFileExists() = 0;
    virtual bool GetInputName(HString& name) = 0;
    virtual bool GetStagedFilePath(HString& path) = 0;
    virtual bool UseStagedFile() = 0;

private:
    // The staged file is taken (UseStagedFile, no delete request, it
    // exists); answers whether it was.
    bool TakeStagedFile(HObject* record);
    bool RecordFilePath(HObject* record, HString& out) const;
    bool m_uploaded = false;
};

// Calc (13) and TimeCalc (16): the value is calculated; input, defaults and
// rights are ignored.
class HDBRecordCalcValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void OnAdd(HObject* record, bool takesInput) override;
    // A changed result counts as a changed field.
    bool OnModify(HObject* record, bool takesInput) override;
    void OnDuplicate(HObject* record, HObject* source, bool takesInput) override;
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;
    // Stores the calculated value and answers the stored item;
    // HQorinException 13863 without a calculator.
    virtual HValue Recalculate(HObject* record) = 0;
};

class HDBRecordNumberCalcValueEditor : public HDBRecordCalcValueEditor {
public:
    using HDBRecordCalcValueEditor::HDBRecordCalcValueEditor;
    HValue Recalculate(HObject* record) override;
};

class HDBRecordTimeCalcValueEditor : public HDBRecordCalcValueEditor {
public:
    using HDBRecordCalcValueEditor::HDBRecordCalcValueEditor;
    HValue Recalculate(HObject* record) override;
};

// Numbering (14): the field's "NextNumber" formatted with "Prefix",
// "ZeroSuppress" and "Suffix"; the plain number in the hidden value; input
// and rights ignored; a modification changes nothing.
class HDBRecordNumberingValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void OnAdd(HObject* record, bool takesInput) override;
    bool OnModify(HObject* record, bool takesInput) override;
    void OnDuplicate(HObject* record, HObject* source, bool takesInput) override;
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;

private:
    void Number(HObject* record);
};

// Relation (17) and unknown types: the value is always empty.
class HDBRecordNullValueEditor : public HDBRecordValueEditor {
public:
    using HDBRecordValueEditor::HDBRecordValueEditor;
    void SetFromInput(HObject* record) override;
    void SetDefault(HObject* record) override;
};

#endif  // DB_HDBRECORDVALUEEDITOR_H_
