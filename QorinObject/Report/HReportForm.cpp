/*
 * Turns request values into stored settings of the report module: form items, managers, stored
 * queries and the login user's search, columns and arguments. The administrative calls pass
 * CheckManager first, then find or create the stored object and hand it to a writer shared by
 * adding and modifying. Stored queries and the personal search meet in SetSearchConditions, which
 * types each operand through ConditionText. The writers check and store step by step without
 * undoing anything, so an exception leaves in place what was written before it.
 */
#include "QorinObject/Report/HReportForm.h"

#include <vector>

#include "QorinObject/Report/HReportInt.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDetailedSearch.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "script/HScriptItem.h"
#include "server/HFieldParsers.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

using namespace report_int;

namespace {

// A missing name reads as HValue::Empty, so callers handle missing and empty values alike. The
// reference points into the property list and must not outlive it.
const HValue& RequestValue(HProperties& values, const char* name) {
    HProperty* item = values.Find(name, nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

// The value of the numbered name ("%s%d").
const HValue& Numbered(HProperties& values, const char* name, int32_t i) {
    // The local string is only the lookup key: "IID" with 3 looks up "IID3". The reference
    // returned belongs to the property, so it stays good after the string is gone.
    HString full;
    full.Format("%s%d", name, static_cast<int>(i));
    return RequestValue(values, full.GetText());
}

// An empty value removes the old one instead of storing an empty one, so sending a blank field
// clears a setting.
void SetOrRemove(HObject* target, const char* name, const HValue& value) {
    if (value.IsEmpty()) {
        target->RemoveValue(name);
    } else {
        target->SetValue(name, HValue(value));
    }
}

bool Is(const char* text, const char* word) { return HStrCmpNoCase(text, word) == 0; }

// The administration of the report module from a page needs a manager.
void CheckManager() {
    // A call that does not come from a page passes without a manager, since IsFromPage is false on
    // the command line.
    if (IsFromPage() && !IsReportManager()) throw HServerException(10103);
}

// "Cols" and "Rows" must read as ints above 0; they are stored as given.
void SetPositive(HObject* item, const char* name, HProperties& values) {
    const HValue& value = RequestValue(values, name);
    // Checked before the write, so a refused number leaves the stored one as it was.
    if (value.GetInt() <= 0) throw HServerException(10201);
    item->SetValue(name, HValue(value));
}

// The entry joins the list before it has any values; callers fill it in place.
HObject* AppendObject(HObject* list) {
    HObject* entry = NewObjectOfClass("Object", list);
    if (entry == nullptr || RequireCollection(list)->Add(entry) == 0) throw HServerException(502);
    return entry;
}

// The operand of one condition, typed by its operator and field.
HValue ConditionText(const char* field, int32_t expr, const HValue& text) {
    // Operators 1 and 2 take the operand as text whatever the field is. Codes 3 to 6 depend on the
    // field, 7 to 10 need a number, and the remaining codes keep the value as it came.
    if (expr == 1 || expr == 2) return HValue(text.GetText());
    if (expr >= 3 && expr <= 6) {
        const HString source(text.GetText());
        HDate date;
        if (Is(field, "SetDate")) {
            if (!ParseDateText(source, date)) throw HQorinException(16705);
            return HValue(date);
        }
        // The two time stamp fields accept a date with a time, stored as a time stamp, or a date
        // alone, stored as a date. Text that fails the first reading, or whose local time gives no
        // stamp, gets the second one before 16705 is raised.
        if (Is(field, "CTime") || Is(field, "MTime")) {
            HDateTime at;
            int32_t seconds = 0;
            if (ParseDateTimeText(source, at) &&
                HMakeTime(&seconds, at.date.year, at.date.month, at.date.day, at.time.hour,
                          at.time.minute, at.time.second) == 1) {
                HValue stamp;
                stamp.SetTimeStamp(seconds);
                return stamp;
            }
            if (!ParseDateText(source, date)) throw HQorinException(16705);
            return HValue(date);
        }
        return HValue(text.GetText());
    }
    // The operand must come out of the conversion as an int or a real; a word typed for a numeric
    // operator raises 16705 instead of being stored as text.
    if (expr >= 7 && expr <= 10) {
        HValue comparable;
        HValue::ToComparable(text, comparable);
        if (comparable.GetType() != HValue::TYPE_INT && comparable.GetType() != HValue::TYPE_REAL) {
            throw HQorinException(16705);
        }
        return comparable;
    }
    return HValue(text);
}

// The child is created on first use, so even reading a personal setting can write to the user's
// report object.
HObject* Personal(const char* name, int32_t kind, const char* className) {
    return GetOrCreateChild(GetPersonalReportRoot(), name, kind, className);
}

}  // namespace

void SetFixedFieldState(const char* name, bool disable, bool necessary) {
    CheckManager();
    // Tested before GetOrCreateChild, so a wrong name creates no child in the form.
    if (name == nullptr || (!Is(name, "Partner") && !Is(name, "Time"))) {
        throw HServerException(10201);
    }
    // The name is compared without regard to case but stored in one spelling: "partner" still
    // reaches the child "Partner".
    HObject* field = GetOrCreateChild(GetReportForm(), Is(name, "Partner") ? "Partner" : "Time",
                                      HTYPE_TARGET, "Object");
    if (disable) {
        field->SetValue("Disable", HValue(1));
        field->RemoveValue("Necessary");
        return;
    }
    // Enabling has to remove the value, not set it to 0: IsFixedFieldDisabled asks whether
    // "Disable" is there, not what number it holds.
    field->RemoveValue("Disable");
    if (necessary) {
        field->SetValue("Necessary", HValue(1));
    } else {
        field->RemoveValue("Necessary");
    }
}

uint32_t AddFormItem(HProperties& values) {
    CheckManager();
    const HString type(RequestValue(values, "Type").GetText());
    HObject* item = AppendObject(GetReportFormItems());
    SetFormItemFromInput(item, type.GetText(), values);
    return item->GetOID();
}

void ModifyFormItem(uint32_t itemID, HProperties& values) {
    CheckManager();
    HCollection* items = AsCollection(GetReportFormItems());
    HObject* item = items == nullptr || itemID == 0 ? nullptr : items->Lookup(itemID);
    if (item == nullptr) throw HServerException(501);
    // The stored type decides and the request's "Type" is ignored. It is copied because
    // SetFormItemFromInput writes "Type" again from this text, and a pointer into the old value
    // would not be good during that write.
    const HString type(item->GetValue("Type").GetText());
    SetFormItemFromInput(item, type.GetText(), values);
}

void DeleteFormItem(uint32_t itemID) {
    CheckManager();
    HCollection* items = AsCollection(GetReportFormItems());
    HObject* item = items == nullptr || itemID == 0 ? nullptr : items->Lookup(itemID);
    if (item == nullptr) return;
    if (IsFileItem(item)) {
        // The reports are gathered first, so the deletions below do not run while the collection
        // is being iterated.
        std::vector<HObject*> reports;
        HCollection* all = AsCollection(GetReports());
        for (HIterator* it = all == nullptr ? nullptr : all->GetIterator();
             it != nullptr && it->HasNext();) {
            if (HObject* report = it->GetNext()) reports.push_back(report);
        }
        for (HObject* report : reports) {
            // For a "File" item the report's record value is the ID of an entry in that report's
            // "Files". A value that names no entry there is skipped, so no file is deleted on the
            // strength of the number alone.
            const uint32_t entryID = RequireRecord(report)->GetItem(itemID).GetDWord();
            if (FindFileEntry(report, entryID) == nullptr) continue;
            DeleteReportFile(entryID);
            RemoveFileEntry(report, entryID);
        }
    }
    // The item goes last. If an exception stops the loop above, the item is still there and the
    // deletion can be repeated; reports already handled are skipped because their entries are
    // gone.
    items->RemoveByOID(itemID);
}

void SetFormItemFromInput(HObject* item, const char* type, HProperties& values) {
    const HValue& name = RequestValue(values, "Name");
    if (name.IsEmpty()) throw HServerException(10204);
    item->SetValue("Name", HValue(name));
    // A null type becomes "", matches no branch and ends in 16704 like an unknown type.
    const char* kind = type == nullptr ? "" : type;
    if (Is(kind, "String") || Is(kind, "Text")) {
        SetOrRemove(item, "Default", RequestValue(values, "Default"));
        SetOrRemove(item, "Necessary", RequestValue(values, "Necessary"));
        if (Is(kind, "Text")) {
            SetPositive(item, "Cols", values);
            SetPositive(item, "Rows", values);
        }
    } else if (Is(kind, "Select")) {
        SetOrRemove(item, "Necessary", RequestValue(values, "Necessary"));
        HVector* menu = ValueList(item, "Menu");
        SetListFromValueText(menu, RequestValue(values, "Menu"));
        // The parsed list is tested, not the request text, so text that yields no choices is
        // refused too.
        if (menu->IsEmpty()) throw HServerException(10204);
    } else if (Is(kind, "Check")) {
        SetOrRemove(item, "Default", RequestValue(values, "Default"));
    } else if (!Is(kind, "File")) {
        throw HQorinException(16704);
    }
    // Written after the type's own checks, so an item that fails them while being added has no
    // "Type" yet.
    item->SetValue("Type", HValue(kind));
    // Stored as 1 or 0 whatever number came: 5 becomes 1, a missing value 0. IsItemDisabled reads
    // the number, unlike the test for the fixed fields.
    item->SetValue("Disable", HValue(RequestValue(values, "Disable").GetInt() != 0 ? 1 : 0));
}

void SetReportManagers(bool restrict, HProperties& values) {
    CheckManager();
    HObject* store = GetReportStore();
    HVector* managers = ValueList(store, "Managers");
    // Emptied in both cases, so lifting the restriction also forgets the former managers.
    managers->RemoveAll();
    if (!restrict) {
        store->RemoveValue("Authorize");
        return;
    }
    store->SetValue("Authorize", HValue(1));
    // The name may occur several times, so the whole list is walked instead of asking Find for one
    // entry. Entries 5, 7, 5 store 5 and 7.
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        HProperty* entry = values.GetNext(pos);
        if (entry->name.CompareNoCase("Managers", -1) == 0 && !entry->value.IsEmpty() &&
            !managers->Contains(entry->value)) {
            managers->Add(entry->value);
        }
    }
}

HObject* GetReportQueries() {
    return GetOrCreateChild(GetReportStore(), "Queries", HTYPE_COLLECTION, "List");
}

uint32_t AddReportQuery(const HValue& name, int32_t orFlag, int32_t count, bool limited,
                        HProperties& values) {
    CheckManager();
    HObject* query = AppendObject(GetReportQueries());
    // A new query gets both stamps; ModifyReportQuery renews only the modifier and keeps the
    // creator.
    SetCreator(query, nullptr);
    SetModifier(query, nullptr);
    SetQueryFromInput(query, name, orFlag, count, limited, values);
    return query->GetOID();
}

void ModifyReportQuery(uint32_t queryID, const HValue& name, int32_t orFlag, int32_t count,
                       bool limited, HProperties& values) {
    CheckManager();
    HCollection* queries = AsCollection(GetReportQueries());
    HObject* query = queries == nullptr || queryID == 0 ? nullptr : queries->Lookup(queryID);
    if (query == nullptr) throw HServerException(501);
    SetModifier(query, nullptr);
    SetQueryFromInput(query, name, orFlag, count, limited, values);
}

void DeleteReportQuery(uint32_t queryID) {
    CheckManager();
    HCollection* queries = AsCollection(GetReportQueries());
    if (queries != nullptr && queryID != 0) queries->RemoveByOID(queryID);
}

void SetQueryFromInput(HObject* query, const HValue& name, int32_t orFlag, int32_t count,
                       bool limited, HProperties& values) {
    // Refused before the name, the conditions or the users are touched.
    if (name.IsEmpty() || HMbsIsBlank(name.GetText())) throw HServerException(10204);
    query->SetValue("Name", HValue(name));
    // Conditions come before the users: if one of them is refused, the former "Users" and
    // "Limited" still stand.
    SetSearchConditions(query, orFlag, count, values);
    HVector* users = ValueList(query, "Users");
    users->RemoveAll();
    if (!limited) {
        query->RemoveValue("Limited");
        return;
    }
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        HProperty* entry = values.GetNext(pos);
        if (entry->name.CompareNoCase("Member", -1) == 0 && !entry->value.IsEmpty() &&
            !users->Contains(entry->value)) {
            users->Add(entry->value);
        }
    }
    // Set even when no "Member" entry came; the query is then limited with an empty user list.
    query->SetValue("Limited", HValue(1));
}

