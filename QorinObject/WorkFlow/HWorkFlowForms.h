#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWFORMS_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWFORMS_H_

// Administration of the workflow's form folders, forms and form items.
//
// WorkFlow > "Folders" ("List") holds the folders ("Object": "Name", the
// relation "Forms" (kind 2, back link "Folder", "Relation") and the value
// list "Managers"). WorkFlow > "Forms" ("List") holds every form ("Object":
// "Name", "Explain", "Detail", "SubjectDefault", "SubjectComment",
// "SubjectNecessary", "MakeUID", "MakeTime", "RenewUID", "TimeStamp",
// "Deleted", "DeleteTime", "DeleteUID", the back link "Folder", the
// relation "Works" (kind 2, back link "Form", "RelationSet"), the lists
// "Items" (item definitions) and "Titles" (route steps)).
//
// Rights: on a web request every operation here needs a login user (10102)
// who is a workflow manager and, for a form that sits in a folder, one of
// that folder's managers (HWorkFlowException 16308). DeleteWorkFlowForm
// tests a login user and the workflow management right on every road.
//
// Failures: HServerException 10204 empty folder, form or item name; 10201
// unknown item type; 10401 a Date item without a valid default date; 501
// folder, form or item not found.

#include <cstdint>

class HCGIArgs;
class HDWordArray;
class HObject;

// --- Folders. -------------------------------------------------------------
uint32_t AddWorkFlowFolder(const char* name, const HDWordArray& formIDs,
                           const HDWordArray& userIDs);
void ModifyWorkFlowFolder(uint32_t folderID, const char* name, const HDWordArray& formIDs,
                          const HDWordArray& userIDs);
// The folder's forms lose their folder and stay in "Forms"; answers the
// list's removal result.
int32_t DeleteWorkFlowFolder(uint32_t folderID);

// --- Forms. ---------------------------------------------------------------
uint32_t AddWorkFlowForm(const char* name, uint32_t folderID, const char* explain);
// A copy of the form with its items (calculation operands remapped to the
// copies; a reference to a later item becomes 0) and its route; never
// marked deleted.
uint32_t CopyWorkFlowForm(uint32_t sourceID, const char* name, uint32_t folderID,
                          const char* explain, HCGIArgs& args);
void ModifyWorkFlowForm(uint32_t formID, const char* name, uint32_t folderID, const char* explain);
void SetWorkFlowFormDetail(uint32_t formID, const char* detail);
void SetWorkFlowFormSubject(uint32_t formID, const char* subject, const char* comment,
                            int32_t necessary);
// 1 when the form was removed, 0 when it has requests and was only marked
// deleted. 10102 without login, 16308 for a user who is not a workflow
// manager.
int32_t DeleteWorkFlowForm(uint32_t formID);
// Moves the form one visible place in the folder's forms (or in "Forms"
// for folder 0), stepping over forms marked deleted; 1 when moved.
int32_t MoveWorkFlowForm(int32_t up, uint32_t formID, uint32_t folderID);
// Puts the form into the folder (0: out of any folder).
void SetWorkFlowFormFolder(HObject* form, uint32_t folderID);
// "RenewUID" := the login user, "TimeStamp" := the request time.
void StampWorkFlowForm(HObject* form);

// --- Form items. ------------------------------------------------------------
uint32_t AddWorkFlowFormItem(uint32_t formID, const char* typeName, HCGIArgs& args);
void ModifyWorkFlowFormItem(uint32_t formID, uint32_t itemID, const char* typeName,
                            HCGIArgs& args);
// Copies the items named by the integer arguments "IID", appending the
// suffix to a copy's name unless it already holds it; the first copy's ID,
// 0 when none was named.
uint32_t CopyWorkFlowFormItems(uint32_t formID, const char* suffix, HCGIArgs& args);
// Moves the items named by "IID" one place up or down, together; nothing
// moves when the first (up) or last (down) item is among them.
void MoveWorkFlowFormItems(int32_t up, uint32_t formID, HCGIArgs& args);
// Sets an item definition from the arguments; typeName null keeps the
// item's type.
void SetWorkFlowFormItemFromArgs(HObject* item, HCGIArgs& args, const char* typeName);
// Rewrites a copied Calculation item's operands ("SumTerms", or "Operand1"
// and "Operand2") through idMap, (source ID, copy ID) pairs one after the
// other; an ID missing from the map becomes 0.
void RemapWorkFlowCalculation(HObject* item, const HDWordArray& idMap);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWFORMS_H_
