// Template bodies of HBTreeCollection<T> and HBTreeSearch<T>; included only
// by odb/HBTreeCollection.h.
#ifndef ODB_INTERNAL_HBTREECOLLECTIONIMPL_H_
#define ODB_INTERNAL_HBTREECOLLECTIONIMPL_H_

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeWalkDirection.h"

namespace hbtree {

// SeekItem followed by a step, as the page walks take them one entry at a
// time. While every node on the root's current path has a cursor and a
// current child, and the leaf's cursor stands on an entry, SeekItem would
// answer at once and change nothing; the step then goes to that leaf
// directly instead of descending from the root again. Any other state is
// left to SeekItem and the root's own step.
template <class T>
class PathWalk {
public:
    // Seeks in seekBackwards; steps the map's way (forward) or against it.
    PathWalk(HBTreeNode<T>* root, int32_t seekBackwards, bool forward)
        : m_root(root), m_seekBackwards(seekBackwards), m_forward(forward) {}

    // The next entry in *item (and its leaf in *leaf when given); false
    // where SeekItem finds none.
    bool Next(T** item, HBTreeNode<T>** leaf) {
        if (HBTreeNode<T>* ready = ReadyLeaf()) {
            // The root's step passes the root's direction down the path.
            const HBTreeBase* tree = m_root->GetTree();
            const int32_t reverse = tree == nullptr ? 1 : tree->GetReverse();
            *item = ready->Step(m_forward ? reverse : !reverse, leaf);
            return true;
        }
        if (!m_root->SeekItem(m_seekBackwards)) return false;
        *item = m_forward ? m_root->StepForward(leaf) : m_root->StepBackward(leaf);
        return true;
    }

private:
    // The leaf of the current path when SeekItem would answer at once from
    // it, else null.
    HBTreeNode<T>* ReadyLeaf() const {
        HBTreeNode<T>* node = m_root;
        while (node->GetLevel() > 0) {
            // One missing cursor or child on the path rules out the shortcut, because nodes above
            // the leaf then have to be moved as well.
            if (node->GetCursor() == nullptr || node->GetCurrentChild() == nullptr) return nullptr;
            node = node->GetCurrentChild();
        }
        return node->GetCursor() != nullptr ? node : nullptr;
    }

    HBTreeNode<T>* m_root;
    int32_t m_seekBackwards;
    bool m_forward;
};

// The row-set comparison of a field value with the example's value: text
// containment for a string example, else equality of like-typed values.
inline int32_t MatchesExample(const HValue& value, const HValue& expected) {
    // The example's type chooses the test: a string example is looked for inside the value's text
    // whatever the value's own type, while an integer example 12 fits only an integer 12.
    if (expected.GetType() == HValue::TYPE_STRING) {
        return HMbsFindNoCase(value.GetText(), expected.GetText()) >= 0 ? 1 : 0;
    }
    if (value.GetType() != expected.GetType()) return 0;
    return value.Compare(expected) == 0 ? 1 : 0;
}

}  // namespace hbtree

// ---------------------------------------------------------------------------
// HBTreeCollection<T>: script interface
// ---------------------------------------------------------------------------

template <class T>
const HValue& HBTreeCollection<T>::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (HStrCmpNoCase(name, "Last") == 0) return GetLastPageKey();
    if (HStrCmpNoCase(name, "LID") == 0) {
        // Called for its effect: the walk that finds the last page's key also fills m_lid.
        GetLastPageKey();
        return m_lid;
    }
    if (HStrCmpNoCase(name, "Initialized") == 0) {
        return m_searchDone ? HValue::True : HValue::Empty;
    }
    // The pointer is chosen before Fetch and read after it; it names the member that Fetch is
    // about to fill.
    const HValue* answer = nullptr;
    if (HStrCmpNoCase(name, "Prev") == 0) {
        answer = &m_prev;
    } else if (HStrCmpNoCase(name, "Next") == 0) {
        answer = &m_next;
    } else if (HStrCmpNoCase(name, "PID") == 0) {
        answer = &m_pid;
    } else if (HStrCmpNoCase(name, "NID") == 0) {
        answer = &m_nid;
    } else if (HStrCmpNoCase(name, "Pos") == 0) {
        Fetch();
        // The number is answered in one shared HValue, so a caller that needs it for longer must
        // copy it before another object answers there.
        HObject::SharedResult.SetInt(m_pos);
        return HObject::SharedResult;
    } else {
        return HValue::Empty;
    }
    Fetch();
    return *answer;
}

