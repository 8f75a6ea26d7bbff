#ifndef ODB_CIDTREE_H_
#define ODB_CIDTREE_H_

// CIDTree: the object-ID index of a block file. It maps object IDs to the
// data offsets of their records, hands out IDs in increasing order (never
// reused), and keeps the loaded object of every ID, so that it doubles as
// the block-file database's object cache. Pages live in blocks of the same
// CBlockFile (not owned). COIDTree deletes the objects it lets go of.
//
// Stored layout (little-endian):
//   index header, 20 bytes at the first block's data offset:
//     0  int32 0 (reserved)      4  int32 number of IDs
//     8  uint32 last ID          12 int32 data offset of the root page (0 = none)
//     16 int32 level of the root page (0 = leaf; 0 without root)
//   page, in a block of at least 4096 bytes:
//     0  int32 n (0 ... 511)     4  int32 0 (reserved)
//     8  n entries {uint32 key, int32 value}, keys ascending
//   A leaf maps an object ID to its record's data offset (0 = not written
//   yet); an inner page maps the first ID of a range to its child page.

#include <cstdint>
#include <functional>

#include "VESKTools/HDWordArray.h"

class CBlockFile;
class CIDTree;
class HPersist;

// A page of the index in memory.
class CIDTreePage {
public:
    static constexpr int32_t kMaxEntries = 511;
    // Bytes of a full page: count, reserved word and 511 entries.
    static constexpr int32_t kPageBytes = 8 + 8 * kMaxEntries;
    // Value of a removed entry.
    static constexpr int32_t kRemoved = -1;

    struct Entry {
        uint32_t key;
        int32_t value;
    };

    CIDTreePage(CIDTree* tree, int32_t level);
    CIDTreePage(const CIDTreePage&) = delete;
    CIDTreePage& operator=(const CIDTreePage&) = delete;
    // Deletes the child pages; a leaf passes its cached objects to the
    // tree's ReleaseObject.
    ~CIDTreePage();

    // The slot for id (keys compare unsigned), or -1. A leaf's caller still
    // compares the key.
    int32_t FindSlot(uint32_t id) const;
    // The child page of an inner slot, read from the file on first use.
    CIDTreePage* LoadChild(int32_t slot);
    // Reads the page stored at offset (HDatabaseException 6 when it is not
    // a well-formed page inside a used block).
    void Read(int32_t offset);
    // Writes changed child pages (allocating blocks for new ones), then
    // this page at offset.
    void Write(int32_t offset);
    // False when the rightmost path is full.
    bool Insert(HPersist* object, uint32_t id);
    bool Remove(uint32_t id);
    // Makes child (stored at offset) the first entry, key 1.
    void AddChild(CIDTreePage* child, int32_t offset);
    bool IsDirty() const;

    int32_t GetLevel() const { return m_level; }
    int32_t GetUsed() const { return m_used; }
    int32_t GetLive() const { return m_live; }
    const Entry& GetEntry(int32_t slot) const { return m_entries[slot]; }
    void* GetPointer(int32_t slot) const { return m_pointers[slot]; }
    void SetPointer(int32_t slot, void* pointer) { m_pointers[slot] = pointer; }
    void SetValue(int32_t slot, int32_t value) { m_entries[slot].value = value; }
    void MarkChanged() { m_changed = 1; }

private:
    void RemoveSlot(int32_t slot);

    CIDTree* m_tree;
    Entry m_entries[kMaxEntries];
    // Inner page: the child page once loaded; leaf: the cached object.
    void* m_pointers[kMaxEntries];
    int32_t m_level;
    int32_t m_used = 0;
    int32_t m_live = 0;
    int32_t m_changed = 0;
};

class CIDTree {
public:
    static constexpr int32_t kHeaderSize = 20;
    // 511^4 entries exceed the 2^32 IDs there are, so a root above level 3
    // can only come from a damaged file.
    static constexpr int32_t kMaxLevel = 3;

    // pageSize: bytes allocated for a page; at least a full page is taken.
    CIDTree(CBlockFile* blockFile, int32_t pageSize);
    CIDTree(const CIDTree&) = delete;
    CIDTree& operator=(const CIDTree&) = delete;
    virtual ~CIDTree();
    // Called for every cached object the index lets go of; does nothing here.
    virtual void ReleaseObject(HPersist* object);

    static int32_t GetHeaderSize() { return kHeaderSize; }
    // Reads the header at headerOffset and the root page.
    void Load(int32_t headerOffset);
    // Writes changed pages and the header; frees emptied pages.
    void Flush(int32_t headerOffset);
    bool IsDirty() const;
    // Adds an entry for the next ID (id 0) or for id, which must be above
    // the last ID (HFileException 1 otherwise); answers the last ID.
    uint32_t Insert(HPersist* object, uint32_t id);
    bool InsertWithID(uint32_t id);
    bool Remove(uint32_t id);
    // Record offset of id (and its cached object); -1 when not in the index.
    int32_t Find(uint32_t id, HPersist** object);
    bool SetPosition(uint32_t id, int32_t offset);
    // Sets the cached object only (no change of the file).
    bool SetObject(uint32_t id, HPersist* object);
    HPersist* GetObject(uint32_t id);
    // Last ID + 1, kept as the last ID; HFileException 1 when none is left.
    uint32_t NextID();
    bool SetLastID(uint32_t id);
    // Drops every page and cached object; the index is empty in memory.
    void Clear();
    // Calls visit(ID, record offset) for every entry, in ascending ID order,
    // until it answers false. Each stored page is read once, so the walk
    // takes time in proportion to the pages the file holds, whatever the
    // header claims. HDatabaseException 6 when the pages do not form an
    // index of distinct IDs: an ID 0, an ID not above the one before it, or
    // a page reached twice.
    void ForEachEntry(const std::function<bool(uint32_t id, int32_t offset)>& visit);

    CBlockFile* GetBlockFile() const { return m_blockFile; }
    uint32_t GetLastID() const { return m_lastID; }
    int32_t GetCount() const { return m_count; }
    int32_t GetRootOffset() const { return m_rootOffset; }
    CIDTreePage* GetRoot() const { return m_root; }
    int32_t GetPageSize() const { return m_pageSize; }
    HDWordArray& GetPagesToFree() { return m_pagesToFree; }
    // A block for a new page; HFileException 1 when there is no room.
    int32_t AllocatePage();

protected:
    // Deletes the pages (cached objects go to ReleaseObject); derived
    // destructors call it so that their ReleaseObject is the one used.
    void DeletePages();

private:
    // The leaf page and slot of id, or null.
    CIDTreePage* FindLeaf(uint32_t id, int32_t* slot);

    CBlockFile* m_blockFile;
    // The leaf FindLeaf reached last and the IDs [low, high) whose walk
    // ends there; cleared whenever the tree's shape changes.
    CIDTreePage* m_hint = nullptr;
    uint64_t m_hintLow = 0;
    uint64_t m_hintHigh = 0;
    uint32_t m_lastID = 0;
    int32_t m_count = 0;
    int32_t m_rootOffset = 0;
    CIDTreePage* m_root = nullptr;
    int32_t m_changed = 0;
    HDWordArray m_pagesToFree;
    int32_t m_pageSize;
};

// The index of HOdbDatabase: an object the index lets go of is deleted.
class COIDTree : public CIDTree {
public:
    using CIDTree::CIDTree;
    ~COIDTree() override;
    void ReleaseObject(HPersist* object) override;
};

#endif  // ODB_CIDTREE_H_
