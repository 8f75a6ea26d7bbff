/*
 * Adds records to a destination database with values taken from a source record instead of from
 * user input. The record editor's constructor gives each destination field a value editor, either
 * one that converts the paired source field or one that works without a source. CopyRecord then
 * points the copy editors at one source record, collects pointers to its values in a single pass
 * and calls the inherited AddRecord, into which the overrides below feed the converted values and
 * the source's creator. The source is state shared by these steps and holds only for the length of
 * that call.
 */
#include "db/HDBCopierRecordEditor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordCopier.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBTasks.h"
#include "db/HDBValueConverter.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

using T = HDBFieldDefs;

namespace {

// The database whose file holds a stored object (0 for none).
uint32_t DatabaseOf(HObject* object) { return GetDataSystem()->FindDBIDByObject(object); }

// A stored value of a record, such as "UID" or "Creater": asked of its
// stored values at once, since none of these names is one that a database
// record answers itself.
const HValue& StoredValue(HObject* record, const char* name) {
    if (record == nullptr) return HValue::Empty;
    // The qualified call bypasses virtual dispatch, so an override in a subclass is not consulted.
    if (HRecord* stored = AsRecord(record)) return stored->HRecord::GetValue(name);
    return record->GetValue(name);
}

}  // namespace

// --- Common part. ------------------------------------------------------------------------------

HDBCopierRecordValueEditor::HDBCopierRecordValueEditor(HDBRecordCopier* copier,
                                                       HDBField* destination, HDBField* source)
    : HDBRecordValueEditor(destination),
      m_copier(copier),
      m_source(source),
      m_converter(HDBValueConverterFactory::Instance().Create(source, destination)),
      m_keepsIndex(KeepsIndex()) {}

HDBCopierRecordValueEditor::~HDBCopierRecordValueEditor() = default;

// The value goes in first, because AddToIndex is handed nothing but the record and has to find the
// value there.
void HDBCopierRecordValueEditor::OnAdd(HObject* record, bool /*takesInput*/) {
    SetFromInput(record);
    if (m_keepsIndex) m_field->AddToIndex(record);
}

// The copier only ever adds records, so the modify, duplicate and delete events have nothing to
// do.
bool HDBCopierRecordValueEditor::OnModify(HObject*, bool) { return false; }

void HDBCopierRecordValueEditor::OnDuplicate(HObject*, HObject*, bool) {}

void HDBCopierRecordValueEditor::OnDelete(HObject*) {}

// Does nothing, so that a field whose source is empty stays empty in the copy instead of taking on
// a default.
void HDBCopierRecordValueEditor::SetDefault(HObject*) {}

// Has two ways to the source value: the pointer handed over by FetchSourceValues, or a look-up by
// field ID when there is none. The record is tested first because the pointer leads into that
// record's items and must not be followed once the record has been taken away.
const HValue& HDBCopierRecordValueEditor::GetConvertedValue() {
    if (m_sourceRecord == nullptr) return HValue::Empty;
    if (m_sourceValue != nullptr) return m_converter->Convert(*m_sourceValue);
    return m_converter->Convert(Item(m_sourceRecord, m_source->GetOID()));
}

void HDBCopierRecordValueEditor::StoreText(HObject* record, const HValue& value) {
    // A non-empty text value without a NUL is its own text: stored as it is
    // instead of through a copy of its text.
    const char* text = value.GetText();
    // A value that is not a string counts as length 0 and so takes the branch that stores its text
    // form.
    const int32_t length =
        value.GetType() == HValue::TYPE_STRING ? value.GetString().GetLength() : 0;
    // The two lengths differ when the string holds a NUL: "ab", NUL, "cd" has length 5 but strlen
    // gives 2, and the other branch then stores just "ab".
    if (length > 0 && std::strlen(text) == static_cast<size_t>(length)) {
        Store(record, value);
    } else {
        Store(record, HValue(text));
    }
}

