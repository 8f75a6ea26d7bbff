// Template bodies of HBTreeNode<T> and HBTreeMap<T>; included only by
// odb/HBTreeMap.h.
#ifndef ODB_INTERNAL_HBTREEMAPIMPL_H_
#define ODB_INTERNAL_HBTREEMAPIMPL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "odb/HStoredRecord.h"
#include "odb/internal/HRecordLayout.h"
#include "odb/internal/HRelationUpkeep.h"


// ---------------------------------------------------------------------------
// HBTreeNode<T>: the search index
// ---------------------------------------------------------------------------

template <class T>
void HBTreeNode<T>::EnsureIndex() {
    if (!m_indexStale) return;
    ClearIndex(GetHintKind());
    m_lead = 0;
    m_leadText.clear();
    const HPtrList& list = m_items.GetList();
    if (m_hintKind == hbtree::kTextHints && list.GetCount() > 1) {
        const char* first = ItemText(static_cast<T*>(list.GetAt(list.GetHeadPosition())));
        m_lead = hbtree::SharedLead(
            first, ItemText(static_cast<T*>(list.GetAt(list.GetTailPosition()))), INT32_MAX);
        m_leadText.assign(first == nullptr ? "" : first, static_cast<size_t>(m_lead));
    }
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        HPosition here = pos;
        T* item = static_cast<T*>(list.GetNext(pos));
        AppendIndexEntry({item, here}, here, HintOf(item));
    }
    m_indexStale = false;
}

template <class T>
void HBTreeNode<T>::ClearIndex(int32_t hintKind) {
    m_hintKind = hintKind;
    m_index.clear();
    m_childLines.clear();
    m_index.reserve(static_cast<size_t>(hbtree::kMaxItems));
    m_hints.clear();
    m_hints.reserve(static_cast<size_t>(hbtree::kMaxItems));
    for (int32_t& count : m_quadrants) count = 0;
    m_quadrantsUsed = 0;
}

template <class T>
void HBTreeNode<T>::BeginIndexLike(const HBTreeNode& other) {
    ClearIndex(other.m_hintKind);
    // Every item of other shares its lead, so every part of them does.
    m_lead = other.m_lead;
    m_leadText = other.m_leadText;
}

template <class T>
void HBTreeNode<T>::AppendIndexEntry(const IndexEntry& entry, HPosition position, uint64_t hint) {
    m_index.push_back(entry);
    m_index.back().position = position;
    m_hints.push_back(hint);
    CountQuadrant(hint, 1);
}

template <class T>
uint64_t HBTreeNode<T>::HintOf(T* item) {
    if (m_hintKind == hbtree::kNoHints) return 0;
    if (m_hintKind == hbtree::kTextHints) return hbtree::TextHint(ItemText(item), m_lead);
    return ItemHint(item);
}

template <class T>
typename HBTreeNode<T>::Probe HBTreeNode<T>::ProbeText(const char* text) {
    Probe probe{true, 0, 0};
    if (m_lead > 0) probe.side = hbtree::CompareLead(text, m_leadText.c_str(), m_lead);
    if (probe.side == 0) probe.hint = hbtree::TextHint(text, m_lead);
    return probe;
}

template <class T>
void HBTreeNode<T>::KeepLead(const char* text) {
    if (m_lead == 0 || hbtree::CompareLead(text, m_leadText.c_str(), m_lead) == 0) return;
    m_lead = hbtree::SharedLead(text, m_leadText.c_str(), m_lead);
    m_leadText.resize(static_cast<size_t>(m_lead));
    for (size_t i = 0; i < m_index.size(); ++i) {
        m_hints[i] = hbtree::TextHint(ItemText(m_index[i].item), m_lead);
    }
}

template <class T>
void HBTreeNode<T>::CountQuadrant(uint64_t hint, int32_t delta) {
    if (m_hintKind != hbtree::kWrappedHints) return;
    const uint32_t q = (hint >> 30) & 3;
    m_quadrants[q] += delta;
    if (m_quadrants[q] > 0) {
        m_quadrantsUsed |= 1u << q;
    } else {
        m_quadrantsUsed &= ~(1u << q);
    }
}

template <class T>
bool HBTreeNode<T>::HintsHoldFor(uint64_t hint) const {
    if (m_hintKind != hbtree::kWrappedHints) return true;
    // The wrapped difference orders keys that lie within one half of the
    // 32-bit circle: the quarters in use (with the sought key's) must be
    // one quarter or two neighbouring ones.
    const uint32_t used = m_quadrantsUsed | (1u << ((hint >> 30) & 3));
    // Bit m set: the set of quarters m is such a set ({0}, {1}, {0,1}, {2},
    // {1,2}, {3}, {0,3}, {2,3}).
    constexpr uint32_t kHalfCircle = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) |
                                     (1u << 8) | (1u << 9) | (1u << 12);
    return ((kHalfCircle >> used) & 1u) != 0;
}

template <class T>
typename HBTreeNode<T>::Probe HBTreeNode<T>::ProbeKey(const HValue& key) {
    if (hbtree::GetListScans()) {
        m_indexStale = true;
        return {false, 0};
    }
    EnsureIndex();
    // Without hints, a search never reads them.
    if (m_hintKind != hbtree::kNoHints) PrefetchHints();
    if (m_hintKind == hbtree::kTextHints) return ProbeText(KeyText(key));
    const uint64_t hint = m_hintKind == hbtree::kNoHints ? 0 : KeyHint(key);
    return {HintsHoldFor(hint), hint};
}

template <class T>
typename HBTreeNode<T>::Probe HBTreeNode<T>::ProbeItem(T* item) {
    if (hbtree::GetListScans()) {
        m_indexStale = true;
        return {false, 0};
    }
    EnsureIndex();
    if (m_hintKind != hbtree::kNoHints) PrefetchHints();
    PrefetchEntries();
    if (m_hintKind == hbtree::kTextHints) return ProbeText(ItemText(item));
    const uint64_t hint = m_hintKind == hbtree::kNoHints ? 0 : ItemHint(item);
    return {HintsHoldFor(hint), hint};
}

template <class T>
int32_t HBTreeNode<T>::OrderAtKey(int32_t i, const HValue& key, const Probe& probe) {
    const uint64_t hint = m_hints[i];
    if (m_hintKind == hbtree::kWrappedHints) {
        return hbtree::WrappedDifference(hint, probe.hint);
    }
    if (probe.side != 0) return -probe.side;
    if (m_hintKind != hbtree::kNoHints && hint != probe.hint) {
        return hint < probe.hint ? -1 : 1;
    }
    return CompareKey(m_index[i].item, key);
}

template <class T>
int32_t HBTreeNode<T>::OrderOfItem(T* item, int32_t i, const Probe& probe) {
    const uint64_t hint = m_hints[i];
    if (m_hintKind == hbtree::kWrappedHints) {
        return hbtree::WrappedDifference(probe.hint, hint);
    }
    if (probe.side != 0) return probe.side;
    if (m_hintKind != hbtree::kNoHints && hint != probe.hint) {
        return probe.hint < hint ? -1 : 1;
    }
    return CompareItems(item, m_index[i].item);
}

template <class T>
int32_t HBTreeNode<T>::OrderAtItem(int32_t i, T* item, const Probe& probe) {
    const uint64_t hint = m_hints[i];
    if (m_hintKind == hbtree::kWrappedHints) {
        return hbtree::WrappedDifference(hint, probe.hint);
    }
    if (probe.side != 0) return -probe.side;
    if (m_hintKind != hbtree::kNoHints && hint != probe.hint) {
        return hint < probe.hint ? -1 : 1;
    }
    return CompareItems(m_index[i].item, item);
}

template <class T>
template <class Pred>
int32_t HBTreeNode<T>::FirstWhere(Pred pred) const {
    return hbtree::FirstWhere(static_cast<int32_t>(m_index.size()), pred);
}

template <class T>
template <class Pred>
int32_t HBTreeNode<T>::FirstWhereOrEnd(Pred pred, bool inOrder) const {
    // Only hints that are the order itself make every such predicate hold
    // from some index on. A node class's own compare may go round across
    // kinds of keys (the field indexes' does), and then the last index can
    // answer otherwise than the bisection that later searches repeat.
    const bool totalOrder =
        inOrder || m_hintKind == hbtree::kWrappedHints || m_hintKind == hbtree::kTextHints;
    const int32_t n = static_cast<int32_t>(m_index.size());
    if (totalOrder && n > 0 && !pred(n - 1)) return n;
    return FirstWhere(pred);
}

template <class T>
int32_t HBTreeNode<T>::IndexOf(HPosition position, int32_t guess) const {
    const int32_t n = static_cast<int32_t>(m_index.size());
    if (guess >= 0 && guess < n && m_index[guess].position == position) return guess;
    for (int32_t i = 0; i < n; ++i) {
        if (m_index[i].position == position) return i;
    }
    return -1;
}