template <class T>
void HBTreeCollection<T>::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (HStrCmpNoCase(name, "Rows") == 0) {
        m_rows = value.GetInt();
    } else if (HStrCmpNoCase(name, "Head") == 0) {
        m_head = value;
    } else if (HStrCmpNoCase(name, "HID") == 0) {
        m_hid = value;
    } else {
        if (HStrCmpNoCase(name, "SearchText") == 0) {
            SetSearchText(value.GetText());
        } else if (HStrCmpNoCase(name, "SearchNum") == 0) {
            m_searchNum = value.GetInt();
        } else if (HStrCmpNoCase(name, "Pos") == 0) {
            m_pos = value.GetInt();
        } else if (HStrCmpNoCase(name, "SearchAND") == 0) {
            m_searchAND = value.GetInt();
        }
        return;
    }
    // Without this the next Fetch would find rows present and return at once, showing the page of
    // the old settings.
    EmptyRows();
    m_searchDone = 0;
    // The last page depends on the page size; a cached one of another size
    // would be answered wrongly, so it is computed again.
    m_last.SetEmpty();
    m_lid.SetEmpty();
}

template <class T>
HObject* HBTreeCollection<T>::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "SearchItems") == 0) return &GetSearchItems();
    return nullptr;
}

template <class T>
int32_t HBTreeCollection<T>::SetObject(const char* name, HObject* object) {
    if (name == nullptr || HStrCmpNoCase(name, "SearchExpr") != 0) return 0;
    m_searchExpr = object;
    m_searchDone = 0;
    return 1;
}

template <class T>
int32_t HBTreeCollection<T>::RemoveObject(const char* name) {
    if (name == nullptr || HStrCmpNoCase(name, "SearchExpr") != 0) return 0;
    m_searchExpr = nullptr;
    return 1;
}

template <class T>
void* HBTreeCollection<T>::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return nullptr;
}

// ---------------------------------------------------------------------------
// HBTreeCollection<T>: rows
// ---------------------------------------------------------------------------

template <class T>
HDatabase* HBTreeCollection<T>::GetMapDatabase() const {
    return m_map == nullptr ? nullptr : m_map->GetDatabase();
}

template <class T>
void HBTreeCollection<T>::EmptyRows() {
    // Stale rows have to be forgotten first: ReleasePin on a leaf that was freed by a change of
    // the map would touch dead memory.
    CheckRows();
    for (HPosition pos = m_pinnedLeaves.GetHeadPosition(); pos != nullptr;) {
        static_cast<Node*>(m_pinnedLeaves.GetNext(pos))->ReleasePin();
    }
    m_pinnedLeaves.RemoveAll();
    m_rowItems.RemoveAll();
    m_iterPos = nullptr;
}

template <class T>
void HBTreeCollection<T>::CheckRows() {
    if (m_rowItems.GetCount() == 0 && m_pinnedLeaves.GetCount() == 0) return;
    // An equal count means the item pointers taken since the first row are still good. Without a
    // map there is nothing to compare with, so the rows are forgotten too.
    if (m_map != nullptr && m_map->GetChangeCount() == m_rowsChangeCount) return;
    // The entries changed: the items, and the leaves pinned for them, may
    // have been freed with a removed entry or node, so none is touched. A
    // leaf that still exists keeps its pin and stays in memory until the
    // database drops it.
    m_pinnedLeaves.RemoveAll();
    m_rowItems.RemoveAll();
    m_iterPos = nullptr;
}

template <class T>
void HBTreeCollection<T>::AddRow(T* item, Node* leaf) {
    // Taken at the first row, and valid for the whole page: if the map changes while later rows
    // are added, CheckRows finds the difference and forgets them all.
    if (m_rowItems.GetCount() == 0 && m_map != nullptr) {
        m_rowsChangeCount = m_map->GetChangeCount();
    }
    m_rowItems.AddTail(item);
    if (leaf != nullptr) {
        // One pin and one list entry per row: three rows on the same leaf give three pins, and
        // EmptyRows releases all three.
        leaf->AddPin();
        m_pinnedLeaves.AddTail(leaf);
    }
}

