/*
 * Keeps the database folders as a tree of "Parent" and "Folders" relations and walks it depth
 * first for listings. A folder is its own iterator: BeginChildren resets the cursor, HasNextChild
 * finds an element, CurrentChild takes it, and an open sub-folder lends its own cursor for the
 * levels below. Paths are cached against one shared generation counter that tree changes bump.
 * Access settings are copied down when set or when a folder moves, so a check reads just the
 * folder's own list. Open state comes from the user's stored list or the visitor array, which has
 * to be saved before the response headers go out.
 */
#include "db/HDBFolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HVector.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HCookie.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

// Ties the class to the name "DBFolder", the same text that NewObjectOfClass is given below and
// that GetClassName answers; the three have to agree.
static HObjectRegister<HDBFolder> s_registerFolder("DBFolder");

namespace {

constexpr int32_t kAllBits = 15;
// Longest chain of "Parent" relations followed; a stored tree that loops
// (or is deeper than any page shows) ends the walk here.
constexpr int kMaxAncestors = 4096;
constexpr const char kCookieName[] = "DBFolder";

// Bumped by every change of the tree or of a folder's name: a path handed
// down during a listing is valid only while it stands.
uint64_t g_treeGeneration = 1;
// One increment outdates the cached paths of all folders at once, because GetPath compares
// generations. Counting starts at 1, so a folder's initial 0 reads as not cached.
void TreeChanged() { ++g_treeGeneration; }

// Null when the folder is no target or has no such relation, so callers treat a missing list as an
// empty one.
HCollection* FolderList(HObject* folder, const char* relation) {
    HTarget* target = AsTarget(folder);
    return target != nullptr ? AsCollection(target->GetRelationOfKind(relation, 2)) : nullptr;
}

bool HasMembers(HObject* folder, const char* relation) {
    HCollection* members = FolderList(folder, relation);
    return members != nullptr && members->GetCount() > 0;
}

// "Access" of the folder when it gives nobody rights or denies the user one
// of the four bits.
bool AccessShutsOut(HDBBaseAccess* access) {
    return access != nullptr && (!access->IsValid() || access->IsDenied(kAllBits) != 0);
}

// Trims a copy: a name with outer spaces passes and is later stored with them. Null counts as
// blank.
bool IsBlank(const char* text) {
    HString trimmed(text != nullptr ? text : "");
    trimmed.TrimLeft();
    trimmed.TrimRight();
    return trimmed.IsEmpty();
}

// Whether `ancestor` is `folder` or lies above it.
bool IsSelfOrAncestor(HObject* ancestor, HObject* folder) {
    HObject* p = folder;
    for (int hops = 0; p != nullptr && hops < kMaxAncestors; ++hops) {
        if (p == ancestor) return true;
        p = GetDBFolderParent(p);
    }
    return false;
}

// Looks the list up without making anything, so merely asking whether a folder is open stores
// nothing. GetOpenDBFoldersList is the counterpart that creates the chain.
HObject* FindOpenFoldersList() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* db = personal != nullptr ? personal->GetObject("DB") : nullptr;
    return db != nullptr ? db->GetObject("OpenFolders") : nullptr;
}

// IDs above 2147483647 turn negative here. Adding, searching and removing all go through this
// conversion, so they still match each other.
HValue IDValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

bool ListHolds(HObject* list, uint32_t id) {
    if (list == nullptr) return IsDBFolderOpenForVisitor(id);
    HVector* items = AsVector(list);
    return items != nullptr && items->Contains(IDValue(id));
}

// --- The visitor array. -----------------------------------------------------------------
struct VisitorFolders {
    bool loaded = false;
    std::vector<uint32_t> ids;
};

// Allocated once and not deleted, so the array stays usable while other static objects are
// destroyed at exit.
VisitorFolders& Visitor() {
    static VisitorFolders* folders = new VisitorFolders();
    return *folders;
}

// A whole decimal number in 1..4294967295, else 0.
uint32_t ParseFolderID(const char* text, size_t length) {
    // The largest ID, 4294967295, has ten digits. Ten digits also fit easily in the 64-bit sum, so
    // the range test at the end sees the true value: 4294967296 gives 0 instead of wrapping.
    if (length == 0 || length > 10) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return value <= 0xFFFFFFFFULL ? static_cast<uint32_t>(value) : 0;
}

