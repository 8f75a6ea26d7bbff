#ifndef DB_HDBFORMVIEW_H_
#define DB_HDBFORMVIEW_H_

// Input form views of a user-defined database: HDBFormViews
// ("DBFormViews"), the inner object's list "FormViews", and HDBFormView
// ("DBFormView"), one named layout of the entry and detail form:
//   "Name", the record-item switches "RNumber", "CTime", "Creator",
//   "MTime", "Modifier" (1 or absent) and "Layout";
//   "FIDs" / "ApposeFIDs" ("Items"): the items in order (field and divider
//   IDs) and the items standing beside the one before them;
//   "Dividers" ("DBDividers" of "Object": "DividerType", "Memo",
//   "MemoHtml");
//   "Formats" ("DWordMap" of "Object", keyed by field ID) and
//   "FormatRNumber" ... "FormatModifier": the format objects, each with
//   the value's settings on itself, the label's in child "FieldName", the
//   comment's in child "Comment" and the conditional formats in
//   "Conditions";
//   "Access": who may use it.
// The inner's "FVID" names the default form view; empty: all fields, one
// per row.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDWordArray;
class HStringList;
class HVector;

class HDBFormViews : public HContainerList {
public:
    explicit HDBFormViews(HDatabase* database) : HContainerList(database) {}
    ~HDBFormViews() override;
    const char* GetClassName() override;
};

class HDBDividers : public HContainerList {
public:
    explicit HDBDividers(HDatabase* database) : HContainerList(database) {}
    ~HDBDividers() override;
    const char* GetClassName() override;
};

class HDBFormView : public HTarget {
public:
    explicit HDBFormView(HDatabase* database) : HTarget(database) {}
    ~HDBFormView() override;
    const char* GetClassName() override;

    // The "Access" child's denial of the bits 15; 0 without one.
    virtual int32_t IsDenied();

    // Switches "Layout" on once (a later non-zero value keeps the stored
    // one) or off; switching on gives every field's label "NoWrap" 1.
    void SetLayout(int32_t value);
    // Names, items, dividers (new ones, their IDs replaced in "FIDs"),
    // access and formats into target.
    void CopySettingsTo(HDBFormView* target);
    // CopySettingsTo, then a unique copy name within list.
    void CopyAs(HDBFormView* target, HObject* list);
};

// --- Look-ups. ------------------------------------------------------------------------------
// The form view fvid of the inner's "FormViews"; HServerException 501.
HDBFormView* GetDBFormView(HObject* inner, uint32_t fvid);
HDBFormViews* GetDBFormViews(HObject* inner);
HDBFormViews* GetDBFormViews(uint32_t did);
HDBFormViews* GetOrCreateDBFormViews(HObject* inner);
HDBFormViews* GetOrCreateDBFormViews(uint32_t did);
HDBFormView* FindDBFormView(HObject* list, uint32_t fvid);
HDBFormView* NewDBFormViewIn(HObject* list);
HObject* GetFormViewFIDs(HObject* formView);
HObject* GetFormViewApposeFIDs(HObject* formView);
// The field's ID is among the form view's "FIDs".
bool IsFieldInDBFormView(HObject* formView, HObject* field);

// --- Operations on a database ID. -------------------------------------------------------------
uint32_t CreateDBFormView(uint32_t did, const char* name);
int32_t AddDBFormViewFields(uint32_t did, uint32_t fvid, const HDWordArray& fids);
// values: integers (item IDs; 0 passed over), the text "d" (a new
// divider), other values appended unchanged.
void SetDBFormViewItems(uint32_t did, uint32_t fvid, HVector* values);
void RemoveDBFormViewFields(uint32_t did, uint32_t fvid, const HDWordArray& fids);
void ShowDBFormViewRecordItems(uint32_t did, uint32_t fvid, const HStringList& names);
void HideDBFormViewRecordItems(uint32_t did, uint32_t fvid, const HStringList& names);
void SetDBFormViewApposeFields(uint32_t did, uint32_t fvid, const HDWordArray& fids);
void MoveDBFormViewFieldsToEnd(uint32_t did, uint32_t fvid, const HDWordArray& fids);
void RenameDBFormView(uint32_t did, uint32_t fvid, const char* name);
void SetDBFormViewName(HObject* formView, const char* name, HObject* list);
uint32_t DuplicateDBFormView(uint32_t did, uint32_t fvid);
void DeleteDBFormView(uint32_t did, uint32_t fvid);
void AddFieldToDBFormViews(uint32_t did, uint32_t fid, int32_t flag);
void RemoveFieldFromDBFormViews(uint32_t did, uint32_t fid);
int32_t GetDBFormViewColumnCount(uint32_t did, uint32_t fvid);
bool IsDBFormViewRowEnd(uint32_t did, uint32_t itemID, uint32_t fvid, bool includeUnreadable);
bool IsDBFormViewEnabled(uint32_t did, uint32_t fvid, bool mustExist);

// --- Formats. ---------------------------------------------------------------------------------
// Item codes 1 "FormatRNumber", 2 "FormatCTime", 3 "FormatCreator",
// 4 "FormatMTime", 5 "FormatModifier".
HObject* GetFormViewItemFormat(HObject* formView, int32_t code);
// HServerException 502 for another code.
HObject* GetOrCreateFormViewItemFormat(HObject* formView, int32_t code);
void RemoveFormViewItemFormat(HObject* formView, int32_t code);
HObject* GetFormViewFieldFormat(HObject* formView, HObject* field);
HObject* GetOrCreateFormViewFieldFormat(HObject* formView, HObject* field);
void RemoveFormViewFieldFormat(HObject* formView, HObject* field);
HObject* GetFormViewItemConditions(HObject* formView, int32_t code);
HObject* GetFormViewFieldConditions(HObject* formView, HObject* field);
HObject* GetOrCreateFormViewItemConditions(HObject* formView, int32_t code);
HObject* GetOrCreateFormViewFieldConditions(HObject* formView, HObject* field);

// The 24 settings of a form-view format, in this order:
//   0-5   label: Align, VAlign, NoWrap (flag), Size, Color, BgColor;
//   6-14  value: BgColor, Align, VAlign, NoWrap (flag), Size, Color, Bold,
//         Italic, Underline (flags);
//   15    non-zero when 16-18 are given: Thumbnail (flag), Width, Height;
//   19    non-zero when 20 is given: DateTimeType;
//   21-23 comment: VAlign, Size, Color.
// Colours and alignments are checked first (HServerException 101, nothing
// written); fewer than 24 values read as empty.
void ApplyFormViewFormat(HObject* format, HVector* settings);
void SetFormViewFieldFormat(HObject* formView, HObject* field, HVector* settings);
void SetFormViewItemFormat(HObject* formView, int32_t code, HVector* settings);
void CopyFormViewFormat(HObject* target, HObject* source);

// --- Dividers. --------------------------------------------------------------------------------
HObject* GetOrCreateDBDividers(HObject* formView);
HObject* NewDBDivider(HObject* dividers);
// memoHtml null: "MemoHtml" removed (only for a type other than 0).
void SetDBDivider(HObject* divider, int32_t type, const char* memo, const char* memoHtml);

// Fills the field and log slots that reach the form views.
void RegisterDBFormViews();

#endif  // DB_HDBFORMVIEW_H_