template <class T>
void HBTreeCollection<T>::ClearPagingValues() {
    m_prev.SetEmpty();
    m_next.SetEmpty();
    m_last.SetEmpty();
    m_pid.SetEmpty();
    m_nid.SetEmpty();
    m_lid.SetEmpty();
}

template <class T>
typename HBTreeCollection<T>::Node* HBTreeCollection<T>::Root() {
    if (m_map == nullptr || !m_map->LoadRoot()) return nullptr;
    return m_map->GetRoot();
}

template <class T>
void HBTreeCollection<T>::DestroyBase() {
    // The map (and with it the leaves) may be on its way out of memory when
    // a view is destroyed, so the pins are forgotten, not released.
    m_pinnedLeaves.RemoveAll();
    m_rowItems.RemoveAll();
    m_iterPos = nullptr;
    m_head.SetEmpty();
    m_hid.SetEmpty();
    ClearPagingValues();
    ResetSearch();
}

template <class T>
void HBTreeCollection<T>::Reset() {
    EmptyRows();
    m_searchNum = 0;
    m_pos = 0;
    m_searchDone = 0;
    ResetSearch();
    m_head.SetEmpty();
    m_hid.SetEmpty();
    ClearPagingValues();
}

template <class T>
int32_t HBTreeCollection<T>::GetCount() {
    // Counts the rows held at present without running Fetch, so a collection that has not been
    // read yet answers 0. GetHead and GetTail work on the held rows in the same way.
    CheckRows();
    return m_rowItems.GetCount();
}

template <class T>
int32_t HBTreeCollection<T>::IsEmpty() {
    return GetCount() == 0 ? 1 : 0;
}

template <class T>
int32_t HBTreeCollection<T>::Contains(HObject* object) {
    if (object == nullptr || object->GetOID() == 0) return 0;
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    // An object id has a meaning within its own database only, so an object of another database
    // must not be matched by its number.
    if (persist == nullptr || GetMapDatabase() == nullptr ||
        persist->GetDatabase() != GetMapDatabase()) {
        return 0;
    }
    return ContainsOID(persist->GetOID());
}

template <class T>
int32_t HBTreeCollection<T>::ContainsOID(uint32_t oid) {
    Fetch();
    // The answer is about the fetched rows: an object that is in the map but on another page gives
    // 0.
    for (HPosition pos = m_rowItems.GetHeadPosition(); pos != nullptr;) {
        if (static_cast<T*>(m_rowItems.GetNext(pos))->oid == oid) return 1;
    }
    return 0;
}

template <class T>
HObject* HBTreeCollection<T>::Lookup(uint32_t oid) {
    Fetch();
    for (HPosition pos = m_rowItems.GetHeadPosition(); pos != nullptr;) {
        T* item = static_cast<T*>(m_rowItems.GetNext(pos));
        if (item->oid != oid) continue;
        // Loading and answering are two steps: the entry must yield an object, but what is
        // returned comes from GetItemObject, as in GetNext.
        if (hbtree::FetchItemObject(item, GetMapDatabase()) == nullptr) return nullptr;
        return GetItemObject(item);
    }
    return nullptr;
}

template <class T>
HObject* HBTreeCollection<T>::GetHead() {
    CheckRows();
    if (m_rowItems.GetCount() == 0) return nullptr;
    T* item = static_cast<T*>(m_rowItems.GetAt(m_rowItems.GetHeadPosition()));
    return hbtree::FetchItemObject(item, GetMapDatabase());
}

template <class T>
HObject* HBTreeCollection<T>::GetTail() {
    CheckRows();
    if (m_rowItems.GetCount() == 0) return nullptr;
    T* item = static_cast<T*>(m_rowItems.GetAt(m_rowItems.GetTailPosition()));
    return hbtree::FetchItemObject(item, GetMapDatabase());
}

template <class T>
HIterator* HBTreeCollection<T>::GetIterator() {
    Fetch();
    // The iterator is the collection itself with its one position, so a nested loop over the same
    // collection would restart the outer one.
    m_iterPos = m_rowItems.GetHeadPosition();
    return static_cast<HIterator*>(this);
}

template <class T>
int32_t HBTreeCollection<T>::HasNext() {
    CheckRows();
    // Entries whose object cannot be loaded are stepped over, which leaves m_iterPos on one that
    // can. GetNext does not skip, so HasNext belongs before each GetNext.
    while (m_iterPos != nullptr) {
        T* item = static_cast<T*>(m_rowItems.GetAt(m_iterPos));
        if (hbtree::FetchItemObject(item, GetMapDatabase()) != nullptr) return 1;
        m_rowItems.GetNext(m_iterPos);
    }
    return 0;
}

