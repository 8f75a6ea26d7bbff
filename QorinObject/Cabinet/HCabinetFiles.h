#ifndef QORINOBJECT_CABINET_HCABINETFILES_H_
#define QORINOBJECT_CABINET_HCABINETFILES_H_

// Operations that put files into the cabinet and change them: add a file
// from an upload, from a data file another module stored, or from a stored
// file object of the user's data or session; change, move and rename it;
// lock and unlock it; give it its own access record; and the checks every
// change makes. A file's content is the data file Cabinet/<file ID>,
// written, moved and deleted through the run's queued file actions when
// the request commits. Every check runs before any record is made or any
// file action is queued.
//
// Hidden folders keep other modules' attachments: there the name check and
// the notices are skipped and the attachment size limit applies. Only
// module callers reach them: they pass `internal`; for page callers a
// hidden folder or file is HServerException 10103.
//
// Failures: HServerException 10102 not logged in, 10103 full rights denied
// (or a hidden target for a page), 501 unknown file or folder, 10302
// neither subject nor file name; HQorinException 14901 a display name taken
// in the folder, 14902 file locked, 14905 / 14906 over the visible / hidden
// size limit; 201 and 203 from the file actions.

#include <cstdint>

class HFileItem;
class HObject;
class HProperties;
class HTarget;

// 10103 when the file's "DenyFull" (its own access lifting its folder's)
// is set for the login user.
void CheckFileNotDenyFull(HObject* file);
// 14905 (visible) / 14906 (hidden) when the folder's limit is at least 1
// byte and below size.
void CheckFolderFileSize(HObject* folder, int64_t size);
// The member of the list other than ownID whose display name ("Subject",
// else "FileName") equals name byte for byte; null when none.
HObject* FindFileByDisplayName(HObject* fileList, const char* name, uint32_t ownID);
// 14901 when another member has the display name of subject (or, for an
// empty subject, of fileName); 10302 when both are empty.
void CheckFileNameUnique(HObject* fileList, const char* subject, const char* fileName,
                         uint32_t ownID);

HTarget* CreateCabinetFileRecord(const char* subject, const char* data, const char* group,
                                 int32_t backs, const char* comment, const char* fileName,
                                 int64_t size, uint32_t folderID, bool internal = false);
uint32_t AddCabinetFileFromUpload(const char* subject, const char* data, const char* group,
                                  int32_t backs, const char* comment, HFileItem* upload,
                                  uint32_t folderID, bool internal = false);
// 0 (nothing made) when the directory is not a plain word of ASCII letters
// and digits, ID 1 is 0, or the stored file does not exist.
uint32_t AddCabinetFileFromStoredFile(const char* subject, const char* data, const char* group,
                                      int32_t backs, const char* comment, const char* directory,
                                      uint32_t id1, uint32_t id2, const char* fileName,
                                      uint32_t folderID, bool internal = false);
// 0 for an object that is neither the login user's stored file nor one of
// the session.
uint32_t AddCabinetFileFromPersonalFile(const char* group, HObject* fileObject, uint32_t folderID,
                                        bool internal = false);
// A move to another folder drops the file's own "Access".
int32_t ModifyCabinetFile(uint32_t fileID, const char* subject, const char* data,
                          const char* group, int32_t backs, const char* comment, uint32_t folderID,
                          bool internal = false);
// Keeps the file's own "Access". Without the skip flag a web request needs
// a login and full rights on the file and the target (never a hidden
// folder); a command-line run is never refused.
int32_t MoveCabinetFile(uint32_t fileID, uint32_t folderID, bool skipAccessCheck);
uint32_t RenameCabinetFile(uint32_t fileID, const char* subject, const char* group);
// 1 locked; 0 when locking is off; 14902 when somebody (he too) holds it.
int32_t LockCabinetFile(uint32_t fileID);
// Removes the holder's lock; another user's only with full rights on the
// file or as an administrator (10103 otherwise).
int32_t UnlockCabinetFile(uint32_t fileID);
// Needs full rights on the file's folder and on the file itself.
int32_t SetCabinetFileAccess(uint32_t fileID, HProperties* args);
// The live file with its folder ID; *readable set to 0 when the folder
// denies reading (left as it is otherwise); null for a missing or removed
// file or one without a folder.
HTarget* GetCabinetFileForReader(uint32_t fileID, uint32_t* folderID, int32_t* readable);
// Changed (or created) within 31 days by somebody other than the login
// user.
bool IsCabinetFileNew(uint32_t fileID);
// Fills the database application's cabinet file look-up (its value
// getters, value editors and mail texts): a file of the cabinet answers its
// "Subject" and "FileName", whether it lies in the trash, and whether its
// folder lets the login user read it. Done at start-up, again by tests
// after they reset the slots.
void RegisterCabinetFileServices();
HObject* AddFileLog(HObject* file, const char* command, const char* data, const char* group);

#endif  // QORINOBJECT_CABINET_HCABINETFILES_H_
