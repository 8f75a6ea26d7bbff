/*
 * Drives the record editing code from plain data and leaves a text trace that a test can compare.
 * A test fills an InputTable keyed by field ID and hands it to TableRecordEditor, whose
 * CreateValueEditor picks an editor class by field type and points it at that field's row.
 * EditorSeams replaces the global service hooks for its lifetime, so the surrounding calls become
 * journal lines instead. When both are given the same vector, value editor creation and service
 * calls appear there in the order they happened. The journal is borrowed by both and must outlive
 * them.
 */
#ifndef TESTS_DB_DBEDITORSUPPORT_H_
#define TESTS_DB_DBEDITORSUPPORT_H_

// A record editor fed from a table of inputs per field ID (as the web-form
// and copy editors will feed theirs), with value editors of every input
// class, and seams that record the calls of the notification, log, comment
// and task code in one journal.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordValueEditor.h"
#include "server/HMultipart.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

namespace db_test {

// The inputs of one field.
struct FieldInput {
    // The pointers in this struct are borrowed: copying a row copies only the addresses, and
    // nothing here frees the strings or the upload. What they point to must therefore stay alive
    // for as long as the editors may read the row.
    const char* text = nullptr;  // string family
    const char* html = nullptr;
    bool htmlMode = false;
    const char* alias = nullptr;  // URL
    HValue value;                 // Number, dates, application links
    HValue days, hours, minutes, seconds;
    bool checked = false;  // Boolean
    HFileItem* upload = nullptr;
    bool deleteRequested = false;
    const char* name = nullptr;  // file name on the form
    const char* staged = nullptr;
    bool useStaged = false;
};
using InputTable = std::map<uint32_t, FieldInput>;

namespace editors {

// Body is pasted into the public part of the class. A comma in it that is not inside parentheses
// would be taken as the start of another macro argument, because braces do not protect commas, so
// declare one variable per statement there. The row is kept as a pointer, which means that changes
// made to it after construction are still seen by the overrides.
#define DB_TEST_INPUT_EDITOR(Name, Base, Body)                                      \
    class Name : public Base {                                                      \
    public:                                                                         \
        Name(HDBField* field, const FieldInput* in) : Base(field), in_(in) {}       \
        Body                                                                        \
    private:                                                                        \
        const FieldInput* in_;                                                      \
    };

// Shared by the editors whose input is text; it is expanded inside the Body argument, so it has to
// stay defined until the last of them has been generated.
#define DB_TEST_STRING_INPUTS                                                        \
    const char* GetInputText() override { return in_->text; }                        \
    const char* GetInputHtml() override { return in_->html; }                        \
    bool IsHtmlMode() override { return in_->htmlMode; }

DB_TEST_INPUT_EDITOR(String, HDBRecordStringValueEditor, DB_TEST_STRING_INPUTS)
DB_TEST_INPUT_EDITOR(Image, HDBRecordImageValueEditor, DB_TEST_STRING_INPUTS)
DB_TEST_INPUT_EDITOR(User, HDBRecordUserValueEditor, DB_TEST_STRING_INPUTS)
DB_TEST_INPUT_EDITOR(URL, HDBRecordURLValueEditor,
                     DB_TEST_STRING_INPUTS const char* GetInputAlias() override {
                         return in_->alias;
                     })
DB_TEST_INPUT_EDITOR(Number, HDBRecordNumberValueEditor,
                     HValue GetInputValue() override { return in_->value; })
DB_TEST_INPUT_EDITOR(TimeSpan, HDBRecordTimeSpanValueEditor,
                     HValue GetInputDays() override { return in_->days; }
                     HValue GetInputHours() override { return in_->hours; }
                     HValue GetInputMinutes() override { return in_->minutes; }
                     HValue GetInputSeconds() override { return in_->seconds; })
DB_TEST_INPUT_EDITOR(Date, HDBRecordDateValueEditor,
                     HValue GetInputValue() override { return in_->value; })
DB_TEST_INPUT_EDITOR(Time, HDBRecordTimeValueEditor,
                     HValue GetInputValue() override { return in_->value; })
DB_TEST_INPUT_EDITOR(DateTime, HDBRecordDateTimeValueEditor,
                     HValue GetInputValue() override { return in_->value; })
DB_TEST_INPUT_EDITOR(Boolean, HDBRecordBooleanValueEditor,
                     bool IsInputChecked() override { return in_->checked; })
DB_TEST_INPUT_EDITOR(Application, HDBRecordApplicationValueEditor,
                     HValue GetInputValue() override { return in_->value; })
DB_TEST_INPUT_EDITOR(
    File, HDBRecordFileValueEditor,
    HFileItem* GetUploadedFile() override { return in_->upload; }
    bool IsDeleteRequested() override { return in_->deleteRequested; }
    bool HasInputName() override { return in_->name != nullptr && *in_->name != '\0'; }
    bool StagedFileExists() override { return HasInputName() && in_->staged != nullptr; }
    bool GetInputName(HString& out) override {
        // The output is set in either case, to an empty string when there is no name. Both a null
        // and an empty name give false, through HasInputName.
        out = in_->name != nullptr ? in_->name : "";
        return HasInputName();
    }
    bool GetStagedFilePath(HString& out) override {
        // This looks at the staged path alone, while StagedFileExists also wants a form name. With
        // staged set and name null, the path is returned with true although StagedFileExists says
        // false.
        out = in_->staged != nullptr ? in_->staged : "";
        return in_->staged != nullptr;
    }
    bool UseStagedFile() override { return in_->useStaged; })

#undef DB_TEST_STRING_INPUTS
#undef DB_TEST_INPUT_EDITOR

}  // namespace editors

// The value editor of a field's type, reading `in` (which must outlive it).
inline std::unique_ptr<HDBRecordValueEditor> MakeValueEditor(HDBField* field,
                                                             const FieldInput* in) {
    using namespace editors;
    // The type numbers are the stored field types. Types 13, 14 and 16 get library editors that
    // take no input row, so a table entry for such a field has no effect. A number without a case,
    // such as 17, ends in the null editor.
    switch (field->GetType()) {
        case 0: case 1: case 5: case 6: return std::make_unique<String>(field, in);
        case 2: return std::make_unique<Number>(field, in);
        case 3: return std::make_unique<URL>(field, in);
        case 4: return std::make_unique<Boolean>(field, in);
        case 7: return std::make_unique<User>(field, in);
        case 8: return std::make_unique<Date>(field, in);
        case 9: return std::make_unique<Time>(field, in);
        case 10: return std::make_unique<DateTime>(field, in);
        case 11: return std::make_unique<File>(field, in);
        case 12: return std::make_unique<Image>(field, in);
        case 13: return std::make_unique<HDBRecordNumberCalcValueEditor>(field);
        case 14: return std::make_unique<HDBRecordNumberingValueEditor>(field);
        case 15: return std::make_unique<TimeSpan>(field, in);
        case 16: return std::make_unique<HDBRecordTimeCalcValueEditor>(field);
        case 18: case 19: return std::make_unique<Application>(field, in);
        default: return std::make_unique<HDBRecordNullValueEditor>(field);
    }
}

// The record editor over an input table; every value editor it makes is
// journalled as "value <fid>" when it is made.
class TableRecordEditor : public HDBRecordEditor {
public:
    // The table is taken by value, so later changes must go through Inputs() and not through the
    // caller's own map. A null journal turns the recording off.
    TableRecordEditor(uint32_t did, InputTable inputs, std::vector<std::string>* journal = nullptr)
        : HDBRecordEditor(did), inputs_(std::move(inputs)), journal_(journal) {}

