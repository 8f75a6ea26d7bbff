/*
 * Stores and serves the list views of a database, checks whether the current user may use them,
 * and walks the fields of an input form. Operations taking a database ID fetch the inner object,
 * find the view in its "Views" list and change the view's stored properties; the editing ones also
 * touch "MTime". A date or category field set on a view is taken out of its columns, so setters
 * and copying depend on call order. Iterators hold IDs rather than objects, look each one up when
 * it is read, and stay in a process-wide list until freed.
 */
#include "db/HDBView.h"

#include <algorithm>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBAccess.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBFormView.h"
#include "db/HDBHelpers.h"
#include "db/HDBViewFormat.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HFieldParsers.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

// The same two strings are returned by GetClassName and passed to GetOrCreateChild and
// NewObjectOfClass below, so they have to change together.
static HObjectRegister<HDBViews> s_registerViews("DBViews");
static HObjectRegister<HDBView> s_registerView("DBView");

namespace {

using T = HDBFieldDefs;

// Indexed by item code minus 1, so the order is fixed by the codes. The texts are also stored
// data: they are entries of "RIs" and the tail of the format names, as in "FormatCTime", so a
// changed spelling would no longer match existing views.
const char* const kItemNames[] = {"RNumber", "CTime", "Creater", "MTime", "Modifier"};

// Creates the list on first use, so callers that add or copy columns need no null check. Callers
// that only remove read the list with GetObject instead and do not create it.
HObject* ItemList(HObject* view, const char* name) {
    return GetOrCreateChild(view, name, HTYPE_VECTOR, "Items");
}

// Gives an ID the form in which it is compared with the entries of "FIDs" and used as the key of
// "Formats".
HValue IDValue(uint32_t id) {
    HValue value;
    value.SetDWord(id);
    return value;
}

// Both an empty value and the text "all", in any letter case, select all fields. Anything else is
// taken by the callers as a form view ID.
bool IsAllFields(const HValue& fvid) {
    return fvid.IsEmpty() ||
           (fvid.GetType() == HValue::TYPE_STRING && HStrCmpNoCase(fvid.GetText(), "all") == 0);
}

// A null name is checked as a blank one. exceptID leaves one member out of the duplicate search:
// RenameDBView passes the view's own OID, so a view may keep its present name, while CreateDBView
// passes 0. A name already taken is HQorinException 13750.
void NameCheck(HObject* list, const char* name, uint32_t exceptID) {
    CheckNotBlank(HString(name != nullptr ? name : ""));
    if (FindChildByProperty(list, name, "Name", exceptID) != nullptr) {
        HTHROW(HQorinException, 13750);
    }
}

// Common start of the operations that edit one view. The look-up goes through GetDBView, so vid 0
// edits the default view named by the inner's "VID".
HDBView* EditedView(HObject* inner, uint32_t vid) {
    TouchTime(inner, "MTime");
    return GetDBView(inner, vid);
}

// The process-wide list of live iterators; what is left at exit is deleted.
class LiveIterators {
public:
    ~LiveIterators() {
        for (HDBViewFieldIterator* it : m_list) delete it;
    }
    void Add(HDBViewFieldIterator* it) { m_list.push_back(it); }
    // Returns false for a pointer that is not in the list. FreeDBViewFieldIterator deletes only
    // after true, so the destructor above does not meet an iterator that was already deleted.
    bool Remove(HDBViewFieldIterator* it) {
        auto at = std::find(m_list.begin(), m_list.end(), it);
        if (at == m_list.end()) return false;
        m_list.erase(at);
        return true;
    }
    int32_t Count() const { return static_cast<int32_t>(m_list.size()); }

private:
    std::vector<HDBViewFieldIterator*> m_list;
};

// The list is built on the first call, so it exists whenever an iterator is added, and it is
// destroyed at exit together with what it still holds.
LiveIterators& Live() {
    static LiveIterators live;
    return live;
}

HDBViewFieldIterator* Keep(HDBViewFieldIterator* it) {
    Live().Add(it);
    return it;
}

// Without a source format the target keeps the format it has.
void CopyFormatInto(HObject* target, HObject* source) {
    if (source != nullptr) CopyViewColumnFormat(target, source);
}

}  // namespace