template <class T>
HObject* HBTreeCollection<T>::GetNext() {
    CheckRows();
    // Also reached when CheckRows has just dropped the rows: a change to the map between HasNext
    // and GetNext ends in this exception.
    if (m_iterPos == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    T* item = static_cast<T*>(m_rowItems.GetNext(m_iterPos));
    // HasNext loaded it; fetched again in case it was dropped since.
    hbtree::FetchItemObject(item, GetMapDatabase());
    return GetItemObject(item);
}

template <class T>
void HBTreeCollection<T>::GetItemKey(T* item, HValue& out) {
    HBTreeItemKey(item, out);
}

template <class T>
void HBTreeCollection<T>::GetItemOID(T* item, HValue& out) {
    // The id keeps its bits in the signed value: 4294967295 is stored as -1, and the cast of m_hid
    // in Fetch turns it back.
    out.SetInt(static_cast<int32_t>(item->oid));
}

template <class T>
HObject* HBTreeCollection<T>::GetItemObject(T* item) {
    return item == nullptr ? nullptr : item->object;
}

// ---------------------------------------------------------------------------
// HBTreeCollection<T>: paging
// ---------------------------------------------------------------------------

template <class T>
void HBTreeCollection<T>::Fetch() {
    if (InSearchMode()) {
        ExecuteSearch();
        return;
    }
    CheckRows();
    // Rows picks the mode: above 0 a page of that many, below 0 every accepted entry of the key
    // Head, 0 nothing. In a search, 0 means a page without limit and a negative number gives
    // nothing.
    if (m_rowItems.GetCount() > 0 || m_rows == 0) return;
    Node* root = Root();
    if (root == nullptr) return;
    ClearPagingValues();
    const int32_t reverse = m_map->GetReverse();
    Node* leaf = nullptr;

    if (m_rows < 0) {
        // Exact-key lookup: every entry of the key Head.
        if (m_head.IsEmpty() || !root->FindKey(m_head, 0)) return;
        while (root->SeekItem(reverse)) {
            T* item = root->GetCurrent();
            // The entry is examined before the step, so the first one with another key ends the
            // loop. This relies on equal keys lying next to each other in the tree.
            if (m_map->CompareKey(item, m_head) != 0) break;
            root->StepForward(&leaf);
            if (AcceptsItem(item)) AddRow(item, leaf);
        }
        return;
    }

    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());
    if (root->FindKey(m_head, hid)) {
        hbtree::PathWalk<T> walk(root, reverse, true);
        T* item = nullptr;
        while (walk.Next(&item, &leaf)) {
            if (!AcceptsItem(item)) continue;
            if (m_rowItems.GetCount() < m_rows) {
                AddRow(item, leaf);
                continue;
            }
            // One accepted entry beyond the page is read to name Next: with Rows 10 the eleventh
            // gives its key and id and does not become a row.
            GetItemKey(item, m_next);
            GetItemOID(item, m_nid);
            break;
        }
    }

    // Backwards from the page's first row, which the first step answers.
    // Only the last entry passed names Prev, so its key alone is taken (a
    // key may cost a load): after the walk, unless the walk may unload the
    // nodes it passed (CanDeactivate), in which case every entry's key is
    // taken on the spot.
    const bool positioned = root->FindKey(m_head, hid);
    bool answered = false;
    int32_t seen = 0;
    const bool keepsNodes = m_map->GetCanDeactivate() == 0;
    T* prevItem = nullptr;
    hbtree::PathWalk<T> back(root, !reverse, false);
    T* item = nullptr;
    // With keys 1 to 30, Rows 10 and Head 21, the walk passes over 21 and goes from 20 down to 11,
    // so Prev is 11. At Head 4 it runs out after 3, 2 and 1, and Prev is 1: a short way back still
    // leads to the first row.
    while (seen < m_rows && back.Next(&item, nullptr)) {
        if (!answered) {
            answered = true;
            continue;
        }
        if (!AcceptsItem(item)) continue;
        if (keepsNodes) {
            prevItem = item;
        } else {
            GetItemKey(item, m_prev);
        }
        GetItemOID(item, m_pid);
        ++seen;
    }
    if (prevItem != nullptr) GetItemKey(prevItem, m_prev);
    // Each of the three means that Head lies within reach of an entry and Prev is settled; on the
    // first page it stays empty.
    if (positioned || answered || m_rowItems.GetCount() > 0) return;

    // Head lies beyond the last key: Prev names the first row of the last
    // page, found by walking the other way from Head.
    HBTreeWalkDirection<T> flipped(m_map, !m_map->GetReverse());
    // In the turned map Head finds the last entry before it. With keys 1 to 30, Rows 10 and Head
    // 99, the walk below steps from 30 down to 21 and Prev becomes 21. No first entry is passed
    // over this time, since the page itself has no rows.
    if (!root->FindKey(m_head, hid)) return;
    prevItem = nullptr;
    // reverse was read before the map was turned, so !reverse is the direction the map has now.
    hbtree::PathWalk<T> flippedWalk(root, !reverse, true);
    for (int32_t n = 0; n < m_rows && flippedWalk.Next(&item, nullptr);) {
        if (!AcceptsItem(item)) continue;
        if (keepsNodes) {
            prevItem = item;
        } else {
            GetItemKey(item, m_prev);
        }
        GetItemOID(item, m_pid);
        ++n;
    }
    if (prevItem != nullptr) GetItemKey(prevItem, m_prev);
}