void HDBCopierRecordValueEditor::CopyHiddenValue(HObject* record) {
    const HValue& hidden = m_sourceRecord != nullptr
                               ? HDBRecord::GetHiddenValue(m_sourceRecord, m_source->GetOID())
                               : HValue::Empty;
    // An empty hidden value is removed rather than stored, so the record keeps no empty entry for
    // the field.
    if (hidden.IsEmpty()) {
        HDBRecord::RemoveHiddenValue(record, FieldID());
    } else {
        HDBRecord::SetHiddenValue(record, FieldID(), HValue(hidden));
    }
}

// --- Texts. -----------------------------------------------------------------------------------

HDBCopierRecordStringValueEditor::HDBCopierRecordStringValueEditor(HDBRecordCopier* copier,
                                                                   HDBField* destination,
                                                                   HDBField* source)
    : HDBCopierRecordValueEditor(copier, destination, source),
      m_copiesHTML(m_field->GetType() == T::kText && Setting("RichEdit").GetInt() != 0) {}

void HDBCopierRecordStringValueEditor::SetFromInput(HObject* record) {
    const HValue& value = GetConvertedValue();
    if (value.IsEmpty()) {
        Clear(record);
    } else {
        StoreText(record, value);
    }
    // m_copiesHTML depends on the destination alone: it must be a text field with a non-zero
    // "RichEdit". It is worked out once in the constructor, as it holds for every record copied.
    if (m_copiesHTML) CopyHiddenValue(record);
}

const HValue& HDBCopierRecordURLValueEditor::GetSourceHiddenValue() {
    HObject* source = GetSourceRecord();
    return source != nullptr ? HDBRecord::GetHiddenValue(source, GetSourceField()->GetOID())
                             : HValue::Empty;
}

void HDBCopierRecordURLValueEditor::SetFromInput(HObject* record) {
    const HValue& value = GetConvertedValue();
    // The scheme is tested on the converted text, since the source may be a field of another type
    // that never had to pass this test. A refused address leaves the field empty and does not stop
    // the copy.
    if (value.IsEmpty() || !IsAllowedURLScheme(value.GetText(), true)) {
        Clear(record);
    } else {
        StoreText(record, value);
    }
    CopyHiddenValue(record);
}