// Zero, which ParseFolderID gives for bad text, is dropped here, as are duplicates and IDs beyond
// the limit. The order of first appearance is kept.
void AppendVisitorID(std::vector<uint32_t>& ids, uint32_t id) {
    if (id == 0 || ids.size() >= kMaxVisitorFolders) return;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

std::vector<uint32_t>& VisitorIDs() {
    VisitorFolders& visitor = Visitor();
    if (!visitor.loaded) {
        // Set before the cookie is read, so a request without the cookie is not searched again on
        // each call, and an empty array counts as loaded.
        visitor.loaded = true;
        HString cookie;
        if (GetCookieValue(kCookieName, cookie)) {
            const char* text = cookie.GetText();
            // Splits at each colon, the last piece ending at the terminator. "12:7::x:12" yields
            // 12 and 7: the empty piece and "x" parse to 0, and the second 12 is a duplicate.
            for (const char* start = text;;) {
                const char* end = std::strchr(start, ':');
                const size_t length = end != nullptr ? static_cast<size_t>(end - start)
                                                     : std::strlen(start);
                AppendVisitorID(visitor.ids, ParseFolderID(start, length));
                if (end == nullptr) break;
                start = end + 1;
            }
        }
    }
    return visitor.ids;
}

}  // namespace

// --- The folder object. ---------------------------------------------------------------

HDBFolder::~HDBFolder() = default;

void* HDBFolder::QueryType(int32_t type) {
    // The cast picks the HCollection base inside this object, whose address can differ from that
    // of the HTarget part. The caller gets a bare void pointer, so it must be the right base
    // already.
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HTarget::QueryType(type);
}

const char* HDBFolder::GetClassName() { return "DBFolder"; }

const HValue& HDBFolder::Invoke(const char*, HVector*) { return HValue::Empty; }

// The computed answers share m_answer, so the returned reference holds only until the next
// computed value is asked of the same folder. Copy it to keep it.
const HValue& HDBFolder::GetValue(const char* name) {
    if (name == nullptr) return HTarget::GetValue(name);
    if (std::strcmp(name, "Rank") == 0) {
        m_answer.SetInt(m_rank);
        return m_answer;
    }
    if (std::strcmp(name, "IsOpen") == 0) {
        m_answer.SetInt(IsOpen() ? 1 : 0);
        return m_answer;
    }
    if (std::strcmp(name, "Path") == 0) {
        m_answer.SetString(GetPath());
        return m_answer;
    }
    if (std::strcmp(name, "Indent") == 0) {
        // One "&nbsp;" per level: rank 3 gives three, rank 0 an empty text.
        HString indent;
        for (int32_t i = 0; i < m_rank; ++i) indent += "&nbsp;";
        m_answer.SetString(indent);
        return m_answer;
    }
    if (std::strcmp(name, "DenyRead") == 0) {
        m_answer.SetInt(IsReadDenied() ? 1 : 0);
        return m_answer;
    }
    return HTarget::GetValue(name);
}

void HDBFolder::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && std::strcmp(name, "Rank") == 0) {
        SetRank(value.GetInt());
        return;
    }
    if (name != nullptr && std::strcmp(name, "IsOpen") == 0) {
        // Any nonzero number becomes 1. The result is always 0 or 1, so the "none" state of -1 can
        // be restored only through SetOpenOverride.
        m_openOverride = value.GetInt() != 0 ? 1 : 0;
        return;
    }
    // The name is part of this folder's path and of the paths of everything below it, so all
    // cached paths are given up.
    if (name != nullptr && std::strcmp(name, "Name") == 0) TreeChanged();
    HTarget::SetValue(name, value);
}

void HDBFolder::SetString(const char* name, const char* text) {
    if (name != nullptr && std::strcmp(name, "Name") == 0) TreeChanged();
    HTarget::SetString(name, text);
}

bool HDBFolder::IsReadDenied() {
    // The root folder has no parent and is never shut.
    if (GetDBFolderParent(this) == nullptr) return false;
    // A folder without an "Access" list shuts nobody out.
    return AccessShutsOut(FindDBAccessChild(this, "Access"));
}