// --- HDBView. ---------------------------------------------------------------------------------

HDBViews::~HDBViews() = default;
const char* HDBViews::GetClassName() { return "DBViews"; }
HDBView::~HDBView() = default;
const char* HDBView::GetClassName() { return "DBView"; }

// The two computed names are answered here; the methods of this class read stored properties
// through HTarget::GetValue to pass this override by. "EnableAccess" reports a missing form view
// or field as empty, but "UseFVID" can throw, since GetUseFVID does. The "UseFVID" result lives in
// SharedResult, so the next such read on this view overwrites it; copy the value to keep it.
const HValue& HDBView::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "EnableAccess") == 0) {
        return IsDisabled(false) ? HValue::Empty : HValue::True;
    }
    if (name != nullptr && HStrCmpNoCase(name, "UseFVID") == 0) {
        const uint32_t fvid = GetUseFVID();
        if (fvid == 0) return HValue::Empty;
        SharedResult.SetDWord(fvid);
        return SharedResult;
    }
    return HTarget::GetValue(name);
}

const HValue& HDBView::GetDateFID() { return HTarget::GetValue("DateFID"); }
int32_t HDBView::GetDateUnit() { return HTarget::GetValue("DateUnit").GetInt(); }
uint32_t HDBView::GetTitleFID() { return HTarget::GetValue("TitleFID").GetDWord(); }
uint32_t HDBView::GetTitleFID2() { return HTarget::GetValue("TitleFID2").GetDWord(); }
const char* HDBView::GetDefaultCalendar() { return HTarget::GetValue("DefaultCalendar").GetText(); }
const char* HDBView::GetStartMonth() { return HTarget::GetValue("StartMonth").GetText(); }

// A "StartPos" that is absent or no date gives a default HDate.
HDate HDBView::GetStartPos() {
    const HValue& pos = HTarget::GetValue("StartPos");
    return pos.GetType() == HValue::TYPE_DATE ? pos.GetDate() : HDate();
}

const HValue& HDBView::GetCategoryFID() { return HTarget::GetValue("CategoryFID"); }

// Unlike IsDisabled(false), this throws when the form view is gone or denied. The result 0 stands
// for all fields and is given only to a user for whom CanEditSharedFieldLayouts holds; others get
// 13852.
uint32_t HDBView::GetUseFVID() {
    HObject* inner = GetDBInnerOf(this);
    const HValue fvid(HTarget::GetValue("FVID"));
    if (!IsAllFields(fvid)) {
        HDBFormView* form = FindDBFormView(GetDBFormViews(inner), fvid.GetDWord());
        if (form == nullptr) HTHROW(HServerException, 501);
        if (form->IsDenied() != 0) HTHROW(HQorinException, 13852);
        return form->GetOID();
    }
    if (CanEditSharedFieldLayouts(inner)) return 0;
    HTHROW(HQorinException, 13852);
}

// Keeps the date field from also being a column or the title. With "FIDs" 5, 7 and "TitleFID" 7,
// SetDateFID(7) leaves "FIDs" with 5 and sets "TitleFID" to 0. "TitleFID2" is not compared.
void HDBView::SetDateFID(uint32_t fid) {
    const HValue id(IDValue(fid));
    SetValue("DateFID", id);
    if (HVector* fids = AsVector(GetObject("FIDs"))) fids->RemoveEqual(id);
    if (!HTarget::GetValue("TitleFID").IsEmpty() && GetTitleFID() == fid) SetInt("TitleFID", 0);
}

// "DateFID" holds either a field ID or, as here, the text of a record item name; readers tell them
// apart by the value type. The item leaves the "RIs" columns, as a field leaves "FIDs" in
// SetDateFID.
void HDBView::SetDateItem(const char* name) {
    SetString("DateFID", name);
    HValue item;
    item.SetString(HString(name != nullptr ? name : ""));
    if (HVector* ris = AsVector(GetObject("RIs"))) ris->RemoveEqual(item);
}

void HDBView::SetDateUnit(int32_t unit) { SetInt("DateUnit", unit); }
void HDBView::SetTitleFID(uint32_t fid) { SetDWord("TitleFID", fid); }
void HDBView::SetTitleFID2(uint32_t fid) { SetDWord("TitleFID2", fid); }
void HDBView::SetDefaultCalendar(const char* text) { SetString("DefaultCalendar", text); }

