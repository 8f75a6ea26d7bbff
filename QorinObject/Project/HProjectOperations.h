#ifndef QORINOBJECT_PROJECT_HPROJECTOPERATIONS_H_
#define QORINOBJECT_PROJECT_HPROJECTOPERATIONS_H_

// Creating, changing, finishing, reopening and deleting projects for the
// login user's request. Each reads the request values it is given, checks
// them, changes the stored objects and stamps them with the login user and
// the request time; every change ends with the project's last-change stamp.
// On the web road changes need CanEditProject (HServerException 10103) and
// creation a login (10102).

#include <cstdint>

#include "VESKTools/HDate.h"

class HFileItem;
class HProperties;

uint32_t CreateEmptyProject();
// Members are the values whose names read as non-zero user IDs.
uint32_t CreateProjectFromUserFlags(HProperties& values, const HDate& first, const HDate& last);
// Members are the integer values named "Members"; the logo upload may be
// null.
uint32_t CreateProject(HProperties& values, const HDate& first, const HDate& last,
                       HFileItem* logo);
void ModifyProjectFromUserFlags(uint32_t pid, HProperties& values, const HDate& first,
                                const HDate& last);
void ModifyProject(uint32_t pid, HProperties& values, const HDate& first, const HDate& last,
                   HFileItem* logo);
// Silent on a project ID that names no project.
void DeleteProject(uint32_t pid);
void FinishProject(uint32_t pid, const HDate& day);
void FinishProjectToday(uint32_t pid);
void ReopenProject(uint32_t pid);
void TouchProject(uint32_t pid);

#endif  // QORINOBJECT_PROJECT_HPROJECTOPERATIONS_H_