bool HDBFolder::IsOpen() {
    // The override comes first and wins even over denied access, so whoever sets it to 1 has to
    // test access beforehand, as OpenAllDBFolders does.
    if (m_openOverride >= 0) return m_openOverride != 0;
    if (IsReadDenied()) return false;
    if (GetGeneralSystem()->GetLoginUser() != nullptr) {
        HObject* list = FindOpenFoldersList();
        // The null test must stay ahead of ListHolds, which takes a null list to mean the visitor
        // array. A signed-in user without a stored list would otherwise get the visitor's open
        // folders.
        return list != nullptr && ListHolds(list, GetOID());
    }
    return IsDBFolderOpenForVisitor(GetOID());
}

const HString& HDBFolder::GetPath() {
    if (m_pathGeneration == g_treeGeneration) return m_path;
    // The names up to (not including) the root folder, the one without a
    // parent.
    std::vector<HObject*> chain;
    for (HObject* p = this; p != nullptr && static_cast<int>(chain.size()) < kMaxAncestors;
         p = GetDBFolderParent(p)) {
        chain.push_back(p);
    }
    m_path.AssignChars("", 0);
    if (chain.size() > 1) {
        // The chain runs from this folder up to the root, so it is read backwards, starting one
        // short of the end. For {C, B, root} the index takes 1, then 0, giving "B > C"; the root
        // folder alone gives an empty path.
        for (size_t i = chain.size() - 1; i-- > 0;) {
            if (!m_path.IsEmpty()) m_path += " > ";
            m_path += chain[i]->GetValue("Name").GetText();
        }
    }
    m_pathGeneration = g_treeGeneration;
    return m_path;
}

// Builds the path from the parent's finished one, which spares each listed child the climb to the
// root. Under the root there is no prefix and so no separator.
void HDBFolder::SetListedPath(const HString& parentPath, bool parentIsRoot) {
    m_path.AssignChars("", 0);
    if (!parentIsRoot) {
        m_path += parentPath.GetText();
        m_path += " > ";
    }
    m_path += HTarget::GetValue("Name").GetText();
    m_pathGeneration = g_treeGeneration;
}

// The cursor lives in the folder object, so starting a second listing of the same folder restarts
// the one in progress. Without a "Folders" relation the listing is simply empty.
HIterator* HDBFolder::BeginChildren() {
    HCollection* folders = FolderList(this, "Folders");
    m_folders = folders != nullptr ? folders->GetIterator() : nullptr;
    m_current = nullptr;
    m_subtree = nullptr;
    m_expanded = false;
    m_ready = false;
    m_fromSubtree = false;
    return this;
}

// Gives a folder before its contents: with A open and holding A1, and B beside it, the order is A,
// A1, B. Repeated calls do not advance, because m_ready stays set until CurrentChild clears it.
bool HDBFolder::HasNextChild() {
    if (m_ready) return true;
    if (m_subtree != nullptr) {
        if (m_subtree->HasNextChild()) {
            m_ready = m_fromSubtree = true;
            return true;
        }
        m_subtree = nullptr;
    }
    // The descent is decided only on the call after the folder was handed out. The caller can
    // therefore change its open state in between, and OpenAllDBFolders depends on that.
    if (m_current != nullptr && !m_expanded) {
        m_expanded = true;
        auto* child = dynamic_cast<HDBFolder*>(m_current);
        // The child's own sub-folders are listed only while they stay
        // within the depth limit.
        if (child != nullptr && child->m_rank < kMaxListedDepth && child->IsOpen()) {
            child->BeginChildren();
            // Looks ahead before committing, so an open folder with nothing to list falls through
            // to its next sibling within the same call.
            if (child->HasNextChild()) {
                m_subtree = child;
                m_ready = m_fromSubtree = true;
                return true;
            }
        }
    }
    while (m_folders != nullptr && m_folders->HasNext()) {
        HObject* next = m_folders->GetNext();
        if (next == nullptr || next->QueryType(HTYPE_PERSIST) == nullptr) continue;
        // Rank and path follow from the place in this listing, and the rank is one more than this
        // folder's in-memory rank. Members of another class are still listed, but get neither and
        // are not entered.
        if (auto* child = dynamic_cast<HDBFolder*>(next)) {
            child->SetRank(m_rank + 1);
            child->SetListedPath(GetPath(), GetDBFolderParent(this) == nullptr);
        }
        m_current = next;
        m_expanded = false;
        m_ready = true;
        m_fromSubtree = false;
        return true;
    }
    // Forgets the used-up iterator, so further calls answer false without touching it.
    m_folders = nullptr;
    return false;
}

