#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWPATHS_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWPATHS_H_

// The paths to the workflow's stored objects and the management rights.
//
// The workflow root is the system's "WorkFlow" object (the root child of
// the workflow database). Its properties: "SerialNo" (last serial number
// given), "Authorize" (1 while the management restriction is on, empty
// otherwise), "AllowChangeRoute". Its children: "Collection" (every sent
// request), "Titles" (step names), "Forms", "Folders", "Managers" (user IDs
// of the workflow managers) and "WorkBoxes" (one box per user ID, with the
// request relations "Sent", "Recept", "Handle" and "Verify").
//
// Accessors that create make the child with its stored class when missing;
// the others raise HServerException 501 for a missing object.

#include <cstdint>

class HDWordArray;
class HObject;

HObject* GetWorkFlowRoot();
// The root, or null when the workflow database is not there.
HObject* FindWorkFlowRoot();
// WorkFlow > "Collection", made as "WorkFlowCollection". The notice history
// finds requests through it; seam: its registration point is filled with
// this function by the notice-history code when that lands.
HObject* GetWorkCollection();
// WorkFlow > "Collection", or null; never creates.
HObject* FindWorkCollection();
// The request of that ID in the Collection (501 when there is none).
HObject* GetWorkByOID(uint32_t workID);
// WorkFlow > "Titles" ("Items").
HObject* GetStepTitles();
// WorkFlow > "Forms" ("List") / the same or null.
HObject* GetWorkFlowForms();
HObject* FindWorkFlowForms();
// WorkFlow > "Folders" ("List").
HObject* GetWorkFlowFolders();
// WorkFlow > "Managers" ("Items").
HObject* GetWorkFlowManagers();
// The owner's "Titles": made with the class when one is given, else it
// must exist.
HObject* GetRouteSteps(HObject* owner, const char* className);
// The user's work box in WorkFlow > "WorkBoxes" ("DWordMap"); a missing box
// is made and entered under the user ID.
HObject* GetWorkBox(uint32_t userID);
// 1 when the root's "AllowChangeRoute" is a non-zero integer.
int32_t IsRouteChangeAllowed();
// Personal > "WorkFlow" > "ListSearch", each made when missing.
HObject* GetPersonalListSearch();
// Personal > "WorkFlow" (made when missing); 501 without a personal root.
HObject* GetPersonalWorkFlow();
// Personal > "WorkFlow" > "DraftWorks" ("TreeSet"): the saved drafts;
// 10102 without login.
HObject* GetDraftWorks();
// The user of that ID in the system's "Users", or null.
HObject* FindUser(uint32_t userID);

// --- Management. ----------------------------------------------------------
// On a web request these three require the administrator (HServerException
// 10104); the data upgrade calls ConvertWorkFlowManagers instead.
//
// Turns the restriction on (with exactly the given managers, and every
// folder's managers cut down to them in the given order) or off (the
// manager list emptied, "Authorize" cleared, folders untouched).
void SetWorkFlowManagers(int32_t on, const HDWordArray& userIDs);
// Adds to every folder's managers every user (restriction off) or every
// workflow manager (restriction on).
void FillFolderManagers();
// Makes the user a manager of exactly the given folders (and, with the
// restriction on, a workflow manager), or removes the user from all
// management.
void SetUserManagement(uint32_t userID, int32_t isManager, const HDWordArray& folderIDs);
// The data upgrade's one-time filling of the folder manager lists
// (FillFolderManagers without the rights check: the upgrade runs as the
// system). Registered at start-up as the data system's
// convertWorkFlowManagers service.
void ConvertWorkFlowManagers();
// Fills the module's data-system service slots (done at start-up; tests
// that reset the data system's registrations call it again).
void RegisterWorkFlowDataSystemServices();

// 1 while the restriction is off, else 1 for a workflow manager, else 0.
int32_t IsWorkFlowManager();
// 1 when the login user is among the folder's managers (501: no folder).
int32_t IsFolderManager(uint32_t folderID);
// The form must exist (501); with a folder, IsFolderManager; else 1.
int32_t CanManageForm(uint32_t formID);
// The request must exist (501); with a form, CanManageForm; else 1.
int32_t CanManageWork(uint32_t workID);
// The same for a request in hand.
int32_t CanManageWorkObject(HObject* work);
// On a web request: HServerException 501 unless the login user may read
// the request ("Readable"), so that an unreadable request looks missing.
void RequireReadableWork(HObject* work);

// Page positions of the managers' list of sent requests ("Status" set):
// previous and next page starts for the page at position with rows rows,
// -1 for none. 10102 without login, HWorkFlowException 16308 for a user who
// is not a workflow manager. Answers 1 (0 when the collection cannot be
// walked).
int32_t GetWorkPagePositions(int32_t position, int32_t rows, int32_t* previous, int32_t* next);
// Off: GetWorkPagePositions loads every request to read its "Status" (for
// tests that compare both ways). On unless set.
void SetWorkPagePositionsStoredReads(bool on);
// Off: with stored reads on, the walk still makes every leaf of the
// requests' map it passes instead of reading the leaves in memory nowhere
// from their stored records (for tests). On unless set.
void SetWorkPagePositionsStoredLeaves(bool on);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWPATHS_H_
