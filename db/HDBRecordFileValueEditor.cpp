// The value editors that keep files or compute their values: File,
// Calc, TimeCalc and Numbering.

#include <cstdint>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "db/HDBCalculator.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBRecordValueEditor.h"
#include "db/HDBTimeCalculator.h"
#include "db/HDBValueText.h"
#include "odb/HObjectCasts.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"
#include "system/HQorinDataSystem.h"

namespace {

HServerFileActions& FileActions() { return HSystem::GetSystem()->GetFileActions(); }

}  // namespace

// --- Files. ---------------------------------------------------------------------------------

bool HDBRecordFileValueEditor::RecordFilePath(HObject* record, HString& out) const {
    // Answers false when the record's database is not found or its number is not positive. Callers
    // that store a file throw on that, while callers that delete one skip the file.
    const uint32_t did = GetDataSystem()->FindDBIDByObject(record);
    const int32_t number = record->GetValue("RNumber").GetInt();
    // Numeric IDs only: the stored file name never reaches the path.
    return did != 0 && number > 0 && GetRecordFilePath(out, did, number, FieldID(), false);
}

void HDBRecordFileValueEditor::StoreUploadedFile(HObject* record, HFileItem* upload) {
    const HString name(upload->value.GetText());
    // Checked before anything is written, so an extension refused by an exception leaves the
    // former file and name untouched.
    m_field->CheckFileExtension(name.GetText());
    HString path;
    if (!RecordFilePath(record, path)) HTHROW(HServerException, 201);
    FileActions().Create(upload, path.GetText());
    m_uploaded = true;
    // The record keeps only the name; the contents lie under the numeric path. Storing the name
    // last means that a Create that throws leaves no name without its file.
    Store(record, HValue(name.GetText()));
}

void HDBRecordFileValueEditor::StoreStagedFile(HObject* record) {
    HString name;
    HString staged;
    if (!GetInputName(name) || !GetStagedFilePath(staged)) return;
    m_field->CheckFileExtension(name.GetText());
    HString path;
    if (!RecordFilePath(record, path)) HTHROW(HServerException, 202);
    // Copied, not moved, so the staged file itself stays where it is.
    FileActions().Copy(staged.GetText(), path.GetText());
    Store(record, HValue(name.GetText()));
}

void HDBRecordFileValueEditor::RemoveFile(HObject* record) {
    HString path;
    // Without a path there is nothing to delete, but the name is cleared from the record all the
    // same.
    if (RecordFilePath(record, path)) FileActions().Delete(path.GetText());
    Clear(record);
}

bool HDBRecordFileValueEditor::TakeStagedFile(HObject* record) {
    // A delete request wins over a staged file. True tells the caller to look no further for a
    // source.
    if (!UseStagedFile() || IsDeleteRequested() || !StagedFileExists()) return false;
    StoreStagedFile(record);
    return true;
}

void HDBRecordFileValueEditor::SetFromInputOnAdd(HObject* record) {
    if (HFileItem* upload = GetUploadedFile()) {
        StoreUploadedFile(record, upload);
    } else if (!TakeStagedFile(record) && IsRequired()) {
        HTHROW(HServerException, 10204);
    }
}

void HDBRecordFileValueEditor::SetFromInputOnModify(HObject* record) {
    // The sources have a fixed order: a fresh upload, then a staged file, and only without either
    // does the form decide about the current file. A delete request therefore does not hold back
    // an upload.
    if (HFileItem* upload = GetUploadedFile()) {
        StoreUploadedFile(record, upload);
        return;
    }
    if (TakeStagedFile(record)) return;
    // The current file stays while its name is still on the form.
    if (!IsDeleteRequested() && HasInputName()) return;
    RemoveFile(record);
    if (IsRequired()) HTHROW(HServerException, 10204);
}

void HDBRecordFileValueEditor::SetFromInputOnDuplicate(HObject* record, HObject* source) {
    if (HFileItem* upload = GetUploadedFile()) {
        StoreUploadedFile(record, upload);
        return;
    }
    if (TakeStagedFile(record)) return;
    // The source's file is taken over only while its name is still on the form, no deletion was
    // asked for and the "NotReuse" setting is empty.
    if (!IsDeleteRequested() && HasInputName() && Setting("NotReuse").IsEmpty()) {
        if (HasRecordFieldFile(source, m_field)) CopyRecordFieldFile(record, source, m_field);
        // The base version is named on purpose: a plain call would reach this class's CopyValue,
        // which would copy the file a second time.
        HDBRecordValueEditor::CopyValue(record, source);
        return;
    }
    if (IsRequired()) HTHROW(HServerException, 10204);
}

