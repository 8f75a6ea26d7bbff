/*
 * Keeps the input form views of a database: which fields and dividers a form shows, in what order,
 * which of them share a row, and how each is formatted. Everything lives as named values and child
 * objects under the database's inner object, and the free functions read and write these directly.
 * An editing call fetches the inner object, touches its "MTime", finds the form view and then
 * changes "FIDs", the ordered item list that the other settings refer to by ID. "ApposeFIDs",
 * "Dividers" and "Formats" hang on those IDs, so copying and removing have to keep them in step.
 * RegisterDBFormViews hands the field and log services their way in, and has to run before they
 * can reach form views.
 */
#include "db/HDBFormView.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBAccess.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBHelpers.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBView.h"
#include "db/HDBViewFormat.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HFieldParsers.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

// The registered names are the ones GetClassName returns and the ones passed to NewObjectOfClass
// and GetOrCreateChild below. If they differed, the dynamic_casts on the created objects could no
// longer be relied on.
static HObjectRegister<HDBFormViews> s_registerFormViews("DBFormViews");
static HObjectRegister<HDBFormView> s_registerFormView("DBFormView");
static HObjectRegister<HDBDividers> s_registerDividers("DBDividers");

namespace {

const char* const kRecordItems[] = {"RNumber", "CTime", "Creator", "MTime", "Modifier"};
// Indexed by item code minus 1, so the order is bound to the codes: code 3 gives index 2,
// "FormatCreator".
const char* const kItemFormats[] = {"FormatRNumber", "FormatCTime", "FormatCreator",
                                    "FormatMTime", "FormatModifier"};
// The format values a copy carries, as stored.
const char* const kValueKeys[] = {"BgColor", "Align",     "VAlign",    "NoWrap", "Size",
                                  "Color",   "Bold",      "Italic",    "Underline",
                                  "Thumbnail", "Width",   "Height",    "DateTimeType"};
// Has to list the keys ApplyFormViewFormat writes on "FieldName". A key missing here would be lost
// when a form view is duplicated.
const char* const kLabelKeys[] = {"Align", "VAlign", "NoWrap", "Size", "Color", "BgColor"};
// The same rule as for the label keys, here for the "Comment" child.
const char* const kCommentKeys[] = {"VAlign", "Size", "Color"};

HVector* Vector(HObject* object) { return AsVector(object); }

HDBField* AsField(HObject* object) { return dynamic_cast<HDBField*>(object); }

// Copies the stored value as it is, empty included, so a setting the source lacks is also cleared
// in the target.
void CopyStored(HObject* to, HObject* from, const char* name) {
    to->SetValue(name, from->GetValue(name));
}

// Form view ID 0 names nothing for the editing operations.
HDBFormView* EditedFormView(HObject* inner, uint32_t fvid) {
    // The time is touched before the look-up, so it has already been set when GetDBFormView throws
    // 501 for an unknown ID.
    TouchTime(inner, "MTime");
    return GetDBFormView(inner, fvid);
}

// Compares the numeric reading of each entry without looking at its type. A null vector counts as
// empty and gives false.
bool InValues(HVector* values, uint32_t id) {
    const int32_t count = values != nullptr ? values->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (values->GetAt(i).GetDWord() == id) return true;
    }
    return false;
}

// HQorinException 13851 when a required field is not among the items.
void CheckRequiredFields(HObject* inner, HVector* items) {
    // Without a "Fields" collection nothing can be required, and the check passes.
    HCollection* fields = AsCollection(inner->GetObject("Fields"));
    if (fields == nullptr) return;
    for (HIterator* it = fields->GetIterator(); it->HasNext();) {
        HDBField* field = AsField(it->GetNext());
        // A field is required as soon as "Necessary" holds a value; the number in it is not looked
        // at.
        if (field == nullptr || field->GetValue("Necessary").IsEmpty()) continue;
        HValue id;
        id.SetDWord(field->GetOID());
        // A null item list fails on the first required field, just like a list that lacks it.
        if (items == nullptr || !items->Contains(id)) HTHROW(HQorinException, 13851);
    }
}

// Maps codes 1 to 5 to 0 to 4, and everything else to -1. Callers must test for -1 before indexing
// kItemFormats.
int32_t ItemIndex(int32_t code) { return code >= 1 && code <= 5 ? code - 1 : -1; }

// A flag is stored as 1 or as the empty value, not as 0, so readers may test it either by number
// or by emptiness.
void SetFlag(HObject* object, const char* name, bool on) {
    if (on) {
        object->SetInt(name, 1);
    } else {
        object->SetValue(name, HValue::Empty);
    }
}

// Lets ApplyFormViewFormat run without a settings vector, with every setting then reading as
// empty.
const HValue& Setting(HVector* settings, int32_t index) {
    return settings != nullptr ? settings->GetAt(index) : HValue::Empty;
}

