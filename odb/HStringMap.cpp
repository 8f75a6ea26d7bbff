/*
 * Stores a B-tree whose items pair an object ID with a text key, and reads and writes those items
 * in their stored form. Nodes and maps both order items by HString's Compare, so the two must keep
 * agreeing or a search would go down the wrong branch. The unique map checks for an existing key
 * before it adds one, and its relation variant turns the add, remove and key change hooks into
 * back link updates on the objects.
 */
#include "odb/HStringMap.h"

#include <cstdint>
#include <typeinfo>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HObjectRegister.h"

template class HBTreeNode<HStringItem>;
template class HBTreeMap<HStringItem>;
template class HBTreeCollection<HStringItem>;
template class HBTreeSearch<HStringItem>;

// These names equal what each class's GetClassName returns, and CreateNode asks the database for
// "StringNode" by name, so a rename has to be made in all of these places.
static HObjectRegister<HStringMap> s_registerStringMap("StringMap");
static HObjectRegister<HStringNode> s_registerStringNode("StringNode");
static HObjectRegister<HUniqueStringMap> s_registerUniqueStringMap("UniqueStringMap");
static HObjectRegister<HUniqueStringRelation> s_registerUniqueStringRelation(
    "UniqueStringRelation");

void ReadTextKeyItem(HDatabaseBuffer& buffer, uint32_t& oid, HString& key) {
    oid = buffer.ReadU32();
    const int32_t length = buffer.ReadI32();
    // A key length is checked like a stored text value's: a negative one is
    // as corrupt as one that runs past the record.
    if (length < 0) throw HToolsException(__FILE__, __LINE__, 3);
    if (length > HDatabaseBuffer::kMaxStoredSize) throw HToolsException(__FILE__, __LINE__, 5);
    const int32_t limit = HDatabaseBuffer::GetStringLimit();
    // The configured limit counts only in strict mode and only when above zero; a key of exactly
    // that length is still accepted.
    if (HDatabaseBuffer::GetStrict() && limit > 0 && length > limit) {
        throw HToolsException(__FILE__, __LINE__, 3);
    }
    // The length has passed every check before any text is viewed. A null view gives an empty key,
    // with oid already set.
    const uint8_t* text = buffer.ReadView(HDatabaseBuffer::kErrorString, length);
    if (text == nullptr) {
        key = HString();
        return;
    }
    key.AssignChars(reinterpret_cast<const char*>(text), length);
}

void WriteTextKeyItem(HDatabaseBuffer& buffer, uint32_t oid, const HString& key) {
    buffer.WriteU32(oid);
    buffer.WriteString(key);
}

// Item: uint32 object ID, int32 key length n, n bytes of key text.
void HStringItem::Read(HDatabaseBuffer& buffer) { ReadTextKeyItem(buffer, oid, key); }

void HStringItem::Write(HDatabaseBuffer& buffer) { WriteTextKeyItem(buffer, oid, key); }

// Depends on the key's length, so an item's stored size changes whenever its key does.
int32_t HStringItem::GetSize() { return kMinStoredSize + key.GetLength(); }

void HBTreeItemKey(const HStringItem* item, HValue& out) { out.SetString(item->key); }

HStringNode::~HStringNode() = default;

const char* HStringNode::GetClassName() { return "StringNode"; }

// The parent's key is this node's first key; an empty node leaves the parent's old key in place.
void HStringNode::FillParentItem(HStringItem* parent) {
    const auto* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = head->key;
}

// Only ever moves the parent's key down: with parent "m", an item "c" makes it "c", while "t" or
// another "m" changes nothing and marks nothing modified.
void HStringNode::LowerParentKey(HStringItem* parent, HStringItem* item) {
    if (item->key.Compare(parent->key.GetText()) < 0) {
        parent->key = item->key;
        SetModified();
    }
}

int32_t HStringNode::CompareKey(HStringItem* item, const HValue& key) {
    return item->key.Compare(key.GetText());
}

int32_t HStringNode::CompareItems(HStringItem* a, HStringItem* b) {
    return a->key.Compare(b->key.GetText());
}

