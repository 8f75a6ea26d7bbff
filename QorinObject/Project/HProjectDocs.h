#ifndef QORINOBJECT_PROJECT_HPROJECTDOCS_H_
#define QORINOBJECT_PROJECT_HPROJECTDOCS_H_

// Project documents, the login user's document draft and comments. A
// document is written only from the draft (Personal > "Project" > "Draft",
// its file in the user's personal data directory "Personal/<user ID>");
// its own file and each comment's file are the data files "Project/<object
// ID>". On the web road writing documents and comments needs a member of a
// project the login user may read, loading a draft from a document the
// right to read the project, and deleting a comment its writer, the
// document's writer or a user who may edit the project; a refusal is
// HServerException 10103 before anything changes.

#include <cstdint>

class HDWordArray;
class HFileItem;
class HMultiPart;
class HObject;
class HProperties;

uint32_t AddProjectDoc(uint32_t pid, uint32_t parentID, const char* group);
void ModifyProjectDoc(uint32_t pid, uint32_t docID, uint32_t parentID, const char* group);
void DeleteProjectDoc(uint32_t pid, uint32_t docID);
void SetProjectDocNotify(uint32_t pid, uint32_t docID, HProperties& values);
void SetProjectDocNotifyIDs(uint32_t pid, uint32_t docID, const HDWordArray& userIDs);
void LockProjectDoc(uint32_t pid, uint32_t docID);
void UnlockProjectDoc(uint32_t pid, uint32_t docID);

void NewProjectDocDraft(uint32_t pid);
void LoadProjectDocDraft(uint32_t pid, uint32_t docID);
void SetProjectDocDraft(const char* name, const char* contents, bool removeFile,
                        HFileItem* upload);
void AddProjectDocDraftMasters(HProperties& values);
void SetProjectDocDraftMembers(HProperties& values);
void RemoveProjectDocDraftMembers(HProperties& values);
void DiscardProjectDocDraft();

// 0 when the text is empty and no part named "File" was uploaded.
uint32_t AddProjectDocComment(uint32_t pid, uint32_t docID, const char* text, const char* group,
                              HMultiPart* parts);
void AttachProjectCommentFile(HObject* comment, HMultiPart* parts);
void RemoveProjectCommentFile(HObject* comment);
void DeleteProjectDocComment(uint32_t pid, uint32_t docID, uint32_t commentID);

#endif  // QORINOBJECT_PROJECT_HPROJECTDOCS_H_