// Sizes are stored as decimal text: 120 becomes "120". Zero and negative values store the empty
// value, which clears an earlier size.
void StoreSize(HObject* object, const char* name, int32_t value) {
    HValue decimal;
    if (value >= 1) {
        HString text;
        text.Format("%d", static_cast<int>(value));
        decimal.SetString(text);
    }
    object->SetValue(name, decimal);
}

HObject* ChildObject(HObject* object, const char* name) {
    return GetOrCreateChild(object, name, HTYPE_TARGET, "Object");
}

// A new form view passes 0 as exceptID. A rename passes the view's own ID, so that the view does
// not count as a duplicate of itself.
void NameCheck(HObject* list, const char* name, uint32_t exceptID) {
    CheckNotBlank(HString(name != nullptr ? name : ""));
    if (FindChildByProperty(list, name, "Name", exceptID) != nullptr) {
        HTHROW(HQorinException, 13850);
    }
}

}  // namespace

// --- The classes. -----------------------------------------------------------------------------

HDBFormViews::~HDBFormViews() = default;
const char* HDBFormViews::GetClassName() { return "DBFormViews"; }
HDBDividers::~HDBDividers() = default;
const char* HDBDividers::GetClassName() { return "DBDividers"; }
HDBFormView::~HDBFormView() = default;
const char* HDBFormView::GetClassName() { return "DBFormView"; }

int32_t HDBFormView::IsDenied() {
    HDBAccess* access = FindDBAccessChild(this, "Access");
    return access != nullptr ? access->IsDenied(15) : 0;
}

// For a stored 1, a value of 2 leaves 1 in place but still runs through the fields, so fields
// added since then get their "NoWrap" too. Switching off returns before that loop and leaves the
// label settings as they are.
void HDBFormView::SetLayout(int32_t value) {
    const int32_t stored = GetValue("Layout").GetInt();
    if (stored == 0 && value != 0) SetInt("Layout", value);
    if (stored != 0 && value == 0) SetInt("Layout", 0);
    if (value == 0) return;
    HObject* inner = GetDBInnerOf(this);
    HCollection* fields = inner != nullptr ? AsCollection(inner->GetObject("Fields")) : nullptr;
    if (fields == nullptr) return;
    for (HIterator* it = fields->GetIterator(); it->HasNext();) {
        HObject* field = it->GetNext();
        if (field == nullptr) continue;
        // Creates the field's format and its label child where they are missing, so afterwards
        // each field of the database has an entry in "Formats", whether or not the form view shows
        // it.
        ChildObject(GetOrCreateFormViewFieldFormat(this, field), "FieldName")->SetInt("NoWrap", 1);
    }
}

void HDBFormView::CopySettingsTo(HDBFormView* target) {
    // Copying onto itself has to stop here, because clearing the target's "FIDs" below would empty
    // the source list before it is read.
    if (target == nullptr || target == this) return;
    target->SetString("Name", GetValue("Name").GetText());
    for (const char* item : kRecordItems) CopyStored(target, this, item);
    // Must come before the formats are copied. It puts "NoWrap" on the target's labels, and the
    // source's own formats, copied further down, then take precedence.
    target->SetLayout(GetValue("Layout").GetInt());

    HVector* fids = Vector(GetFormViewFIDs(this));
    HVector* targetFIDs = Vector(GetFormViewFIDs(target));
    // The item list is copied with the source's divider IDs still in it. The divider loop below
    // finds and replaces them, so this has to happen first.
    targetFIDs->RemoveAll();
    for (int32_t i = 0; i < fids->GetCount(); ++i) targetFIDs->Add(fids->GetAt(i));
    HVector* appose = Vector(GetFormViewApposeFIDs(this));
    HVector* targetAppose = Vector(GetFormViewApposeFIDs(target));
    // These IDs are copied without any replacement, as SetDBFormViewApposeFields admits only field
    // IDs and fields are shared by all form views of the database.
    targetAppose->RemoveAll();
    for (int32_t i = 0; i < appose->GetCount(); ++i) targetAppose->Add(appose->GetAt(i));

    if (HCollection* dividers = AsCollection(GetObject("Dividers"))) {
        HObject* targetDividers = GetOrCreateDBDividers(target);
        for (HIterator* it = dividers->GetIterator(); it->HasNext();) {
            HObject* divider = it->GetNext();
            if (divider == nullptr) continue;
            HObject* copy = NewDBDivider(targetDividers);
            // An absent "MemoHtml" must reach SetDBDivider as null and not as empty text, since
            // null removes the value while a text is stored.
            const HValue& html = divider->GetValue("MemoHtml");
            SetDBDivider(copy, divider->GetValue("DividerType").GetInt(),
                         divider->GetValue("Memo").GetText(),
                         html.IsEmpty() ? nullptr : html.GetText());
            HValue oldID;
            oldID.SetDWord(divider->GetOID());
            // The new divider takes the place of the old one in the list. With source items 5, 90,
            // 7 and divider 90 copied as 120, the old ID is found at index 1 and the target reads
            // 5, 120, 7.
            const int32_t at = targetFIDs->Find(oldID);
            if (at >= 0) {
                HValue newID;
                newID.SetDWord(copy->GetOID());
                targetFIDs->SetAt(at, newID);
            }
        }
    }
    CopyDBAccess(target, this);

    // Settings and conditional formats are copied separately, because CopyFormViewFormat does not
    // touch "Conditions".
    auto copyFormat = [&](HObject* source, HObject* targetFormat) {
        CopyFormViewFormat(targetFormat, source);
        CopyFormatConditions(targetFormat, source);
    };
    for (int32_t code = 1; code <= 5; ++code) {
        HObject* source = GetFormViewItemFormat(this, code);
        if (source != nullptr) {
            copyFormat(source, GetOrCreateFormViewItemFormat(target, code));
        } else {
            // An item without a format in the source must end up without one in the target as
            // well, so an existing one is dropped.
            RemoveFormViewItemFormat(target, code);
        }
    }
    HObject* inner = GetDBInnerOf(this);
    for (int32_t i = 0; i < fids->GetCount(); ++i) {
        HDBField* field = HDBField::FindByID(inner, fids->GetAt(i).GetDWord());
        // "FIDs" also holds divider IDs. These find no field and have no entry in "Formats", so
        // they are passed over.
        if (field == nullptr) continue;
        HObject* source = GetFormViewFieldFormat(this, field);
        if (source != nullptr) {
            copyFormat(source, GetOrCreateFormViewFieldFormat(target, field));
        } else {
            RemoveFormViewFieldFormat(target, field);
        }
    }
}