    HDBRecordValueEditor* CreateValueEditor(HDBField* field) override {
        // The line is written before onCreate runs, so anything the callback journals comes after
        // the "value" line of its field.
        if (journal_ != nullptr) journal_->push_back("value " + std::to_string(field->GetOID()));
        if (onCreate) onCreate(field);
        // Indexing the map adds a default row for a field the test did not list, so the editor
        // never gets a null row. The address stays good while other rows are inserted, since
        // std::map does not move its nodes, but erasing this row or replacing the whole table
        // would leave the editor with a dangling pointer.
        editors_.push_back(MakeValueEditor(field, &inputs_[field->GetOID()]));
        // The caller gets a borrowed pointer. The editor lives until this record editor is
        // destroyed, and a second request for the same field makes another editor over the same
        // row.
        return editors_.back().get();
    }
    // Looked up by ID each time, as the real editors do: an operation's
    // notifiers close the database file, and its objects go with it.
    HObject* GetFormView() override {
        // An ID of 0 stands for no form view.
        if (formViewOID_ == 0) return nullptr;
        HDatabase* store = StoreOf(GetInner());
        return store != nullptr ? store->Load(formViewOID_) : nullptr;
    }
    const char* GetSessionID() override { return session_.c_str(); }

    InputTable& Inputs() { return inputs_; }
    // Called as each value editor is made.
    std::function<void(HDBField*)> onCreate;
    // Only the ID is kept, so the view object itself may go away after this call.
    void SetFormView(HObject* view) { formViewOID_ = view != nullptr ? view->GetOID() : 0; }
    void SetSession(const std::string& session) { session_ = session; }

private:
    InputTable inputs_;
    std::vector<std::string>* journal_;
    // Declared after inputs_, so the editors are destroyed before the rows they point into.
    std::vector<std::unique_ptr<HDBRecordValueEditor>> editors_;
    uint32_t formViewOID_ = 0;
    std::string session_ = "S1";
};

// Seams that journal their calls; the notifiers commit and close the
// database file as the real ones do.
class EditorSeams {
public:
    // The hooks capture this, so the object must stay at its address until the destructor clears
    // them.
    explicit EditorSeams(std::vector<std::string>* journal) : journal_(journal) {
        HDBRecordEditorServices& s = GetDBRecordEditorServices();
        s.notifyAdded = [this](uint32_t did, int32_t n, bool task, uint32_t comment) {
            // The line is noted before the file is closed. Booleans are printed as digits: n 5
            // with task true and comment 0 gives "notify added 5 1 0".
            Note("notify added " + std::to_string(n) + " " + std::to_string(task) + " " +
                 std::to_string(comment));
            CloseDatabaseByID(did);
        };
        s.notifyModified = [this](uint32_t did, int32_t n, const std::vector<uint32_t>& changed,
                                  bool task, uint32_t comment) {
            std::string list;
            // The separator is added only once the list has text, so fields 3 and 7 give "[3,7]"
            // and no changed fields give "[]".
            for (uint32_t fid : changed) list += (list.empty() ? "" : ",") + std::to_string(fid);
            Note("notify modified " + std::to_string(n) + " [" + list + "] " +
                 std::to_string(task) + " " + std::to_string(comment));
            CloseDatabaseByID(did);
        };
        s.notifyDeleted = [this](uint32_t did, int32_t n, uint32_t creator, const char* name,
                                 const HValue& ctime, uint32_t worker) {
            // For ctime only the value's type number is written, which keeps the line the same
            // whatever time the record carries. The name is appended as a C string and must not be
            // null.
            Note("notify deleted " + std::to_string(n) + " " + std::to_string(creator) + " " +
                 name + " " + std::to_string(ctime.GetType()) + " " + std::to_string(worker));
            CloseDatabaseByID(did);
        };
        // The database ID is left unnamed and out of the line, so journals can be compared without
        // knowing it.
        s.writeAddLog = [this](uint32_t, int32_t n, uint32_t view) {
            Note("log add " + std::to_string(n) + " " + std::to_string(view));
        };
        s.writeEditLog = [this](uint32_t, int32_t n, uint32_t view) {
            Note("log edit " + std::to_string(n) + " " + std::to_string(view));
        };
        s.writeDeleteLog = [this](uint32_t, int32_t n) { Note("log delete " + std::to_string(n)); };
        s.updateTaskOfAddedRecord = [this](uint32_t, int32_t n, uint32_t comment) {
            Note("task added " + std::to_string(n) + " " + std::to_string(comment));
            return false;
        };
        s.addTaskHandling = [this](uint32_t, int32_t n, int32_t handling, uint32_t comment,
                                   const HValue*, const HValue*) {
            Note("task handling " + std::to_string(n) + " " + std::to_string(handling) + " " +
                 std::to_string(comment));
            return false;
        };
        GetDBCommentServices().addComment = [this](uint32_t, uint32_t n, const char* text, int32_t,
                                                   int32_t) -> uint32_t {
            Note(std::string("comment ") + std::to_string(n) + " " + text);
            // A fixed result, so a 77 in the comment place of a later line shows that this value
            // was handed on.
            return 77;
        };
    }
    ~EditorSeams() {
        // Both tables go back to default-constructed services, not to whatever was installed
        // before, so two of these objects should not overlap: the first to be destroyed would also
        // remove the other's hooks.
        GetDBRecordEditorServices() = HDBRecordEditorServices();
        GetDBCommentServices() = HDBCommentServices();
    }
    void Note(const std::string& line) {
        if (journal_ != nullptr) journal_->push_back(line);
    }

private:
    std::vector<std::string>* journal_;
};

// The code of an HServerException or HQorinException raised by call; 0
// when it returns.
inline int32_t ErrorCode(const std::function<void()>& call) {
    // Catching by const reference also takes classes derived from HServerException. Exceptions of
    // other types pass through to the caller.
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace db_test

#endif  // TESTS_DB_DBEDITORSUPPORT_H_
