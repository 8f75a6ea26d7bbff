/*
 * Creates, changes, copies, reorders and deletes the folders, forms and item definitions kept in
 * the workflow's object tree. An operation tests rights and names first, then finds or makes its
 * object, writes the values from its parameters or the request arguments, and for a changed form
 * ends by renewing the stamp. The code keeps no state of its own between calls: the tree holds
 * everything, and each value is written there directly, so tests that can refuse a call belong
 * ahead of the writes. StampWorkFlowForm, SetWorkFlowFormFolder, SetWorkFlowFormItemFromArgs and
 * RemapWorkFlowCalculation test no rights, so their callers must have done it. Item definitions
 * are copied by NewWorkItemFromFormItem without an owner, which leaves request values out.
 */
#include "QorinObject/WorkFlow/HWorkFlowForms.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowCalc.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowItems.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowAdmin.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectPath.h"
#include "script/HScriptNames.h"

using namespace workflow_detail;

namespace {

// "ここに管理者用のメモを入力できます": the memo a new form starts with.
constexpr char kNewFormDetail[] =
    "\x82\xb1\x82\xb1\x82\xc9\x8a\xc7\x97\x9d\x8e\xd2\x97\x70\x82\xcc\x83\x81\x83\x82"
    "\x82\xf0\x93\xfc\x97\xcd\x82\xc5\x82\xab\x82\xdc\x82\xb7";

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// Callers run this before they make or change an object, so an empty name leaves the tree as it
// was. Only null and "" are refused; a name made of blanks passes.
void RequireName(const char* name) {
    if (Empty(name)) throw HServerException(10204);
}

// A null text is stored as "", so the value exists afterwards in either case.
void SetText(HObject* object, const char* name, const char* text) {
    object->SetValue(name, HValue(text == nullptr ? "" : text));
}

// A form that never got the mark has an empty "Deleted" and counts as not deleted;
// DeleteWorkFlowForm sets the value to 1.
bool IsMarkedDeleted(HObject* form) {
    const HValue& deleted = form->GetValue("Deleted");
    return !deleted.IsEmpty() && deleted.GetInt() != 0;
}

// The relation is made on first use. Its back link "Folder" on the form is the one
// SetWorkFlowFormFolder reads and removes, so both names must stay in step.
HObject* FolderForms(HObject* folder) {
    return GetOrCreateRelation(folder, "Forms", 2, "Folder", "Relation");
}

HObject* FormByOID(uint32_t formID) {
    return GetChildByOID(GetWorkFlowForms(), formID, HTYPE_TARGET);
}

// An Add that answers 0 becomes error 502, so an object returned from here is a member of the
// list. The values are set by the caller afterwards.
HObject* NewMember(HObject* list) {
    HObject* object = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(object) == 0) throw HServerException(502);
    return object;
}

// Fills the folder's forms and managers from the arrays (Modify empties
// them first and lists a repeated manager once).
void FillFolder(HObject* folder, const HDWordArray& formIDs, const HDWordArray& userIDs,
                bool modify) {
    HCollection* forms = AsCollection(FolderForms(folder));
    if (forms == nullptr) throw HServerException(501);
    // On a change the given IDs are the complete new content, not additions: a form left out of
    // them is no longer in the folder.
    if (modify) forms->RemoveAll();
    HCollection* allForms = AsCollection(GetWorkFlowForms());
    for (int32_t i = 0; i < formIDs.GetCount(); ++i) {
        HObject* form = allForms->Lookup(formIDs.GetAt(i));
        // IDs that match no form are passed over without an error, and a form named twice is added
        // once, because the second round finds it already contained.
        if (form == nullptr || forms->Contains(form) != 0) continue;
        // A form sits in one folder: it leaves its old one first.
        AsTarget(form)->RemoveRelation("Folder");
        forms->Add(form);
    }
    HVector* managers = AsVector(GetOrCreateChild(folder, "Managers", HTYPE_VECTOR, "Items"));
    if (modify) managers->RemoveAll();
    for (int32_t i = 0; i < userIDs.GetCount(); ++i) {
        if (modify) {
            AddIDOnce(managers, userIDs.GetAt(i));
        } else {
            managers->Add(HValue(static_cast<int32_t>(userIDs.GetAt(i))));
        }
    }
}

