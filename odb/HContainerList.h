#ifndef ODB_HCONTAINERLIST_H_
#define ODB_HCONTAINERLIST_H_

// Stored ordered lists of stored objects, held as object IDs.
//   HContainerList ("List") owns its members: Add attaches a new object,
//     removing a member deletes it from the database. Link and Unlink enter
//     and drop stored objects without ownership.
//   HRelationList ("Relation") is the list form of a relation container: its
//     members are independent stored targets, and adding or removing one
//     keeps the member's back link to the list's owner. It refuses Link and
//     Unlink.
// Stored form (after the record header): int32 member count, then one uint32
// object ID per member, in list order. Reverse and the iteration position
// live only in memory. The database owns the list and its members.
//
// A list of more than a few entries keeps, beside its entries, an index from
// object ID to entry (HListIndex), so that the duplicate check of every add
// and the look-ups by ID do not walk the list; it answers exactly what a walk
// answers.
//
// A loaded list keeps the stored IDs in one array and makes its entries from
// them only when an operation needs entries: counting, reading the IDs
// (GetEntryIDs) and writing the list back unchanged do not, so a long list
// that is only paged through costs little more than its stored bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "VESKTools/HItems.h"
#include "odb/HCollection.h"
#include "odb/HCollectionItem.h"
#include "odb/HPersist.h"
#include "odb/HRelation.h"
#include "odb/internal/HListIndex.h"

class HDWordArray;

class HContainerList : public HPersist, public HCollection, public HIterator {
public:
    explicit HContainerList(HDatabase* database);
    ~HContainerList() override;

    // 5 answers the HCollection part; other numbers as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    // "Reverse" (any case): 1 when the value's integer is not 0, else 0.
    // Every other name is ignored.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    // OnRemove for every member, then the list's own deletion.
    int32_t Remove() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // Add = AddTail. The list must have an object ID, the object must be of
    // the same database, not yet listed and accepted by OnAdd.
    int32_t Add(HObject* object) override;
    int32_t AddHead(HObject* object) override;
    int32_t AddTail(HObject* object) override;
    // Adds the object before the entry at position (at the end for null),
    // under the rules of Add. The position must be one of this list's.
    int32_t InsertBefore(HPosition position, HObject* object);
    // Removal hands the member (null when it cannot be loaded) to OnRemove;
    // a refusal keeps the entry.
    int32_t RemoveMember(HObject* object) override;
    int32_t RemoveByOID(uint32_t oid) override;
    int32_t RemoveHead() override;
    int32_t RemoveTail() override;
    void RemoveAll() override;
    int32_t Contains(HObject* object) override;
    int32_t ContainsOID(uint32_t oid) override;
    HObject* Lookup(uint32_t oid) override;
    HObject* GetHead() override;
    HObject* GetTail() override;
    // Moves the entries named by the IDs, in the array's order, to the end.
    int32_t SetOrder(HDWordArray& oids) override;
    int32_t MoveUp(uint32_t oid) override;
    int32_t MoveDown(uint32_t oid) override;
    int32_t MoveToHead(uint32_t oid) override;
    int32_t MoveToTail(uint32_t oid) override;
    // Starts a walk from the head (from the tail when Reverse is set).
    HIterator* GetIterator() override;
    int32_t Link(HObject* object) override;
    int32_t Unlink(HObject* object) override;

    // Skips members that cannot be loaded.
    int32_t HasNext() override;
    // The member HasNext found; HInvalidArgumentException past the end.
    HObject* GetNext() override;

    // Hooks: a plain list accepts only objects without ID and attaches them;
    // removing deletes the member from the database (null: nothing; what a
    // damaged entry can name besides, the database's root and its named
    // children, which no list owns, or an object whose removal is under
    // way, such as this list or an owner, is left alone).
    virtual int32_t OnAdd(HObject* object);
    virtual int32_t OnRemove(HObject* object);

    int32_t GetReverse() const { return m_reverse; }
    // The entries, in list order (for reading; changes go through the
    // operations above, which keep the index by ID).
    HPersistItems<HCollectionItem>& GetItems();
    // The members' object IDs in list order, without loading any member.
    void GetEntryIDs(std::vector<uint32_t>& ids);
    // The same IDs without copying a loaded list's stored ones: a view of
    // them while no entry is made, else of scratch, filled. Valid until the
    // list changes or is read again.
    std::span<const uint32_t> ViewEntryIDs(std::vector<uint32_t>& scratch);

    // The last entry this list object added: the number of the change
    // (odb_changes) that added it, 0 before any; the entry's ID; and the ID
    // of the entry after it at that moment, 0 when it went to the end. A
    // holder of facts about the entries that knows the list's only change
    // since to be that one knows the entries without reading them again.
    struct Insertion {
        uint64_t change = 0;
        uint32_t oid = 0;
        uint32_t next = 0;
    };
    const Insertion& GetLastInsertion() const { return m_lastInsertion; }
    // The last entry this list object took out (RemoveByOID, RemoveMember,
    // RemoveHead, RemoveTail, Unlink): the number of the change that took it
    // out, 0 before any, and the entry's ID; known the same way.
    struct Removal {
        uint64_t change = 0;
        uint32_t oid = 0;
    };
    const Removal& GetLastRemoval() const { return m_lastRemoval; }

protected:
    // The stored object of this database that object is, or null.
    HPersist* AsMember(HObject* object);
    // First entry holding oid, searched from the head or the tail.
    HPosition FindPosition(uint32_t oid, bool fromTail = false);
    // The entry's object, fetched through the database (null when it
    // cannot be loaded).
    HPersist* LoadMember(HCollectionItem* item);

private:
    int32_t Insert(HObject* object, bool atHead, HPosition before = nullptr);
    // Drops and frees the entry, keeping the walk position valid. oid is the
    // entry's ID, taken while the entry was known to be listed (a hook may
    // have freed it since; then nothing happens).
    void DropEntry(HCollectionItem* item, uint32_t oid);
    // Takes every entry out of the list (the caller frees them).
    void TakeAllEntries(HPtrList& out);
    void SetReverse(const char* name, int32_t value);
    void Step();
    // Makes the entries from the stored IDs still waiting in m_storedIDs.
    void MakeEntries();

    struct ItemID {
        uint32_t operator()(void* item) const { return static_cast<HCollectionItem*>(item)->oid; }
    };

    HPersistItems<HCollectionItem> m_items;
    // The stored IDs of a loaded list whose entries are not made yet
    // (m_entriesPending; m_items is then empty).
    std::vector<uint32_t> m_storedIDs;
    bool m_entriesPending = false;
    odb_internal::HListIndex<ItemID> m_index;
    HPosition m_position = nullptr;
    int32_t m_reverse = 0;
    Insertion m_lastInsertion;
    Removal m_lastRemoval;
};

class HRelationList : public HContainerList, public HRelation {
public:
    explicit HRelationList(HDatabase* database);
    ~HRelationList() override;

    // 6 answers the HRelation part; other numbers as HContainerList.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    // Relations own nothing and hold only what they link with back links.
    int32_t Link(HObject* object) override;
    int32_t Unlink(HObject* object) override;
    // The member's back link (AddBackLink with an empty key / RemoveBackLink).
    int32_t OnAdd(HObject* object) override;
    int32_t OnRemove(HObject* object) override;
};

#endif  // ODB_HCONTAINERLIST_H_
