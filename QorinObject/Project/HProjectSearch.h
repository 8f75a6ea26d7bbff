#ifndef QORINOBJECT_PROJECT_HPROJECTSEARCH_H_
#define QORINOBJECT_PROJECT_HPROJECTSEARCH_H_

// Searching the project tree page by page.
//
// HProjectCollection walks every project, its themes (at any depth), the
// tasks under themes and the documents filed under projects, themes and
// tasks in tree order, and lists the nodes that match one page at a time,
// with the paths (project, theme, task, document IDs) of the first entries
// of the previous, next and last pages. One search per kind of node decides
// what matches: an HProjectMapSearch for projects and three
// HProjectListSearch objects for themes, tasks and documents; both add the
// project field rules of HProjectSearchItem ("Comments", "Notify",
// "Members", "Items", "Status") to the odb searches.
//
// The process holds one collection (GetProjectCollection). Its page is
// computed at the first read that needs it and then kept for the request:
// the collection is dropped when the system object closes, so a long-lived
// process never serves one user's page to the next request.
//
// The walk loads nodes on demand and unloads each node it loaded that put
// nothing on the page or into the count, so a search over many projects
// does not keep the tree in memory.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HIDSet.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HListSearch.h"

class HDatabase;
class HSequentialLoads;
class HStoredRecord;

// The project field rules, mixed into both search classes.
class HProjectSearchItem {
public:
    virtual ~HProjectSearchItem() = default;
    // 1 found, 0 not found, -1 not a project field ("Comments", "Notify",
    // "Members", "Items" are).
    virtual int32_t MatchField(HObject* object, const char* name, const char* term);
    // 1 when a text was produced into out ("Notify": the users' names, each
    // followed by a line feed; "Status": the label of a known status key).
    virtual int32_t GetFieldText(HObject* object, const char* name, HValue& out);

protected:
    // The condition rules for "Comments", "Members" and "Items"; -1 for any
    // other field. hitPos and fid are set by the "Comments" rule.
    int32_t JudgeProjectField(HObject* object, HDetailedSearchCondition* condition,
                              HDetailedJudgeLogic& logic, int32_t& hitPos, int32_t& fid);
};

// The project search: a map search with the project field rules.
class HProjectMapSearch : public HBTreeSearch<HDWordItem>, public HProjectSearchItem {
public:
    HProjectMapSearch() = default;
    ~HProjectMapSearch() override;

    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    HValue GetObjectValue(HObject* object, const char* name) override;
    int32_t JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                        int32_t containerMode) override;
    // "HitPos", "FID"; every other name as the map search.
    const HValue& GetValue(const char* name) override;

    int32_t GetHitPos() const { return m_hitPos; }
    int32_t GetFID() const { return m_fid; }

private:
    int32_t m_hitPos = -1;
    int32_t m_fid = -1;
    HValue m_fieldText;
};

// The theme, task and document searches: list searches with the project
// field rules.
class HProjectListSearch : public HListSearch, public HProjectSearchItem {
public:
    HProjectListSearch() = default;
    ~HProjectListSearch() override;

    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    HValue GetObjectValue(HObject* object, const char* name) override;
    int32_t JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                        int32_t containerMode) override;
    // "HitPos" and "FID"; every other name the empty value.
    const HValue& GetValue(const char* name) override;
    // IsMatch of a theme, task or document known only by its stored
    // "Name" (its text as HStoredRecord::GetPropertyText gives it: length
    // bytes, null when it has none or it is empty), for a search whose every field
    // is "Name": no field rule of this class reads that name, and those
    // classes answer the stored property for it. 1 or 0 as IsMatch would
    // answer; -1 when the object itself must be judged (conditions, record
    // item IDs, any other field, or an empty name, for which the search
    // looks at a child of that name).
    int32_t JudgeStoredName(const char* name, int32_t length);

    int32_t GetHitPos() const { return m_hitPos; }
    int32_t GetFID() const { return m_fid; }

private:
    int32_t m_hitPos = -1;
    int32_t m_fid = -1;
    HValue m_fieldText;
};

class HProjectCollection : public HObject, public HCollection, public HIterator {
public:
    // Kind bits.
    enum : int32_t { kProject = 1, kTheme = 2, kTask = 4, kDocument = 8 };

    HProjectCollection();
    ~HProjectCollection() override;
    HProjectCollection(const HProjectCollection&) = delete;
    HProjectCollection& operator=(const HProjectCollection&) = delete;

    void* QueryType(int32_t type) override;
    const HValue& GetValue(const char* name) override;
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    HObject* GetObject(const char* name) override;
    int32_t SetObject(const char* name, HObject* object) override;

