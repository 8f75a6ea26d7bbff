#ifndef QORINOBJECT_PROJECT_HPROJECTLOOKUP_H_
#define QORINOBJECT_PROJECT_HPROJECTLOOKUP_H_

// The ways into project data: the project list, records by project ID,
// item definitions, users, themes and tasks by name, the login user's
// personal project data, documents, the project above a tree object; the
// copy of a theme's subtree; the fill of item definitions, links, task item
// values and a document from the login user's draft; display paths; and the
// ordering helpers over "SubID" values. Lookups that answer null never raise
// for a missing parent, relation or match.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;
class HProperties;
class HVector;

// The main "Projects" list, made in "Tamvik" and set as the system object's
// child when missing; 501 when it is not a collection.
HObject* GetProjectList();
// The project record of the Project database's "Projects" map; with create a
// missing one is made with "PID". 501 when missing without create.
HObject* GetProject(uint32_t pid, bool create);
// The project's "Items" list of item definitions.
HObject* GetProjectItems(uint32_t pid);
// The system user with that ID, else the first one whose "Name" equals the
// text; null otherwise.
HObject* FindUserByIDOrName(uint32_t userID, const char* name);
// The theme named `name` among the "Themes" of the project (parentID = the
// record's object ID) or of the theme parentID.
HObject* FindProjectTheme(uint32_t pid, uint32_t parentID, const char* name);
// The task named `name` among the "Tasks" of the theme themeID.
HObject* FindProjectTask(uint32_t pid, uint32_t themeID, const char* name);
// The login user's personal "Project" (501 when there is no "Personal"),
// its entry for a project (made when missing) and its document "Draft".
HObject* GetPersonalProject();
HObject* GetPersonalProjectEntry(uint32_t pid);
HObject* GetPersonalProjectDraft();
// The project-user entry of the project's "Users" map, made with "UID" and
// the user's "Name" when missing; 501 when the ID is no system user (the
// entry has then been added with its "UID").
HObject* GetProjectUser(HObject* project, uint32_t userID);
// The first member of the collection whose named value equals the value.
HObject* FindByValue(HObject* collection, const char* name, const HValue& value);
// The document of the project's "DocSet"; 501 when absent.
HObject* GetProjectDoc(uint32_t pid, uint32_t docID);
// The object itself or the nearest ancestor of stored class "Project".
HObject* FindOwningProject(HObject* object);
// The names from the top (with the project when withProject) down to the
// object joined by "&nbsp;&gt;&nbsp;", each name HTML-escaped.
bool BuildProjectPath(HObject* object, bool withProject, HString& out);

// Copies the source's tasks and themes (not documents) below the target,
// passing over the theme skipID.
void CopyProjectSubtree(HObject* project, HObject* source, HObject* target, uint32_t skipID);
void CopyThemeFields(HObject* source, HObject* target);
// Members still in the project join the copy and are told of it (not the
// login user); item values are copied.
void CopyTaskFields(HObject* project, HObject* source, HObject* target);
// 10204 for an empty name. "Rows" only for the type "Text" (any case).
void SetProjectItemFields(HObject* definition, const char* name, const char* type,
                          int32_t columns, int32_t rows);
// Each item definition's value from the argument "Item<ID>".
void SetTaskItemValues(HObject* project, HObject* task, HProperties& args);
// 10204 for an empty name; HQorinException 14005 when the URL (untrimmed)
// has a scheme that is not allowed; the URL is stored trimmed.
void SetProjectLinkFields(HObject* link, const char* name, const char* url, bool blank);
// Moves the login user's "Draft" into the document: name, contents, file,
// notify list. 501 without a draft, 10204 for an empty name, 101 when the
// draft file's directory cannot be made.
void ApplyProjectDocDraft(HObject* document);

// The process-wide project search collection; null until the project
// search code registers its maker. The object lives until the program ends.
HObject* GetProjectCollection();
using HProjectCollectionMaker = HObject* (*)();
void RegisterProjectCollectionMaker(HProjectCollectionMaker maker);
// Destroys the collection; the next GetProjectCollection makes a new one.
void ResetProjectCollection();

// Moves, for each argument named `name` in argument order, the first member
// whose "UID" equals its value to the tail.
void ReorderMembersByArgs(HObject* collection, HProperties& args, const char* name);

// Object IDs of a collection whose members carry an integer "SubID".
int32_t SubIDAt(HVector* ids, HObject* collection, int32_t index);
void SwapValues(HVector* vector, int32_t i, int32_t j);
void SortBySubID(HVector* ids, HObject* collection, bool ascending, int32_t low, int32_t high);
// Arguments: ID vector, collection, SubID vector (object values). Answers
// the number of IDs.
int32_t CollectSubIDs(HVector* args);
// Arguments: out vector, ID vector, collection, SubID, start index. Answers
// the index after the run.
int32_t TakeSubIDRun(HVector* args);

#endif  // QORINOBJECT_PROJECT_HPROJECTLOOKUP_H_
