#ifndef DB_HDBCOPIERRECORDEDITOR_H_
#define DB_HDBCOPIERRECORDEDITOR_H_

// The record editor of a copy run: it adds records to the destination
// database, one per source record, through the record editor's ordinary
// road (stamps, values, index upkeep). Each paired destination field gets a
// copy value editor that takes the source record's value of its source
// field through the pair's converter; unpaired fields get the calculated,
// numbering and time-calculation editors, or the null editor. A copy keeps
// the source record's creator and is stamped with the request time. Copies
// raise no per-record notification and write no operation-log line; the
// run announces the whole copy once at its end.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "db/HDBRecordEditor.h"
#include "db/HDBRecordValueEditor.h"

class HDBRecordCopier;
class HDBValueConverter;

// --- Copy value editors. -------------------------------------------------------------------
// The common part: input comes from the current source record; an empty
// converted value removes the destination item.
class HDBCopierRecordValueEditor : public HDBRecordValueEditor {
public:
    // The converter of the pair comes from the process-wide factory.
    HDBCopierRecordValueEditor(HDBRecordCopier* copier, HDBField* destination, HDBField* source);
    ~HDBCopierRecordValueEditor() override;

    // SetFromInput, then the field index when the field keeps one. Rights
    // were checked for the whole run before it started.
    void OnAdd(HObject* record, bool takesInput) override;
    bool OnModify(HObject* record, bool takesInput) override;
    void OnDuplicate(HObject* record, HObject* source, bool takesInput) override;
    void OnDelete(HObject* record) override;
    // Copies take no defaults.
    void SetDefault(HObject* record) override;

    virtual HDBRecordCopier* GetCopier() { return m_copier; }
    virtual HDBField* GetSourceField() { return m_source; }
    virtual HObject* GetSourceRecord() { return m_sourceRecord; }
    // The empty value without a source record; else the source record's
    // item of the source field through the converter.
    virtual const HValue& GetConvertedValue();

    // The record the next conversion reads; its items are looked up by the
    // source field until SetSourceValue hands over the one to take.
    void SetSourceRecord(HObject* record) {
        m_sourceRecord = record;
        m_sourceValue = nullptr;
    }
    // The source record's item of the source field, found by the caller
    // (HValue::Empty when the record has none); it must outlive the record's
    // addition.
    void SetSourceValue(const HValue* value) { m_sourceValue = value; }

protected:
    // The source record's hidden value of the source field onto the
    // destination record's hidden value (removed when empty).
    void CopyHiddenValue(HObject* record);
    // The value's text as the destination item (HValue of its text).
    void StoreText(HObject* record, const HValue& value);

private:
    HDBRecordCopier* m_copier;
    HDBField* m_source;
    HObject* m_sourceRecord = nullptr;
    const HValue* m_sourceValue = nullptr;
    HDBValueConverter* m_converter;
    // Whether the destination field keeps an index, read once: nothing in a
    // copy run changes the field's settings.
    bool m_keepsIndex;
};

// String, Text, Radio, Select, User and Image: the text; a rich-edit Text
// destination also takes the source's hidden value (its HTML).
class HDBCopierRecordStringValueEditor : public HDBCopierRecordValueEditor {
public:
    HDBCopierRecordStringValueEditor(HDBRecordCopier* copier, HDBField* destination,
                                     HDBField* source);
    void SetFromInput(HObject* record) override;

private:
    // A rich-edit Text destination, read once like the index setting.
    bool m_copiesHTML;
};

// URL: the text when its scheme is allowed (the extra list included), else
// nothing; the link text (hidden value) always follows the source.
class HDBCopierRecordURLValueEditor : public HDBCopierRecordValueEditor {
public:
    using HDBCopierRecordValueEditor::HDBCopierRecordValueEditor;
    void SetFromInput(HObject* record) override;
    virtual const HValue& GetSourceHiddenValue();
};

// File: the file name; the source record's file is copied at commit and
// counted against the copier's limits.
class HDBCopierRecordFileValueEditor : public HDBCopierRecordValueEditor {
public:
    using HDBCopierRecordValueEditor::HDBCopierRecordValueEditor;
    void SetFromInput(HObject* record) override;
};

// Number: the value read with the destination's "Decimal" places as a real;
// HQorinException 13715 for a value that is not a number.
class HDBCopierRecordNumberValueEditor : public HDBCopierRecordValueEditor {
public:
    HDBCopierRecordNumberValueEditor(HDBRecordCopier* copier, HDBField* destination,
                                     HDBField* source);
    void SetFromInput(HObject* record) override;

private:
    // The destination's "Decimal", read once like the index setting.
    int32_t m_decimal;
};

// TimeSpan: the value read as an integer number of seconds.
class HDBCopierRecordTimeSpanValueEditor : public HDBCopierRecordValueEditor {
public:
    using HDBCopierRecordValueEditor::HDBCopierRecordValueEditor;
    void SetFromInput(HObject* record) override;
};

