/*
 * Builds, edits, checks and saves the request a user is composing, and keeps the personal default
 * for route steps. Starting a draft copies a form's items and route into a fresh request, whose
 * "FID" later leads back to that form. The editing functions all work on this one stored request
 * and throw when it is missing. Saving copies it into a saved draft, chosen by the "wDID" kept
 * beside it, and then clears it. Throughout, user ID 0 in a route stands for an omitted handler.
 */
#include "QorinObject/WorkFlow/HWorkFlowDraft.h"

#include "QorinObject/WorkFlow/HWorkFlowCalc.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/HWorkFlowItems.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace workflow_detail;

namespace {

bool IsSet(const HValue& value) { return !value.IsEmpty() && value.GetInt() != 0; }

void SetOrRemove(HObject* object, const char* name, const HValue& value) {
    if (value.GetType() == HValue::TYPE_EMPTY) {
        object->RemoveValue(name);
    } else {
        // The copy is taken before the object changes, so the source may be a reference to a value
        // the object itself holds.
        const HValue copy(value);
        object->SetValue(name, copy);
    }
}

HObject* NewIn(HObject* list) {
    // The list is passed to the new object and then also has to accept it; an Add result of 0
    // becomes 502, so callers can use the returned object without a test.
    HObject* object = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(object) == 0) throw HServerException(502);
    return object;
}

// The draft request; 501 when there is none.
HObject* RequireDraftRequest() {
    HObject* work = FindDraftRequest();
    if (work == nullptr) throw HServerException(501);
    return work;
}

HObject* FormOf(HObject* work) {
    return GetChildByOID(GetWorkFlowForms(), work->GetValue("FID").GetDWord(), HTYPE_TARGET);
}

void StampSubject(HObject* work, HCGIArgs& args) {
    SetOrRemove(work, "Subject", ArgumentValue(args, "Subject"));
    work->SetTimeStamp("TimeStamp", RequestTime());
}

// The first member whose "UID" is the ID, or null.
HObject* MemberWithUID(HCollection* members, uint32_t userID) {
    HObject* found = nullptr;
    WalkCollection(members, [&](HObject* member) {
        const HValue& uid = member->GetValue("UID");
        // The empty test keeps a member without "UID" apart from the omitted handler, whose "UID"
        // is a stored 0.
        if (!uid.IsEmpty() && uid.GetDWord() == userID) {
            found = member;
            return false;
        }
        return true;
    });
    return found;
}

void BuildRoute(HObject* work, HObject* form, HCGIArgs& args) {
    HCollection* steps = AsCollection(GetRouteSteps(form, nullptr));
    if (steps->GetCount() == 0) throw HWorkFlowException(kWorkFlowNoRouteSteps);
    HObject* route = GetRouteSteps(work, "List");
    bool hasDecision = false;
    WalkCollection(steps, [&](HObject* formStep) {
        HObject* formMembers = GetOrCreateChild(formStep, "Members", HTYPE_COLLECTION, "List");
        const HValue& preset = formStep->GetValue("Default");
        // A form step may name its handler in its own "Default" instead of in a member list. It is
        // turned into a member of the form step itself, so the next draft finds the list filled
        // and skips this. ID 0 is accepted without a user lookup; an ID with no user adds nothing.
        if (AsCollection(formMembers)->GetCount() == 0 && !preset.IsEmpty()) {
            const uint32_t id = preset.GetDWord();
            if (id == 0 || FindUser(id) != nullptr) {
                NewIn(formMembers)->SetValue("Default", HValue(static_cast<int32_t>(id)));
            }
        }
        HObject* step = NewIn(route);
        CopyValue(step, formStep, "Name");
        // "TID" ties the draft step to the form step it was made from, since the new step has an
        // ID of its own.
        step->SetInt("TID", static_cast<int32_t>(formStep->GetOID()));
        if (formStep->GetValue("Decision").GetInt() == 1) {
            step->SetInt("Decision", 1);
            hasDecision = true;
        }
        step->SetInt("ParallelType", formStep->GetValue("ParallelType").GetInt());
        HObject* members = GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List");
        WalkCollection(AsCollection(formMembers), [&](HObject* formMember) {
            const uint32_t id = formMember->GetValue("Default").GetDWord();
            HObject* user = FindUser(id);
            // A handler whose user no longer exists is left out, so a step can start with no
            // members; CheckDraftRoute refuses such a step later.
            if (id != 0 && user == nullptr) return true;
            HObject* member = NewIn(members);
            member->SetInt("UID", static_cast<int32_t>(id));
            SetOrRemove(member, "User",
                        id == 0 ? ArgumentValue(args, "Omission") : user->GetValue("Name"));
            return true;
        });
        return true;
    });
    if (!hasDecision) throw HWorkFlowException(kWorkFlowNoDecisionStep);
}