void HDBFormView::CopyAs(HDBFormView* target, HObject* list) {
    CopySettingsTo(target);
    // CopySettingsTo returns silently for a null target or for the form view itself. Without the
    // same test here, null would be dereferenced and the source would be renamed.
    if (target == nullptr || target == this) return;
    HString name;
    MakeUniqueCopyName(this, list, name);
    // Replaces the name that CopySettingsTo took over unchanged from the source, which would
    // otherwise appear twice in the list.
    target->SetString("Name", name.GetText());
}

// --- Look-ups. --------------------------------------------------------------------------------

HDBFormViews* GetDBFormViews(HObject* inner) {
    return inner != nullptr ? dynamic_cast<HDBFormViews*>(inner->GetObject("FormViews")) : nullptr;
}

HDBFormViews* GetDBFormViews(uint32_t did) { return GetDBFormViews(HDBDatabase::GetInner(did, 0)); }

HDBFormViews* GetOrCreateDBFormViews(HObject* inner) {
    auto* list = dynamic_cast<HDBFormViews*>(
        GetOrCreateChild(inner, "FormViews", HTYPE_COLLECTION, "DBFormViews"));
    if (list == nullptr) HTHROW(HServerException, 501);
    return list;
}

HDBFormViews* GetOrCreateDBFormViews(uint32_t did) {
    return GetOrCreateDBFormViews(HDBDatabase::GetInner(did, 0));
}

// Gives null for an unknown ID or for something that is no form view. GetDBFormView is the variant
// that throws.
HDBFormView* FindDBFormView(HObject* list, uint32_t fvid) {
    HCollection* members = AsCollection(list);
    return members != nullptr ? dynamic_cast<HDBFormView*>(members->Lookup(fvid)) : nullptr;
}

HDBFormView* GetDBFormView(HObject* inner, uint32_t fvid) {
    HDBFormView* view = FindDBFormView(GetDBFormViews(inner), fvid);
    if (view == nullptr) HTHROW(HServerException, 501);
    return view;
}

HDBFormView* NewDBFormViewIn(HObject* list) {
    HCollection* members = AsCollection(list);
    if (members == nullptr) HTHROW(HServerException, 502);
    auto* view = dynamic_cast<HDBFormView*>(NewObjectOfClass("DBFormView", list));
    // The new object counts only once the list has accepted it; an Add result other than 1 ends in
    // 502.
    if (view == nullptr || members->Add(view) != 1) HTHROW(HServerException, 502);
    return view;
}

// Creates the list when it is missing, so calling it can change the form view. Code that only
// wants to look uses GetObject("FIDs") instead, as IsFieldInDBFormView does.
HObject* GetFormViewFIDs(HObject* formView) {
    return GetOrCreateChild(formView, "FIDs", HTYPE_VECTOR, "Items");
}

HObject* GetFormViewApposeFIDs(HObject* formView) {
    return GetOrCreateChild(formView, "ApposeFIDs", HTYPE_VECTOR, "Items");
}