// A number from a request value: an integer as it is, a decimal text as a
// real; false for anything else.
bool ReadNumber(const HValue& value, HValue& out) {
    const int32_t type = value.GetType();
    if (type == HValue::TYPE_INT || type == HValue::TYPE_REAL) {
        out = value;
        return true;
    }
    if (type != HValue::TYPE_STRING) return false;
    const char* text = value.GetText();
    // Integer text is tried before the real conversion, so "12" is stored as the integer 12 and
    // "1.5" as a real. Base 10 keeps leading zeros from being read as octal.
    if (HIsIntegerText(text, -1)) {
        out.SetInt(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
        return true;
    }
    // The conversion works in place on the copy; when it fails, out still holds something that is
    // not a number, so callers may use out only after the answer true.
    out = value;
    return out.ConvertToReal() != 0;
}

// Text that is no number removes the stored value instead of keeping the old one or storing the
// text, so what is found under the name afterwards is a number or nothing.
void SetNumberOrRemove(HObject* item, const char* name, const HValue& value) {
    HValue number;
    if (ReadNumber(value, number)) {
        item->SetValue(name, number);
    } else {
        item->RemoveValue(name);
    }
}

// An argument of the empty type removes the value, so a field missing from the request clears what
// the item held before. The test looks at the type, not at IsEmpty.
void SetFromArgument(HObject* item, HCGIArgs& args, const char* name) {
    const HValue& value = ArgumentValue(args, name);
    if (value.GetType() == HValue::TYPE_EMPTY) {
        item->RemoveValue(name);
    } else {
        const HValue copy(value);
        item->SetValue(name, copy);
    }
}

// Each name serves twice, as the request argument and as the item's value, so renaming one side
// means renaming the other.
void SetFromArguments(HObject* item, HCGIArgs& args, std::initializer_list<const char*> names) {
    for (const char* name : names) SetFromArgument(item, args, name);
}

// "Items" := the non-empty lines of the request value "Items".
void SetOptionLines(HObject* item, HCGIArgs& args) {
    HVector* options = AsVector(GetOrCreateChild(item, "Items", HTYPE_VECTOR, "Items"));
    // The list is emptied before the argument is looked at, so a request without "Items" leaves
    // the item with no options.
    options->RemoveAll();
    const HValue& value = ArgumentValue(args, "Items");
    if (value.IsEmpty()) return;
    // The text is held in a local string because p and end point into it during the whole loop.
    const HString text(value.GetText());
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    // For "A\r\n\r\nB" the first round cuts the "\r" and adds "A", the second finds nothing left
    // before its "\r" and adds nothing, and the third has no "\n", takes the end of the text as
    // its line end and adds "B".
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (lineEnd == nullptr) lineEnd = end;
        const char* last = lineEnd;
        if (last > p && last[-1] == '\r') --last;
        if (last > p) {
            HValue line;
            line.SetChars(p, static_cast<int32_t>(last - p));
            options->Add(line);
        }
        p = lineEnd + 1;
    }
}

// The default date of a Date item: the page's value "Default" as the page
// scope resolves it, else the request value; the unset date when neither
// is a valid date.
HDate DefaultDate(HCGIArgs& args) {
    const HValue* page = ResolveScriptName("Default", nullptr);
    for (const HValue* value : {page, &ArgumentValue(args, "Default")}) {
        if (value == nullptr) continue;
        const int32_t type = value->GetType();
        // Only real date values count; a date written as text is passed over like a missing one.
        if (type != HValue::TYPE_DATE && type != HValue::TYPE_DATETIME) continue;
        const HDate date = value->GetDate();
        // An invalid page date does not end the search: the loop goes on to the request value.
        if (date.IsValid()) return date;
    }
    return HDate();
}