// Drops the stored "StartPos", so a caller that wants a fixed start month must call SetStartPos
// after this, not before.
void HDBView::SetStartMonth(const char* text) {
    SetString("StartMonth", text);
    RemoveValue("StartPos");
}

// The day is always stored as 1; only year and month carry meaning.
void HDBView::SetStartPos(int32_t year, int32_t month) {
    SetDate("StartPos", HDate(year, month, 1));
}

void HDBView::NoOperation() {}

// As with the date field, the category field is taken out of the columns.
void HDBView::SetCategoryFID(uint32_t fid) {
    const HValue id(IDValue(fid));
    SetValue("CategoryFID", id);
    if (HVector* fids = AsVector(GetObject("FIDs"))) fids->RemoveEqual(id);
}

// A denial in the view's own "Access" decides first, whatever the type; a view without "Access"
// goes straight on to the check for its type. A field or form view that exists but is denied gives
// true without an exception, even with throwWhenMissing.
bool HDBView::IsDisabled(bool throwWhenMissing) {
    HDBAccess* access = FindDBAccessChild(this, "Access");
    if (access != nullptr && access->IsDenied(15) != 0) return true;
    HObject* inner = GetDBInnerOf(this);
    switch (HTarget::GetValue("Type").GetInt()) {
        case 1: {
            const HValue fvid(HTarget::GetValue("FVID"));
            if (IsAllFields(fvid)) return !CanEditSharedFieldLayouts(inner);
            HDBFormView* form = FindDBFormView(GetDBFormViews(inner), fvid.GetDWord());
            if (form != nullptr) return form->IsDenied() != 0;
            if (throwWhenMissing) HTHROW(HServerException, 501);
            return true;
        }
        case 2: {
            // A calendar with no date set, or placed by a record item name, depends on no field
            // and so stays usable. Only a field ID is looked up and checked for reading.
            const HValue& date = GetDateFID();
            if (date.IsEmpty() || date.GetType() == HValue::TYPE_STRING) return false;
            HDBField* field = HDBField::FindByID(inner, date.GetDWord());
            if (field != nullptr) return !field->CanRead();
            if (throwWhenMissing) HTHROW(HServerException, 501);
            return true;
        }
        case 3: {
            const HValue& category = GetCategoryFID();
            // code collects the reason first so that both ways of reporting share one exit: 13755
            // when the category is unset or its field is gone, 13756 when it is a text or a field
            // of an unsuitable type. Past the code check, field is not null.
            int32_t code = 0;
            HDBField* field = nullptr;
            if (category.IsEmpty()) {
                code = 13755;
            } else if (category.GetType() == HValue::TYPE_STRING) {
                code = 13756;
            } else if ((field = HDBField::FindByID(inner, category.GetDWord())) == nullptr) {
                code = 13755;
            } else if (!IsCategoryFieldType(field)) {
                code = 13756;
            }
            if (code != 0) {
                if (throwWhenMissing) HTHROW(HQorinException, code);
                return true;
            }
            return !field->CanRead();
        }
        default:
            return false;
    }
}