template <class T>
const HValue& HBTreeCollection<T>::GetLastPageKey() {
    // Kept once found, to save the walk from the far end; ClearPagingValues and a new Rows, Head
    // or HID empty it.
    if (!m_last.IsEmpty()) return m_last;
    Fetch();
    // Without a Next the page at hand is already the last one, and the answer is empty.
    if (GetCount() == 0 || m_rows <= 0 || m_next.IsEmpty()) return HValue::Empty;
    Node* root = Root();
    if (root == nullptr) return HValue::Empty;
    const bool searching = InSearchMode();
    const int32_t reverse = m_map->GetReverse();
    {
        HSequentialLoads loads(searching ? GetMapDatabase() : nullptr);
        // With the map turned round, an empty key leads to its last entry and StepForward moves
        // towards the first. The inner block ends the turn before the method returns.
        HBTreeWalkDirection<T> flipped(m_map, !m_map->GetReverse(), true);
        if (!root->FindKey(HValue::Empty, 0)) return m_last;
        int32_t counted = 0;
        while (root->SeekItem(!reverse)) {
            T* item = root->StepForward(nullptr);
            if (searching) {
                bool loadedHere = false;
                HPersist* object = LoadForSearch(item, &loadedHere);
                if (object == nullptr) continue;
                if (!MatchesSearch(object)) {
                    DropLoaded(item, loadedHere);
                    continue;
                }
            } else if (!AcceptsItem(item)) {
                continue;
            }
            // Counted back from the end, not in whole pages from the start: 25 entries with Rows
            // 10 give the key of entry 16, so the last page runs from 16 to 25 and can overlap the
            // page before it.
            if (++counted == m_rows) {
                GetItemKey(item, m_last);
                GetItemOID(item, m_lid);
                break;
            }
        }
    }
    return m_last;
}

// ---------------------------------------------------------------------------
// HBTreeCollection<T>: searching
// ---------------------------------------------------------------------------

template <class T>
HPersist* HBTreeCollection<T>::LoadForSearch(T* item, bool* loadedHere) {
    *loadedHere = item->object == nullptr;
    // Whether the object was in memory has to be noted before this call, because a successful load
    // sets item->object either way.
    return hbtree::FetchItemObject(item, GetMapDatabase());
}

template <class T>
void HBTreeCollection<T>::DropLoaded(T* item, bool loadedHere) {
    // An object that was in memory before the search stays, since other code may be holding it;
    // what the search itself brought in can go, if the map allows unloading.
    if (loadedHere && m_map->GetCanDeactivate()) m_map->UnloadItemObject(item);
}