template <class T>
void HBTreeNode<T>::IndexInsert(int32_t i, T* item, HPosition position) {
    if (m_indexStale) return;
    // The new item must stand where the list has it: after the index's
    // item i - 1 and before its item i.
    const int32_t n = static_cast<int32_t>(m_index.size());
    const HPtrList& list = m_items.GetList();
    bool fits = !hbtree::GetListScans() && i >= 0 && i <= n;
    if (fits && i > 0) {
        HPosition before = m_index[i - 1].position;
        list.GetNext(before);
        fits = before == position;
    }
    if (fits && i < n) {
        HPosition after = m_index[i].position;
        list.GetPrev(after);
        fits = after == position;
    }
    if (!fits) {
        m_indexStale = true;
        return;
    }
    if (m_hintKind == hbtree::kTextHints) KeepLead(ItemText(item));
    const uint64_t hint = HintOf(item);
    if (m_level > 0 && static_cast<int32_t>(m_childLines.size()) == n) {
        m_childLines.insert(m_childLines.begin() + i, ChildLines{});
    }
    m_index.insert(m_index.begin() + i, IndexEntry{item, position});
    m_hints.insert(m_hints.begin() + i, hint);
    CountQuadrant(hint, 1);
}

template <class T>
int32_t HBTreeNode<T>::LiveIndexOf(HPosition position, int32_t guess) {
    if (m_indexStale) return -1;
    const int32_t i = IndexOf(position, guess);
    if (hbtree::GetListScans() || i < 0) {
        m_indexStale = true;
        return -1;
    }
    return i;
}

template <class T>
void HBTreeNode<T>::IndexErase(int32_t i, HPosition position) {
    i = LiveIndexOf(position, i);
    if (i < 0) return;
    CountQuadrant(m_hints[i], -1);
    if (m_level > 0 && m_childLines.size() == m_index.size()) {
        m_childLines.erase(m_childLines.begin() + i);
    }
    m_index.erase(m_index.begin() + i);
    m_hints.erase(m_hints.begin() + i);
}

template <class T>
void HBTreeNode<T>::IndexRefresh(int32_t i, HPosition position, const T* added) {
    i = LiveIndexOf(position, i);
    if (i < 0) return;
    if (m_hintKind == hbtree::kTextHints) KeepLead(ItemText(m_index[i].item));
    IndexEntry& entry = m_index[i];
    CountQuadrant(m_hints[i], -1);
    m_hints[i] = HintOf(entry.item);
    CountQuadrant(m_hints[i], 1);
    if (added != nullptr) WidenBounds(entry, added);
}

template <class T>
void HBTreeNode<T>::IndexWiden(int32_t i, HPosition position, const T* added) {
    i = LiveIndexOf(position, i);
    if (i >= 0) WidenBounds(m_index[i], added);
}

template <class T>
int32_t HBTreeNode<T>::WalkOrder(int32_t i, T* item, const HValue& key, const Probe& probe,
                                 KeyRun& run) {
    if (run.first >= 0) return i >= run.first ? 0 : -1;
    const bool indexed = IndexUsable(probe);
    const int32_t c = indexed ? OrderAtKey(i, key, probe) : CompareKey(item, key);
    if (c != 0 || !indexed) return c;
    // Items of key are sorted together: after a few, the start of their run
    // is searched for once, and the rest of the run needs no comparing.
    if (++run.seen == KeyRun::kProbes) {
        run.first = FirstWhere([&](int32_t k) { return OrderAtKey(k, key, probe) >= 0; });
    }
    return c;
}

template <class T>
T* HBTreeNode<T>::TakePrev(HPosition& position, int32_t i) {
    if (!m_indexStale && i >= 0 && i < static_cast<int32_t>(m_index.size()) &&
        m_index[i].position == position) {
        position = PositionAt(i - 1);
        return m_index[i].item;
    }
    return static_cast<T*>(m_items.GetList().GetPrev(position));
}

template <class T>
T* HBTreeNode<T>::TakeNext(HPosition& position, int32_t i) {
    if (!m_indexStale && i >= 0 && i < static_cast<int32_t>(m_index.size()) &&
        m_index[i].position == position) {
        position = PositionAt(i + 1);
        return m_index[i].item;
    }
    return static_cast<T*>(m_items.GetList().GetNext(position));
}

template <class T>
bool HBTreeNode<T>::MayHoldOID(uint32_t oid) {
    if (hbtree::GetListScans()) return true;
    if (!m_oidsKnown) LearnOIDs();
    return oid >= m_oidLow && oid <= m_oidHigh;
}

template <class T>
bool HBTreeNode<T>::ChildMayHoldOID(int32_t i, uint32_t oid) {
    IndexEntry& entry = m_index[i];
    if (entry.BoundsKnown()) return oid >= entry.oidLow && oid <= entry.oidHigh;
    HBTreeNode* child = GetChild(entry.item);
    const bool may = child->MayHoldOID(oid);
    if (child->m_oidsKnown && !hbtree::GetListScans()) {
        entry.oidLow = child->m_oidLow;
        entry.oidHigh = child->m_oidHigh;
    }
    return may;
}

template <class T>
bool HBTreeNode<T>::BoundaryChildMayHoldOID(int32_t i, uint32_t oid) {
    IndexEntry& entry = m_index[i];
    if (!entry.BoundsKnown()) {
        HBTreeNode* child = GetChild(entry.item);
        if (!child->m_oidsKnown && child->m_level == 0) child->LearnOIDs();
        if (!child->m_oidsKnown) return true;
        entry.oidLow = child->m_oidLow;
        entry.oidHigh = child->m_oidHigh;
    }
    return oid >= entry.oidLow && oid <= entry.oidHigh;
}

template <class T>
void HBTreeNode<T>::KeepLeafBounds(int32_t i, HPosition position, HBTreeNode* leaf) {
    if (m_indexStale || hbtree::GetListScans()) return;
    i = IndexOf(position, i);
    if (i < 0) return;
    leaf->LearnOIDs();
    IndexEntry& entry = m_index[i];
    entry.oidLow = leaf->m_oidLow;
    entry.oidHigh = leaf->m_oidHigh;
}

template <class T>
void HBTreeNode<T>::LearnOIDs() {
    // An empty node has low above high: it holds no object ID.
    uint32_t low = UINT32_MAX;
    uint32_t high = 0;
    const HPtrList& list = m_items.GetList();
    if (m_level == 0 && !m_indexStale && static_cast<int32_t>(m_index.size()) == list.GetCount()) {
        // The index holds the leaf's items in a row: no list node is read.
        for (const IndexEntry& entry : m_index) {
            low = std::min(low, entry.item->oid);
            high = std::max(high, entry.item->oid);
        }
        m_oidLow = low;
        m_oidHigh = high;
        m_oidsKnown = true;
        return;
    }
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        T* item = static_cast<T*>(list.GetNext(pos));
        if (m_level == 0) {
            low = std::min(low, item->oid);
            high = std::max(high, item->oid);
            continue;
        }
        // A child is one level down (GetChild checks it), so this ends.
        HBTreeNode* child = GetChild(item);
        if (!child->m_oidsKnown) child->LearnOIDs();
        low = std::min(low, child->m_oidLow);
        high = std::max(high, child->m_oidHigh);
    }
    m_oidLow = low;
    m_oidHigh = high;
    m_oidsKnown = true;
}

template <class T>
void HBTreeNode<T>::RemoveListItem(HPosition position, int32_t guess) {
    IndexErase(guess >= 0 ? guess : m_eraseGuess, position);
    m_eraseGuess = -1;
    m_items.GetList().RemoveAt(position);
}

// ---------------------------------------------------------------------------
// HBTreeNode<T>
// ---------------------------------------------------------------------------

template <class T>
HBTreeNode<T>::~HBTreeNode() {
    hbtree::GivePassedLeafBytes(m_passedBytes);
    HDatabase* database = GetDatabase();
    if (m_oidsKnown && database != nullptr && database->IsKeepingOIDBounds()) {
        database->KeepOIDBounds(GetOID(), m_oidLow, m_oidHigh);
    }
}

template <class T>
void HBTreeNode<T>::ForgetLoadedLinks() {
    const HPtrList& list = m_items.GetList();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        static_cast<T*>(list.GetNext(pos))->object = nullptr;
    }
    m_map = nullptr;
    m_tree = nullptr;
    m_cursor = nullptr;
    m_current = nullptr;
    m_cursorIndex = -1;
    m_pins = 0;
    // No walk keeps it now.
    hbtree::GivePassedLeafBytes(m_passedBytes);
    m_passedBytes = 0;
}