HObject* HDBFolder::CurrentChild() {
    // Lets the next HasNextChild move on. The call passes down through the nested cursors and
    // clears the flag at each level on the way to the element.
    m_ready = false;
    return m_fromSubtree && m_subtree != nullptr ? m_subtree->CurrentChild() : m_current;
}

HObject* HDBFolder::GetNext() {
    if (!HasNextChild()) HTHROW(HToolsException, 1);
    return CurrentChild();
}

// --- The tree. --------------------------------------------------------------------

HObject* GetDBFolderParent(HObject* folder) {
    HTarget* target = AsTarget(folder);
    return target != nullptr ? target->GetRelationOfKind("Parent", 1) : nullptr;
}

HObject* GetOrCreateDBRootFolder() {
    HObject* root = HDBApplication::GetRoot();
    HTarget* rootTarget = RequireTarget(root);
    if (HObject* folder = rootTarget->GetRelation("Root")) return folder;
    HObject* list = GetOrCreateChild(root, "Folders", HTYPE_COLLECTION, "List");
    HObject* folder = NewObjectOfClass("DBFolder", root);
    // The root folder joins "Folders" like any other, so GetDBFolderByID finds it by its ID.
    // MoveDBFolder relies on this when it replaces 0 with the root's ID.
    if (RequireCollection(list)->Add(folder) != 1 ||
        rootTarget->SetRelation("Root", folder, "DB", 0) != 1) {
        HTHROW(HServerException, 502);
    }
    TreeChanged();
    return folder;
}

HObject* GetDBFolderByID(uint32_t folderID) {
    HCollection* list = AsCollection(HDBApplication::GetRoot()->GetObject("Folders"));
    HObject* folder = list != nullptr && folderID != 0 ? list->Lookup(folderID) : nullptr;
    if (folder == nullptr) HTHROW(HServerException, 501);
    return folder;
}

namespace {

HObject* FolderOrRoot(uint32_t folderID) {
    HObject* root = GetOrCreateDBRootFolder();
    // 0 has to be caught here, since GetDBFolderByID answers it with 501.
    return folderID == 0 ? root : GetDBFolderByID(folderID);
}

void SetMemo(HObject* folder, const char* memo, const char* memoHtml) {
    folder->SetString("Memo", memo != nullptr ? memo : "");
    if (memoHtml != nullptr) {
        folder->SetString("MemoHtml", memoHtml);
    } else {
        folder->SetValue("MemoHtml", HValue::Empty);
    }
}

void FileUnder(HObject* folder, HObject* parent) {
    // The parent's list, with its back name "Parent", has to exist before the folder is linked
    // into it. For a move this is also the only step that changes the parent; the caller does not
    // unlink the old one.
    GetOrCreateRelation(parent, "Folders", 2, "Parent", "Relation");
    if (RequireTarget(folder)->SetRelation("Parent", parent, "Folders", 1) != 1) {
        HTHROW(HServerException, 502);
    }
    TreeChanged();
}

}  // namespace

HObject* CreateDBFolder(uint32_t parentID, const char* name, const char* memo,
                        const char* memoHtml) {
    HObject* parent = FolderOrRoot(parentID);
    // Both name checks come before the folder object is made, so a refused name leaves no
    // half-built folder in the list. A taken name is reported by a throw, not by a result.
    if (IsBlank(name)) HTHROW(HServerException, 10204);
    IsNameTakenInDBFolder(parent, name, 13701, 0);

    HObject* list = GetOrCreateChild(HDBApplication::GetRoot(), "Folders", HTYPE_COLLECTION, "List");
    HObject* folder = NewObjectOfClass("DBFolder", list);
    if (RequireCollection(list)->Add(folder) != 1) HTHROW(HServerException, 502);
    folder->SetString("Name", name);
    SetMemo(folder, memo, memoHtml);
    FileUnder(folder, parent);
    // The new folder has no sub-folders yet, so the copy touches just this one. Without a list on
    // the parent none is made here.
    if (HDBAccess* access = FindDBAccessChild(parent, "Access")) CopyDBFolderAccess(folder, access);
    return folder;
}