template <class T>
void HBTreeCollection<T>::ExecuteSearch() {
    if (m_searchDone) return;
    // Set before the tests and walks, so a search that finds nothing is not repeated by the next
    // Fetch, and a call back into this collection during matching does not start a second search.
    m_searchDone = 1;
    CheckRows();
    if (m_rowItems.GetCount() > 0 || m_rows < 0 || GetSearchItems().HasNoFields()) return;
    PrepareSearchRun();
    if (m_searchExpr == nullptr && m_searchText.IsEmpty()) return;
    Node* root = Root();
    if (root == nullptr) return;
    ClearPagingValues();
    const int32_t reverse = m_map->GetReverse();
    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());
    HSequentialLoads loads(GetMapDatabase());

    if (root->FindKey(m_head, hid)) {
        // SearchNum limits the objects examined, not the matches found, and 0 means no limit.
        // m_pos is not set back here: with SearchNum 100 and Pos 40 this run examines at most 60
        // more objects.
        while (!(m_searchNum != 0 && m_pos >= m_searchNum) && root->SeekItem(reverse)) {
            Node* leaf = nullptr;
            T* item = root->StepForward(&leaf);
            bool loadedHere = false;
            HPersist* object = LoadForSearch(item, &loadedHere);
            // An entry whose object cannot be loaded does not count towards SearchNum.
            if (object == nullptr) continue;
            ++m_pos;
            if (MatchesSearch(object)) {
                // A full page ends at the next match, so Next names an object that fits the
                // search. If SearchNum stops the walk earlier, Next stays empty; with Rows 0 the
                // page has no upper size.
                if (m_rows > 0 && m_rowItems.GetCount() >= m_rows) {
                    GetItemKey(item, m_next);
                    GetItemOID(item, m_nid);
                    break;
                }
                AddRow(item, leaf);
            } else {
                DropLoaded(item, loadedHere);
            }
        }
    }

    if (!root->FindKey(m_head, hid)) return;
    bool first = true;
    int32_t seen = 0;
    // The walk back is not limited by SearchNum and does not add to m_pos; it ends at Rows matches
    // or at the start of the map.
    while (root->SeekItem(!reverse)) {
        T* item = root->StepBackward(nullptr);
        bool loadedHere = false;
        HPersist* object = LoadForSearch(item, &loadedHere);
        if (object == nullptr) continue;
        if (!MatchesSearch(object)) {
            DropLoaded(item, loadedHere);
            continue;
        }
        // The first match is taken as the page's own first row and gives no key. With Rows 0 there
        // is no page size to count back by, so the walk ends there.
        if (first) {
            first = false;
            if (m_rows == 0) break;
            continue;
        }
        GetItemKey(item, m_prev);
        GetItemOID(item, m_pid);
        // Prev is overwritten at each match, so the farthest one stays: the tenth with Rows 10, or
        // the third if there are just three.
        if (++seen >= m_rows) break;
    }
}

template <class T>
int32_t HBTreeCollection<T>::MatchesSearch(HObject* object) {
    // Without an example object the search text decides.
    if (m_searchExpr == nullptr) return HSearch::IsMatch(object);
    HSearchItems& fields = GetSearchItems();
    const HStringList& names = fields.GetNames();
    const HDWordArray& ids = fields.GetItemIDs();
    // Item ids can be compared only if both the object and the example are records.
    const bool records = object != nullptr && object->QueryType(HTYPE_RECORD) != nullptr &&
                         m_searchExpr->QueryType(HTYPE_RECORD) != nullptr;
    if (m_searchAND) {
        for (HPosition pos = names.GetHeadPosition(); pos != nullptr;) {
            if (!MatchByName(object, names.GetNext(pos).GetText())) return 0;
        }
        // Under AND, ids that cannot be compared count as failed: an object that is not a record
        // passes only if no ids are listed. Under OR they are left out and the names alone decide.
        if (!records) return ids.GetCount() == 0 ? 1 : 0;
        for (int32_t i = 0; i < ids.GetCount(); ++i) {
            if (!MatchById(object, ids.GetAt(i))) return 0;
        }
        return 1;
    }
    for (HPosition pos = names.GetHeadPosition(); pos != nullptr;) {
        if (MatchByName(object, names.GetNext(pos).GetText())) return 1;
    }
    if (records) {
        for (int32_t i = 0; i < ids.GetCount(); ++i) {
            if (MatchById(object, ids.GetAt(i))) return 1;
        }
    }
    return 0;
}

template <class T>
int32_t HBTreeCollection<T>::MatchByName(HObject* object, const char* name) {
    if (name == nullptr || name[0] == '\0' || m_searchExpr == nullptr) return 0;
    // GetObjectValue answers hidden names ("_Password") as empty, so an
    // example never probes them.
    HValue value = GetObjectValue(object, name);
    // An empty field fits no example, so under AND it rules the object out.
    if (value.IsEmpty()) return 0;
    // value is held in an HValue of its own while the example is asked, because a GetValue may
    // answer in HObject::SharedResult, as "Pos" does above, and overwrite an earlier answer.
    return hbtree::MatchesExample(value, m_searchExpr->GetValue(name));
}

