#ifndef QORINOBJECT_MYFOLDER_HMYFOLDEROPERATIONS_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDEROPERATIONS_H_

// Operations on the user's folder tree: naming a folder from a request
// value, creating, changing, moving and deleting user folders, and emptying
// or deleting a folder with its subtree in bounded steps. User folders hang
// below the system folder Root; the system folders (no "Name") are never
// named, moved or deleted. A folder's "Version" (the run's time) moves when
// it is made or changed and when a folder below it comes, goes or moves, so
// that pages can tell a cached tree is stale.
//
// Long work (emptying, bulk removal) runs under a time budget of 60 seconds
// per top-level call and commits the touched databases after every 101
// elements, so that a call that stops early leaves committed, consistent
// data and the caller can repeat it. The budget belongs to the call, not to
// the process: a long-lived process gets a fresh budget per request.
//
// Failures are HServerException: 501 a folder or parent that does not
// exist (or an unknown folder name when asked to throw), 10204 a blank
// name (nothing is stored), 101 a missing application database while
// emptying or a relation change that failed, 403 a failed commit.

#include <cstdint>
#include <functional>

class HObject;
class HValue;

// Seconds a top-level emptying or bulk removal may run.
constexpr int32_t kMyFolderTimeBudget = 60;
// Elements between two commits of the touched databases.
constexpr int32_t kMyFolderElementsPerCommit = 101;

// Seams of the bounded work: the clock (seconds; empty: HGetCurrentTime)
// and a hook called after each batch commit. Tests set them.
struct HMyFolderBudgetHooks {
    std::function<int32_t()> clock;
    std::function<void()> afterCommit;
};
HMyFolderBudgetHooks& MyFolderBudgetHooks();

// The budget of one top-level call: the first scope opened sets the
// deadline and the commit count, nested scopes (a subfolder's emptying)
// share them.
class HMyFolderBudget {
public:
    HMyFolderBudget();
    ~HMyFolderBudget();
    HMyFolderBudget(const HMyFolderBudget&) = delete;
    HMyFolderBudget& operator=(const HMyFolderBudget&) = delete;

    bool IsSpent() const;
    // Notes an element handled (a Message element names the message store
    // it touched); every 101 elements the touched databases are committed
    // and closed: every pointer into them is invalid afterwards.
    void CountElement(bool message, int32_t dbid);

    struct State;

private:
    State* m_state;
    bool m_owner;
};

// Raises 101 unless the databases "Personal", "Message" and "Cabinet" are
// available.
void RequireMyFolderDatabases();

// Integer: its number, 0 giving Inbox. Anything else: empty, "Inbox",
// "Sent", "Unsent", "Trash" or "Root" (ASCII case ignored) name the system
// folder (made when missing); digits are not a number; any other text gives
// 0, or 501 with throwOnUnknown.
uint32_t ResolveMyFolderID(const HValue& value, bool throwOnUnknown);
// Stores "Name" and "Memo"; a blank name (ASCII blanks or full-width
// spaces only) is refused first with 10204.
void SetMyFolderNameAndMemo(HObject* folder, const char* name, const char* memo);
// A new subscribed user folder below parentID (0: Root).
uint32_t CreateMyFolder(const char* name, const char* memo, uint32_t parentID);
// A system folder takes only the memo (1). newParentID 0 keeps the place;
// a folder without parent cannot move (0); a new parent inside the
// folder's own subtree is refused (0, nothing changed).
int32_t ModifyMyFolder(uint32_t folderID, const char* name, const char* memo,
                       uint32_t newParentID);
// 0 for a system folder, a folder without parent, or a parent inside the
// folder's own subtree; 1 when moved or already there.
int32_t MoveMyFolder(uint32_t folderID, uint32_t newParentID);
// 0 (nothing changed) for a system folder or while a subfolder or an
// element remains.
int32_t DeleteMyFolder(uint32_t folderID);
// Deletes (Trash, or the trash off) or trashes the folder's elements, after
// emptying (subfoldersEmptyOnly) or deleting its subfolders when
// withSubfolders. stopFlag (may be null) is set when the budget ran out;
// the call then answers 1 and the caller repeats it. 0 when a subfolder
// could not be deleted or an element not removed.
int32_t EmptyMyFolder(uint32_t folderID, bool deleteOwnMessages, bool withSubfolders,
                      bool subfoldersEmptyOnly, int32_t* stopFlag);
// Empties the folder with its subtree and deletes it bottom-up; 0 for ID 0
// or a system folder; a set stop flag leaves the folder in place.
int32_t DeleteMyFolderTree(uint32_t folderID, bool deleteOwnMessages, int32_t* stopFlag);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDEROPERATIONS_H_
