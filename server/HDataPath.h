#ifndef SERVER_HDATAPATH_H_
#define SERVER_HDATAPATH_H_

// Paths of the modules' data files under the file directory (base directory
// 1), and the queue of file actions (create, copy, move, delete) that a run
// applies only when it commits, after its databases' writes and before their
// COMMIT (also that of a store committed in the middle of the run).
//
// Every component that reaches a path is a plain word: not empty, not "."
// or "..", without "/", "\\" or NUL; every ID is a non-zero number and an ID
// given as text is all digits. Text from a request therefore never climbs
// out of the file directory.

#include <cstdint>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"

class HFileItem;
class HStringList;

// True for a component that may stand in a data-file path.
bool IsPlainPathComponent(const char* name);

// A data-file path that grows by appending; an empty one starts from the
// file directory at the first append. Nothing clears the path first.
class HDataPath : public HString {
public:
    // False for an empty or unsafe name; else "/" and the name.
    bool AppendComponent(const char* name);
    // False for 0; else "/" and the number as "%d".
    bool AppendID(int32_t id);
    // first, second (skipped when empty), then ID1 and, when ID1 was
    // appended, ID2. True once the words were appended; a refused first or
    // non-empty second word clears the path and answers false.
    bool Set(const char* first, const char* second, int32_t id1, int32_t id2);
    // first, ID1 (0: the path is cleared, false), ID2.
    bool SetWithIDs(const char* first, int32_t id1, int32_t id2);
    // first, ID, name; any failing step clears the path and answers false.
    bool SetWithIDAndName(const char* first, int32_t id, const char* name);
};

// The file directory and "/" and each component. With makeDirectories the
// directories of all components but the last are made one level at a time
// (without parents); false when one cannot be made or the list is empty.
bool JoinDataPath(const HStringList& components, HString& out, bool makeDirectories);
// The same without the last component: the file's directory; every
// appended level is made with makeDirectories.
bool JoinDataPathParent(const HStringList& components, HString& out, bool makeDirectories);

// "%s/%s/%s/%s" (file directory, module, ID1, ID2), or "%s/%s/%s" with the
// one ID given. False when both ID texts are empty, when a given one is not
// all digits or reads as 0, or when the module is not a plain word.
bool DataFilePath(HString& out, const char* module, const char* id1, const char* id2);
bool DataFileExists(const char* module, const char* id1, const char* id2);
// The file's size; -1 without a path, for a missing file or a directory.
int32_t GetDataFileSize(const char* module, const char* id1, const char* id2);
// The same with numeric IDs (0: not given).
int32_t GetDataFileSizeByIDs(const char* module, int32_t id1, int32_t id2);

// One queued file action.
struct HServerFileAction {
    enum : int32_t { kCreate = 1, kCopy = 2, kMove = 3, kDelete = 4 };

    int32_t kind = 0;
    // Create and delete: the target. Copy and move: the source.
    HString firstPath;
    // Copy and move: the target.
    HString secondPath;
    // Create: the upload whose temporary file becomes the target. Not
    // owned: the upload list owns it.
    HFileItem* upload = nullptr;
};