void EditDBFolder(uint32_t folderID, uint32_t newParentID, const char* name, const char* memo,
                  const char* memoHtml) {
    HObject* root = GetOrCreateDBRootFolder();
    HObject* folder = folderID == 0 ? root : GetDBFolderByID(folderID);
    if (folder != root) {
        if (IsBlank(name)) HTHROW(HServerException, 10204);
        // The checks below read the stored name: take the new one and put
        // the old one back when a check refuses.
        const HString oldName(folder->GetValue("Name").GetText());
        // IsBlank has already refused a null name, so the comparison can read it.
        const bool renamed = std::strcmp(oldName.GetText(), name) != 0;
        if (renamed) folder->SetString("Name", name);
        try {
            // False means the folder stays where it is, and its name then still has to be checked
            // among its present siblings. After a real move the folders above it are marked open,
            // so that it shows in the listing.
            if (MoveDBFolder(folder, newParentID)) {
                HObject* list = GetGeneralSystem()->GetLoginUser() != nullptr
                                    ? GetOpenDBFoldersList()
                                    : nullptr;
                MarkDBFolderAncestorsOpen(list, folder);
            } else {
                // The folder already carries the new name at this point, so its own ID is passed
                // along to keep it from clashing with itself.
                IsNameTakenInDBFolder(GetDBFolderParent(folder), name, 13701, folder->GetOID());
            }
        } catch (...) {
            if (renamed) folder->SetString("Name", oldName.GetText());
            TreeChanged();
            throw;
        }
        TreeChanged();
    }
    // Written after the checks, so a refused edit leaves the old memo in place. For the root
    // folder this is the only change.
    SetMemo(folder, memo, memoHtml);
}

bool MoveDBFolder(HObject* folder, uint32_t newParentID) {
    HObject* parent = GetDBFolderParent(folder);
    if (parent == nullptr) return false;
    // Resolved to the real ID first, so the next test recognises a folder already at the top: with
    // root ID 7, a request for 0 becomes 7, equals the parent's ID and answers false.
    if (newParentID == 0) newParentID = GetOrCreateDBRootFolder()->GetOID();
    if (newParentID == parent->GetOID()) return false;
    HObject* newParent = GetDBFolderByID(newParentID);
    // A folder filed inside its own subtree would hang from nothing.
    if (IsSelfOrAncestor(folder, newParent)) HTHROW(HQorinException, 13791);
    HDBAccess* access = FindDBAccessChild(newParent, "Access");
    if (AccessShutsOut(access)) HTHROW(HQorinException, 13791);
    // The last check before anything is written. Further down, access settings change first and
    // the parent after them.
    IsNameTakenInDBFolder(newParent, folder->GetValue("Name").GetText(), 13701, 0);

    // The settings of the new parent replace those of the moved folder and its whole subtree,
    // including any set there separately. A parent without a list means theirs are removed.
    if (access != nullptr) {
        CopyDBFolderAccess(folder, access);
    } else {
        RemoveDBFolderAccess(folder);
    }
    FileUnder(folder, newParent);
    return true;
}

void DeleteDBFolder(uint32_t folderID) {
    HObject* folder = GetDBFolderByID(folderID);
    if (HasMembers(folder, "Folders") || HasMembers(folder, "Databases")) {
        HTHROW(HServerException, 10103);
    }
    RequireCollection(HDBApplication::GetRoot()->GetObject("Folders"))->RemoveByOID(folderID);
    TreeChanged();
}

// --- Access settings. --------------------------------------------------------------