// Columns are added to what the target already holds, without clearing or a duplicate check, so
// the target is expected to be a new view, as in DuplicateDBView. The stored values are read past
// GetValue's computed names. "Name" is copied unchanged; CopyAs replaces it afterwards.
void HDBView::CopySettingsTo(HDBView* target) {
    if (target == nullptr || target == this) return;
    for (const char* name : {"Name", "Type", "Count", "FVID", "ViewIcon"}) {
        target->SetValue(name, HTarget::GetValue(name));
    }
    HVector* ris = AsVector(ItemList(this, "RIs"));
    HVector* targetRIs = AsVector(ItemList(target, "RIs"));
    for (int32_t i = 0; i < ris->GetCount(); ++i) {
        const HValue item(ris->GetAt(i));
        targetRIs->Add(item);
        HString name;
        name.Format("Format%s", item.GetText());
        // The target gets a format object for each item column even when the source has none; only
        // the copying is skipped then.
        CopyFormatInto(GetOrCreateViewItemFormatByName(target, item.GetText()),
                       GetObject(name.GetText()));
    }
    HVector* fids = AsVector(ItemList(this, "FIDs"));
    HVector* targetFIDs = AsVector(ItemList(target, "FIDs"));
    HMap* formats = AsMap(GetObject("Formats"));
    // Unlike the item formats above, a field format is created in the target only when the source
    // has one under that ID.
    auto copyFieldFormat = [&](uint32_t fid) {
        HObject* source = formats != nullptr ? formats->Lookup(IDValue(fid)) : nullptr;
        if (source != nullptr) {
            CopyViewColumnFormat(GetOrCreateViewFieldFormatByID(target, fid), source);
        }
    };
    for (int32_t i = 0; i < fids->GetCount(); ++i) {
        const HValue id(fids->GetAt(i));
        targetFIDs->Add(id);
        copyFieldFormat(id.GetDWord());
    }
    // Calendar and category settings are copied only for the matching type, so settings left over
    // from an earlier type stay behind with the source.
    const int32_t type = HTarget::GetValue("Type").GetInt();
    if (type == 2) {
        // The title is set before the date because SetDateFID compares the two and clears a title
        // equal to the date field.
        target->SetDateUnit(GetDateUnit());
        target->SetTitleFID(GetTitleFID());
        target->SetTitleFID2(GetTitleFID2());
        target->SetDefaultCalendar(GetDefaultCalendar());
        const HValue date(GetDateFID());
        if (date.GetType() == HValue::TYPE_STRING) {
            target->SetDateItem(date.GetText());
            HString name;
            name.Format("Format%s", date.GetText());
            CopyFormatInto(GetOrCreateViewItemFormatByName(target, date.GetText()),
                           GetObject(name.GetText()));
        } else if (!date.IsEmpty()) {
            // Runs after "FIDs" was copied, so the setter also removes the date field from the
            // target's columns. As that field is normally no column, the loop above did not bring
            // its format, and it is copied here.
            target->SetDateFID(date.GetDWord());
            copyFieldFormat(date.GetDWord());
        }
        const HString month(GetStartMonth());
        // SetStartMonth removes "StartPos", so the position has to follow it. Only the text "pos"
        // makes the stored position count; with another text it is not copied.
        target->SetStartMonth(month.GetText());
        if (HStrCmpNoCase(month.GetText(), "pos") == 0) {
            const HDate pos = GetStartPos();
            target->SetStartPos(pos.year, pos.month);
        }
    }
    if (type == 3) {
        const HValue category(GetCategoryFID());
        // A category that is empty or a text is not carried over; IsDisabled reports a view
        // without one as 13755.
        if (!category.IsEmpty() && category.GetType() != HValue::TYPE_STRING) {
            target->SetCategoryFID(category.GetDWord());
            copyFieldFormat(category.GetDWord());
        }
    }
    CopyDBAccess(target, this);
}

// The name is made unique last, because CopySettingsTo has just given the target the source's own
// name. A null target or the view itself is left unchanged.
void HDBView::CopyAs(HDBView* target, HObject* list) {
    CopySettingsTo(target);
    if (target == nullptr || target == this) return;
    HString name;
    MakeUniqueCopyName(this, list, name);
    target->SetString("Name", name.GetText());
}

// --- The iterator. ----------------------------------------------------------------------------

HDBViewFieldIterator::HDBViewFieldIterator(HObject* inner, HObject* dividers)
    : m_inner(inner), m_dividers(dividers) {}

HDBViewFieldIterator::~HDBViewFieldIterator() = default;

// The cast is needed because the result is a void pointer: HCollection is a second base, whose
// address can differ from that of the object itself.
void* HDBViewFieldIterator::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HObject::QueryType(type);
}

// The iterator is its own collection and does not rewind: a second walk goes on from the current
// position. A fresh walk needs a new iterator.
HIterator* HDBViewFieldIterator::GetIterator() { return this; }

int32_t HDBViewFieldIterator::HasNext() { return m_position < m_ids.GetCount() ? 1 : 0; }

uint32_t HDBViewFieldIterator::PeekID() const {
    return m_position < m_ids.GetCount() ? m_ids.GetAt(m_position) : 0;
}