bool IsFieldInDBFormView(HObject* formView, HObject* field) {
    if (formView == nullptr || field == nullptr) return false;
    HVector* fids = Vector(formView->GetObject("FIDs"));
    return fids != nullptr && InValues(fids, field->GetOID());
}

// --- Operations. ------------------------------------------------------------------------------

uint32_t CreateDBFormView(uint32_t did, const char* name) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HDBFormViews* list = GetOrCreateDBFormViews(inner);
    // Checked before the object is created, so a name already in use leaves no half-made form view
    // in the list.
    NameCheck(list, name, 0);
    HDBFormView* view = NewDBFormViewIn(list);
    view->SetString("Name", name);
    // A new form view starts with all record items shown.
    for (const char* item : kRecordItems) view->SetInt(item, 1);
    HVector* fids = Vector(GetFormViewFIDs(view));
    if (HCollection* fields = AsCollection(inner->GetObject("Fields"))) {
        for (HIterator* it = fields->GetIterator(); it->HasNext();) {
            HDBField* field = AsField(it->GetNext());
            // Required fields are put in from the start, so the new form view already satisfies
            // CheckRequiredFields.
            if (field == nullptr || field->GetValue("Necessary").IsEmpty()) continue;
            HValue id;
            id.SetDWord(field->GetOID());
            fids->Add(id);
        }
    }
    GetFormViewApposeFIDs(view);
    return view->GetOID();
}

// The result is the number of IDs passed in, not of those added: 0, 7, 7 returns 3 although at
// most one entry is new. For form view ID 0 nothing happens and 0 is returned.
int32_t AddDBFormViewFields(uint32_t did, uint32_t fvid, const HDWordArray& ids) {
    if (fvid == 0) return 0;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBFormView* view = EditedFormView(inner, fvid);
    HVector* fids = Vector(GetFormViewFIDs(view));
    const bool layout = view->GetValue("Layout").GetInt() != 0;
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        const uint32_t id = ids.GetAt(i);
        if (id == 0) continue;
        HValue value;
        value.SetDWord(id);
        if (!fids->Contains(value)) fids->Add(value);
        // With the layout on, newly added fields get the same label setting that SetLayout gave
        // the existing ones. Each ID must then name a field; with the layout off this is not
        // looked up.
        if (layout) {
            HDBField* field = HDBField::FindByID(inner, id);
            if (field == nullptr) HTHROW(HServerException, 501);
            ChildObject(GetOrCreateFormViewFieldFormat(view, field), "FieldName")
                ->SetInt("NoWrap", 1);
        }
    }
    return ids.GetCount();
}

// Replaces the whole item list. With dividers 90 and 91 present, the values 5, 91, "d" keep 91,
// delete 90 and append a newly created divider. The values must not be the form view's own "FIDs"
// vector, which is cleared before they are read.
void SetDBFormViewItems(uint32_t did, uint32_t fvid, HVector* values) {
    if (fvid == 0) return;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBFormView* view = EditedFormView(inner, fvid);
    HVector* fids = Vector(GetFormViewFIDs(view));
    fids->RemoveAll();
    HObject* dividers = GetOrCreateDBDividers(view);
    HCollection* members = AsCollection(dividers);
    // The IDs are gathered first and removed after the walk, so the collection does not change
    // under its iterator.
    HDWordArray unlisted;
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        HObject* divider = it->GetNext();
        if (divider != nullptr && !InValues(values, divider->GetOID())) {
            unlisted.Add(divider->GetOID());
        }
    }
    // Has to happen before new dividers are made: their IDs are not in the values either, and they
    // would be removed again.
    for (int32_t i = 0; i < unlisted.GetCount(); ++i) members->RemoveByOID(unlisted.GetAt(i));
    const int32_t count = values != nullptr ? values->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const HValue value(values->GetAt(i));
        if (value.GetType() == HValue::TYPE_INT) {
            // Repeated IDs are kept here, unlike in AddDBFormViewFields.
            if (value.GetDWord() != 0) fids->Add(value);
        } else if (value.GetType() == HValue::TYPE_STRING && std::strcmp(value.GetText(), "d") == 0) {
            HValue id;
            id.SetDWord(NewDBDivider(dividers)->GetOID());
            fids->Add(id);
        } else {
            fids->Add(value);
        }
    }
    // Runs on the finished list, since only then is it known which fields are in it.
    CheckRequiredFields(inner, fids);
}

