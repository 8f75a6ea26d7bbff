#ifndef QORINOBJECT_CABINET_HCABINETVERSIONS_H_
#define QORINOBJECT_CABINET_HCABINETVERSIONS_H_

// Replacing a cabinet file's content, keeping earlier contents (versions)
// and putting a kept one back. A file's "Logs" list is its history: every
// "Create", "Update" and "Rollback" entry (a version entry, any case) stands
// for one content it had. Walking "Logs" newest first, the first version
// entry is the current content, Cabinet/<file ID>; a later entry with
// "Back" 1 still has its content, kept as Cabinet/<entry ID>; "RID" marks an
// entry whose content a rollback put back. "UseBack" on the Cabinet object
// switches keeping on; the file's "Backs" says how many earlier contents to
// keep. Content files move and go only through the run's queued file
// actions, applied in queue order when the request commits.
//
// Failures: HServerException 10102 not logged in, 10103 full rights denied
// (or a hidden folder's file for a page), 501 unknown file, missing "Logs",
// an entry not in the file's "Logs" or not a version entry; HQorinException
// 14901 / 10302 name clash or no name, 14902 locked by another user, 14903
// updated under locking without holding the lock, 14904 rollback to a
// content that is not kept, 14905 / 14906 over the size limit. Every check
// runs before the first change.

#include <cstdint>
#include <string>
#include <vector>

class HFileItem;
class HObject;

// 1. The upload becomes the file's content; the lock goes.
int32_t UpdateCabinetFile(uint32_t fileID, const char* group, const char* comment,
                          HFileItem* upload, bool internal = false);
// 1. The kept content of the entry becomes current; the content it replaces
// is kept under its own entry, whatever "UseBack" says.
int32_t RollbackCabinetFile(uint32_t fileID, uint32_t entryID, const char* group,
                            bool internal = false);
// Queues the deletion of the file's current content and every kept version.
void DeleteStoredFileContents(HObject* file);
// The data-file paths DeleteStoredFileContents queues, in its order.
std::vector<std::string> StoredFileContentPaths(HObject* file);
// "Create", "Update" or "Rollback" in any case.
bool IsVersionEntry(HObject* entry);

#endif  // QORINOBJECT_CABINET_HCABINETVERSIONS_H_
