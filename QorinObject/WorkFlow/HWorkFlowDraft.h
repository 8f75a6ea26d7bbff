#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWDRAFT_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWDRAFT_H_

// The request a user is composing: Personal > "WorkFlow" > "Draft" holds the
// draft request "Work" (the request layout), "wDID" (the saved draft it was
// opened from), "BaseWID" (the request it was based on) and "Title" (the
// personal route default: "Name", "ParallelType", "Defaults"). Saved drafts
// are "WorkFlowWork" objects with "DraftWork" 1 in Personal > "WorkFlow" >
// "DraftWorks"; they keep header values, items and files, but no route.
// Every operation that touches the draft needs a login user (10102).

#include <cstdint>

class HCGIArgs;
class HDWordArray;
class HObject;
class HValue;

// Personal > WorkFlow > Draft (each made when missing); 10102 without login.
HObject* GetWorkFlowDraft();
// The same without the login test.
HObject* GetDraftObject();
// The draft request (Draft > "Work"), or null when there is none.
HObject* FindDraftRequest();
// Replaces the draft by a new one built from the form "ID" and the request
// arguments: items, uploaded files, route, header values. 501 for a missing
// form or route, 10204 for a required subject (unless "Submit2"), 16310 for
// a deleted form, 16301 without steps, 16316 without a decision step, and
// the item codes.
void StartDraftFromForm(HCGIArgs& args);
// Queues the deletion of the draft request's files and removes the draft
// request and "wDID".
void ClearWorkFlowDraft();
// Stores the arguments in the draft request (files, items, calculations,
// "Subject", "TimeStamp"); with submit the required values are checked.
void UpdateDraft(HCGIArgs& args, int32_t submit);
// Stores the arguments without checks and drops every file of the draft
// request (only when it takes files).
void ResetDraftFiles(HCGIArgs& args);
// Stores the arguments without checks and removes the file of the first
// File item marked "FC"<ID>.
void RemoveDraftFileItem(HCGIArgs& args);
// Adds or removes handlers of a draft step; the step's ID, or 0 when there
// was nothing to do. 16306 for an omitted decision step.
uint32_t SetDraftStepMembers(int32_t add, uint32_t stepID, const HDWordArray& userIDs,
                             const char* omission);
// Every step has handlers and every handler a user (16302); the decision
// step has no omitted handler (16306).
void CheckDraftRoute();
// Saves the draft into its saved draft (in place, keeping its ID) or a new
// one, and clears the draft. 501 / 16310 for a missing / deleted form.
void SaveDraftAsDraftWork();
// Deletes a saved draft and queues the deletion of its files; nothing when
// there is no such saved draft.
void RemoveDraftWork(uint32_t draftID);

// The personal route default (Draft > "Title").
void ResetRouteDefault();
void SetRouteDefault(const HValue& type, const HValue& name, int32_t useTitle,
                     const HValue& titleIndex, const uint32_t* userIDs, int32_t count);
// 16306 for setting handler 0 on a "Decision" step.
void SetRouteDefaultMember(int32_t set, const char* typeText, uint32_t userID);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWDRAFT_H_