void RemoveDBFormViewFields(uint32_t did, uint32_t fvid, const HDWordArray& ids) {
    if (fvid == 0) return;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBFormView* view = EditedFormView(inner, fvid);
    // Every ID is checked before any leaves, so a refusal changes nothing.
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HDBField* field = HDBField::FindByID(inner, ids.GetAt(i));
        if (field != nullptr && !field->GetValue("Necessary").IsEmpty()) {
            HTHROW(HQorinException, 13851);
        }
    }
    HVector* fids = Vector(GetFormViewFIDs(view));
    HVector* appose = Vector(GetFormViewApposeFIDs(view));
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        // IDs that name no field, such as those of dividers, are passed over. Dividers leave
        // through SetDBFormViewItems.
        if (HDBField::FindByID(inner, ids.GetAt(i)) == nullptr) continue;
        HValue value;
        value.SetDWord(ids.GetAt(i));
        fids->RemoveEqual(value);
        // A field that is no longer an item must not stay in "ApposeFIDs" either, or it would be
        // set beside its neighbour again once it is added back.
        appose->RemoveEqual(value);
    }
}

static void SetRecordItems(uint32_t did, uint32_t fvid, const HStringList& names, bool show) {
    HDBFormView* view = EditedFormView(HDBDatabase::GetInner(did, 0), fvid);
    for (HPosition at = names.GetHeadPosition(); at != nullptr;) {
        const HString& name = names.GetNext(at);
        for (const char* item : kRecordItems) {
            // Names are matched without regard to case, and names that are no record item have no
            // effect.
            if (HStrCmpNoCase(name.GetText(), item) != 0) continue;
            if (show) {
                view->SetInt(item, 1);
            } else {
                // Hidden means absent rather than 0, which is the form the copy functions carry
                // over as an empty value.
                view->RemoveValue(item);
            }
        }
    }
}

void ShowDBFormViewRecordItems(uint32_t did, uint32_t fvid, const HStringList& names) {
    SetRecordItems(did, fvid, names, true);
}

void HideDBFormViewRecordItems(uint32_t did, uint32_t fvid, const HStringList& names) {
    SetRecordItems(did, fvid, names, false);
}

// Replaces the earlier selection. A field can stand beside another only if the entry directly
// before it is a field as well. With items 5, 90, 7, 8, where 90 is a divider, the IDs 5, 7, 8
// leave only 8: 5 has nothing before it, and 7 follows the divider.
void SetDBFormViewApposeFields(uint32_t did, uint32_t fvid, const HDWordArray& ids) {
    if (fvid == 0) return;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBFormView* view = EditedFormView(inner, fvid);
    HVector* appose = Vector(GetFormViewApposeFIDs(view));
    appose->RemoveAll();
    HVector* fids = Vector(GetFormViewFIDs(view));
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HValue id;
        id.SetDWord(ids.GetAt(i));
        if (appose->Contains(id)) continue;
        const int32_t at = fids->Find(id);
        // Covers both an ID that is not in the list, at -1, and the first item, at 0. It also
        // keeps the index at - 1 below within range.
        if (at <= 0) continue;
        if (HDBField::FindByID(inner, id.GetDWord()) == nullptr) continue;
        const HValue& before = fids->GetAt(at - 1);
        if (before.GetType() != HValue::TYPE_INT ||
            HDBField::FindByID(inner, before.GetDWord()) == nullptr) {
            continue;
        }
        appose->Add(id);
    }
}

void MoveDBFormViewFieldsToEnd(uint32_t did, uint32_t fvid, const HDWordArray& ids) {
    HDBFormView* view = EditedFormView(HDBDatabase::GetInner(did, 0), fvid);
    HObject* fids = GetFormViewFIDs(view);
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        if (ids.GetAt(i) == 0) continue;
        HValue id;
        id.SetDWord(ids.GetAt(i));
        // The moves are made one after another, so the IDs end up at the end in the order in which
        // they were passed.
        MoveItemToEnd(fids, id);
    }
}

void SetDBFormViewName(HObject* formView, const char* name, HObject* list) {
    NameCheck(list, name, formView->GetOID());
    formView->SetString("Name", name);
}

void RenameDBFormView(uint32_t did, uint32_t fvid, const char* name) {
    if (fvid == 0) return;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBFormView* view = EditedFormView(inner, fvid);
    // Comes before the comparison with the old name, so a blank name is tested even where the
    // stored one is blank too.
    CheckNotBlank(HString(name != nullptr ? name : ""));
    // An exact, case-sensitive match leaves the name alone. The modification time has been touched
    // by then.
    if (std::strcmp(view->GetValue("Name").GetText(), name != nullptr ? name : "") == 0) return;
    SetDBFormViewName(view, name, GetDBFormViews(inner));
}

uint32_t DuplicateDBFormView(uint32_t did, uint32_t fvid) {
    if (fvid == 0) return 0;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBFormView* source = EditedFormView(inner, fvid);
    HDBFormViews* list = GetDBFormViews(inner);
    // The copy is already a member of the list when CopyAs looks for a unique name in it.
    HDBFormView* copy = NewDBFormViewIn(list);
    source->CopyAs(copy, list);
    return copy->GetOID();
}