    // Computes the page and puts the cursor on its first entry.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // HInvalidArgumentException past the page's end.
    HObject* GetNext() override;
    // Computes the page once.
    virtual void Fetch();
    virtual void SetKindEnabled(int32_t kind, int32_t on);
    virtual int32_t IsKindEnabled(int32_t kind);

    // The steps of the walk.
    int32_t MatchesKind(int32_t kind, HObject* node);
    bool PassesProjectFilter(uint32_t pid, uint32_t loginUserID, bool privateEnabled,
                             HObject* project);
    bool PassesTaskStatus(HObject* task);
    // 0 not on the head path, 1 the head, 2 go on, 3 stop.
    int32_t JudgeNode(int32_t kind, HObject* node);
    void WalkProjects();
    int32_t WalkProject(HObject* project);
    int32_t WalkTheme(HObject* theme);
    int32_t WalkTask(HObject* task);
    int32_t WalkDocuments(HObject* node);
    void WalkProjectsBackward();
    void SetPrevPath(HObject* node);
    HObject* GetTreeParent(HObject* node);
    void FetchMemberTasks();
    void WalkMemberTasks(bool backward);

    // The page's entries (database, object ID), in walk order.
    size_t GetPageSize() const { return m_page.size(); }
    HProjectMapSearch& GetProjectSearch() { return m_projectSearch; }
    HProjectListSearch& GetListSearch(int32_t kind);

private:
    // The handlers of GetValue's and SetValue's names.
    friend struct HProjectCollectionValues;

    struct Entry {
        HDatabase* database;
        uint32_t oid;
    };
    // Path slots: 0 project, 1 theme, 2 task, 3 document.
    static int32_t SlotOf(int32_t kind);
    static int32_t KindOfClass(HObject* node);
    void AddToPage(HObject* node);
    void StoreStop(int32_t slot, uint32_t oid);
    // Unloads a node when the walk itself loaded it and it is not on the
    // page (objects loaded before the walk stay: their holders keep them).
    void Drop(HObject* node);
    // The project record of the ID, noting whether the walk loaded it.
    HObject* LoadProject(uint32_t pid);
    HObject* LoadNode(HDatabase* database, uint32_t oid);
    // A node the walk only looks at: the loaded object when there is one,
    // else one decoded without entering the database's cache (held until
    // Drop or Keep hands it back).
    HObject* LoadDetachedNode(HDatabase* database, uint32_t oid);
    // Hands back a held detached node; false when the node is not one.
    bool ReleaseHeld(HPersist* node);
    // After the visit of a node from LoadDetachedNode: one still held put
    // something on the page or into the count, and is loaded as LoadNode
    // would have left it.
    void Keep(HObject* node);
    void ReleaseAllHeld();
    // Puts the database in sequential-load mode for the rest of the
    // computation (the walk loads a project's nodes in nearly ascending
    // object-ID order, so rows are read in windows, not one by one).
    void ReadSequentially(HDatabase* database);
    void EndSequentialReads();
    // The lists a stored task or theme is walked through.
    enum : int32_t { kStoredDocuments = 0, kStoredTasks = 1, kStoredThemes = 2, kStoredLists = 3 };
    // A theme the walk visits: the loaded node, or (node null) one known
    // from its stored record not to match, with the IDs of its lists (0
    // none).
    struct ThemeVisit {
        HObject* node;
        HDatabase* database;
        uint32_t oid;
        uint32_t lists[kStoredLists];
    };

