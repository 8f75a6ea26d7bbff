#ifndef QORINOBJECT_PROJECT_HPROJECTVIEW_H_
#define QORINOBJECT_PROJECT_HPROJECTVIEW_H_

// The login user's own view of a project, kept in the personal project
// record (Personal > "Project" > "Projects" by project ID): the view, its
// first day, the tab and further display choices, which theme folders are
// open ("Close" with the per-node "Folder" record) and when each item was
// read ("Read"). Nothing here touches the project record or stamps it.
// Without a login user with a personal database: HServerException 501.

#include <cstdint>

#include "VESKTools/HDate.h"

// -1 (and the unset day) leave a value as it is; the record is made anyway.
void SetProjectView(uint32_t pid, int32_t view, const HDate& day, int32_t tab, int32_t ad,
                    int32_t at, int32_t am, int32_t cv);
void OpenAllProjectFolders(uint32_t pid);
void CloseAllProjectFolders(uint32_t pid);
void OpenProjectFolder(uint32_t pid, uint32_t nodeID);
void CloseProjectFolder(uint32_t pid, uint32_t nodeID);
// The "Read" item of the object := the request time.
void MarkProjectItemRead(uint32_t pid, uint32_t objectID);
// FilterProjectNode on the project record; on the web the login user must
// be able to read the project (HServerException 10103).
bool FilterProjectTree(uint32_t pid, uint32_t userID, int32_t kind);

#endif  // QORINOBJECT_PROJECT_HPROJECTVIEW_H_
