#ifndef QORINOBJECT_PROJECT_HPROJECTTREE_H_
#define QORINOBJECT_PROJECT_HPROJECTTREE_H_

// Themes, tasks and task item definitions of a project, for the login
// user's request. A parent is named by "Pos": the project record's own
// object ID (not the project ID) or a theme's. Every change stamps the
// changed record and the project. On the web road changes need
// CanEditProject, starting and finishing a task also its members, else
// HServerException 10103 before anything changes.

#include <cstdint>

#include "VESKTools/HDate.h"

class HProperties;

uint32_t AddProjectTheme(uint32_t pid, HProperties& values, const HDate& first,
                         const HDate& last);
// A move below the theme itself or one of its own sub-themes is refused
// with HServerException 501 (as for a parent that cannot be used) before
// anything changes: it would make the tree lead back into itself.
void ModifyProjectTheme(uint32_t pid, uint32_t themeID, HProperties& values, const HDate& first,
                        const HDate& last);
void DeleteProjectTheme(uint32_t pid, uint32_t themeID);

uint32_t AddProjectTask(uint32_t pid, HProperties& values, const HDate& first, const HDate& last,
                        bool notify);
// Start and finish are the unset day (none) or valid days.
void ModifyProjectTask(uint32_t pid, uint32_t taskID, HProperties& values, const HDate& first,
                       const HDate& last, const HDate& start, const HDate& finish);
void DeleteProjectTask(uint32_t pid, uint32_t taskID);
void StartProjectTask(uint32_t pid, uint32_t taskID, const HDate& day);
void StartProjectTaskToday(uint32_t pid, uint32_t taskID);
// A task that has not started raises HQorinException 16202, as
// ModifyProjectTask does for a finish without a start.
void FinishProjectTask(uint32_t pid, uint32_t taskID, const HDate& day);
void FinishProjectTaskToday(uint32_t pid, uint32_t taskID);
void SetProjectTaskLate(uint32_t pid, uint32_t taskID, bool late);

uint32_t AddProjectItem(uint32_t pid, const char* name, const char* type, int32_t columns,
                        int32_t rows);
void ModifyProjectItem(uint32_t pid, uint32_t itemID, const char* name, const char* type,
                       int32_t columns, int32_t rows);
void DeleteProjectItem(uint32_t pid, uint32_t itemID);

#endif  // QORINOBJECT_PROJECT_HPROJECTTREE_H_