void SetTypedValues(HObject* item, HCGIArgs& args, int32_t kind) {
    switch (kind) {
        case kItemString:
            SetFromArguments(item, args, {"Size", "Default"});
            break;
        case kItemText:
            SetFromArguments(item, args, {"Cols", "Rows", "Default"});
            break;
        case kItemDate:
            SetFromArgument(item, args, "Current");
            // The default date is read, and demanded, only while "Current" is 0. Otherwise
            // "Default" is left as it is, even when the item holds one from before.
            if (item->GetValue("Current").GetInt() == 0) {
                const HDate date = DefaultDate(args);
                if (!date.IsValid()) throw HServerException(10401);
                item->SetDate("Default", date);
            }
            break;
        case kItemBoolean:
            SetFromArgument(item, args, "Default");
            break;
        case kItemRadio:
            SetOptionLines(item, args);
            break;
        case kItemSelect:
            SetOptionLines(item, args);
            SetFromArgument(item, args, "Default");
            break;
        case kItemNumber:
            // Unlike the other types, a Number item gets its default converted, so that text such
            // as "5" is stored as a number and unusable text removes the default.
            SetNumberOrRemove(item, "Default", ArgumentValue(args, "Default"));
            SetFromArguments(item, args, {"Unit", "Pos", "Right"});
            break;
        case kItemCalculation:
            SetFromArguments(item, args, {"CalcType", "Hidden", "Unit", "Decimal", "Pos", "Right"});
            if (Is(item->GetValue("CalcType").GetText(), "Operation")) {
                SetFromArguments(item, args, {"Operand1", "Operand2", "Operator"});
                // Each side of the operation is either another item's ID or a constant. The
                // constant is read only when no item is named, so the operand has to be set before
                // this test.
                if (item->GetValue("Operand1").IsEmpty()) {
                    SetNumberOrRemove(item, "Number1", ArgumentValue(args, "Number1"));
                }
                if (item->GetValue("Operand2").IsEmpty()) {
                    SetNumberOrRemove(item, "Number2", ArgumentValue(args, "Number2"));
                }
            } else {
                // Each calculation type other than "Operation" is described by a list of item IDs.
                // It is rebuilt from the "Term" arguments, so terms missing from the request are
                // dropped.
                HVector* terms =
                    AsVector(GetOrCreateChild(item, "SumTerms", HTYPE_VECTOR, "Items"));
                terms->RemoveAll();
                HDWordArray ids;
                GetPropertyIDs("Term", args, ids);
                for (int32_t i = 0; i < ids.GetCount(); ++i) {
                    terms->Add(HValue(static_cast<int32_t>(ids.GetAt(i))));
                }
            }
            break;
        default:  // File: nothing of its own
            break;
    }
}

// Without create the form is left untouched and the answer can be null for a form that has no item
// list yet.
HCollection* FormItems(HObject* form, bool create) {
    return AsCollection(create ? GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List")
                               : form->GetObject("Items"));
}

// The members' object IDs in list order, whatever direction the list walks.
std::vector<uint32_t> MemberIDs(HCollection* list) {
    // IDs are collected rather than pointers because MoveUp and MoveDown take IDs. The caller can
    // then reorder the list after the walk has ended instead of during it.
    std::vector<uint32_t> ids;
    WithForwardWalk(list, [&] {
        WalkCollection(list, [&](HObject* member) {
            ids.push_back(member->GetOID());
            return true;
        });
    });
    return ids;
}

// The copy of one route step: "Name", "Decision", "ParallelType" (an int)
// and one member per source member carrying its "Default" (an older step
// without members but with a step-level "Default" gives one member).
void CopyRouteStep(HObject* titles, HObject* step) {
    HObject* copy = NewMember(titles);
    CopyValue(copy, step, "Name");
    CopyValue(copy, step, "Decision");
    copy->SetInt("ParallelType", step->GetValue("ParallelType").GetInt());
    HObject* members = GetOrCreateChild(copy, "Members", HTYPE_COLLECTION, "List");
    HCollection* sourceMembers = AsCollection(step->GetObject("Members"));
    // A member list that exists but is empty is treated like a missing one, so the step-level
    // "Default" is still looked at.
    if (sourceMembers != nullptr && sourceMembers->GetCount() > 0) {
        WalkCollection(sourceMembers, [&](HObject* member) {
            // Only the member's "Default" is carried over; other values a member may hold stay
            // behind.
            CopyValue(NewMember(members), member, "Default");
            return true;
        });
        return;
    }
    const HValue& preset = step->GetValue("Default");
    if (!preset.IsEmpty()) CopyValue(NewMember(members), step, "Default");
}

}  // namespace

// --- Rights ------------------------------------------------------------------

