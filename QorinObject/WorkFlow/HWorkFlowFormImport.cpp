/*
 * Builds a new workflow form from a form file that arrives one record at a time.
 * BeginWorkFlowFormImport adds an empty form and notes its ID, then ImportWorkFlowFormRecord must
 * get the records in file order. The first record settles the format; after that a record's
 * position, and in formats 5 and 6 the items mark, decide which reader takes it. The readers pull
 * fields from a Cursor and store them on the form or on objects added under it. Progress between
 * calls lives in one shared ImportState, and a reader reports a rejected record as a nonzero code.
 */
#include "QorinObject/WorkFlow/HWorkFlowFormImport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowForms.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowAdmin.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectPath.h"
#include "server/HFieldParsers.h"

using namespace workflow_detail;

namespace {

constexpr char kQorinMark[] = "Brenla Qorin WorkFlow";
// Searched for anywhere in the header field, so text may follow it, such as the ".5" that selects
// format 6. The mark above must equal the whole field.
constexpr char kTamvikMark[] = "Brenla Tamvik WorkFlow 6";
constexpr char kItemsMark[] = "[Items]";

// What one import must remember between records. There is a single instance, so starting an import
// discards the progress of the one before.
struct ImportState {
    // Number of the current record, counted from 1. Records refused for lack of permission are not
    // counted.
    int32_t counter = 0;
    int32_t format = 0;  // 0 unknown, 4, 5 or 6
    // The form is kept by ID and looked up again for each record, so no object pointer is held
    // between calls.
    uint32_t formID = 0;
    bool inItems = false;
    // Set by the first route step of kind 2. It turns later kind 2 steps into ordinary ones and
    // changes the default kind of the steps that follow.
    bool decisionRead = false;
    std::vector<std::pair<int32_t, uint32_t>> idMap;  // file item ID -> item OID
};

// Allocated once and never deleted, so no destructor runs at exit. A reset assigns over the same
// object, which keeps references obtained earlier valid.
ImportState& State() {
    static ImportState* state = new ImportState();
    return *state;
}

// One record's fields, read left to right. Trimmed and raw forms are both
// kept: the header and "[Items]" tests look at the fields as written.
class Cursor {
public:
    explicit Cursor(const HStringList& record) {
        HPosition position = record.GetHeadPosition();
        while (position != nullptr) {
            const HString& field = record.GetNext(position);
            m_raw.emplace_back(field.GetText(), static_cast<size_t>(field.GetLength()));
        }
    }
    size_t Size() const { return m_raw.size(); }
    // Gives the untrimmed field and does not move the cursor. The index must be below Size().
    const std::string& Raw(size_t index) const { return m_raw[index]; }
    bool HasNext() const { return m_next < m_raw.size(); }
    size_t Left() const { return m_raw.size() - m_next; }
    // The next field with its blanks removed at both ends.
    std::string Next() {
        // Advances without a bounds check, so callers must know that a field is left, through
        // HasNext() or a test of the record's size.
        const std::string& raw = m_raw[m_next++];
        size_t begin = 0;
        size_t end = raw.size();
        while (begin < end && IsBlank(raw[begin])) ++begin;
        while (end > begin && IsBlank(raw[end - 1])) --end;
        return raw.substr(begin, end - begin);
    }
    // The next field into out; false (out untouched) when the record ended.
    bool Next(std::string& out) {
        if (!HasNext()) return false;
        out = Next();
        return true;
    }

private:
    // Space and the control characters 9 to 13 (tab to carriage return), independent of the
    // locale.
    static bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    std::vector<std::string> m_raw;
    size_t m_next = 0;
};

// Reads leading digits only: "12abc" gives 12, and text without a leading number gives 0.
int32_t DecimalOf(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The type of the value follows from the text, which is why callers such as NumberOf and ReadSize
// test GetType() afterwards.
HValue ValueOf(const std::string& text) {
    HValue value;
    value.SetText(text.c_str());
    return value;
}

// An int, or a real for decimal text; the empty value otherwise.
HValue NumberOf(const std::string& text) {
    HValue value = ValueOf(text);
    if (value.GetType() == HValue::TYPE_INT) return value;
    if (value.GetType() == HValue::TYPE_STRING && value.ConvertToReal() == 1) return value;
    return HValue();
}

void SetText(HObject* object, const char* name, const std::string& text) {
    object->SetValue(name, HValue(text.c_str()));
}

// Stored as 1 when the field is present and not empty.
void SetFlag(HObject* object, const char* name, Cursor& fields) {
    std::string text;
    // Any text counts, so even "0" sets the flag. An empty or missing field leaves the property
    // unset.
    if (fields.Next(text) && !text.empty()) object->SetInt(name, 1);
}

// A field that is present but empty is stored as empty text; only a missing field leaves the
// property untouched.
void SetTextField(HObject* object, const char* name, Cursor& fields) {
    std::string text;
    if (fields.Next(text)) SetText(object, name, text);
}

// Unlike SetTextField, an empty field is not stored, so the separator stays unset.
void SetSeparator(HObject* object, Cursor& fields) {
    std::string text;
    if (fields.Next(text) && !text.empty()) SetText(object, "Separator", text);
}

// "Y/M/D h:m[:s]" in local time; other text leaves the property unset.
void SetTimeField(HObject* object, const char* name, Cursor& fields) {
    std::string text;
    // The field is consumed before it is checked, so a bad time does not shift the fields after
    // it.
    if (!fields.Next(text)) return;
    HDateTime when;
    int32_t stamp = 0;
    if (!ParseDateTimeText(HString(text.c_str()), when) || when.IsValid() == 0) return;
    if (HMakeTime(stamp, when.date.year, when.date.month, when.date.day, when.time.hour,
                  when.time.minute, when.time.second) == 0) {
        return;
    }
    object->SetTimeStamp(name, stamp);
}

void SetIntField(HObject* object, const char* name, Cursor& fields) {
    std::string text;
    if (fields.Next(text)) object->SetInt(name, DecimalOf(text));
}

// Creates the list on first use. The object is already in the list when it is returned, so callers
// can use its OID at once.
HObject* AppendObject(HObject* owner, const char* listName) {
    HObject* list = GetOrCreateChild(owner, listName, HTYPE_COLLECTION, "List");
    HObject* object = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(object) == 0) throw HServerException(502);
    return object;
}

HObject* FindForm(uint32_t formID) {
    if (formID == 0) return nullptr;
    HCollection* forms = AsCollection(FindWorkFlowForms());
    return forms == nullptr ? nullptr : forms->Lookup(formID);
}

// The OID of the item that had this ID in the file, or 0 when no such item has been read yet. With
// a repeated file ID the first item wins.
uint32_t MappedID(int32_t fileID) {
    for (const auto& entry : State().idMap) {
        if (entry.first == fileID) return entry.second;
    }
    return 0;
}

// One member with "Default" = the user; an unknown non-zero user is left
// out, 0 (no default handler) is kept.
void AddStepMember(HObject* step, const std::string& idText) {
    // Leaves before AppendObject, so an empty field adds no member.
    if (idText.empty()) return;
    const uint32_t id = static_cast<uint32_t>(std::strtoul(idText.c_str(), nullptr, 10));
    if (id != 0 && FindUser(id) == nullptr) return;
    AppendObject(step, "Members")->SetInt("Default", static_cast<int32_t>(id));
}

// --- Form, subject and route records. ------------------------------------------

int32_t ReadFormRecord(HObject* form, Cursor& fields, int32_t format) {
    std::string name;
    fields.Next(name);
    if (name.empty()) return 10204;
    SetText(form, "Name", name);
    std::string folderName;
    if (fields.Next(folderName) && !folderName.empty()) {
        uint32_t folderID = 0;
        WalkCollection(AsCollection(GetWorkFlowFolders()), [&](HObject* folder) {
            // Names must match exactly. Returning false ends the walk, so the first folder of that
            // name is used.
            if (std::strcmp(folder->GetValue("Name").GetText(), folderName.c_str()) != 0) return true;
            folderID = folder->GetOID();
            return false;
        });
        // Only a folder the importing user manages takes the form; else
        // it stays outside every folder.
        if (folderID != 0 && IsFolderManager(folderID) != 0) SetWorkFlowFormFolder(form, folderID);
    }
    SetTextField(form, "Explain", fields);
    // Format 4 has no such field; reading one would take MakeUID as the detail and shift
    // everything behind it.
    if (format != 4) SetTextField(form, "Detail", fields);
    SetIntField(form, "MakeUID", fields);
    SetTimeField(form, "MakeTime", fields);
    SetIntField(form, "RenewUID", fields);
    SetTimeField(form, "TimeStamp", fields);
    return 0;
}

int32_t ReadSubjectRecord(HObject* form, Cursor& fields) {
    SetTextField(form, "SubjectDefault", fields);
    SetTextField(form, "SubjectComment", fields);
    SetFlag(form, "SubjectNecessary", fields);
    return 0;
}

// Fields in order: step name, kind, then user IDs up to the end of the record. Kinds 1, 2 and 3
// are explicit and other values depend on whether the decision step has been read. Three steps of
// kinds 0, 2 and 0 become a serial step, the decision step and a confirming step.
int32_t ReadRouteStep(HObject* form, Cursor& fields) {
    HObject* step = AppendObject(form, "Titles");
    std::string name;
    fields.Next(name);
    if (name.empty()) return 10204;
    SetText(step, "Name", name);
    std::string kindText;
    // A missing or non-numeric kind becomes 0 and takes the default branch.
    const int32_t kind = fields.Next(kindText) ? DecimalOf(kindText) : 0;
    ImportState& state = State();
    int32_t parallel = 0;
    int32_t decision = 0;
    switch (kind) {
        case 1:
            parallel = kStepParallel;
            break;
        case 2:
            // Only the first decision step of the file decides; a form has one.
            decision = state.decisionRead ? 0 : 1;
            state.decisionRead = true;
            break;
        case 3:
            parallel = kStepConfirm;
            break;
        default:
            parallel = state.decisionRead ? kStepConfirm : kStepSerial;
            break;
    }
    step->SetInt("Decision", decision);
    step->SetInt("ParallelType", parallel);
    std::string id;
    while (fields.Next(id)) AddStepMember(step, id);
    return 0;
}

// Format 4 keeps the whole route in one record, as pairs of step name and user ID. All steps are
// serial and the last named one decides: "A", 5, "B", 7 gives step A for user 5 and decision step
// B for user 7.
int32_t ReadRouteRecordV4(HObject* form, Cursor& fields) {
    HObject* last = nullptr;
    while (fields.HasNext()) {
        const std::string name = fields.Next();
        std::string id;
        fields.Next(id);
        // Tested only after the ID was read, so a pair without a name is skipped whole and the
        // next pair stays aligned.
        if (name.empty()) continue;
        last = AppendObject(form, "Titles");
        SetText(last, "Name", name);
        last->SetInt("ParallelType", kStepSerial);
        AddStepMember(last, id);
    }
    // Which step is last is known only after the loop; a record without any named step gets no
    // decision step.
    if (last != nullptr) last->SetInt("Decision", 1);
    return 0;
}

// --- Item records. -------------------------------------------------------------

// n option texts into the item's "Items"; 16325 when the record ends first.
int32_t ReadOptions(HObject* item, Cursor& fields) {
    std::string countText;
    if (!fields.Next(countText)) return 0;
    // A count that is zero, negative or not a number adds no options, but the item still gets its
    // empty "Items" vector.
    const long count = std::strtol(countText.c_str(), nullptr, 10);
    HVector* options = AsVector(GetOrCreateChild(item, "Items", HTYPE_VECTOR, "Items"));
    // The count comes from the file: only the fields present are read.
    for (long i = 0; i < count; ++i) {
        // Options read so far stay in the item: a count of 3 followed by two fields adds two, then
        // returns 16325 (kWorkFlowImportShortRecord).
        if (!fields.HasNext()) return 16325;
        options->Add(HValue(fields.Next().c_str()));
    }
    return 0;
}

void ReadSize(HObject* item, Cursor& fields) {
    std::string text;
    if (!fields.Next(text)) return;
    const HValue value = ValueOf(text);
    // Accepts 1 to 99. Anything else, including an empty field, becomes 20, while a missing field
    // leaves "Size" unset.
    const bool inRange = value.GetType() == HValue::TYPE_INT && value.GetInt() >= 1 &&
                         value.GetInt() <= 99;
    item->SetInt("Size", inRange ? value.GetInt() : 20);
}

void ReadValueField(HObject* item, const char* name, Cursor& fields) {
    std::string text;
    if (fields.Next(text)) item->SetValue(name, ValueOf(text));
}

void ReadNumberDefault(HObject* item, Cursor& fields) {
    std::string text;
    if (!fields.Next(text)) return;
    // "12.000" is the integer 12: a point followed by zeros only is dropped.
    const size_t point = text.find('.');
    // The character test keeps text such as "abc.00" whole. "12." loses its point too, as nothing
    // but zeros follows it, while "1.50" stays a real.
    if (text.find_first_not_of("0123456789.-") == std::string::npos && point != std::string::npos &&
        text.find_first_not_of('0', point + 1) == std::string::npos) {
        text.erase(point);
    }
    const HValue number = NumberOf(text);
    // Text that is no number is dropped without an error and the item simply has no default.
    if (!number.IsEmpty()) item->SetValue("Default", number);
}

int32_t ReadDateDefault(HObject* item, Cursor& fields, int32_t format) {
    // Format 6 puts a field for "Current" before the date. Formats 4 and 5 start with the date
    // itself.
    if (format == 6) {
        std::string current;
        if (fields.Next(current)) item->SetInt("Current", current == "1" ? 1 : 0);
    }
    std::string text;
    if (!fields.Next(text)) return 0;
    // An empty date field means "Current" = 1 and replaces what format 6's own field stored. A
    // missing field changes nothing.
    if (text.empty()) {
        item->SetInt("Current", 1);
        return 0;
    }
    HDate date;
    if (!ParseDateText(HString(text.c_str()), date) || !date.IsValid()) return 10401;
    item->SetDate("Default", date);
    return 0;
}

// A "Sum" is a count followed by that many item IDs. An "Operation" is five fields: Operand1,
// Number1, Operator, Operand2, Number2. Item IDs are those of the file and are translated through
// MappedID, so they resolve only to items read before.
int32_t ReadCalculation(HObject* item, Cursor& fields) {
    std::string type;
    if (!fields.Next(type)) return 0;
    const bool sum = Is(type.c_str(), "Sum");
    if (!sum && !Is(type.c_str(), "Operation")) return 16323;
    SetText(item, "CalcType", type);
    if (sum) {
        std::string countText;
        if (!fields.Next(countText)) return 0;
        const long count = std::strtol(countText.c_str(), nullptr, 10);
        HVector* terms = AsVector(GetOrCreateChild(item, "SumTerms", HTYPE_VECTOR, "Items"));
        for (long i = 0; i < count; ++i) {
            if (!fields.HasNext()) return 16325;
            // An ID that does not resolve is added as 0 and keeps its place. If file item 7 became
            // OID 41 and 9 is unknown, the terms 7 and 9 are stored as 41 and 0.
            terms->Add(HValue(static_cast<int32_t>(MappedID(DecimalOf(fields.Next())))));
        }
        return 0;
    }
    // Both helpers use up one field even when it is empty, so an operand given as a number leaves
    // its item field blank without moving the others.
    auto operand = [&](const char* name) {
        std::string text;
        if (fields.Next(text) && !text.empty()) {
            item->SetInt(name, static_cast<int32_t>(MappedID(DecimalOf(text))));
        }
    };
    auto number = [&](const char* name) {
        std::string text;
        if (!fields.Next(text) || text.empty()) return;
        const HValue value = NumberOf(text);
        if (!value.IsEmpty()) item->SetValue(name, value);
    };
    operand("Operand1");
    number("Number1");
    SetTextField(item, "Operator", fields);
    operand("Operand2");
    number("Number2");
    return 0;
}

// Comment, Necessary, Follow, Separator: the tail most types share.
void ReadTail(HObject* item, Cursor& fields, bool necessary) {
    SetTextField(item, "Comment", fields);
    if (necessary) SetFlag(item, "Necessary", fields);
    SetFlag(item, "Follow", fields);
    SetSeparator(item, fields);
}

// Reads the fields behind ID, name and type. Fields have no names in the file, so the order of the
// calls in each case is the record layout and must not change. A nonzero result ends the record at
// that field, with the properties set so far kept.
int32_t ReadTypedFields(HObject* item, int32_t kind, Cursor& fields, int32_t format) {
    int32_t result = 0;
    switch (kind) {
        case kItemString:
            ReadSize(item, fields);
            SetTextField(item, "Default", fields);
            ReadTail(item, fields, true);
            break;
        case kItemText:
            ReadValueField(item, "Cols", fields);
            ReadValueField(item, "Rows", fields);
            SetTextField(item, "Default", fields);
            ReadTail(item, fields, true);
            break;
        case kItemDate:
            result = ReadDateDefault(item, fields, format);
            if (result == 0) ReadTail(item, fields, true);
            break;
        case kItemBoolean:
            SetFlag(item, "Default", fields);
            ReadTail(item, fields, false);
            break;
        case kItemRadio:
            result = ReadOptions(item, fields);
            if (result == 0) ReadTail(item, fields, false);
            break;
        case kItemSelect:
            result = ReadOptions(item, fields);
            if (result != 0) break;
            // Format 4 has no default for a selection; the comment follows the options directly.
            if (format != 4) SetTextField(item, "Default", fields);
            ReadTail(item, fields, true);
            break;
        case kItemFile:
            ReadTail(item, fields, true);
            break;
        // Number and calculation items place Right between Comment and Follow, so they cannot
        // share ReadTail.
        case kItemNumber:
            ReadNumberDefault(item, fields);
            SetTextField(item, "Unit", fields);
            SetFlag(item, "Pos", fields);
            SetTextField(item, "Comment", fields);
            SetFlag(item, "Right", fields);
            SetFlag(item, "Necessary", fields);
            SetFlag(item, "Follow", fields);
            SetSeparator(item, fields);
            break;
        case kItemCalculation: {
            SetTextField(item, "Unit", fields);
            SetFlag(item, "Pos", fields);
            if (format == 4) {
                item->SetInt("Decimal", 0);
            } else {
                std::string text;
                if (fields.Next(text)) {
                    HValue decimal = ValueOf(text);
                    const int32_t places = decimal.GetInt();
                    // Only 0 to 2 decimal places are accepted; 3 or -1 becomes 0.
                    if (places < 0 || places > 2) decimal = HValue(0);
                    item->SetValue("Decimal", decimal);
                }
            }
            SetTextField(item, "Comment", fields);
            result = ReadCalculation(item, fields);
            if (result != 0) break;
            SetFlag(item, "Right", fields);
            SetFlag(item, "Hidden", fields);
            SetFlag(item, "Follow", fields);
            SetSeparator(item, fields);
            break;
        }
        default:
            break;
    }
    return result;
}

int32_t ReadItemRecord(HObject* form, Cursor& fields, int32_t format) {
    // The three unchecked Next() calls below depend on this test.
    if (fields.Size() < 3) return 16323;
    const int32_t fileID = DecimalOf(fields.Next());
    const std::string name = fields.Next();
    if (name.empty()) return 10204;
    const std::string type = fields.Next();
    const int32_t kind = GetItemKind(type.c_str());
    if (kind == kItemUnknown) return 16324;
    // Added only after the name and type are accepted, so a record refused before this point
    // leaves no item behind.
    HObject* item = AppendObject(form, "Items");
    // Noted before the typed fields are read, so calculations in later records can refer to this
    // item. File ID 0 is not noted and cannot be referred to.
    if (fileID != 0) State().idMap.emplace_back(fileID, item->GetOID());
    SetText(item, "Name", name);
    SetText(item, "Type", type);
    return ReadTypedFields(item, kind, fields, format);
}

// --- Readers of the formats. ----------------------------------------------------

int32_t ImportRecordV5(HObject* form, Cursor& fields) {
    ImportState& state = State();
    if (state.counter == 2) return ReadFormRecord(form, fields, state.format);
    if (state.counter == 3) return ReadSubjectRecord(form, fields);
    if (state.inItems) return ReadItemRecord(form, fields, state.format);
    bool itemsMark = fields.Raw(0) == kItemsMark;
    // Further fields must be empty as written, so a mark padded with empty columns still counts,
    // but one followed by a blank character is read as a route step.
    for (size_t i = 1; itemsMark && i < fields.Size(); ++i) itemsMark = fields.Raw(i).empty();
    if (itemsMark) {
        state.inItems = true;
        return 0;
    }
    return ReadRouteStep(form, fields);
}

// Format 4 has no items mark: record 2 is the route and each later record is an item.
int32_t ImportRecordV4(HObject* form, Cursor& fields) {
    if (State().counter == 2) return ReadRouteRecordV4(form, fields);
    return ReadItemRecord(form, fields, 4);
}

bool IsFormatMark(const std::string& field) {
    return field == kQorinMark || field.find(kTamvikMark) != std::string::npos;
}

// On a web request the importing user must be a workflow manager who may
// manage the form being filled.
bool MayImport(uint32_t formID) {
    if (!IsWebRequest()) return true;
    if (LoginUserID() == 0 || IsWorkFlowManager() == 0) return false;
    // A form that no longer exists passes here; the caller's own lookup then answers with 502.
    return FindForm(formID) == nullptr || CanManageForm(formID) != 0;
}

}  // namespace