namespace {

// Calls visit for every folder below `folder` (not the folder itself).
template <typename Visit>
void ForEachSubFolder(HObject* folder, Visit&& visit, int depth = 0) {
    HCollection* members = FolderList(folder, "Folders");
    // The limit counts levels, not folders, and ends the recursion when stored relations form a
    // loop.
    if (members == nullptr || depth >= kMaxAncestors) return;
    // Collect first: the visit may load or change members.
    std::vector<HObject*> children;
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        if (HObject* child = it->GetNext()) children.push_back(child);
    }
    for (HObject* child : children) {
        visit(child);
        ForEachSubFolder(child, visit, depth + 1);
    }
}

void CopyAccessInto(HObject* folder, HDBBaseAccess* source) {
    HDBAccess* to = GetOrCreateDBAccess(folder);
    // Without this test, copying a list onto itself would empty it just before it is read.
    if (to == source) return;
    to->RemoveAllValues();
    to->RemoveAllItems();
    for (const char* name : {"All", "User", "Guest"}) {
        // The qualified call reads HRecord's version and bypasses any override in the access
        // class. Empty values are not written, so a setting missing in the source stays missing in
        // the copy.
        const HValue value(source->HRecord::GetValue(name));
        if (value.GetType() != HValue::TYPE_EMPTY) to->SetValue(name, value);
    }
    // The entries as the list shows them (none while they are stale).
    if (HVector* ids = AsVector(source->GetObject("IDs"))) {
        for (HVectorIterator* it = ids->GetIterator(); it->HasNext();) {
            const uint32_t id = it->GetNext().GetDWord();
            to->SetItem(id, source->HRecord::GetItem(id));
        }
    }
    TouchTime(to);
}

}  // namespace

void SetDBFolderAccess(HObject* folder, HProperties& values) {
    HDBAccess* access = GetOrCreateDBAccess(folder);
    access->SetFromProperties(values);
    // The sub-folders copy the finished list of this folder, so settings of their own are
    // overwritten.
    ForEachSubFolder(folder, [access](HObject* child) { CopyAccessInto(child, access); });
}

void CopyDBFolderAccess(HObject* folder, HDBBaseAccess* source) {
    if (folder == nullptr || source == nullptr) return;
    CopyAccessInto(folder, source);
    ForEachSubFolder(folder, [source](HObject* child) { CopyAccessInto(child, source); });
}

void RemoveDBFolderAccess(HObject* folder) {
    if (folder == nullptr) return;
    auto strip = [](HObject* f) {
        if (f->GetObject("Access") != nullptr) f->RemoveObject("Access");
    };
    strip(folder);
    ForEachSubFolder(folder, strip);
}

// --- Open folders. -------------------------------------------------------------------

HObject* GetOpenDBFoldersList() {
    if (GetGeneralSystem()->GetLoginUser() == nullptr) return nullptr;
    HObject* personal = GetOrCreateChild(GetGeneralSystem(), "Personal", 0, nullptr);
    HObject* db = GetOrCreateChild(personal, "DB", HTYPE_TARGET, "Object");
    return GetOrCreateChild(db, "OpenFolders", HTYPE_VECTOR, "Items");
}

void AddOpenDBFolder(HObject* list, uint32_t folderID) {
    if (list == nullptr) {
        AddDBFolderForVisitor(folderID);
        return;
    }
    HVector* items = AsVector(list);
    // Each ID is held once. A list object that is no vector is left as it is.
    if (items != nullptr && !items->Contains(IDValue(folderID))) items->Add(IDValue(folderID));
}

void MarkDBFolderAncestorsOpen(HObject* list, HObject* folder) {
    // Starts at the parent, so the folder's own state does not change. The root's ID is added as
    // well, although AreDBFolderAncestorsOpen does not ask for it.
    HObject* p = GetDBFolderParent(folder);
    for (int hops = 0; p != nullptr && hops < kMaxAncestors; ++hops) {
        AddOpenDBFolder(list, p->GetOID());
        p = GetDBFolderParent(p);
    }
}