// Boolean: the integer 1 for any value.
class HDBCopierRecordBooleanValueEditor : public HDBCopierRecordValueEditor {
public:
    using HDBCopierRecordValueEditor::HDBCopierRecordValueEditor;
    void SetFromInput(HObject* record) override;
};

// Date, Time and DateTime: the value unless it is invalid for the type.
class HDBCopierRecordDateTimeBaseValueEditor : public HDBCopierRecordValueEditor {
public:
    using HDBCopierRecordValueEditor::HDBCopierRecordValueEditor;
    void SetFromInput(HObject* record) override;
    virtual bool IsInvalidValue(const HValue& value) = 0;
};

// A date value with a set year, month 1-12 and a day of that month.
class HDBCopierRecordDateValueEditor : public HDBCopierRecordDateTimeBaseValueEditor {
public:
    using HDBCopierRecordDateTimeBaseValueEditor::HDBCopierRecordDateTimeBaseValueEditor;
    bool IsInvalidValue(const HValue& value) override;
};

// A time value 0:00:00.00-23:59:59.99 or exactly 24:00:00.00.
class HDBCopierRecordTimeValueEditor : public HDBCopierRecordDateTimeBaseValueEditor {
public:
    using HDBCopierRecordDateTimeBaseValueEditor::HDBCopierRecordDateTimeBaseValueEditor;
    bool IsInvalidValue(const HValue& value) override;
};

// A date-time value whose date and time are both valid.
class HDBCopierRecordDateTimeValueEditor : public HDBCopierRecordDateTimeBaseValueEditor {
public:
    using HDBCopierRecordDateTimeBaseValueEditor::HDBCopierRecordDateTimeBaseValueEditor;
    bool IsInvalidValue(const HValue& value) override;
};

// --- The record editor. ----------------------------------------------------------------------
class HDBCopierRecordEditor : public HDBRecordEditor {
public:
    // The value editors of the destination's fields, by the copier's pairs;
    // HToolsException 2 for a paired field of a type that takes no copy.
    HDBCopierRecordEditor(uint32_t destinationDID, HDBRecordCopier* copier);
    ~HDBCopierRecordEditor() override;

    // A new destination record from the source record; its number.
    virtual int32_t CopyRecord(HObject* source);

    // Copies are only ever added.
    void ModifyRecord(int32_t number) override;
    void ModifyRecord(int32_t number, const char* commentText) override;
    void DeleteRecord(int32_t number) override;

    HDBRecordValueEditor* CreateValueEditor(HDBField* field) override;
    HObject* GetFormView() override { return nullptr; }
    const char* GetSessionID() override { return ""; }

    void NotifyAdded(int32_t number, bool taskResult, uint32_t commentID) override;
    void NotifyModified(int32_t number, const std::vector<uint32_t>& changed, bool taskResult,
                        uint32_t commentID) override;
    void NotifyDeleted(int32_t number, uint32_t creatorID, const char* creatorName,
                       const HValue& createTime, uint32_t worker) override;
    void WriteAddLog(int32_t number) override;
    void WriteEditLog(int32_t number) override;
    void WriteDeleteLog(int32_t number) override;
    // The request time as "CTime", the source record's "UID" and "Creater",
    // the creator index, SetModified and the creation-time index.
    void SetCreated(HObject* record) override;
    // The task bookkeeping only when the destination keeps task data, which
    // the editor learns once: a copy never adds or removes it.
    bool UpdateTaskOfAdded(int32_t number, uint32_t commentID) override;

    HDBRecordCopier* GetCopier() const { return m_copier; }

private:
    // Hands every copy editor its item of the source record, found in one
    // walk over the record's items instead of one look-up per editor.
    void FetchSourceValues(HObject* source);

    HDBRecordCopier* m_copier;
    bool m_keepsTasks = false;
    // Whether the destination keeps a creation-time index, learnt once like
    // the task data: a copy neither makes nor drops the index.
    bool m_createTimeIndex = false;
    HObject* m_source = nullptr;
    std::vector<std::unique_ptr<HDBCopierRecordValueEditor>> m_copyEditors;
    // The source field ID of each copy editor, in the same order, and the
    // source record's item of each while a record is copied (kept to spare
    // an allocation per record).
    std::vector<uint32_t> m_sourceIDs;
    std::vector<const HValue*> m_sourceValues;
    // No two pairs share a source field (as the pair rules keep it): an
    // item then feeds at most one editor.
    bool m_uniqueSources = true;
    std::vector<std::unique_ptr<HDBRecordValueEditor>> m_otherEditors;
    // Every editor by destination field ID.
    std::map<uint32_t, HDBRecordValueEditor*> m_byField;
    // The editors in the order of the destination's field list, which is
    // the order every record asks for them in: the entry after the last one
    // asked for is tried before the map.
    std::vector<std::pair<uint32_t, HDBRecordValueEditor*>> m_inOrder;
    size_t m_nextInOrder = 0;
};

#endif  // DB_HDBCOPIERRECORDEDITOR_H_