template <class T>
int32_t HBTreeNode<T>::IsReverse() const {
    return m_tree == nullptr ? 1 : m_tree->GetReverse();
}

template <class T>
int32_t HBTreeNode<T>::CanDeactivate() const {
    return m_tree == nullptr ? 0 : m_tree->GetCanDeactivate();
}

template <class T>
int32_t HBTreeNode<T>::UsesEmptyKey() const {
    return m_tree == nullptr ? 1 : m_tree->GetEmptyKeyFlag();
}

template <class T>
bool HBTreeNode<T>::StaysAfterPass(HBTreeNode* child) const {
    if (m_tree == nullptr || !m_tree->GetKeepsPassedLeaves() || child->m_level != 0) return false;
    // Counted already: it stays, as it would if it could not be unloaded.
    // Not asking IsStored again spares a look at every item of a leaf
    // that a later walk finds long out of the processor's caches.
    if (child->m_passedBytes > 0) return true;
    // Only a leaf that the walk would unload: one it cannot unload stays
    // anyway and is counted for nothing.
    if (!child->IsStored()) return false;
    const int64_t bytes = std::max<int64_t>(child->GetCapacity(), 1);
    if (!hbtree::TakePassedLeafBytes(bytes)) return false;
    child->m_passedBytes = bytes;
    return true;
}

template <class T>
int32_t HBTreeNode<T>::CompareItems(T* a, T* b) {
    if constexpr (requires(const T* item, HValue& out) { HBTreeItemKey(item, out); }) {
        HValue key;
        HBTreeItemKey(b, key);
        return CompareKey(a, key);
    } else {
        // An item type without a key value (a record's value items) has its
        // node class compare the items itself; like the default CompareKey,
        // this one answers equal.
        (void)a;
        (void)b;
        return 0;
    }
}

template <class T>
T* HBTreeNode<T>::NewBlankItem() {
    T* item = new (std::nothrow) T();
    if (item == nullptr) throw HToolsException(__FILE__, __LINE__, 2);
    return item;
}

template <class T>
HBTreeNode<T>* HBTreeNode<T>::CreateSibling(int32_t level) {
    HDatabase* database = GetDatabase();
    HPersist* made = database == nullptr ? nullptr : database->CreateObject(GetClassName());
    HBTreeNode* node = dynamic_cast<HBTreeNode*>(made);
    // Anything else made under our class name stays on the database's
    // new-objects list, which frees it.
    if (node == nullptr) throw HToolsException(__FILE__, __LINE__, 1);
    node->m_level = level;
    node->m_map = m_map;
    node->m_tree = m_tree;
    node->Attach();
    return node;
}

template <class T>
int32_t HBTreeNode<T>::Remove() {
    if (odb_internal::RemovalUnderWay::Contains(this)) return 0;
    odb_internal::RemovalUnderWay removing(this);
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        T* item = m_items.GetNext(pos);
        if (m_level > 0) {
            HBTreeNode* child = GetChild(item);
            // The child is deleted by its Remove; the separator must not
            // keep the pointer.
            item->object = nullptr;
            child->Remove();
        } else {
            HPersist* object = hbtree::FetchItemObject(item, GetDatabase());
            item->object = nullptr;
            if (m_map != nullptr) m_map->OnRemove(object);
        }
    }
    m_cursor = nullptr;
    m_current = nullptr;
    return HPersist::Remove();
}

template <class T>
int32_t HBTreeNode<T>::IsStored() {
    if (!HPersist::IsStored() || m_pins != 0) return 0;
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        if (m_items.GetNext(pos)->object != nullptr) return 0;
    }
    return 1;
}

template <class T>
int32_t HBTreeNode<T>::Unload() {
    if (!IsStored() || GetDatabase() == nullptr) return 0;
    return GetDatabase()->Unload(this);
}

template <class T>
void HBTreeNode<T>::Read(HDatabaseBuffer& buffer) {
    // The smallest stored item: its object ID, plus a fixed key where the
    // item type declares one, or its smallest variable form.
    int32_t minItemSize = 4;
    if constexpr (requires { T::kStoredSize; }) {
        minItemSize = T::kStoredSize;
    } else if constexpr (requires { T::kMinStoredSize; }) {
        minItemSize = T::kMinStoredSize;
    }
    // A count is corrupt like a read past the record: negative, above the
    // node capacity, or more items than the bytes left can hold.
    int32_t n = buffer.ReadCount(minItemSize);
    if (n > hbtree::kMaxItems) throw HToolsException(__FILE__, __LINE__, 3);
    m_indexStale = true;
    m_oidsKnown = false;
    for (int32_t i = 0; i < n; ++i) m_items.NewItem()->Read(buffer);
    int32_t level = buffer.ReadI32();
    if (level < 0 || level > hbtree::kMaxLevel) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile);
    }
    m_level = level;
    HDatabase* database = GetDatabase();
    if (database != nullptr) m_oidsKnown = database->TakeOIDBounds(this, &m_oidLow, &m_oidHigh);
}

template <class T>
bool HBTreeNode<T>::IndexHoldsList() const {
    return !m_indexStale && !hbtree::GetListScans() &&
           static_cast<int32_t>(m_index.size()) == m_items.GetCount();
}

template <class T>
void HBTreeNode<T>::Write(HDatabaseBuffer& buffer) {
    if (!IndexHoldsList()) {
        m_items.Write(buffer);
    } else {
        const int32_t n = static_cast<int32_t>(m_index.size());
        // The items in the list's order, from the index: GetSize has just
        // fetched them, while the list's own nodes lie elsewhere, each a
        // cache miss of its own.
        buffer.WriteI32(n);
        for (int32_t i = 0; i < n; ++i) m_index[i].item->Write(buffer);
    }
    buffer.WriteI32(m_level);
}