namespace workflow_detail {

// The tests run from general to specific: login, then workflow manager, then the right to the
// form. Form ID 0 stands for operations that concern no existing form, such as adding one, and
// skips the last test. Off the web nothing is tested.
void RequireWorkFlowManagement(uint32_t formID) {
    if (!IsWebRequest()) return;
    RequireLoginUserID();
    if (IsWorkFlowManager() == 0) throw HWorkFlowException(kWorkFlowNotAllowed);
    if (formID != 0 && CanManageForm(formID) == 0) throw HWorkFlowException(kWorkFlowNotAllowed);
}

}  // namespace workflow_detail

// --- Folders --------------------------------------------------------------------

uint32_t AddWorkFlowFolder(const char* name, const HDWordArray& formIDs,
                           const HDWordArray& userIDs) {
    // Rights and name come before NewMember, so a refused call adds no folder to the list.
    RequireWorkFlowManagement(0);
    RequireName(name);
    HObject* folder = NewMember(GetWorkFlowFolders());
    SetText(folder, "Name", name);
    FillFolder(folder, formIDs, userIDs, false);
    return folder->GetOID();
}

// Replaces the folder's name, forms and managers as a whole. A caller that wants to change just
// one of them has to pass the present state of the others.
void ModifyWorkFlowFolder(uint32_t folderID, const char* name, const HDWordArray& formIDs,
                          const HDWordArray& userIDs) {
    RequireWorkFlowManagement(0);
    RequireName(name);
    HObject* folder = GetChildByOID(GetWorkFlowFolders(), folderID, HTYPE_TARGET);
    SetText(folder, "Name", name);
    FillFolder(folder, formIDs, userIDs, true);
}

int32_t DeleteWorkFlowFolder(uint32_t folderID) {
    RequireWorkFlowManagement(0);
    HObject* folders = GetWorkFlowFolders();
    HObject* folder = GetChildByOID(folders, folderID, HTYPE_TARGET);
    HCollection* forms = AsCollection(FolderForms(folder));
    // The relation is emptied while the folder still exists, so that its forms are released before
    // the folder leaves the list.
    if (forms != nullptr) forms->RemoveAll();
    return AsCollection(folders)->RemoveByOID(folderID);
}

// --- Forms ----------------------------------------------------------------------

void StampWorkFlowForm(HObject* form) {
    form->SetInt("RenewUID", static_cast<int32_t>(LoginUserID()));
    form->SetTimeStamp("TimeStamp", RequestTime());
}

// Moves a form between folders through the relation pair "Forms" and "Folder". An object that is
// not a target has no relations and is left alone.
void SetWorkFlowFormFolder(HObject* form, uint32_t folderID) {
    HTarget* target = AsTarget(form);
    if (target == nullptr) return;
    if (folderID == 0) {
        target->RemoveRelation("Folder");
        return;
    }
    HObject* current = target->GetRelation("Folder");
    // A form already in the wanted folder keeps its place in that folder's list, which taking it
    // out and adding it again could change.
    if (current != nullptr && current->GetOID() == folderID) return;
    // The new folder is looked up before the old relation is removed, so an unknown folder ID
    // raises its error while the form still sits in its old folder.
    HObject* folder = GetChildByOID(GetWorkFlowFolders(), folderID, HTYPE_TARGET);
    target->RemoveRelation("Folder");
    if (AsCollection(FolderForms(folder))->Add(form) == 0) throw HServerException(502);
}

uint32_t AddWorkFlowForm(const char* name, uint32_t folderID, const char* explain) {
    RequireWorkFlowManagement(0);
    RequireName(name);
    HObject* form = NewMember(GetWorkFlowForms());
    SetWorkFlowFormFolder(form, folderID);
    SetText(form, "Name", name);
    SetText(form, "Explain", explain);
    form->SetValue("Detail", HValue(kNewFormDetail));
    // One reading of the time serves both values, so a new form starts with "MakeTime" equal to
    // "TimeStamp".
    const int32_t now = RequestTime();
    form->SetTimeStamp("MakeTime", now);
    form->SetTimeStamp("TimeStamp", now);
    form->SetInt("MakeUID", static_cast<int32_t>(LoginUserID()));
    return form->GetOID();
}