uint32_t BeginWorkFlowFormImport() {
    // Comes first, so that nothing is created or reset before the right to manage has been
    // demanded.
    RequireWorkFlowManagement(0);
    HObject* forms = GetWorkFlowForms();
    HObject* form = NewObjectOfClass("Object", forms);
    if (AsCollection(forms)->Add(form) == 0) throw HServerException(502);
    // Must come before the ID is stored, because the reset clears it. Coming after Add, it leaves
    // the previous state alone when adding fails.
    ResetWorkFlowFormImport();
    State().formID = form->GetOID();
    return form->GetOID();
}

// Returns 0 when the record was taken and an error code otherwise; an empty record throws instead.
// The readers may therefore use field 0 without checking.
int32_t ImportWorkFlowFormRecord(const HStringList& record) {
    if (record.GetCount() == 0) throw HMemoryException(__FILE__, __LINE__);
    ImportState& state = State();
    // Checked for every record, since each one arrives in its own call.
    if (!MayImport(state.formID)) return kWorkFlowNotAllowed;
    Cursor fields(record);
    // Counted before reading, so a rejected record still uses up its position and the next one is
    // read as its successor.
    ++state.counter;
    if (state.counter == 1) {
        if (IsFormatMark(fields.Raw(0))) {
            bool onlyMark = true;
            fields.Next();
            while (fields.HasNext()) {
                // Empty or blank fields do not count as further fields, so a header padded with
                // empty columns is still a bare mark.
                if (!fields.Next().empty()) onlyMark = false;
            }
            if (!onlyMark) {
                // A marked header with further fields counts as the header
                // of a format-4 file: its next record is format 4's route
                // record and no form record is read.
                state.format = 4;
                return 0;
            }
            const size_t point = fields.Raw(0).find('.');
            // Only text that is exactly "5" after the first point selects format 6: "6.5" gives 6,
            // while "6.0" or a mark without a point gives 5.
            state.format = point != std::string::npos && fields.Raw(0).substr(point + 1) == "5" ? 6 : 5;
            return 0;
        }
        // An unmarked file starts directly with format 4's form record, which has exactly seven
        // fields. Any other count leaves the format at 0, and every later record is then refused
        // as well.
        if (fields.Size() != 7) return kWorkFlowImportFormat;
        state.format = 4;
        HObject* form = FindForm(state.formID);
        if (form == nullptr) return 502;
        return ReadFormRecord(form, fields, 4);
    }
    if (state.format == 0) return kWorkFlowImportFormat;
    HObject* form = FindForm(state.formID);
    if (form == nullptr) return 502;
    return state.format == 4 ? ImportRecordV4(form, fields) : ImportRecordV5(form, fields);
}

// Forgets the form ID too, so records sent afterwards find no form until a new import begins.
void ResetWorkFlowFormImport() { State() = ImportState(); }