template <class T>
int32_t HBTreeNode<T>::GetSize() {
    if (!IndexHoldsList()) return HPersist::GetSize() + m_items.GetSize() + 4;
    const int32_t n = static_cast<int32_t>(m_index.size());
    // A commit sizes every changed node, long after most of its items left
    // the processor's cache, and the items and their key texts lie apart in
    // memory: along the list each is a cache miss waiting on the one before.
    // The index holds the same items in one array, so those a few places on
    // are fetched while this one is sized (the key text half as far, once its
    // item is in). The sum is the list's: 4 for the count plus each item.
    constexpr int32_t kAhead = 8;
    for (int32_t i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(m_index[i].item);
    int32_t items = 4;
    for (int32_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(m_index[i + kAhead].item);
        if constexpr (requires(T * t) { t->key.GetData(); }) {
            if (i + kAhead / 2 < n) __builtin_prefetch(m_index[i + kAhead / 2].item->key.GetData());
        }
        items += m_index[i].item->GetSize();
    }
    return HPersist::GetSize() + items + 4;
}

// ---------------------------------------------------------------------------
// HBTreeNode<T>: stored leaves
// ---------------------------------------------------------------------------

template <class T>
int32_t HBTreeNode<T>::MinStoredItemSize() {
    if constexpr (requires { T::kStoredSize; }) {
        return T::kStoredSize;
    } else if constexpr (requires { T::kMinStoredSize; }) {
        return T::kMinStoredSize;
    }
    return 4;
}

template <class T>
bool HBTreeNode<T>::ReadStoredLeaf(uint32_t oid, const uint8_t* record, int32_t length,
                                   std::vector<uint32_t>* oids) {
    // The load's header checks, then a class name that makes this class.
    const int32_t dataOffset = odb_layout::DataOffsetForClass(oid, record, length, GetClassName());
    if (dataOffset == 0) return false;
    // Read's reads, on the bytes a load hands it; where Read would raise,
    // the record is left to the load.
    HDatabaseBuffer view;
    view.Attach(record + dataOffset, length - dataOffset);
    oids->clear();
    try {
        const int32_t n = view.ReadCount(MinStoredItemSize());
        if (n > hbtree::kMaxItems) return false;
        for (int32_t i = 0; i < n; ++i) {
            T item;
            item.Read(view);
            oids->push_back(item.oid);
        }
        return view.ReadI32() == 0;
    } catch (...) {
        return false;
    }
}

template <class T>
bool HBTreeNode<T>::ReadStoredChild(T* separator, std::vector<uint32_t>* oids) {
    // Only a leaf that is in memory nowhere: a loaded one may hold entries
    // not written yet, and its stored record would then show the older ones.
    HDatabase* database = GetDatabase();
    if (database == nullptr || separator->object != nullptr) return false;
    return ReadStoredRecord(database, separator->oid,
                            [&](uint32_t oid, const uint8_t* record, int32_t length) {
                                return ReadStoredLeaf(oid, record, length, oids);
                            });
}

template <class T>
bool HBTreeNode<T>::SeekItemOrStoredLeaf(int32_t backwards, std::vector<uint32_t>* oids,
                                         bool* stored) {
    *stored = false;
    return SeekPath(backwards, oids, stored);
}

template <class T>
bool HBTreeNode<T>::SeekPath(int32_t backwards, std::vector<uint32_t>* oids, bool* stored) {
    if (m_level == 0) return m_cursor != nullptr;
    HPtrList& list = m_items.GetList();
    while (m_cursor != nullptr) {
        T* separator = static_cast<T*>(list.GetAt(m_cursor));
        if (m_current == nullptr) {
            // A stored leaf is read only by a walk that unloads what it
            // passes: any other keeps the leaves it enters in memory.
            if (oids != nullptr && m_level == 1 && CanDeactivate() &&
                ReadStoredChild(separator, oids)) {
                if (backwards) std::reverse(oids->begin(), oids->end());
                *stored = true;
                if (backwards) {
                    list.GetPrev(m_cursor);
                } else {
                    list.GetNext(m_cursor);
                }
                return true;
            }
            HBTreeNode* child = GetChild(separator);
            HPtrList& childList = child->m_items.GetList();
            child->m_cursor = backwards ? childList.GetTailPosition() : childList.GetHeadPosition();
            child->m_cursorIndex = backwards ? childList.GetCount() - 1 : 0;
            child->m_current = nullptr;
            m_current = child;
        }
        if (m_current->SeekPath(backwards, oids, stored)) return true;
        if (CanDeactivate() && separator->object == m_current) {
            m_current->ClearPath();
            if (!StaysAfterPass(m_current) && m_current->Unload()) separator->object = nullptr;
        }
        if (backwards) {
            list.GetPrev(m_cursor);
        } else {
            list.GetNext(m_cursor);
        }
        m_current = nullptr;
    }
    return false;
}

template <class T>
T* HBTreeNode<T>::StepForward(HBTreeNode** leaf) {
    return Step(IsReverse(), leaf);
}

template <class T>
T* HBTreeNode<T>::StepBackward(HBTreeNode** leaf) {
    return Step(!IsReverse(), leaf);
}

template <class T>
T* HBTreeNode<T>::Step(int32_t backwards, HBTreeNode** leaf) {
    if (m_level > 0) {
        if (m_current == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
        return m_current->Step(backwards, leaf);
    }
    if (m_cursor == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    if (leaf != nullptr) *leaf = this;
    const int32_t at = m_cursorIndex;
    if (!m_indexStale && at >= 0 && at < static_cast<int32_t>(m_index.size()) &&
        m_index[at].position == m_cursor) {
        // The index holds the list's order: its neighbour is the list's.
        const int32_t next = backwards ? at - 1 : at + 1;
        const int32_t ahead = backwards ? at - 4 : at + 4;
        if (ahead >= 0 && ahead < static_cast<int32_t>(m_index.size())) {
            __builtin_prefetch(m_index[ahead].item);
        }
        m_cursor = PositionAt(next);
        m_cursorIndex = m_cursor == nullptr ? -1 : next;
        return m_index[at].item;
    }
    HPosition pos = m_cursor;
    T* item = backwards ? static_cast<T*>(m_items.GetList().GetPrev(pos))
                        : static_cast<T*>(m_items.GetList().GetNext(pos));
    m_cursor = pos;
    m_cursorIndex = -1;
    return item;
}

template <class T>
void HBTreeNode<T>::ClearPath() {
    HBTreeNode* node = this;
    // The current path descends one level per step, so it ends.
    while (node != nullptr) {
        HBTreeNode* next = node->m_current;
        node->m_cursor = nullptr;
        node->m_current = nullptr;
        node = next;
    }
}

template <class T>
HBTreeNode<T>* HBTreeNode<T>::GetChild(T* separator) {
    // A loaded child leaves memory only through its separator (a walk with
    // CanDeactivate, or the removal of the child), which then forgets it; so
    // a pointer the separator holds is current and the cache is not asked.
    HPersist* object = separator->object != nullptr
                           ? separator->object
                           : hbtree::FetchItemObject(separator, GetDatabase());
    if (object == nullptr) throw HToolsException(__FILE__, __LINE__, 1);
    // A child of this node's own class (the usual case) needs no search of
    // the class graph.
    HBTreeNode* child = typeid(*object) == typeid(*this) ? static_cast<HBTreeNode*>(object)
                                                         : dynamic_cast<HBTreeNode*>(object);
    // A separator must lead to a node exactly one level down; anything else
    // is a corrupt store (and following it could loop for ever).
    if (child == nullptr || m_level == 0 || child->m_level != m_level - 1) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile);
    }
    child->m_map = m_map;
    child->m_tree = m_tree;
    return child;
}

template <class T>
int32_t HBTreeNode<T>::Insert(T* item, int32_t mayPrepend) {
    // Whether or not the item ends up below this node, wider bounds stay
    // true.
    if (m_oidsKnown) {
        m_oidLow = std::min(m_oidLow, item->oid);
        m_oidHigh = std::max(m_oidHigh, item->oid);
    }
    if (m_level > 0) return InsertIntoChild(item, mayPrepend);
    HPtrList& list = m_items.GetList();
    const Probe probe = ProbeItem(item);
    // The item goes after the last item (from the tail) that it does not
    // order before; at is the index it takes.
    HPosition after = nullptr;
    int32_t at = 0;
    if (probe.indexed) {
        // 32-bit hints are the keys: the search reads the hints alone.
        at = m_hintKind == hbtree::kWrappedHints
                 ? FirstWhereOrEnd([&](int32_t i) {
                       return hbtree::WrappedDifference(probe.hint, m_hints[i]) < 0;
                   })
                 : FirstWhereOrEnd([&](int32_t i) { return OrderOfItem(item, i, probe) < 0; },
                                   PlacesInOrder(item));
        after = PositionAt(at - 1);
        PrefetchPosition(at);
    } else {
        int32_t i = list.GetCount() - 1;
        for (HPosition pos = list.GetTailPosition(); pos != nullptr; --i) {
            HPosition here = pos;
            T* other = TakePrev(pos, i);
            if (CompareItems(item, other) >= 0) {
                after = here;
                at = i + 1;
                break;
            }
        }
    }
    if (after == nullptr && !mayPrepend) return 1;
    if (list.GetCount() > hbtree::kMaxItems - 1) return 2;
    HPosition placed = after == nullptr ? list.AddHead(item) : list.InsertAfter(after, item);
    IndexInsert(at, item, placed);
    SetModified();
    return 0;
}

template <class T>
int32_t HBTreeNode<T>::InsertIntoChild(T* item, int32_t mayPrepend) {
    HPtrList& list = m_items.GetList();
    HPosition head = list.GetHeadPosition();
    const Probe probe = ProbeItem(item);
    // From the tail, the separators that order after the item are passed
    // (the head one too unless the item may go before everything).
    int32_t i = list.GetCount() - 1;
    HPosition pos = list.GetTailPosition();
    // The last entry the search asked and its order: the walk below starts
    // at the separator before the search's end, which the search has often
    // asked just before it ended.
    int32_t asked = -1;
    int32_t askedOrder = 0;
    if (probe.indexed) {
        // Only where the node's compare decides most steps is an order worth
        // keeping.
        const bool keep = hbtree::GetLeanSteps() && (m_hintKind == hbtree::kNoHints ||
                                                         m_hintKind == hbtree::kPrefixHints);
        const int32_t after =
            m_hintKind == hbtree::kWrappedHints
                ? FirstWhereOrEnd([&](int32_t k) {
                      return hbtree::WrappedDifference(m_hints[k], probe.hint) > 0;
                  })
            : keep ? FirstWhereOrEnd(
                         [&](int32_t k) {
                             asked = k;
                             askedOrder = OrderAtItem(k, item, probe);
                             return askedOrder > 0;
                         },
                         PlacesInOrder(item))
                   : FirstWhereOrEnd([&](int32_t k) { return OrderAtItem(k, item, probe) > 0; },
                                     PlacesInOrder(item));
        const int32_t last = after - 1;
        i = last < 0 ? 0 : last;
        pos = PositionAt(i);
        PrefetchChild(i);
    }
    for (; pos != nullptr; --i) {
        HPosition here = pos;
        T* separator = TakePrev(pos, i);
        bool first = here == head;
        // Only the walk's first step can meet the entry asked last (the walk
        // goes down from there), before anything below it changed.
        const int32_t order = !IndexUsable(probe) ? CompareItems(separator, item)
                              : i == asked        ? askedOrder
                                                  : OrderAtItem(i, item, probe);
        asked = -1;
        if (order > 0 && !(first && mayPrepend)) continue;
        HBTreeNode* child = GetChild(separator);
        if (IndexUsable(probe)) NoteChildLines(i, child);
        int32_t r = child->Insert(item, first && mayPrepend);
        if (r == 0) {
            // Every node class hears of the item (a range-keyed one widens
            // its separator's range whatever the order), but only an item
            // ordering before the separator (order > 0) lowers the key the
            // hint is made of; any other leaves the hint as it is. A wrapped
            // 32-bit difference of INT32_MIN reads as "before" both ways
            // round, so it takes the full refresh too.
            LowerParentKey(separator, item);
            if (order > 0 || order == INT32_MIN) {
                IndexRefresh(i, here, item);
            } else {
                IndexWiden(i, here, item);
            }
            return 0;
        }
        if (r == 1) {
            T* firstItem = child->GetHeadItem();
            if (firstItem != nullptr && CompareItems(separator, firstItem) < 0) {
                child->FillParentItem(separator);
                IndexRefresh(i, here);
                SetModified();
            }
            continue;
        }
        // The child is full: split it and place the item in the half where
        // it belongs.
        if (list.GetCount() > hbtree::kMaxItems - 1) return 2;
        HBTreeNode* sibling = child->Split();
        T* newSeparator = NewBlankItem();
        child->FillParentItem(separator);
        IndexRefresh(i, here);
        sibling->FillParentItem(newSeparator);
        HPosition placed = list.InsertAfter(here, newSeparator);
        IndexInsert(i + 1, newSeparator, placed);
        int32_t r2 = sibling->Insert(item, 0);
        if (r2 == 1) {
            child->Insert(item, 1);
            LowerParentKey(separator, item);
            IndexRefresh(i, here, item);
        } else {
            LowerParentKey(newSeparator, item);
            IndexRefresh(i + 1, placed);
        }
        // The halves of a leaf take bounds of their own items: those kept
        // from before the split cover both halves.
        if (child->m_level == 0) {
            KeepLeafBounds(i, here, child);
            KeepLeafBounds(i + 1, placed, sibling);
        }
        SetModified();
        return 0;
    }
    if (!mayPrepend || list.GetCount() > 0) return 1;
    // An inner node left without children grows a new one for the item.
    HBTreeNode* child = CreateSibling(m_level - 1);
    child->Insert(item, 1);
    T* separator = NewBlankItem();
    child->FillParentItem(separator);
    HPosition placed = list.AddTail(separator);
    IndexInsert(static_cast<int32_t>(m_index.size()), separator, placed);
    SetModified();
    return 0;
}

template <class T>
bool HBTreeNode<T>::OrdersLastNotAfter(T* item, int32_t* order) {
    // The probe as ProbeItem makes it, without fetching the whole index
    // ahead: one entry is read.
    EnsureIndex();
    const int32_t n = static_cast<int32_t>(m_index.size());
    if (n == 0) return false;
    Probe probe{true, 0, 0};
    if (m_hintKind == hbtree::kTextHints) {
        probe = ProbeText(ItemText(item));
    } else {
        probe.hint = m_hintKind == hbtree::kNoHints ? 0 : ItemHint(item);
        probe.indexed = HintsHoldFor(probe.hint);
    }
    if (!probe.indexed) return false;
    // Only a search that tries the last entry first (FirstWhereOrEnd) is
    // sure to end after it; any other bisects and may end elsewhere.
    const bool lastFirst = m_hintKind == hbtree::kWrappedHints ||
                           m_hintKind == hbtree::kTextHints || PlacesInOrder(item);
    if (!lastFirst) return false;
    if (m_level == 0) return OrderOfItem(item, n - 1, probe) >= 0;
    *order = OrderAtItem(n - 1, item, probe);
    return *order <= 0;
}

template <class T>
bool HBTreeNode<T>::Append(T* item) {
    if (hbtree::GetListScans() || !hbtree::GetAppendPath()) return false;
    // Down the last children. On the way each node widens its bounds and
    // notes the child it enters, as Insert does before it goes down; when
    // the insertion has to go Insert's way after all, Insert does both
    // again with the same effect.
    HBTreeNode* path[hbtree::kMaxLevel + 1];
    int32_t orders[hbtree::kMaxLevel + 1];
    int32_t depth = 0;
    HBTreeNode* node = this;
    for (;;) {
        if (node->m_level > hbtree::kMaxLevel - depth) return false;
        if (node->m_oidsKnown) {
            node->m_oidLow = std::min(node->m_oidLow, item->oid);
            node->m_oidHigh = std::max(node->m_oidHigh, item->oid);
        }
        if (!node->OrdersLastNotAfter(item, &orders[depth])) return false;
        path[depth] = node;
        if (node->m_level == 0) break;
        const int32_t last = static_cast<int32_t>(node->m_index.size()) - 1;
        HBTreeNode* child = node->GetChild(node->m_index[last].item);
        node->NoteChildLines(last, child);
        ++depth;
        node = child;
    }
    // The leaf takes the item after its last one (a full leaf is split by
    // Insert's way).
    HPtrList& list = node->m_items.GetList();
    if (list.GetCount() > hbtree::kMaxItems - 1) return false;
    const int32_t at = static_cast<int32_t>(node->m_index.size());
    HPosition placed = list.InsertAfter(node->m_index[at - 1].position, item);
    node->IndexInsert(at, item, placed);
    node->SetModified();
    // Back up, each parent as InsertIntoChild leaves it once its last child
    // took the item.
    while (depth-- > 0) {
        HBTreeNode* parent = path[depth];
        const int32_t i = static_cast<int32_t>(parent->m_index.size()) - 1;
        T* separator = parent->m_index[i].item;
        HPosition here = parent->m_index[i].position;
        parent->LowerParentKey(separator, item);
        if (orders[depth] == INT32_MIN) {
            parent->IndexRefresh(i, here, item);
        } else {
            parent->IndexWiden(i, here, item);
        }
    }
    return true;
}

template <class T>
bool HBTreeNode<T>::OrdersAfterAll(const HValue& key) {
    if (hbtree::GetListScans() || !hbtree::GetAppendPath()) return false;
    HBTreeNode* node = this;
    for (int32_t depth = 0; depth <= hbtree::kMaxLevel; ++depth) {
        // FindItem's probe; its bisection ends after the last entry when
        // the hints are the order and the last entry orders before key.
        node->EnsureIndex();
        const int32_t n = static_cast<int32_t>(node->m_index.size());
        const int32_t kind = node->m_hintKind;
        if (n == 0 || (kind != hbtree::kWrappedHints && kind != hbtree::kTextHints)) return false;
        Probe probe{true, 0, 0};
        if (kind == hbtree::kTextHints) {
            probe = node->ProbeText(node->KeyText(key));
        } else {
            probe.hint = node->KeyHint(key);
            probe.indexed = node->HintsHoldFor(probe.hint);
        }
        if (!probe.indexed || node->OrderAtKey(n - 1, key, probe) >= 0) return false;
        if (node->m_level == 0) return true;
        node = node->GetChild(node->m_index[n - 1].item);
    }
    return false;
}

template <class T>
HBTreeNode<T>* HBTreeNode<T>::Split() {
    HBTreeNode* sibling = CreateSibling(m_level);
    HPtrList& list = m_items.GetList();
    const bool inStep =
        !m_indexStale && static_cast<int32_t>(m_index.size()) == list.GetCount();
    HPosition pos = inStep ? PositionAt(hbtree::kSplitAt) : list.FindIndex(hbtree::kSplitAt);
    // A sibling of this node's own class orders by the same hints: it takes
    // the moved half of the index (bounds included, which stay true of the
    // same children) instead of building its own from the list.
    const bool handOver = inStep && typeid(*sibling) == typeid(*this);
    if (handOver) sibling->BeginIndexLike(*this);
    for (int32_t k = hbtree::kSplitAt; pos != nullptr; ++k) {
        // The list nodes lie scattered in memory: with the index in step,
        // those a few steps ahead are fetched while these move.
        if (inStep) PrefetchPosition(k + kSplitLookahead);
        HPosition here = pos;
        void* item = list.GetNext(pos);
        list.RemoveAt(here);
        HPosition moved = sibling->m_items.GetList().AddTail(item);
        if (handOver) sibling->AppendIndexEntry(m_index[k], moved, m_hints[k]);
    }
    if (handOver) {
        sibling->m_indexStale = false;
        if (m_level > 0 && m_childLines.size() == m_index.size()) {
            sibling->m_childLines.assign(m_childLines.begin() + hbtree::kSplitAt, m_childLines.end());
        }
    }
    // The index keeps its first half.
    if (!m_indexStale) {
        while (static_cast<int32_t>(m_index.size()) > list.GetCount()) {
            CountQuadrant(m_hints.back(), -1);
            m_index.pop_back();
            if (m_childLines.size() > m_index.size()) m_childLines.pop_back();
            m_hints.pop_back();
        }
    }
    // Cursors into the moved items are gone with them.
    m_cursor = nullptr;
    m_current = nullptr;
    SetModified();
    return sibling;
}

template <class T>
T* HBTreeNode<T>::FindItem(const HValue& key, uint32_t oid, HBTreeNode** leaf, int32_t anyOID) {
    HPtrList& list = m_items.GetList();
    const Probe probe = ProbeKey(key);
    // From the tail, the items after key are passed.
    int32_t i = list.GetCount() - 1;
    HPosition pos = list.GetTailPosition();
    if (probe.indexed) {
        i = FirstWhere([&](int32_t k) { return OrderAtKey(k, key, probe) > 0; }) - 1;
        pos = PositionAt(i);
    }
    // The separator passed before (the next one) is of key: then the child
    // of this one, if it is of key too, holds entries of key only.
    bool nextOfKey = false;
    KeyRun run;
    for (; pos != nullptr; --i) {
        T* item = TakePrev(pos, i);
        int32_t c = WalkOrder(i, item, key, probe, run);
        const bool onlyKey = nextOfKey && c == 0;
        nextOfKey = c == 0;
        if (m_level > 0) {
            if (c > 0) continue;
            HBTreeNode* child = GetChild(item);
            // A child holding entries of key only, whose object IDs exclude
            // oid, is passed: it would be walked whole in vain.
            if (onlyKey && !anyOID && !child->MayHoldOID(oid)) continue;
            T* found = child->FindItem(key, oid, leaf, anyOID);
            if (found != nullptr) return found;
            if (c < 0) return nullptr;
        } else {
            if (c == 0 && (anyOID || item->oid == oid)) {
                if (leaf != nullptr) *leaf = this;
                return item;
            }
            if (c < 0) return nullptr;
        }
    }
    return nullptr;
}

template <class T>
bool HBTreeNode<T>::FindKey(const HValue& key, uint32_t oid) {
    const bool anyItem = UsesEmptyKey() && key.IsEmpty();
    m_cursor = nullptr;
    m_current = nullptr;
    HPtrList& list = m_items.GetList();
    const int32_t n = list.GetCount();
    const Probe probe = anyItem ? Probe{false, 0} : ProbeKey(key);
    auto order = [&](int32_t i, T* item) {
        return IndexUsable(probe) ? OrderAtKey(i, key, probe) : CompareKey(item, key);
    };
    auto matches = [&](int32_t i, T* item, bool reverse) {
        if (anyItem) return true;
        int32_t c = order(i, item);
        if (c == 0) return oid == 0 || item->oid == oid;
        return reverse ? c < 0 : c > 0;
    };
    if (!IsReverse()) {
        // Going forward, the items before key are passed.
        int32_t i = 0;
        if (probe.indexed) {
            i = FirstWhere([&](int32_t k) { return OrderAtKey(k, key, probe) >= 0; });
        }
        if (m_level == 0) {
            for (HPosition pos = probe.indexed ? PositionAt(i) : list.GetHeadPosition();
                 pos != nullptr; ++i) {
                HPosition here = pos;
                if (matches(i, TakeNext(pos, i), false)) {
                    m_cursor = here;
                    m_cursorIndex = i;
                    return true;
                }
            }
            return false;
        }
        // The child before each separator not before key is tried, and the
        // last child; the scan starts at the first such separator (or the
        // last one).
        HPosition pos = list.GetHeadPosition();
        HPosition previous = nullptr;
        if (probe.indexed) {
            if (i > n - 1) i = n - 1;
            if (i < 0) i = 0;
            pos = PositionAt(i);
            previous = PositionAt(i - 1);
        }
        for (; pos != nullptr; ++i) {
            HPosition here = pos;
            T* separator = TakeNext(pos, i);
            if (previous != nullptr && (anyItem || order(i, separator) >= 0)) {
                HBTreeNode* child = GetChild(static_cast<T*>(list.GetAt(previous)));
                if (child->FindKey(key, oid)) {
                    m_cursor = previous;
                    m_current = child;
                    return true;
                }
            }
            if (pos == nullptr) {
                HBTreeNode* child = GetChild(separator);
                if (child->FindKey(key, oid)) {
                    m_cursor = here;
                    m_current = child;
                    return true;
                }
            }
            previous = here;
        }
        return false;
    }
    // Going backwards, the items after key are passed (in an inner node all
    // but the head one).
    HPosition head = list.GetHeadPosition();
    int32_t i = n - 1;
    HPosition pos = list.GetTailPosition();
    if (probe.indexed) {
        const int32_t after = FirstWhere([&](int32_t k) { return OrderAtKey(k, key, probe) > 0; });
        i = m_level == 0 || after > 0 ? after - 1 : 0;
        pos = PositionAt(i);
    }
    for (; pos != nullptr; --i) {
        HPosition here = pos;
        T* item = TakePrev(pos, i);
        if (m_level == 0) {
            if (matches(i, item, true)) {
                m_cursor = here;
                m_cursorIndex = i;
                return true;
            }
            continue;
        }
        if (anyItem || here == head || order(i, item) <= 0) {
            HBTreeNode* child = GetChild(item);
            if (child->FindKey(key, oid)) {
                m_cursor = here;
                m_current = child;
                return true;
            }
        }
    }
    return false;
}

template <class T>
bool HBTreeNode<T>::SeekItem(int32_t backwards) {
    return SeekPath(backwards, nullptr, nullptr);
}

template <class T>
T* HBTreeNode<T>::GetCurrent() {
    HBTreeNode* node = this;
    while (node->m_level > 0) {
        if (node->m_current == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
        node = node->m_current;
    }
    if (node->m_cursor == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    return node->m_items.GetAt(node->m_cursor);
}

template <class T>
bool HBTreeNode<T>::RemoveItem(const HValue& key, uint32_t oid, HPersist** object) {
    const Probe probe = ProbeKey(key);
    if (IndexUsable(probe)) return RemoveIndexed(key, oid, object, probe);
    return RemoveByWalk(key, oid, object, probe);
}

template <class T>
bool HBTreeNode<T>::RemoveIndexed(const HValue& key, uint32_t oid, HPersist** object,
                                  const Probe& probe) {
    // The items of key stand at [first, last]; the one before first orders
    // before key.
    int32_t first = 0;
    int32_t last = -1;
    FindKeyRun(key, probe, &first, &last);
    if (m_level == 0) {
        // Of several entries of key with that object ID, the last one goes.
        for (int32_t i = last; i >= first; --i) {
            if (m_index[i].item->oid == oid) {
                if (hbtree::GetLeanSteps()) m_eraseGuess = i;
                DeleteItem(m_index[i].item, m_index[i].position, object);
                // A node class's own DeleteItem may not have used it.
                m_eraseGuess = -1;
                return true;
            }
        }
        return false;
    }
    // From the last separator of key back to the one before them (whose
    // child may begin with entries before key and end with entries of it).
    for (int32_t i = last; i >= 0 && i >= first - 1; --i) {
        // A child between two separators of key holds entries of key only;
        // one whose object IDs exclude oid is passed unchanged. A long run
        // of them is passed in one sweep over the bounds the index knows.
        if (i >= first && i < last) {
            while (i >= first && (oid < m_index[i].oidLow || oid > m_index[i].oidHigh)) {
                --i;
            }
            if (i < 0) break;
        }
        // Such a child is asked for its bounds (it would be walked whole);
        // the two at the ends of the run are passed only on bounds that
        // cost no more than the child itself.
        const bool inside = i >= first && i < last;
        if (inside ? !ChildMayHoldOID(i, oid) : !BoundaryChildMayHoldOID(i, oid)) continue;
        // RemoveFromChild may free the separator and its index entry; the
        // entries before it keep their index.
        const int32_t guess = hbtree::GetLeanSteps() ? i : -1;
        if (RemoveFromChild(m_index[i].item, m_index[i].position, key, oid, object, guess)) {
            return true;
        }
        // A failed removal changes no entry, so when the index fell out of
        // step the list walk is started over.
        if (m_indexStale) return RemoveByWalk(key, oid, object, Probe{false, 0});
    }
    return false;
}

template <class T>
void HBTreeNode<T>::FindKeyRun(const HValue& key, const Probe& probe, int32_t* first,
                               int32_t* last) {
    const int32_t n = static_cast<int32_t>(m_index.size());
    if (hbtree::GetLeanSteps() && n <= hbtree::kMaxItems) {
        // Both searches halve the same ranges until they meet entries of
        // key, so most entries the second asks were asked by the first: the
        // order of each entry is compared once and kept (the sign is all
        // either search reads).
        int8_t known[hbtree::kMaxItems];
        constexpr int8_t kUnknown = 2;
        std::memset(known, kUnknown, static_cast<size_t>(n));
        auto order = [&](int32_t k) {
            if (known[k] == kUnknown) {
                const int32_t c = OrderAtKey(k, key, probe);
                known[k] = static_cast<int8_t>(c < 0 ? -1 : (c > 0 ? 1 : 0));
            }
            return known[k];
        };
        *last = n > 0 && order(n - 1) <= 0
                    ? n - 1
                    : FirstWhere([&](int32_t k) { return order(k) > 0; }) - 1;
        *first =
            *last >= 0 && order(0) >= 0 ? 0 : FirstWhere([&](int32_t k) { return order(k) >= 0; });
        return;
    }
    *last = n > 0 && OrderAtKey(n - 1, key, probe) <= 0
                ? n - 1
                : FirstWhere([&](int32_t k) { return OrderAtKey(k, key, probe) > 0; }) - 1;
    *first = *last >= 0 && OrderAtKey(0, key, probe) >= 0
                 ? 0
                 : FirstWhere([&](int32_t k) { return OrderAtKey(k, key, probe) >= 0; });
}

template <class T>
bool HBTreeNode<T>::RemoveByWalk(const HValue& key, uint32_t oid, HPersist** object,
                                 const Probe& probe) {
    HPtrList& list = m_items.GetList();
    // From the tail, the items after key are passed.
    int32_t i = list.GetCount() - 1;
    HPosition pos = list.GetTailPosition();
    // As in FindItem: the separator passed before is of key.
    bool nextOfKey = false;
    KeyRun run;
    for (; pos != nullptr; --i) {
        HPosition here = pos;
        T* item = TakePrev(pos, i);
        int32_t c = WalkOrder(i, item, key, probe, run);
        const bool onlyKey = nextOfKey && c == 0;
        nextOfKey = c == 0;
        if (m_level == 0) {
            if (c == 0 && item->oid == oid) {
                DeleteItem(item, here, object);
                return true;
            }
            if (c < 0) return false;
            continue;
        }
        if (c > 0) continue;
        // A child holding entries of key only, whose object IDs exclude
        // oid, is passed unchanged.
        if (onlyKey && !GetChild(item)->MayHoldOID(oid)) continue;
        // RemoveFromChild may free the separator; c and pos were taken
        // before (and the items before it keep their index).
        if (RemoveFromChild(item, here, key, oid, object)) return true;
        if (c < 0) return false;
    }
    return false;
}

template <class T>
void HBTreeNode<T>::DeleteItem(T* item, HPosition position, HPersist** object) {
    HPersist* loaded = hbtree::FetchItemObject(item, GetDatabase());
    if (position == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    if (m_cursor == position) m_cursor = nullptr;
    RemoveListItem(position);
    delete item;
    SetModified();
    if (object != nullptr) *object = loaded;
}

template <class T>
bool HBTreeNode<T>::RemoveFromChild(T* separator, HPosition position, const HValue& key,
                                    uint32_t oid, HPersist** object, int32_t guess) {
    HBTreeNode* child = GetChild(separator);
    bool removed = child->RemoveItem(key, oid, object);
    if (child->GetItemCount() > 0) {
        T* firstItem = child->GetHeadItem();
        if (CompareItems(separator, firstItem) < 0) {
            child->FillParentItem(separator);
            IndexRefresh(guess, position);
            SetModified();
        }
        return removed;
    }
    // An emptied node leaves the tree and the database with its separator.
    if (m_current == child) m_current = nullptr;
    if (m_cursor == position) m_cursor = nullptr;
    separator->object = nullptr;
    child->Remove();
    RemoveListItem(position, guess);
    delete separator;
    SetModified();
    return removed;
}

// ---------------------------------------------------------------------------
// HBTreeMap<T>
// ---------------------------------------------------------------------------

template <class T>
void* HBTreeMap<T>::QueryType(int32_t type) {
    if (type == HTYPE_MAP) return static_cast<HMap*>(this);
    return HPersist::QueryType(type);
}

template <class T>
const HValue& HBTreeMap<T>::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "Count") == 0) {
        HObject::SharedResult.SetInt(m_count);
        return HObject::SharedResult;
    }
    return HValue::Empty;
}

template <class T>
void HBTreeMap<T>::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    int32_t flag = value.GetInt() != 0 ? 1 : 0;
    if (HStrCmpNoCase(name, "Reverse") == 0) {
        m_reverse = flag;
    } else if (HStrCmpNoCase(name, "CanIterate") == 0) {
        m_canIterate = flag;
    } else if (HStrCmpNoCase(name, "CanDeactivate") == 0) {
        m_canDeactivate = flag;
    }
}

