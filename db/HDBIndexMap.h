#ifndef DB_HDBINDEXMAP_H_
#define DB_HDBINDEXMAP_H_

// Field indexes: persistent ordered multimaps from a value to stored records
// of the same database file, on the object database's B-tree. HDBIndexItem
// is one entry; HDBIndexNode ("DBIndexNode") and HDBIndexRelationNode
// ("DBIndexRelationNode") are the nodes; HDBIndexMap ("DBIndexMap") is the
// index of a sorted field and of the inner's "CreateTimeIndex", "WhatsNew"
// and "CommentTimeIndex"; HDBIndexRelation ("IndexRelation") is an index
// whose entries keep back links to their owner (the creators' parts).
//
// An index never owns the records it lists: an entry holds the record's
// object ID only, and removing entries (or the whole index) leaves the
// records in the file. Nodes belong to their map.
//
// Order (CompareIndexValues): non-empty texts in descending index-text order
// (CompareIndexText: Shift_JIS aware, ASCII letters folded and before every
// other single byte, the shorter first), then the empty
// values; other kinds by the general value order (the empty value first,
// then ascending). "Reverse" (on by default) walks the stored order
// backwards, so a listing gives texts in ascending order after the empty
// values, and numbers and dates from the largest down.

#include <cstdint>

#include "VESKTools/HValue.h"
#include "db/HDBRowSet.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HKeptObjects.h"
#include "odb/HRelation.h"

// The key order of indexes: negative when a sorts before b.
int32_t CompareIndexValues(const HValue& a, const HValue& b);
// The text order of index keys: as CompareDBKeyText, but two single bytes
// compare with ASCII letters (case folded) before every other byte.
int32_t CompareIndexText(const char* a, int32_t lengthA, const char* b, int32_t lengthB);

// One entry. Stored form: uint32 object ID (in a leaf the record's, in an
// inner node the child node's), then the key as a stored value (int32 type
// code and its payload). An inner item's key is the smallest key below it.
class HDBIndexItem : public HCollectionItem {
public:
    // Object ID and a value's type code.
    static constexpr int32_t kMinStoredSize = 8;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    // 4 plus the key's stored size.
    int32_t GetSize() override;

    HValue key;
};

// The item's key as the row set pages with it.
void HBTreeItemKey(const HDBIndexItem* item, HValue& out);

class HDBIndexNode : public HBTreeNode<HDBIndexItem>, public HKeptAcrossReload {
public:
    explicit HDBIndexNode(HDatabase* database) : HBTreeNode<HDBIndexItem>(database) {}
    ~HDBIndexNode() override;

    const char* GetClassName() override;
    // Removal (the template's): inner items remove their children, leaf
    // entries go through the map's OnRemove, which leaves the records.
    void FillParentItem(HDBIndexItem* parent) override;
    void LowerParentKey(HDBIndexItem* parent, HDBIndexItem* item) override;
    int32_t CompareKey(HDBIndexItem* item, const HValue& key) override;
    int32_t CompareItems(HDBIndexItem* a, HDBIndexItem* b) override;
    // A time-stamp key ("WhatsNew", "CreateTimeIndex"): see the source.
    bool PlacesInOrder(HDBIndexItem* item) override;
    // Kept across a reload when every key reads back as it is held: no
    // object reference, no text above the stored-text limit.
    bool KeepForReload() override;
};

// Node of HDBIndexRelation: removing it takes the back links out of the
// listed objects (the relation's OnRemove for every leaf entry).
class HDBIndexRelationNode : public HDBIndexNode {
public:
    explicit HDBIndexRelationNode(HDatabase* database) : HDBIndexNode(database) {}
    ~HDBIndexRelationNode() override;

    const char* GetClassName() override;
};

// The template on index items is compiled once, in HDBIndexMap.cpp.
extern template class HBTreeNode<HDBIndexItem>;
extern template class HBTreeMap<HDBIndexItem>;
extern template class HBTreeCollection<HDBIndexItem>;
extern template class HBTreeSearch<HDBIndexItem>;

extern template class HDBBaseRowSet<HDBIndexItem>;

// The row set of an index. "Seek" := 1 makes an empty "Head" position at
// the entries with an empty key (the index's empty-key-seeks-start flag
// := value = 0). Rows are reported by their record's "RNumber".
//
// Naming a row costs a load of its record, so the rows named by "Next" and
// "Prev" (which lie outside the page) are named only when those values are
// asked for: collecting a page notes their object IDs, and "Next", "Prev",
// "Last" and "LID" read the records then. The answers are those the page's
// collection would have given.
class HDBIndexRowSet : public HDBBaseRowSet<HDBIndexItem> {
public:
    explicit HDBIndexRowSet(HBTreeMap<HDBIndexItem>* map) : HDBBaseRowSet<HDBIndexItem>(map) {}
    ~HDBIndexRowSet() override;

    // "Next", "Prev", "Last", "LID" with the noted rows named first; else
    // as the base row set.
    const HValue& GetValue(const char* name) override;
    void SetValue(const char* name, const HValue& value) override;
    // The row's record (loaded) "RNumber"; empty when it does not load.
    // For "Next" and "Prev" the row's object ID is noted instead.
    void GetItemKey(HDBIndexItem* item, HValue& out) override;

private:
    // The "RNumber" of the record of oid, or empty.
    void NumberOf(uint32_t oid, HValue& out);
    // Names the noted rows still named by "NID" / "PID" (a later page
    // without such a row leaves them empty).
    void NameNotedRows();

    uint32_t m_nextOID = 0;
    uint32_t m_prevOID = 0;
    bool m_nextNoted = false;
    bool m_prevNoted = false;
};

class HDBIndexMap : public HBTreeMap<HDBIndexItem> {
public:
    explicit HDBIndexMap(HDatabase* database);
    ~HDBIndexMap() override;

    const char* GetClassName() override;
    // The embedded row set ("RowSet"), bound to this map.
    HBTreeCollection<HDBIndexItem>* GetRowSet() override;
    // 0 unless the map is stored and the object is a record of the same
    // database that already has an object ID.
    int32_t Add(const HValue& key, HObject* object) override;
    // Moves the entry (oldKey, oid) to newKey without loading or touching
    // the record: 1 also when the keys are equal (nothing changes); 0 when
    // there is no such entry. The count stays.
    int32_t ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override;
    // Any value is a key, the empty value included.
    bool IsValidKey(const HValue& key) override;
    int32_t CompareKey(HDBIndexItem* item, const HValue& key) override;
    void SetItemKey(HDBIndexItem* item, const HValue& key) override;
    // The index never stores a new object: only one with an object ID.
    bool OnAdd(HPersist* object, const HValue& key) override;
    // The record stays in the database.
    bool OnRemove(HPersist* object) override;
    Node* CreateNode() override;

protected:
    // The generic key change (back links of a relation asked first).
    int32_t ChangeKeyWithHook(const HValue& oldKey, uint32_t oid, const HValue& newKey);

private:
    HDBIndexRowSet m_rowSet;
};

// An index that keeps back links in its members: interface 6 answers the
// relation part, 7 the map part. Link and Unlink are refused.
class HDBIndexRelation : public HDBIndexMap, public HRelation {
public:
    explicit HDBIndexRelation(HDatabase* database);
    ~HDBIndexRelation() override;

    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    int32_t ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HDBIndexItem* item, const HValue& newKey) override;
    Node* CreateNode() override;
};

#endif  // DB_HDBINDEXMAP_H_