void SetSearchConditions(HObject* target, int32_t orFlag, int32_t count, HProperties& values) {
    target->SetValue("OR", HValue(orFlag));
    HObject* list = GetOrCreateChild(target, "Conditions", HTYPE_COLLECTION, "List");
    // The new conditions replace the old ones completely; nothing is merged.
    RequireCollection(list)->RemoveAll();
    // A count of 5000 is cut to 1000, and a zero or negative count leaves the list empty because
    // the loop does not run.
    const int32_t limit = count < kMaxReportConditions ? count : kMaxReportConditions;
    for (int32_t i = 0; i < limit; ++i) {
        const HValue& iid = Numbered(values, "IID", i);
        // Hidden values ("_Password" and the like) are never searched from
        // a request.
        if (iid.GetText()[0] == '_') throw HServerException(10103);
        HObject* entry = AppendObject(list);
        const HValue& expr = Numbered(values, "Expr", i);
        const int32_t code = expr.GetInt();
        // An operator the detailed search does not know is written as the
        // search's own condition writer writes it: a condition that never
        // holds, rather than a raw request value under an unknown code.
        if (code < HDetailedSearchCondition::kContains || code > HDetailedSearchCondition::kIsNotSet) {
            // The entry stays in the list with "Expr" 0 and neither "IID" nor "Text". Three
            // conditions with an unknown operator in the second still store three entries.
            entry->SetValue("Expr", HValue(0));
            continue;
        }
        SetOrRemove(entry, "IID", iid);
        SetOrRemove(entry, "Expr", expr);
        SetOrRemove(entry, "Text", ConditionText(iid.GetText(), expr.GetInt(),
                                                 Numbered(values, "Text", i)));
    }
}

