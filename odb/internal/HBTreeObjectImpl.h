// Template bodies of HBTreeObjectNode<T> and HBTreeObject<T, Base>; included
// only by odb/HBTreeRecord.h.
#ifndef ODB_INTERNAL_HBTREEOBJECTIMPL_H_
#define ODB_INTERNAL_HBTREEOBJECTIMPL_H_

// ---------------------------------------------------------------------------
// HBTreeObjectNode<T>
// ---------------------------------------------------------------------------

template <class T>
int32_t HBTreeObjectNode<T>::Remove() {
    // Deletes the subtree depth first. Above level 0 each item's child is fetched and removed,
    // which recurses down; at level 0 the items themselves are released. The node itself goes
    // last, so its list is still there while the loop runs.
    HPersistItems<T>& items = this->GetItems();
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        // GetNext moves pos on before the item is handled, so the loop does not come back to an
        // entry whose child or content is gone.
        T* item = items.GetNext(pos);
        if (this->GetLevel() > 0) {
            HBTreeNode<T>* child = this->GetChild(item);
            // The child is deleted by its Remove; the separator must not
            // keep the pointer.
            item->object = nullptr;
            // GetChild needed item->object, so the child is fetched before the pointer is cleared.
            child->Remove();
        } else {
            ReleaseItem(item);
        }
    }
    this->SetCursor(nullptr);
    this->SetCurrentChild(nullptr);
    return HPersist::Remove();
}

template <class T>
void HBTreeObjectNode<T>::DeleteItem(T* item, HPosition position, HPersist** object) {
    // position must be the entry that holds item; just null is checked here, not whether the two
    // match.
    if (position == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    // A cursor left on this entry would point at a list position that no longer exists after the
    // next line.
    if (this->GetCursor() == position) this->SetCursor(nullptr);
    this->RemoveListItem(position);
    delete item;
    this->SetModified();
    if (object != nullptr) *object = nullptr;
}

// ---------------------------------------------------------------------------
// HBTreeObject<T, Base>
// ---------------------------------------------------------------------------

template <class T, class Base>
const HValue& HBTreeObject<T, Base>::GetValue(const char* name) {
    // The count comes back in a shared result object, so a caller must copy it before another call
    // that fills the same object.
    if (name != nullptr && HStrCmpNoCase(name, "Count") == 0) {
        HObject::SharedResult.SetInt(m_count);
        return HObject::SharedResult;
    }
    return Base::GetValue(name);
}

template <class T, class Base>
void HBTreeObject<T, Base>::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    // Flags are stored as 0 or 1, so 5 and -3 both become 1. HasPrevItem relies on this when it
    // negates m_reverse.
    const int32_t flag = value.GetInt() != 0 ? 1 : 0;
    if (HStrCmpNoCase(name, "Reverse") == 0) {
        m_reverse = flag;
    } else if (HStrCmpNoCase(name, "CanIterate") == 0) {
        m_canIterate = flag;
    } else if (HStrCmpNoCase(name, "CanDeactivate") == 0) {
        m_canDeactivate = flag;
    } else {
        Base::SetValue(name, value);
    }
}

template <class T, class Base>
void HBTreeObject<T, Base>::RemoveTree() {
    if (!LoadRoot()) return;
    Node* root = m_root;
    // The tree lets go of its pointer before the nodes are deleted, so m_root does not dangle.
    m_root = nullptr;
    root->Remove();
}

template <class T, class Base>
int32_t HBTreeObject<T, Base>::Remove() {
    // The nodes are found through m_rootOID and this object's database, so they go before the
    // object itself.
    RemoveTree();
    return Base::Remove();
}

// Data: int32 item count, uint32 object ID of the root node (0 = none).
template <class T, class Base>
void HBTreeObject<T, Base>::Read(HDatabaseBuffer& buffer) {
    // The order must match Write: the count first, then the root ID.
    m_count = buffer.ReadI32();
    m_rootOID = buffer.ReadU32();
}

template <class T, class Base>
void HBTreeObject<T, Base>::Write(HDatabaseBuffer& buffer) {
    buffer.WriteI32(m_count);
    buffer.WriteU32(m_rootOID);
}

template <class T, class Base>
int32_t HBTreeObject<T, Base>::GetSize() {
    // The 8 bytes are the two 4-byte fields that Write stores; a new stored field must be added in
    // all three methods.
    return HPersist::GetSize() + 8;
}

template <class T, class Base>
bool HBTreeObject<T, Base>::LoadRoot() {
    if (m_rootOID == 0) return false;
    HDatabase* database = this->GetDatabase();
    if (database == nullptr) return false;
    // The cache is asked every time: a root the database dropped meanwhile
    // is loaded again rather than used after it was freed.
    int32_t fresh = 0;
    Node* root = dynamic_cast<Node*>(database->Load(m_rootOID, &fresh));
    if (root == nullptr) {
        m_root = nullptr;
        return false;
    }
    if (root != m_root) {
        // A reference is taken just when the pointer changes and Load did not report the root as
        // fresh. Repeated calls that yield the same root add none.
        if (!fresh) root->AddRef();
        m_root = root;
    }
    root->SetTree(this);
    return true;
}