// The exact type is tested, so a derived node, which may compare keys differently, gets no text
// hints.
int32_t HStringNode::GetHintKind() {
    return typeid(*this) == typeid(HStringNode) ? hbtree::kTextHints : hbtree::kNoHints;
}

const char* HStringNode::ItemText(HStringItem* item) { return item->key.GetText(); }

const char* HStringNode::KeyText(const HValue& key) { return key.GetText(); }

HStringMap::HStringMap(HDatabase* database) : HBTreeMap<HStringItem>(database), m_rowSet(this) {
    // Walks go ascending; the flag is not stored, so every load starts here.
    m_reverse = 0;
}

HStringMap::~HStringMap() = default;

const char* HStringMap::GetClassName() { return "StringMap"; }

HBTreeCollection<HStringItem>* HStringMap::GetRowSet() { return &m_rowSet; }

bool HStringMap::IsValidKey(const HValue& key) { return key.GetType() == HValue::TYPE_STRING; }

int32_t HStringMap::CompareKey(HStringItem* item, const HValue& key) {
    return item->key.Compare(key.GetText());
}

// A value that is no string is stored as its text form.
void HStringMap::SetItemKey(HStringItem* item, const HValue& key) {
    if (key.GetType() == HValue::TYPE_STRING) {
        item->key = key.GetString();
    } else {
        item->key = key.GetText();
    }
}

// Null without a database, and also when the object created is not a node of this item type.
HStringMap::Node* HStringMap::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("StringNode"));
}

HUniqueStringMap::HUniqueStringMap(HDatabase* database) : HStringMap(database) {}

HUniqueStringMap::~HUniqueStringMap() = default;

const char* HUniqueStringMap::GetClassName() { return "UniqueStringMap"; }

// The key type is tested first, so no search runs for a key the map cannot hold; 0 means nothing
// was added.
int32_t HUniqueStringMap::Add(const HValue& key, HObject* object) {
    if (!IsValidKey(key) || FindFirst(key) != nullptr) return 0;
    return HStringMap::Add(key, object);
}

HObject* HUniqueStringMap::Lookup(const HValue& key) {
    HStringItem* item = nullptr;
    // Keys are stored as text, so an integer is looked up by its text: 42 finds "42" but not
    // "042". Add and RemoveKey make no such conversion.
    if (key.GetType() == HValue::TYPE_INT) {
        HValue text;
        text.SetCString(key.GetText());
        item = FindFirst(text);
    } else {
        item = FindFirst(key);
    }
    return item == nullptr ? nullptr : hbtree::FetchItemObject(item, GetDatabase());
}

int32_t HUniqueStringMap::RemoveKey(const HValue& key) {
    HStringItem* item = FindFirst(key);
    if (item == nullptr || !LoadRoot()) return 0;
    // The ID is copied while the item is still in the tree, since the removal below takes that
    // item out. It lets RemoveItem match both key and object.
    const uint32_t oid = item->oid;
    EndWalks();
    HPersist* object = nullptr;
    if (!m_root->RemoveItem(key, oid, &object)) return 0;
    // Reached only once the item is out of the tree; a failed removal leaves hook, count and
    // modified flag untouched.
    OnRemove(object);
    if (m_count > 0) --m_count;
    SetModified();
    return 1;
}

HUniqueStringRelation::HUniqueStringRelation(HDatabase* database)
    : HUniqueStringMap(database), HRelation(this) {}

HUniqueStringRelation::~HUniqueStringRelation() = default;

void* HUniqueStringRelation::QueryType(int32_t type) {
    // The cast must happen here: a void pointer loses its type, so the address of the HRelation
    // base has to be taken before it is returned.
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HUniqueStringMap::QueryType(type);
}

const char* HUniqueStringRelation::GetClassName() { return "UniqueStringRelation"; }

bool HUniqueStringRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

// RemoveKey calls this hook, which is how removing a key also drops the object's back link.
bool HUniqueStringRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

bool HUniqueStringRelation::OnChangeKey(HStringItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}