bool AreDBFolderAncestorsOpen(HObject* list, HObject* folder) {
    HObject* p = GetDBFolderParent(folder);
    for (int hops = 0; p != nullptr && hops < kMaxAncestors; ++hops) {
        // Looks one level further up to recognise the root, which needs no entry. For C in B in A
        // under the root, B and A must be listed; a folder directly under the root passes at once.
        HObject* above = GetDBFolderParent(p);
        if (above == nullptr) return true;  // p is the root folder
        if (!ListHolds(list, p->GetOID())) return false;
        p = above;
    }
    return true;
}

void OpenAllDBFolders(HObject* list) {
    // Starts from an empty list, so IDs that the walk below does not add again are gone
    // afterwards.
    if (list == nullptr) {
        ClearDBFoldersForVisitor();
    } else if (HVector* items = AsVector(list)) {
        items->RemoveAll();
    }
    auto* root = dynamic_cast<HDBFolder*>(GetOrCreateDBRootFolder());
    if (root == nullptr) return;
    root->BeginChildren();
    while (root->HasNextChild()) {
        auto* folder = dynamic_cast<HDBFolder*>(root->CurrentChild());
        // A refused folder gets no override, so unless one was set earlier IsOpen stays false and
        // the walk passes over its subtree.
        if (folder == nullptr || AccessShutsOut(FindDBAccessChild(folder, "Access"))) continue;
        // Must happen before the next HasNextChild, which reads the open state to decide whether
        // to enter this folder. Only folders with sub-folders are then recorded, as the others
        // have nothing to unfold.
        folder->SetOpenOverride(1);
        if (HasMembers(folder, "Folders")) AddOpenDBFolder(list, folder->GetOID());
    }
}

HValue CloseDBFolder(HObject* list, uint32_t folderID, const HValue& selected) {
    if (list == nullptr) {
        RemoveDBFolderForVisitor(folderID);
    } else if (HVector* items = AsVector(list)) {
        items->RemoveEqual(IDValue(folderID));
    }
    // Answered before the selection is read as a folder ID, because the lookup below throws 501
    // when no such folder exists. Case is ignored.
    if (HStrCmpNoCase(selected.GetText(), "t") == 0) return selected;
    HObject* chosen = GetDBFolderByID(selected.GetDWord());
    // With A holding B and B holding C, closing A while C is selected answers A, since C is no
    // longer visible. Closing the selected folder itself leaves the selection unchanged.
    if (chosen->GetOID() != folderID && IsSelfOrAncestor(GetDBFolderByID(folderID), chosen)) {
        return IDValue(folderID);
    }
    return selected;
}

// --- The visitor array. -----------------------------------------------------------------

bool IsDBFolderOpenForVisitor(uint32_t folderID) {
    const std::vector<uint32_t>& ids = VisitorIDs();
    return std::find(ids.begin(), ids.end(), folderID) != ids.end();
}

void AddDBFolderForVisitor(uint32_t folderID) { AppendVisitorID(VisitorIDs(), folderID); }

void RemoveDBFolderForVisitor(uint32_t folderID) {
    std::vector<uint32_t>& ids = VisitorIDs();
    ids.erase(std::remove(ids.begin(), ids.end(), folderID), ids.end());
}

void ClearDBFoldersForVisitor() {
    // Counts as loaded even if the cookie was not read yet; otherwise the next use would bring the
    // old IDs back.
    Visitor().loaded = true;
    Visitor().ids.clear();
}

void SaveDBFoldersCookie() {
    HServer* server = HServerContext::Instance().GetServer();
    // Once the headers are written a cookie can no longer be sent, so changes to the array after
    // that point do not reach the browser with this response.
    if (server != nullptr && server->HeadersWritten()) return;
    HString value;
    for (uint32_t id : VisitorIDs()) {
        // The first ID goes in without a colon: 12 and 7 become "12:7", the form VisitorIDs splits
        // again.
        if (value.IsEmpty()) {
            value.Format("%u", id);
        } else {
            HString part;
            part.Format(":%u", id);
            value += part.GetText();
        }
    }
    WriteSetCookieHeader(kCookieName, value.GetText(), 0, nullptr, nullptr, false);
}

const std::vector<uint32_t>& GetDBFoldersForVisitor() { return VisitorIDs(); }

void ResetDBFoldersForVisitor() {
    Visitor().loaded = false;
    Visitor().ids.clear();
}