template <class T>
HObject* HBTreeMap<T>::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "RowSet") == 0) return GetRowSet();
    return nullptr;
}

template <class T>
int32_t HBTreeMap<T>::Remove() {
    // A damaged entry can lead back here (through an owner it names) while
    // this map empties itself: the map stays.
    if (odb_internal::RemovalUnderWay::Contains(this)) return 0;
    odb_internal::RemovalUnderWay removing(this);
    EndWalks();
    if (LoadRoot()) {
        Node* root = m_root;
        m_root = nullptr;
        root->Remove();
    }
    return HPersist::Remove();
}

// The count is a stored field that a damaged record can set to anything:
// the map's own steps never take it past the end of int32 (undefined) nor
// below zero.
template <class T>
void HBTreeMap<T>::Read(HDatabaseBuffer& buffer) {
    m_count = buffer.ReadI32();
    m_rootOID = buffer.ReadU32();
}

template <class T>
void HBTreeMap<T>::Write(HDatabaseBuffer& buffer) {
    buffer.WriteI32(m_count);
    buffer.WriteU32(m_rootOID);
}

template <class T>
int32_t HBTreeMap<T>::GetSize() {
    return HPersist::GetSize() + 8;
}

template <class T>
bool HBTreeMap<T>::EndWalks() {
    const bool rootLoaded = LoadRoot();
    if (rootLoaded) m_root->ClearPath();
    m_iterating = 0;
    ++m_changes;
    return rootLoaded;
}

