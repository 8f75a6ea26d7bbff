#ifndef SERVER_HATTACHEDFILES_H_
#define SERVER_HATTACHEDFILES_H_

// Attached files of stored records. A record keeps its files in its child
// "Files" (a stored "List"), one file record (class "Object") per file with
// "FileName", "Type" (MIME main type), "SubType", "TimeStamp" and "Size";
// the bytes live in the data-file tree at <file directory>/<data name>/<file
// record ID>. These functions change the object database at once and queue
// the file changes in the run's file actions, applied when the run commits.
// A missing data name never raises: the records are then made without data
// files.

#include <cstdint>

class HFileItem;
class HObject;

// Adds one file record per upload of the request, in input order, to the
// record's "Files" (made when missing); the last one made, or the record
// itself when the request has no upload (nothing is created then).
HObject* AttachUploadedFiles(HObject* record, const char* dataName, bool withData);
// A new file record at the end of the list with the run's time stamp and the
// upload's name and type; with `withData` and a data name the upload's file
// is queued to become its data file (HServerException 201 at once when an
// existing file there cannot be opened for writing). 502 when the list is
// not stored.
HObject* AddUploadedFile(HObject* filesList, HFileItem* upload, const char* dataName,
                         bool withData);
// A new file record with the source's name and type and the run's time
// stamp; the source's data file is queued to be copied to it. The source
// stays as it is.
HObject* CopyAttachedFile(HObject* filesList, HObject* source, const char* dataName);
// As CopyAttachedFile with the given time stamp, queuing a move of the data
// file (10302 when the source file is missing). The source record stays;
// the caller removes it.
HObject* MoveAttachedFile(HObject* filesList, HObject* source, int32_t timeStamp,
                          const char* dataName);
// Queues the removal of the data file of every file record in the record's
// "Files" (when there is such a collection and a data name); the records
// themselves stay.
void DeleteAttachedFiles(HObject* record, const char* dataName);
// "FileName", "TimeStamp" (the run's), "Type", "SubType" and "Size" of a file
// record from an upload.
void SetUploadedFileValues(HObject* fileRecord, HFileItem* upload);
// "FileName" and "Size" when the source's value is not empty; "Type" and
// "SubType" always (an empty source value empties the destination's).
void CopyFileValues(HObject* destination, HObject* source);

#endif  // SERVER_HATTACHEDFILES_H_