// Stores the field's text first and then copies the file that belongs to it. The early returns
// below therefore leave a record with its text but without a file.
void HDBCopierRecordFileValueEditor::SetFromInput(HObject* record) {
    const HValue& value = GetConvertedValue();
    if (value.IsEmpty()) {
        Clear(record);
    } else {
        StoreText(record, value);
    }
    HObject* source = GetSourceRecord();
    if (source == nullptr) return;
    // Both paths are made from numeric IDs only.
    HString from;
    HString to;
    // Each path is built from its own record's database, record number and field ID, so source and
    // destination may lie in different databases. The new record must already have its "RNumber"
    // when this runs.
    if (!GetRecordFilePath(from, DatabaseOf(source), source->GetValue("RNumber").GetInt(),
                           GetSourceField()->GetOID(), false) ||
        !GetRecordFilePath(to, DatabaseOf(record), record->GetValue("RNumber").GetInt(), FieldID(),
                           false)) {
        return;
    }
    struct stat info {};
    // The source may have no file at all, and anything but a regular file, such as a directory, is
    // passed over too.
    if (::stat(from.GetText(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    HSystem::GetSystem()->GetFileActions().Copy(from.GetText(), to.GetText());
    // The size was read from the source file before the copy was made.
    GetCopier()->AddCopiedFile(static_cast<int64_t>(info.st_size));
}

// --- Numbers and flags. ----------------------------------------------------------------------

HDBCopierRecordNumberValueEditor::HDBCopierRecordNumberValueEditor(HDBRecordCopier* copier,
                                                                   HDBField* destination,
                                                                   HDBField* source)
    : HDBCopierRecordValueEditor(copier, destination, source),
      m_decimal(Setting("Decimal").GetInt()) {}

void HDBCopierRecordNumberValueEditor::SetFromInput(HObject* record) {
    const HValue& value = GetConvertedValue();
    if (value.IsEmpty()) {
        Clear(record);
        return;
    }
    double number = 0;
    if (!ValueToDBNumber(value, m_decimal, &number)) {
        // A value that cannot be read as a number raises an exception instead of leaving the field
        // silently empty. An empty value never gets here, as it was cleared above.
        HTHROW(HQorinException, 13715);
    }
    Store(record, HValue(number));
}

void HDBCopierRecordTimeSpanValueEditor::SetFromInput(HObject* record) {
    const HValue& value = GetConvertedValue();
    if (value.IsEmpty()) {
        Clear(record);
    } else {
        Store(record, HValue(value.GetInt()));
    }
}

void HDBCopierRecordBooleanValueEditor::SetFromInput(HObject* record) {
    // Only emptiness is tested, so false has to arrive from the converter as an empty value;
    // whatever is not empty is stored as 1.
    if (GetConvertedValue().IsEmpty()) {
        Clear(record);
    } else {
        Store(record, HValue(1));
    }
}

// --- Dates and times. -------------------------------------------------------------------------

void HDBCopierRecordDateTimeBaseValueEditor::SetFromInput(HObject* record) {
    const HValue& value = GetConvertedValue();
    // An unusable value is treated like an empty one, so a bad date clears the field where a bad
    // number would raise.
    if (value.IsEmpty() || IsInvalidValue(value)) {
        Clear(record);
    } else {
        Store(record, HValue(value));
    }
}

bool HDBCopierRecordDateValueEditor::IsInvalidValue(const HValue& value) {
    // The type is tested first, so that GetDate is called only on a value that holds a date.
    return value.GetType() != HValue::TYPE_DATE || value.GetDate().IsValid() == 0;
}

bool HDBCopierRecordTimeValueEditor::IsInvalidValue(const HValue& value) {
    return value.GetType() != HValue::TYPE_TIME || value.GetTime().IsValid() == 0;
}

bool HDBCopierRecordDateTimeValueEditor::IsInvalidValue(const HValue& value) {
    // A plain date is refused here as well: unless the converter has turned it into a date with
    // time, the field is cleared.
    return value.GetType() != HValue::TYPE_DATETIME || value.GetDateTime().IsValid() == 0;
}

// --- The record editor. -------------------------------------------------------------------------

namespace {

std::unique_ptr<HDBCopierRecordValueEditor> MakeCopyEditor(HDBRecordCopier* copier,
                                                           HDBField* destination,
                                                           HDBField* source) {
    // The destination's type alone picks the editor; the source's type matters only to the
    // converter that the editor creates. Of these editors only the one for kFile copies a file,
    // while kImage is handled as text.
    switch (destination->GetType()) {
        case T::kString:
        case T::kText:
        case T::kRadio:
        case T::kSelect:
        case T::kUser:
        case T::kImage:
            return std::make_unique<HDBCopierRecordStringValueEditor>(copier, destination, source);
        case T::kNumber:
            return std::make_unique<HDBCopierRecordNumberValueEditor>(copier, destination, source);
        case T::kURL:
            return std::make_unique<HDBCopierRecordURLValueEditor>(copier, destination, source);
        case T::kBoolean:
            return std::make_unique<HDBCopierRecordBooleanValueEditor>(copier, destination, source);
        case T::kDate:
            return std::make_unique<HDBCopierRecordDateValueEditor>(copier, destination, source);
        case T::kTime:
            return std::make_unique<HDBCopierRecordTimeValueEditor>(copier, destination, source);
        case T::kDateTime:
            return std::make_unique<HDBCopierRecordDateTimeValueEditor>(copier, destination,
                                                                        source);
        case T::kFile:
            return std::make_unique<HDBCopierRecordFileValueEditor>(copier, destination, source);
        case T::kTimeSpan:
            return std::make_unique<HDBCopierRecordTimeSpanValueEditor>(copier, destination,
                                                                        source);
        default:
            // Calculated and numbering fields end up here, so the copier must not pair them with a
            // source: a single such pair makes the record editor's constructor fail.
            HTHROW(HToolsException, 2);
    }
}

// Serves the destination fields without a source. Calculated and numbering fields keep their
// ordinary editors, because their values belong to the new record and are not copied.
std::unique_ptr<HDBRecordValueEditor> MakeOtherEditor(HDBField* field) {
    switch (field->GetType()) {
        case T::kCalc:
            return std::make_unique<HDBRecordNumberCalcValueEditor>(field);
        case T::kNumbering:
            return std::make_unique<HDBRecordNumberingValueEditor>(field);
        case T::kTimeCalc:
            return std::make_unique<HDBRecordTimeCalcValueEditor>(field);
        default:
            return std::make_unique<HDBRecordNullValueEditor>(field);
    }
}

}  // namespace

HDBCopierRecordEditor::HDBCopierRecordEditor(uint32_t destinationDID, HDBRecordCopier* copier)
    : HDBRecordEditor(destinationDID), m_copier(copier) {
    // Both answers are taken once here and reused for every record copied, so this editor does not
    // notice a task root or create-time index that appears later.
    m_keepsTasks = FindTaskRoot(GetInner()) != nullptr;
    m_createTimeIndex = HasCreateTimeIndex(GetInner());
    HObject* fields = GetInner()->GetObject("Fields");
    HCollection* list = fields != nullptr ? AsCollection(fields) : nullptr;
    if (list == nullptr) return;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        auto* field = dynamic_cast<HDBField*>(it->GetNext());
        if (field == nullptr) continue;
        const uint32_t fid = field->GetOID();
        HDBRecordValueEditor* editor = nullptr;
        if (HDBField* source = copier->GetSourceFieldOf(fid)) {
            // m_copyEditors and m_sourceIDs must grow together: FetchSourceValues uses one index
            // for both.
            m_copyEditors.push_back(MakeCopyEditor(copier, field, source));
            m_sourceIDs.push_back(source->GetOID());
            // The plain pointer stays good while the vector grows, because the editor itself is on
            // the heap and only its unique_ptr moves.
            editor = m_copyEditors.back().get();
        } else {
            m_otherEditors.push_back(MakeOtherEditor(field));
            editor = m_otherEditors.back().get();
        }
        m_byField[fid] = editor;
        m_inOrder.emplace_back(fid, editor);
    }
    // A field listed twice answers what the map answers: its last editor.
    for (auto& entry : m_inOrder) entry.second = m_byField[entry.first];
    // Sorting works on a copy, since m_sourceIDs has to keep the order of the editors. Source IDs
    // 7, 3, 7 sort to 3, 7, 7, and the equal neighbours show that one source feeds two fields.
    std::vector<uint32_t> sorted(m_sourceIDs);
    std::sort(sorted.begin(), sorted.end());
    m_uniqueSources = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

HDBCopierRecordEditor::~HDBCopierRecordEditor() = default;

void HDBCopierRecordEditor::FetchSourceValues(HObject* source) {
    // Only a database record answers its items from its item list; any
    // other kind keeps the editors' own look-ups.
    HDBRecord* record = source != nullptr ? AsDBRecord(source) : nullptr;
    if (record == nullptr) return;
    const size_t count = m_sourceIDs.size();
    // Also drops the pointers into the previous source record.
    m_sourceValues.assign(count, nullptr);
    HPtrList& items = record->GetItems().GetList();
    // Items usually come in the order of the pairs, so the search for an
    // item's editor starts after the editor of the item before.
    size_t hint = 0;
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HValueItem*>(items.GetNext(pos));
        for (size_t step = 0; step < count; ++step) {
            // Wraps around at the end of the list: with count 3 and hint 2, step 1 gives 2 + 1 - 3
            // = 0.
            const size_t i = hint + step < count ? hint + step : hint + step - count;
            // The first item of an ID, as a look-up by ID answers.
            if (m_sourceIDs[i] != item->id || m_sourceValues[i] != nullptr) continue;
            m_sourceValues[i] = &item->value;
            hint = i + 1 < count ? i + 1 : 0;
            if (m_uniqueSources) break;
        }
    }
    for (size_t i = 0; i < m_copyEditors.size(); ++i) {
        // The address of the empty value is passed instead of null, because null would send
        // GetConvertedValue to its own look-up for an item already known to be absent.
        m_copyEditors[i]->SetSourceValue(m_sourceValues[i] != nullptr ? m_sourceValues[i]
                                                                      : &HValue::Empty);
    }
}

// The source must be set before AddRecord, which gets no input of its own. It must also stay
// unchanged until AddRecord returns, as the editors hold pointers straight into its items.
int32_t HDBCopierRecordEditor::CopyRecord(HObject* source) {
    m_source = source;
    for (auto& editor : m_copyEditors) editor->SetSourceRecord(source);
    FetchSourceValues(source);
    const int32_t number = AddRecord(nullptr);
    m_source = nullptr;
    // With the record gone the editors answer empty, so the item pointers they were given are not
    // followed after the source is released.
    for (auto& editor : m_copyEditors) editor->SetSourceRecord(nullptr);
    return number;
}

// This editor only adds, so the inherited ways to change or delete a record are disabled.
void HDBCopierRecordEditor::ModifyRecord(int32_t) {}
void HDBCopierRecordEditor::ModifyRecord(int32_t, const char*) {}
void HDBCopierRecordEditor::DeleteRecord(int32_t) {}

// Despite its name it normally hands out an editor made in the constructor, which stays owned by
// this object. Requests are expected in field order: with fields 5, 8, 9 the position moves along
// and returns to 5 for the next record. A request out of turn goes through the map and leaves the
// position where it is.
HDBRecordValueEditor* HDBCopierRecordEditor::CreateValueEditor(HDBField* field) {
    const uint32_t fid = field->GetOID();
    if (m_nextInOrder >= m_inOrder.size()) m_nextInOrder = 0;
    if (!m_inOrder.empty() && m_inOrder[m_nextInOrder].first == fid) {
        return m_inOrder[m_nextInOrder++].second;
    }
    auto found = m_byField.find(fid);
    if (found != m_byField.end()) return found->second;
    // A field that was not in the list at construction gets a null editor, entered in the map so
    // that the next request finds it again.
    m_otherEditors.push_back(std::make_unique<HDBRecordNullValueEditor>(field));
    m_byField[field->GetOID()] = m_otherEditors.back().get();
    return m_otherEditors.back().get();
}

// Copied records send no notifications.
void HDBCopierRecordEditor::NotifyAdded(int32_t, bool, uint32_t) {}
void HDBCopierRecordEditor::NotifyModified(int32_t, const std::vector<uint32_t>&, bool, uint32_t) {}
void HDBCopierRecordEditor::NotifyDeleted(int32_t, uint32_t, const char*, const HValue&, uint32_t) {
}
bool HDBCopierRecordEditor::UpdateTaskOfAdded(int32_t number, uint32_t commentID) {
    // The base class is asked only when the destination had a task root at construction; otherwise
    // the answer is false.
    return m_keepsTasks && HDBRecordEditor::UpdateTaskOfAdded(number, commentID);
}

// Copying, however many records it adds, writes no log entries through these hooks.
void HDBCopierRecordEditor::WriteAddLog(int32_t) {}
void HDBCopierRecordEditor::WriteEditLog(int32_t) {}
void HDBCopierRecordEditor::WriteDeleteLog(int32_t) {}

// Gives the copy its own creation time but the source's creator.
void HDBCopierRecordEditor::SetCreated(HObject* record) {
    HObject* inner = GetInner();
    TouchTime(record, "CTime");
    // The record was made just now and holds no creator yet: a source
    // without one leaves nothing to remove.
    for (const char* name : {"UID", "Creater"}) {
        const HValue& value = StoredValue(m_source, name);
        if (!value.IsEmpty()) record->SetValue(name, value);
    }
    // Has to follow the loop above, since the creator index is built from the creator now in the
    // record.
    AddToCreatorIndex(inner, record);
    // The new record has no "MTime" yet.
    StampModified(record, true);
    // Comes after "CTime" has been set, which is the time this index goes by.
    if (m_createTimeIndex) UpdateCreateTimeIndex(inner, record, HValue(), 1);
}
