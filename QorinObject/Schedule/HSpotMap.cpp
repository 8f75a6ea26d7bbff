/*
 * Keeps a calendar's one-off events in a tree of stored nodes ordered by start, and answers which
 * events lie on a day or start within a range. The map's methods begin at the root node; the node
 * methods then recurse, loading a child only when the bounds in its inner item allow a match.
 * Leaves hold the events' items, inner nodes only bounds and child IDs. Removal and bounds upkeep
 * are handed to templates in calendar_walk, while deleting an event first needs the consent of the
 * owning calendar.
 */
#include "QorinObject/Schedule/HSpotMap.h"

#include "QorinObject/Schedule/internal/HCalendarNodeWalk.h"
#include "odb/HObjectRegister.h"

// These match the extern template declarations in the header: the members are instantiated here
// once, and other sources link to them.
template class HBTreeNode<HSpotItem>;
template class HBTreeMap<HSpotItem>;
template class HBTreeCollection<HSpotItem>;

// The name must stay the one CreateNode passes to CreateObject.
static HObjectRegister<HSpotNode> s_registerSpotNode("SpotNode");

namespace {

int32_t Sign(int32_t c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Dates only: a multi-day event is on every day from its start date to its
// end date, whatever its times.
bool Covers(const HSpotItem* item, const HDate& date) {
    // Both end dates count: an event from 3 May 23:00 to 5 May 00:00 covers 3, 4 and 5 May. Inner
    // items are tested the same way with their bounds.
    return item->start.date.Compare(date) <= 0 && item->end.date.Compare(date) >= 0;
}

}  // namespace

// Only the start enters the key, so events starting at the same moment share it and need their
// object ID to be told apart.
void HBTreeItemKey(const HSpotItem* item, HValue& out) { out.SetDateTime(item->start); }

HSpotNode::~HSpotNode() = default;

const char* HSpotNode::GetClassName() { return "SpotNode"; }

void HSpotNode::Read(HDatabaseBuffer& buffer) {
    // The check comes first so that a bad count or level is refused before the base class reads
    // items by it.
    calendar_walk::CheckNodeRecord(buffer, HSpotItem::kStoredSize);
    HBTreeNode<HSpotItem>::Read(buffer);
}

HSpotNode* HSpotNode::LoadChild(HSpotItem* inner) { return calendar_walk::LoadChild(this, inner); }

int32_t HSpotNode::CompareItems(HSpotItem* a, HSpotItem* b) {
    if (GetLevel() == 0) return a->Compare(*b);
    return Sign(a->start.Compare(b->start));
}

void HSpotNode::GetBounds(HSpotItem* inner) { calendar_walk::GetStartEndBounds(this, inner); }

void HSpotNode::ExtendBounds(HSpotItem* inner, HSpotItem* item) {
    calendar_walk::ExtendStartEndBounds(this, inner, item);
}

int32_t HSpotNode::RemoveAtDate(const HDate& date, uint32_t oid, HPersist** event) {
    const bool anyDate = IsAnyDateKey(date);
    return calendar_walk::RemoveCovered<HSpotNode, HSpotItem>(
        this, oid, event,
        [&](const HSpotItem* item) { return anyDate || Covers(item, date); });
}

HSpotItem* HSpotNode::FindAtDate(const HDate& date, uint32_t oid, HSpotNode** leaf) {
    const bool anyDate = IsAnyDateKey(date);
    SetCursor(nullptr);
    SetCurrentChild(nullptr);
    HPtrList& list = GetItems().GetList();
    HPosition pos = list.GetTailPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        HSpotItem* item = static_cast<HSpotItem*>(list.GetPrev(pos));
        if (!anyDate && !Covers(item, date)) continue;
        if (GetLevel() == 0) {
            if (oid != 0 && item->oid != oid) continue;
            SetCursor(here);
            if (leaf != nullptr) *leaf = this;
            return item;
        }
        // Bounds may be wider than the child's items, so a covered child can still yield nothing;
        // the walk then goes on to the item before it.
        HSpotNode* child = LoadChild(item);
        HSpotItem* found = child->FindAtDate(date, oid, leaf);
        if (found != nullptr) {
            SetCursor(here);
            SetCurrentChild(child);
            return found;
        }
    }
    return nullptr;
}