HObject* RouteDefault() { return GetOrCreateChild(GetWorkFlowDraft(), "Title", 0, "Object"); }

HVector* RouteDefaultIDs(HObject* title) {
    return AsVector(GetOrCreateChild(title, "Defaults", HTYPE_VECTOR, "Items"));
}

}  // namespace

HObject* GetDraftObject() { return GetOrCreateChild(GetPersonalWorkFlow(), "Draft", 0, "Object"); }

HObject* GetWorkFlowDraft() {
    RequireLoginUserID();
    return GetDraftObject();
}

HObject* FindDraftRequest() { return GetWorkFlowDraft()->GetObject("Work"); }

void ClearWorkFlowDraft() {
    HObject* draft = GetWorkFlowDraft();
    HObject* work = draft->GetObject("Work");
    if (work != nullptr) {
        // The files go first, because they are reached through the request that the next line
        // removes.
        RemoveAllFiles(work);
        draft->RemoveObject("Work");
    }
    draft->RemoveValue("wDID");
}

void StartDraftFromForm(HCGIArgs& args) {
    // Dropping the old draft first makes the "Work" created below a new, empty request rather than
    // the previous one with its items and route.
    ClearWorkFlowDraft();
    HObject* draft = GetWorkFlowDraft();
    HObject* work = GetOrCreateChild(draft, "Work", 0, "Object");
    HObject* form = GetChildByOID(GetWorkFlowForms(), ArgumentValue(args, "ID").GetDWord(),
                                  HTYPE_TARGET);
    const HValue& savedDraft = ArgumentValue(args, "wDID");
    const uint32_t draftID = savedDraft.IsEmpty() ? 0 : savedDraft.GetDWord();
    if (IsSet(form->GetValue("SubjectNecessary")) && ArgumentValue(args, "Submit2").IsEmpty() &&
        ArgumentValue(args, "Subject").IsEmpty()) {
        throw HServerException(10204);
    }
    if (IsSet(form->GetValue("Deleted"))) throw HWorkFlowException(kWorkFlowFormDeleted);
    if (form->GetValue("Files").IsEmpty()) {
        // "FileItem" marks a request that takes no general uploads; UpdateDraft and
        // ResetDraftFiles test it before they touch the files.
        work->SetInt("FileItem", 1);
    } else {
        AttachUploadedFiles(work);
    }
    HObject* formItems = form->GetObject("Items");
    if (AsCollection(formItems) != nullptr) {
        const int32_t submit = ArgumentValue(args, "Submit").IsEmpty() ? 0 : 1;
        HObject* items = GetOrCreateChild(work, "Items", HTYPE_COLLECTION, "List");
        // Calculation items are only noted during the walk and computed once the list is complete.
        // They are kept in form order, so a calculation can use the result of one placed before
        // it.
        HDWordArray calculated;
        WalkCollection(AsCollection(formItems), [&](HObject* formItem) {
            HObject* item = NewIn(items);
            if (NewWorkItemFromFormItem(item, formItem, args, work, submit, draftID) ==
                kItemCalculation) {
                calculated.Add(item->GetOID());
            }
            return true;
        });
        if (calculated.GetCount() > 0) ComputeCalculatedItems(formItems, items, calculated);
    }
    BuildRoute(work, form, args);
    CopyValue(work, form, "Name");
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    work->SetInt("UID", static_cast<int32_t>(user->GetOID()));
    SetOrRemove(work, "User", user->GetValue("Name"));
    SetOrRemove(work, "Subject", ArgumentValue(args, "Subject"));
    // FormOf finds the form through this value, so UpdateDraft and SaveDraftAsDraftWork depend on
    // it.
    work->SetInt("FID", static_cast<int32_t>(form->GetOID()));
    SetOrRemove(draft, "BaseWID", ArgumentValue(args, "WID"));
    // ClearWorkFlowDraft removed "wDID" above, so it is set again from the argument;
    // SaveDraftAsDraftWork then writes back into that saved draft instead of adding one.
    SetOrRemove(draft, "wDID", savedDraft);
}

void UpdateDraft(HCGIArgs& args, int32_t submit) {
    HObject* work = RequireDraftRequest();
    if (work->GetValue("FileItem").IsEmpty()) AttachUploadedFiles(work);
    // The item values are stored before the calculations below, which read their operands from the
    // request's items.
    SetItemValuesFromRequest(work, submit, args);
    HObject* form = FormOf(work);
    if (submit != 0 && IsSet(form->GetValue("SubjectNecessary")) &&
        ArgumentValue(args, "Subject").IsEmpty()) {
        throw HServerException(10204);
    }
    HObject* formItems = form->GetObject("Items");
    if (formItems != nullptr) UpdateCalculatedItems(formItems, work->GetObject("Items"));
    StampSubject(work, args);
}