// The run's queue of file actions. Destroying it frees the records, never
// their uploads. The queuing operations check first (raising
// HServerException 201, 202, 203 or 10302) and answer false, queuing
// nothing, for an empty path.
class HServerFileActions : public HItems<HServerFileAction> {
public:
    bool Create(HFileItem* upload, const char* target);
    bool Copy(const char* source, const char* target);
    bool Move(const char* source, const char* target);
    // A directory is removed with its contents; links are never followed.
    bool Delete(const char* target);
    // True when a queued create, copy or move produces exactly this path
    // (the file system is case-sensitive, so the comparison is too).
    bool IsPendingTarget(const char* path) const;
    // Applies every action in queue order and empties the queue. The first
    // failure raises HServerException (201 create, 202 copy, 203 move, 10302
    // missing source) and leaves that action and the rest queued. Directories
    // are made and files written only through real directories: a symbolic
    // link on the way below the file directory fails the action.
    //
    // With deletions held (a data system whose records reach the file only
    // after this call), a delete whose path no later action touches (the
    // same path, one below it or one above it) is not applied but kept for
    // ApplyHeldDeletions: the records that stop naming the file must be in
    // the file first, or a process killed in between would leave records
    // whose files are gone. A delete that a later action depends on keeps its
    // place in the queue. A run may apply its queue more than once (a store
    // committed in the middle of the run places the files queued so far):
    // a deletion held by an earlier call whose path a later action touches
    // is applied first, in its place before that action.
    //
    // With deletions held, every applied action is also noted so that the
    // data system can take the run's files back when its records do not
    // reach the file after all (UndoAppliedActions), or let them stand once
    // they do (ForgetAppliedActions), or keep every name when that is not
    // known (RestoreKeptFiles). A file that an action replaces or removes is
    // kept until then as a second name beside it (its path with "~kept"
    // appended), so it never disappears before the records that name it
    // are gone.
    void CommitFileActions();
    void SetHoldDeletions(bool hold) { m_holdDeletions = hold; }
    // Takes back, latest first, what the applied actions did: a created or
    // copied file is removed, a moved file moved back, a replaced or
    // removed file put back. Directories made on the way stay, and so does
    // a removed directory. A step the file system refuses is left.
    void UndoAppliedActions();
    // After a COMMIT that reported a failure, which may or may not have put
    // the records in the file: every name that either the records before or
    // those after name keeps a file. Latest first, a replaced or removed
    // file is put back and a moved file gets its old name again as a second
    // name (a hard link); the files the actions made stay. A step the file
    // system refuses is left.
    void RestoreKeptFiles();
    // The applied actions stand: the kept files are removed.
    void ForgetAppliedActions();
    bool HasHeldDeletions() const { return !m_heldDeletions.empty(); }
    // Deletes what CommitFileActions held, in queue order; a path that cannot
    // be removed is left (its data is no longer named by any record).
    void ApplyHeldDeletions();
    // Frees every queued record and forgets the held deletions and the
    // applied actions (a run that failed applies nothing more).
    void RemoveAll();

private:
    bool QueueTransfer(int32_t kind, const char* source, const char* target, int32_t targetCode);
    // Removes and frees the tail record (a fill that failed).
    void DropTail();
    void Apply(HServerFileAction& action);
    // A deletion held by an earlier CommitFileActions whose path an action
    // queued since touches goes back to the head of the queue, as it stood
    // before that action: held on, it would remove what the action makes.
    void RequeueTouchedHeldDeletions();
    // Per queued action in queue order: true for a delete to hold.
    std::vector<bool> MarkDeletionsToHold() const;
    // Notes the action before it is applied, keeping the file it replaces
    // or removes.
    void NoteApplying(const HServerFileAction& action);

    // One applied (or applying) action: the path it produced or removed,
    // the source of a move, the kept file (empty when none).
    struct Applied {
        HString target;
        HString movedFrom;
        HString kept;
        bool produces = false;  // a create, copy or move
        bool done = false;
    };

    bool m_holdDeletions = false;
    std::vector<HString> m_heldDeletions;
    std::vector<Applied> m_applied;
};

// Queues the transfer of the data file of (name, ID1, ID2) to the data file
// of (secondName, or name when it is null, ID3, ID4), both paths made by
// HDataPath::SetWithIDs: a move with `move`, else a copy. Nothing is queued
// when either path cannot be made (an empty word, an ID 1 of 0); the queue's
// checks raise as Copy and Move do. A word other than ASCII letters and
// digits raises HServerException 10201 and queues nothing. True when an
// action was queued.
bool RegisterDataFileTransfer(HServerFileActions& actions, const char* name, int32_t id1,
                              int32_t id2, const char* secondName, int32_t id3, int32_t id4,
                              bool move);

#endif  // SERVER_HDATAPATH_H_
