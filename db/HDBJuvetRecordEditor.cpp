/*
 * Feeds the input of a web form to the record value editors. Most getters build an argument name
 * from the field's ID, look it up in the current request and pass the value on with little or no
 * shaping, leaving the checks to the base classes. Date and time getters take a typed text first;
 * without one they check the separate parts before asking the page engine for the composed value.
 * The record editor chooses an editor class by the field's type number and owns what it makes. A
 * static initializer puts a factory for it into the task services, which is how other code gets
 * one.
 */
#include "db/HDBJuvetRecordEditor.h"

#include <memory>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFormView.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBTasks.h"
#include "db/HDBValueText.h"
#include "script/HScriptNames.h"
#include "server/HHtmlSanitizer.h"
#include "server/HHtmlToText.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"

namespace {

// The request argument "<prefix><fid><suffix>", or null.
const HValue* Input(const char* prefix, uint32_t fid, const char* suffix) {
    // With fid 12, the prefix "EditMode" gives "EditMode12", and the suffix "_Alias" with no
    // prefix gives "12_Alias". The result points into the request's arguments and is not the
    // caller's to free.
    HString name;
    name.Format("%s%u%s", prefix, fid, suffix);
    HProperty* found = GetCGIArgs().Find(name.GetText(), nullptr);
    return found != nullptr ? &found->value : nullptr;
}

// Absent arguments come back as the empty value, so callers of this one cannot tell "not sent"
// from "sent empty".
HValue InputValue(const char* prefix, uint32_t fid, const char* suffix) {
    const HValue* value = Input(prefix, fid, suffix);
    return value != nullptr ? *value : HValue();
}

// The text of an argument (empty when absent).
void InputText(const char* prefix, uint32_t fid, const char* suffix, HString& out) {
    const HValue* value = Input(prefix, fid, suffix);
    out = value != nullptr && !value->IsEmpty() ? value->GetText() : "";
}

// An integer-typed argument's number; 0 for anything else.
int32_t InputInt(const char* prefix, uint32_t fid, const char* suffix) {
    const HValue* value = Input(prefix, fid, suffix);
    // Only the type of the argument counts and no text is parsed: a string "1" yields 0 just as an
    // absent argument does.
    return value != nullptr && value->GetType() == HValue::TYPE_INT ? value->GetInt() : 0;
}

// A string of length zero counts as empty too, because a blank form control is sent as an argument
// with no text.
bool IsEmptyPart(const HValue* value) {
    return value == nullptr || value->IsEmpty() ||
           (value->GetType() == HValue::TYPE_STRING && *value->GetText() == '\0');
}

// The parts "<fid>.<part>" of a date or time input; true when every one of
// them is empty, with *missing set when a required one is empty.
struct Parts {
    // Starts true and is only ever turned off. When every part is blank both flags are set, so
    // callers must test allEmpty before missing, or a blank date would be reported as an error.
    bool allEmpty = true;
    bool missing = false;
};

Parts ReadParts(uint32_t fid, std::initializer_list<const char*> required,
                std::initializer_list<const char*> optional) {
    HString name;
    name.Format("%u", fid);
    Parts parts;
    // Year 2024, Month 5 and a blank Day end with allEmpty false and missing true, which the
    // callers turn into their error.
    for (const char* part : required) {
        const bool empty = IsEmptyPart(LookupFormPart(name.GetText(), part));
        parts.allEmpty = parts.allEmpty && empty;
        parts.missing = parts.missing || empty;
    }
    // An optional part never sets missing, but a filled one clears allEmpty. With Second 30 and a
    // blank Hour and Minute, the input therefore counts as incomplete and not as empty.
    for (const char* part : optional) {
        parts.allEmpty = parts.allEmpty && IsEmptyPart(LookupFormPart(name.GetText(), part));
    }
    return parts;
}

// The value the page engine composed from the parts under the field's name.
HValue ComposedValue(uint32_t fid) {
    HString name;
    name.Format("%u", fid);
    const HValue* value = ResolveScriptName(name.GetText(), nullptr);
    return value != nullptr ? *value : HValue();
}

bool SecondOn(HDBField* field) { return field->GetValue("Second").GetInt() != 0; }

// "Text<fid>" parsed by the field type (an empty text: the empty value).
HValue ParsedText(uint32_t fid, int32_t type, HValue& kept) {
    // The caller must have found "Text<fid>" already, since the pointer is used here without a
    // test.
    const HValue* text = Input("Text", fid, "");
    // Clearing first keeps the result of an earlier call on the same editor from showing through.
    kept.SetEmpty();
    TextToDateValue(text->IsEmpty() ? "" : text->GetText(), type, kept, true);
    return kept;
}

}  // namespace