HSpotItem* HSpotNode::FindStartWithin(const HDate& low, const HDate& high, uint32_t oid,
                                      bool* below) {
    HPtrList& list = GetItems().GetList();
    HPosition pos = list.GetTailPosition();
    while (pos != nullptr) {
        HSpotItem* item = static_cast<HSpotItem*>(list.GetPrev(pos));
        // An inner item starts where its child's lowest item starts.
        if (high.IsValid() && item->start.date.Compare(high) > 0) continue;
        // An inner item starting before low must still be entered: with low 10 May, a child
        // starting 8 May may hold an event of 12 May. Only a leaf item can prove that the range
        // has been left.
        if (GetLevel() != 0) {
            HSpotItem* found = LoadChild(item)->FindStartWithin(low, high, oid, below);
            if (found != nullptr || *below) return found;
            continue;
        }
        if (low.IsValid() && item->start.date.Compare(low) < 0) {
            *below = true;
            return nullptr;
        }
        // The ID must match exactly; 0 does not stand for any event here, unlike in FindAtDate.
        if (item->oid == oid) return item;
    }
    return nullptr;
}

void HSpotNode::CollectDay(HPtrList& list, const HDate& date, HPtrList* leaves) {
    HPtrList& items = GetItems().GetList();
    HPosition pos = items.GetTailPosition();
    // The list is shared by the whole walk, so a leaf knows that it added something only by
    // comparing with the count on entry.
    const int32_t before = list.GetCount();
    while (pos != nullptr) {
        HSpotItem* item = static_cast<HSpotItem*>(items.GetPrev(pos));
        if (!Covers(item, date)) continue;
        if (GetLevel() == 0) {
            // Walking from the tail and adding at the head restores key order: for A, B, C the
            // list grows as C, then B C, then A B C.
            list.AddHead(static_cast<HCalendarItem*>(item));
        } else {
            LoadChild(item)->CollectDay(list, date, leaves);
        }
    }
    if (GetLevel() == 0 && leaves != nullptr && list.GetCount() != before) {
        AddPin();
        leaves->AddTail(this);
    }
}

// ---------------------------------------------------------------------------

HSpotMap::HSpotMap(HDatabase* database, HCalendarMap* owner)
    : HBTreeCalendar<HSpotItem>(database, owner), m_rowSet(nullptr) {}

HSpotMap::~HSpotMap() = default;

const char* HSpotMap::GetClassName() { return "SpotMap"; }

HObject* HSpotMap::GetItemObject(HSpotItem* item) {
    if (m_owner != nullptr && item != nullptr) return CalendarWrapItem(m_owner, item);
    return HBTreeCalendar<HSpotItem>::GetItemObject(item);
}

int32_t HSpotMap::RemoveEntry(const HValue& key, uint32_t oid) {
    return RemoveEntryAt<HSpotNode>(key, oid);
}

bool HSpotMap::OnRemove(HPersist* event) {
    // A refusal by the owner returns before the base class is reached, so the event is not
    // deleted.
    if (m_owner != nullptr && !CalendarCanRemoveEvent(m_owner, event)) return false;
    return HBTreeCalendar<HSpotItem>::OnRemove(event);
}

HSpotMap::Node* HSpotMap::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr : dynamic_cast<Node*>(database->CreateObject("SpotNode"));
}

HSpotItem* HSpotMap::FindItem(const HDate& date, uint32_t oid, Node** leaf) {
    return FindItemAt<HSpotNode>(date, oid, leaf);
}

HSpotItem* HSpotMap::FindStartWithin(const HDate& low, const HDate& high, uint32_t oid) {
    HSpotNode* root = CalendarRoot<HSpotNode>();
    bool below = false;
    return root != nullptr ? root->FindStartWithin(low, high, oid, &below) : nullptr;
}

void HSpotMap::CollectDay(HPtrList& list, const HDate& date, HPtrList* leaves) {
    HSpotNode* root = CalendarRoot<HSpotNode>();
    if (root != nullptr) root->CollectDay(list, date, leaves);
}

int32_t HSpotMap::TakeOut(const HDate& date, uint32_t oid, HPersist** event) {
    return TakeOutAt<HSpotNode>(date, oid, event);
}
