#ifndef ODB_HBTREEMAP_H_
#define ODB_HBTREEMAP_H_

// The persistent B-tree: HBTreeMap<T>, a keyed multimap of stored objects,
// and HBTreeNode<T>, its nodes. The map and every node are stored objects of
// one database; the database's object cache owns them (and the members), so
// neither the map nor a node deletes another object when destroyed.
//
// T is the item type: an HCollectionItem (object ID, loaded object) with a
// public field `key`. A concrete node class supplies the stored class name
// and the key operations (FillParentItem, LowerParentKey, CompareKey, and
// CompareItems where the item order is cheaper than a value compare); a
// concrete map class supplies the stored class name and
// IsValidKey, CompareKey, SetItemKey and CreateNode.
//
// Shape: entries live in the leaves (level 0); an inner node holds one
// separator per child, keyed by the smallest key below it. A node holds at
// most 100 items; a full node is split into halves of 50 by its parent when
// an insertion needs room in it, and the map adds a level on top when the
// root must split. Removal never merges: only empty nodes go (never the
// root). Entries with equal keys stand in insertion order.
//
// Search: beside its item list (the stored order), every node keeps an index
// of its items in list order (an order hint, the item, its list position)
// and finds a key or an item's place by bisection over it, with the node's
// own CompareKey / CompareItems where the hints do not decide. The index is
// memory only: it is built from the list when first needed and kept in step
// with every change the node makes; a caller that takes the list through
// GetItems() marks it for rebuilding. Every answer is the one a scan of the
// list from its tail (or head) gives; where that cannot be promised (32-bit
// keys spread so widely that their wrapped order is no longer an order) the
// node scans its list as before. A search for one entry (key and object ID)
// among many of its key passes every child that holds entries of that key
// only and whose entries' object IDs (their bounds, kept in memory like the
// index) cannot include the one sought.
//
// Walks: each node has one cursor and one current child, so a map has one
// walk at a time. Every change of the map's entries ends a walk under way
// (cursors cleared, HIterator iteration ended), since a split or a removal
// would otherwise leave a cursor on a list node that no longer exists.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HCollectionItem.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseException.h"
#include "odb/HMap.h"
#include "odb/HPersist.h"

namespace hbtree {

// Most items of one node.
constexpr int32_t kMaxItems = 100;
// A full node keeps its first kSplitAt items and gives the rest to its new
// sibling.
constexpr int32_t kSplitAt = 50;
// Deepest level a stored node may claim. A tree gains a level only when its
// root of 100 items splits, so level n needs more than 50^n entries; 32 is
// far beyond any real tree and bounds every recursion over stored child
// links (a child must sit exactly one level below its parent, so corrupt
// links can neither loop nor nest deeper than this).
constexpr int32_t kMaxLevel = 32;

// What a node's order hints tell (HBTreeNode<T>::GetHintKind):
// no hints: every step of a search calls CompareKey / CompareItems;
constexpr int32_t kNoHints = 0;
// prefix hints: items whose hints differ order as their hints do (unsigned);
// equal hints decide nothing;
constexpr int32_t kPrefixHints = 1;
// 32-bit hints: the hint is the whole key and keys order by their wrapped
// difference read as signed (HDWordKeyDifference). That order holds only
// among keys less than 2^31 apart; a node whose keys (with the one sought)
// are spread wider searches by scanning its list.
constexpr int32_t kWrappedHints = 2;
// The order of two 32-bit hints a and b: their wrapped difference.
inline int32_t WrappedDifference(uint64_t a, uint64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a - b));
}
// text hints: items order as strcmp orders their texts (ItemText, KeyText).
// The node takes the bytes its items share at their start (all of them do,
// being in order between the first and the last) as known, and hints by
// the 8 bytes after them.
constexpr int32_t kTextHints = 3;

// Text hints: the number of bytes a and b share at their start (at most
// limit, never past a NUL); the order of a's first lead bytes against b's
// (b has no NUL among them), as strncmp gives it; the 8 bytes of text after
// its first lead bytes (up to its NUL), big-endian, zero-filled.
int32_t SharedLead(const char* a, const char* b, int32_t limit);
int32_t CompareLead(const char* text, const char* shared, int32_t lead);
uint64_t TextHint(const char* text, int32_t lead);

// The allocator of a node's index arrays. Every index reserves kMaxItems
// entries, and new nodes come by the thousand when a big tree fills: arrays
// of that length come from a slab of their size (no heap search, no page
// fault per node; a freed one is reused by the next node), any other length
// from the heap. One slab per array size, shared by every node class.
template <size_t kBytes>
constinit inline HPoolSlab g_indexSlab{kBytes};

template <class E>
struct IndexAllocator {
    using value_type = E;

    IndexAllocator() = default;
    template <class U>
    explicit IndexAllocator(const IndexAllocator<U>& /*other*/) {}

    E* allocate(size_t n) {
        if (n == static_cast<size_t>(kMaxItems)) return static_cast<E*>(s_slab.Allocate());
        return std::allocator<E>().allocate(n);
    }
    void deallocate(E* p, size_t n) {
        if (n == static_cast<size_t>(kMaxItems)) {
            s_slab.Free(p);
        } else {
            std::allocator<E>().deallocate(p, n);
        }
    }
    friend bool operator==(const IndexAllocator&, const IndexAllocator&) { return true; }