// --- The record editor. ---------------------------------------------------------------

HDBJuvetRecordEditor::~HDBJuvetRecordEditor() {
    // Pointers handed out by CreateValueEditor become invalid here; callers must not delete them
    // themselves.
    for (HDBRecordValueEditor* editor : m_editors) delete editor;
    m_editors.clear();
}

HDBRecordValueEditor* HDBJuvetRecordEditor::CreateValueEditor(HDBField* field) {
    std::unique_ptr<HDBRecordValueEditor> editor;
    switch (field->GetType()) {
        case 0: case 1: case 5: case 6:
            editor = std::make_unique<HDBJuvetRecordStringValueEditor>(field);
            break;
        case 2: editor = std::make_unique<HDBJuvetRecordNumberValueEditor>(field); break;
        case 3: editor = std::make_unique<HDBJuvetRecordURLValueEditor>(field); break;
        case 4: editor = std::make_unique<HDBJuvetRecordBooleanValueEditor>(field); break;
        case 7: editor = std::make_unique<HDBJuvetRecordUserValueEditor>(field); break;
        case 8: editor = std::make_unique<HDBJuvetRecordDateValueEditor>(field); break;
        case 9: editor = std::make_unique<HDBJuvetRecordTimeValueEditor>(field); break;
        case 10: editor = std::make_unique<HDBJuvetRecordDateTimeValueEditor>(field); break;
        case 11: editor = std::make_unique<HDBJuvetRecordFileValueEditor>(field); break;
        case 12: editor = std::make_unique<HDBJuvetRecordImageValueEditor>(field); break;
        // This type, like 14 and 16, uses a shared class directly, so no request reader from this
        // source is involved.
        case 13: editor = std::make_unique<HDBRecordNumberCalcValueEditor>(field); break;
        case 14: editor = std::make_unique<HDBRecordNumberingValueEditor>(field); break;
        case 15: editor = std::make_unique<HDBJuvetRecordTimeSpanValueEditor>(field); break;
        case 16: editor = std::make_unique<HDBRecordTimeCalcValueEditor>(field); break;
        case 18: case 19:
            editor = std::make_unique<HDBJuvetRecordApplicationValueEditor>(field);
            break;
        // Types without a case, such as 17, still get an editor, so callers need no null test.
        default: editor = std::make_unique<HDBRecordNullValueEditor>(field); break;
    }
    // The vector takes the pointer before the unique_ptr lets go of it. If growing the vector
    // throws, the editor is still freed.
    m_editors.push_back(editor.get());
    return editor.release();
}

HObject* HDBJuvetRecordEditor::GetFormView() {
    HProperty* argument = GetCGIArgs().Find("FVID2", nullptr);
    const int32_t id = argument != nullptr ? argument->value.GetInt() : 0;
    if (id == 0) return nullptr;
    // The search covers only the form views of this editor's own database, so an ID taken from
    // another database ends in the 501.
    HObject* view = FindDBFormView(GetDBFormViews(GetInner()), static_cast<uint32_t>(id));
    if (view == nullptr) HTHROW(HServerException, 501);
    return view;
}

const char* HDBJuvetRecordEditor::GetSessionID() {
    HProperty* argument = GetCGIArgs().Find("SSID", nullptr);
    // The text is kept in a member so that the returned pointer outlives this call; the next call
    // overwrites it.
    m_session = argument != nullptr && !argument->value.IsEmpty() ? argument->value.GetText() : "";
    return m_session.GetText();
}

// --- String family. ----------------------------------------------------------------------

