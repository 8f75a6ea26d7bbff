#ifndef ODB_HSTRINGMAP_H_
#define ODB_HSTRINGMAP_H_

// The B-tree on text keys: its item HStringItem, its node HStringNode
// ("StringNode"), the multimap HStringMap ("StringMap", owns its members),
// HUniqueStringMap ("UniqueStringMap", one entry per key through Add) and
// HUniqueStringRelation ("UniqueStringRelation", the unique map as a
// relation container keeping back links in members it does not own).
//
// Keys: only a string value (type 3) is accepted where the map checks keys.
// Comparisons take the value's text and order by raw bytes, unsigned, as
// strcmp does: case-sensitive, no collation, the empty key first, Shift_JIS
// double-byte text after all ASCII. Equal keys keep the order in which they
// were added. A string map walks ascending: "Reverse" starts at 0 on every
// new or loaded map.

#include <cstdint>

#include "VESKTools/HString.h"
#include "odb/HBTreeCollection.h"
#include "odb/HBTreeMap.h"
#include "odb/HRelation.h"

// One entry: object ID, loaded object, text key. Stored form, little-endian:
// uint32 object ID, int32 key length n, n bytes of key (no NUL); 8 + n bytes.
// Reading raises HToolsException 3 for a negative length or one beyond the
// bytes left (or above a set string limit), 5 for one above 64 MiB.
class HStringItem : public HCollectionItem {
public:
    static constexpr int32_t kMinStoredSize = 8;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // In an inner node, the smallest key of the child's subtree.
    HString key;
};

// The item's key as a row set pages with it: a string value sharing the
// item's text.
void HBTreeItemKey(const HStringItem* item, HValue& out);

// The stored form of a text-keyed item (uint32 object ID, int32 key length
// n, n bytes of key text), shared by the item classes that keep a text key
// in their own order. A negative length or one past the record raises
// HToolsException 3 (5 above the stored-size limit).
void ReadTextKeyItem(HDatabaseBuffer& buffer, uint32_t& oid, HString& key);
void WriteTextKeyItem(HDatabaseBuffer& buffer, uint32_t oid, const HString& key);

class HStringNode : public HBTreeNode<HStringItem> {
public:
    explicit HStringNode(HDatabase* database) : HBTreeNode<HStringItem>(database) {}
    ~HStringNode() override;

    const char* GetClassName() override;
    void FillParentItem(HStringItem* parent) override;
    void LowerParentKey(HStringItem* parent, HStringItem* item) override;
    // The item's key against the value's text, byte-wise unsigned.
    int32_t CompareKey(HStringItem* item, const HValue& key) override;
    int32_t CompareItems(HStringItem* a, HStringItem* b) override;

protected:
    // Text hints (the key's text, the value's text), for this class's byte
    // order only.
    int32_t GetHintKind() override;
    const char* ItemText(HStringItem* item) override;
    const char* KeyText(const HValue& key) override;
};

// The template on string items is compiled once, in HStringMap.cpp (among
// them the node's Seek and the row set's script values and last page).
extern template class HBTreeNode<HStringItem>;
extern template class HBTreeMap<HStringItem>;
extern template class HBTreeCollection<HStringItem>;
extern template class HBTreeSearch<HStringItem>;

// Multimap from text keys to stored objects; owns its members. Its row set
// (GetRowSet, "RowSet") is bound to it and destroyed with it.
class HStringMap : public HBTreeMap<HStringItem> {
public:
    explicit HStringMap(HDatabase* database);
    ~HStringMap() override;

    const char* GetClassName() override;
    // The embedded row set.
    HBTreeCollection<HStringItem>* GetRowSet() override;
    bool IsValidKey(const HValue& key) override;
    int32_t CompareKey(HStringItem* item, const HValue& key) override;
    void SetItemKey(HStringItem* item, const HValue& key) override;
    // A new "StringNode" of the map's database, or null.
    Node* CreateNode() override;

private:
    HBTreeCollection<HStringItem> m_rowSet;
};

class HUniqueStringMap : public HStringMap {
public:
    explicit HUniqueStringMap(HDatabase* database);
    ~HUniqueStringMap() override;

    const char* GetClassName() override;
    // 0 when the key is not a string or is taken; otherwise the template's
    // Add (stored map, new object of this database, OnAdd).
    int32_t Add(const HValue& key, HObject* object) override;
    // The object of the entry (loaded), or null. An integer key is looked up
    // as its decimal text; other non-string keys find nothing.
    HObject* Lookup(const HValue& key) override;
    // Removes the entry of the key, its object through OnRemove; 1, or 0
    // when there is none.
    int32_t RemoveKey(const HValue& key) override;
};

// The unique string map as a relation container: members carry a kind-5
// back link with their key; removing an entry drops only the back link;
// Link and Unlink are refused.
class HUniqueStringRelation : public HUniqueStringMap, public HRelation {
public:
    explicit HUniqueStringRelation(HDatabase* database);
    ~HUniqueStringRelation() override;

    // 6: the relation part; 7: the map part; others as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HStringItem* item, const HValue& newKey) override;
};

#endif  // ODB_HSTRINGMAP_H_