    static constexpr size_t kArrayBytes = sizeof(E) * static_cast<size_t>(kMaxItems);
    static inline HPoolSlab& s_slab = g_indexSlab<kArrayBytes>;
};

// True: every node searches by scanning its list from the end, as the index
// would answer, and walks every child among entries of one key, as the
// object-ID bounds would answer. For tests that compare both ways; off
// unless set.
void SetListScans(bool on);
// The setting itself, read inline on every search step; set it through
// SetListScans only.
extern bool g_listScans;
inline bool GetListScans() { return g_listScans; }

// False: every insertion searches down from the root, never taking the
// append path (HBTreeNode<T>::Append). For tests that compare both ways; on
// unless cleared.
void SetAppendPath(bool on);
extern bool g_appendPath;
inline bool GetAppendPath() { return g_appendPath; }

// False: a node takes its older steps where a leaner one gives the same
// answers and stored bytes: it asks its compare anew each time a search or
// its upkeep needs the order of an entry (the two searches of a key's run,
// the separator an insertion's search has just placed) and finds the index
// entry of a removed list item by scanning from the start. On, each such
// order is asked once per search and the entry is looked for where the
// search found it first. For tests that compare both ways; on unless
// cleared.
void SetLeanSteps(bool on);
extern bool g_leanSteps;
inline bool GetLeanSteps() { return g_leanSteps; }

// Leaves that walks pass and keep loaded (HBTreeBase::SetKeepsPassedLeaves)
// hold, over every tree of the process, at most this many bytes of stored
// records; past it such walks unload the leaves they pass, as every other
// walk with CanDeactivate does. A loaded leaf takes about seven times its
// record (an entry of some 20 stored bytes is an item, a list cell, a key
// text and an index place): 2 MiB of records come to some 14 MB, which
// holds every leaf of an index of about 100,000 entries.
constexpr int64_t kPassedLeafBytes = 2 * 1024 * 1024;
// Counts bytes towards the bound: true when they fit (and are counted).
bool TakePassedLeafBytes(int64_t bytes);
// Gives counted bytes back.
void GivePassedLeafBytes(int64_t bytes);
// For tests: the bound in place of kPassedLeafBytes (negative: that one).
void SetPassedLeafBound(int64_t bytes);

// The object of an item, loaded through database when needed. A pointer the
// item already holds is checked against the database's cache, so that a
// member that was unloaded or removed meanwhile (by code outside the map)
// is fetched again, or answered as null, instead of being used after it
// was freed. The item holds one reference to the object it keeps.
HPersist* FetchItemObject(HCollectionItem* item, HDatabase* database);

