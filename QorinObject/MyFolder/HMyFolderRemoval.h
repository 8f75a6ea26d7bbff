#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERREMOVAL_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERREMOVAL_H_

// The remove action of the personal-folder pages: for each element, into
// Trash, deleted for good (from Trash, with the trash off, or the user's own
// message when asked), or, for a mail reported as spam, the spam handling
// (its sender into the spam filter; the mail into the spam folder, or
// deleted for good when it already lies in Trash). Long lists run under the
// per-call budget of HMyFolderOperations.h and can be continued.
//
// Failures: HServerException 101 when an application database is missing
// for a bulk removal; the spam handling's failures (HMyFolderSpam.h).

#include <cstdint>

class HDWordArray;

// 1 for an element that no longer exists; otherwise the chosen step's
// result.
int32_t RemoveElement(uint32_t elementID, bool deleteOwnMessage, bool asSpam);
// 0 for an empty array; else 1. With a stop flag (may be null) a list that
// outlasts the budget stops with the flag set and the processed IDs taken
// off the array's front; the flag is cleared again when none remain.
int32_t RemoveElements(HDWordArray& elementIDs, bool deleteOwnMessage, int32_t* stopFlag,
                       bool asSpam);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERREMOVAL_H_