HObject* GetPersonalReportSearch() { return Personal("Search", HTYPE_TARGET, "Object"); }
HObject* GetReportListView() { return Personal("View", HTYPE_RECORD, "Record"); }
HObject* GetReportSearchArguments() { return Personal("Argument", HTYPE_TARGET, "Object"); }

void SetPersonalReportSearch(int32_t orFlag, int32_t count, HProperties& values) {
    SetSearchConditions(GetPersonalReportSearch(), orFlag, count, values);
}

void SetViewFlag(HObject* view, const char* name, HProperties& values) {
    const HValue& value = RequestValue(values, name);
    // A column that was not sent is stored as 0, not removed as SetOrRemove would do.
    view->SetValue(name, value.IsEmpty() ? HValue(0) : HValue(value));
}

void SetReportListView(HProperties& values) {
    HObject* view = GetReportListView();
    for (const char* name : {"Company", "Partner", "SetDate", "Time", "Member"}) {
        SetViewFlag(view, name, values);
    }
    HRecord* record = RequireRecord(view);
    // Form item columns are keyed by item ID: item 42 is read from the request value "42" and
    // stored as record item 42. Only items now on the form are written, so values of deleted items
    // stay in the record.
    for (HObject* item : FormItems()) {
        HString name;
        name.Format("%d", static_cast<int>(item->GetOID()));
        const HValue& value = RequestValue(values, name.GetText());
        record->SetItem(item->GetOID(), value.IsEmpty() ? HValue(0) : HValue(value));
    }
    for (const char* name : {"Creator", "CTime", "Modifier", "MTime", "Comment"}) {
        SetViewFlag(view, name, values);
    }
}

void ClearSearchArguments() { GetReportSearchArguments()->RemoveAllValues(); }

// The reference leads into the stored arguments; copy the value before clearing or setting
// arguments.
const HValue& GetSearchArgument(const char* name) {
    return GetReportSearchArguments()->GetValue(name);
}

void SetSearchArgument(const char* name, const HValue& value) {
    if (name == nullptr || HMbsIsBlank(name)) return;
    GetReportSearchArguments()->SetValue(name, value);
}

HDetailedSearchQuery* GetReportSearchQuery() {
    // One query serves all callers, and each call empties it. A query obtained earlier, also
    // through GetUserReportSearch, loses its conditions on the next call, so run it before asking
    // for another.
    static HDetailedSearchQuery query;
    query.GetConditions().RemoveAll();
    return &query;
}

HDetailedSearchQuery* GetUserReportSearch(uint32_t userID) {
    HDetailedSearchQuery* query = GetReportSearchQuery();
    HDetailedSearchCondition condition;
    condition.Assign(HValue("UID"), IntValue(userID), HDetailedSearchCondition::kEquals);
    query->GetConditions().AddCopy(condition);
    return query;
}
