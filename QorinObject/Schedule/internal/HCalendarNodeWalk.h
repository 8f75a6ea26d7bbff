// Steps shared by the calendar and banner node classes (HSpotNode,
// HRegularNode, HBannerNode); included only by their sources.
#ifndef QORINOBJECT_SCHEDULE_INTERNAL_HCALENDARNODEWALK_H_
#define QORINOBJECT_SCHEDULE_INTERNAL_HCALENDARNODEWALK_H_

#include <cstdint>
#include <cstring>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "odb/HBTreeMap.h"
#include "odb/HDatabaseException.h"

namespace calendar_walk {

inline int32_t PeekI32(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

// A node record is outside input. Checked before anything is read:
//   int32 count n (0..100), n items of itemSize bytes, int32 level
//   (0..hbtree::kMaxLevel)
// each within the bytes left. A bad one is HDatabaseException (invalidFile);
// the database adds the record's object ID.
inline void CheckNodeRecord(HDatabaseBuffer& buffer, int32_t itemSize) {
    const int32_t remaining = buffer.GetRemaining();
    if (remaining < 8) HTHROW(HDatabaseException, HFileException::invalidFile);
    const uint8_t* data = buffer.GetData() + buffer.GetUsed();
    const int32_t count = PeekI32(data);
    if (count < 0 || count > hbtree::kMaxItems) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    const int64_t levelAt = 4 + static_cast<int64_t>(count) * itemSize;
    if (levelAt + 4 > remaining) HTHROW(HDatabaseException, HFileException::invalidFile);
    const int32_t level = PeekI32(data + levelAt);
    if (level < 0 || level > hbtree::kMaxLevel) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
}

// The child of an inner item, linked to the map. A child that does not load
// is HToolsException 1; one that is not a node of the same tree one level
// down is HDatabaseException carrying the child's object ID.
template <class N, class T>
N* LoadChild(N* node, T* inner) {
    HBTreeNode<T>* child = nullptr;
    try {
        child = node->GetChild(inner);
    } catch (HDatabaseException& e) {
        if (e.GetOID() == 0) e.SetOID(inner->oid);
        throw;
    }
    N* typed = dynamic_cast<N*>(child);
    if (typed == nullptr) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile, inner->oid);
    }
    return typed;
}

// After a removal below inner (at position in node): an emptied child
// leaves the tree with its inner item; otherwise, when inner now orders
// before the child's first item, it takes the child's bounds again. Bounds
// are never narrowed otherwise: wider bounds only cost a visit.
template <class N, class T>
void AfterChildRemoval(N* node, T* inner, HPosition position, N* child) {
    HPtrList& list = node->GetItems().GetList();
    if (child->GetItemCount() > 0) {
        T* first = child->GetItems().GetAt(child->GetItems().GetHeadPosition());
        if (inner->Compare(*first) < 0) {
            child->GetBounds(inner);
            node->SetModified();
        }
        return;
    }
    if (node->GetCurrentChild() == child) node->SetCurrentChild(nullptr);
    if (node->GetCursor() == position) node->SetCursor(nullptr);
    inner->object = nullptr;
    child->Remove();
    list.RemoveAt(position);
    delete inner;
    node->SetModified();
}

// Removes the leaf entry with that object ID among the items that `covers`
// accepts, walking from the tail and descending into covering inner items;
// children emptied on the way leave the tree. 1 when removed.
template <class N, class T, class Covers>
int32_t RemoveCovered(N* node, uint32_t oid, HPersist** object, const Covers& covers) {
    HPtrList& list = node->GetItems().GetList();
    HPosition pos = list.GetTailPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        T* item = static_cast<T*>(list.GetPrev(pos));
        if (!covers(item)) continue;
        if (node->GetLevel() == 0) {
            if (item->oid != oid) continue;
            node->DeleteItem(item, here, object);
            return 1;
        }
        N* child = node->LoadChild(item);
        const int32_t removed = RemoveCovered<N, T>(child, oid, object, covers);
        AfterChildRemoval(node, item, here, child);
        if (removed) return 1;
    }
    return 0;
}

// The bounds of a node whose items carry a `start` and an `end`: the first
// item's start (items are ordered by start) and the latest end of any item.
template <class N, class T>
void GetStartEndBounds(N* node, T* inner) {
    inner->oid = node->GetOID();
    inner->object = node;
    HPosition pos = node->GetItems().GetHeadPosition();
    if (pos == nullptr) return;
    inner->start = node->GetItems().GetAt(pos)->start;
    inner->end = node->GetItems().GetAt(pos)->end;
    while (pos != nullptr) {
        const T* item = node->GetItems().GetNext(pos);
        if (item->end.Compare(inner->end) > 0) inner->end = item->end;
    }
}

// Widens inner to cover item, marking the node changed when it does.
template <class N, class T>
void ExtendStartEndBounds(N* node, T* inner, const T* item) {
    if (item->start.Compare(inner->start) < 0) {
        inner->start = item->start;
        node->SetModified();
    }
    if (item->end.Compare(inner->end) > 0) {
        inner->end = item->end;
        node->SetModified();
    }
}

}  // namespace calendar_walk

#endif  // QORINOBJECT_SCHEDULE_INTERNAL_HCALENDARNODEWALK_H_