template <class T>
int32_t HBTreeCollection<T>::MatchById(HObject* object, uint32_t itemID) {
    if (itemID == 0 || m_searchExpr == nullptr) return 0;
    HValue value = GetRecordItem(object, itemID);
    if (value.IsEmpty()) return 0;
    return hbtree::MatchesExample(value, GetRecordItem(m_searchExpr, itemID));
}

// ---------------------------------------------------------------------------
// HBTreeSearch<T>
// ---------------------------------------------------------------------------

template <class T>
void HBTreeSearch<T>::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "SearchText") == 0) {
        this->SetSearchText(value.GetText());
        PrepareSearch();
    }
    HBTreeCollection<T>::SetValue(name, value);
}

template <class T>
int32_t HBTreeSearch<T>::SetObject(const char* name, HObject* object) {
    if (name == nullptr) return 0;
    if (HStrCmpNoCase(name, "Content") == 0) {
        return SetContent(dynamic_cast<Map*>(object));
    }
    if (HStrCmpNoCase(name, "SearchExpr") != 0) return 0;
    this->m_searchExpr = object;
    this->GetSearchItems().GetNames().AddTailChars(" ");
    m_conditions.LoadFrom(object);
    this->m_searchDone = 0;
    return 1;
}

template <class T>
const HValue& HBTreeSearch<T>::Invoke(const char* name, HVector* args) {
    if (name != nullptr && HStrCmpNoCase(name, "HitTest") == 0) return HitTest(args);
    return HValue::Empty;
}

template <class T>
void HBTreeSearch<T>::Reset() {
    // The base goes first, while m_map is still set: its EmptyRows compares change counts through
    // the map, and with a null map it would forget the pinned leaves instead of releasing their
    // pins.
    HBTreeCollection<T>::Reset();
    this->m_map = nullptr;
    this->m_searchExpr = nullptr;
    m_conditions.RemoveAll();
}

template <class T>
void HBTreeSearch<T>::ExecuteSearch() {
    this->CheckRows();
    if (this->m_searchDone || this->m_rowItems.GetCount() > 0 || this->m_rows < 0 ||
        this->GetSearchItems().HasNoFields()) {
        return;
    }
    PrepareSearch();
    const bool run =
        this->m_searchExpr != nullptr ? m_conditions.GetCount() > 0 : !this->m_searchText.IsEmpty();
    // If there is nothing to search for yet, m_searchDone stays 0 and the next Fetch tries again.
    // The base method sets the flag before its own tests, so calling it too early would use up the
    // search.
    if (run) HBTreeCollection<T>::ExecuteSearch();
}

template <class T>
int32_t HBTreeSearch<T>::MatchesSearch(HObject* object) {
    if (this->m_searchExpr == nullptr) return HBTreeCollection<T>::MatchesSearch(object);
    return JudgeConditions(object, m_conditions, this->m_searchAND);
}

template <class T>
int32_t HBTreeSearch<T>::SetContent(Map* map) {
    // A map is accepted once; until Reset clears it a further one is refused, because rows, pins
    // and change count belong to the map they were taken from.
    if (this->m_map != nullptr) return 0;
    this->m_map = map;
    return 1;
}

template <class T>
void HBTreeSearch<T>::PrepareSearch() {
    this->ParseText();
    // SetObject has already read the example, but one that gave no conditions then, for instance
    // because its fields were filled in later, is read again here.
    if (this->m_searchExpr != nullptr && m_conditions.GetCount() == 0) {
        m_conditions.LoadFrom(this->m_searchExpr);
    }
}

template <class T>
const HValue& HBTreeSearch<T>::HitTest(HVector* args) {
    if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
    const HValue& first = args->GetAt(0);
    if (first.GetType() != HValue::TYPE_OBJECT || first.GetObject() == nullptr) {
        return HValue::Empty;
    }
    // The object is judged directly, without PrepareSearch or Fetch, so it need not be an entry of
    // the map.
    return MatchesSearch(first.GetObject()) ? HValue::True : HValue::Empty;
}

#endif  // ODB_INTERNAL_HBTREECOLLECTIONIMPL_H_