void DeleteDBFormView(uint32_t did, uint32_t fvid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HDBFormViews* list = GetDBFormViews(inner);
    if (list == nullptr) HTHROW(HServerException, 501);
    list->RemoveByOID(fvid);
    const HValue& fv = inner->GetValue("FVID");
    // The default must not point to a deleted form view. Once "FVID" is gone, ResolvedFormViewID
    // yields 0 and the form falls back to all fields.
    if (!fv.IsEmpty() && fv.GetType() == HValue::TYPE_INT && fv.GetDWord() == fvid) {
        inner->RemoveValue("FVID");
    }
}

// A flag of 0 means there is nothing to do. Otherwise the field is appended to each form view that
// does not have it yet, so calling this again adds no duplicates.
void AddFieldToDBFormViews(uint32_t did, uint32_t fid, int32_t flag) {
    if (flag == 0) return;
    HCollection* list = AsCollection(GetDBFormViews(did));
    if (list == nullptr) return;
    HValue id;
    id.SetDWord(fid);
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* view = it->GetNext();
        if (view == nullptr) continue;
        HVector* fids = Vector(GetFormViewFIDs(view));
        if (!fids->Contains(id)) fids->Add(id);
    }
}

void RemoveFieldFromDBFormViews(uint32_t did, uint32_t fid) {
    HCollection* list = AsCollection(GetDBFormViews(did));
    if (list == nullptr) return;
    HValue id;
    id.SetDWord(fid);
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* view = it->GetNext();
        if (view == nullptr) continue;
        // Reads the lists without creating them, as a form view that lacks one has nothing to
        // remove.
        if (HVector* fids = Vector(view->GetObject("FIDs"))) fids->RemoveEqual(id);
        if (HVector* appose = Vector(view->GetObject("ApposeFIDs"))) appose->RemoveEqual(id);
    }
}

namespace {

// The form view an ID 0 stands for: the default one, 0 when none.
uint32_t ResolvedFormViewID(HObject* inner, uint32_t fvid) {
    if (fvid != 0) return fvid;
    const HValue& fv = inner->GetValue("FVID");
    // A value that is not an integer counts as no default.
    return fv.GetType() == HValue::TYPE_INT ? fv.GetDWord() : 0;
}

// Frees the iterator however the walk ends.
struct IteratorHolder {
    // Owned by the holder, so a holder must not be copied or the iterator would be freed twice.
    // The owner is needed because GetDBFormView can throw 501 after the iterator has been made.
    HDBViewFieldIterator* it;
    ~IteratorHolder() { FreeDBViewFieldIterator(it); }
};

}  // namespace

// The width of the widest row, counting two columns for each item. With items 5, 6, 7, 8 and 6 and
// 7 set beside their predecessors, the first row grows to 2, 4, 6 and the second is 2, so the
// result is 6.
int32_t GetDBFormViewColumnCount(uint32_t did, uint32_t fvid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const uint32_t resolved = ResolvedFormViewID(inner, fvid);
    if (resolved == 0) {
        IteratorHolder all{NewDBAllFieldsIterator(inner, false)};
        return all.it->HasNext() ? 2 : 0;
    }
    IteratorHolder items{NewDBViewFieldIterator(inner, resolved, false)};
    HVector* appose = Vector(GetDBFormView(inner, resolved)->GetObject("ApposeFIDs"));
    int32_t widest = 0;
    int32_t row = 0;
    bool first = true;
    while (items.it->HasNext()) {
        // The ID has to be read before GetNext moves the iterator past the item.
        const uint32_t id = items.it->PeekID();
        items.it->GetNext();
        // The first item walked starts a row even if it is in "ApposeFIDs", since there is nothing
        // it could stand beside.
        if (!first && appose != nullptr && InValues(appose, id)) {
            row += 2;
        } else {
            if (row > widest) widest = row;
            row = 2;
        }
        first = false;
    }
    // The last row is never compared inside the loop, so it is taken into account here.
    return row > widest ? row : widest;
}

bool IsDBFormViewRowEnd(uint32_t did, uint32_t itemID, uint32_t fvid, bool includeUnreadable) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const uint32_t resolved = ResolvedFormViewID(inner, fvid);
    if (resolved == 0) {
        IteratorHolder all{NewDBAllFieldsIterator(inner, includeUnreadable)};
        while (all.it->HasNext()) {
            if (all.it->PeekID() != itemID) return true;
            all.it->GetNext();
        }
        return false;
    }
    IteratorHolder items{NewDBViewFieldIterator(inner, resolved, includeUnreadable)};
    HVector* appose = Vector(GetDBFormView(inner, resolved)->GetObject("ApposeFIDs"));
    while (items.it->HasNext()) {
        const uint32_t id = items.it->PeekID();
        items.it->GetNext();
        if (id != itemID) continue;
        if (!items.it->HasNext()) return true;
        // A row ends where the next item does not stand beside this one. With items 5, 6, 7 and
        // only 6 in "ApposeFIDs", 5 gives false, while 6 gives true, as does 7 as the last item.
        return appose == nullptr || !InValues(appose, items.it->PeekID());
    }
    HTHROW(HServerException, 501);
}

