#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWFILES_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWFILES_H_

// Files attached to a request, a draft or a saved draft. The record (an
// "Object" with "TimeStamp", "FileName", "Type", "SubType" and "Size", -1
// when the size could not be read) lives in the owner's "Files" list; the
// bytes live in a data file: "WorkFlow/<record ID>" for owners stored in the
// workflow database, "Personal/<login user ID>/<record ID>" for owners in a
// personal database. Paths are built from the numeric IDs only; an uploaded
// file's name is a display name and never reaches a path. Data-file changes
// are queued and applied when the run commits; an upload is also written at
// once.

#include <cstdint>

class HFileItem;
class HObject;

// Adds every uploaded file of the request in upload order; the last record,
// or null (nothing changed) when the request carries none.
HObject* AttachUploadedFiles(HObject* owner);
// A new record for the upload, whose data file is written at once and
// queued (HServerException 201 when it cannot be; 10102 for personal
// storage without a login user).
HObject* AddUploadedFile(HObject* owner, HFileItem* upload);
// A new record in the destination for the source's record: a copy takes
// the size of the source's data file (-1 when missing) and queues a copy
// (10302 missing source, 202); a move keeps "Size", queues a move (10302,
// 203) and removes the source record. 501 when the source has no such
// record.
HObject* CopyAttachedFile(HObject* destination, HObject* source, uint32_t recordID);
HObject* MoveAttachedFile(HObject* destination, HObject* source, uint32_t recordID);
// Queues the deletion of the record's data file and removes the record;
// 0 when there was nothing to remove. 101 for an owner not stored.
int32_t RemoveAttachedFile(HObject* owner, uint32_t recordID);
// Queues the deletion of every record's data file (the records stay); 0.
int32_t RemoveAllFiles(HObject* owner);
// Whether the owner is stored in the workflow database.
bool IsWorkFlowStorage(HObject* owner);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWFILES_H_
