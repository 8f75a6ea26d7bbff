#ifndef DB_HDBJUVETRECORDEDITOR_H_
#define DB_HDBJUVETRECORDEDITOR_H_

// The record editor of the database application's web forms: the input
// form view, the session text and every field's input come from the
// current request's arguments ("%d" below is the field ID) and uploads.
// All rules on checking, defaults and storage stay with the value editors
// this one derives from; the classes here only say where the input is and
// how it is shaped before those rules see it.
//
// One editor serves one request. The value editors it makes live until the
// editor is destroyed; the String editors read their input when they are
// made, the others each time they are asked.

#include <cstdint>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordValueEditor.h"

class HDBJuvetRecordEditor : public HDBRecordEditor {
public:
    explicit HDBJuvetRecordEditor(uint32_t did) : HDBRecordEditor(did) {}
    ~HDBJuvetRecordEditor() override;

    // A new value editor by the field's type, kept until the editor goes.
    HDBRecordValueEditor* CreateValueEditor(HDBField* field) override;
    // "FVID2": 0 or absent, none; else the database's input form view of
    // that ID (HServerException 501 when there is none).
    HObject* GetFormView() override;
    // The text of "SSID" (empty when absent).
    const char* GetSessionID() override;

private:
    std::vector<HDBRecordValueEditor*> m_editors;
    HString m_session;
};

// String (0), Text (1), Radio (5), Select (6): "%d", or with "EditMode%d"
// not 0 the sanitized HTML of "%d" and its plain text (both empty when the
// HTML cannot be read). Captured at construction.
class HDBJuvetRecordStringValueEditor : public HDBRecordStringValueEditor {
public:
    explicit HDBJuvetRecordStringValueEditor(HDBField* field);
    const char* GetInputText() override { return m_text.GetText(); }
    const char* GetInputHtml() override { return m_html.GetText(); }
    bool IsHtmlMode() override;

private:
    HString m_html;
    HString m_text;
};

class HDBJuvetRecordNumberValueEditor : public HDBRecordNumberValueEditor {
public:
    using HDBRecordNumberValueEditor::HDBRecordNumberValueEditor;
    HValue GetInputValue() override;
};

// "%d" and the link text "%d_Alias".
class HDBJuvetRecordURLValueEditor : public HDBRecordURLValueEditor {
public:
    using HDBRecordURLValueEditor::HDBRecordURLValueEditor;
    const char* GetInputText() override;
    const char* GetInputAlias() override;

private:
    HString m_text;
    HString m_alias;
};

// "%d" as an integer not 0; a text that is no integer is not set.
class HDBJuvetRecordBooleanValueEditor : public HDBRecordBooleanValueEditor {
public:
    using HDBRecordBooleanValueEditor::HDBRecordBooleanValueEditor;
    bool IsInputChecked() override;
};

class HDBJuvetRecordUserValueEditor : public HDBRecordUserValueEditor {
public:
    using HDBRecordUserValueEditor::HDBRecordUserValueEditor;
    const char* GetInputText() override;

private:
    HString m_text;
};

class HDBJuvetRecordImageValueEditor : public HDBRecordImageValueEditor {
public:
    using HDBRecordImageValueEditor::HDBRecordImageValueEditor;
    const char* GetInputText() override;

private:
    HString m_text;
};

// "Text%d" parsed as a date (10401), else the parts "%d.Year", "%d.Month",
// "%d.Day": all empty, the empty value; some empty, 10401.
class HDBJuvetRecordDateValueEditor : public HDBRecordDateValueEditor {
public:
    using HDBRecordDateValueEditor::HDBRecordDateValueEditor;
    HValue GetInputValue() override;

private:
    HValue m_parsed;
};

// "Text%d" as the request typed it, else the parts hour, minute and second
// (the second required only with the field's "Second" on; 10404).
class HDBJuvetRecordTimeValueEditor : public HDBRecordTimeValueEditor {
public:
    using HDBRecordTimeValueEditor::HDBRecordTimeValueEditor;
    HValue GetInputValue() override;
};

// As the date with the six parts, error 10415.
class HDBJuvetRecordDateTimeValueEditor : public HDBRecordDateTimeValueEditor {
public:
    using HDBRecordDateTimeValueEditor::HDBRecordDateTimeValueEditor;
    HValue GetInputValue() override;

private:
    HValue m_parsed;
};

// "%d_Day", "%d_Hour", "%d_Minute", "%d_Second".
class HDBJuvetRecordTimeSpanValueEditor : public HDBRecordTimeSpanValueEditor {
public:
    using HDBRecordTimeSpanValueEditor::HDBRecordTimeSpanValueEditor;
    HValue GetInputDays() override;
    HValue GetInputHours() override;
    HValue GetInputMinutes() override;
    HValue GetInputSeconds() override;
};

class HDBJuvetRecordApplicationValueEditor : public HDBRecordApplicationValueEditor {
public:
    using HDBRecordApplicationValueEditor::HDBRecordApplicationValueEditor;
    HValue GetInputValue() override;
};

// The upload named by the field ID, "%d_Delete", "%d_Name", "UseDF%d", and
// the file staged under "SSID" and "DRKey" in the file store.
class HDBJuvetRecordFileValueEditor : public HDBRecordFileValueEditor {
public:
    using HDBRecordFileValueEditor::HDBRecordFileValueEditor;
    HFileItem* GetUploadedFile() override;
    bool IsDeleteRequested() override;
    bool HasInputName() override;
    // Only with an input name: the staged path can be made and names an
    // existing file that is no directory.
    bool StagedFileExists() override;
    bool GetInputName(HString& name) override;
    // "<slot directory>/<SSID>.files/<DRKey>-<fid>". "SSID" must be a
    // file-store name of the caller's own and "DRKey" a plain key (see
    // GetStagedRecordFilePath); otherwise there is no staged file.
    bool GetStagedFilePath(HString& path) override;
    bool UseStagedFile() override;
};

// Fills the task code's slot for the web-form editor (done at start-up;
// tests call it again after resetting the slot).
void RegisterDBJuvetRecordEditor();

#endif  // DB_HDBJUVETRECORDEDITOR_H_