template <class T>
bool HBTreeMap<T>::KeyAfterLast(const HValue& key) {
    if (!IsValidKey(key) || !LoadRoot()) return false;
    return m_root->OrdersAfterAll(key);
}

template <class T>
HPersist* HBTreeMap<T>::AsMember(HObject* object, bool needOID) {
    HPersist* persist =
        object == nullptr ? nullptr : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    if (persist == nullptr || persist->GetDatabase() != GetDatabase()) return nullptr;
    if (needOID && persist->GetOID() == 0) return nullptr;
    return persist;
}

template <class T>
bool HBTreeMap<T>::LoadRoot() {
    if (m_rootOID == 0) return false;
    HDatabase* database = GetDatabase();
    if (database == nullptr) return false;
    // The cache is asked every time: a root the database dropped meanwhile
    // is loaded again rather than used after it was freed.
    int32_t fresh = 0;
    HPersist* object = database->Load(m_rootOID, &fresh);
    Node* root = nullptr;
    if (object != nullptr && m_rootClass != nullptr && typeid(*object) == *m_rootClass) {
        root = static_cast<Node*>(object);
    } else {
        root = dynamic_cast<Node*>(object);
        if (root != nullptr) m_rootClass = &typeid(*object);
    }
    if (root == nullptr) {
        m_root = nullptr;
        return false;
    }
    if (root != m_root) {
        if (!fresh) root->AddRef();
        m_root = root;
    }
    root->SetMap(this);
    return true;
}