// The position moves on before the look-up, so an ID whose field has been deleted since the list
// was built is passed once and gives null unless a divider has it. Callers must check for null
// even after HasNext.
HObject* HDBViewFieldIterator::GetNext() {
    if (!HasNext()) HTHROW(HServerException, 501);
    const uint32_t id = m_ids.GetAt(m_position++);
    if (HDBField* field = HDBField::FindByID(m_inner, id)) return field;
    HCollection* dividers = AsCollection(m_dividers);
    return dividers != nullptr ? dividers->Lookup(id) : nullptr;
}

// The result is never null: without an inner or a "Fields" list it is an empty iterator, which
// must be freed like the others. It has no dividers.
HDBViewFieldIterator* NewDBAllFieldsIterator(HObject* inner, bool includeUnreadable) {
    auto* it = Keep(new HDBViewFieldIterator(inner, nullptr));
    HCollection* fields = inner != nullptr ? AsCollection(inner->GetObject("Fields")) : nullptr;
    if (fields == nullptr) return it;
    for (HIterator* walk = fields->GetIterator(); walk->HasNext();) {
        HObject* field = walk->GetNext();
        if (field == nullptr) continue;
        if (includeUnreadable || DBAccessAllowsRead(field)) it->AddID(field->GetOID());
    }
    return it;
}

// IDs keep the order of the form view's list. Dividers are included whatever the rights; an ID
// that is neither field nor divider is dropped. If 12 is a readable field, 40 a divider and 99 a
// deleted field, the list 12, 40, 99 yields 12, 40.
HDBViewFieldIterator* NewDBViewFieldIterator(HObject* inner, uint32_t fvid,
                                             bool includeUnreadable) {
    if (fvid == 0) {
        const HValue& fv = inner != nullptr ? inner->GetValue("FVID") : HValue::Empty;
        // A stored "FVID" counts only as a nonzero number, so a text such as "all" also leads to
        // all fields.
        if (fv.GetType() != HValue::TYPE_INT || fv.GetDWord() == 0) {
            return NewDBAllFieldsIterator(inner, includeUnreadable);
        }
        fvid = fv.GetDWord();
    }
    HDBFormView* form = GetDBFormView(inner, fvid);
    HObject* dividers = GetOrCreateDBDividers(form);
    HCollection* dividerList = AsCollection(dividers);
    auto* it = Keep(new HDBViewFieldIterator(inner, dividers));
    HVector* fids = AsVector(GetFormViewFIDs(form));
    for (int32_t i = 0; i < fids->GetCount(); ++i) {
        const uint32_t id = fids->GetAt(i).GetDWord();
        if (HDBField* field = HDBField::FindByID(inner, id)) {
            if (includeUnreadable || field->CanRead()) it->AddID(id);
        } else if (dividerList != nullptr && dividerList->Lookup(id) != nullptr) {
            it->AddID(id);
        }
    }
    return it;
}

// A null pointer or one that is not in the live list is ignored.
void FreeDBViewFieldIterator(HDBViewFieldIterator* iterator) {
    if (iterator != nullptr && Live().Remove(iterator)) delete iterator;
}

int32_t GetLiveDBViewFieldIteratorCount() { return Live().Count(); }

// --- Look-ups. --------------------------------------------------------------------------------

HDBViews* GetDBViews(HObject* inner) {
    return inner != nullptr ? dynamic_cast<HDBViews*>(inner->GetObject("Views")) : nullptr;
}

HDBViews* GetDBViews(uint32_t did) { return GetDBViews(HDBDatabase::GetInner(did, 0)); }

HDBView* FindDBView(HObject* views, uint32_t vid) {
    HCollection* list = AsCollection(views);
    return list != nullptr ? dynamic_cast<HDBView*>(list->Lookup(vid)) : nullptr;
}

HDBView* GetDBView(HObject* inner, uint32_t vid) {
    if (inner == nullptr) HTHROW(HServerException, 501);
    // Only this look-up replaces vid 0 by the default view; FindDBView takes the ID as it is.
    if (vid == 0) {
        const HValue& stored = inner->GetValue("VID");
        if (stored.IsEmpty()) HTHROW(HServerException, 501);
        vid = stored.GetDWord();
    }
    HDBView* view = FindDBView(GetDBViews(inner), vid);
    if (view == nullptr) HTHROW(HServerException, 501);
    return view;
}