template <class T, class Base>
bool HBTreeObject<T, Base>::OnAdd(HPersist* object, const HValue& /*key*/) {
    // An object that already has a nonzero ID is refused before Attach is called.
    if (object == nullptr || object->GetOID() != 0) return false;
    object->Attach();
    return true;
}

template <class T, class Base>
bool HBTreeObject<T, Base>::OnRemove(HPersist* object) {
    if (object != nullptr) object->Remove();
    return true;
}

template <class T, class Base>
bool HBTreeObject<T, Base>::OnChangeKey(T* /*item*/, const HValue& /*newKey*/) {
    return true;
}

template <class T, class Base>
typename HBTreeObject<T, Base>::Node* HBTreeObject<T, Base>::NewNode(int32_t level) {
    Node* node = CreateNode();
    if (node == nullptr) throw HToolsException(__FILE__, __LINE__, 1);
    node->SetLevel(level);
    node->SetTree(this);
    node->Attach();
    return node;
}

template <class T, class Base>
T* HBTreeObject<T, Base>::NewItem() {
    // The nothrow form gives null on lack of memory, which is then reported as an HToolsException
    // like the failure in NewNode.
    T* item = new (std::nothrow) T();
    if (item == nullptr) throw HToolsException(__FILE__, __LINE__, 2);
    return item;
}

template <class T, class Base>
void HBTreeObject<T, Base>::EndWalks() {
    // With no root in memory there is no path to clear, so none is loaded for it; m_iterating is
    // reset either way.
    if (m_root != nullptr && LoadRoot()) m_root->ClearPath();
    m_iterating = 0;
}

template <class T, class Base>
void HBTreeObject<T, Base>::InsertItem(T* item) {
    if (!LoadRoot()) {
        // A root that is recorded but does not load is never replaced: that
        // would drop every item below it.
        if (m_rootOID != 0) {
            delete item;
            throw HToolsException(__FILE__, __LINE__, 1);
        }
        try {
            // An empty tree starts as a single level 0 node, and its ID is recorded so that
            // LoadRoot finds it later.
            m_root = NewNode(0);
        } catch (...) {
            delete item;
            throw;
        }
        m_rootOID = m_root->GetOID();
        this->SetModified();
    }
    // Zero means the item was placed; any other result makes the tree grow. A full root at level
    // 0, for example, gets a new root at level 1 with two entries, one for the old node and one
    // for the sibling from Split.
    if (m_root->Insert(item, 1) == 0) return;
    // The root is full: a new root one level up over the two halves.
    Node* oldRoot = m_root;
    Node* newRoot = NewNode(oldRoot->GetLevel() + 1);
    m_root = newRoot;
    m_rootOID = newRoot->GetOID();
    this->SetModified();
    HBTreeNode<T>* sibling = oldRoot->Split();
    T* first = NewItem();
    T* second = NewItem();
    oldRoot->FillParentItem(first);
    sibling->FillParentItem(second);
    // The old half is listed ahead of its sibling, and both entries must be in place before the
    // insert is tried again from the new root.
    newRoot->GetItems().GetList().AddTail(first);
    newRoot->GetItems().GetList().AddTail(second);
    if (newRoot->Insert(item, 1) != 0) delete item;
}

template <class T, class Base>
int32_t HBTreeObject<T, Base>::HasNext() {
    // A tree whose root was not loaded yet answers 0 without loading it.
    if (m_root == nullptr || !LoadRoot()) return 0;
    return m_root->SeekItem(m_reverse) ? 1 : 0;
}

template <class T, class Base>
HObject* HBTreeObject<T, Base>::GetNext() {
    throw HToolsException(__FILE__, __LINE__, 1);
}

template <class T, class Base>
int32_t HBTreeObject<T, Base>::HasPrevItem() {
    if (m_root == nullptr || !LoadRoot()) return 0;
    // Seeks opposite to HasNext: with m_reverse at 1, HasNext passes 1 and this passes false.
    return m_root->SeekItem(!m_reverse) ? 1 : 0;
}

template <class T, class Base>
T* HBTreeObject<T, Base>::FindFirst(const HValue& key, HBTreeNode<T>** leaf) {
    // An invalid key is turned away before any load. leaf is not written on this path, so callers
    // must check the result first.
    if (!IsValidKey(key) || !LoadRoot()) return nullptr;
    return m_root->FindItem(key, 0, leaf, 1);
}

template <class T, class Base>
T* HBTreeObject<T, Base>::Find(const HValue& key, uint32_t oid, HBTreeNode<T>** leaf) {
    if (!IsValidKey(key) || !LoadRoot()) return nullptr;
    // Unlike FindFirst, which passes ID 0 and a last argument of 1, this passes the caller's oid
    // and 0.
    return m_root->FindItem(key, oid, leaf, 0);
}

#endif  // ODB_INTERNAL_HBTREEOBJECTIMPL_H_