HDBJuvetRecordStringValueEditor::HDBJuvetRecordStringValueEditor(HDBField* field)
    : HDBRecordStringValueEditor(field) {
    const uint32_t fid = field->GetOID();
    HString source;
    InputText("", fid, "", source);
    // In plain mode the input is stored as it came and m_html stays empty. An "EditMode" that is
    // not an integer argument also lands here.
    if (InputInt("EditMode", fid, "") == 0) {
        m_text = source;
        return;
    }
    // The plain value is rendered from the sanitized HTML, never from the
    // raw input; HTML that cannot be read leaves both empty.
    HHtmlSanitizer sanitizer;
    bool clean = false;
    // A server exception from the sanitizer is handled like a refusal, so unreadable HTML does not
    // abort making the editor. Other exception types pass through.
    try {
        clean = sanitizer.Sanitize(source.GetText());
    } catch (const HServerException&) {
        clean = false;
    }
    if (!clean) return;
    m_html = sanitizer.GetOutput();
    HtmlToPlainText(m_html.GetText(), m_text);
}

// Read from the request again and not remembered from construction. It stays true when the HTML
// could not be read, so callers can meet HTML mode with both texts empty.
bool HDBJuvetRecordStringValueEditor::IsHtmlMode() {
    return InputInt("EditMode", m_field->GetOID(), "") != 0;
}

// The returned pointer belongs to m_text and holds until the next call or the end of the editor.
const char* HDBJuvetRecordURLValueEditor::GetInputText() {
    InputText("", m_field->GetOID(), "", m_text);
    return m_text.GetText();
}

// The alias has its own buffer, so a caller may hold the link and its alias at the same time.
const char* HDBJuvetRecordURLValueEditor::GetInputAlias() {
    InputText("", m_field->GetOID(), "_Alias", m_alias);
    return m_alias.GetText();
}

const char* HDBJuvetRecordUserValueEditor::GetInputText() {
    InputText("", m_field->GetOID(), "", m_text);
    return m_text.GetText();
}

const char* HDBJuvetRecordImageValueEditor::GetInputText() {
    InputText("", m_field->GetOID(), "", m_text);
    return m_text.GetText();
}

// --- Values. ----------------------------------------------------------------------------

HValue HDBJuvetRecordNumberValueEditor::GetInputValue() {
    // The value keeps the type the request gave it; turning text into a number is left to the base
    // class.
    return InputValue("", m_field->GetOID(), "");
}

// Browsers send nothing for an unchecked box, so an absent argument has to mean "not checked".
bool HDBJuvetRecordBooleanValueEditor::IsInputChecked() {
    return InputInt("", m_field->GetOID(), "") != 0;
}

HValue HDBJuvetRecordApplicationValueEditor::GetInputValue() {
    return InputValue("", m_field->GetOID(), "");
}

// The four units are read independently, for field 7 from "7_Day" to "7_Second". Unlike the date
// parts, a missing unit is no error here but an empty value.
HValue HDBJuvetRecordTimeSpanValueEditor::GetInputDays() {
    return InputValue("", m_field->GetOID(), "_Day");
}

HValue HDBJuvetRecordTimeSpanValueEditor::GetInputHours() {
    return InputValue("", m_field->GetOID(), "_Hour");
}

HValue HDBJuvetRecordTimeSpanValueEditor::GetInputMinutes() {
    return InputValue("", m_field->GetOID(), "_Minute");
}

HValue HDBJuvetRecordTimeSpanValueEditor::GetInputSeconds() {
    return InputValue("", m_field->GetOID(), "_Second");
}

// --- Dates and times. ------------------------------------------------------------------

HValue HDBJuvetRecordDateValueEditor::GetInputValue() {
    const uint32_t fid = m_field->GetOID();
    // The mere presence of the text argument decides. An empty text gives the empty value even
    // when the parts are filled. The 8 is the field's type number, as in CreateValueEditor.
    if (Input("Text", fid, "") != nullptr) return ParsedText(fid, 8, m_parsed);
    const Parts parts = ReadParts(fid, {"Year", "Month", "Day"}, {});
    if (parts.allEmpty) return HValue();
    if (parts.missing) HTHROW(HServerException, 10401);
    return ComposedValue(fid);
}

