/*
 * Removes filed elements one at a time or as a list, choosing per element between spam handling,
 * deletion for good and a move to Trash. The list call applies the single call to each ID that
 * still resolves, counting it against a shared budget that commits in batches.
 */
#include "QorinObject/MyFolder/HMyFolderRemoval.h"

#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderSpam.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HTarget.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"

namespace {

int32_t DeleteForGood(uint32_t elementID, bool deleteOwnMessage) {
    return DeleteMyFolderElement(GetMyFolderMap(), elementID, deleteOwnMessage);
}

bool IsOwnMessage(HObject* element) {
    // Without the zero test, a login ID of 0 would match an element whose UID reads 0.
    const uint32_t user = LoginUserID();
    return IsMessageElement(element) && user != 0 && element->GetValue("UID").GetDWord() == user;
}

}  // namespace

int32_t RemoveElement(uint32_t elementID, bool deleteOwnMessage, bool asSpam) {
    HTarget* element = FindMyFolderElement(elementID);
    if (element == nullptr) return 1;
    const bool inTrash = IsElementInTrash(element);
    if (asSpam && IsMailElement(element)) {
        if (!inTrash) return ReportElementAsSpam(elementID);
        AddSenderToSpamFilter(elementID);
        return DeleteForGood(elementID, deleteOwnMessage);
    }
    if (inTrash || !IsTrashUsed()) return DeleteForGood(elementID, deleteOwnMessage);
    // Reached just for elements outside Trash while it is in use: the user's own message skips
    // Trash.
    if (deleteOwnMessage && IsOwnMessage(element)) return DeleteForGood(elementID, true);
    return MoveElementToTrash(elementID);
}

int32_t RemoveElements(HDWordArray& elementIDs, bool deleteOwnMessage, int32_t* stopFlag,
                       bool asSpam) {
    HMyFolderBudget budget;
    if (elementIDs.IsEmpty()) return 0;
    RequireMyFolderDatabases();
    int32_t processed = 0;
    bool stopped = false;
    for (; processed < elementIDs.GetCount(); ++processed) {
        // A null flag lets the list run past the deadline. The flag isn't cleared on entry, so
        // callers reset it before repeating.
        if (stopFlag != nullptr && budget.IsSpent()) {
            *stopFlag = 1;
            stopped = true;
            break;
        }
        const uint32_t id = elementIDs.GetAt(processed);
        // Looked up anew each round, because a batch commit in CountElement invalidates earlier
        // pointers.
        HTarget* element = FindMyFolderElement(id);
        if (element == nullptr) continue;
        // Kind and DBID are read first, since the removal may destroy the element.
        const bool message = IsMessageElement(element);
        const int32_t dbid = message ? element->GetValue("DBID").GetInt() : 0;
        RemoveElement(id, deleteOwnMessage, asSpam);
        budget.CountElement(message, dbid);
    }
    if (stopped) {
        // Vanished IDs count as processed too: stopping at index 101 of 250 leaves 149.
        elementIDs.RemoveAt(0, processed);
        if (elementIDs.IsEmpty()) *stopFlag = 0;
    }
    return 1;
}