// The first of 0..n-1 where pred holds (n when none), pred false up to some
// index and true from there on: the bisection every node search makes.
// Code that must position exactly as a node does (reading a stored leaf
// in its place) bisects with this, so that it tries the same indexes.
template <class Pred>
int32_t FirstWhere(int32_t n, Pred pred) {
    int32_t low = 0;
    int32_t high = n;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (pred(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

}  // namespace hbtree

struct HDate;
class HVector;

// HCalendar (interface number 8): the keyed-map interface followed by the
// calendar operations. The map-interface part of every B-tree map is one;
// the schedule's calendar maps give these operations their meaning (and may
// refine their argument types), every other map answers 0.
class HCalendar : public HMap {
public:
    virtual int32_t AddEvent(HVector* /*args*/, HObject* /*event*/) { return 0; }
    virtual int32_t MoveEvent(const HDate& /*date*/, uint32_t /*oid*/, HVector* /*args*/) {
        return 0;
    }
    virtual int32_t HasConflict(HVector* /*args*/, HObject* /*event*/) { return 0; }
    virtual int32_t EndRepeat(const HDate& /*date*/, uint32_t /*oid*/, const HDate& /*end*/) {
        return 0;
    }
    virtual int32_t AddException(const HDate& /*date*/, uint32_t /*oid*/,
                                 const HDate& /*exception*/) {
        return 0;
    }
    virtual int32_t PurgeBefore(const HDate& /*date*/) { return 0; }
    virtual int32_t LinkEvent(HVector* /*args*/, HObject* /*event*/) { return 0; }
    virtual int32_t CopyExceptions(const HValue& /*date*/, uint32_t /*oid*/, const HDate& /*from*/,
                                   const HDate& /*to*/, HVector* /*values*/) {
        return 0;
    }
    virtual int32_t PruneExceptions(const HValue& /*date*/, uint32_t /*oid*/) { return 0; }

protected:
    ~HCalendar() = default;
};

// The walking flags of one B-tree, read by its nodes: the tree state that a
// map (HBTreeMap<T>) or a record hosting a tree (HBTreeObject<T, Base>)
// carries. In-memory settings only; never stored.
class HBTreeBase {
public:
    int32_t GetReverse() const { return m_reverse; }
    void SetReverse(int32_t reverse) { m_reverse = reverse; }
    int32_t GetCanDeactivate() const { return m_canDeactivate; }
    void SetCanDeactivate(int32_t value) { m_canDeactivate = value; }
    int32_t GetEmptyKeyFlag() const { return m_emptyKey; }
    void SetEmptyKeyFlag(int32_t value) { m_emptyKey = value; }
    // Set: a walk with CanDeactivate keeps the unchanged leaves it passes
    // loaded, within hbtree::kPassedLeafBytes, instead of unloading them; a
    // walk that runs again over the same keys (a paged search, page after
    // page) then finds them in memory instead of reading and decoding each
    // again. Inner nodes, and leaves past the bound, are unloaded as
    // always. Cleared by default; never stored.
    bool GetKeepsPassedLeaves() const { return m_keepsPassedLeaves; }
    void SetKeepsPassedLeaves(bool keep) { m_keepsPassedLeaves = keep; }

protected:
    ~HBTreeBase() = default;

    // Walking direction: 1 from the last entry to the first.
    int32_t m_reverse = 1;
    // Passed nodes may be unloaded during walks.
    int32_t m_canDeactivate = 0;
    // An empty key positions at the first entry of the walk.
    int32_t m_emptyKey = 1;
    bool m_keepsPassedLeaves = false;
};

template <class T>
class HBTreeMap;

template <class T>
class HBTreeNode : public HPersist {
public:
    using Map = HBTreeMap<T>;

    explicit HBTreeNode(HDatabase* database) : HPersist(database) {}
    // Frees the items, not the objects they hold. A node dropped by a
    // reload after its commit leaves its object-ID bounds, when known, with
    // the database for its next load.
    ~HBTreeNode() override;

    // Removes the whole subtree from the database: children with their own
    // Remove, every leaf entry's object handed to the map's OnRemove; then
    // the node itself (deleted).
    int32_t Remove() override;
    // Stored and unmodified, no item holding a loaded object, not pinned.
    int32_t IsStored() override;
    int32_t Unload() override;
    // Stored record (after the object header), little-endian:
    //   int32 item count n (0..100)
    //   n items in key order, each in T's stored form
    //   int32 level (0 = leaf, at most hbtree::kMaxLevel)
    // A negative count, one above 100 or one that the remaining bytes cannot
    // hold raises HToolsException 3, as a read past the record does; a
    // level out of range raises HDatabaseException (invalidFile).
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // The item at the leaf cursor of the current path, moving that cursor one
    // step in the map's walking direction (StepForward) or against it
    // (StepBackward). *leaf (when given) receives the leaf. A cursor at no
    // position raises HInvalidArgumentException.
    virtual T* StepForward(HBTreeNode** leaf = nullptr);
    virtual T* StepBackward(HBTreeNode** leaf = nullptr);
    virtual T* Step(int32_t backwards, HBTreeNode** leaf = nullptr);
    // Removes the entry with that key and object ID from the subtree; *object
    // receives its object (null when it does not load). True when found.
    virtual bool RemoveItem(const HValue& key, uint32_t oid, HPersist** object);
    virtual void DeleteItem(T* item, HPosition position, HPersist** object);
    // Seam: range-keyed nodes of the schedule's maps implement these.
    virtual int32_t RemoveInRange(const HValue& /*low*/, const HValue& /*high*/, uint32_t /*oid*/) {
        return 0;
    }
    virtual int32_t FindInRange(const HValue& /*low*/, const HValue& /*high*/) { return 0; }
    // The parent item takes this node's object ID, this node as its object
    // and the key of this node's first item (which must exist).
    virtual void FillParentItem(T* parent) = 0;
    // When item's key orders before parent's key, parent takes it and this
    // node (the parent's node) is marked modified.
    virtual void LowerParentKey(T* parent, T* item) = 0;
    // Negative / 0 / positive as item's key orders before / equal / after key.
    virtual int32_t CompareKey(T* /*item*/, const HValue& /*key*/) { return 0; }
    // The same order between two items' keys. By default b's key is turned
    // into a value (HBTreeItemKey of the item type) and compared with
    // CompareKey; node classes override it with a direct comparison.
    virtual int32_t CompareItems(T* a, T* b);

    // Positions the cursors of this node and its path at the first entry, in
    // the walking direction, whose key is not before key; among entries of
    // that key at the one with object ID oid (oid != 0), else the first of
    // them. With the map's empty-key flag an empty key means the first entry
    // of the walk. False (cursor at no position) when there is none.
    bool FindKey(const HValue& key, uint32_t oid);
    // FindKey answered as 1 (positioned) or 0.
    int32_t Seek(const HValue& key, uint32_t oid) { return FindKey(key, oid) ? 1 : 0; }

    // --- The address book's name for the seek ---------------------------
    // The address indexes (HAddressItem) call the same positioning Find.
    int32_t Find(const HValue& key, uint32_t oid) { return Seek(key, oid); }
    // ---------------------------------------------------------------------
    // The child of a separator, loaded when needed (HToolsException 1 when it
    // cannot be loaded; HDatabaseException when the stored link is not a node
    // one level below this one).
    HBTreeNode* GetChild(T* separator);
    // 0 placed (the node takes the item), 1 not placed here (the item orders
    // before every item and prepending is not allowed), 2 full.
    int32_t Insert(T* item, int32_t mayPrepend);
    int32_t InsertIntoChild(T* item, int32_t mayPrepend);
    // Insert(item, 1) on a root, for an item that orders after the last
    // entry (a new record number, a time stamp of now): where the search of
    // every node on the way would pick its last child (a node searching by
    // an order, see FirstWhereOrEnd) and the last leaf has room, the item is
    // placed there with one compare per node, every node and index entry
    // changed as the search would change them; true. Otherwise false, and
    // nothing was changed that Insert would not change the same way.
    bool Append(T* item);
    // True when key orders after every entry below this node as FindItem's
    // search sees it, so that FindItem finds nothing: at every node on the
    // way down the last children, the search (by an order: 32-bit or text
    // hints) would stop after the last entry. False when that is not sure.
    bool OrdersAfterAll(const HValue& key);
    // Moves the items from the 51st on to a new sibling of the same class.
    HBTreeNode* Split();
    // The entry with key (and object ID oid unless anyOID); of several, the
    // one inserted last. *leaf (when given) receives its leaf.
    T* FindItem(const HValue& key, uint32_t oid, HBTreeNode** leaf, int32_t anyOID);
    // Moves the path on to the next valid leaf position; false when the
    // cursor ran out. Passed children are unloaded when the map's
    // CanDeactivate is set and they allow it.
    bool SeekItem(int32_t backwards);
    // The item at the leaf cursor of the current path.
    T* GetCurrent();
    // guess: the separator's index entry when known (checked before use).
    bool RemoveFromChild(T* separator, HPosition position, const HValue& key, uint32_t oid,
                         HPersist** object, int32_t guess = -1);

    Map* GetMap() const { return m_map; }
    // The map is also the tree state the node walks by.
    void SetMap(Map* map) {
        m_map = map;
        m_tree = map;
    }
    HBTreeBase* GetTree() const { return m_tree; }
    // For a tree hosted outside a map: flags only, no map hooks.
    void SetTree(HBTreeBase* tree) {
        m_map = nullptr;
        m_tree = tree;
    }
    int32_t GetLevel() const { return m_level; }
    void SetLevel(int32_t level) { m_level = level; }
    // The item list, to read or change; the node rebuilds its index from it
    // when next searched.
    HPersistItems<T>& GetItems() {
        m_indexStale = true;
        m_oidsKnown = false;
        return m_items;
    }
    int32_t GetItemCount() const { return m_items.GetCount(); }
    // The item list to read only; leaves the index as it is.
    const HPtrList& GetItemList() const { return m_items.GetList(); }
    // The first item in list order, or null; leaves the index as it is.
    T* GetHeadItem() const {
        HPosition head = m_items.GetHeadPosition();
        return head == nullptr ? nullptr : m_items.GetAt(head);
    }
    HPosition GetCursor() const { return m_cursor; }
    void SetCursor(HPosition cursor) { m_cursor = cursor; }
    HBTreeNode* GetCurrentChild() const { return m_current; }
    void SetCurrentChild(HBTreeNode* child) { m_current = child; }
    // Clears the cursor and current child of this node and of the current
    // path below it.
    void ClearPath();

    // A pinned node is never unloaded. A holder of items of a leaf (a row
    // set's collected page) pins the leaf so that a walk with CanDeactivate
    // cannot free them underneath it.
    void AddPin() { ++m_pins; }
    void ReleasePin() {
        if (m_pins > 0) --m_pins;
    }

    // --- Stored leaves ---------------------------------------------------
    // A walk that tests each entry's object once and keeps nothing (a
    // search's count) reads the leaves it passes that are not in memory
    // straight from their stored records, without making their nodes.
    //
    // SeekItem, except where the path below this node would enter a leaf
    // whose separator holds no object and which the database has neither
    // loaded nor kept: that leaf's object IDs are put in *oids, in the order
    // a walk in that direction meets them, *stored becomes true and the
    // path moves on past the leaf, which stays unloaded. A leaf whose record
    // ReadStoredLeaf does not answer is loaded as SeekItem loads it (and
    // fails as it does there).
    bool SeekItemOrStoredLeaf(int32_t backwards, std::vector<uint32_t>* oids, bool* stored);
    // The object IDs of the entries of a leaf of this node's class, in list
    // order, read from its stored record (length bytes, read for oid):
    // false where the load and Read would refuse the record, where it is of
    // another class, or where it is not a leaf (the load then meets what it
    // meets).
    bool ReadStoredLeaf(uint32_t oid, const uint8_t* record, int32_t length,
                        std::vector<uint32_t>* oids);

private:
    // SeekItem's walk; with oids, SeekItemOrStoredLeaf's.
    bool SeekPath(int32_t backwards, std::vector<uint32_t>* oids, bool* stored);
    // The leaf below separator (of a node of level 1) read by
    // ReadStoredLeaf through a detached load; false where it is in memory
    // or kept, or its record is not answered.
    bool ReadStoredChild(T* separator, std::vector<uint32_t>* oids);
    // The smallest stored item, as Read counts it.
    static int32_t MinStoredItemSize();
    // ---------------------------------------------------------------------

protected:
    // Walking flags of the owning tree; a node reached without its tree
    // walks by the initial settings.
    int32_t IsReverse() const;
    int32_t CanDeactivate() const;
    int32_t UsesEmptyKey() const;
    // A walk passing this child leaf keeps it loaded
    // (HBTreeBase::GetKeepsPassedLeaves): true when the tree asks it, the
    // leaf could be unloaded, and its record fits the bound (counted once).
    bool StaysAfterPass(HBTreeNode* child) const;

    T* NewBlankItem();
    HBTreeNode* CreateSibling(int32_t level);
    // Takes the item at position out of the list (and the index); the item
    // is not freed. guess: its index entry when known (checked before use),
    // else m_eraseGuess.
    void RemoveListItem(HPosition position, int32_t guess = -1);
    // For a node kept across a reload (KeepForReload of a node class whose
    // items are read back exactly as they are held): forgets the map, the
    // walk, the pins and every loaded object of its items, all of which the
    // reload drops, and keeps its items, their index and its object-ID
    // bounds, which stay true of its stored record. The node is then what a
    // load of the record makes, until its loader sets the map again.
    void ForgetLoadedLinks();

    // Order hints of the index. A node class whose order allows it answers
    // hbtree::kPrefixHints, kWrappedHints (giving each item and key its hint)
    // or kTextHints (giving their texts); see those constants. The default,
    // kNoHints, makes every search step a CompareKey / CompareItems call, so
    // any order works as long as it is an order. The stock node classes
    // answer hints for their own class only: a subclass with another order
    // searches by its compare unless it answers hints of its own.
    virtual int32_t GetHintKind() { return hbtree::kNoHints; }
    virtual uint64_t ItemHint(T* /*item*/) { return 0; }
    virtual uint64_t KeyHint(const HValue& /*key*/) { return 0; }
    // For text hints: the text an item or a key orders by (null as "").
    virtual const char* ItemText(T* /*item*/) { return nullptr; }
    virtual const char* KeyText(const HValue& /*key*/) { return nullptr; }
    // True when the node's compare orders item against the items of any
    // node built by the tree as an order does (whatever else it does among
    // other keys): the search placing item may then try the last index
    // first, as with hints that are the order (see FirstWhereOrEnd). A key
    // added after all others (a time stamp of now) is placed in one
    // compare per node instead of a bisection.
    virtual bool PlacesInOrder(T* /*item*/) { return false; }

private:
    // One item of the index, in list order (its hint is in m_hints).
    struct IndexEntry {
        T* item;
        HPosition position;
        // Inner nodes: bounds of the object IDs below the item's child, as
        // the child last told them; unknown while they are the whole range
        // (which excludes nothing, so a child told it is simply asked
        // again). Entries enter a subtree only through its parent's
        // InsertIntoChild, which widens them by the object ID it adds
        // (removals and splits leave them wider than needed), so known
        // bounds stay true.
        uint32_t oidLow = 0;
        uint32_t oidHigh = UINT32_MAX;

        bool BoundsKnown() const { return oidLow != 0 || oidHigh != UINT32_MAX; }
        void ForgetBounds() {
            oidLow = 0;
            oidHigh = UINT32_MAX;
        }
    };
    // How a search of this node goes: by the index (with the hint of what is
    // sought) or by the list.
    struct Probe {
        bool indexed;
        uint64_t hint;
        // Text hints: -1 / 1 when the text sought orders before / after the
        // bytes all items share, so before / after every item; else 0.
        int32_t side = 0;
    };

    void EnsureIndex();
    // An empty index with the given hint kind (the lead left to the caller).
    void ClearIndex(int32_t hintKind);
    // For a sibling taking over part of other's index: an empty index in
    // step, with other's hint kind and lead; AppendIndexEntry then adds the
    // entries in list order.
    void BeginIndexLike(const HBTreeNode& other);
    void AppendIndexEntry(const IndexEntry& entry, HPosition position, uint64_t hint);
    Probe ProbeKey(const HValue& key);
    Probe ProbeItem(T* item);
    bool HintsHoldFor(uint64_t hint) const;
    // The index is in step with the list and may be used.
    bool IndexUsable(const Probe& probe) const { return probe.indexed && !m_indexStale; }
    // The index holds every item in the list's order, for walks that may
    // take it instead of the list (sizing and writing the node).
    bool IndexHoldsList() const;
    // Negative / 0 / positive: the item at index i against key (CompareKey),
    // item against the one at i (CompareItems(item, e[i])), the one at i
    // against item (CompareItems(e[i], item)).
    int32_t OrderAtKey(int32_t i, const HValue& key, const Probe& probe);
    int32_t OrderOfItem(T* item, int32_t i, const Probe& probe);
    int32_t OrderAtItem(int32_t i, T* item, const Probe& probe);
    // The first index in [0, n) at which pred holds (n when none), for a
    // predicate that holds from some index on.
    template <class Pred>
    int32_t FirstWhere(Pred pred) const;
    // FirstWhere for a search that most often ends after the last index (an
    // item added in key order, as time stamps and numbers are): where the
    // hints are the order (32-bit and text hints), the last index is tried
    // first; any other node bisects, so that a compare that is no order
    // places items where FirstWhere's searches look for them. inOrder: the
    // predicate is known to hold from some index on (PlacesInOrder).
    template <class Pred>
    int32_t FirstWhereOrEnd(Pred pred, bool inOrder = false) const;
    // The item at position (index i when the index is in step there) with
    // position moved one step back / on, as HPtrList::GetPrev / GetNext.
    T* TakePrev(HPosition& position, int32_t i);
    T* TakeNext(HPosition& position, int32_t i);
    // A walk from the tail over the items of one key: how many it has met,
    // and once kProbes were met, the index where their run starts (-1 while
    // unknown).
    struct KeyRun {
        static constexpr int32_t kProbes = 4;
        int32_t seen = 0;
        int32_t first = -1;
    };
    // The order of the item at index i against key, for a walk from the tail
    // that stops at the first item before key: OrderAtKey (CompareKey when
    // the index is not in step), but inside a long run of key found by the
    // index's search, without comparing. Items before i keep their index and
    // key while the walk goes on (a removal below frees at most the item at
    // i).
    int32_t WalkOrder(int32_t i, T* item, const HValue& key, const Probe& probe, KeyRun& run);
    // The position of index i, or null for -1 / n.
    HPosition PositionAt(int32_t i) const {
        return i < 0 || i >= static_cast<int32_t>(m_index.size()) ? nullptr : m_index[i].position;
    }
    // Asks the processor to fetch the list node of index i (when there is
    // one) before it is read; changes nothing.
    void PrefetchPosition(int32_t i) const {
        if (i < static_cast<int32_t>(m_index.size())) __builtin_prefetch(m_index[i].position);
    }
    // Asks the processor for every cache line of the hints at once: a
    // bisection then waits for memory about once instead of at each of its
    // steps (the hints of a leaf are seldom in cache). Changes nothing.
    // (These helpers are inlined by force: out of line, the compiler takes a
    // function that only prefetches for one without effect and drops its
    // calls.)
    __attribute__((always_inline)) void PrefetchHints() const {
        PrefetchLines(m_hints.data(), sizeof(uint64_t) * m_hints.size());
    }
    // The same for the entries, which an insertion reads where its
    // bisection ends (the separator to follow, the list position to insert
    // after) and moves from there on.
    __attribute__((always_inline)) void PrefetchEntries() const {
        PrefetchLines(m_index.data(), sizeof(IndexEntry) * m_index.size());
    }
    // Inner nodes: asks for the separator of index i, and for its child and
    // that child's hints where they were when an insertion last entered
    // them (m_childLines), so that the three arrive together instead of one
    // after the other.
    __attribute__((always_inline)) void PrefetchChild(int32_t i) const {
        __builtin_prefetch(m_index[i].item);
        if (i >= static_cast<int32_t>(m_childLines.size())) return;
        const ChildLines& lines = m_childLines[i];
        if (lines.node == nullptr) return;
        PrefetchLines(lines.node, sizeof(HBTreeNode));
        PrefetchLines(lines.hints, sizeof(uint64_t) * hbtree::kMaxItems);
    }
    __attribute__((always_inline)) static void PrefetchLines(const void* start, size_t bytes) {
        constexpr uintptr_t kLine = 64;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
        for (uintptr_t line = begin & ~(kLine - 1); line < begin + bytes; line += kLine) {
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
    }
    // Keeps where the child of index i and its hints are now.
    void NoteChildLines(int32_t i, const HBTreeNode* child) {
        if (m_childLines.size() != m_index.size()) m_childLines.resize(m_index.size());
        m_childLines[i] = {child, child->m_hints.data()};
    }
    // How many list nodes ahead a split fetches those it moves.
    static constexpr int32_t kSplitLookahead = 8;
    // Index upkeep after a change of the list; each checks that the index
    // still matches the list there and marks it stale when not. A refresh
    // keeps the entry's object-ID bounds, widened by added's object ID when
    // the child took that item.
    void IndexInsert(int32_t i, T* item, HPosition position);
    void IndexErase(int32_t i, HPosition position);
    void IndexRefresh(int32_t i, HPosition position, const T* added = nullptr);
    // The refresh of a separator whose key stayed: its child took added.
    void IndexWiden(int32_t i, HPosition position, const T* added);
    int32_t IndexOf(HPosition position, int32_t guess) const;
    // IndexOf for upkeep: -1 (the index marked stale where it no longer
    // matches the list) when there is no entry to keep up.
    int32_t LiveIndexOf(HPosition position, int32_t guess);
    // Bounds that take in added's object ID; widening the whole range
    // leaves it whole (unknown).
    static void WidenBounds(IndexEntry& entry, const T* added) {
        entry.oidLow = std::min(entry.oidLow, added->oid);
        entry.oidHigh = std::max(entry.oidHigh, added->oid);
    }
    void CountQuadrant(uint64_t hint, int32_t delta);
    // The hint of an item as the index keeps it.
    uint64_t HintOf(T* item);
    // Text hints: the probe of a text; KeepLead narrows the shared bytes
    // when text (about to enter the index) lacks them.
    Probe ProbeText(const char* text);
    void KeepLead(const char* text);
    // False when no entry below this node has object ID oid: the bounds of
    // the subtree's object IDs, learnt when first asked (loading the
    // subtree), say so. A search among many entries of one key asks the
    // children that hold entries of that key only (which it would walk
    // whole) and passes those that cannot hold the entry it seeks.
    bool MayHoldOID(uint32_t oid);
    void LearnOIDs();
    // MayHoldOID of the child at index i, answered from the index entry's
    // bounds when they exclude oid (the child is then not loaded), else by
    // the child (whose bounds the entry then keeps).
    bool ChildMayHoldOID(int32_t i, uint32_t oid);
    // ChildMayHoldOID for a child that may hold entries of other keys too,
    // whose bounds are learnt only when that loads nothing more than the
    // child: known to the index entry or the child, or the child is a leaf.
    // Unknown bounds answer true.
    bool BoundaryChildMayHoldOID(int32_t i, uint32_t oid);
    // The entry of position (index i when in step) learns the bounds of its
    // child leaf from the leaf's items.
    void KeepLeafBounds(int32_t i, HPosition position, HBTreeNode* leaf);
    // The items of key stand at [*first, *last] of the index (*last < 0:
    // none is after or of key). Nodes full of one key answer from their
    // ends.
    void FindKeyRun(const HValue& key, const Probe& probe, int32_t* first, int32_t* last);
    // RemoveItem through the index: the items of key are found by two
    // searches, a leaf picks the entry among them by its object ID, an inner
    // node passes the children of key only whose bounds exclude oid.
    bool RemoveIndexed(const HValue& key, uint32_t oid, HPersist** object, const Probe& probe);
    // RemoveItem walking the list from the tail.
    bool RemoveByWalk(const HValue& key, uint32_t oid, HPersist** object, const Probe& probe);

    std::vector<IndexEntry, hbtree::IndexAllocator<IndexEntry>> m_index;
    // The order hint of each index entry, apart from the entries so that a
    // bisection reads a few cache lines of hints only.
    std::vector<uint64_t, hbtree::IndexAllocator<uint64_t>> m_hints;
    // Inner nodes, by index entry (kept in step with the index while of its
    // length): where the entry's child and the child's hints were when an
    // insertion last entered it. Addresses only fetched ahead, never read
    // through, so one gone stale (the child unloaded, its index rebuilt)
    // fetches a line in vain and changes nothing.
    struct ChildLines {
        const void* node = nullptr;
        const void* hints = nullptr;
    };
    std::vector<ChildLines> m_childLines;
    bool m_indexStale = true;
    int32_t m_hintKind = hbtree::kNoHints;
    // Index items per quarter of the 32-bit key range (wrapped hints).
    int32_t m_quadrants[4] = {0, 0, 0, 0};
    // Bit q set: m_quadrants[q] > 0.
    uint32_t m_quadrantsUsed = 0;
    // Text hints: bytes every item's text starts with, and those bytes.
    int32_t m_lead = 0;
    std::string m_leadText;
    // Append: the order of the last index entry against item as the search
    // of this node sees it (OrderAtItem in an inner node, OrderOfItem
    // reversed in a leaf), when the search would take the last entry: then
    // true, else false. Builds a stale index, as the search does.
    bool OrdersLastNotAfter(T* item, int32_t* order);

    // The index of the leaf cursor's item, when known (checked against the
    // cursor before use).
    int32_t m_cursorIndex = -1;
    // Where the index entry of the item DeleteItem takes out may stand: set
    // by the search that found it, so that the upkeep need not scan for it
    // (checked against the position before use).
    int32_t m_eraseGuess = -1;
    // When known, every entry below this node has an object ID in
    // [m_oidLow, m_oidHigh]. Memory only; insertions widen the bounds,
    // removals leave them (still true, if wider than needed), a caller
    // taking the list through GetItems() makes them unknown. A node loaded
    // again after a commit and reload knows the bounds it had then (see
    // HDatabase::KeepOIDBounds).
    bool m_oidsKnown = false;
    uint32_t m_oidLow = 0;
    uint32_t m_oidHigh = 0;

    Map* m_map = nullptr;
    HBTreeBase* m_tree = nullptr;
    int32_t m_level = 0;
    HPersistItems<T> m_items;
    HPosition m_cursor = nullptr;
    HBTreeNode* m_current = nullptr;
    int32_t m_pins = 0;
    // The record bytes counted for this leaf while a walk keeps it loaded
    // past (hbtree::TakePassedLeafBytes); given back when it goes.
    int64_t m_passedBytes = 0;
};

template <class T>
class HBTreeMap : public HPersist, public HBTreeBase, public HCalendar, public HIterator {
public:
    using Node = HBTreeNode<T>;

    explicit HBTreeMap(HDatabase* database) : HPersist(database) {}
    // Releases nothing: the root, the nodes and the members belong to the
    // database's object cache.
    ~HBTreeMap() override = default;

    // 7: the map-interface part; anything else as HPersist answers it.
    void* QueryType(int32_t type) override;
    // "Count": the entry count in the shared result value.
    const HValue& GetValue(const char* name) override;
    // "Reverse", "CanIterate", "CanDeactivate": the flag := value's integer
    // is not 0. In-memory settings only; never stored.
    void SetValue(const char* name, const HValue& value) override;
    // "RowSet": GetRowSet().
    HObject* GetObject(const char* name) override;

    int32_t Remove() override;
    // Stored record (after the object header): int32 entry count, uint32
    // object ID of the root node (0 = none).
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // Seam: the map's paged view (HBTreeCollection<T>), supplied by the
    // concrete map classes that embed one; none here.
    virtual HObject* GetRowSet() { return nullptr; }
    // The item's object pointer, not loaded.
    virtual HObject* GetItemObject(T* item) { return item == nullptr ? nullptr : item->object; }
    // Enters a new (not yet stored) object under key; the map takes
    // ownership through OnAdd.
    int32_t Add(const HValue& key, HObject* object) override;
    // Removes the entry (key, oid); its object goes through OnRemove.
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override;
    // Removes every entry (through OnRemove) and every node; a map whose
    // root does not load is left empty (count and root 0).
    void RemoveAll() override;
    int32_t ContainsKey(const HValue& key) override;
    int32_t Contains(const HValue& key, uint32_t oid) override;
    // The row set prepared for key (Rows -1, Head = key), or null.
    HObject* Lookup(const HValue& key) override;
    // The loaded object of the entry (key, oid), or null.
    HObject* LookupItem(const HValue& key, uint32_t oid) override;
    int32_t ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override;
    // Starts an HIterator iteration (walks only while CanIterate is set).
    HIterator* GetIterator() override;
    // Enters an already stored object of this database without ownership.
    int32_t Link(const HValue& key, HObject* object) override;
    // Drops an entry without OnRemove; the member stays stored.
    int32_t Unlink(const HValue& key, HObject* object) override;
    int32_t HasNext() override;
    // During an HIterator iteration: the object of the next entry (loaded by
    // HasNext). Without one: HToolsException 1.
    HObject* GetNext() override;
    virtual int32_t HasPrevItem();
    virtual T* FindFirst(const HValue& key, Node** leaf = nullptr);
    virtual T* Find(const HValue& key, uint32_t oid, Node** leaf = nullptr);
    virtual bool IsValidKey(const HValue& /*key*/) { return true; }
    virtual int32_t CompareKey(T* /*item*/, const HValue& /*key*/) { return -1; }
    virtual void SetItemKey(T* item, const HValue& key) = 0;
    // False when there is no root (root OID 0) or it cannot be loaded.
    virtual bool LoadRoot();
    virtual bool OnAdd(HPersist* object, const HValue& key);
    // Removes the entry's object from the database; what a damaged entry
    // can name besides (the database's root and its named children, which
    // no map owns, or an object whose removal is under way: this map, one
    // of its nodes, an owner) is left alone.
    virtual bool OnRemove(HPersist* object);
    virtual bool OnChangeKey(T* item, const HValue& newKey);
    // A new node of the instance's stored node class, or null.
    virtual Node* CreateNode() = 0;

    Node* NewNode(int32_t level);
    T* NewItem();
    T* MakeItem(HPersist* object);
    // Places a new entry's item, making the root or a new level on top when
    // needed; 0 when placed.
    int32_t InsertItem(T* item);

    // Unloads a member the item holds (when the database allows it) and makes
    // the item forget it; 1 when unloaded. Walks that unload their members
    // go through this so that no item keeps a freed object.
    int32_t UnloadItemObject(T* item);

    int32_t GetCount() const { return m_count; }
    uint32_t GetRootOID() const { return m_rootOID; }
    Node* GetRoot() const { return m_root; }
    int32_t GetCanIterate() const { return m_canIterate; }
    void SetCanIterate(int32_t value) { m_canIterate = value; }
    int32_t IsIterating() const { return m_iterating; }
    // Grows with every change of the entries; a view that keeps items of the
    // tree (a row set's page) compares it to know its items are still there.
    uint32_t GetChangeCount() const { return m_changes; }

protected:
    // Ends any walk before the entries change (see the file comment); true
    // when the root is loaded (LoadRoot).
    bool EndWalks();
    // True when key orders after the last entry (HBTreeNode::OrdersAfterAll),
    // so FindFirst and Find answer null; false when that is not sure. For a
    // map of unique keys, most of whose new keys are the next number.
    bool KeyAfterLast(const HValue& key);
    // InsertItem for a caller that has just asked LoadRoot (rootLoaded is
    // its answer) and changed nothing that could drop the root since.
    int32_t PlaceItem(T* item, bool rootLoaded);
    // A recorded root that does not load is never replaced (PlaceItem
    // refuses it, HToolsException): an addition over one is refused here,
    // before its member is stored or counted, so that no later commit
    // stores an object the map does not hold or a count raised for it.
    void RefuseOverLostRoot();
    // The root when it was loaded before (checked against the cache), else
    // null: walks never load the root themselves.
    Node* LoadedRoot();
    // The object as a stored object of this database with an object ID, or
    // null.
    HPersist* AsMember(HObject* object, bool needOID);

    int32_t m_count = 0;
    uint32_t m_rootOID = 0;
    Node* m_root = nullptr;
    // The class of the last object LoadRoot took as the root: an object of
    // that class is a node without asking the class graph again.
    const std::type_info* m_rootClass = nullptr;
    int32_t m_canIterate = 0;
    int32_t m_iterating = 0;
    uint32_t m_changes = 0;
};

#include "odb/internal/HBTreeMapImpl.h"

#endif  // ODB_HBTREEMAP_H_