HValue HDBJuvetRecordDateTimeValueEditor::GetInputValue() {
    const uint32_t fid = m_field->GetOID();
    if (Input("Text", fid, "") != nullptr) return ParsedText(fid, 10, m_parsed);
    // The field's "Second" setting only moves the second between the required and the optional
    // list. With it off, 10:30 without a second is complete; with it on, the same input raises
    // 10415.
    const Parts parts =
        SecondOn(m_field)
            ? ReadParts(fid, {"Year", "Month", "Day", "Hour", "Minute", "Second"}, {})
            : ReadParts(fid, {"Year", "Month", "Day", "Hour", "Minute"}, {"Second"});
    if (parts.allEmpty) return HValue();
    if (parts.missing) HTHROW(HServerException, 10415);
    return ComposedValue(fid);
}

HValue HDBJuvetRecordTimeValueEditor::GetInputValue() {
    const uint32_t fid = m_field->GetOID();
    // The text is passed on unparsed, unlike in the two date editors, so this class needs no
    // m_parsed.
    if (const HValue* text = Input("Text", fid, "")) return *text;
    const Parts parts = SecondOn(m_field) ? ReadParts(fid, {"Hour", "Minute", "Second"}, {})
                                          : ReadParts(fid, {"Hour", "Minute"}, {"Second"});
    if (parts.allEmpty) return HValue();
    if (parts.missing) HTHROW(HServerException, 10404);
    return ComposedValue(fid);
}

// --- Files. ------------------------------------------------------------------------------

HFileItem* HDBJuvetRecordFileValueEditor::GetUploadedFile() {
    HString name;
    name.Format("%u", m_field->GetOID());
    return GetMultiPart().Find(name.GetText(), nullptr);
}

// Any text that is not empty asks for the deletion; what it says is not looked at.
bool HDBJuvetRecordFileValueEditor::IsDeleteRequested() {
    HString text;
    InputText("", m_field->GetOID(), "_Delete", text);
    return !text.IsEmpty();
}

// The name is overwritten in either case and is empty when the result is false.
bool HDBJuvetRecordFileValueEditor::GetInputName(HString& name) {
    InputText("", m_field->GetOID(), "_Name", name);
    return !name.IsEmpty();
}

bool HDBJuvetRecordFileValueEditor::HasInputName() {
    HString name;
    return GetInputName(name);
}

bool HDBJuvetRecordFileValueEditor::GetStagedFilePath(HString& path) {
    path = "";
    HProperty* ssid = GetCGIArgs().Find("SSID", nullptr);
    HProperty* key = GetCGIArgs().Find("DRKey", nullptr);
    // Both arguments are needed to build the path; without either one the path stays empty.
    if (ssid == nullptr || key == nullptr || ssid->value.IsEmpty() || key->value.IsEmpty()) {
        return false;
    }
    const HString session(ssid->value.GetText());
    const HString keyText(key->value.GetText());
    return GetStagedRecordFilePath(path, session.GetText(), keyText.GetText(), m_field->GetOID());
}

bool HDBJuvetRecordFileValueEditor::StagedFileExists() {
    if (!HasInputName()) return false;
    HString path;
    // The order of the tests matters, because GetStagedFilePath fills the path that the two file
    // checks read.
    return GetStagedFilePath(path) && HFileExists(path.GetText()) &&
           !HDirectoryExists(path.GetText());
}

// Reports only what the request asks for; whether the file is there is StagedFileExists' question.
bool HDBJuvetRecordFileValueEditor::UseStagedFile() {
    return InputInt("UseDF", m_field->GetOID(), "") != 0;
}

// --- Registration. ----------------------------------------------------------------------

void RegisterDBJuvetRecordEditor() {
    // The factory captures nothing and gives each caller a new editor to own, so registering again
    // merely replaces the slot with an equal one.
    GetDBTaskServices().makeFormEditor = [](uint32_t did) -> std::unique_ptr<HDBRecordEditor> {
        return std::make_unique<HDBJuvetRecordEditor>(did);
    };
}

namespace {

// The comma expression exists for its side effect: the registration runs while this source's
// static objects are initialized.
const bool kJuvetEditorRegistered = (RegisterDBJuvetRecordEditor(), true);

}  // namespace