// Empty because files need a different treatment on addition, change and duplication, each with
// its own method above.
void HDBRecordFileValueEditor::SetFromInput(HObject* /*record*/) {}

void HDBRecordFileValueEditor::SetDefault(HObject* /*record*/) {}

void HDBRecordFileValueEditor::CopyValue(HObject* record, HObject* source) {
    // A source without a value leaves the record's own value as it is, and no file is looked for.
    if (Item(source, FieldID()).IsEmpty()) return;
    if (HasRecordFieldFile(source, m_field)) CopyRecordFieldFile(record, source, m_field);
    HDBRecordValueEditor::CopyValue(record, source);
}

bool HDBRecordFileValueEditor::IsChanged(HObject* record) {
    // Replacing "plan.pdf" by another "plan.pdf" leaves the stored name the same, so an upload
    // counts as a change by itself.
    return HDBRecordValueEditor::IsChanged(record) || m_uploaded;
}

void HDBRecordFileValueEditor::OnDelete(HObject* record) {
    HDBRecordValueEditor::OnDelete(record);
    HString path;
    if (RecordFilePath(record, path)) FileActions().Delete(path.GetText());
}

// --- Calculated fields. -----------------------------------------------------------------------

void HDBRecordCalcValueEditor::OnAdd(HObject* record, bool /*takesInput*/) {
    // The value has to be stored first, because the index entry is made from the record. A
    // duplicate comes through here too: its value is calculated from its own fields, not copied
    // from the source.
    Recalculate(record);
    if (KeepsIndex()) m_field->AddToIndex(record);
}

bool HDBRecordCalcValueEditor::OnModify(HObject* record, bool /*takesInput*/) {
    // Saved before Recalculate overwrites it; both the comparison and the move of the index entry
    // need the old value.
    SaveOldValue(record);
    const HValue now = Recalculate(record);
    // A result of 0 means equal: with 12 before and 12 now, the index is left alone and the field
    // is not reported as changed.
    if (CompareFieldValues(m_oldValue, m_field, now, m_field) == 0) return false;
    if (KeepsIndex()) m_field->UpdateIndex(record, m_oldValue);
    return true;
}

void HDBRecordCalcValueEditor::OnDuplicate(HObject* record, HObject* /*source*/,
                                           bool /*takesInput*/) {
    OnAdd(record, false);
}

void HDBRecordCalcValueEditor::SetFromInput(HObject* /*record*/) {}

void HDBRecordCalcValueEditor::SetDefault(HObject* /*record*/) {}

HValue HDBRecordNumberCalcValueEditor::Recalculate(HObject* record) {
    if (HDBCalculator::Find(m_field) == nullptr) HTHROW(HQorinException, 13863);
    HObject* inner = GetDBInnerOf(m_field);
    HObject* fields = inner != nullptr ? inner->GetObject("Fields") : nullptr;
    Store(record, HDBCalculator::Calculate(record, FieldID(), fields));
    // Read back from the record, so that OnModify compares the value as it was stored, not as the
    // calculator returned it.
    return HValue(Item(record, FieldID()));
}

HValue HDBRecordTimeCalcValueEditor::Recalculate(HObject* record) {
    // A field without a time calculator is refused before anything is stored.
    if (HDBTimeCalculator::FromField(m_field) == nullptr) HTHROW(HQorinException, 13863);
    Store(record, HDBTimeCalculator::Calculate(GetDBInnerOf(record), record, FieldID()));
    return HValue(Item(record, FieldID()));
}

// --- Numbering. --------------------------------------------------------------------------------

void HDBRecordNumberingValueEditor::Number(HObject* record) {
    // Whatever the input and the rights: every new record takes the next
    // number.
    AssignNumbering(record, m_field);
    if (KeepsIndex()) m_field->AddToIndex(record);
}

void HDBRecordNumberingValueEditor::OnAdd(HObject* record, bool /*takesInput*/) { Number(record); }

bool HDBRecordNumberingValueEditor::OnModify(HObject* /*record*/, bool /*takesInput*/) {
    // The number is fixed when the record is made; false keeps the field out of the list of
    // changed fields.
    return false;
}

void HDBRecordNumberingValueEditor::OnDuplicate(HObject* record, HObject* /*source*/,
                                                bool /*takesInput*/) {
    // If the source has number 7 and the next one is 12, the duplicate gets 12.
    Number(record);
}

void HDBRecordNumberingValueEditor::SetFromInput(HObject* /*record*/) {}

void HDBRecordNumberingValueEditor::SetDefault(HObject* /*record*/) {}