void ResetDraftFiles(HCGIArgs& args) {
    HObject* work = RequireDraftRequest();
    // A request marked this way is left entirely alone: neither the arguments nor the subject are
    // stored.
    if (!work->GetValue("FileItem").IsEmpty()) return;
    SetItemValuesFromRequest(work, 0, args);
    // RemoveAllFiles runs while the "Files" entries still exist; the list is emptied afterwards.
    RemoveAllFiles(work);
    HCollection* files = AsCollection(work->GetObject("Files"));
    if (files != nullptr) files->RemoveAll();
    StampSubject(work, args);
}

void RemoveDraftFileItem(HCGIArgs& args) {
    HObject* work = RequireDraftRequest();
    SetItemValuesFromRequest(work, 0, args);
    StampSubject(work, args);
    if (work->GetObject("Files") == nullptr) return;
    WalkCollection(AsCollection(work->GetObject("Items")), [&](HObject* item) {
        if (!Is(item->GetValue("Type").GetText(), "File")) return true;
        HString mark;
        // The mark carries the item's own ID: item 7 is chosen by a non-empty argument "FC7". The
        // item's "Value" is the file's ID, so it is read for the removal before it is cleared.
        mark.Format("FC%u", item->GetOID());
        if (ArgumentValue(args, mark.GetText()).IsEmpty()) return true;
        RemoveAttachedFile(work, item->GetValue("Value").GetDWord());
        item->RemoveValue("Value");
        return false;
    });
}

uint32_t SetDraftStepMembers(int32_t add, uint32_t stepID, const HDWordArray& userIDs,
                             const char* omission) {
    if (userIDs.GetCount() == 0) return 0;
    HObject* work = RequireDraftRequest();
    HObject* step = AsCollection(GetRouteSteps(work, nullptr))->Lookup(stepID);
    if (step == nullptr) return 0;
    HDWordArray ids;
    bool omitted = false;
    for (int32_t i = 0; i < userIDs.GetCount(); ++i) omitted = omitted || userIDs.GetAt(i) == 0;
    // When adding, a single 0 among the IDs outweighs the rest: 12, 0, 15 becomes just 0. When
    // removing, the IDs are used as given, so 0 takes out the omitted handler.
    if (add != 0 && omitted) {
        ids.Add(0);
    } else {
        for (int32_t i = 0; i < userIDs.GetCount(); ++i) ids.Add(userIDs.GetAt(i));
    }
    HCollection* members = AsCollection(GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List"));
    const bool serial = step->GetValue("ParallelType").GetInt() == kStepSerial;
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        const uint32_t id = ids.GetAt(i);
        if (add == 0) {
            // A serial step is emptied whatever ID was given; other steps lose just the matching
            // member.
            if (!serial) {
                HObject* member = MemberWithUID(members, id);
                if (member != nullptr) members->RemoveMember(member);
            } else {
                members->RemoveAll();
            }
            continue;
        }
        // Real handlers and the omitted one exclude each other: a real ID first removes member 0,
        // and 0 clears the whole list. The decision step refuses 0 before anything is removed.
        if (id != 0) {
            HObject* omittedMember = MemberWithUID(members, 0);
            if (omittedMember != nullptr) members->RemoveMember(omittedMember);
        } else if (IsSet(step->GetValue("Decision"))) {
            throw HWorkFlowException(kWorkFlowDecisionOmitted);
        } else {
            members->RemoveAll();
        }
        // A user who is already a handler is not added twice.
        if (MemberWithUID(members, id) != nullptr) continue;
        HObject* user = FindUser(id);
        if (id != 0 && user == nullptr) {
            if (serial) break;
            continue;
        }
        // A serial step holds one handler, so the old one makes way and the loop ends after the
        // addition: with 5 present and 8, 9 given, 8 remains. This follows the user lookup, so an
        // unknown user does not displace a real handler.
        if (serial) members->RemoveAll();
        HObject* member = NewIn(step->GetObject("Members"));
        member->SetInt("UID", static_cast<int32_t>(id));
        if (id == 0) {
            member->SetValue("User", HValue(omission == nullptr ? "" : omission));
        } else {
            SetOrRemove(member, "User", user->GetValue("Name"));
        }
        if (serial) break;
    }
    return step->GetOID();
}