// Needed after a calculation was copied, because its operands still hold the IDs of the source
// form's items. With idMap 40, 90, 41, 91 an operand 41 becomes 91, and an operand 55 becomes 0.
void RemapWorkFlowCalculation(HObject* item, const HDWordArray& idMap) {
    if (!Is(item->GetValue("CalcType").GetText(), "Sum")) {
        for (const char* name : {"Operand1", "Operand2"}) {
            const HValue& operand = item->GetValue(name);
            // An empty operand means that this side uses a constant, "Number1" or "Number2", which
            // needs no mapping. Writing 0 here would turn it into an item reference.
            if (operand.IsEmpty()) continue;
            item->SetInt(name, LookupMappedID(operand.GetDWord(), idMap));
        }
        return;
    }
    HVector* terms = AsVector(item->GetObject("SumTerms"));
    if (terms == nullptr) return;
    for (int32_t i = 0; i < terms->GetCount(); ++i) {
        // Each term is replaced at its own position, so the number and order of the terms stay the
        // same, with 0 for an ID that was not found.
        terms->SetAt(i, HValue(LookupMappedID(terms->GetAt(i).GetDWord(), idMap)));
    }
}

// Builds the copy in one pass over the items and one over the route, then gives it its own name,
// folder, maker and times. The source's requests and its deletion values are not taken over.
uint32_t CopyWorkFlowForm(uint32_t sourceID, const char* name, uint32_t folderID,
                          const char* explain, HCGIArgs& args) {
    RequireWorkFlowManagement(sourceID);
    RequireName(name);
    HObject* source = FormByOID(sourceID);
    HObject* copy = NewMember(GetWorkFlowForms());
    HCollection* sourceItems = FormItems(source, false);
    if (sourceItems != nullptr) {
        HObject* items = GetOrCreateChild(copy, "Items", HTYPE_COLLECTION, "List");
        HDWordArray idMap;
        WalkCollection(sourceItems, [&](HObject* sourceItem) {
            HObject* item = NewMember(items);
            // The null owner asks for the definition alone: no value is read from the request and
            // no "IID" is set.
            const int32_t kind = NewWorkItemFromFormItem(item, sourceItem, args, nullptr, 0, 0);
            // The item is remapped before its own pair is added, so it can refer only to items
            // ahead of it. If Number item 10 was copied as 20, the map holds 10, 20 when
            // Calculation item 11 is reached, and its "Operand1" 10 becomes 20; a reference to
            // itself would become 0.
            if (kind == kItemCalculation) RemapWorkFlowCalculation(item, idMap);
            // Only numbers and calculations enter the map, so an operand naming an item of another
            // type becomes 0 in the copy.
            if (kind == kItemCalculation || kind == kItemNumber) {
                idMap.Add(sourceItem->GetOID());
                idMap.Add(item->GetOID());
            }
            return true;
        });
    }
    HCollection* sourceSteps = AsCollection(source->GetObject("Titles"));
    if (sourceSteps != nullptr) {
        HObject* titles = GetRouteSteps(copy, "List");
        WalkCollection(sourceSteps, [&](HObject* step) {
            CopyRouteStep(titles, step);
            return true;
        });
    }
    SetWorkFlowFormFolder(copy, folderID);
    SetText(copy, "Name", name);
    SetText(copy, "Explain", explain);
    // These are the only texts and settings taken from the source form itself; a new form-level
    // value that copies should keep has to be added here.
    for (const char* value : {"Detail", "SubjectDefault", "SubjectComment", "SubjectNecessary"}) {
        CopyValue(copy, source, value);
    }
    copy->SetInt("MakeUID", static_cast<int32_t>(LoginUserID()));
    const int32_t now = RequestTime();
    copy->SetTimeStamp("MakeTime", now);
    copy->SetTimeStamp("TimeStamp", now);
    return copy->GetOID();
}

void ModifyWorkFlowForm(uint32_t formID, const char* name, uint32_t folderID, const char* explain) {
    RequireWorkFlowManagement(formID);
    RequireName(name);
    HObject* form = FormByOID(formID);
    SetText(form, "Name", name);
    SetText(form, "Explain", explain);
    StampWorkFlowForm(form);
    // Folder ID 0 takes the form out of its folder, so a caller that changes just the name must
    // still pass the present folder.
    SetWorkFlowFormFolder(form, folderID);
}

