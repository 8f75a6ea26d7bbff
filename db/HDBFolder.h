#ifndef DB_HDBFOLDER_H_
#define DB_HDBFOLDER_H_

// Folders of the database application. Every folder, whatever its depth, is
// a member of the data root "DB"'s list "Folders" ("List"); the tree is made
// of relations: the root's "Root" (back name "DB") names the root folder, a
// folder's "Folders" (relation list, back name "Parent") holds its
// sub-folders in filing order, its "Parent" the folder above (none for the
// root folder) and its "Databases" the catalogue entries filed in it. A
// folder has "Name" (not blank, unique among the sub-folders and databases
// of its parent), "Memo", "MemoHtml" and may carry an "Access" list
// ("DBAccess") that its sub-folders inherit.
//
// Which folders are open is kept per signed-in user in "Personal" > "DB" >
// "OpenFolders" ("Items" of folder IDs), and for visitors in a process-wide
// array read once from the cookie "DBFolder" (decimal IDs joined by ":").
//
// Failures: HServerException 501 (folder list, folder or new parent
// missing), 10204 (blank name), 10103 (deleting a folder that still holds
// sub-folders or databases); the bare int 13701 (name used by a sub-folder
// or database of the parent); HQorinException 13791 (moving into a folder
// whose access settings give nobody rights or deny the user, or into the
// moved folder's own subtree).

#include <cstdint>
#include <vector>

#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"

class HDBBaseAccess;
class HProperties;

class HDBFolder : public HTarget, public HCollection, public HIterator {
public:
    // Depth below which the listing descends: sub-folders of a folder at
    // this depth are never listed.
    static constexpr int32_t kMaxListedDepth = 10;

    explicit HDBFolder(HDatabase* database) : HTarget(database) {}
    ~HDBFolder() override;

    // Interface 5 answers the folder's own collection (its visible
    // subtree); the others as the target.
    void* QueryType(int32_t type) override;
    // "Rank", "IsOpen", "Path", "Indent", "DenyRead"; else stored.
    const HValue& GetValue(const char* name) override;
    // "Rank" and "IsOpen" are kept in memory; else stored.
    void SetValue(const char* name, const HValue& value) override;
    // A new "Name" also renews the paths handed out.
    void SetString(const char* name, const char* text) override;
    // Every call answers the empty value.
    const HValue& Invoke(const char* name, HVector* args) override;
    const char* GetClassName() override;

    // The visible subtree, depth first (the collection's iterator).
    HIterator* BeginChildren();
    bool HasNextChild();
    HObject* CurrentChild();
    HIterator* GetIterator() override { return BeginChildren(); }
    int32_t HasNext() override { return HasNextChild() ? 1 : 0; }
    // HToolsException 1 past the end.
    HObject* GetNext() override;

    int32_t GetRank() const { return m_rank; }
    void SetRank(int32_t rank) { m_rank = rank < 0 ? 0 : rank; }
    bool IsOpen();
    // The in-memory open state: -1 none, else 0 or 1.
    void SetOpenOverride(int32_t state) { m_openOverride = state; }
    // 1 when the folder's access settings shut the user out.
    bool IsReadDenied();
    // The names from the top-level folder down to this one, joined by
    // " > " (the root folder's own name is left out).
    const HString& GetPath();

private:
    // The path handed down by the parent during a listing, valid while no
    // folder changed since.
    void SetListedPath(const HString& parentPath, bool parentIsRoot);

    HIterator* m_folders = nullptr;    // over "Folders", or null
    HObject* m_current = nullptr;      // current sub-folder
    HDBFolder* m_subtree = nullptr;    // the current sub-folder while its subtree is walked
    bool m_expanded = false;           // m_current's subtree was looked at
    bool m_ready = false;              // an element waits for CurrentChild
    bool m_fromSubtree = false;        // ... and it comes from m_subtree
    int32_t m_rank = 0;
    int32_t m_openOverride = -1;
    HString m_path;
    uint64_t m_pathGeneration = 0;     // 0: not cached
    HValue m_answer;
};

// --- The tree. --------------------------------------------------------------------
// The root folder; made when missing (the list "Folders" too).
HObject* GetOrCreateDBRootFolder();
// The member of "Folders"; HServerException 501 when the list or the folder
// is missing.
HObject* GetDBFolderByID(uint32_t folderID);
// A new folder under the parent (0 = the root folder); the parent's access
// settings are copied onto it. memoHtml null stores the empty value.
HObject* CreateDBFolder(uint32_t parentID, const char* name, const char* memo,
                        const char* memoHtml);
// Renames, moves and re-memos a folder (0 = the root folder, which takes
// only the memo). Nothing changes when a check fails.
void EditDBFolder(uint32_t folderID, uint32_t newParentID, const char* name, const char* memo,
                  const char* memoHtml);
// Moves the folder under the folder newParentID (0 = the root folder); false
// when it has no parent or is already there.
bool MoveDBFolder(HObject* folder, uint32_t newParentID);
void DeleteDBFolder(uint32_t folderID);
// The parent through the relation "Parent", or null.
HObject* GetDBFolderParent(HObject* folder);

// --- Access settings. --------------------------------------------------------------
// Writes the folder's "Access" from the named values ("All", "User",
// "Guest", user and group IDs) and copies it down the subtree.
void SetDBFolderAccess(HObject* folder, HProperties& values);
// The folder's "Access" (made when missing) := source's "All", "User",
// "Guest" and entries, stamped; then the same for every sub-folder.
void CopyDBFolderAccess(HObject* folder, HDBBaseAccess* source);
void RemoveDBFolderAccess(HObject* folder);

// --- Open folders. -------------------------------------------------------------------
// The signed-in user's "OpenFolders" (made as needed); null for a visitor.
// Every function taking `list` works on the visitor array when it is null.
HObject* GetOpenDBFoldersList();
void AddOpenDBFolder(HObject* list, uint32_t folderID);
void MarkDBFolderAncestorsOpen(HObject* list, HObject* folder);
bool AreDBFolderAncestorsOpen(HObject* list, HObject* folder);
void OpenAllDBFolders(HObject* list);
// Closes the folder; answers the selection, or the closed folder's ID when
// it hides the selected folder (a selection "t" stays).
HValue CloseDBFolder(HObject* list, uint32_t folderID, const HValue& selected);

// The visitor array, read from the request's cookie "DBFolder" on first use:
// whole decimal IDs in 1..4294967295 (anything else skipped), at most
// kMaxVisitorFolders of them.
inline constexpr size_t kMaxVisitorFolders = 1000;
bool IsDBFolderOpenForVisitor(uint32_t folderID);
void AddDBFolderForVisitor(uint32_t folderID);
void RemoveDBFolderForVisitor(uint32_t folderID);
void ClearDBFoldersForVisitor();
// Writes the cookie "DBFolder": "%u" for the first ID, ":%u" for the others.
void SaveDBFoldersCookie();
// The array as it stands (tests), and forgetting it so that the next use
// reads the cookie again (tests).
const std::vector<uint32_t>& GetDBFoldersForVisitor();
void ResetDBFoldersForVisitor();

#endif  // DB_HDBFOLDER_H_