void CheckDraftRoute() {
    HObject* work = RequireDraftRequest();
    WalkCollection(AsCollection(GetRouteSteps(work, nullptr)), [&](HObject* step) {
        HCollection* members = AsCollection(step->GetObject("Members"));
        if (members == nullptr || members->GetCount() == 0) {
            throw HWorkFlowException(kWorkFlowStepWithoutHandler);
        }
        const bool decision = IsSet(step->GetValue("Decision"));
        WalkCollection(members, [&](HObject* member) {
            const HValue& uid = member->GetValue("UID");
            if (uid.IsEmpty()) throw HWorkFlowException(kWorkFlowStepWithoutHandler);
            // Handler 0 passes in an ordinary step, where omission is allowed; a missing "UID" was
            // already refused for any step.
            if (decision && uid.GetInt() == 0) throw HWorkFlowException(kWorkFlowDecisionOmitted);
            return true;
        });
        return true;
    });
}

void SaveDraftAsDraftWork() {
    HObject* draft = GetWorkFlowDraft();
    HObject* work = RequireDraftRequest();
    HObject* drafts = GetDraftWorks();
    const uint32_t savedID = draft->GetValue("wDID").GetDWord();
    HObject* saved = nullptr;
    if (savedID != 0) {
        saved = GetChildByOID(drafts, savedID, HTYPE_TARGET);
        // The old files are dropped before the values and child objects that lead to them. The
        // object itself stays in the list, which is how the saved draft keeps its ID.
        RemoveAllFiles(saved);
        saved->RemoveAllValues();
        AsTarget(saved)->RemoveAllObjects();
    } else {
        saved = NewObjectOfClass("WorkFlowWork", drafts);
        if (AsCollection(drafts)->Add(saved) == 0) throw HServerException(502);
    }
    CopyWorkContent(saved, work, 0);
    // The form is looked up through the "FID" of the saved copy, so the content must have been
    // copied by now.
    HObject* form = FormOf(saved);
    if (IsSet(form->GetValue("Deleted"))) throw HWorkFlowException(kWorkFlowFormDeleted);
    saved->SetInt("DraftWork", 1);
    // Clearing comes last, because the draft request is the source of the copy above.
    ClearWorkFlowDraft();
}

void RemoveDraftWork(uint32_t draftID) {
    HCollection* drafts = AsCollection(GetDraftWorks());
    HObject* saved = drafts->Lookup(draftID);
    if (saved == nullptr) return;
    RemoveAllFiles(saved);
    drafts->RemoveByOID(draftID);
}

void ResetRouteDefault() {
    HObject* title = RouteDefault();
    title->RemoveValue("Name");
    title->SetValue("ParallelType", HValue("Serial"));
    RouteDefaultIDs(title)->RemoveAll();
}

void SetRouteDefault(const HValue& type, const HValue& name, int32_t useTitle,
                     const HValue& titleIndex, const uint32_t* userIDs, int32_t count) {
    // Starting from the reset state means an empty type leaves "Serial", an empty name leaves
    // none, and no earlier IDs survive.
    ResetRouteDefault();
    HObject* title = RouteDefault();
    if (!type.IsEmpty()) title->SetValue("ParallelType", HValue(type));
    if (!name.IsEmpty()) title->SetValue("Name", HValue(name));
    HVector* defaults = RouteDefaultIDs(title);
    const bool serial = Is(type.GetText(), "Serial");
    for (int32_t i = 0; userIDs != nullptr && i < count; ++i) {
        defaults->Add(HValue(static_cast<int32_t>(userIDs[i])));
        // With the type "Serial" one default handler is enough: from 4, 7 just 4 is stored.
        if (serial) break;
    }
    // A title index overrides the name set above: with useTitle 0 the name is removed, otherwise
    // the step title at that index replaces it. Without an index the given name stays.
    if (titleIndex.IsEmpty()) return;
    if (useTitle == 0) {
        title->RemoveValue("Name");
        return;
    }
    HVector* titles = AsVector(GetStepTitles());
    SetOrRemove(title, "Name", HValue(titles->GetAt(titleIndex.GetInt())));
}

void SetRouteDefaultMember(int32_t set, const char* typeText, uint32_t userID) {
    // The refusal comes before the list is touched, so the previous default survives it. Otherwise
    // the list is replaced, ending with one ID, or none when set is 0.
    if (set != 0 && Is(typeText, "Decision") && userID == 0) {
        throw HWorkFlowException(kWorkFlowDecisionOmitted);
    }
    HVector* defaults = RouteDefaultIDs(RouteDefault());
    defaults->RemoveAll();
    if (set != 0) defaults->Add(HValue(static_cast<int32_t>(userID)));
}