// An ID of 0 is not turned into the default form view here; it is looked up like any other ID.
bool IsDBFormViewEnabled(uint32_t did, uint32_t fvid, bool mustExist) {
    HDBFormView* view = FindDBFormView(GetDBFormViews(did), fvid);
    if (view == nullptr) {
        if (mustExist) HTHROW(HServerException, 501);
        return false;
    }
    return view->IsDenied() == 0;
}

// --- Formats. ---------------------------------------------------------------------------------

HObject* GetFormViewItemFormat(HObject* formView, int32_t code) {
    const int32_t index = ItemIndex(code);
    return index >= 0 && formView != nullptr ? formView->GetObject(kItemFormats[index]) : nullptr;
}

HObject* GetOrCreateFormViewItemFormat(HObject* formView, int32_t code) {
    const int32_t index = ItemIndex(code);
    if (index < 0) HTHROW(HServerException, 502);
    return ChildObject(formView, kItemFormats[index]);
}

void RemoveFormViewItemFormat(HObject* formView, int32_t code) {
    const int32_t index = ItemIndex(code);
    if (index >= 0) formView->RemoveObject(kItemFormats[index]);
}

// With create false a missing map gives null and the form view stays unchanged, which is enough
// for removing an entry.
static HMap* FormatsMap(HObject* formView, bool create) {
    HObject* formats = create ? GetOrCreateChild(formView, "Formats", HTYPE_MAP, "DWordMap")
                              : formView->GetObject("Formats");
    return AsMap(formats);
}

HObject* GetFormViewFieldFormat(HObject* formView, HObject* field) {
    if (formView == nullptr || field == nullptr) return nullptr;
    // Even this look-up creates an empty "Formats" map when there is none. The field's own format
    // is not created.
    HMap* map = FormatsMap(formView, true);
    HValue key;
    key.SetDWord(field->GetOID());
    return map != nullptr ? map->Lookup(key) : nullptr;
}

HObject* GetOrCreateFormViewFieldFormat(HObject* formView, HObject* field) {
    HMap* map = FormatsMap(formView, true);
    if (map == nullptr || field == nullptr) HTHROW(HServerException, 502);
    HValue key;
    key.SetDWord(field->GetOID());
    // An existing format is returned as it is, so repeated calls work on the same object and
    // earlier settings remain.
    if (HObject* format = map->Lookup(key)) return format;
    HObject* format = NewObjectOfClass("Object", formView);
    if (map->Add(key, format) != 1) HTHROW(HServerException, 502);
    return format;
}

void RemoveFormViewFieldFormat(HObject* formView, HObject* field) {
    HMap* map = formView != nullptr ? FormatsMap(formView, false) : nullptr;
    if (map == nullptr || field == nullptr) return;
    HValue key;
    key.SetDWord(field->GetOID());
    map->RemoveKey(key);
}

// Looks up without creating "Conditions", so null means that there are no conditional formats.
static HObject* ConditionsOf(HObject* format) {
    return format != nullptr ? format->GetObject("Conditions") : nullptr;
}

static HObject* CreateConditionsOf(HObject* format) {
    return GetOrCreateChild(format, "Conditions", HTYPE_COLLECTION, "DBConditionFormats");
}

HObject* GetFormViewItemConditions(HObject* formView, int32_t code) {
    return ConditionsOf(GetFormViewItemFormat(formView, code));
}

HObject* GetFormViewFieldConditions(HObject* formView, HObject* field) {
    return ConditionsOf(GetFormViewFieldFormat(formView, field));
}

HObject* GetOrCreateFormViewItemConditions(HObject* formView, int32_t code) {
    return CreateConditionsOf(GetOrCreateFormViewItemFormat(formView, code));
}

HObject* GetOrCreateFormViewFieldConditions(HObject* formView, HObject* field) {
    return CreateConditionsOf(GetOrCreateFormViewFieldFormat(formView, field));
}