template <class T>
typename HBTreeMap<T>::Node* HBTreeMap<T>::NewNode(int32_t level) {
    Node* node = CreateNode();
    if (node == nullptr) throw HToolsException(__FILE__, __LINE__, 1);
    node->SetLevel(level);
    node->SetMap(this);
    node->Attach();
    return node;
}

template <class T>
T* HBTreeMap<T>::NewItem() {
    T* item = new (std::nothrow) T();
    if (item == nullptr) throw HToolsException(__FILE__, __LINE__, 2);
    return item;
}

template <class T>
T* HBTreeMap<T>::MakeItem(HPersist* object) {
    T* item = NewItem();
    item->oid = object->GetOID();
    item->object = object;
    object->AddRef();
    return item;
}

template <class T>
int32_t HBTreeMap<T>::InsertItem(T* item) {
    return PlaceItem(item, LoadRoot());
}

template <class T>
int32_t HBTreeMap<T>::PlaceItem(T* item, bool rootLoaded) {
    if (!rootLoaded) {
        // A root that is recorded but does not load is never replaced: that
        // would drop every entry below it.
        if (m_rootOID != 0) {
            delete item;
            throw HToolsException(__FILE__, __LINE__, 1);
        }
        m_root = NewNode(0);
        m_rootOID = m_root->GetOID();
        SetModified();
    }
    // Most new entries of a record map or a time-stamp index order after
    // every other: they go down the last children directly.
    if (m_root->Append(item)) return 0;
    int32_t r = m_root->Insert(item, 1);
    if (r == 0) return 0;
    // The root is full (or must split a child and has no room for another
    // separator): a new root goes on top of the two halves.
    T* first = NewItem();
    Node* oldRoot = m_root;
    Node* newRoot = NewNode(oldRoot->GetLevel() + 1);
    m_root = newRoot;
    m_rootOID = newRoot->GetOID();
    SetModified();
    Node* sibling = oldRoot->Split();
    T* second = NewItem();
    oldRoot->FillParentItem(first);
    sibling->FillParentItem(second);
    newRoot->GetItems().GetList().AddTail(first);
    newRoot->GetItems().GetList().AddTail(second);
    r = newRoot->Insert(item, 1);
    if (r != 0) delete item;
    return r;
}