    // The members of a node's relation in walk order (forward: list order,
    // or from the tail when `fromTail`). Each member is fetched through the
    // database when visited.
    template <class F>
    bool WalkRelation(HObject* node, const char* name, bool fromTail, F visit);
    // The same, where a member of storedKind (kTheme, kTask, kDocument; 0
    // none) may be passed over by its load (PassOverStored) and is then
    // visited by visitStored(database, oid) instead; false from it stops the
    // walk.
    template <class F, class S>
    bool WalkRelation(HObject* node, const char* name, bool fromTail, F visit, int32_t storedKind,
                      S visitStored);
    // The list of a node's relation as the walk reads it (null: none).
    HObject* RelationListOf(HObject* node, const char* name);
    // A theme's list of that number and name.
    // The visit of a loaded theme (its lists read from the node).
    static ThemeVisit LoadedTheme(HObject* theme);
    HObject* ThemeList(const ThemeVisit& theme, int32_t list, const char* name);
    // The walk over a relation list (null: nothing), handed back after it.
    template <class F, class S>
    bool WalkRelationList(HObject* loaded, bool fromTail, F visit, int32_t storedKind,
                          S visitStored);
    // LoadDetachedNode of a member; one of storedKind is first judged from
    // its stored record where only its "Name" and its lists matter (not
    // seeking, no task status rule for tasks): one that does not match is
    // passed over (null, m_passedOver set to its ID) and never made.
    HObject* LoadMember(HDatabase* database, uint32_t oid, int32_t storedKind);
    // The judgement of a stored record, during its load: true to pass it
    // over (a task or theme also notes the lists the walk goes through).
    bool PassOverStored(uint32_t oid, const uint8_t* record, int32_t length);
    // Whether nothing went on the page or into the count since a step
    // began (going backward, the first pass only counts).
    bool NothingSince(bool backward, int32_t countBefore, size_t pageBefore) const;
    // Walks a theme's tasks or child themes in the walk's direction: walk
    // for a loaded child, visitStored for one known from its stored record;
    // a child that added nothing is dropped. False when the walk stopped.
    bool WalkChildList(HObject* list, bool backward, int32_t kind,
                       int32_t (HProjectCollection::*walk)(HObject*),
                       bool (HProjectCollection::*visitStored)(HDatabase*, uint32_t, bool));
    // A passed-over task, visited as WalkTask (backward: WalkTaskB) visits a
    // task that does not match; false when the walk stops.
    bool VisitStoredTask(HDatabase* database, uint32_t oid, bool backward);
    // A passed-over theme, visited as WalkTheme (WalkThemeB) visits a theme
    // that does not match; false when the walk stops.
    bool VisitStoredTheme(HDatabase* database, uint32_t oid, bool backward);
    int32_t WalkTheme(const ThemeVisit& theme);
    int32_t WalkThemeB(const ThemeVisit& theme);
    // The documents of a list (WalkDocuments, WalkDocumentsB).
    int32_t WalkDocumentList(HObject* list, bool backward);
    bool ChildFromTail(bool backward) const {
        return backward ? (m_reverse == 0) : (m_reverse == 1);
    }
    bool SeekingWithout(int32_t slot) const { return m_seeking && m_head[slot] == 0; }
    int32_t WalkProjectB(HObject* project);
    int32_t WalkThemeB(HObject* theme);
    int32_t WalkTaskB(HObject* task);
    int32_t WalkDocumentsB(HObject* node);
    bool MemberEntryTasks(HObject* project, HObject*& relation);
    void RunPasses(bool member);

    int32_t m_head[4] = {0, 0, 0, 0};
    int32_t m_prevPath[4] = {0, 0, 0, 0};
    int32_t m_nextPath[4] = {0, 0, 0, 0};
    int32_t m_lastPath[4] = {0, 0, 0, 0};
    HProjectMapSearch m_projectSearch;
    HProjectListSearch m_themeSearch;
    HProjectListSearch m_taskSearch;
    HProjectListSearch m_docSearch;
    int32_t m_rows = 0;
    int32_t m_pass = 0;
    int32_t m_count = 0;
    int32_t m_reverse = 0;
    bool m_seeking = false;
    int32_t m_uid = 0;
    int32_t m_kindMask = kProject | kTheme | kTask | kDocument;
    int32_t m_projectStatus = 0;
    int32_t m_taskStatus = 0;
    int32_t m_memberProject = 0;
    HDate m_searchSetDate;
    HDate m_searchEndDate;
    std::vector<Entry> m_page;
    HIDSet m_pageIDs;
    // Themes entered in the current pass: a theme met twice (stored parent
    // links that lead back into themselves) is not walked again.
    std::unordered_set<uint32_t> m_themesEntered;
    // Objects the current computation loaded from the file.
    HIDSet m_loadedHere;
    // Objects decoded for the walk outside the cache, still looked at.
    std::vector<HPersist*> m_held;
    // The record PassOverStored reads, the kind it judges, the member it
    // passed over last and that member's lists.
    std::unique_ptr<HStoredRecord> m_stored;
    int32_t m_storedKind = 0;
    // The kinds (kTheme, kTask, kDocument) whose stored classes are
    // registered.
    int32_t m_storedClasses = 0;
    uint32_t m_passedOver = 0;
    uint32_t m_storedLists[kStoredLists] = {};
    // Databases the current computation reads in sequential-load mode, each
    // with its scope (ended by EndSequentialReads).
    std::vector<std::pair<HDatabase*, std::unique_ptr<HSequentialLoads>>> m_sequentialReads;
    size_t m_cursor = 0;
    bool m_fetched = false;
    // Fixed for one computation: the login user and whether private
    // projects are on.
    uint32_t m_loginUserID = 0;
    bool m_privateEnabled = false;
    int32_t m_depth = 0;
};

// Registers the process-wide collection's maker and the hook that drops it
// when the system object closes (done at start-up; tests call it again
// after resetting the hooks).
void RegisterProjectSearchHooks();

#endif  // QORINOBJECT_PROJECT_HPROJECTSEARCH_H_