// --- Operations. ------------------------------------------------------------------------------

uint32_t CreateDBView(uint32_t did, const char* name) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "DBViews");
    HCollection* list = AsCollection(views);
    if (list == nullptr || GetDBViews(inner) == nullptr) HTHROW(HServerException, 501);
    // The name is checked before the view is made, so a blank or duplicate name leaves no unnamed
    // view in the list.
    NameCheck(views, name, 0);
    auto* view = dynamic_cast<HDBView*>(NewObjectOfClass("DBView", views));
    if (view == nullptr || list->Add(view) != 1) HTHROW(HServerException, 502);
    view->SetString("Name", name);
    view->SetInt("ViewIcon", 1);
    return view->GetOID();
}

// The value's type picks the list: a number goes to "FIDs", a text to "RIs". An empty value or
// another type returns before "MTime" is touched. A value already listed keeps its place.
void AddDBViewItem(uint32_t did, uint32_t vid, const HValue& value) {
    if (value.IsEmpty()) return;
    const int32_t type = value.GetType();
    if (type != HValue::TYPE_INT && type != HValue::TYPE_STRING) return;
    HDBView* view = EditedView(HDBDatabase::GetInner(did, 0), vid);
    HVector* list = AsVector(ItemList(view, type == HValue::TYPE_INT ? "FIDs" : "RIs"));
    if (!list->Contains(value)) list->Add(value);
}

void RemoveDBViewItem(uint32_t did, uint32_t vid, const HValue& value) {
    const int32_t type = value.GetType();
    if (type != HValue::TYPE_INT && type != HValue::TYPE_STRING) return;
    HDBView* view = EditedView(HDBDatabase::GetInner(did, 0), vid);
    HVector* list = AsVector(view->GetObject(type == HValue::TYPE_INT ? "FIDs" : "RIs"));
    if (list != nullptr) list->RemoveEqual(value);
}

void MoveDBViewFieldToEnd(uint32_t did, uint32_t vid, uint32_t fid) {
    HDBView* view = EditedView(HDBDatabase::GetInner(did, 0), vid);
    if (HObject* fids = view->GetObject("FIDs")) MoveItemToEnd(fids, IDValue(fid));
}

void RenameDBView(uint32_t did, uint32_t vid, const char* name) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBView* view = EditedView(inner, vid);
    NameCheck(GetDBViews(inner), name, view->GetOID());
    view->SetString("Name", name);
}

// vid 0 returns 0 here instead of meaning the default view. A missing member is 501, one that is
// no HDBView is 101. The copy joins the list first and is then filled by CopyAs, which also names
// it.
uint32_t DuplicateDBView(uint32_t did, uint32_t vid) {
    if (vid == 0) return 0;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HDBViews* views = GetDBViews(inner);
    HObject* member = views != nullptr ? AsCollection(views)->Lookup(vid) : nullptr;
    if (member == nullptr) HTHROW(HServerException, 501);
    auto* source = dynamic_cast<HDBView*>(member);
    if (source == nullptr) HTHROW(HServerException, 101);
    auto* copy = dynamic_cast<HDBView*>(NewObjectOfClass("DBView", views));
    if (copy == nullptr || AsCollection(views)->Add(copy) != 1) HTHROW(HServerException, 502);
    source->CopyAs(copy, views);
    return copy->GetOID();
}

void DeleteDBView(uint32_t did, uint32_t vid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HDBViews* views = GetDBViews(inner);
    if (views == nullptr) HTHROW(HServerException, 501);
    views->RemoveByOID(vid);
    // Deleting the default view also drops "VID"; otherwise GetDBView with vid 0 would look for a
    // view that no longer exists.
    const HValue& stored = inner->GetValue("VID");
    if (!stored.IsEmpty() && stored.GetDWord() == vid) inner->RemoveValue("VID");
}