template <class T>
void HBTreeMap<T>::RefuseOverLostRoot() {
    if (m_rootOID != 0 && !LoadRoot()) throw HToolsException(__FILE__, __LINE__, 1);
}

template <class T>
int32_t HBTreeMap<T>::Add(const HValue& key, HObject* object) {
    if (!IsValidKey(key)) return 0;
    if (GetOID() == 0) return 0;
    HPersist* member = AsMember(object, false);
    if (member == nullptr) return 0;
    RefuseOverLostRoot();
    if (!OnAdd(member, key)) return 0;
    const bool rootLoaded = EndWalks();
    if (m_count < INT32_MAX) ++m_count;
    SetModified();
    T* item = MakeItem(member);
    SetItemKey(item, key);
    PlaceItem(item, rootLoaded);
    return 1;
}

template <class T>
int32_t HBTreeMap<T>::Link(const HValue& key, HObject* object) {
    if (QueryType(HTYPE_RELATION) != nullptr) return 0;
    if (!IsValidKey(key)) return 0;
    if (GetOID() == 0) return 0;
    HPersist* member = AsMember(object, true);
    if (member == nullptr) return 0;
    if (Contains(key, member->GetOID())) return 0;
    EndWalks();
    T* item = MakeItem(member);
    SetItemKey(item, key);
    InsertItem(item);
    if (m_count < INT32_MAX) ++m_count;
    SetModified();
    return 1;
}

template <class T>
int32_t HBTreeMap<T>::Unlink(const HValue& key, HObject* object) {
    if (QueryType(HTYPE_RELATION) != nullptr) return 0;
    HPersist* member = AsMember(object, true);
    if (member == nullptr || !LoadRoot()) return 0;
    EndWalks();
    HPersist* removed = nullptr;
    if (!m_root->RemoveItem(key, member->GetOID(), &removed)) return 0;
    if (m_count > 0) --m_count;
    SetModified();
    return 1;
}

template <class T>
int32_t HBTreeMap<T>::RemoveEntry(const HValue& key, uint32_t oid) {
    if (!LoadRoot()) return 0;
    EndWalks();
    HPersist* object = nullptr;
    if (!m_root->RemoveItem(key, oid, &object)) return 0;
    OnRemove(object);
    if (m_count > 0) --m_count;
    SetModified();
    return 1;
}

template <class T>
void HBTreeMap<T>::RemoveAll() {
    odb_internal::RemovalUnderWay removing(this);
    if (!LoadRoot()) {
        // A damaged header can name a root that is missing or no node, with
        // a count: nothing is reachable to remove, and the map is empty
        // afterwards all the same (the named object is left alone).
        if (m_count != 0 || m_rootOID != 0) {
            m_count = 0;
            m_rootOID = 0;
            SetModified();
        }
        return;
    }
    EndWalks();
    Node* root = m_root;
    m_root = nullptr;
    root->Remove();
    m_count = 0;
    m_rootOID = 0;
    SetModified();
}

template <class T>
int32_t HBTreeMap<T>::ContainsKey(const HValue& key) {
    return FindFirst(key, nullptr) != nullptr ? 1 : 0;
}

template <class T>
int32_t HBTreeMap<T>::Contains(const HValue& key, uint32_t oid) {
    return Find(key, oid, nullptr) != nullptr ? 1 : 0;
}

template <class T>
HObject* HBTreeMap<T>::Lookup(const HValue& key) {
    HObject* rowSet = GetRowSet();
    if (rowSet == nullptr) return nullptr;
    // Setting Rows and Head empties the row set's collected page.
    rowSet->SetValue("Rows", HValue(-1));
    rowSet->SetValue("Head", key);
    return rowSet;
}

template <class T>
HObject* HBTreeMap<T>::LookupItem(const HValue& key, uint32_t oid) {
    T* item = Find(key, oid, nullptr);
    if (item == nullptr) return nullptr;
    return hbtree::FetchItemObject(item, GetDatabase());
}

template <class T>
int32_t HBTreeMap<T>::ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) {
    if (!IsValidKey(oldKey) || !IsValidKey(newKey)) return 0;
    if (oldKey.Compare(newKey) == 0) return 1;
    if (!LoadRoot()) return 0;
    EndWalks();
    HPersist* object = nullptr;
    if (!m_root->RemoveItem(oldKey, oid, &object)) return 0;
    if (object == nullptr) {
        if (m_count > 0) --m_count;
        SetModified();
        return 0;
    }
    T* item = NewItem();
    item->oid = object->GetOID();
    item->object = object;
    SetItemKey(item, newKey);
    if (!OnChangeKey(item, newKey)) {
        delete item;
        OnRemove(object);
        if (m_count > 0) --m_count;
        SetModified();
        return 0;
    }
    InsertItem(item);
    return 1;
}

template <class T>
HIterator* HBTreeMap<T>::GetIterator() {
    m_iterating = 1;
    if (LoadRoot()) m_root->FindKey(HValue::Empty, 0);
    return this;
}

template <class T>
typename HBTreeMap<T>::Node* HBTreeMap<T>::LoadedRoot() {
    if (m_root == nullptr || !LoadRoot()) return nullptr;
    return m_root;
}

template <class T>
int32_t HBTreeMap<T>::HasNext() {
    if (LoadedRoot() == nullptr) return 0;
    if (!m_iterating) return m_root->SeekItem(m_reverse) ? 1 : 0;
    while (m_iterating) {
        if (!m_canIterate || !m_root->SeekItem(m_reverse)) {
            m_iterating = 0;
            return 0;
        }
        T* item = m_root->GetCurrent();
        if (hbtree::FetchItemObject(item, GetDatabase()) != nullptr) return 1;
        m_root->StepForward(nullptr);
    }
    return 0;
}

template <class T>
HObject* HBTreeMap<T>::GetNext() {
    if (!m_iterating || LoadedRoot() == nullptr) throw HToolsException(__FILE__, __LINE__, 1);
    return GetItemObject(m_root->StepForward(nullptr));
}

template <class T>
int32_t HBTreeMap<T>::HasPrevItem() {
    if (LoadedRoot() == nullptr) return 0;
    return m_root->SeekItem(!m_reverse) ? 1 : 0;
}

template <class T>
T* HBTreeMap<T>::FindFirst(const HValue& key, Node** leaf) {
    if (!IsValidKey(key) || !LoadRoot()) return nullptr;
    return m_root->FindItem(key, 0, leaf, 1);
}

template <class T>
T* HBTreeMap<T>::Find(const HValue& key, uint32_t oid, Node** leaf) {
    if (!IsValidKey(key) || !LoadRoot()) return nullptr;
    return m_root->FindItem(key, oid, leaf, 0);
}

template <class T>
bool HBTreeMap<T>::OnAdd(HPersist* object, const HValue& /*key*/) {
    if (object == nullptr || object->GetOID() != 0) return false;
    object->Attach();
    return true;
}

template <class T>
bool HBTreeMap<T>::OnRemove(HPersist* object) {
    if (odb_internal::IsRemovableEntry(object)) object->Remove();
    return true;
}

template <class T>
bool HBTreeMap<T>::OnChangeKey(T* /*item*/, const HValue& /*newKey*/) {
    return true;
}

template <class T>
int32_t HBTreeMap<T>::UnloadItemObject(T* item) {
    if (item == nullptr || item->object == nullptr) return 0;
    HPersist* object = hbtree::FetchItemObject(item, GetDatabase());
    if (object == nullptr || !object->Unload()) return 0;
    item->object = nullptr;
    return 1;
}

#endif  // ODB_INTERNAL_HBTREEMAPIMPL_H_