void SetWorkFlowFormDetail(uint32_t formID, const char* detail) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    SetText(form, "Detail", detail);
    StampWorkFlowForm(form);
}

void SetWorkFlowFormSubject(uint32_t formID, const char* subject, const char* comment,
                            int32_t necessary) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    SetText(form, "SubjectDefault", subject);
    SetText(form, "SubjectComment", comment);
    // The number is stored as given, without a test of its range.
    form->SetInt("SubjectNecessary", necessary);
    StampWorkFlowForm(form);
}

int32_t DeleteWorkFlowForm(uint32_t formID) {
    // Login and manager are tested here directly because RequireWorkFlowManagement lets a
    // command-line run pass; only the test for this form is limited to web requests. The user's ID
    // is also needed for "DeleteUID".
    const uint32_t user = RequireLoginUserID();
    if (IsWorkFlowManager() == 0) throw HWorkFlowException(kWorkFlowNotAllowed);
    if (IsWebRequest() && CanManageForm(formID) == 0) {
        throw HWorkFlowException(kWorkFlowNotAllowed);
    }
    HObject* forms = GetWorkFlowForms();
    HObject* form = GetChildByOID(forms, formID, HTYPE_TARGET);
    // "Works" links the form with its requests. While there are any, the form object has to stay
    // so that their "Form" link keeps its target; without them it can be removed from the list.
    HCollection* works = AsCollection(GetOrCreateRelation(form, "Works", 2, "Form", "RelationSet"));
    if (works == nullptr || works->GetCount() == 0) {
        return AsCollection(forms)->RemoveByOID(formID) != 0 ? 1 : 0;
    }
    // The marked form keeps its place in "Forms" and in its folder, which is why MoveWorkFlowForm
    // has to step over such entries.
    form->SetInt("Deleted", 1);
    form->SetTimeStamp("DeleteTime", RequestTime());
    form->SetInt("DeleteUID", static_cast<int32_t>(user));
    return 0;
}

int32_t MoveWorkFlowForm(int32_t up, uint32_t formID, uint32_t folderID) {
    RequireLoginUserID();
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    // A form marked deleted is not moved itself; the answer is 0, as for an unknown folder or a
    // form that is not in the chosen list.
    if (IsMarkedDeleted(form)) return 0;
    HCollection* list = nullptr;
    if (folderID != 0) {
        HCollection* folders = AsCollection(GetWorkFlowFolders());
        HObject* folder = folders->Lookup(folderID);
        if (folder == nullptr) return 0;
        list = AsCollection(FolderForms(folder));
    } else {
        list = AsCollection(GetWorkFlowForms());
    }
    if (list == nullptr) return 0;
    // Holds one mark per list entry in forward order, so position and its neighbours can be
    // compared by index whichever way the list walks.
    std::vector<bool> marked;
    int32_t position = -1;
    WithForwardWalk(list, [&] {
        WalkCollection(list, [&](HObject* entry) {
            if (entry->GetOID() == formID) position = static_cast<int32_t>(marked.size());
            marked.push_back(IsMarkedDeleted(entry));
            return true;
        });
    });
    if (position < 0) return 0;
    const int32_t count = static_cast<int32_t>(marked.size());
    int32_t places = 1;
    if (up != 0) {
        if (position == 0) return 0;
        // Each deleted form directly above adds one step. With A, two deleted forms and B, B
        // stands at position 3 and places becomes 3, which puts it ahead of A.
        for (int32_t i = position - 1; i >= 0 && marked[i]; --i) ++places;
        // When only deleted forms lie above, the count is one too high: with one deleted form
        // ahead of B, position is 1 and places is 2, so it is cut to the 1 step that exists.
        if (places > position) places = position;
        for (int32_t i = 0; i < places; ++i) list->MoveUp(formID);
    } else {
        if (position == count - 1) return 0;
        for (int32_t i = position + 1; i < count && marked[i]; ++i) ++places;
        // The same limit towards the end: with count 4, position 2 and a deleted last form, places
        // is 2 but only 4 - 1 - 2 = 1 step is left.
        if (places > count - 1 - position) places = count - 1 - position;
        for (int32_t i = 0; i < places; ++i) list->MoveDown(formID);
    }
    return 1;
}