// Called through the slot filled by RegisterDBViews when a field is deleted. Columns and their
// formats go, but "DateFID" and "CategoryFID" keep the ID; IsDisabled then finds no such field and
// treats the view as unusable.
void RemoveFieldFromDBViews(uint32_t did, uint32_t fid) {
    HCollection* list = AsCollection(GetDBViews(did));
    if (list == nullptr) return;
    const HValue id(IDValue(fid));
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* view = it->GetNext();
        if (view == nullptr) continue;
        if (HVector* fids = AsVector(view->GetObject("FIDs"))) fids->RemoveEqual(id);
        if (HMap* formats = AsMap(view->GetObject("Formats"))) formats->RemoveKey(id);
    }
}

// With throwWhenMissing, the exceptions of IsDisabled for a missing form view or field come
// through as well. vid 0 is not replaced by the default view.
bool IsDBViewEnabled(uint32_t did, uint32_t vid, bool throwWhenMissing) {
    HDBView* view = FindDBView(GetDBViews(did), vid);
    if (view == nullptr) {
        if (throwWhenMissing) HTHROW(HServerException, 501);
        return false;
    }
    return !view->IsDisabled(throwWhenMissing);
}

// Null, or an object that is no HDBField, gives false, so callers can pass a failed look-up or an
// empty list entry directly.
bool IsCategoryFieldType(HObject* field) {
    auto* dbField = dynamic_cast<HDBField*>(field);
    if (dbField == nullptr) return false;
    switch (dbField->GetType()) {
        case T::kString: case T::kNumber: case T::kURL: case T::kRadio: case T::kSelect:
        case T::kUser: case T::kDate: case T::kTime: case T::kDateTime: case T::kImage:
        case T::kCalc: case T::kNumbering: case T::kTimeSpan: case T::kTimeCalc:
            return true;
        default:
            return false;
    }
}

bool HasDBCategoryField(uint32_t did) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HCollection* fields = AsCollection(inner->GetObject("Fields"));
    if (fields == nullptr) return false;
    for (HIterator* it = fields->GetIterator(); it->HasNext();) {
        if (IsCategoryFieldType(it->GetNext())) return true;
    }
    return false;
}

bool IsDBCategoryField(uint32_t did, uint32_t fid) {
    return IsCategoryFieldType(HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid));
}

// --- Column formats. --------------------------------------------------------------------------

const char* GetViewItemName(int32_t code) {
    return code >= 1 && code <= 5 ? kItemNames[code - 1] : nullptr;
}

HObject* GetViewItemFormat(HObject* view, int32_t code) {
    const char* item = GetViewItemName(code);
    if (item == nullptr || view == nullptr) return nullptr;
    HString name;
    name.Format("Format%s", item);
    return view->GetObject(name.GetText());
}

HObject* GetOrCreateViewItemFormat(HObject* view, int32_t code) {
    const char* item = GetViewItemName(code);
    if (item == nullptr) HTHROW(HServerException, 502);
    return GetOrCreateViewItemFormatByName(view, item);
}

// Only reads: null means that the view has no format for the field, and nothing is created.
// GetOrCreateViewFieldFormat is the call for changing one.
HObject* GetViewFieldFormat(HObject* view, HObject* field) {
    HMap* formats = view != nullptr ? AsMap(view->GetObject("Formats")) : nullptr;
    return formats != nullptr && field != nullptr ? formats->Lookup(IDValue(field->GetOID()))
                                                  : nullptr;
}

HObject* GetOrCreateViewFieldFormat(HObject* view, HObject* field) {
    if (field == nullptr) HTHROW(HServerException, 501);
    return GetOrCreateViewFieldFormatByID(view, field->GetOID());
}

HObject* GetViewItemConditions(HObject* view, int32_t code) {
    HObject* format = GetViewItemFormat(view, code);
    return format != nullptr ? format->GetObject("Conditions") : nullptr;
}

HObject* GetViewFieldConditions(HObject* view, HObject* field) {
    HObject* format = GetViewFieldFormat(view, field);
    return format != nullptr ? format->GetObject("Conditions") : nullptr;
}

// Must run before fields are deleted, or the list views keep columns and formats of deleted
// fields.
void RegisterDBViews() {
    GetDBFieldServices().removeFieldFromListViews = RemoveFieldFromDBViews;
}