void ApplyFormViewFormat(HObject* format, HVector* settings) {
    auto text = [&](int32_t i) { return Setting(settings, i).GetText(); };
    auto flag = [&](int32_t i) { return Setting(settings, i).GetInt() != 0; };
    auto integer = [&](int32_t i) { return Setting(settings, i).GetInt(); };
    // Every style text is checked before anything is written.
    for (int32_t i : {4, 5, 6, 11, 23}) CheckDBColorText(text(i));
    // The index lists in these checks follow the order of the settings given in the header and
    // must be changed together with it.
    for (int32_t i : {0, 7}) CheckDBAlignText(text(i));
    for (int32_t i : {1, 8, 21}) CheckDBVAlignText(text(i));

    HObject* label = ChildObject(format, "FieldName");
    label->SetString("Align", text(0));
    label->SetString("VAlign", text(1));
    SetFlag(label, "NoWrap", flag(2));
    label->SetInt("Size", integer(3));
    label->SetString("Color", text(4));
    label->SetString("BgColor", text(5));

    format->SetString("BgColor", text(6));
    format->SetString("Align", text(7));
    format->SetString("VAlign", text(8));
    SetFlag(format, "NoWrap", flag(9));
    format->SetInt("Size", integer(10));
    format->SetString("Color", text(11));
    SetFlag(format, "Bold", flag(12));
    SetFlag(format, "Italic", flag(13));
    SetFlag(format, "Underline", flag(14));
    // When 15 is zero, the stored thumbnail settings stay untouched instead of being cleared. When
    // it is set and a width or height is 0, StoreSize clears that value.
    if (flag(15)) {
        SetFlag(format, "Thumbnail", flag(16));
        StoreSize(format, "Width", integer(17));
        StoreSize(format, "Height", integer(18));
    }
    if (flag(19)) format->SetString("DateTimeType", text(20));

    HObject* comment = ChildObject(format, "Comment");
    comment->SetString("VAlign", text(21));
    comment->SetInt("Size", integer(22));
    comment->SetString("Color", text(23));
}

void SetFormViewFieldFormat(HObject* formView, HObject* field, HVector* settings) {
    ApplyFormViewFormat(GetOrCreateFormViewFieldFormat(formView, field), settings);
}

void SetFormViewItemFormat(HObject* formView, int32_t code, HVector* settings) {
    ApplyFormViewFormat(GetOrCreateFormViewItemFormat(formView, code), settings);
}

// The target is overwritten key by key, with empty values clearing what it had. The "FieldName"
// and "Comment" children are created on the source as well if it lacks them.
void CopyFormViewFormat(HObject* target, HObject* source) {
    if (target == nullptr || source == nullptr) return;
    for (const char* key : kValueKeys) CopyStored(target, source, key);
    HObject* label = ChildObject(target, "FieldName");
    HObject* sourceLabel = ChildObject(source, "FieldName");
    for (const char* key : kLabelKeys) CopyStored(label, sourceLabel, key);
    HObject* comment = ChildObject(target, "Comment");
    HObject* sourceComment = ChildObject(source, "Comment");
    for (const char* key : kCommentKeys) CopyStored(comment, sourceComment, key);
}

// --- Dividers. --------------------------------------------------------------------------------

HObject* GetOrCreateDBDividers(HObject* formView) {
    HObject* list = GetOrCreateChild(formView, "Dividers", HTYPE_COLLECTION, "DBDividers");
    if (list == nullptr) HTHROW(HServerException, 501);
    return list;
}

// The divider gets its ID by becoming a member here; callers then put that ID into "FIDs"
// themselves.
HObject* NewDBDivider(HObject* dividers) {
    HCollection* members = AsCollection(dividers);
    if (members == nullptr) HTHROW(HServerException, 502);
    HObject* divider = NewObjectOfClass("Object", dividers);
    if (members->Add(divider) != 1) HTHROW(HServerException, 502);
    return divider;
}

void SetDBDivider(HObject* divider, int32_t type, const char* memo, const char* memoHtml) {
    divider->SetInt("DividerType", type);
    // For type 0 a memo stored earlier stays in place, because the texts are written or removed
    // only for other types.
    if (type == 0) return;
    divider->SetString("Memo", memo != nullptr ? memo : "");
    if (memoHtml != nullptr) {
        divider->SetString("MemoHtml", memoHtml);
    } else {
        divider->RemoveValue("MemoHtml");
    }
}

// The field and log code calls through these slots and so needs no direct dependency on form
// views.
void RegisterDBFormViews() {
    HDBFieldServices& fields = GetDBFieldServices();
    fields.offerFieldToForms = [](uint32_t did, uint32_t fid, int32_t necessary) {
        // The field's necessary value serves as the flag, so a field that is not required is not
        // put into the existing form views.
        AddFieldToDBFormViews(did, fid, necessary);
    };
    fields.removeFieldFromForms = RemoveFieldFromDBFormViews;
    GetDBLibraryLogServices().findFormView = [](uint32_t did, uint32_t fvid) -> HObject* {
        // Uses the look-up that returns null for an unknown form view, so the log code gets no
        // exception from it.
        return FindDBFormView(GetDBFormViews(did), fvid);
    };
}