// --- Form items -----------------------------------------------------------------

void SetWorkFlowFormItemFromArgs(HObject* item, HCGIArgs& args, const char* typeName) {
    // The type is settled first, from the parameter or from the item itself, and an unknown one
    // raises 10201 before any value of the item is touched.
    const HString type(typeName != nullptr ? typeName : item->GetValue("Type").GetText());
    const int32_t kind = GetItemKind(type.GetText());
    if (kind == kItemUnknown) throw HServerException(10201);
    if (typeName != nullptr) item->SetValue("Type", HValue(typeName));
    SetFromArguments(item, args, {"Name", "Comment", "Necessary", "Follow", "Separator"});
    // The name is tested after it was taken from the request. A request without "Name" has removed
    // the old one by now, so a change must send the name again.
    if (item->GetValue("Name").IsEmpty()) throw HServerException(10204);
    SetTypedValues(item, args, kind);
}

uint32_t AddWorkFlowFormItem(uint32_t formID, const char* typeName, HCGIArgs& args) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HObject* items = GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
    HObject* item = NewMember(items);
    SetWorkFlowFormItemFromArgs(item, args, typeName);
    // The stamp comes last, so the form counts as renewed only when the item was set without an
    // error.
    StampWorkFlowForm(form);
    return item->GetOID();
}

void ModifyWorkFlowFormItem(uint32_t formID, uint32_t itemID, const char* typeName,
                            HCGIArgs& args) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HObject* items = form->GetObject("Items");
    // A form without an item list answers the same error 501 as an item that is not in the list.
    if (items == nullptr) throw HServerException(501);
    HObject* item = GetChildByOID(items, itemID, 0);
    SetWorkFlowFormItemFromArgs(item, args, typeName);
    StampWorkFlowForm(form);
}

uint32_t CopyWorkFlowFormItems(uint32_t formID, const char* suffix, HCGIArgs& args) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HObject* items = GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
    HDWordArray ids;
    GetPropertyIDs("IID", args, ids);
    uint32_t first = 0;
    const char* tail = suffix == nullptr ? "" : suffix;
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* source = GetChildByOID(items, ids.GetAt(i), 0);
        HObject* copy = NewMember(items);
        // The copy is made within the same form, so a calculation's operands are not remapped: it
        // goes on referring to the same items as its source.
        NewWorkItemFromFormItem(copy, source, args, nullptr, 0, 0);
        HString name(copy->GetValue("Name").GetText());
        // The suffix is looked for anywhere in the name. With "-2", "Price" becomes "Price-2" and
        // "Price-2" stays as it is; an empty suffix is found in every name and changes nothing.
        if (std::strstr(name.GetText(), tail) == nullptr) {
            name += tail;
            copy->SetValue("Name", HValue(name.GetText()));
        }
        if (first == 0) first = copy->GetOID();
    }
    StampWorkFlowForm(form);
    return first;
}

void MoveWorkFlowFormItems(int32_t up, uint32_t formID, HCGIArgs& args) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HCollection* items = FormItems(form, false);
    HDWordArray selected;
    GetPropertyIDs("IID", args, selected);
    auto isSelected = [&](uint32_t id) {
        for (int32_t i = 0; i < selected.GetCount(); ++i) {
            if (selected.GetAt(i) == id) return true;
        }
        return false;
    };
    std::vector<uint32_t> order = MemberIDs(items);
    // For a move down the order is reversed, so that front() is the last item and both directions
    // share the loop below.
    if (up == 0) order.assign(order.rbegin(), order.rend());
    // The walk starts at the end the items move towards; an item selected
    // there cannot move, and then nothing moves.
    if (!order.empty() && !isSelected(order.front())) {
        for (uint32_t id : order) {
            // Going from the leading end keeps the group together. In A, B, C, D with B and C
            // moving up, B passes A and then C passes A, giving B, C, A, D; starting with C would
            // swap C and B and then swap them back. Selected IDs that are not in the form's list
            // never come up here.
            if (!isSelected(id)) continue;
            if (up != 0) {
                items->MoveUp(id);
            } else {
                items->MoveDown(id);
            }
        }
    }
    // The form is stamped even when the selection could not move.
    StampWorkFlowForm(form);
}
