#ifndef QORINOBJECT_PROJECT_HPROJECTEXTRAS_H_
#define QORINOBJECT_PROJECT_HPROJECTEXTRAS_H_

// What a project keeps beside its tree: links ("Links"), milestones
// ("Milestone", by day, several a day), the project's memo, a memo per
// member and the logo (data file "Project/<logo object ID>"). On the web
// road changes need CanEditProject, a member's memo also that member
// (HServerException 10103 before anything changes).

#include <cstdint>

#include "VESKTools/HDate.h"

class HFileItem;

uint32_t AddProjectLink(uint32_t pid, const char* name, const char* url, bool blank);
void ModifyProjectLink(uint32_t pid, uint32_t linkID, const char* name, const char* url,
                       bool blank);
void DeleteProjectLink(uint32_t pid, uint32_t linkID);

uint32_t AddProjectMilestone(uint32_t pid, const HDate& day, const char* name, const char* memo);
void ModifyProjectMilestone(uint32_t pid, uint32_t milestoneID, const HDate& oldDay,
                            const HDate& newDay, const char* name, const char* memo);
void DeleteProjectMilestone(uint32_t pid, uint32_t milestoneID, const HDate& day);

// Without an upload the logo is only removed (no last-change stamp).
void SetProjectLogo(uint32_t pid, HFileItem* upload);
void SetProjectMemo(uint32_t pid, const char* memo);
void SetProjectMemberMemo(uint32_t pid, uint32_t userID, const char* memo);

#endif  // QORINOBJECT_PROJECT_HPROJECTEXTRAS_H_
